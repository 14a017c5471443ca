// The queue update alone, on engines grown by whole searches (those of
// tuned_searches.hpp): each search runs once, outside the
// timed loop, and its engine is kept for all the timed passes.
//
//   Full/emptied   RateQueues(true) into queues that were all emptied: every
//                  pair of every trial is offered, and each queue takes every
//                  key until it is full, then only keys above its bottom.
//   Full/as_left   RateQueues(true) into the queues as the search left them:
//                  every pair is offered again, and nearly all are refused or
//                  found already filed.
//   Incremental    UpdateQueues() as it follows the rebuild pass of the
//                  search's last insertion: the listed trials' slots are
//                  marked and stamped as their rebuilds left them, the filter
//                  drops their entries, and they are rated and filed again.
//
// Before each timed pass the queues are restored from a copy made once (and,
// for Incremental, the listed trials marked again), outside the timed region,
// so that every pass does the same work. The full rebuilds measure the early
// requests for the partners' records (a full rebuild reads every trial and its
// partners, which lie anywhere among the records) and, with the incremental
// update, the early refusal of keys below a full queue's bottom.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/solver.hpp"
#include "engine/solver_dimensions.hpp"
#include "tuned_searches.hpp"

namespace {

using namespace QuorlithSolver;

template <unsigned N>
class Rastrigin final : public FunctionInterface {
public:
    double operator()(const double* x, const uint32_t* c) override { return QuorlithBench::Rastrigin<N>(x, c); }
};

class Disc final : public FunctionInterface {
public:
    double operator()(const double* x, const uint32_t*) override { return QuorlithBench::Disc(x); }
};

template <unsigned N>
struct GrownEngine {
    GrownEngine(bool constrained, uint64_t trials) {
        const std::vector<double> bounds = QuorlithBench::SearchBounds<N>(constrained);
        const std::vector<uint32_t> categorical = QuorlithBench::SearchCategorical(constrained);
        if (constrained) functions.push_back(&disc);
        functions.push_back(&target);
        base = MakeSolver(bounds, categorical, functions, Settings{});
        while (base->TestCount() < trials) base->Iterate();
        solver = static_cast<Solver<N>*>(base.get());
        local = solver->localQueues;
        global = solver->globalQueues;
        for (const auto& t : solver->trials) {
            for (const Neighbour& slot : t.neighbours) {
                if (slot.index == NoIndex) break;
                ++pairs;
            }
        }
    }

    void RestoreQueues() {
        solver->localQueues = local;
        solver->globalQueues = global;
    }

    // What a rebuild pass leaves for the queue update: every slot of each
    // rebuilt listed trial marked, and the trial stamped.
    void MarkListed() {
        for (const uint32_t i : solver->neighbourhood) {
            auto& t = solver->trials[i];
            if (!t.HasFlags(NeighboursBuilt)) continue;
            for (Neighbour& slot : t.neighbours) {
                if (slot.index == NoIndex) break;
                slot.localCharacteristic = DBL_MAX;
                slot.globalCharacteristic = DBL_MAX;
            }
            solver->StampRebuilt(i);
        }
    }

    uint64_t Filed() const {
        uint64_t n = 0;
        for (uint32_t q = 0; q < solver->bucketCount; ++q)
            n += solver->localQueues[q].count + solver->globalQueues[q].count;
        return n;
    }

    Rastrigin<N> target;
    Disc disc;
    std::vector<FunctionInterface*> functions;
    std::shared_ptr<SolverBase> base;
    Solver<N>* solver = nullptr;
    std::vector<CandidateQueue> local;
    std::vector<CandidateQueue> global;
    uint64_t pairs = 0;
};

enum class Update { FullEmptied, FullAsLeft, Incremental };

// The kind of update is a template argument, so that a profile tells the three
// apart by their callers.
template <unsigned N, Update update>
void QueueUpdate(benchmark::State& state, GrownEngine<N>& engine) {
    Solver<N>& s = *engine.solver;
    uint64_t passes = 0;
    uint64_t full = 0;
    for (auto _ : state) {
        state.PauseTiming();
        engine.RestoreQueues();
        if (update == Update::FullEmptied) {
            for (uint32_t q = 0; q < s.bucketCount; ++q) {
                s.localQueues[q].Clear();
                s.globalQueues[q].Clear();
            }
        }
        if (update == Update::Incremental) engine.MarkListed();
        state.ResumeTiming();
        // UpdateQueues, whose filter may still decide on a full rebuild.
        const bool fullRebuild = update != Update::Incremental || s.FilterQueues();
        s.RateQueues(fullRebuild);
        ++passes;
        full += fullRebuild;
    }
    state.counters["trials"] = static_cast<double>(s.trials.size());
    state.counters["pairs"] = static_cast<double>(engine.pairs);
    state.counters["listed"] = static_cast<double>(s.neighbourhood.size());
    state.counters["filed"] = static_cast<double>(engine.Filed());
    state.counters["full"] = passes == 0 ? 0.0 : static_cast<double>(full) / static_cast<double>(passes);
}

template <unsigned N>
void Register(const std::string& search, bool constrained, uint64_t trials) {
    if constexpr (DimensionBuilt(N)) {
        // Grown at the first run of one of its benchmarks, so that a filter
        // that leaves the search out does not pay for it.
        auto engine = std::make_shared<std::unique_ptr<GrownEngine<N>>>();
        auto grown = [engine, constrained, trials]() -> GrownEngine<N>& {
            if (!*engine) *engine = std::make_unique<GrownEngine<N>>(constrained, trials);
            return **engine;
        };
        const std::pair<const char*, void (*)(benchmark::State&, GrownEngine<N>&)> updates[] = {
            {"Full/emptied", &QueueUpdate<N, Update::FullEmptied>},
            {"Full/as_left", &QueueUpdate<N, Update::FullAsLeft>},
            {"Incremental", &QueueUpdate<N, Update::Incremental>}};
        for (const auto& [name, update] : updates) {
            benchmark::RegisterBenchmark(("QueueUpdate/" + search + "/" + name).c_str(),
                                         [grown, update = update](benchmark::State& s) { update(s, grown()); })
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

[[maybe_unused]] const bool registered = [] {
    QuorlithBench::ForEachTunedSearch([]<unsigned N>(const char* name, bool constrained, uint64_t trials) {
        Register<N>(name, constrained, trials);
    });
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
