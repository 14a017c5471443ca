#pragma once

// Engines set up by hand for the neighbour-graph tests and benchmark: trials
// are pushed directly, the per-bucket slope tables are sized here, and `best`
// is whatever the test sets. Grow() makes a realistic graph by repeating the
// steps of an insertion (append, seed, walk, rebuild pass, best trial) on
// points split between a trial and one of its neighbours.

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "engine/solver.hpp"
#include "tests/engine/recording_function.hpp"

namespace QuorlithTest {

template <unsigned N>
class GraphTestEngine {
public:
    using Solver = QuorlithSolver::Solver<N>;
    using Test = typename Solver::Test;
    using Coordinates = std::array<double, N>;

    explicit GraphTestEngine(double spread = 12.0, unsigned functionCount = 1, std::vector<uint32_t> counts = {},
                             size_t room = 8192)
        : set_(N, static_cast<unsigned>(counts.size())),
          solver(UnitBounds(N), counts, AddFunctions(set_, functionCount), SpreadSettings(spread)) {
        // References into trials stay valid while the engine holds fewer.
        solver.trials.reserve(room);
        solver.rebuildStamp.reserve(room);
        solver.neighbourhood.reserve(QuorlithSolver::NeighbourhoodReservation);
        solver.bucketSlope.assign(solver.bucketCount, 0.0);
        solver.slopeGrown.assign(solver.bucketCount, 0);
    }

    uint32_t Add(const Coordinates& x, double value, int32_t function = 0, uint32_t combination = 0) {
        solver.trials.emplace_back(x.data(), combination, QuorlithSolver::Evaluation{function, value});
        return static_cast<uint32_t>(solver.trials.size() - 1);
    }
    Test& operator[](uint32_t i) { return solver.trials[i]; }

    // Sets the list as a listing leaves it: every entry after the first marked.
    void List(std::initializer_list<uint32_t> entries) {
        solver.neighbourhood.assign(entries.begin(), entries.end());
        for (size_t e = 1; e < solver.neighbourhood.size(); ++e)
            solver.trials[solver.neighbourhood[e]].SetFlags(QuorlithSolver::InNeighbourhood);
    }

    // Writes the used slots of trial t (indexes only), then the end marker.
    void Slots(uint32_t t, std::initializer_list<int32_t> indexes) {
        unsigned s = 0;
        for (const int32_t index : indexes) solver.trials[t].neighbours[s++] = {index, 0.0, DBL_MAX, DBL_MAX};
        for (; s < 3 * N; ++s) solver.trials[t].neighbours[s] = {QuorlithSolver::NoIndex, 0.0, DBL_MAX, DBL_MAX};
    }

    // The best-trial rule: a higher function index, or the same and a strictly
    // smaller value.
    void UpdateBest(uint32_t i) {
        const QuorlithSolver::Evaluation e = solver.trials[i].evaluation;
        if (e.index > solver.best.index || (e.index == solver.best.index && e.value < solver.best.value)) {
            solver.best = e;
            solver.bestIndex = i;
        }
    }

    // Lays the centre and two points per coordinate, each rebuilt with every
    // trial as candidate right after it is laid, then makes `insertions` more
    // trials. Each one splits a random trial and one of its neighbours, is
    // listed, and is repaired by pass(solver); afterPass runs after the best
    // trial is brought up to date.
    void Grow(uint32_t insertions, uint64_t seed, const std::function<void(Solver&)>& pass,
              const std::function<void(Solver&)>& afterPass = {}) {
        if (solver.trials.empty()) {
            Coordinates centre;
            centre.fill(0.5);
            Add(centre, Value(centre));
            for (unsigned j = 0; j < N; ++j) {
                for (const double side : {0.005, 0.995}) {
                    Coordinates x = centre;
                    x[j] = side;
                    Add(x, Value(x));
                }
            }
            for (uint32_t i = 0; i < solver.trials.size(); ++i) {
                solver.RebuildNeighbours(solver.trials[i]);
                UpdateBest(i);
            }
        }
        std::mt19937_64 random(seed);
        std::uniform_real_distribution<double> split(0.3, 0.7);
        for (uint32_t made = 0; made < insertions;) {
            const auto a = static_cast<uint32_t>(random() % solver.trials.size());
            const Test& from = solver.trials[a];
            unsigned used = 0;
            while (used < 3 * N && from.neighbours[used].index != QuorlithSolver::NoIndex) ++used;
            if (used == 0) continue;
            const int32_t b = from.neighbours[random() % used].index;
            const double u = split(random);
            Coordinates x;
            for (unsigned j = 0; j < N; ++j) x[j] = from.x[j];
            if (b >= 0) {
                for (unsigned j = 0; j < N; ++j) x[j] = x[j] + u * (solver.trials[b].x[j] - x[j]);
            } else {
                const uint32_t face = QuorlithSolver::FaceOfSlot(b);
                const uint32_t j = QuorlithSolver::FaceCoordinate(face);
                x[j] = x[j] + u * (QuorlithSolver::FaceSide(face) - x[j]);
            }
            const uint32_t t = Add(x, Value(x));
            solver.SeedNeighbourhood(QuorlithSolver::CandidatePair{a, b});
            if (N >= 2) solver.GrowNeighbourhood(b >= 0 ? 1 : 2);
            pass(solver);
            UpdateBest(t);
            if (afterPass) afterPass(solver);
            ++made;
        }
    }

    // A function with many local minima, so that LocalMinimum comes and goes.
    static double Value(const Coordinates& x) {
        double v = 0.0;
        for (unsigned j = 0; j < N; ++j) v += (x[j] - 0.3) * (x[j] - 0.3) + 0.05 * std::sin(17.0 * x[j] + j);
        return v;
    }

private:
    static std::vector<QuorlithSolver::FunctionInterface*>& AddFunctions(FunctionSet& set, unsigned count) {
        for (unsigned i = 0; i < count; ++i) set.Add([](const double*, const uint32_t*) { return 0.0; });
        return set.Pointers();
    }
    static QuorlithSolver::Settings SpreadSettings(double spread) {
        QuorlithSolver::Settings s;
        s.spread = spread;
        return s;
    }

    FunctionSet set_;

public:
    Solver solver;
};

}  // namespace QuorlithTest
