#pragma once

// Quorlith.Problem: the description of a problem (bounds, categorical value
// counts, constraints, target) and the native state of its last search.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/interface/function_interface.hpp"
#include "engine/interface/solver_base.hpp"
#include "module/function_bridge.hpp"
#include "module/module_shared.hpp"

namespace QuorlithModule {

// What the last search of a problem built. The values and the Functions stay
// until the next search or the end of the problem; the engine lives only
// while its search runs (Minimize releases it when it returns). The engine
// calls through functionPointers, the addresses of the elements of
// functionObjects, and keeps a reference to that vector itself: the engine is
// dropped before the vectors when the state goes, and no Function may move
// while the engine lives.
struct ProblemState {
    uint32_t dimension = 0;
    std::vector<double> boundsValues;
    std::vector<uint32_t> categoricalCounts;
    std::vector<Function> functionObjects;
    std::vector<QuorlithSolver::FunctionInterface*> functionPointers;
    // Empty except during a search.
    std::shared_ptr<QuorlithSolver::SolverBase> engine;
    // Set while a Minimize uses this state, from the rebuild to the last Test
    // of its Result. The callables run interpreter code, which may call
    // Minimize on the same problem again (directly, from a finaliser, or from
    // another thread while the callable waits): that call must be refused, as
    // it would destroy the Functions and the engine under the running search.
    bool searching = false;

    // Drops the Functions of the previous search and makes room for count new
    // ones at once, so that adding them moves none. The engine is left alone:
    // it must not be called until it is replaced. The Functions leave the
    // vector before they are destroyed: releasing a callable may run code that
    // starts the collector, whose traversal of the problem walks the vector.
    void ResetFunctions(size_t count) {
        functionPointers.clear();
        std::vector<Function> dropped;
        dropped.swap(functionObjects);
        dropped.clear();
        functionObjects.reserve(count);
        functionPointers.reserve(count);
    }

    // Appends a Function over callable for the current dimension and
    // categorical counts, and lists its address last. Throws std::bad_alloc
    // as the Function does, and std::logic_error when ResetFunctions made no
    // room for it (adding it would move the others).
    void AddFunction(PyObject* callable) {
        if (functionObjects.size() == functionObjects.capacity())
            throw std::logic_error("No room reserved for another Function.");
        functionObjects.emplace_back(callable, dimension, static_cast<uint32_t>(categoricalCounts.size()));
        functionPointers.push_back(&functionObjects.back());
    }
};

// The interpreter's generic creation function only zero-fills the object, and
// runs no constructor: so the state lives behind a pointer, and a null pointer
// is the empty state (no dimension, no values, no Functions, no engine). A
// problem that was created and never searched is thereby valid to use and to
// free.
struct ProblemObject {
    PyObject_HEAD
    PyObject* bounds;
    PyObject* categorical;
    PyObject* constraints;
    PyObject* target;
    ProblemState* state;
};

extern PyTypeObject ProblemType;

// The state of a problem, made empty on first use. Throws std::bad_alloc.
inline ProblemState& StateOf(ProblemObject* self) {
    if (self->state == nullptr) self->state = new ProblemState();
    return *self->state;
}

// The initialiser's tests of bounds, categorical counts and constraints, with
// their messages. Minimize applies them again before a search, since a list
// may have changed since the problem accepted it. A failing test may leave an
// error of the interpreter's own set, which the caller's TypeError replaces.
extern const char BoundsMessage[];
extern const char CategoricalSequenceMessage[];
extern const char CategoricalItemMessage[];
extern const char ConstraintsMessage[];
bool ValidBounds(PyObject* value, Py_ssize_t* checkedSize = nullptr);
// The message of the first failing test, or null when the counts pass.
const char* CategoricalFault(PyObject* value, Py_ssize_t* checkedSize = nullptr);
bool ValidConstraints(PyObject* value, Py_ssize_t* checkedSize = nullptr);

// Problem.Minimize(**keywords): the search.
PyObject* Problem_Minimize(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace QuorlithModule
