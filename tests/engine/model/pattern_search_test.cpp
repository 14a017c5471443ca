#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "engine/solver.hpp"
#include "tests/engine/model/fit_list.hpp"
#include "tests/engine/recording_function.hpp"
#include "tests/engine/tested_dimensions.hpp"

using namespace QuorlithSolver;
using QuorlithTest::FunctionSet;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// With h = 0.5 and tol = 1e-9 the scale falls below tol after 30 halvings
// (2^-30 < 1e-9 < 2^-29), the first of them at the end of iteration 1: a
// search in which every iteration shrinks makes 29 of them.
constexpr int kShrinkingIterations = 29;

// An objective that records every point it is called with. Its value comes
// from body, or, while the script lasts, from the script by call number, so
// that a test can steer the search through any sequence of decisions.
template <unsigned n>
struct Recorder {
    std::function<double(const double*)> body;
    std::vector<double> script;
    std::vector<std::array<double, n>> calls;
};

template <unsigned n>
struct RecordingObjective {
    Recorder<n>* recorder;
    double operator()(const double* v) const {
        std::array<double, n> point;
        for (unsigned i = 0; i < n; ++i) point[i] = v[i];
        const size_t call = recorder->calls.size();
        recorder->calls.push_back(point);
        return call < recorder->script.size() ? recorder->script[call] : recorder->body(v);
    }
};

template <unsigned n>
double Search(Recorder<n>& recorder, const std::array<double, n>& start, std::array<double, n>& out, double h = 0.5,
           double tol = 1e-9) {
    return PatternSearch<n>(RecordingObjective<n>{&recorder}, start.data(), out.data(), h, tol);
}

double Constant(const double*) { return 1.0; }


}  // namespace

TEST(PatternSearch, WorkedTraceOnAOneDimensionalModel) {
    // q(x) = (x - 0.3)^2.
    const double parameters[3] = {1.0, -0.3, 0.0};
    const Solver<1>::ModelObjective model{parameters};
    Recorder<1> recorder{[&](const double* x) { return model(x); }, {}, {}};
    std::array<double, 1> out{};
    const double value = Search<1>(recorder, {0.0}, out);

    // 0.0 gets the step h; 0.5 is accepted; around the pattern point 1.0, 1.5
    // is worse and 0.5 only equal; the shrunk step -0.25 reaches 0.25; around
    // the pattern point 0.0 nothing is better; the step is +0.125 after the
    // shrink, so 0.375 comes next.
    const double first[] = {0.0, 0.5, 1.5, 0.5, 0.25, -0.25, 0.25, 0.375};
    ASSERT_GE(recorder.calls.size(), std::size(first));
    for (size_t k = 0; k < std::size(first); ++k) EXPECT_EQ(recorder.calls[k][0], first[k]) << "call " << k;
    EXPECT_EQ(recorder.calls.size(), 87u);
    EXPECT_NEAR(out[0], 0.3, 1e-9);
    EXPECT_EQ(value, model(out.data()));

    // The instance for the model gives the same search.
    double plainOut = 0.0;
    const double start = 0.0;
    EXPECT_EQ(Solver<1>::MinimizeModel(model, &start, &plainOut, 0.5, 1e-9), value);
    EXPECT_EQ(plainOut, out[0]);
}

TEST(PatternSearch, ScaleNotAboveToleranceEvaluatesOnlyTheStart) {
    struct Case {
        const char* name;
        double h;
        double tol;
    } cases[] = {{"h equal to tol", 0.5, 0.5}, {"h below tol", 0.1, 0.5}, {"NaN tol", 0.5, kNaN}, {"NaN h", kNaN, 1e-9}};
    for (const Case& c : cases) {
        Recorder<2> recorder{[](const double* v) { return v[0] + v[1]; }, {}, {}};
        std::array<double, 2> out{};
        const double value = Search<2>(recorder, {0.25, -3.0}, out, c.h, c.tol);
        EXPECT_EQ(recorder.calls.size(), 1u) << c.name;
        EXPECT_EQ(out, (std::array<double, 2>{0.25, -3.0})) << c.name;
        EXPECT_EQ(value, -2.75) << c.name;
    }
}

