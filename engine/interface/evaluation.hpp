#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "engine/interface/function_interface.hpp"

namespace QuorlithSolver {

// Outcome of one trial under the index scheme: the index of the deciding
// function (a violated constraint, or the target m-1) and that function's value.
struct Evaluation {
    int32_t index = -1;
    double value = DBL_MAX;
};

// Raised by Evaluate for a function value that is NaN or infinite. It derives
// from std::runtime_error and keeps the message, so that a caller catching
// that still sees the same failure.
class NotFiniteValue : public std::runtime_error {
public:
    NotFiniteValue() : std::runtime_error("Value is not finite") {}
};

// Calls the constraints in order and stops at the first whose value is greater
// than 0; when every constraint holds, calls the target. Every value is tested
// for finiteness before its sign, and a non-finite one raises.
inline Evaluation Evaluate(const std::vector<FunctionInterface*>& functions, const double* x,
                           const uint32_t* categorical) {
    const size_t m = functions.size();
    const auto target = static_cast<int32_t>(m - 1);
    for (size_t i = 0; i + 1 < m; ++i) {
        const double v = (*functions[i])(x, categorical);
        if (!std::isfinite(v)) throw NotFiniteValue();
        if (v > 0.0) return {static_cast<int32_t>(i), v};
    }
    const double v = (*functions[m - 1])(x, categorical);
    if (!std::isfinite(v)) throw NotFiniteValue();
    return {target, v};
}

}  // namespace QuorlithSolver
