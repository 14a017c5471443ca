#pragma once

// Repair of the neighbour graph after an insertion: every listed trial whose
// box holds the new trial's point is rebuilt, on an OpenMP team of the
// runtime's default size, the listed positions shared out by a static schedule.
// This is the engine's only parallel code.
//
// Threads: this is the engine's threading contract; the other headers point
// here. Outside this pass everything runs on the caller's thread. Inside it, a
// rebuild writes plain values only into its own trial's slots, radius, slope
// and box; no trial is listed twice, so no two threads write the same trial.
// Every other write is atomic and relaxed:
//   - flag bits, by fetch_or and fetch_and: the own trial's bits, and the
//     clearing of LocalMinimum on unlisted trials (several rebuilds may clear
//     the same one);
//   - the bucket's slope and maxSlope, by compare-exchange maxima, and the
//     bucket's grown marker, by a store;
//   - the words of passMarks, by fetch_or: the clears recorded for listed
//     trials at their list positions, and RebuiltInPass at the rebuild's own;
//   - the failure flag, by an exchange; only the thread that wins it stores
//     the exception.
// Flags and slopes are read by atomic loads. The InNeighbourhood bit that a
// rebuild tests is changed by none, and everything else it reads (points,
// evaluations, combinations, the list and their packed copy, listedPoints, made
// before the region opens) is not written during the pass. Each thread's
// scratch is its own (thread_local). The rebuild stamps are written after the
// join. No lock is taken and there is no barrier beyond the join.
//
// LocalMinimum: the one result that could depend on the schedule. A rebuild
// clears the flag on each admitted trial of its function index with a greater
// value, while that trial's own rebuild may be setting it. The pass settles it
// as one thread walking the list in order would: a clear from a rebuild later
// in the list overrides the trial's own decision, its own decision overrides
// clears from rebuilds earlier in the list, and a trial not rebuilt keeps every
// clear. Clears on listed trials are therefore recorded in passMarks, by list
// position, and applied after the join; clears on unlisted trials, which no
// rebuild of the pass sets, are applied at once.
//
// Failure: a rebuild can only run out of memory while its scratch grows, and
// an exception must not leave an OpenMP region. It is caught inside, that trial
// stays as it was (the growth comes before any write), the other rebuilds
// complete, the recorded clears are applied, and the first exception caught is
// thrown again on the caller's thread.
//
// Allocation: passMarks and the packed listed points keep their storage and
// are sized to the list's capacity, so a pass allocates only when the listing
// itself has grown; the rebuild stamps grow with the trials, within the
// reservation of Initialize.
//
// Fork: the threads of a team do not survive fork(), and in a child of a
// process that had opened a team (this engine's or any other code's on the same
// runtime) the runtime waits for ever on the lost ones when a region of the
// default size opens. Whether some library opened one cannot be known, and the
// pass's outcome does not depend on the team size, so in every forked child
// (fork_guard.hpp) the region opens on a team of one. That is also the right
// size where many forked children search at once, as in a fork pool. Elsewhere,
// including in a process that loads the engine after its fork or starts afresh
// by exec, it opens as always. The weakness: a child of a process that never
// opened a team could have used one (a fork server that has loaded the engine
// but searched nothing, for instance).

#include <atomic>
#include <cstdint>
#include <exception>

#include "engine/trials/fork_guard.hpp"
#include "engine/trials/neighbour_selection.hpp"
#include "engine/trials/neighbourhood_listing.hpp"
#include "engine/solver_class.hpp"

namespace QuorlithSolver {

template <unsigned N>
void Solver<N>::PackListedPoints() {
    const auto listSize = static_cast<uint32_t>(neighbourhood.size());
    ListedPoints& p = listedPoints;
    p.Reserve(listSize, static_cast<uint32_t>(neighbourhood.capacity()));
    for (uint32_t q = 0; q < listSize; ++q) {
        const Test& t = trials[neighbourhood[q]];
        for (unsigned j = 0; j < N; ++j) p.x[j * p.capacity + q] = t.x[j];
        p.combination[q] = t.combination;
        p.function[q] = t.evaluation.index;
        p.value[q] = t.evaluation.value;
    }
}

template <unsigned N>
void Solver<N>::UpdateNeighbourhood() {
    const Test* const newest = &trials.back();
    if (passMarks.capacity() < neighbourhood.capacity()) passMarks.reserve(neighbourhood.capacity());
    passMarks.assign(neighbourhood.size(), 0);
    uint32_t* const marks = passMarks.data();
    if (rebuildStamp.size() < trials.size()) rebuildStamp.resize(trials.size(), 0);
    PackListedPoints();
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    const bool oneThread = detail::forkedChild;

#pragma omp parallel if (!oneThread) default(none) shared(newest, marks, failed, failure)
    {
        const auto n = static_cast<int32_t>(neighbourhood.size());
// The loop has no barrier of its own: the end of the region is the only join.
#pragma omp for schedule(static) nowait
        for (int32_t i = 0; i < n; ++i) {
            const auto position = static_cast<uint32_t>(i);
            Test& t = trials[neighbourhood[position]];
            if (!BoxContains(t, newest->x)) continue;
            try {
                RebuildNeighbours(t, marks, position);
                std::atomic_ref<uint32_t>(marks[position]).fetch_or(detail::RebuiltInPass, std::memory_order_relaxed);
            } catch (...) {
                if (!failed.exchange(true, std::memory_order_relaxed)) failure = std::current_exception();
            }
        }
    }

    for (size_t q = 0; q < passMarks.size(); ++q) {
        const uint32_t m = passMarks[q];
        const bool cleared =
            (m & detail::ClearedFromLater) != 0 ||
            ((m & detail::ClearedFromEarlier) != 0 && (m & detail::RebuiltInPass) == 0);
        if (cleared) trials[neighbourhood[q]].ClearFlags(LocalMinimum);
        if (m & detail::RebuiltInPass) StampRebuilt(neighbourhood[q]);
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace QuorlithSolver
