#include "module/function_bridge.hpp"

#include <limits>
#include <new>

namespace QuorlithModule {

namespace {

constexpr double Failed = std::numeric_limits<double>::quiet_NaN();

// Refills tuple with size new items made by makeItem(i). A tuple that someone
// else still holds (a callable kept it, or the frame of a traceback still
// refers to it) is left to that holder unchanged, and a fresh tuple takes its
// place here. False, with the host's error set, when a tuple or an item
// cannot be made.
template <typename MakeItem>
bool RefillTuple(PyObject*& tuple, uint32_t size, MakeItem makeItem) {
    if (Py_REFCNT(tuple) != 1) {
        PyObject* fresh = PyTuple_New(size);
        if (fresh == nullptr) return false;
        Py_SETREF(tuple, fresh);
    }
    for (uint32_t i = 0; i < size; ++i) {
        PyObject* item = makeItem(i);
        if (item == nullptr || PyTuple_SetItem(tuple, i, item) != 0) return false;
    }
    return true;
}

}  // namespace

Function::Function(PyObject* callable_, uint32_t dimension_, uint32_t categoricalCount_)
    : callable(NewRef(callable_)),
      coordinatesTuple(PyTuple_New(dimension_)),
      categoricalTuple(PyTuple_New(categoricalCount_)),
      categoricalCount(categoricalCount_),
      dimension(dimension_) {
    if (coordinatesTuple == nullptr || categoricalTuple == nullptr) {
        Py_XDECREF(categoricalTuple);
        Py_XDECREF(coordinatesTuple);
        Py_DECREF(callable);
        throw std::bad_alloc();
    }
}

Function::Function(Function&& other) noexcept
    : callable(other.callable),
      coordinatesTuple(other.coordinatesTuple),
      categoricalTuple(other.categoricalTuple),
      categoricalCount(other.categoricalCount),
      dimension(other.dimension) {
    other.callable = nullptr;
    other.coordinatesTuple = nullptr;
    other.categoricalTuple = nullptr;
}

Function::~Function() {
    Py_XDECREF(callable);
    Py_XDECREF(coordinatesTuple);
    Py_XDECREF(categoricalTuple);
}

int Function::Traverse(visitproc visit, void* arg) const {
    Py_VISIT(callable);
    Py_VISIT(coordinatesTuple);
    Py_VISIT(categoricalTuple);
    return 0;
}

double Function::operator()(const double* x, const uint32_t* categorical) {
    if (!RefillTuple(coordinatesTuple, dimension, [x](uint32_t i) { return PyFloat_FromDouble(x[i]); })) return Failed;
    // The vectorcall protocol passes the arguments in place: no argument tuple
    // is built for the call itself, as a format-string call would.
    PyObject* result;
    if (categoricalCount == 0) {
        result = PyObject_CallOneArg(callable, coordinatesTuple);
    } else {
        if (!RefillTuple(categoricalTuple, categoricalCount,
                         [categorical](uint32_t i) { return PyLong_FromLong(static_cast<int32_t>(categorical[i])); }))
            return Failed;
        // The slot before the arguments is free for the callee to use.
        PyObject* arguments[] = {nullptr, coordinatesTuple, categoricalTuple};
        result = PyObject_Vectorcall(callable, arguments + 1, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    }
    if (result == nullptr) return Failed;
    const double value = PyFloat_AsDouble(result);
    Py_DECREF(result);
    return PyErr_Occurred() != nullptr ? Failed : value;
}

}  // namespace QuorlithModule
