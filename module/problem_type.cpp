#include "module/problem_type.hpp"

#include <cstdint>

const char BoundsMessage[] = "Bounds must be even size a sequence of floats.";
const char CategoricalSequenceMessage[] = "Categorical must be a sequence of integers > 1.";
const char CategoricalItemMessage[] = "Categorical must be a sequence integers > 1.";
const char ConstraintsMessage[] = "Constraints must be a sequence of callables.";

namespace {

const char TargetMessage[] = "Target must be a callable.";

ProblemObject* AsProblem(PyObject* object) { return reinterpret_cast<ProblemObject*>(object); }

// Whether every one of the first size items of sequence passes test; an item
// that cannot be fetched fails. Each item is released right after its test,
// which may run the item's own code.
template <typename Test>
bool AllItemsPass(PyObject* sequence, Py_ssize_t size, Test test) {
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* item = PySequence_GetItem(sequence, i);
        if (item == nullptr) return false;
        const bool passed = test(item);
        Py_DECREF(item);
        if (!passed) return false;
    }
    return true;
}

}  // namespace

bool ValidBounds(PyObject* value, Py_ssize_t* checkedSize) {
    if (value == nullptr || !PySequence_Check(value)) return false;
    const Py_ssize_t size = PySequence_Size(value);
    if (checkedSize != nullptr) *checkedSize = size;
    // A length that cannot be read is -1, odd like any other odd length.
    if (size % 2 != 0) return false;
    return AllItemsPass(value, size, [](PyObject* item) { return PyNumber_Check(item) == 1; });
}

const char* CategoricalFault(PyObject* value, Py_ssize_t* checkedSize) {
    if (!PySequence_Check(value)) return CategoricalSequenceMessage;
    // Without a readable length the items could not be tested: passing such a
    // sequence would end the initialiser with success and an error set.
    const Py_ssize_t size = PySequence_Size(value);
    if (checkedSize != nullptr) *checkedSize = size;
    if (size < 0) return CategoricalSequenceMessage;
    const bool countsPass = AllItemsPass(value, size, [](PyObject* item) {
        if (PyNumber_Check(item) != 1) return false;
        // A failed conversion gives -1, which fails like any count below 2.
        const long count = PyLong_AsLong(item);
        return count > 1 && count <= INT32_MAX;
    });
    return countsPass ? nullptr : CategoricalItemMessage;
}

bool ValidConstraints(PyObject* value, Py_ssize_t* checkedSize) {
    if (!PySequence_Check(value)) return false;
    const Py_ssize_t size = PySequence_Size(value);
    if (checkedSize != nullptr) *checkedSize = size;
    if (size < 0) return false;  // as for categorical
    return AllItemsPass(value, size, [](PyObject* item) { return PyCallable_Check(item) == 1; });
}

