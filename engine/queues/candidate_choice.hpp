#pragma once

// Choice of the next pair to split. Buckets compete only here: each bucket's
// queue of the asked kind offers its top key, which is shifted for the buckets
// of the best trial's function index when constraints exist (so that they are
// measured against the smallest value seen there rather than against the
// constraint level 0) and divided by the bucket's slope. Within a bucket the
// queue order alone decides.
//
// Local queues are divided by the bucket slope too, although their keys were
// formed with the slope of each pair's end of higher function index.

#include "engine/queues/zero_slope_rule.hpp"
#include "engine/solver_class.hpp"

namespace QuorlithSolver {

template <unsigned N>
bool Solver<N>::PopCandidate(CandidatePair& pair, bool local) {
    std::vector<CandidateQueue>& queues = local ? localQueues : globalQueues;
    // A score must beat -FLT_MAX strictly, so neither an empty key range nor a
    // NaN score can be chosen.
    double bestScore = -FltMax;
    uint32_t chosen = 0;
    bool found = false;
    for (uint32_t b = 0; b < bucketCount; ++b) {
        const CandidateQueue& queue = queues[b];
        if (queue.count == 0) continue;
        double r = queue.Top().key;
        double mu = bucketSlope[b];
        // best.index is -1 only before the first trial; no bucket belongs to it.
        if (functionCount > 1 && best.index >= 0 && FunctionOfBucket(b) == static_cast<uint32_t>(best.index)) {
            const double biased = mu * settings.bestFunctionBias;
            const double shift = biased + minValue[static_cast<uint32_t>(best.index)];
            r = r + shift;
        }
        mu = NonZeroSlope(mu, maxSlope);
        const double score = r / mu;
        if (score > bestScore) {
            bestScore = score;
            chosen = b;
            found = true;
        }
    }
    if (!found) return false;
    const QueueEntry entry = queues[chosen].Pop();
    pair.trial = entry.trial;
    pair.neighbour = entry.neighbour;
    return true;
}

}  // namespace QuorlithSolver
