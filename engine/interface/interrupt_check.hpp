#pragma once

#include <stdexcept>

namespace QuorlithSolver {

// The host's answer to whether a search should stop now. Some stretches of
// the engine call no function of the problem for seconds (the neighbours of
// many first trials, a long model fit), and a host that reacts to events of
// its own, such as the interpreter's signals, would otherwise wait for the
// stretch to end. The engine asks at regular points of those stretches, on
// the caller's thread and never inside the parallel neighbour rebuild. Like
// FunctionInterface, the engine only calls it.
class InterruptCheck {
public:
    // True to end the search: the engine then throws SearchInterrupted from
    // the point where it asked. The host keeps whatever it needs to report
    // (the interpreter's error, say) on its side.
    virtual bool StopRequested() = 0;

protected:
    InterruptCheck() = default;
    InterruptCheck(const InterruptCheck&) = default;
    InterruptCheck& operator=(const InterruptCheck&) = default;
    ~InterruptCheck() = default;
};

// Thrown when the host's InterruptCheck asked the search to stop. The engine
// is then in the middle of a step (its first trials partly rated, or a model
// step's fit list listed without its trial): it must not be iterated again,
// only destroyed or read for the trials that it holds.
class SearchInterrupted : public std::runtime_error {
public:
    SearchInterrupted() : std::runtime_error("The search was interrupted") {}
};

}  // namespace QuorlithSolver
