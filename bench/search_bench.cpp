// Whole searches of the engine alone, from a fresh engine to a fixed number of
// trials, on functions that cost next to nothing: the engine's own machinery
// per trial, over the searches of tuned_searches.hpp.
//
// Each iteration is one complete search. The counters give the time per trial,
// the resident memory that the engine added per trial, and a digest of every
// evaluation (function, point, categorical value, result), so that two builds
// compared side by side can be seen to have made exactly the same trials.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/solver.hpp"
#include "engine/solver_dimensions.hpp"
#include "tuned_searches.hpp"

namespace {

using namespace QuorlithSolver;

// FNV-1a over the bytes of every evaluation, shared by the functions of a search.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    void Add(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) {
            h ^= b[i];
            h *= 1099511628211ull;
        }
    }
};

template <unsigned N>
class Rastrigin final : public FunctionInterface {
public:
    explicit Rastrigin(Digest& digest) : digest_(digest) {}
    double operator()(const double* x, const uint32_t* c) override {
        const double s = QuorlithBench::Rastrigin<N>(x, c);
        digest_.Add("t", 1);
        digest_.Add(x, N * sizeof(double));
        if (c != nullptr) digest_.Add(c, sizeof *c);
        digest_.Add(&s, sizeof s);
        return s;
    }

private:
    Digest& digest_;
};

template <unsigned N>
class Disc final : public FunctionInterface {
public:
    explicit Disc(Digest& digest) : digest_(digest) {}
    double operator()(const double* x, const uint32_t*) override {
        const double v = QuorlithBench::Disc(x);
        digest_.Add("c", 1);
        digest_.Add(x, N * sizeof(double));
        digest_.Add(&v, sizeof v);
        return v;
    }

private:
    Digest& digest_;
};

long ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

template <unsigned N>
void Search(benchmark::State& state, bool constrained, uint64_t trials) {
    const std::vector<double> bounds = QuorlithBench::SearchBounds<N>(constrained);
    const std::vector<uint32_t> categorical = QuorlithBench::SearchCategorical(constrained);
    uint64_t digest = 0;
    double perTrial = 0.0;
    for (auto _ : state) {
        Digest d;
        Disc<N> disc(d);
        Rastrigin<N> target(d);
        std::vector<FunctionInterface*> functions;
        if (constrained) functions.push_back(&disc);
        functions.push_back(&target);
        const long before = ResidentBytes();
        auto solver = MakeSolver(bounds, categorical, functions, Settings{});
        while (solver->TestCount() < trials) solver->Iterate();
        perTrial = static_cast<double>(ResidentBytes() - before) / static_cast<double>(solver->TestCount());
        digest = d.h ^ solver->TestCount();
    }
    state.counters["trials"] = static_cast<double>(trials);
    state.counters["per_trial"] = benchmark::Counter(static_cast<double>(trials),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
    state.counters["rss_per_trial"] = perTrial;
    state.counters["record_bytes"] = sizeof(typename Solver<N>::Test);
    char label[32];
    std::snprintf(label, sizeof label, "digest %016llx", static_cast<unsigned long long>(digest));
    state.SetLabel(label);
}

[[maybe_unused]] const bool registered = [] {
    QuorlithBench::ForEachTunedSearch([]<unsigned N>(const char* name, bool constrained, uint64_t trials) {
        if constexpr (DimensionBuilt(N)) {
            benchmark::RegisterBenchmark((std::string("Search/") + name).c_str(),
                                         [=](benchmark::State& s) { Search<N>(s, constrained, trials); })
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    });
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
