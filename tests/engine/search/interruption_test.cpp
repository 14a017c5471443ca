// The host's interrupt check: where the engine asks it, that a check which
// never stops the search changes no call of any function, and that a check
// which stops it ends the step with SearchInterrupted from the place where it
// asked, without calling a function after it.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "engine/solver.hpp"
#include "tests/engine/recording_function.hpp"

using namespace QuorlithSolver;
using QuorlithTest::FunctionSet;
using QuorlithTest::UnitBounds;

namespace {

// Counts the questions and answers yes from question stopAt on (never when
// stopAt is 0).
class CountingCheck final : public InterruptCheck {
public:
    explicit CountingCheck(uint64_t stopAt = 0) : stopAt(stopAt) {}
    bool StopRequested() override {
        ++asked;
        return stopAt != 0 && asked >= stopAt;
    }
    uint64_t stopAt;
    uint64_t asked = 0;
};

// A landscape with many local minima, so that model steps run and many of
// their fits are long.
double Wavy(const double* x, unsigned n) {
    double s = 0.0;
    for (unsigned j = 0; j < n; ++j) s += (x[j] - 0.3) * (x[j] - 0.3) + 0.05 * std::sin(17.0 * x[j]);
    return s;
}

template <unsigned N>
void ExpectSameCalls(std::vector<uint32_t> counts, uint32_t steps) {
    Settings settings;
    settings.fit = 3;
    auto target = [](const double* x, const uint32_t* c) { return Wavy(x, N) + (c != nullptr ? 0.1 * c[0] : 0.0); };
    FunctionSet plain(N, static_cast<unsigned>(counts.size()));
    plain.Add(target);
    FunctionSet asked(N, static_cast<unsigned>(counts.size()));
    asked.Add(target);
    Solver<N> a(UnitBounds(N), counts, plain.Pointers(), settings);
    Solver<N> b(UnitBounds(N), counts, asked.Pointers(), settings);
    CountingCheck check;
    b.SetInterruptCheck(&check);
    for (uint32_t i = 0; i < steps; ++i) {
        a.Iterate();
        b.Iterate();
    }
    ASSERT_EQ(plain.calls.size(), asked.calls.size()) << "N = " << N;
    for (size_t i = 0; i < plain.calls.size(); ++i) {
        ASSERT_EQ(plain.calls[i].x, asked.calls[i].x) << "N = " << N << ", call " << i;
        ASSERT_EQ(plain.calls[i].categorical, asked.calls[i].categorical) << "N = " << N << ", call " << i;
    }
    // The first trials' rebuild asked at least once, and so did model fits.
    EXPECT_GT(check.asked, 1u) << "N = " << N;
}

}  // namespace

TEST(Interruption, ACheckThatNeverStopsChangesNoCall) {
    ExpectSameCalls<2>({}, 300);
    ExpectSameCalls<2>({3, 2}, 300);
    ExpectSameCalls<5>({}, 200);
}

TEST(Interruption, TheFirstTrialsStopBetweenRebuilds) {
    // 100 combinations: 500 first trials and 100 buckets. The queues are made
    // with one question, the rebuilds ask before trials 0, 64, 128, ...
    FunctionSet f(2, 2);
    f.Add([](const double* x, const uint32_t* c) { return x[0] + x[1] + c[0] + c[1]; });
    Solver<2> solver(UnitBounds(2), {10, 10}, f.Pointers(), Settings{});
    CountingCheck check(3);
    solver.SetInterruptCheck(&check);
    EXPECT_THROW(solver.Iterate(), SearchInterrupted);
    EXPECT_EQ(check.asked, 3u);
    // Every first trial was laid and evaluated once; the rebuilds of trials
    // 0 to 63 ran, the next did not.
    EXPECT_EQ(f.calls.size(), 500u);
    EXPECT_EQ(solver.trials.size(), 500u);
    for (size_t i = 0; i < solver.trials.size(); ++i)
        EXPECT_EQ(solver.trials[i].HasFlags(NeighboursBuilt), i < 64) << "trial " << i;
}

