#pragma once

// Quorlith.TestFunction and Quorlith.TestFunction2: the test functions as
// callable objects of the interpreter, a Grishagin function and a GKLS
// function, each with its global minimizer as the read-only member argmin.
//
// The interpreter's generic creation function only zero-fills an object and
// runs no constructor, so the function is held behind a pointer that stays
// null until the first successful initialisation: an all-zero object is a
// valid object without a function, which can be freed, and whose calls fail
// without evaluating anything. The initialiser may run again on a live
// object; it builds everything new first and replaces the old function and
// argmin only once nothing can fail any more, so a failed initialisation
// leaves the object as it was, and an old argmin that a caller holds stays a
// valid tuple of its own.

#include <cstdint>

#include "module/module_shared.hpp"

namespace QuorlithTestFunctions {
class GrishaginFunction;
class GklsFunction;
}  // namespace QuorlithTestFunctions

namespace QuorlithModule {

struct TestFunctionObject {
    PyObject_HEAD
    PyObject* argmin;  // a tuple of two floats, or null
    QuorlithTestFunctions::GrishaginFunction* testFunction;
    // As given to the last initialisation: numbers outside 1..100 stay as
    // given here, while the function held is function 1.
    uint32_t number;
};

struct TestFunction2Object {
    PyObject_HEAD
    PyObject* argmin;  // a tuple of dimension floats, or null
    QuorlithTestFunctions::GklsFunction* testFunction;
    uint32_t dimension;
    uint32_t minimaCount;
    double globalDistance;
    double globalRadius;
    uint32_t number;
};

extern PyTypeObject TestFunctionType;
extern PyTypeObject TestFunction2Type;

}  // namespace QuorlithModule
