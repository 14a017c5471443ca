// Whole searches of the engine alone, from a fresh engine to a fixed number of
// trials, on functions that cost next to nothing: the engine's own machinery
// per trial. The five searches are those the machinery is tuned on:
//
//   N = 2, one constraint and one categorical variable of 3 values, 10,000 trials
//   N = 2, plain, 10,000 and 100,000 trials
//   N = 5, one constraint and one categorical variable of 3 values, 3,000 trials
//   N = 10, plain, 1,000 trials
//
// and a sixth, N = 32, plain, 300 trials, for the widest instance.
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
#include <unistd.h>
#include <vector>

#include "engine/solver.hpp"
#include "engine/solver_dimensions.hpp"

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

// A shifted Rastrigin function: many local minima; a categorical value shifts it.
template <unsigned N>
class Rastrigin final : public FunctionInterface {
public:
    explicit Rastrigin(Digest& digest) : digest_(digest) {}
    double operator()(const double* x, const uint32_t* c) override {
        double s = 10.0 * N;
        for (unsigned j = 0; j < N; ++j) s += x[j] * x[j] - 10.0 * std::cos(2.0 * M_PI * x[j]);
        if (c != nullptr) s += c[0];
        digest_.Add("t", 1);
        digest_.Add(x, N * sizeof(double));
        if (c != nullptr) digest_.Add(c, sizeof *c);
        digest_.Add(&s, sizeof s);
        return s;
    }

private:
    Digest& digest_;
};

// Feasible inside the disc of radius sqrt(0.5) around the origin in the first
// two coordinates.
template <unsigned N>
class Disc final : public FunctionInterface {
public:
    explicit Disc(Digest& digest) : digest_(digest) {}
    double operator()(const double* x, const uint32_t*) override {
        const double v = x[0] * x[0] + x[1] * x[1] - 0.5;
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
    const double low = constrained ? -1.0 : -2.0;
    std::vector<double> bounds;
    for (unsigned j = 0; j < N; ++j) {
        bounds.push_back(low);
        bounds.push_back(1.0);
    }
    const std::vector<uint32_t> categorical = constrained ? std::vector<uint32_t>{3} : std::vector<uint32_t>{};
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

template <unsigned N>
void Register(const char* name, bool constrained, uint64_t trials) {
    if constexpr (DimensionBuilt(N)) {
        benchmark::RegisterBenchmark(name, [=](benchmark::State& s) { Search<N>(s, constrained, trials); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
}

[[maybe_unused]] const bool registered = [] {
    Register<2>("Search/N=2/constraint+categorical/10000", true, 10000);
    Register<2>("Search/N=2/plain/10000", false, 10000);
    Register<2>("Search/N=2/plain/100000", false, 100000);
    Register<5>("Search/N=5/constraint+categorical/3000", true, 3000);
    Register<10>("Search/N=10/plain/1000", false, 1000);
    Register<32>("Search/N=32/plain/300", false, 300);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
