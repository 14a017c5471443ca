// The choice of the local minima that a Result shows, over trials laid by hand
// with chosen values and LocalMinimum flags.

#include "module/local_minima.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/queues/queue_test_engine.hpp"

using QuorlithSolver::LocalMinimum;

namespace {

// Entry i of values and of flagged describes the same trial, so flagged must be empty or at least
// as long as values. The expected numbers are trial indices in the order shown, so comparing the
// vectors checks order as well as choice.
struct Case {
    std::string name;
    std::vector<double> values;
    std::vector<bool> flagged;  // empty: every trial flagged
    std::vector<uint32_t> expected;
};

}  // namespace

TEST(LocalMinima, DistinctValuesByLowestIndexAtMostTenAscending) {
    // In the last case the distinct values are 0 to 10, one too many. Value 10 at index 9 drops
    // out, and 5 appears once, by index 0 and not by its repeat at index 10.
    const std::vector<Case> cases = {
        {"no trial flagged", {1.0, 2.0}, {false, false}, {}},
        {"only flagged trials, ascending", {3.0, 1.0, 2.0, 0.5}, {true, false, true, true}, {3, 2, 0}},
        {"a value shown by its first trial", {2.0, 1.0, 2.0, 1.0, 2.0}, {}, {1, 0}},
        {"the first flagged trial of a value, not the first trial", {1.0, 1.0, 1.0}, {false, true, true}, {1}},
        {"minus zero equals zero", {0.0, -0.0, 1.0}, {}, {0, 2}},
        {"negative values", {-1.0, -3.0, -2.0}, {}, {1, 2, 0}},
        {"the ten smallest of fifteen",
         {14, 3, 9, 0, 12, 7, 1, 13, 5, 11, 2, 10, 8, 6, 4},
         {},
         {3, 6, 10, 1, 14, 8, 13, 5, 12, 2}},
        {"a value pushed out does not come back",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11, 0},
         {},
         {12, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"a repeat of a kept value among eleven", {5, 4, 3, 2, 1, 6, 7, 8, 9, 10, 5, 0}, {}, {11, 4, 3, 2, 1, 0, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        // The expected indices count from 0, so each case needs a new engine.
        QuorlithTest::QueueTestEngine<1> engine(1);
        for (size_t i = 0; i < c.values.size(); ++i) {
            const uint32_t t = engine.AddTrial(0, c.values[i], 1.0);
            // The empty test must come first, because flagged[i] would read past the end of an
            // empty list.
            if (c.flagged.empty() || c.flagged[i]) engine->trials[t].SetFlags(LocalMinimum);
        }
        EXPECT_EQ(LocalMinimaOf(*engine), c.expected) << c.name;
    }
}

TEST(LocalMinima, OtherFlagsDoNotCount) {
    QuorlithTest::QueueTestEngine<2> engine(2);
    const uint32_t a = engine.AddTrial(1, 1.0, 1.0);
    const uint32_t b = engine.AddTrial(1, 2.0, 1.0);
    // Trial a has the lower value and would lead the result if these flags counted.
    engine->trials[a].SetFlags(QuorlithSolver::LocalStep | QuorlithSolver::ModelPoint | QuorlithSolver::NeighboursBuilt);
    engine->trials[b].SetFlags(LocalMinimum | QuorlithSolver::TouchesBoundary);
    EXPECT_EQ(LocalMinimaOf(*engine), std::vector<uint32_t>{b});
}
