/*
 * Gives a new trial placeholders that the neighbour code can already read; the second constructor
 * delegates to the first, then replaces only point, combination and evaluation.
 */
#pragma once

// Construction of trial records.

#include "engine/solver_class.hpp"

namespace QuorlithSolver {

template <unsigned N>
Solver<N>::Test::Test() {
    flags = 0;
    for (unsigned j = 0; j < N; ++j) this->x[j] = DBL_MAX;
    this->combination = 0x7fffffff;
    evaluation = {-1, DBL_MAX};
    slope = FltMax;
    for (Neighbour& n : neighbours) n = {NoIndex, 0.0, DBL_MAX, DBL_MAX};
    // Large enough that the first rebuild rejects no candidate as too far.
    radius = FltMax;
    // Marks the box unset, so BoxContains accepts every point until BoxReset runs.
    box[0] = DBL_MAX;
    for (unsigned k = 1; k < 2 * N; ++k) box[k] = 0.0;
}

template <unsigned N>
Solver<N>::Test::Test(const double* point, uint32_t combination_, Evaluation evaluation_) : Test() {
    for (unsigned j = 0; j < N; ++j) this->x[j] = point[j];
    this->combination = combination_;
    evaluation = evaluation_;
}

}  // namespace QuorlithSolver
