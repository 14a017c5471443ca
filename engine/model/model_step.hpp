#pragma once

#include "engine/trials/solver_frame.hpp"

namespace QuorlithSolver {

template <unsigned N>
bool Solver<N>::ModelStep(uint32_t) {
    return false;
}

}  // namespace QuorlithSolver
