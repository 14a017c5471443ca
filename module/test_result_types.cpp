/*
 * Copies trials out of a search engine into interpreter objects that own their data, and defines
 * the two object types involved. MakeTest takes an empty object from AllocateTestOrResult, reads
 * one trial's numbers into local variables and then wraps them as members; a Result leaves here
 * with its members still null. A null member is therefore an ordinary state, which the
 * deallocators, the text forms and the member tables handle.
 */
#include "module/test_result_types.hpp"

#include <structmember.h>

#include <cstddef>
#include <new>
#include <vector>

#include "module/problem_type.hpp"

namespace QuorlithModule {

namespace {

const char CreateFailedMessage[] = "Failed to create result object.";

TestObject* AsTest(PyObject* object) { return reinterpret_cast<TestObject*>(object); }

ResultObject* AsResult(PyObject* object) { return reinterpret_cast<ResultObject*>(object); }

// For the text forms: an unset member shows as None.
PyObject* OrNone(PyObject* member) { return member != nullptr ? member : Py_None; }

// ---- Quorlith.Test ----

void Test_dealloc(PyObject* object) {
    TestObject* self = AsTest(object);
    // Py_CLEAR skips null members, so a Test that MakeTest gives up half filled can be freed here
    // just as a complete one.
    Py_CLEAR(self->index);
    Py_CLEAR(self->value);
    Py_CLEAR(self->coordinate);
    Py_CLEAR(self->categorical);
    Py_CLEAR(self->radius);
    Py_TYPE(object)->tp_free(object);
}

PyObject* Test_str(PyObject* object) {
    TestObject* self = AsTest(object);
    // %S inserts str() of its argument and cannot take a null pointer, hence OrNone: a Test
    // without categorical variables prints "Categorical: None".
    return PyUnicode_FromFormat("Index: %S\nValue: %S\nCoordinate: %S\nCategorical: %S\nRadius: %S\n",
                                OrNone(self->index), OrNone(self->value), OrNone(self->coordinate),
                                OrNone(self->categorical), OrNone(self->radius));
}

// T_OBJECT_EX: reading an unset member raises AttributeError.
PyMemberDef Test_members[] = {
    {"index", T_OBJECT_EX, offsetof(TestObject, index), READONLY, "Index."},
    {"value", T_OBJECT_EX, offsetof(TestObject, value), READONLY, "Value."},
    {"coordinate", T_OBJECT_EX, offsetof(TestObject, coordinate), READONLY, "Coordinate."},
    {"categorical", T_OBJECT_EX, offsetof(TestObject, categorical), READONLY, "Categorical."},
    {"radius", T_OBJECT_EX, offsetof(TestObject, radius), READONLY, "Radius."},
    {nullptr, 0, 0, 0, nullptr},
};

// ---- Quorlith.Result ----

void Result_dealloc(PyObject* object) {
    ResultObject* self = AsResult(object);
    Py_CLEAR(self->seconds);
    Py_CLEAR(self->tests);
    Py_CLEAR(self->minimum);
    Py_CLEAR(self->locals);
    Py_TYPE(object)->tp_free(object);
}

PyObject* Result_str(PyObject* object) {
    ResultObject* self = AsResult(object);
    // The %S for minimum runs Test_str, so the five lines of the best trial follow the heading.
    // The local minima are left out of the text and are read through the member locals.
    return PyUnicode_FromFormat("Seconds: %S\nTests: %S\n\nGLOBAL MINIMUM:\n%S\n", OrNone(self->seconds),
                                OrNone(self->tests), OrNone(self->minimum));
}

PyMemberDef Result_members[] = {
    {"seconds", T_OBJECT_EX, offsetof(ResultObject, seconds), READONLY, "Seconds spent."},
    {"tests", T_OBJECT_EX, offsetof(ResultObject, tests), READONLY, "Number of tests performed."},
    {"minimum", T_OBJECT_EX, offsetof(ResultObject, minimum), READONLY, "Global minimum."},
    {"locals", T_OBJECT_EX, offsetof(ResultObject, locals), READONLY, "Local minimums."},
    {nullptr, 0, 0, 0, nullptr},
};

}  // namespace

PyObject* AllocateTestOrResult(PyTypeObject* type) {
    // tp_alloc zero-fills the object, which is what makes the members unset. The static types
    // below leave this slot empty and inherit it in PyType_Ready, which must have run first.
    PyObject* object = type->tp_alloc(type, 0);
    if (object == nullptr) PyErr_SetString(PyExc_TypeError, CreateFailedMessage);
    return object;
}

// Everything is read from the engine before the members are made: making
// objects may start the interpreter's garbage collection, whose finalisers
// run arbitrary code, and a search there would overwrite the decoding buffer
// that DecodeCombination shares between the engines of one dimension.
PyObject* MakeTest(ProblemObject* problem, uint32_t trialIndex) {
    PyObject* object = AllocateTestOrResult(&TestType);
    if (object == nullptr) return nullptr;
    try {
        const ProblemState& state = *problem->state;
        const QuorlithSolver::SolverBase& engine = *state.engine;
        const QuorlithSolver::SolverBase::TestBase& trial = engine.TestAt(trialIndex);
        const QuorlithSolver::Evaluation evaluation = trial.GetEvaluation();
        const double radius = trial.GetRadius();
        // The engine exists for at most 32 coordinates.
        double coordinates[QuorlithSolver::MaxDimension];
        engine.ToBounds(trial.GetPoint(), coordinates);
        std::vector<uint32_t> values;
        if (!state.categoricalCounts.empty()) {
            const uint32_t* decoded = engine.DecodeCombination(trial.GetCombination());
            values.assign(decoded, decoded + state.categoricalCounts.size());
        }

        TestObject* self = AsTest(object);
        // The results are stored unchecked, since a failed call merely leaves a null member, which
        // the joint test below catches.
        self->index = PyLong_FromLong(evaluation.index);
        self->value = PyFloat_FromDouble(evaluation.value);
        self->radius = PyFloat_FromDouble(radius);
        self->coordinate =
            NewTuple(state.dimension, [&](size_t k) { return PyFloat_FromDouble(coordinates[k]); });
        if (!state.categoricalCounts.empty())
            self->categorical = NewTuple(values.size(), [&](size_t j) { return PyLong_FromUnsignedLong(values[j]); });
        if (self->index == nullptr || self->value == nullptr || self->radius == nullptr ||
            self->coordinate == nullptr || (!state.categoricalCounts.empty() && self->categorical == nullptr)) {
            // Drops the sole reference, so Test_dealloc releases whichever members were made; the
            // error set by the failed call remains for the caller.
            Py_DECREF(object);
            return nullptr;
        }
        return object;
    } catch (const std::bad_alloc&) {
        // Keeps the C++ exception from crossing into the interpreter's C code; the object may
        // already hold some members, which go with it.
        Py_DECREF(object);
        PyErr_SetString(PyExc_MemoryError, "Could not allocate the categorical values of a Test.");
        return nullptr;
    }
}

// With tp_new left empty, a static type derived directly from object cannot be called to make an
// instance. Without Py_TPFLAGS_BASETYPE it cannot be subclassed either.
PyTypeObject TestType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)  // the macro ends with its own comma
    .tp_name = "Quorlith.Test",
    .tp_basicsize = sizeof(TestObject),
    .tp_dealloc = Test_dealloc,
    .tp_str = Test_str,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Test",
    .tp_members = Test_members,
};

// No garbage collector support is declared: a Result refers to Tests and numbers, which do not
// refer back to it, so they form no reference cycle.
PyTypeObject ResultType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "Quorlith.Result",
    .tp_basicsize = sizeof(ResultObject),
    .tp_dealloc = Result_dealloc,
    .tp_str = Result_str,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Search result",
    .tp_members = Result_members,
};

}  // namespace QuorlithModule
