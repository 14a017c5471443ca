#pragma once

// The bridge from the engine to the host: a FunctionInterface over a callable
// of the interpreter.

#include <cstdint>

#include "engine/interface/function_interface.hpp"
#include "module/module_shared.hpp"

// One constraint or the target of a problem. The callable receives the problem
// coordinates as a tuple of floats and, when the problem has categorical
// variables, their values as a second tuple of ints; its result is converted
// to a float.
//
// The two argument tuples are made once and refilled before every call, so an
// evaluation makes only the element objects. A callable that keeps one of them
// (history.append(x)) would make a refill change a tuple that its holder
// treats as immutable, and the interpreter refuses to change a tuple that is
// referenced elsewhere; such a tuple is left to its holder as it is and the
// Function goes on with a fresh one.
//
// Construction, calls and destruction need the interpreter lock.
class Function final : public QuorlithSolver::FunctionInterface {
public:
    // Takes a reference of its own to callable. Throws std::bad_alloc, with the
    // host's MemoryError set and nothing kept, when a tuple cannot be made.
    Function(PyObject* callable, uint32_t dimension, uint32_t categoricalCount);
    Function(Function&& other) noexcept;
    Function(const Function&) = delete;
    Function& operator=(const Function&) = delete;
    Function& operator=(Function&&) = delete;
    ~Function();

    // The callable's value at x (and categorical, when the problem has
    // categorical variables). On any failure, an argument that cannot be made,
    // a call that raises or a result that is not a number, the value is a
    // quiet NaN and the host's error stays set for the caller to report.
    double operator()(const double* x, const uint32_t* categorical) override;

    // Visits the callable and both tuples, as the collector's traversal of the
    // problem that owns this Function requires.
    int Traverse(visitproc visit, void* arg) const;

private:
    PyObject* callable;
    PyObject* coordinatesTuple;
    PyObject* categoricalTuple;
    uint32_t categoricalCount;
    uint32_t dimension;
};
