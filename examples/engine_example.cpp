// Minimises a small constrained problem with the engine alone, without the
// interpreter, and prints the best trial.
//
//   minimise (x - 1)^2 + (y + 0.5)^2 + 0.3 * c   over x in [-2, 2], y in [-2, 2],
//   c in {0, 1, 2}, subject to x + y <= 0.25.

#include <cstdio>
#include <vector>

#include "engine/solver.hpp"

namespace {

using QuorlithSolver::FunctionInterface;

class Constraint final : public FunctionInterface {
public:
    double operator()(const double* x, const uint32_t*) override { return x[0] + x[1] - 0.25; }
};

class Target final : public FunctionInterface {
public:
    double operator()(const double* x, const uint32_t* c) override {
        const double dx = x[0] - 1.0, dy = x[1] + 0.5;
        return dx * dx + dy * dy + 0.3 * c[0];
    }
};

}  // namespace

int main() {
    Constraint constraint;
    Target target;
    std::vector<FunctionInterface*> functions{&constraint, &target};
    QuorlithSolver::Settings settings;
    settings.fit = 2;
    auto solver = QuorlithSolver::MakeSolver({-2, 2, -2, 2}, {3}, functions, settings);
    try {
        while (solver->TestCount() < 2000) solver->Iterate();
    } catch (const std::exception& e) {
        std::printf("search ended early: %s\n", e.what());
        if (solver->TestCount() == 0) return 1;
    }
    const auto& best = solver->TestAt(solver->BestIndex());
    double x[2];
    solver->ToBounds(best.GetPoint(), x);
    const uint32_t* c = solver->DecodeCombination(best.GetCombination());
    std::printf("trials: %llu\nbest: index %d, value %.9g at (%.6f, %.6f), categorical %u\n",
                static_cast<unsigned long long>(solver->TestCount()), best.GetEvaluation().index,
                best.GetEvaluation().value, x[0], x[1], c[0]);
    return 0;
}
