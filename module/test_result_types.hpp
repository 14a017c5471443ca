#pragma once

// Quorlith.Test and Quorlith.Result: snapshots of trials and the outcome of a
// search. Neither can be created from the interpreter; the module makes them.
// Both own interpreter objects only and refer neither to their problem nor to
// its engine, so they stay valid when the problem is searched again or freed.

#include <cstdint>

#include "module/module_shared.hpp"

namespace QuorlithModule {

struct ProblemObject;

// One trial. Every member is an owned reference, or null when unset (reading
// it then raises AttributeError); categorical stays unset for a problem
// without categorical variables.
struct TestObject {
    PyObject_HEAD
    PyObject* index;       // int: the deciding function, m-1 (the target) when feasible
    PyObject* value;       // float: that function's value
    PyObject* coordinate;  // tuple of floats: the point in problem coordinates
    PyObject* categorical; // tuple of ints: the categorical values
    PyObject* radius;      // float: the trial's radius, a unit-cube distance
};

struct ResultObject {
    PyObject_HEAD
    PyObject* seconds;  // int: whole seconds spent
    PyObject* tests;    // int: number of trials
    PyObject* minimum;  // Test: the best trial
    PyObject* locals;   // tuple of Tests: up to ten local minima, ascending value
};

extern PyTypeObject TestType;
extern PyTypeObject ResultType;

// A new object of type (TestType or ResultType) with every member unset, or
// null with TypeError "Failed to create result object." set: the one report
// of a Test or a Result that could not be made.
PyObject* AllocateTestOrResult(PyTypeObject* type);

// A new Quorlith.Test of trial trialIndex of the engine of problem, or null
// with the interpreter's error set. The problem's state must hold the engine
// and trialIndex must name one of its trials: neither is tested.
PyObject* MakeTest(ProblemObject* problem, uint32_t trialIndex);

}  // namespace QuorlithModule
