// The greedy neighbour choice alone (Solver<N>::ChooseNeighbours) on the same
// candidate sets through each of its paths: two candidates at a time in the
// 16-byte vectors of every x86-64 processor, and four at a time with AVX2. Both
// paths choose the same records bit for bit; only their time differs, and this
// program measures it with everything else equal.
//
// The candidate sets stand in for those of a rebuild in a parallel pass: the
// trial's previous 3N neighbours and 20 listed trials in random directions at
// random distances, and the 2N faces of the unit cube as seen from a random
// point (a face's key counts double), 5N + 20 candidates in all; a larger size,
// 500, stands for the rebuilds whose candidates are many more. They are made
// once, outside the timed loop. Each iteration takes the next of 64 sets,
// resets its scores to 0.0 (which every choice needs, and which costs the same
// on both paths) and chooses.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/solver.hpp"
#include "engine/solver_dimensions.hpp"

namespace {

using namespace QuorlithSolver;

constexpr uint32_t kSets = 64;
constexpr uint32_t kListed = 20;

template <unsigned N>
struct CandidateSets {
    using Columns = typename Solver<N>::CandidateColumns;

    explicit CandidateSets(uint32_t admitted) : admitted(admitted), sets(kSets) {
        std::mt19937_64 random(N * 1000 + admitted);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        std::uniform_real_distribution<double> length(0.01, 0.2);
        std::uniform_real_distribution<double> inside(0.05, 0.95);
        for (Columns& c : sets) {
            c.Reserve(admitted);
            double x[N];
            for (unsigned j = 0; j < N; ++j) x[j] = inside(random);
            for (uint32_t r = 0; r < admitted; ++r) {
                double direction[N] = {};
                int32_t index = static_cast<int32_t>(r);
                const uint32_t faces = admitted - 2 * N;
                if (r >= faces) {
                    // Face f lies on coordinate f / 2, at 0 for even f, 1 for odd.
                    const uint32_t f = r - faces;
                    const unsigned j = f / 2;
                    direction[j] = (f % 2 == 0) ? -x[j] : 1.0 - x[j];
                    index = -1 - static_cast<int32_t>(f);
                } else {
                    double s = 0.0;
                    for (unsigned j = 0; j < N; ++j) {
                        direction[j] = unit(random);
                        s += direction[j] * direction[j];
                    }
                    const double scale = length(random) / std::sqrt(s);
                    for (unsigned j = 0; j < N; ++j) direction[j] *= scale;
                }
                const double origin[N] = {};
                double delta[N];
                c.distance[r] = Solver<N>::Distance(origin, direction, delta);
                for (unsigned j = 0; j < N; ++j) c.delta[j * c.capacity + r] = delta[j];
                c.index[r] = index;
                c.weight[r] = index < 0 ? 2.0 : 1.0;
                c.score[r] = 0.0;
            }
        }
    }

    uint32_t admitted;
    std::vector<Columns> sets;
};

// The argument is the number of candidates.
template <unsigned N>
void Choose(benchmark::State& state, detail::ChoicePath path) {
    if (path == detail::ChoicePath::Wide && !__builtin_cpu_supports("avx2")) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    CandidateSets<N> prepared(static_cast<uint32_t>(state.range(0)));
    const double cosSpread = std::cos(6.283185307179586 / Settings{}.spread);
    std::vector<uint32_t> chosen;
    chosen.reserve(3 * N);
    uint64_t choices = 0;
    uint64_t chosenTotal = 0;
    uint32_t next = 0;
    for (auto _ : state) {
        auto& c = prepared.sets[next];
        next = next + 1 == kSets ? 0 : next + 1;
        double* const score = c.score.data();
        for (uint32_t r = 0; r < prepared.admitted; ++r) score[r] = 0.0;
        Solver<N>::ChooseNeighbours(c, prepared.admitted, false, cosSpread, chosen, path);
        benchmark::DoNotOptimize(chosen.data());
        ++choices;
        chosenTotal += chosen.size();
    }
    state.counters["candidates"] = prepared.admitted;
    state.counters["chosen"] = choices == 0 ? 0.0 : static_cast<double>(chosenTotal) / static_cast<double>(choices);
}

template <unsigned N>
void Register() {
    if constexpr (DimensionBuilt(N)) {
        const std::pair<const char*, detail::ChoicePath> paths[] = {{"plain", detail::ChoicePath::Plain},
                                                                    {"wide", detail::ChoicePath::Wide}};
        for (const auto& [name, path] : paths) {
            benchmark::RegisterBenchmark(("ChooseNeighbours/N=" + std::to_string(N) + "/" + name).c_str(),
                                         [path = path](benchmark::State& s) { Choose<N>(s, path); })
                ->Arg(5 * N + kListed)
                ->Arg(500)
                ->Unit(benchmark::kNanosecond);
        }
    }
}

[[maybe_unused]] const bool registered = (Register<2>(), Register<5>(), Register<10>(), Register<32>(), true);

}  // namespace

BENCHMARK_MAIN();
