/*
 * Checks how a solver turns a combination number into categorical values and how it maps unit-cube
 * coordinates to the problem's bounds. Each test builds solvers directly and queries them without
 * starting a search, so the target is only a placeholder. Decoding returns a pointer into storage
 * shared by solvers of the same N on one thread, and much of the code tests how long such a result
 * stays valid. Callers that need the values beyond the next decoding take the copy made for
 * evaluation instead.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine/solver.hpp"
#include "tests/engine/recording_function.hpp"

using namespace QuorlithSolver;
using QuorlithTest::FunctionSet;

// The first count is the fastest digit: with counts {3, 4}, combination 11 gives 11 mod 3 = 2,
// then 11 / 3 = 3 and 3 mod 4 = 3. Quotients left after the last digit are dropped, which is why
// 13 wraps to {1, 0}.
TEST(DecodeCombination, MixedRadixFirstVariableLeastSignificant) {
    struct Case {
        std::vector<uint32_t> counts;
        uint32_t combination;
        std::vector<uint32_t> values;
    } cases[] = {
        {{3, 4}, 0, {0, 0}},  {{3, 4}, 1, {1, 0}},     {{3, 4}, 3, {0, 1}},
        {{3, 4}, 11, {2, 3}}, {{3, 4}, 13, {1, 0}},    // 13 decodes as 13 mod 12
        {{2, 2, 5}, 7, {1, 1, 1}}, {{2, 2, 5}, 19, {1, 1, 4}}, {{7}, 6, {6}},
    };
    for (const Case& c : cases) {
        Solver<2> solver({0, 1, 0, 1}, c.counts, QuorlithTest::UnusedTarget().Pointers(), Settings{});
        const uint32_t* v = solver.DecodeCombination(c.combination);
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(v[i], c.values[i]) << "combination " << c.combination << " value " << i;
    }
}

// The empty product of counts is 1, so a purely continuous problem still has the single
// combination 0, and its evaluation values are a null pointer.
TEST(DecodeCombination, NoCategoricalVariables) {
    Solver<2> solver({0, 1, 0, 1}, {}, QuorlithTest::UnusedTarget().Pointers(), Settings{});
    EXPECT_EQ(solver.CombinationCount(), 1u);
    EXPECT_TRUE(solver.CategoricalCounts().empty());
    solver.DecodeCombination(0);  // yields no values and must not fail
    EXPECT_EQ(solver.CategoricalValuesFor(0), nullptr);
}

TEST(DecodeCombination, BufferIsPerThreadAndPerDimension) {
    Solver<2> a({0, 1, 0, 1}, {3, 4}, QuorlithTest::UnusedTarget().Pointers(), Settings{});
    Solver<2> b({0, 1, 0, 1}, {5}, QuorlithTest::UnusedTarget().Pointers(), Settings{});
    Solver<3> c({0, 1, 0, 1, 0, 1}, {2, 2, 5}, QuorlithTest::UnusedTarget().Pointers(), Settings{});

    const uint32_t* first = a.DecodeCombination(11);
    const uint32_t* other = c.DecodeCombination(7);
    EXPECT_EQ(first[0], 2u);  // an engine of another N leaves the result intact
    EXPECT_EQ(first[1], 3u);
    EXPECT_EQ(other[2], 1u);
    // This overwrites what first points to: combination 4 with the single count 5 decodes to 4.
    const uint32_t* second = b.DecodeCombination(4);
    EXPECT_EQ(second, first);  // the same N on the same thread shares the buffer
    EXPECT_EQ(first[0], 4u);

    const uint32_t* mine = a.DecodeCombination(5);
    // The calling thread waits in join while its own buffer is still in use, so different
    // addresses prove separate storage. Afterwards mine must still hold 5 decoded as {2, 1}.
    std::thread([&] {
        const uint32_t* theirs = a.DecodeCombination(11);
        EXPECT_NE(theirs, mine);
        EXPECT_EQ(theirs[0], 2u);
    }).join();
    EXPECT_EQ(mine[0], 2u);
    EXPECT_EQ(mine[1], 1u);
}

TEST(DecodeCombination, ValuesForEvaluationAreACopyThatLaterDecodingsLeaveAlone) {
    Solver<2> outer({0, 1, 0, 1}, {3, 4}, QuorlithTest::UnusedTarget().Pointers(), Settings{});
    Solver<2> inner({0, 1, 0, 1}, {2, 2, 2, 2, 2, 2, 2, 2}, QuorlithTest::UnusedTarget().Pointers(), Settings{});
    const uint32_t* values = outer.CategoricalValuesFor(11);
    // Eight counts of 2 need more room than the two values decoded before, so a pointer into the
    // shared buffer could be overwritten or left dangling here.
    inner.DecodeCombination(255);  // grows the shared per-thread buffer
    EXPECT_EQ(values[0], 2u);
    EXPECT_EQ(values[1], 3u);
}

TEST(ToBounds, WidthTimesCoordinatePlusLower) {
    // Bounds come as lower, upper pairs, giving widths 10, -2 and 0. A reversed pair simply runs
    // downwards: 1 + (-2)(-0.5) = 2. A zero width pins the coordinate at 4 for any input.
    Solver<3> solver({0, 10, 1, -1, 4, 4}, {}, QuorlithTest::UnusedTarget().Pointers(), Settings{});
    struct Case {
        double x[3];
        double out[3];
    } cases[] = {
        {{0.5, 0.0, 0.3}, {5.0, 1.0, 4.0}},
        {{0.0, 1.0, 1.0}, {0.0, -1.0, 4.0}},
        {{1.5, -0.5, -7.0}, {15.0, 2.0, 4.0}},  // outside the cube: not clamped
    };
    for (const Case& c : cases) {
        // The fourth slot is a guard that exposes a write past N.
        double out[4] = {0, 0, 0, 123.0};
        solver.ToBounds(c.x, out);
        for (int j = 0; j < 3; ++j) EXPECT_EQ(out[j], c.out[j]);
        EXPECT_EQ(out[3], 123.0);  // only N values are written
    }
}