namespace {

int Fail(const char* message) {
    PyErr_SetString(PyExc_TypeError, message);
    return -1;
}

// The tests in the order that decides which failure is reported; a failure
// leaves the references that earlier steps replaced.
int SetArguments(ProblemObject* self, PyObject* bounds, PyObject* categorical, PyObject* constraints,
                 PyObject* target) {
    if (!ValidBounds(bounds)) return Fail(BoundsMessage);
    Py_XSETREF(self->bounds, NewRef(bounds));

    if (categorical != nullptr) {
        if (const char* fault = CategoricalFault(categorical)) return Fail(fault);
        Py_XSETREF(self->categorical, NewRef(categorical));
    } else {
        Py_CLEAR(self->categorical);
    }

    if (constraints != nullptr) {
        if (!ValidConstraints(constraints)) return Fail(ConstraintsMessage);
        Py_XSETREF(self->constraints, NewRef(constraints));
    } else {
        Py_CLEAR(self->constraints);
    }

    if (target == nullptr || !PyCallable_Check(target)) return Fail(TargetMessage);
    Py_XSETREF(self->target, NewRef(target));
    return 0;
}

PyObject* NewRefOrNone(PyObject* object) { return NewRef(object != nullptr ? object : Py_None); }

// ---- Quorlith.Problem ----

// The engine goes before the Functions it calls (the state's own order), and
// both before the attributes. The pointer is taken away first: dropping a
// callable may run code that reaches this problem again.
void DropState(ProblemObject* self) {
    ProblemState* state = self->state;
    self->state = nullptr;
    delete state;
}

// A problem takes part in the collector's cycles: its callables are often
// bound methods of the object that holds it, or closures over it, and such a
// cycle would otherwise keep the problem and its engine alive for ever.
int Problem_clear(PyObject* object) {
    ProblemObject* self = AsProblem(object);
    DropState(self);
    Py_CLEAR(self->bounds);
    Py_CLEAR(self->categorical);
    Py_CLEAR(self->constraints);
    Py_CLEAR(self->target);
    return 0;
}

void Problem_dealloc(PyObject* object) {
    PyObject_GC_UnTrack(object);
    Problem_clear(object);
    Py_TYPE(object)->tp_free(object);
}

// Every object the problem holds: its attributes and, through the state of
// the last search, the Functions' callables and argument tuples.
int Problem_traverse(PyObject* object, visitproc visit, void* arg) {
    ProblemObject* self = AsProblem(object);
    Py_VISIT(self->bounds);
    Py_VISIT(self->categorical);
    Py_VISIT(self->constraints);
    Py_VISIT(self->target);
    if (self->state != nullptr) {
        for (const Function& function : self->state->functionObjects) {
            if (const int result = function.Traverse(visit, arg)) return result;
        }
    }
    return 0;
}

int Problem_init(PyObject* object, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"bounds", "categorical", "constraints", "target", nullptr};
    PyObject* bounds = nullptr;
    PyObject* categorical = nullptr;
    PyObject* constraints = nullptr;
    PyObject* target = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$OOOO", const_cast<char**>(keywords), &bounds, &categorical,
                                     &constraints, &target))
        return -1;
    return SetArguments(AsProblem(object), bounds, categorical, constraints, target);
}

PyObject* Problem_getBounds(PyObject* object, void*) { return NewRefOrNone(AsProblem(object)->bounds); }

int Problem_setBounds(PyObject* object, PyObject* value, void*) {
    if (!ValidBounds(value)) return Fail(BoundsMessage);
    Py_XSETREF(AsProblem(object)->bounds, NewRef(value));
    return 0;
}

PyObject* Problem_getConstraints(PyObject* object, void*) { return NewRefOrNone(AsProblem(object)->constraints); }

// Deleting the constraints leaves the problem unconstrained.
int Problem_setConstraints(PyObject* object, PyObject* value, void*) {
    if (value == nullptr) {
        Py_CLEAR(AsProblem(object)->constraints);
        return 0;
    }
    if (!ValidConstraints(value)) return Fail(ConstraintsMessage);
    Py_XSETREF(AsProblem(object)->constraints, NewRef(value));
    return 0;
}

PyObject* Problem_getTarget(PyObject* object, void*) { return NewRefOrNone(AsProblem(object)->target); }

int Problem_setTarget(PyObject* object, PyObject* value, void*) {
    if (value == nullptr || !PyCallable_Check(value)) return Fail(TargetMessage);
    Py_XSETREF(AsProblem(object)->target, NewRef(value));
    return 0;
}

PyGetSetDef Problem_getsetters[] = {
    {"bounds", Problem_getBounds, Problem_setBounds, "Bounds.", nullptr},
    {"constraints", Problem_getConstraints, Problem_setConstraints, "Constraints.", nullptr},
    {"target", Problem_getTarget, Problem_setTarget, "Target.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef Problem_methods[] = {
    // The cast through void (*)(void) is the sanctioned way to store a
    // function that also takes keywords in the table.
    {"Minimize", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(Problem_Minimize)),
     METH_VARARGS | METH_KEYWORDS, "Minimize the problem."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject ProblemType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro ends with its own comma
    .tp_name = "Quorlith.Problem",
    .tp_basicsize = sizeof(ProblemObject),
    .tp_dealloc = Problem_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "Problem.",
    .tp_traverse = Problem_traverse,
    .tp_clear = Problem_clear,
    .tp_methods = Problem_methods,
    .tp_getset = Problem_getsetters,
    .tp_init = Problem_init,
    .tp_new = PyType_GenericNew,
};
