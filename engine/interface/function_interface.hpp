#pragma once

#include <cstdint>

namespace QuorlithSolver {

// A function of the problem as the engine sees it. The engine only calls it:
// it never creates, copies or deletes one, so the destructor is protected and
// not virtual.
class FunctionInterface {
public:
    // x: the N problem coordinates of a point. categorical: one decoded value
    // per categorical variable, or null when the problem has none.
    virtual double operator()(const double* x, const uint32_t* categorical) = 0;

protected:
    FunctionInterface() = default;
    FunctionInterface(const FunctionInterface&) = default;
    FunctionInterface& operator=(const FunctionInterface&) = default;
    ~FunctionInterface() = default;
};

}  // namespace QuorlithSolver
