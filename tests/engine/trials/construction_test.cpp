/*
 * Checks what an engine looks like before its first step, both through MakeSolver, which picks the
 * instance from the number of bound values or returns null, and through Solver<N> built directly,
 * whose fields are then read. Dimensions that the build leaves out are skipped by asking
 * DimensionBuilt first, so the same tests hold for a reduced build. The functions return a
 * constant or are absent, as no test here calls Iterate.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/solver.hpp"
#include "engine/solver_dimensions.hpp"
#include "tests/engine/recording_function.hpp"

using namespace QuorlithSolver;
using QuorlithTest::FunctionSet;

namespace {

// Any number of bound values, odd ones too: 0, 1, 0, 1, ...
std::vector<double> AlternatingBoundValues(size_t values) {
    std::vector<double> b(values);
    for (size_t i = 0; i < values; ++i) b[i] = static_cast<double>(i % 2);
    return b;
}

}  // namespace

TEST(MakeSolver, DimensionIsHalfTheBoundsDroppingAnOddValue) {
    struct Case {
        // The dimension is values / 2 in whole numbers, and 1 to 32 are accepted. So 65 values
        // still give 32, while 66 give 33 and no engine, and a single value gives 0 and no engine.
        size_t values;
        unsigned dimension;  // 0: no engine
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {20, 10}, {64, 32}, {65, 32}, {66, 0}, {67, 0}, {200, 0}};
    FunctionSet f(32, 0);
    f.Add([](const double*, const uint32_t*) { return 0.0; });
    for (const Case& c : cases) {
        // Rows that expect no engine are checked in each build; the others need their instance to
        // be built.
        if (c.dimension != 0 && !DimensionBuilt(c.dimension)) continue;
        auto solver = MakeSolver(AlternatingBoundValues(c.values), {}, f.Pointers(), Settings{});
        if (c.dimension == 0) {
            EXPECT_EQ(solver, nullptr) << c.values << " bound values";
        } else {
            ASSERT_NE(solver, nullptr) << c.values << " bound values";
            EXPECT_EQ(solver->Dimension(), c.dimension);
            EXPECT_EQ(solver->NeighbourCount(), 3 * c.dimension);
            EXPECT_EQ(solver->TestCount(), 0u);
        }
    }
}

TEST(MakeSolver, NoFunctionsGiveNoEngine) {
    // The bounds are valid for each n tried, so the empty function list alone must cause the null
    // result, with or without categorical variables.
    FunctionSet none(32, 0);
    for (unsigned n = 1; n <= 32; ++n) {
        if (!DimensionBuilt(n)) continue;
        EXPECT_EQ(MakeSolver(AlternatingBoundValues(2 * n), {}, none.Pointers(), Settings{}), nullptr) << "N = " << n;
        EXPECT_EQ(MakeSolver(AlternatingBoundValues(2 * n), {2, 3}, none.Pointers(), Settings{}), nullptr) << "N = " << n;
    }
}

TEST(MakeSolver, EveryInstanceOfTheBuildIsReachable) {
    FunctionSet f(32, 0);
    f.Add([](const double*, const uint32_t*) { return 0.0; });
    for (unsigned n = 1; n <= 32; ++n) {
        if (!DimensionBuilt(n)) continue;
        auto solver = MakeSolver(AlternatingBoundValues(2 * n), {}, f.Pointers(), Settings{});
        ASSERT_NE(solver, nullptr) << "N = " << n;
        EXPECT_EQ(solver->Dimension(), n);
    }
}

TEST(SolverConstruction, FieldsStartAsSpecified) {
    FunctionSet f(2, 2);
    f.Add([](const double*, const uint32_t*) { return 0.0; }).Add([](const double*, const uint32_t*) { return 0.0; });
    Settings s;
    s.overestimation = 3.5;
    s.fit = 7;
    s.bestFunctionBias = 0.25;
    const std::vector<double> bounds{0, 10, -1, 1};
    Solver<2> solver(bounds, {3, 4}, f.Pointers(), s);
    EXPECT_EQ(solver.width[0], 10.0);
    // Width is upper minus lower: 1 - (-1) = 2.
    EXPECT_EQ(solver.width[1], 2.0);
    EXPECT_EQ(solver.lower[0], 0.0);
    EXPECT_EQ(solver.lower[1], -1.0);
    // The engine refers to the caller's vector and does not copy it, so the FunctionSet must
    // outlive the solver.
    EXPECT_EQ(&solver.functions, &f.Pointers());
    EXPECT_EQ(solver.functionCount, 2u);
    EXPECT_EQ(solver.combinationCount, 12u);
    // One bucket for each pair of combination and function: 3 * 4 = 12 combinations times 2
    // functions.
    EXPECT_EQ(solver.bucketCount, 24u);
    EXPECT_EQ(solver.CombinationCount(), 12u);
    EXPECT_EQ(solver.CategoricalCounts(), (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(solver.settings.overestimation, 3.5);
    EXPECT_EQ(solver.settings.fit, 7u);
    EXPECT_EQ(solver.settings.bestFunctionBias, 0.25);
    // Index -1 is below that of any function, so the first evaluated trial becomes the best
    // whatever its value.
    EXPECT_EQ(solver.best.index, -1);
    EXPECT_EQ(solver.best.value, DBL_MAX);
    EXPECT_EQ(solver.maxSlope, 0.0);
    EXPECT_EQ(solver.localCredit, 0.0);
    EXPECT_TRUE(solver.trials.empty());
    EXPECT_TRUE(solver.maxValue.empty());
    EXPECT_TRUE(solver.minValue.empty());
    // The constructor works out bucketCount but does not size the tables, so code that pushes
    // trials by hand must size them itself.
    EXPECT_TRUE(solver.bucketSlope.empty());
    EXPECT_TRUE(solver.slopeGrown.empty());
    EXPECT_TRUE(solver.neighbourhood.empty());
    EXPECT_TRUE(solver.localQueues.empty());
    EXPECT_TRUE(solver.globalQueues.empty());
}

TEST(SolverConstruction, CountsAreUnvalidatedThirtyTwoBitProducts) {
    FunctionSet f(1, 0);
    f.Add([](const double*, const uint32_t*) { return 0.0; });
    const std::vector<double> bounds{1, -1};  // reversed bounds give a negative width
    struct Case {
        std::vector<uint32_t> counts;
        // The product starts at 1, which is the result for no variables, and wraps modulo 2^32:
        // 65536 * 65536 gives 0, and 65536 * 65537 = 2^32 + 65536 gives 65536.
        uint32_t combinations;
    } cases[] = {{{}, 1}, {{2, 2, 5}, 20}, {{0, 3}, 0}, {{65536, 65536}, 0}, {{65536, 65537}, 65536}};
    for (const Case& c : cases) {
        Solver<1> solver(bounds, c.counts, f.Pointers(), Settings{});
        EXPECT_EQ(solver.combinationCount, c.combinations);
        EXPECT_EQ(solver.bucketCount, c.combinations * 1u);
        EXPECT_EQ(solver.width[0], -2.0);
    }
}

TEST(SolverConstruction, CosSpreadIsTheCosineOfTheSpreadAngle) {
    FunctionSet f(1, 0);
    f.Add([](const double*, const uint32_t*) { return 0.0; });
    struct Case {
        double spread;
        // The cosine of 2 pi / spread: 12 gives 30 degrees, 8 gives 45 and 3 gives 120. For 4 the
        // rounded pi leaves about 6e-17 in place of 0, and -12 equals 12 because the cosine is
        // even.
        double cosSpread;
        double tolerance;  // 0: exact
    } cases[] = {
        {12.0, 0.8660254037844387, 0.0}, {8.0, 0.7071067811865476, 0.0}, {4.0, 6.123233995736766e-17, 1e-30},
        {3.0, -0.5, 1e-15},             {-12.0, 0.8660254037844387, 0.0},
    };
    for (const Case& c : cases) {
        Settings s;
        s.spread = c.spread;
        Solver<1> solver({0, 1}, {}, f.Pointers(), s);
        if (c.tolerance == 0.0) {
            EXPECT_EQ(solver.cosSpread, c.cosSpread) << "spread " << c.spread;
        } else {
            EXPECT_NEAR(solver.cosSpread, c.cosSpread, c.tolerance) << "spread " << c.spread;
        }
    }
    Settings zero;
    zero.spread = 0.0;
    Solver<1> solver({0, 1}, {}, f.Pointers(), zero);
    // Dividing by a spread of 0 gives infinity, whose cosine is NaN. NaN equals nothing, itself
    // included, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(solver.cosSpread));
}
