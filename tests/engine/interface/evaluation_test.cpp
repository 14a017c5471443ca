/*
 * Pins down how Evaluate walks a list of constraints followed by one target. It calls them in
 * order, treats a value of zero or less as a constraint that holds, and stops at the first
 * positive one; the result carries the position and value where it stopped, which is the target's
 * if every constraint holds. Each test builds a FunctionSet, passes its pointers to Evaluate, and
 * then reads the calls the set recorded, so both the result and the functions reached are checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "engine/solver.hpp"
#include "tests/engine/recording_function.hpp"

using namespace QuorlithSolver;
using QuorlithTest::FunctionSet;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The lambda copies v, since the loop variable is gone by the time Evaluate calls the function.
FunctionSet Constant(const std::vector<double>& values) {
    FunctionSet f(2, 0);
    for (double v : values) f.Add([v](const double*, const uint32_t*) { return v; });
    return f;
}

}  // namespace

TEST(Evaluate, IndexSchemeAndOrderOfCalls) {
    struct Case {
        const char* name;
        std::vector<double> values;  // constraints, then the target
        int32_t index;
        double value;
        // Positions expected to be called, in order: for {-1.0, 0.5, 3.0} the 0.5 stops the walk,
        // so the target at position 2 is absent.
        std::vector<size_t> called;
    } cases[] = {
        {"target alone", {7.5}, 0, 7.5, {0}},
        {"second constraint violated", {-1.0, 0.5, 3.0}, 1, 0.5, {0, 1}},
        {"zeros hold", {0.0, -0.0, -2.0, 4.0}, 3, 4.0, {0, 1, 2, 3}},
        {"first violated stops", {1e300, 1.0, 3.0}, 0, 1e300, {0}},
    };
    const double x[2] = {0.25, -3.0};
    for (const Case& c : cases) {
        FunctionSet f = Constant(c.values);
        const Evaluation e = Evaluate(f.Pointers(), x, nullptr);
        EXPECT_EQ(e.index, c.index) << c.name;
        EXPECT_EQ(e.value, c.value) << c.name;
        // Fatal on mismatch, because the loop below indexes f.calls by the expected length.
        ASSERT_EQ(f.calls.size(), c.called.size()) << c.name;
        for (size_t i = 0; i < c.called.size(); ++i) {
            EXPECT_EQ(f.calls[i].function, c.called[i]) << c.name;
            EXPECT_EQ(f.calls[i].x, (std::vector<double>{0.25, -3.0})) << c.name;
            EXPECT_TRUE(f.calls[i].categoricalNull) << c.name;
        }
    }
}

TEST(Evaluate, NonFiniteValuesFailBeforeTheirSignIsLookedAt) {
    struct Case {
        const char* name;
        std::vector<double> values;
        // The count shows where the walk ended: -inf and NaN are not greater than zero, so a sign
        // test alone would let them pass as holding and go on to further calls.
        size_t calls;
    } cases[] = {
        {"infinite constraint", {kInf, 1.0, 0.0}, 1},
        {"negative infinite constraint", {-kInf, 1.0, 0.0}, 1},
        {"NaN constraint", {kNaN, 1.0, 0.0}, 1},
        {"NaN after a holding constraint", {-1.0, kNaN, 0.0}, 2},
        {"negative infinite target", {-1.0, -1.0, -kInf}, 3},
        {"NaN target alone", {kNaN}, 1},
    };
    const double x[2] = {0, 0};
    for (const Case& c : cases) {
        FunctionSet f = Constant(c.values);
        try {
            Evaluate(f.Pointers(), x, nullptr);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Value is not finite") << c.name;
        }
        // Checked after the try block, so the failing call itself must be among those recorded.
        EXPECT_EQ(f.calls.size(), c.calls) << c.name;
    }
}

// Callers tell the non-finite failure from others by its type, and older ones
// catch it as the std::runtime_error it always was.
TEST(Evaluate, NonFiniteFailureHasATypeOfItsOwn) {
    static_assert(std::is_base_of_v<std::runtime_error, NotFiniteValue>);
    const double x[2] = {0, 0};
    for (const std::vector<double>& values : {std::vector<double>{kNaN, 0.0}, std::vector<double>{-1.0, kInf}}) {
        FunctionSet f = Constant(values);
        EXPECT_THROW(Evaluate(f.Pointers(), x, nullptr), NotFiniteValue);
    }
}

TEST(Evaluate, CategoricalValuesReachEveryFunctionUnchanged) {
    FunctionSet f(2, 3);
    f.Add([](const double*, const uint32_t*) { return -1.0; }).Add([](const double*, const uint32_t* c) {
        // Each value gets its own decimal place, so a swap would show: 2 + 10*0 + 100*4 = 402. The
        // constraint returns -1.0 so that the target is reached.
        return static_cast<double>(c[0] + 10 * c[1] + 100 * c[2]);
    });
    const double x[2] = {1, 2};
    const uint32_t values[3] = {2, 0, 4};
    const Evaluation e = Evaluate(f.Pointers(), x, values);
    EXPECT_EQ(e.index, 1);
    EXPECT_EQ(e.value, 402.0);
    for (const auto& call : f.calls) EXPECT_EQ(call.categorical, (std::vector<uint32_t>{2, 0, 4}));
}
