// The engine's own time per search step on a function that costs next to
// nothing, after the engine has grown to a given number of trials.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/solver.hpp"

namespace {

using namespace QuorlithSolver;

template <unsigned N>
class Sphere final : public FunctionInterface {
public:
    double operator()(const double* x, const uint32_t*) override {
        double s = 0.0;
        for (unsigned j = 0; j < N; ++j) s += (x[j] - 0.3) * (x[j] - 0.3);
        return s;
    }
};

template <unsigned N>
void BM_Iterate(benchmark::State& state) {
    const auto trials = static_cast<uint64_t>(state.range(0));
    Sphere<N> sphere;
    std::vector<FunctionInterface*> functions{&sphere};
    std::vector<double> bounds;
    for (unsigned j = 0; j < N; ++j) {
        bounds.push_back(-5.0);
        bounds.push_back(5.0);
    }
    auto solver = MakeSolver(bounds, {}, functions, Settings{});
    while (solver->TestCount() < trials) solver->Iterate();
    for (auto _ : state) solver->Iterate();
    state.counters["trials"] = static_cast<double>(solver->TestCount());
}

// In high dimensions the cost of a step grows with the number of trials (the
// listing reaches most of them once boxes span the cube), so growing an engine
// of 10 or 32 coordinates to the larger sizes takes hours; pick the runs with
// --benchmark_filter, e.g. 'BM_Iterate<(2|5)>|/1000/'.
void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->Iterations(500);
}

}  // namespace

BENCHMARK(BM_Iterate<2>)->Apply(Sizes);
BENCHMARK(BM_Iterate<5>)->Apply(Sizes);
BENCHMARK(BM_Iterate<10>)->Apply(Sizes);
BENCHMARK(BM_Iterate<32>)->Apply(Sizes);

BENCHMARK_MAIN();
