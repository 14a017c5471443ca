#pragma once

// Bringing the candidate queues up to date after the neighbour graph changed.
//
// Every used neighbour slot of a trial is one candidate pair. Its two keys are
// the negated Lipschitz lower bound of the pair under a local slope (that of
// the pair's end with the higher function index) and a global one (that of the
// pair's bucket). A rebuild marks the slots it rewrote with DBL_MAX in both
// characteristics; only marked characteristics are computed here, plus the
// global ones of a bucket whose slope grew. An incremental update rates only
// the listed trials, and its filter pass looks only at the queues of the
// buckets that can hold an entry to drop (those of a rebuilt trial's
// combination, and those where an entry went in under the marker key); there
// it reads every entry's key and its trial's rebuild stamp, and no trial.
//
// Known weaknesses: a queue that a full rebuild leaves dirty and empty (no
// pair of its bucket is left to file) makes every later call a full rebuild.
// A NaN characteristic is not the marker, so it is never computed again, and
// since a NaN key equals no key every full rebuild files one more copy of its
// pair, until the queue is full.
//
// Runs on the caller's thread, after the parallel rebuild has joined. The
// queues keep their entries in arrays of their own, so filing and filtering
// allocate nothing; what can allocate is the rebuild stamps, one per trial,
// which grow with the trials: within the room that Initialize reserves for
// them, beyond it as the trial records do. The per-bucket markers have their
// size from Initialize.

#include <utility>

#include "engine/queues/zero_slope_rule.hpp"
#include "engine/solver_class.hpp"

namespace QuorlithSolver {

template <unsigned N>
void Solver<N>::UpdateQueues() {
    const bool fullRebuild = FilterQueues();
    RateQueues(fullRebuild);
}

// A trial's pairs are filed in the buckets of its own combination, since its
// partners are trials of that combination or faces.
template <unsigned N>
void Solver<N>::StampRebuilt(uint32_t trial) {
    if (rebuildStamp.size() < trials.size()) rebuildStamp.resize(trials.size(), 0);
    if (filterDue.size() < bucketCount) filterDue.resize(bucketCount, 0);
    rebuildStamp[trial] = queueGeneration;
    const uint32_t combination = trials[trial].combination;
    for (uint32_t f = 0; f < functionCount; ++f) filterDue[BucketOf(static_cast<int32_t>(f), combination)] = 1;
}

// An entry stays while its trial still has a slot naming the same partner
// whose characteristic of the queue's kind is not the marker. A rebuild marks
// every slot of its trial, so every entry of a trial rebuilt since the last
// update goes. Any other trial's slots are as they were when its entries were
// filed, each entry's key being its slot's characteristic then; of those
// entries only one filed under the marker key itself goes. The stamps of the
// rebuilt trials and the key therefore decide without reading any trial, and
// the queues of a bucket that holds neither kind of entry are left as they are.
template <unsigned N>
bool Solver<N>::FilterQueues() {
    // The first call after Initialize has no list and rates everything.
    bool fullRebuild = neighbourhood.empty();
    rebuildStamp.resize(trials.size(), 0);
    filterDue.resize(bucketCount, 0);
    const uint32_t* const stamps = rebuildStamp.data();
    const uint32_t generation = queueGeneration;
    auto live = [stamps, generation](const QueueEntry& e) { return stamps[e.trial] != generation && e.key != DBL_MAX; };
    for (uint32_t q = 0; q < bucketCount; ++q) {
        // Its keys were formed with the old bucket slope; the pairs of the
        // bucket get their global characteristics anew below.
        if (slopeGrown[q]) globalQueues[q].Clear();
        if (filterDue[q]) {
            localQueues[q].Filter(live);
            globalQueues[q].Filter(live);
            filterDue[q] = 0;
        }
        // An incremental insertion never fills an emptied queue, so a queue
        // that has been in use and is empty now needs every pair offered again.
        const CandidateQueue& local = localQueues[q];
        const CandidateQueue& global = globalQueues[q];
        if ((local.dirty && local.count == 0) || (global.dirty && global.count == 0)) fullRebuild = true;
    }
    return fullRebuild;
}

template <unsigned N>
void Solver<N>::AskForPartners(const Test& t) const {
    for (const Neighbour& slot : t.neighbours) {
        if (slot.index == NoIndex) break;
        if (slot.index >= 0) __builtin_prefetch(&trials[static_cast<uint32_t>(slot.index)].evaluation);
    }
}

template <unsigned N>
void Solver<N>::RateQueues(bool fullRebuild) {
    auto rate = [this, fullRebuild](uint32_t owner) {
        Test& t = trials[owner];
        for (unsigned s = 0; s < 3 * N; ++s) {
            Neighbour& slot = t.neighbours[s];
            if (slot.index == NoIndex) break;
            // a is the end with the higher function index (t itself for a face
            // and for ends of the same index); the pair belongs to a's bucket.
            const Test* a = &t;
            const Test* b = nullptr;
            if (slot.index >= 0) {
                b = &trials[static_cast<uint32_t>(slot.index)];
                if (b->evaluation.index > t.evaluation.index) std::swap(a, b);
            }
            const uint32_t q = BucketOf(a->evaluation.index, a->combination);
            const double d = slot.distance;
            const double muL = NonZeroSlope(a->slope, maxSlope) * settings.overestimation_local;
            const double muG = NonZeroSlope(bucketSlope[q], maxSlope) * settings.overestimation;
            const double za = a->evaluation.value;
            // The rounding of these expressions decides ties and duplicates in
            // the queues, so they are evaluated exactly as written.
            auto characteristic = [&](double mu) {
                if (b != nullptr && b->evaluation.index == a->evaluation.index) {
                    const double zb = b->evaluation.value;
                    const double rise = zb - za;
                    const double reach = mu * d;
                    const double half = (reach - rise) * 0.5;
                    return -(za - half);
                }
                const double reach = mu * d;
                return -(za - reach);
            };
            if (slot.localCharacteristic == DBL_MAX) slot.localCharacteristic = characteristic(muL);
            if (slot.globalCharacteristic == DBL_MAX || slopeGrown[q])
                slot.globalCharacteristic = characteristic(muG);
            localQueues[q].Insert({slot.localCharacteristic, owner, slot.index}, fullRebuild);
            globalQueues[q].Insert({slot.globalCharacteristic, owner, slot.index}, fullRebuild);
            // An entry filed under the marker key goes at the next filter.
            if (slot.localCharacteristic == DBL_MAX || slot.globalCharacteristic == DBL_MAX) filterDue[q] = 1;
        }
    };
    if (fullRebuild) {
        // The partners of a trial lie anywhere among the records, and reading
        // them one after another waits for memory at every pair; asking early
        // for those of a trial some places ahead lets the reads overlap.
        constexpr uint32_t Ahead = 16;
        const auto count = static_cast<uint32_t>(trials.size());
        for (uint32_t i = 0; i < count; ++i) {
            if (i + Ahead < count) AskForPartners(trials[i + Ahead]);
            rate(i);
        }
    } else {
        for (uint32_t i : neighbourhood) {
            if (trials[i].HasFlags(NeighboursBuilt)) rate(i);
        }
    }

    for (uint32_t q = 0; q < bucketCount; ++q) slopeGrown[q] = 0;
    // Each update follows an insertion, so the generation cannot wrap before
    // the trial indexes would.
    ++queueGeneration;
}

}  // namespace QuorlithSolver
