#pragma once

// Mapping between the engine's representation and the problem's.

#include "engine/solver_class.hpp"

namespace QuorlithSolver {

// Mixed radix with the first variable least significant. The result lives in a
// per-thread buffer, one for each N, valid until the next call of the same N
// on the same thread.
template <unsigned N>
const uint32_t* Solver<N>::DecodeCombination(uint32_t combination) const {
    static thread_local std::vector<uint32_t> values;
    const size_t k = categoricalCounts.size();
    values.resize(k);
    auto v = static_cast<int32_t>(combination);
    for (size_t i = 0; i < k; ++i) {
        const auto count = static_cast<int32_t>(categoricalCounts[i]);
        values[i] = static_cast<uint32_t>(v % count);
        v = v / count;
    }
    return values.data();
}

template <unsigned N>
void Solver<N>::ToBounds(const double* x, double* out) const {
    for (unsigned j = 0; j < N; ++j) {
        const double scaled = width[j] * x[j];
        out[j] = scaled + lower[j];
    }
}

template <unsigned N>
const uint32_t* Solver<N>::CategoricalValuesFor(uint32_t combination) {
    if (categoricalCounts.empty()) return nullptr;
    const uint32_t* decoded = DecodeCombination(combination);
    for (size_t i = 0; i < pointCategorical.size(); ++i) pointCategorical[i] = decoded[i];
    return pointCategorical.data();
}

}  // namespace QuorlithSolver
