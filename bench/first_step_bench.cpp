// The first step of a categorical problem: Initialize, which lays the first
// trials of every combination, builds each one's neighbours and fills the
// queues, on a function that costs next to nothing, so that the time is the
// engine's own.
//
//   N = 2, 14 categorical variables of 2 values: 16,384 combinations, 81,920 trials
//   N = 32, 3 categorical variables of 10 values: 1,000 combinations, 65,000 trials
//
// Each iteration makes a fresh engine (outside the timed region) and times one
// Initialize. Initialize runs on the caller's thread alone, so its CPU time is
// the thread's.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/solver.hpp"

namespace {

using namespace QuorlithSolver;

// A smooth function of the point with an offset per combination, so that the
// combinations' slopes differ.
class Cheap final : public FunctionInterface {
public:
    explicit Cheap(unsigned n) : n_(n) {}
    double operator()(const double* x, const uint32_t* categorical) override {
        double s = 0.0;
        for (unsigned j = 0; j < n_; ++j) s += (x[j] - 0.3) * (x[j] - 0.3);
        if (categorical != nullptr) s += 0.01 * categorical[0] + 0.001 * categorical[1];
        return s;
    }

private:
    unsigned n_;
};

void FirstStep(benchmark::State& state, unsigned n, std::vector<uint32_t> counts) {
    std::vector<double> bounds;
    for (unsigned j = 0; j < n; ++j) {
        bounds.push_back(0.0);
        bounds.push_back(1.0);
    }
    Cheap target(n);
    std::vector<FunctionInterface*> functions{&target};
    uint64_t trials = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::shared_ptr<SolverBase> engine = MakeSolver(bounds, counts, functions, Settings{});
        state.ResumeTiming();
        engine->Initialize();
        state.PauseTiming();
        trials = engine->TestCount();
        engine.reset();
        state.ResumeTiming();
    }
    state.counters["trials"] = static_cast<double>(trials);
}

BENCHMARK_CAPTURE(FirstStep, N2_2pow14, 2u, std::vector<uint32_t>(14, 2))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(FirstStep, N32_1000, 32u, std::vector<uint32_t>{10, 10, 10})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