TEST(PatternSearch, StepsSignsAndShrinkWithoutImprovement) {
    // A constant objective: every try only equals the base value, so it is
    // rejected and the opposite direction is tried.
    Recorder<3> recorder{Constant, {}, {}};
    std::array<double, 3> out{};
    const double value = Search<3>(recorder, {0.0, 2.0, -4.0}, out);

    using P = std::array<double, 3>;
    // Steps h for a zero start value, |start_i| h otherwise.
    const P first[] = {{0.0, 2.0, -4.0},                   // the start
                       {0.5, 2.0, -4.0},  {-0.5, 2.0, -4.0},  // d_0 = 0.5
                       {0.0, 3.0, -4.0},  {0.0, 1.0, -4.0},   // d_1 = 1
                       {0.0, 2.0, -2.0},  {0.0, 2.0, -6.0},   // d_2 = 2
                       // After the shrink each step keeps the sign that its
                       // rejected first try gave it, though the second try
                       // was rejected too.
                       {-0.25, 2.0, -4.0}, {0.25, 2.0, -4.0}, {0.0, 1.5, -4.0}};
    ASSERT_GE(recorder.calls.size(), std::size(first));
    for (size_t k = 0; k < std::size(first); ++k) EXPECT_EQ(recorder.calls[k], first[k]) << "call " << k;
    EXPECT_EQ(recorder.calls.size(), 1u + kShrinkingIterations * 2 * 3);
    EXPECT_EQ(out, (P{0.0, 2.0, -4.0}));
    EXPECT_EQ(value, 1.0);
}

TEST(PatternSearch, EqualValueRejectedThenOppositeDirectionAccepted) {
    // Flat at 1 for x >= 0, 0 below.
    Recorder<1> recorder{[](const double* x) { return x[0] < 0.0 ? 0.0 : 1.0; }, {}, {}};
    std::array<double, 1> out{};
    const double value = Search<1>(recorder, {0.0}, out);
    ASSERT_GE(recorder.calls.size(), 3u);
    EXPECT_EQ(recorder.calls[1][0], 0.5);
    EXPECT_EQ(recorder.calls[2][0], -0.5);
    // -0.5 is adopted; nothing below it is strictly better.
    EXPECT_EQ(out[0], -0.5);
    EXPECT_EQ(value, 0.0);
}

TEST(PatternSearch, PatternPhaseStopsWithoutMovementAndWithoutShrink) {
    // Call 1 accepts 0.5; around the pattern point 1.0, 1.5 is rejected and
    // 0.5, the new base itself, is scripted lower. That explored point lies
    // within half a step of the base, so it is dropped with its lower value,
    // and the next iteration explores from 0.5 with the unshrunk step.
    Recorder<1> recorder{[](const double*) { return 10.0; }, {1.0, 0.5, 2.0, 0.25}, {}};
    std::array<double, 1> out{};
    const double value = Search<1>(recorder, {0.0}, out);
    // Iteration 2 tries -0.5 first (the sign that the rejected 1.5 left) and,
    // rejecting both, shrinks to +0.25.
    const double first[] = {0.0, 0.5, 1.5, 0.5, 0.0, 1.0, 0.75, 0.25};
    ASSERT_GE(recorder.calls.size(), std::size(first));
    for (size_t k = 0; k < std::size(first); ++k) EXPECT_EQ(recorder.calls[k][0], first[k]) << "call " << k;
    EXPECT_EQ(out[0], 0.5);
    EXPECT_EQ(value, 0.5);
    // The iteration that ended so did not shrink, so it adds one iteration.
    EXPECT_EQ(recorder.calls.size(), 1u + 3 + kShrinkingIterations * 2);
}

