#include "module/test_function_types.hpp"

#include <structmember.h>

#include <cstddef>
#include <exception>
#include <memory>
#include <new>

#include "testfunctions/gkls_function.hpp"
#include "testfunctions/grishagin_function.hpp"

namespace QuorlithModule {

namespace {

using QuorlithTestFunctions::GklsFunction;
using QuorlithTestFunctions::GrishaginFunction;
using QuorlithTestFunctions::GrishaginMinimizers;

// The parser's "I" writes an unsigned int.
static_assert(sizeof(unsigned int) == sizeof(uint32_t));

// The largest dimension that a point can be parsed for: the call formats
// below go up to six coordinates.
constexpr uint32_t MaxCallDimension = 6;

const char NoGrishaginMessage[] = "Quorlith.TestFunction holds no function: it was never initialised successfully.";
const char NoGklsMessage[] = "Quorlith.TestFunction2 holds no function: it was never initialised successfully.";
const char ReplacedMessage[] =
    "Quorlith.TestFunction2 was initialised again with another dimension while the point was read.";

TestFunctionObject* AsTestFunction(PyObject* object) { return reinterpret_cast<TestFunctionObject*>(object); }

TestFunction2Object* AsTestFunction2(PyObject* object) { return reinterpret_cast<TestFunction2Object*>(object); }

// A new tuple of count floats, or null with the interpreter's error set.
PyObject* FloatTuple(const double* values, uint32_t count) {
    return NewTuple(count, [values](size_t i) { return PyFloat_FromDouble(values[i]); });
}

// ---- Quorlith.TestFunction ----

void TestFunction_dealloc(PyObject* object) {
    TestFunctionObject* self = AsTestFunction(object);
    Py_CLEAR(self->argmin);
    delete self->testFunction;
    self->testFunction = nullptr;
    Py_TYPE(object)->tp_free(object);
}

// T_OBJECT_EX: reading a null argmin raises AttributeError.
PyMemberDef TestFunction_members[] = {
    {"argmin", T_OBJECT_EX, offsetof(TestFunctionObject, argmin), READONLY, "argmin"},
    {nullptr, 0, 0, 0, nullptr},
};

// Keyword arguments are not read, here and in the other slots: they are
// ignored, and cannot stand in for a positional argument either.
int TestFunction_init(PyObject* object, PyObject* args, PyObject*) {
    unsigned int number = 0;
    if (!PyArg_ParseTuple(args, "I", &number)) return -1;
    TestFunctionObject* self = AsTestFunction(object);
    try {
        auto function = std::make_unique<GrishaginFunction>(number);
        // The function's own number: numbers outside 1..100 were replaced by 1.
        PyObject* argmin = FloatTuple(GrishaginMinimizers[function->number - 1], 2);
        if (argmin == nullptr) return -1;
        delete self->testFunction;
        self->testFunction = function.release();
        self->number = number;
        Py_XSETREF(self->argmin, argmin);
        return 0;
    } catch (const std::bad_alloc&) {
        PyErr_SetString(PyExc_MemoryError, "TestFunction could not allocate its Grishagin function.");
        return -1;
    }
}

PyObject* TestFunction_call(PyObject* object, PyObject* args, PyObject*) {
    TestFunctionObject* self = AsTestFunction(object);
    if (self->testFunction == nullptr) {
        PyErr_SetString(PyExc_ValueError, NoGrishaginMessage);
        return nullptr;
    }
    double x = 0.0;
    double y = 0.0;
    if (!PyArg_ParseTuple(args, "(dd)", &x, &y)) return nullptr;
    // Reading the point may run the caller's code (a coordinate's __float__),
    // and that code may initialise this object again: the function is looked
    // up only now, so it is never one that the new initialisation destroyed.
    return PyFloat_FromDouble(self->testFunction->GrishaginValue(x, y));
}

// ---- Quorlith.TestFunction2 ----

void TestFunction2_dealloc(PyObject* object) {
    TestFunction2Object* self = AsTestFunction2(object);
    Py_CLEAR(self->argmin);
    delete self->testFunction;
    self->testFunction = nullptr;
    Py_TYPE(object)->tp_free(object);
}

PyMemberDef TestFunction2_members[] = {
    {"argmin", T_OBJECT_EX, offsetof(TestFunction2Object, argmin), READONLY, "argmin"},
    {nullptr, 0, 0, 0, nullptr},
};

int TestFunction2_init(PyObject* object, PyObject* args, PyObject*) {
    unsigned int dimension = 0;
    unsigned int minimaCount = 0;
    double globalDistance = 0.0;
    double globalRadius = 0.0;
    unsigned int number = 0;
    if (!PyArg_ParseTuple(args, "IIddI", &dimension, &minimaCount, &globalDistance, &globalRadius, &number))
        return -1;
    TestFunction2Object* self = AsTestFunction2(object);
    try {
        auto function = std::make_unique<GklsFunction>(dimension, minimaCount, globalDistance, globalRadius, number);
        // Row 1, the global minimizer, always leads the list of global minima.
        const double* minimizer = function->minimizers[function->globalMinimaIndex[0]].data();
        PyObject* argmin = FloatTuple(minimizer, function->dimension);
        if (argmin == nullptr) return -1;
        delete self->testFunction;
        self->testFunction = function.release();
        self->dimension = dimension;
        self->minimaCount = minimaCount;
        self->globalDistance = globalDistance;
        self->globalRadius = globalRadius;
        self->number = number;
        Py_XSETREF(self->argmin, argmin);
        return 0;
    } catch (const std::bad_alloc&) {
        PyErr_SetString(PyExc_MemoryError, "TestFunction2 could not allocate its GKLS function.");
        return -1;
    } catch (const std::exception& failure) {
        // The generator's own message ("GKLS_parameters_check failed.", ...).
        PyErr_SetString(PyExc_ValueError, failure.what());
        return -1;
    }
}

PyObject* TestFunction2_call(PyObject* object, PyObject* args, PyObject*) {
    TestFunction2Object* self = AsTestFunction2(object);
    if (self->testFunction == nullptr) {
        PyErr_SetString(PyExc_ValueError, NoGklsMessage);
        return nullptr;
    }
    // The generator accepts dimensions up to 1008; points are parsed only up
    // to six coordinates.
    const uint32_t n = self->testFunction->dimension;
    if (n < 2 || n > MaxCallDimension) {
        PyErr_Format(PyExc_ValueError,
                     "Quorlith.TestFunction2 can be called only in dimension 2 to 6; this function has dimension %u.",
                     static_cast<unsigned int>(n));
        return nullptr;
    }
    static const char* const formats[MaxCallDimension - 1] = {"(dd)", "(ddd)", "(dddd)", "(ddddd)", "(dddddd)"};
    double point[MaxCallDimension] = {};
    // Every format gets all six addresses; the parser writes as many
    // coordinates as its format names, and the other arguments go unread.
    if (!PyArg_ParseTuple(args, formats[n - 2], &point[0], &point[1], &point[2], &point[3], &point[4], &point[5]))
        return nullptr;
    // Reading the point may run the caller's code, which may initialise this
    // object again: the function is looked up afresh, so it is never one that
    // was destroyed, and it is evaluated only when the point fits it.
    const GklsFunction* function = self->testFunction;
    if (function->dimension != n) {
        PyErr_SetString(PyExc_ValueError, ReplacedMessage);
        return nullptr;
    }
    return PyFloat_FromDouble(function->GklsValue(point));
}

}  // namespace

PyTypeObject TestFunctionType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro ends with its own comma
    .tp_name = "Quorlith.TestFunction",
    .tp_basicsize = sizeof(TestFunctionObject),
    .tp_dealloc = TestFunction_dealloc,
    .tp_call = TestFunction_call,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Girshagin function.",
    .tp_members = TestFunction_members,
    .tp_init = TestFunction_init,
    .tp_new = PyType_GenericNew,
};

PyTypeObject TestFunction2Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "Quorlith.TestFunction2",
    .tp_basicsize = sizeof(TestFunction2Object),
    .tp_dealloc = TestFunction2_dealloc,
    .tp_call = TestFunction2_call,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "GKLS function.",
    .tp_members = TestFunction2_members,
    .tp_init = TestFunction2_init,
    .tp_new = PyType_GenericNew,
};

}  // namespace QuorlithModule
