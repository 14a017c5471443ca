#pragma once

// The list of trials that a new trial may affect, and the new trial's box.
//
// An insertion resets the previous list, seeds the new one with the newest
// trial and the trial or trials it was made from, and then walks Neighbour
// links ring by ring. The first `levels` rings grow the newest trial's box;
// later rings list only trials inside it. The readers of the list (the
// parallel rebuild, the rebuild's candidates, the queue update) depend on its
// order: the newest trial, the seeds, then each ring in order of first reach.
//
// Membership is the InNeighbourhood bit of the trial itself, set on every
// listed trial except the newest and cleared by ResetNeighbourhood, which finds
// the marked trials by walking the list alone. The list and the two ring
// vectors keep their storage, so a listing allocates only when a list or a ring
// outgrows every earlier one. Everything here runs on the caller's thread;
// flags still change only by atomic or/and, as everywhere in the engine.

#include <utility>

#include "engine/solver_class.hpp"

namespace QuorlithSolver {

template <unsigned N>
void Solver<N>::ResetNeighbourhood() {
    for (const uint32_t e : neighbourhood) trials[e].ClearFlags(InNeighbourhood | NeighboursBuilt);
    neighbourhood.clear();
    neighbourhood.push_back(static_cast<uint32_t>(trials.size() - 1));
}

// The split trial seeds the list as a parent does; a trial partner follows it.
template <unsigned N>
void Solver<N>::SeedNeighbourhood(CandidatePair pair) {
    SeedNeighbourhood(pair.trial);
    Test& newest = trials.back();
    if (pair.neighbour < 0) {
        // A face partner pushes its edge of the box out to the face; it is
        // neither marked nor listed.
        BoxReachFace(newest, FaceOfSlot(pair.neighbour));
        return;
    }
    const auto b = static_cast<uint32_t>(pair.neighbour);
    BoxGrow(newest, trials[b].x);
    ListTrial(b);
}

template <unsigned N>
void Solver<N>::SeedNeighbourhood(uint32_t parent) {
    ResetNeighbourhood();
    Test& newest = trials.back();
    BoxReset(newest);
    BoxGrow(newest, trials[parent].x);
    ListTrial(parent);
}

template <unsigned N>
void Solver<N>::GrowNeighbourhood(uint32_t levels) {
    frontier.assign(neighbourhood.begin(), neighbourhood.end());
    if (frontier.empty()) return;
    Test& newest = trials.back();
    uint32_t ring = 0;
    do {
        nextFrontier.clear();
        for (const uint32_t f : frontier) {
            const Test& from = trials[f];
            for (unsigned s = 0; s < 3 * N; ++s) {
                const int32_t index = from.neighbours[s].index;
                if (index == NoIndex) break;
                if (index < 0) {
                    if (ring < levels) BoxReachFace(newest, FaceOfSlot(index));
                    continue;
                }
                Test& c = trials[static_cast<uint32_t>(index)];
                // Marked means listed already; the mark is set before the next
                // slot is read, so a trial reached twice in a ring is listed once.
                if (c.LoadFlags() & InNeighbourhood) continue;
                if (ring < levels) {
                    BoxGrow(newest, c.x);
                } else if (!BoxContains(newest, c.x)) {
                    // Left unmarked: another listed trial may reach it again,
                    // and the box no longer changes, so the answer is the same.
                    continue;
                }
                ListTrial(static_cast<uint32_t>(index));
                nextFrontier.push_back(static_cast<uint32_t>(index));
            }
        }
        std::swap(frontier, nextFrontier);
        ++ring;
    } while (!frontier.empty());
}

template <unsigned N>
void Solver<N>::ListTrial(uint32_t index) {
    trials[index].SetFlags(InNeighbourhood);
    neighbourhood.push_back(index);
}

template <unsigned N>
void Solver<N>::BoxReset(Test& t) {
    for (unsigned j = 0; j < N; ++j) {
        t.box[2 * j] = t.x[j];
        t.box[2 * j + 1] = t.x[j];
    }
}

// Ordered comparisons: a NaN coordinate or edge leaves that coordinate alone.
template <unsigned N>
void Solver<N>::BoxGrow(Test& t, const double* p) {
    for (unsigned j = 0; j < N; ++j) {
        if (t.box[2 * j] > p[j]) {
            t.box[2 * j] = p[j];
        } else if (p[j] > t.box[2 * j + 1]) {
            t.box[2 * j + 1] = p[j];
        }
    }
}

// Box entry `face` is the edge that the face bounds: lo_j or hi_j of its
// coordinate j, at the face's side.
template <unsigned N>
void Solver<N>::BoxReachFace(Test& t, uint32_t face) {
    t.box[face] = FaceSide(face);
}

// Both edges belong to the box, a NaN never excludes, and an unset box
// (DBL_MAX in its first entry) contains every point.
template <unsigned N>
bool Solver<N>::BoxContains(const Test& t, const double* p) {
    if (t.box[0] == DBL_MAX) return true;
    for (unsigned j = 0; j < N; ++j) {
        if (t.box[2 * j] > p[j] || p[j] > t.box[2 * j + 1]) return false;
    }
    return true;
}

}  // namespace QuorlithSolver