TEST(PatternSearch, PatternPhaseContinuesWhileMoving) {
    // q(x) = (x - 3)^2 from 0 with h = 0.5: while the explorations around the
    // pattern points improve and move, the phase goes on, each pattern point
    // one displacement beyond the last explored point.
    const double parameters[3] = {1.0, -3.0, 0.0};
    const Solver<1>::ModelObjective model{parameters};
    Recorder<1> recorder{[&](const double* x) { return model(x); }, {}, {}};
    std::array<double, 1> out{};
    Search<1>(recorder, {0.0}, out);
    // Explore 0.5 (accepted); pattern point 1.0, explored to 1.5; pattern
    // point 2.5, explored to 3.0; pattern point 4.5: 5.0 and 4.0 are worse.
    // The pattern points themselves are never evaluated.
    const double first[] = {0.0, 0.5, 1.5, 3.0, 5.0, 4.0};
    ASSERT_GE(recorder.calls.size(), std::size(first));
    for (size_t k = 0; k < std::size(first); ++k) EXPECT_EQ(recorder.calls[k][0], first[k]) << "call " << k;
    EXPECT_EQ(out[0], 3.0);
}

TEST(PatternSearch, OneStepFromTheNewBaseCountsAsMovement) {
    // Iteration 1 accepts (0.5, 0). Around the pattern point (1, 0) x_0 finds
    // nothing and stays one step from the base, x_1 moves one step: the phase
    // goes on, from (1, -0.5) to the pattern point (1.5, -1), and x_0, which
    // moved forward, is tried forward again although its last try flipped it.
    Recorder<2> recorder{[](const double*) { return 20.0; }, {10.0, 9.0, 20.0, 20.0, 20.0, 20.0, 8.0}, {}};
    std::array<double, 2> out{};
    const double value = Search<2>(recorder, {0.0, 0.0}, out);
    using P = std::array<double, 2>;
    const P expected[] = {{0.0, 0.0}, {0.5, 0.0}, {0.5, 0.5}, {0.5, -0.5},  // iteration 1
                          {1.5, 0.0}, {0.5, 0.0}, {1.0, -0.5},              // around (1, 0)
                          {2.0, -1.0}};                                     // around (1.5, -1)
    ASSERT_GE(recorder.calls.size(), std::size(expected));
    for (size_t k = 0; k < std::size(expected); ++k) EXPECT_EQ(recorder.calls[k], expected[k]) << "call " << k;
    EXPECT_EQ(out, (P{1.0, -0.5}));
    EXPECT_EQ(value, 8.0);
}

TEST(PatternSearch, UnmovedVariableGetsANegativeStepInThePatternPhase) {
    // Iteration 1 rejects everything: steps (-0.5, -0.5), shrunk to -0.25.
    // Iteration 2: x_0 = -0.25 rejected, +0.25 accepted; x_1 = -0.25 and +0.25
    // rejected, so d_1 ends positive. The pattern phase must turn d_1 negative:
    // around the pattern point (0.5, 0), x_1 is tried at -0.25 first.
    Recorder<2> recorder{[](const double*) { return 10.0; }, {1.0, 5.0, 5.0, 5.0, 5.0, 5.0, 0.5, 5.0, 5.0}, {}};
    std::array<double, 2> out{};
    Search<2>(recorder, {0.0, 0.0}, out);
    using P = std::array<double, 2>;
    const P expected[] = {{0.0, 0.0},  {0.5, 0.0},    {-0.5, 0.0},  {0.0, 0.5},  {0.0, -0.5},  // iteration 1
                          {-0.25, 0.0}, {0.25, 0.0},  {0.25, -0.25}, {0.25, 0.25},               // iteration 2
                          {0.75, 0.0},  {0.25, 0.0},  {0.5, -0.25},  {0.5, 0.25}};               // pattern phase
    ASSERT_GE(recorder.calls.size(), std::size(expected));
    for (size_t k = 0; k < std::size(expected); ++k) EXPECT_EQ(recorder.calls[k], expected[k]) << "call " << k;
    EXPECT_EQ(out, (P{0.25, 0.0}));
}

