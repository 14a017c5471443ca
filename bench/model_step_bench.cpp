// One whole model step: the fit list, the fit, the minimisation of the model,
// the tests, the evaluation and the insertion. It runs on the centre of a
// freshly laid engine, whose neighbours are the 2N cross points: a fit list of
// 2N + 2 entries, the smallest that a model step accepts.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/solver.hpp"
#include "bench/landscape.hpp"
#include "engine/solver_dimensions.hpp"
#include "tests/engine/recording_function.hpp"

using namespace QuorlithSolver;

namespace {

template <unsigned N>
class LandscapeFunction final : public FunctionInterface {
public:
    double operator()(const double* x, const uint32_t*) override { return QuorlithBench::Landscape(x, N, 0.45, 0.01); }
};

template <unsigned N>
void BM_ModelStep(benchmark::State& state) {
    if constexpr (!DimensionBuilt(N)) {
        state.SkipWithError("this build leaves the instance out (QUORLITH_DIMENSIONS)");
    } else {
        LandscapeFunction<N> landscape;
        std::vector<FunctionInterface*> functions{&landscape};
        const std::vector<double> bounds = QuorlithTest::UnitBounds(N);
        Settings settings;
        settings.cross = 0.5;
        double accepted = 0.0;
        for (auto _ : state) {
            state.PauseTiming();
            auto solver = std::make_unique<Solver<N>>(bounds, std::vector<uint32_t>{}, functions, settings);
            solver->Initialize();
            state.ResumeTiming();
            const size_t before = solver->trials.size();
            benchmark::DoNotOptimize(solver->ModelStep(0));
            accepted += static_cast<double>(solver->trials.size() - before);
            state.PauseTiming();
            solver.reset();
            state.ResumeTiming();
        }
        state.counters["stored"] = benchmark::Counter(accepted, benchmark::Counter::kAvgIterations);
    }
}

}  // namespace

BENCHMARK(BM_ModelStep<2>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModelStep<5>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelStep<10>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelStep<32>)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
