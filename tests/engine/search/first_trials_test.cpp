#include <gtest/gtest.h>

#include <cmath>

#include "engine/solver.hpp"
#include "tests/engine/recording_function.hpp"

using namespace QuorlithSolver;
using QuorlithTest::FunctionSet;

namespace {

Settings WithCross(double cross) {
    Settings s;
    s.cross = cross;
    return s;
}

double Sum(const double* x, unsigned n) {
    double s = 0.0;
    for (unsigned j = 0; j < n; ++j) s += x[j];
    return s;
}

}  // namespace

TEST(FirstTrials, PointsInOrder) {
    struct Case {
        const char* name;
        double cross;
        std::vector<std::vector<double>> points;  // for N = 2 unless one value each
    } cases[] = {
        {"N = 1, cross 0.99", 0.99, {{0.5}, {0.0050000000000000044}, {0.995}}},
        {"N = 2, cross 0.5", 0.5, {{0.5, 0.5}, {0.25, 0.5}, {0.75, 0.5}, {0.5, 0.25}, {0.5, 0.75}}},
        {"N = 2, cross 1", 1.0, {{0.5, 0.5}, {0.0, 0.5}, {1.0, 0.5}, {0.5, 0.0}, {0.5, 1.0}}},
        {"N = 2, negative cross", -0.5, {{0.5, 0.5}, {0.75, 0.5}, {0.25, 0.5}, {0.5, 0.75}, {0.5, 0.25}}},
        {"N = 2, cross 0", 0.0, {{0.5, 0.5}}},
        {"N = 2, cross -0", -0.0, {{0.5, 0.5}}},
        {"N = 2, tiny cross lays the centre five times", 1e-300, {{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}}},
    };
    for (const Case& c : cases) {
        const unsigned n = static_cast<unsigned>(c.points[0].size());
        FunctionSet f(n, 0);
        f.Add([n](const double* x, const uint32_t*) { return Sum(x, n); });
        auto solver = MakeSolver(QuorlithTest::UnitBounds(n), {}, f.Pointers(), WithCross(c.cross));
        solver->Initialize();
        ASSERT_EQ(solver->TestCount(), c.points.size()) << c.name;
        ASSERT_EQ(f.calls.size(), c.points.size()) << c.name;
        for (size_t i = 0; i < c.points.size(); ++i) {
            for (unsigned j = 0; j < n; ++j) {
                EXPECT_EQ(solver->TestAt(static_cast<uint32_t>(i)).GetPoint()[j], c.points[i][j]) << c.name << " trial " << i;
                EXPECT_EQ(f.calls[i].x[j], c.points[i][j]) << c.name << " call " << i;
            }
            EXPECT_TRUE(f.calls[i].categoricalNull);
        }
    }
}

TEST(FirstTrials, EveryCombinationAtEveryPoint) {
    FunctionSet f(2, 2);
    f.Add([](const double*, const uint32_t* c) { return c[0] == 1 ? 1.0 : -1.0; });  // violated for value 1
    f.Add([](const double* x, const uint32_t* c) { return x[0] + 10.0 * c[1]; });
    Solver<2> solver({0, 10, -1, 1}, {2, 3}, f.Pointers(), WithCross(0.5));
    solver.Initialize();
    ASSERT_EQ(solver.TestCount(), 30u);
    // Trial p * 6 + c holds point p with combination c.
    for (uint32_t i = 0; i < 30; ++i) {
        const uint32_t p = i / 6, c = i % 6;
        EXPECT_EQ(solver.trials[i].combination, c);
        const double expectX0 = p == 1 ? 0.25 : p == 2 ? 0.75 : 0.5;
        EXPECT_EQ(solver.trials[i].x[0], expectX0) << i;
        const Evaluation e = solver.trials[i].evaluation;
        if (c % 2 == 1) {
            EXPECT_EQ(e.index, 0) << i;
            EXPECT_EQ(e.value, 1.0) << i;
        } else {
            EXPECT_EQ(e.index, 1) << i;
            EXPECT_EQ(e.value, 10.0 * expectX0 + 10.0 * (c / 2)) << i;
        }
    }
    // Trial 7 is the lower cross point of axis 0 with combination 1: values (1, 0),
    // problem coordinates (2.5, 0); its constraint is violated, so no target call.
    size_t seen = 0;
    for (const auto& call : f.calls) {
        if (call.x[0] == 2.5 && call.x[1] == 0.0 && call.categorical == std::vector<uint32_t>{1, 0}) {
            EXPECT_EQ(call.function, 0u);
            ++seen;
        }
    }
    EXPECT_EQ(seen, 1u);
    // Problem coordinates are computed once per point and serve all combinations.
    EXPECT_EQ(f.calls.size(), 30u + 15u);
}