TEST(PatternSearch, NaNStartRunsTheIterationLimitAndReturnsTheStart) {
    Recorder<2> recorder{[](const double* v) { return v[0] * v[0] + v[1] * v[1]; }, {kNaN}, {}};
    std::array<double, 2> out{};
    const double value = Search<2>(recorder, {0.75, -0.5}, out);
    // Nothing beats NaN, and a NaN value never shrinks, so the scale stays
    // above tol: 5000 iterations of 2n rejected tries each.
    EXPECT_EQ(recorder.calls.size(), 1u + 5000 * 2 * 2);
    EXPECT_EQ(out, (std::array<double, 2>{0.75, -0.5}));
    EXPECT_TRUE(std::isnan(value));
}

TEST(PatternSearch, NaNValuesAreNeverImprovements) {
    // NaN everywhere but at the start: no try is accepted, and as the
    // explorations return the base value every iteration still shrinks.
    Recorder<2> recorder{[](const double*) { return kNaN; }, {2.0}, {}};
    std::array<double, 2> out{};
    const double value = Search<2>(recorder, {0.75, -0.5}, out);
    EXPECT_EQ(recorder.calls.size(), 1u + kShrinkingIterations * 2 * 2);
    EXPECT_EQ(out, (std::array<double, 2>{0.75, -0.5}));
    EXPECT_EQ(value, 2.0);
}

TEST(PatternSearch, OutMayBeTheStartArray) {
    const double parameters[3] = {1.0, -0.3, 0.0};
    const Solver<1>::ModelObjective model{parameters};
    double separate = 0.0;
    const double start = 0.0;
    const double expected = Solver<1>::MinimizeModel(model, &start, &separate, 0.5, 1e-9);
    double inPlace = 0.0;
    EXPECT_EQ(Solver<1>::MinimizeModel(model, &inPlace, &inPlace, 0.5, 1e-9), expected);
    EXPECT_EQ(inPlace, separate);
}

TEST(MinimizeModel, KnowsNoBounds) {
    // q(x0, x1) = (x0 - 1.5)^2 + (x1 + 0.25)^2: the minimum lies outside the
    // unit cube and the search follows it there.
    const double parameters[7] = {1.0, 0.0, -1.5, 0.0, 1.0, 0.25, 0.0};
    const double start[2] = {0.5, 0.5};
    double out[2];
    const double value = Solver<2>::MinimizeModel({parameters}, start, out, 0.5, 1e-9);
    EXPECT_NEAR(out[0], 1.5, 1e-8);
    EXPECT_NEAR(out[1], -0.25, 1e-8);
    EXPECT_EQ(value, Solver<2>::ModelValue(parameters, out));
}

template <class T>
class FitModelSearch : public ::testing::Test {};
using FitDimensions = ::testing::Types<std::integral_constant<unsigned, 1>, std::integral_constant<unsigned, 2>>;
TYPED_TEST_SUITE(FitModelSearch, FitDimensions);

TYPED_TEST(FitModelSearch, FitsAQuadraticNeighbourhood) {
    // Trials of f(x) = sum_j (x_j - 0.3)^2 + 0.1 around (0.4, ...), listed as
    // the model step lists them: the centre twice, then its neighbours.
    constexpr unsigned N = TypeParam::value;
    constexpr unsigned P = Solver<N>::ParameterCount;
    Solver<N> solver(QuorlithTest::UnitBounds(N), {}, QuorlithTest::UnusedTarget().Pointers(), Settings{});
    auto f = [](const double* x) {
        double v = 0.1;
        for (unsigned j = 0; j < N; ++j) v += (x[j] - 0.3) * (x[j] - 0.3);
        return v;
    };
    double centre[N];
    for (unsigned j = 0; j < N; ++j) centre[j] = 0.4;
    QuorlithTest::LayFitList(solver, centre, 0.1, f);
    const std::array<double, P> start = QuorlithTest::FitStart<N>(centre, f(centre));
    std::array<double, P> fitted;
    const double error = Solver<N>::FitModel({&solver}, start.data(), fitted.data(), 0.5, 1e-9);
    EXPECT_LT(error, 0.001);
    EXPECT_LT(error, solver.FitError(start.data()));
    // The result is the error of the written parameters as the search found it.
    EXPECT_EQ(error, solver.FitError(fitted.data()));
}

