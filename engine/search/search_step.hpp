#pragma once

#include "engine/trials/solver_frame.hpp"

namespace QuorlithSolver {

template <unsigned N>
void Solver<N>::Iterate() {}

}  // namespace QuorlithSolver