TEST(FirstTrials, TablesStateAndQueuesAfterAFullRun) {
    FunctionSet f(2, 0);
    f.Add([](const double* x, const uint32_t*) { return x[0] - 0.6; });
    f.Add([](const double* x, const uint32_t*) { return (x[0] - 0.3) * (x[0] - 0.3) + x[1]; });
    Solver<2> solver({0, 1, 0, 1}, {}, f.Pointers(), WithCross(0.5));
    solver.Initialize();
    EXPECT_GE(solver.trials.capacity(), 1000000u);
    EXPECT_GE(solver.neighbourhood.capacity(), 10000u);
    EXPECT_TRUE(solver.neighbourhood.empty());
    EXPECT_EQ(solver.localQueues.size(), 2u);
    EXPECT_EQ(solver.globalQueues.size(), 2u);
    EXPECT_EQ(solver.localCredit, 0.0);
    for (uint8_t g : solver.slopeGrown) EXPECT_EQ(g, 0);
    // Trial 2 at (0.75, 0.5) violates the constraint; of the feasible trials
    // (0.5, 0.25) has the smallest value, 0.04 + 0.25.
    EXPECT_EQ(solver.best.index, 1);
    EXPECT_EQ(solver.bestIndex, 3u);
    EXPECT_DOUBLE_EQ(solver.best.value, 0.29);
    EXPECT_DOUBLE_EQ(solver.minValue[0], 0.15);
    EXPECT_DOUBLE_EQ(solver.maxValue[0], 0.15);
    for (const auto& t : solver.trials) EXPECT_TRUE(t.HasFlags(NeighboursBuilt));
    EXPECT_FALSE(solver.trials[0].HasFlags(LocalMinimum));  // compared with best index -1
    size_t queued = 0;
    for (const auto& q : solver.localQueues) queued += q.count;
    EXPECT_GT(queued, 0u);

    // A second call changes nothing.
    const auto count = solver.TestCount();
    const auto calls = f.calls.size();
    solver.Initialize();
    EXPECT_EQ(solver.TestCount(), count);
    EXPECT_EQ(f.calls.size(), calls);
}

TEST(FirstTrials, NonFiniteValueLeavesTheEarlierTrialsUnrated) {
    for (size_t failAt : {size_t{0}, size_t{3}, size_t{4}}) {
        FunctionSet f(2, 0);
        size_t calls = 0;
        f.Add([&](const double*, const uint32_t*) { return calls++ == failAt ? NAN : 1.0; });
        Solver<2> solver({0, 1, 0, 1}, {}, f.Pointers(), WithCross(0.5));
        EXPECT_THROW(solver.Initialize(), std::exception);
        ASSERT_EQ(solver.TestCount(), failAt);
        for (const auto& t : solver.trials) {
            EXPECT_EQ(t.LoadFlags(), 0u);
            EXPECT_EQ(t.radius, FltMax);
            EXPECT_EQ(t.neighbours[0].index, NoIndex);
            EXPECT_EQ(t.box[0], DBL_MAX);
        }
        EXPECT_EQ(solver.best.index, -1);
        EXPECT_EQ(solver.best.value, DBL_MAX);
        EXPECT_EQ(solver.minValue[0], FltMax);
        EXPECT_EQ(solver.maxValue[0], -FltMax);
        for (const auto& q : solver.localQueues) EXPECT_EQ(q.count, 0u);
    }
}
