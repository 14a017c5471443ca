// One parallel neighbour rebuild pass (UpdateNeighbourhood) on a listing of
// 20 trials, for N = 2, 10 and 32, on an engine of a few thousand trials whose
// graph was made by the engine's own listings and rebuilds.
//
// Each iteration restores the listed trials, every trial's flags and the slope
// statistics outside the timed region, so that every timed pass does the work
// of the first pass on that listing. The passes run on the runtime's default
// team and on teams of 1 and 4; the engine is built on a team of eight, which
// gives the same graph as any other team size.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/solver.hpp"
#include "engine/solver_dimensions.hpp"
#include "tests/engine/trials/graph_test_engine.hpp"

namespace {

using namespace QuorlithSolver;

constexpr uint32_t kListed = 20;
// The team that builds the engines, whatever the team of the timed passes.
constexpr int kBuildTeam = 8;

template <unsigned N>
constexpr uint32_t Insertions() {
    // N = 32 lists hundreds of trials per insertion, which makes its engine
    // slow to build; 1500 trials keep the set-up within a few minutes.
    return N == 32 ? 1500 : 3000;
}

template <unsigned N>
class PreparedPass {
public:
    PreparedPass() {
        const int defaultTeam = omp_get_max_threads();
        omp_set_num_threads(kBuildTeam);
        engine->Grow(Insertions<N>(), 7, [](Solver<N>& s) { s.UpdateNeighbourhood(); });
        ListNewTrial();
        omp_set_num_threads(defaultTeam);

        Solver<N>& s = engine->solver;
        for (const uint32_t i : s.neighbourhood) listed.push_back(s.trials[i]);
        for (const auto& t : s.trials) flags.push_back(t.LoadFlags());
        bucketSlope = s.bucketSlope;
        slopeGrown = s.slopeGrown;
        maxSlope = s.maxSlope;
        for (const uint32_t i : s.neighbourhood) rebuilt += Solver<N>::BoxContains(s.trials[i], s.trials.back().x);
    }

    void Restore() {
        Solver<N>& s = engine->solver;
        for (size_t e = 0; e < listed.size(); ++e) s.trials[s.neighbourhood[e]] = listed[e];
        for (size_t i = 0; i < flags.size(); ++i) s.trials[i].flags = flags[i];
        std::copy(bucketSlope.begin(), bucketSlope.end(), s.bucketSlope.begin());
        std::copy(slopeGrown.begin(), slopeGrown.end(), s.slopeGrown.begin());
        s.maxSlope = maxSlope;
    }

    std::unique_ptr<QuorlithTest::GraphTestEngine<N>> engine = std::make_unique<QuorlithTest::GraphTestEngine<N>>();
    uint32_t rebuilt = 0;

private:
    // Appends a trial split from a random pair and lists it as an insertion
    // does, until a listing reaches kListed trials; the list is then cut to its
    // first kListed entries (the seeds and the nearest rings).
    void ListNewTrial() {
        Solver<N>& s = engine->solver;
        std::mt19937_64 random(11);
        std::uniform_real_distribution<double> split(0.3, 0.7);
        for (;;) {
            const auto a = static_cast<uint32_t>(random() % s.trials.size());
            const auto& from = s.trials[a];
            const int32_t b = from.neighbours[0].index;
            if (b < 0 || b == NoIndex) continue;
            const double u = split(random);
            std::array<double, N> x;
            for (unsigned j = 0; j < N; ++j) x[j] = from.x[j] + u * (s.trials[b].x[j] - from.x[j]);
            engine->Add(x, QuorlithTest::GraphTestEngine<N>::Value(x));
            s.SeedNeighbourhood(CandidatePair{a, b});
            if (N >= 2) s.GrowNeighbourhood(1);
            if (s.neighbourhood.size() >= kListed) break;
            for (const uint32_t i : s.neighbourhood) s.trials[i].ClearFlags(InNeighbourhood);
            s.trials.pop_back();
            s.neighbourhood.clear();
        }
        for (size_t e = kListed; e < s.neighbourhood.size(); ++e) s.trials[s.neighbourhood[e]].ClearFlags(InNeighbourhood);
        s.neighbourhood.resize(kListed);
    }

    std::vector<typename Solver<N>::Test> listed;
    std::vector<uint32_t> flags;
    std::vector<double> bucketSlope;
    std::vector<uint8_t> slopeGrown;
    double maxSlope = 0.0;
};

// The argument is the team size of the timed passes; 0 leaves the runtime's
// default, the team that the engine itself runs on.
template <unsigned N>
void UpdateNeighbourhoodPass(benchmark::State& state) {
    static PreparedPass<N> prepared;
    Solver<N>& s = prepared.engine->solver;
    const int defaultTeam = omp_get_max_threads();
    if (state.range(0) > 0) omp_set_num_threads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        prepared.Restore();
        state.ResumeTiming();
        s.UpdateNeighbourhood();
    }
    state.counters["trials"] = static_cast<double>(s.trials.size());
    state.counters["listed"] = static_cast<double>(s.neighbourhood.size());
    state.counters["rebuilt"] = prepared.rebuilt;
    state.counters["team"] = omp_get_max_threads();
    omp_set_num_threads(defaultTeam);
}

template <unsigned N>
void Register() {
    if constexpr (DimensionBuilt(N)) {
        benchmark::RegisterBenchmark(("UpdateNeighbourhood/N=" + std::to_string(N)).c_str(), &UpdateNeighbourhoodPass<N>)
            ->Arg(0)
            ->Arg(1)
            ->Arg(4)
            ->Unit(benchmark::kMicrosecond);
    }
}

[[maybe_unused]] const bool registered = (Register<2>(), Register<10>(), Register<32>(), true);

}  // namespace

BENCHMARK_MAIN();
