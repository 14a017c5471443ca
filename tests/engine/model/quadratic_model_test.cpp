#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "engine/solver.hpp"
#include "tests/engine/recording_function.hpp"
#include "tests/engine/tested_dimensions.hpp"

using namespace QuorlithSolver;
using QuorlithTest::FunctionSet;
using QuorlithTest::UnitBounds;

TEST(ModelValue, LayoutAndOrderOfOperations) {
    // Every case is exact in binary except where a wrong order or a fused
    // multiply-add would show: those expect the value of the stated order.
    constexpr double tenthSquared = 0.1 * 0.1;  // rounded; 0.1 * 0.1 - tenthSquared != 0 when fused
    struct Case {
        const char* name;
        std::vector<double> parameters;
        std::vector<double> x;
        double expected;
    } cases[] = {
        {"N=1 (A00, b0, c)", {2.0, -1.0, 0.5}, {0.75}, 0.75},
        {"N=1 negative slope", {-3.0, 0.0, 0.0}, {0.5}, 2.25},
        {"N=1 zero A is the constant b^2 + c", {0.0, 3.0, -1.0}, {0.3}, 8.0},
        // Rows (A_r0, A_r1, b_r) give w = (1.5, 1.5); reading A by columns gives w_0 = 1.75.
        {"N=2 rows then c", {1.0, 2.0, 0.5, 3.0, 4.0, -1.0, 0.25}, {0.5, 0.25}, 4.75},
        {"N=2 zero A", {0.0, 0.0, 2.0, 0.0, 0.0, -3.0, 0.5}, {0.9, 0.1}, 13.5},
        // b_r comes after the products: 1e16 + 1 rounds back to 1e16 first.
        {"N=2 b added last", {1.0, 1.0, -1e16, 0.0, 0.0, 0.0, 0.0}, {1e16, 1.0}, 0.0},
        // c comes after the squares: 1e32 + 1 rounds back to 1e32 first.
        {"N=2 c added last", {1.0, 0.0, 0.0, 0.0, 0.0, 1.0, -1e32}, {1e16, 0.7}, 0.0},
        // A fused product would keep the rounding error of 0.1 * 0.1.
        {"N=2 no fused multiply-add", {-1.0, 0.1, 0.0, 0.0, 0.0, 0.0, 0.0}, {tenthSquared, 0.1}, 0.0},
    };
    for (const Case& c : cases) {
        const double got = c.x.size() == 1 ? Solver<1>::ModelValue(c.parameters.data(), c.x.data())
                                           : Solver<2>::ModelValue(c.parameters.data(), c.x.data());
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(ModelValue, ObjectiveForwardsToTheParametersItPointsTo) {
    std::array<double, 7> parameters = {1.0, 2.0, 0.5, 3.0, 4.0, -1.0, 0.25};
    const Solver<2>::ModelObjective objective{parameters.data()};
    const double x[2] = {0.5, 0.25};
    EXPECT_EQ(objective(x), 4.75);
    parameters[6] = 1.25;  // the record holds the address, not a copy
    EXPECT_EQ(objective(x), 5.75);
}

TEST(FitError, EveryListEntryCountsInItsOrder) {
    // Model q(x0, x1) = (x0 + x1)^2 with parameters (1, 1, 0, 0, 0, 0, 0).
    Solver<2> solver(UnitBounds(2), {}, QuorlithTest::UnusedTarget().Pointers(), Settings{});
    const double pt[2] = {0.25, 0.25};  // q = 0.25
    const double pu[2] = {0.5, 0.5};    // q = 1.0
    const double pv[2] = {0.0, 0.0};    // q = 0.0
    solver.trials.emplace_back(pt, 0, Evaluation{0, 0.75});  // e_t = 0.5
    solver.trials.emplace_back(pu, 0, Evaluation{0, -1.0});  // e_u = -2
    // The function index is not read: a constraint's value counts like any other.
    solver.trials.emplace_back(pv, 0, Evaluation{5, 3.0});  // e_v = 3
    const double parameters[7] = {1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    struct Case {
        const char* name;
        std::vector<uint32_t> list;
        double expected;
    } cases[] = {
        {"(t, t, u): a repeated index counts twice, also in the divisor", {0, 0, 1}, (2 * 0.25 + 4.0) / 3},
        {"(t, u)", {0, 1}, (0.25 + 4.0) / 2},
        {"(u, t, t, v)", {1, 0, 0, 2}, (4.0 + 0.25 + 0.25 + 9.0) / 4},
        {"(v)", {2}, 9.0},
    };
    for (const Case& c : cases) {
        solver.neighbourhood = c.list;
        EXPECT_EQ(solver.FitError(parameters), c.expected) << c.name;
        EXPECT_EQ(Solver<2>::FitObjective{&solver}(parameters), c.expected) << c.name;
    }
}

template <class T>
class FitErrorAtEverySize : public ::testing::Test {};
TYPED_TEST_SUITE(FitErrorAtEverySize, QuorlithTest::TestedDimensions);

TYPED_TEST(FitErrorAtEverySize, ReproducedValuesGiveZero) {
    constexpr unsigned N = TypeParam::value;
    constexpr unsigned P = Solver<N>::ParameterCount;
    static_assert(P == N * (N + 1) + 1);
    // q(x) = sum_r (x_r - 0.5)^2 + 1: row r holds the unit vector e_r and -0.5,
    // so a misplaced row, b or c shows at every size.
    std::array<double, P> parameters{};
    for (unsigned r = 0; r < N; ++r) {
        parameters[r * (N + 1) + r] = 1.0;
        parameters[r * (N + 1) + N] = -0.5;
    }
    parameters[P - 1] = 1.0;

    Solver<N> solver(UnitBounds(N), {}, QuorlithTest::UnusedTarget().Pointers(), Settings{});
    for (unsigned k = 0; k < 3 * N + 1; ++k) {
        double x[N];
        double value = 1.0;
        for (unsigned j = 0; j < N; ++j) {
            x[j] = 0.25 * static_cast<double>((k + 3 * j) % 5);  // 0, 0.25, ..., 1: exact squares
            const double e = x[j] - 0.5;
            value += e * e;
        }
        solver.trials.emplace_back(x, 0, Evaluation{0, value});
        EXPECT_EQ(Solver<N>::ModelValue(parameters.data(), x), value) << "trial " << k;
        solver.neighbourhood.push_back(k);
    }
    solver.neighbourhood.push_back(0);
    EXPECT_EQ(solver.FitError(parameters.data()), 0.0);

    // One unit off in c is a residual of 1 at every entry.
    parameters[P - 1] = 2.0;
    EXPECT_EQ(solver.FitError(parameters.data()), 1.0);
}

TYPED_TEST(FitErrorAtEverySize, EqualsTheResidualsOfModelValueAddedInListOrder) {
    // Values that round at every step, so that any other order of operations,
    // a lane mixed up with another or a padding lane added would show in the
    // last bits. Lists of 1 to 9 entries cover full and partial blocks.
    constexpr unsigned N = TypeParam::value;
    constexpr unsigned P = Solver<N>::ParameterCount;
    std::array<double, P> parameters;
    for (unsigned i = 0; i < P; ++i) parameters[i] = std::sin(0.37 * i + 0.1) * 1.3;
    Solver<N> solver(UnitBounds(N), {}, QuorlithTest::UnusedTarget().Pointers(), Settings{});
    for (unsigned k = 0; k < 6; ++k) {
        double x[N];
        for (unsigned j = 0; j < N; ++j) x[j] = 0.5 + 0.49 * std::sin(1.7 * k + 0.3 * j + 0.2);
        solver.trials.emplace_back(x, 0, Evaluation{0, std::cos(0.9 * k) * 7.0});
    }
    for (unsigned length = 1; length <= 9; ++length) {
        solver.neighbourhood.clear();
        for (unsigned k = 0; k < length; ++k) solver.neighbourhood.push_back((5 * k + 2) % 6);
        double sum = 0.0;
        for (const uint32_t k : solver.neighbourhood) {
            const double e = solver.trials[k].evaluation.value - Solver<N>::ModelValue(parameters.data(), solver.trials[k].x);
            sum = sum + e * e;
        }
        EXPECT_EQ(solver.FitError(parameters.data()), sum / length) << length << " entries";
    }
}
