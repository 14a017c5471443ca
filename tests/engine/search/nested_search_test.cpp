// A function of the problem that itself runs a search on another engine of the
// same dimension: the functions of one point must all receive that point's
// categorical values, although the inner search decodes into the same
// per-thread buffer (and makes it grow).

#include <gtest/gtest.h>

#include "engine/solver.hpp"
#include "tests/engine/recording_function.hpp"

using namespace QuorlithSolver;
using QuorlithTest::FunctionSet;

namespace {

void InnerSearch() {
    FunctionSet f(2, 6);
    f.Add([](const double* x, const uint32_t* c) { return x[0] * x[0] + x[1] + c[5]; });
    Settings s;
    s.cross = 0.5;
    auto inner = MakeSolver({0, 1, 0, 1}, {2, 2, 2, 2, 2, 2}, f.Pointers(), s);
    for (int i = 0; i < 3; ++i) inner->Iterate();
}

}  // namespace

TEST(NestedSearch, EveryFunctionOfAPointReceivesItsOwnCategoricalValues) {
    FunctionSet outer(2, 2);
    outer.Add([](const double* x, const uint32_t*) {
        InnerSearch();
        return x[0] - 0.9;
    });
    outer.Add([](const double* x, const uint32_t* c) {
        InnerSearch();
        return (x[0] - 0.3) * (x[0] - 0.3) + x[1] * x[1] + c[0] + 0.5 * c[1];
    });
    Settings s;
    s.fit = 2;
    Solver<2> solver({0, 1, 0, 1}, {3, 4}, outer.Pointers(), s);
    for (int i = 0; i < 30; ++i) solver.Iterate();

    // Calls come in points: the constraint, then (if it holds) the target of
    // the same point; both must carry the same values, in range.
    ASSERT_GT(outer.calls.size(), 60u);
    for (size_t i = 0; i < outer.calls.size(); ++i) {
        const auto& call = outer.calls[i];
        ASSERT_EQ(call.categorical.size(), 2u);
        EXPECT_LT(call.categorical[0], 3u) << "call " << i;
        EXPECT_LT(call.categorical[1], 4u) << "call " << i;
        if (call.function == 1) {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(outer.calls[i - 1].function, 0u);
            EXPECT_EQ(call.categorical, outer.calls[i - 1].categorical) << "call " << i;
        }
    }
    // At the centre the first trials walk the combinations in order, and the
    // constraint holds there, so each combination gets a constraint call and a
    // target call.
    for (uint32_t c = 0; c < 12; ++c) {
        const std::vector<uint32_t> expected{c % 3, c / 3};
        EXPECT_EQ(outer.calls[2 * c].categorical, expected) << "combination " << c;
        EXPECT_EQ(outer.calls[2 * c + 1].categorical, expected) << "combination " << c;
    }
    for (const auto& t : solver.trials) {
        const uint32_t* values = solver.DecodeCombination(t.combination);
        EXPECT_LT(values[0], 3u);
        EXPECT_LT(values[1], 4u);
    }
}
