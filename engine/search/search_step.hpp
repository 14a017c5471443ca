#pragma once

// One search step: choose a local or a global step by the credit, pop the most
// promising pair of that kind, place the new point on the pair's segment where
// the two Lipschitz cones from its ends meet (or halfway to a face), evaluate it
// and insert it; after a new best, let the model step refine around it.

#include <stdexcept>

#include "engine/queues/zero_slope_rule.hpp"
#include "engine/solver_class.hpp"

namespace QuorlithSolver {

// Raised when no queue of the kind asked for holds a usable pair.
class NoCandidatePair : public std::runtime_error {
public:
    NoCandidatePair() : std::runtime_error("No candidate pair to split.") {}
};

template <unsigned N>
void Solver<N>::Iterate() {
    if (trials.empty()) Initialize();

    Test next;
    // The credit is settled before the pair is taken and keeps its change
    // however the step ends.
    const bool local = localCredit >= 1.0;
    if (local) {
        next.SetFlags(LocalStep);
        localCredit = localCredit - 1.0;
    } else {
        localCredit = localCredit + settings.local_vs_global;
    }

    CandidatePair pair;
    if (!PopCandidate(pair, local)) throw NoCandidatePair();

    const Test& a = trials[pair.trial];
    next.combination = a.combination;
    const Test* b = nullptr;
    if (pair.neighbour < 0) {
        const uint32_t face = FaceOfSlot(pair.neighbour);
        const uint32_t c = FaceCoordinate(face);
        for (unsigned j = 0; j < N; ++j) next.x[j] = a.x[j];
        next.x[c] = (FaceSide(face) + a.x[c]) * 0.5;
    } else {
        b = &trials[static_cast<uint32_t>(pair.neighbour)];
        double delta[N];
        const double d = Distance(a.x, b->x, delta);
        const double dz = b->evaluation.value - a.evaluation.value;
        const double slope =
            NonZeroSlope(local ? a.slope : bucketSlope[BucketOf(a.evaluation.index, a.combination)], maxSlope);
        const double rho = local ? settings.overestimation_local : settings.overestimation;
        double s = 0.5;
        if (a.evaluation.index == b->evaluation.index) {
            const double cone = slope * rho;
            const double shift = dz / cone;
            const double offset = d - shift;
            const double half = offset * 0.5;
            s = half / d;
        }
        for (unsigned j = 0; j < N; ++j) {
            const double step = s * delta[j];
            next.x[j] = step + a.x[j];
        }
    }

    auto samePoint = [&](const Test& end) {
        for (unsigned j = 0; j < N; ++j)
            if (!(next.x[j] == end.x[j])) return false;
        return true;
    };
    if (samePoint(a) || (b != nullptr && samePoint(*b))) return;

    double problem[N];
    ToBounds(next.x, problem);
    next.evaluation = Evaluate(functions, problem, CategoricalValuesFor(next.combination));

    const uint32_t levels = pair.neighbour >= 0 ? 1u : 2u;
    if (!AddTrial(next, pair, levels)) return;
    const uint32_t fit = settings.fit;
    for (uint32_t i = 0; i < fit; ++i)
        if (!ModelStep(bestIndex)) break;
}

}  // namespace QuorlithSolver
