// One fit of the quadratic model, the inner loop of the model step, on a fit
// list as the model step builds it: the refined trial twice, then 3N
// neighbours of the same function index around it (3N + 2 entries).

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/solver.hpp"
#include "bench/landscape.hpp"
#include "engine/solver_dimensions.hpp"
#include "tests/engine/recording_function.hpp"

using namespace QuorlithSolver;

namespace {

double FitLandscape(const double* x, unsigned n) { return QuorlithBench::Landscape(x, n, 0.3, 0.05); }

template <unsigned N>
struct FitProblem {
    std::vector<FunctionInterface*> functions;  // nothing is evaluated
    Solver<N> solver;
    std::array<double, Solver<N>::ParameterCount> start;

    FitProblem() : solver(QuorlithTest::UnitBounds(N), {}, functions, Settings{}) {
        constexpr unsigned P = Solver<N>::ParameterCount;
        double centre[N];
        for (unsigned j = 0; j < N; ++j) centre[j] = 0.45 + 0.01 * static_cast<double>(j % 7);
        solver.trials.emplace_back(centre, 0, Evaluation{0, FitLandscape(centre, N)});
        for (unsigned k = 0; k < 3 * N; ++k) {
            double x[N];
            for (unsigned j = 0; j < N; ++j) x[j] = centre[j] + 0.05 * std::sin(1.0 + 2.3 * k + 0.7 * j);
            solver.trials.emplace_back(x, 0, Evaluation{0, FitLandscape(x, N)});
        }
        solver.neighbourhood = {0, 0};
        for (uint32_t k = 1; k <= 3 * N; ++k) solver.neighbourhood.push_back(k);

        // The model step's start: every A_rj 1, b the refined point, c its value.
        for (unsigned r = 0; r < N; ++r) {
            for (unsigned j = 0; j < N; ++j) start[r * (N + 1) + j] = 1.0;
            start[r * (N + 1) + N] = centre[r];
        }
        start[P - 1] = solver.trials[0].evaluation.value;
    }
};

template <unsigned N>
void BM_FitModel(benchmark::State& state) {
    if constexpr (!DimensionBuilt(N)) {
        state.SkipWithError("this build leaves the instance out (QUORLITH_DIMENSIONS)");
    } else {
        constexpr unsigned P = Solver<N>::ParameterCount;
        FitProblem<N> problem;
        std::array<double, P> fitted;

        // The number of objective calls of the fit, counted once outside the
        // timed loop with the same search over a counting FitError objective
        // (FitModel's cached objective makes the same calls).
        uint64_t calls = 0;
        const auto counting = [&](const double* p) {
            ++calls;
            return problem.solver.FitError(p);
        };
        const double error = PatternSearch<P>(counting, problem.start.data(), fitted.data(), 0.5, 1e-9);

        for (auto _ : state) {
            const double e = Solver<N>::FitModel({&problem.solver}, problem.start.data(), fitted.data(), 0.5, 1e-9);
            benchmark::DoNotOptimize(e);
            benchmark::ClobberMemory();
        }
        state.counters["parameters"] = P;
        state.counters["listEntries"] = static_cast<double>(problem.solver.neighbourhood.size());
        state.counters["fitErrorCalls"] = static_cast<double>(calls);
        state.counters["fitError"] = error;
        state.counters["perCall"] =
            benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
    }
}

}  // namespace

BENCHMARK(BM_FitModel<2>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FitModel<5>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitModel<10>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitModel<32>)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
