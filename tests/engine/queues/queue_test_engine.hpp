#pragma once

// An engine laid out by hand for the queue tests: the per-run tables sized as
// the first trials leave them, trials appended directly, and neighbour slots
// filled as a rebuild leaves them. Nothing here evaluates or rebuilds.

#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <iomanip>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "engine/solver.hpp"
#include "tests/engine/recording_function.hpp"

namespace QuorlithTest {

template <unsigned N>
class QueueTestEngine {
public:
    using Solver = QuorlithSolver::Solver<N>;
    using Test = typename Solver::Test;

    explicit QueueTestEngine(unsigned functionCount, std::vector<uint32_t> counts = {},
                             QuorlithSolver::Settings settings = {})
        : functions_(N, static_cast<unsigned>(counts.size())) {
        for (unsigned i = 0; i < functionCount; ++i)
            functions_.Add([](const double*, const uint32_t*) { return 0.0; });
        solver_ = std::make_unique<Solver>(UnitBounds(N), counts, functions_.Pointers(), settings);
        Solver& s = *solver_;
        s.trials.reserve(128);
        s.neighbourhood.reserve(64);
        s.maxValue.assign(s.functionCount, -QuorlithSolver::FltMax);
        s.minValue.assign(s.functionCount, QuorlithSolver::FltMax);
        s.bucketSlope.assign(s.bucketCount, 0.0);
        s.slopeGrown.assign(s.bucketCount, 0);
        s.localQueues.resize(s.bucketCount);
        s.globalQueues.resize(s.bucketCount);
    }

    Solver& operator*() { return *solver_; }
    Solver* operator->() { return solver_.get(); }

    // Appends a trial at the centre of the cube; returns its index.
    uint32_t AddTrial(int32_t functionIndex, double value, double slope, uint32_t combination = 0) {
        double x[N];
        for (unsigned j = 0; j < N; ++j) x[j] = 0.5;
        Test t(x, combination, {functionIndex, value});
        t.slope = slope;
        solver_->trials.push_back(t);
        return static_cast<uint32_t>(solver_->trials.size() - 1);
    }

    // Gives trial t the slots {index, distance} in order, both characteristics
    // marked for computing and the end marker after them, and sets
    // NeighboursBuilt, as a rebuild of t leaves them, and stamps t as rebuilt.
    void SetSlots(uint32_t t, std::initializer_list<std::pair<int32_t, double>> slots) {
        Test& trial = solver_->trials[t];
        unsigned s = 0;
        for (auto [index, distance] : slots) trial.neighbours[s++] = {index, distance, DBL_MAX, DBL_MAX};
        for (; s < 3 * N; ++s) trial.neighbours[s] = {QuorlithSolver::NoIndex, 0.0, DBL_MAX, DBL_MAX};
        trial.SetFlags(QuorlithSolver::NeighboursBuilt);
        solver_->StampRebuilt(t);
    }

    // Marks every characteristic of trial t for computing, as a rebuild that
    // chose the same neighbours would.
    void ResetCharacteristics(uint32_t t) {
        for (QuorlithSolver::Neighbour& n : solver_->trials[t].neighbours) {
            n.localCharacteristic = DBL_MAX;
            n.globalCharacteristic = DBL_MAX;
        }
        solver_->StampRebuilt(t);
    }

    QuorlithSolver::Neighbour& Slot(uint32_t t, unsigned s) { return solver_->trials[t].neighbours[s]; }

private:
    FunctionSet functions_;
    std::unique_ptr<Solver> solver_;
};

// A queue's entries, bottom first.
struct Filed {
    double key;
    uint32_t trial;
    int32_t neighbour;
    // Keys compare as values, except that two NaN keys match.
    bool operator==(const Filed& o) const {
        const bool sameKey = key == o.key || (std::isnan(key) && std::isnan(o.key));
        return sameKey && trial == o.trial && neighbour == o.neighbour;
    }
};

inline std::vector<Filed> Entries(const QuorlithSolver::CandidateQueue& q) {
    std::vector<Filed> out;
    for (uint32_t i = 0; i < q.count; ++i) out.push_back({q.active[i].key, q.active[i].trial, q.active[i].neighbour});
    return out;
}

inline std::ostream& operator<<(std::ostream& os, const Filed& f) {
    return os << std::setprecision(17) << "{" << f.key << ", " << f.trial << ", " << f.neighbour << "}";
}

}  // namespace QuorlithTest