template <class T>
class FitModelAsWithFitError : public ::testing::Test {};
TYPED_TEST_SUITE(FitModelAsWithFitError, QuorlithTest::TestedDimensions);

TYPED_TEST(FitModelAsWithFitError, SameParametersAndErrorAsASearchOverFitError) {
    // FitModel searches over a cached objective; the search over FitError
    // itself must end at the same bits. Lists of the model step's shape
    // (the centre twice, then 3N neighbours, the largest that is cached), the
    // smallest it fits (2N + 1) and one longer than any it builds, which is
    // not cached. For N = 32 a full fit takes about 300,000 calls of FitError;
    // a coarser tolerance keeps it to its first iterations.
    constexpr unsigned N = TypeParam::value;
    constexpr unsigned P = Solver<N>::ParameterCount;
    const double tol = N == 32 ? 0.05 : 1e-9;
    Solver<N> solver(QuorlithTest::UnitBounds(N), {}, QuorlithTest::UnusedTarget().Pointers(), Settings{});
    auto f = [](const double* x) {
        double v = 0.2;
        for (unsigned j = 0; j < N; ++j) v += (x[j] - 0.3) * (x[j] - 0.3) + 0.02 * std::cos(9.0 * x[j]);
        return v;
    };
    double centre[N];
    for (unsigned j = 0; j < N; ++j) centre[j] = 0.4 + 0.02 * (j % 5);
    solver.trials.emplace_back(centre, 0, Evaluation{0, f(centre)});
    for (unsigned k = 0; k < 3 * N + 4; ++k) {
        double x[N];
        for (unsigned j = 0; j < N; ++j) x[j] = centre[j] + 0.08 * std::sin(0.5 + k * 1.9 + j * 1.1);
        solver.trials.emplace_back(x, 0, Evaluation{0, f(x)});
    }
    std::array<double, P> start;
    for (unsigned r = 0; r < N; ++r) {
        for (unsigned j = 0; j < N; ++j) start[r * (N + 1) + j] = 1.0;
        start[r * (N + 1) + N] = centre[r];
    }
    start[P - 1] = f(centre);

    for (const unsigned neighbours : {3 * N, 2 * N - 1, 3 * N + 4}) {
        solver.neighbourhood = {0, 0};
        for (uint32_t k = 1; k <= neighbours; ++k) solver.neighbourhood.push_back(k);
        if (N == 32 && neighbours != 3 * N) continue;  // one list is enough at this cost
        std::array<double, P> expected;
        const double expectedError = PatternSearch<P>([&](const double* p) { return solver.FitError(p); },
                                                      start.data(), expected.data(), 0.5, tol);
        std::array<double, P> fitted;
        const double error = Solver<N>::FitModel({&solver}, start.data(), fitted.data(), 0.5, tol);
        EXPECT_EQ(std::bit_cast<uint64_t>(error), std::bit_cast<uint64_t>(expectedError)) << neighbours;
        size_t differing = 0;
        for (unsigned i = 0; i < P; ++i)
            if (std::bit_cast<uint64_t>(fitted[i]) != std::bit_cast<uint64_t>(expected[i])) ++differing;
        EXPECT_EQ(differing, 0u) << neighbours << " neighbours";
        EXPECT_LT(error, solver.FitError(start.data())) << neighbours << " neighbours";
    }
}