TEST(Interruption, AStopBeforeTheFirstTrialsCallsNothing) {
    FunctionSet f(3, 0);
    f.Add([](const double* x, const uint32_t*) { return Wavy(x, 3); });
    Solver<3> solver(UnitBounds(3), {}, f.Pointers(), Settings{});
    CountingCheck check(1);
    solver.SetInterruptCheck(&check);
    EXPECT_THROW(solver.Iterate(), SearchInterrupted);
    EXPECT_TRUE(f.calls.empty());
}

TEST(Interruption, AModelStepStopsInsideItsFit) {
    // N = 5: a fit over 31 parameters makes thousands of objective calls.
    FunctionSet f(5, 0);
    f.Add([](const double* x, const uint32_t*) { return Wavy(x, 5); });
    Solver<5> solver(UnitBounds(5), {}, f.Pointers(), Settings{});
    for (int i = 0; i < 200; ++i) solver.Iterate();
    const size_t trials = solver.trials.size();
    const size_t calls = f.calls.size();

    CountingCheck check(1);
    solver.SetInterruptCheck(&check);
    EXPECT_THROW(solver.ModelStep(solver.bestIndex), SearchInterrupted);
    EXPECT_EQ(check.asked, 1u);
    EXPECT_EQ(solver.trials.size(), trials);
    EXPECT_EQ(f.calls.size(), calls);
}

TEST(Interruption, ThePatternSearchAsksEveryFewCallsAndStopsAtTheAnswer) {
    // A chain of coupled variables: a long search.
    struct Chain {
        uint64_t* calls;
        double operator()(const double* v) const {
            ++*calls;
            double s = 0.0;
            for (unsigned i = 0; i + 1 < 8; ++i) {
                const double a = v[i] + 0.9 * v[i + 1] - 1.0;
                s = s + a * a;
            }
            return s + 0.01 * v[7] * v[7];
        }
    };
    constexpr uint32_t period = InterruptibleObjective<Chain>::CallsPerAsk;
    const std::array<double, 8> start = {3.0, -1.0, 0.5, 2.0, 0.0, 1.0, -2.0, 0.25};

    uint64_t plainCalls = 0;
    std::array<double, 8> plainOut;
    const double plain = PatternSearch<8>(Chain{&plainCalls}, start.data(), plainOut.data(), 0.5, 1e-12);
    ASSERT_GT(plainCalls, 3u * period);

    // Asked once per period of calls, with the same outcome.
    uint64_t calls = 0;
    CountingCheck never;
    std::array<double, 8> out;
    EXPECT_EQ(PatternSearch<8>(InterruptibleObjective(Chain{&calls}, &never), start.data(), out.data(), 0.5, 1e-12),
              plain);
    EXPECT_EQ(out, plainOut);
    EXPECT_EQ(calls, plainCalls);
    EXPECT_EQ(never.asked, plainCalls / period);

    // Stopped at the second question: no call after it, out untouched.
    calls = 0;
    CountingCheck second(2);
    std::array<double, 8> untouched;
    untouched.fill(7.0);
    const std::array<double, 8> sevens = untouched;
    EXPECT_THROW(PatternSearch<8>(InterruptibleObjective(Chain{&calls}, &second), start.data(), untouched.data(), 0.5,
                                  1e-12),
                 SearchInterrupted);
    EXPECT_EQ(calls, 2u * period - 1);
    EXPECT_EQ(untouched, sevens);

    // Without a check it is the objective.
    calls = 0;
    EXPECT_EQ(PatternSearch<8>(InterruptibleObjective(Chain{&calls}, nullptr), start.data(), out.data(), 0.5, 1e-12),
              plain);
    EXPECT_EQ(calls, plainCalls);
}
