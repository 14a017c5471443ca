/*
 * Checks what inserting a trial does to the solver's state: the best trial, the stored records,
 * the neighbourhood list and the marks that mirror it. A small engine is initialized first so that
 * trials exist to act as parents, then hand-made records are added with chosen values. Insertion
 * takes either a pair of seeds or a single parent index, and both forms replace the list left by
 * the step before. The tests read the solver's members directly, so they depend on the trial
 * numbering that initialization leaves.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/solver.hpp"
#include "tests/engine/recording_function.hpp"

using namespace QuorlithSolver;
using QuorlithTest::FunctionSet;

namespace {

// The solver receives pointers obtained from f, so f is declared first and is therefore destroyed
// last. The target is the squared distance from 0.3 in each coordinate.
template <unsigned N>
struct Engine {
    FunctionSet f{N, 0};
    std::unique_ptr<Solver<N>> solver;

    Engine() {
        f.Add([](const double* x, const uint32_t*) {
            double s = 0.0;
            for (unsigned j = 0; j < N; ++j) s += (x[j] - 0.3) * (x[j] - 0.3);
            return s;
        });
        Settings s;
        s.cross = 0.5;
        solver = std::make_unique<Solver<N>>(QuorlithTest::UnitBounds(N), std::vector<uint32_t>{}, f.Pointers(), s);
        solver->Initialize();
    }

    // The value is stored as given and never computed from x, so a test can force a tie or an
    // arbitrary value. Pass exactly N coordinates: fewer leave the default markers in place, more
    // would write past x. Evaluation index 0 fits a problem with no constraints.
    typename Solver<N>::Test Record(std::initializer_list<double> x, double value) const {
        typename Solver<N>::Test t;
        unsigned j = 0;
        for (double v : x) t.x[j++] = v;
        t.combination = 0;
        t.evaluation = {0, value};
        return t;
    }
};

}  // namespace

TEST(TrialInsertion, BecomingTheBest) {
    Engine<2> e;
    auto& s = *e.solver;
    // Both are copied before inserting, since AddTrial may change the members they come from.
    const uint32_t before = s.bestIndex;
    const Evaluation best = s.best;

    // Exactly the best's value: the older trial stays the best.
    EXPECT_FALSE(s.AddTrial(e.Record({0.3, 0.4}, best.value), CandidatePair{before, -1}, 2));
    EXPECT_EQ(s.bestIndex, before);
    for (uint8_t g : s.slopeGrown) EXPECT_EQ(g, 0);  // the queues were updated all the same

    // The value is (0.35 - 0.3) squared = 0.0025. A strictly lower value makes the new trial the
    // best, and its index is the last one because insertion appends.
    EXPECT_TRUE(s.AddTrial(e.Record({0.3, 0.35}, 0.0025), CandidatePair{before, -1}, 2));
    EXPECT_EQ(s.bestIndex, s.trials.size() - 1);
    EXPECT_EQ(s.best.value, 0.0025);
}

TEST(TrialInsertion, StoredCopyIsRebuiltAndTheRecordUntouched) {
    Engine<2> e;
    auto& s = *e.solver;
    const auto record = e.Record({0.3, 0.4}, 0.01);
    auto copy = record;
    s.AddTrial(record, CandidatePair{1, 3}, 1);
    EXPECT_EQ(std::memcmp(&copy.evaluation, &record.evaluation, sizeof record.evaluation), 0);
    // The default markers must survive in the caller's record; only the stored copy gets its box
    // and radius built.
    EXPECT_EQ(record.box[0], DBL_MAX);
    EXPECT_EQ(record.radius, FltMax);
    const auto& stored = s.trials.back();
    EXPECT_TRUE(stored.HasFlags(NeighboursBuilt));
    EXPECT_NE(stored.radius, FltMax);
    EXPECT_EQ(stored.x[0], 0.3);
    EXPECT_EQ(stored.x[1], 0.4);
    EXPECT_EQ(s.neighbourhood[0], s.trials.size() - 1);
    EXPECT_EQ(s.neighbourhood[1], 1u);
    EXPECT_EQ(s.neighbourhood[2], 3u);
}

// The list starts with the new trial, followed by its seeds that are trials. The first insertion
// gets index 3 and lists 0 and 1.
TEST(TrialInsertion, OneDimensionListsOnlyTheSeeds) {
    Engine<1> e;
    auto& s = *e.solver;  // trials at 0.5, 0.25, 0.75
    s.AddTrial(e.Record({0.4}, 0.01), CandidatePair{0, 1}, 1);
    EXPECT_EQ(s.neighbourhood, (std::vector<uint32_t>{3, 0, 1}));
    // A negative seed is the complement of a face number, so ~0 means face 0. It has no trial
    // behind it, and the list holds just the new trial 4 and seed 1.
    s.AddTrial(e.Record({0.1}, 0.04), CandidatePair{1, ~0}, 2);
    EXPECT_EQ(s.neighbourhood, (std::vector<uint32_t>{4, 1}));
    // An unsigned index selects the form with one parent. Although 0.35 lies between trials 1 and
    // 3, only the parent 3 is listed and marked; the marks of earlier lists are gone.
    s.AddTrial(e.Record({0.35}, 0.0025), 3u);
    EXPECT_EQ(s.neighbourhood, (std::vector<uint32_t>{5, 3}));
    EXPECT_TRUE(s.trials[3].HasFlags(InNeighbourhood));
    EXPECT_FALSE(s.trials[0].HasFlags(InNeighbourhood));
    EXPECT_FALSE(s.trials[4].HasFlags(InNeighbourhood));
}

TEST(TrialInsertion, OneParentFormClearsWhatTheModelStepListed) {
    Engine<2> e;
    auto& s = *e.solver;
    // A fit list as the model step leaves it: the newest trial twice, marked.
    s.neighbourhood = {4, 4, 1, 2};
    // The marks must match the prepared list, because insertion is expected to clear them for
    // trials 1 and 2 while trial 4 ends up marked again as the parent.
    for (uint32_t i : {4u, 1u, 2u}) s.trials[i].SetFlags(InNeighbourhood | NeighboursBuilt);
    s.trials[2].SetFlags(LocalMinimum);
    const size_t parent = 4;
    s.AddTrial(e.Record({0.45, 0.45}, 0.05), static_cast<uint32_t>(parent));
    EXPECT_EQ(s.neighbourhood[0], 5u);
    EXPECT_EQ(s.neighbourhood[1], parent);
    EXPECT_TRUE(s.trials[parent].HasFlags(InNeighbourhood));
    for (uint32_t i = 0; i < s.trials.size(); ++i) {
        // The search skips the first entry: the new trial heads the list without carrying the mark
        // itself.
        const bool listed = std::find(s.neighbourhood.begin() + 1, s.neighbourhood.end(), i) != s.neighbourhood.end();
        EXPECT_EQ(s.trials[i].HasFlags(InNeighbourhood), listed) << "trial " << i;
    }
    for (uint8_t g : s.slopeGrown) EXPECT_EQ(g, 0);
}
