/*
 * Checks one search step of the engine through Iterate: which kind of step runs, where it puts a
 * new trial, what a failed step leaves behind and when model steps follow. Most tests build a
 * Solver over the unit cube and read its public tables before and after the call. Tests of a
 * single split first run Initialize, then overwrite evaluations, slopes or queues, because
 * Initialize fills those same tables. A subclass with scripted model steps separates the rule for
 * calling them from the fitting itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/solver.hpp"
#include "tests/engine/recording_function.hpp"

using namespace QuorlithSolver;
using QuorlithTest::FunctionSet;
using QuorlithTest::UnitBounds;

namespace {

// Leaves exactly one pair, of the given kind, in the queues of bucket 0.
template <unsigned N>
void OnlyPair(Solver<N>& solver, CandidatePair pair, bool local) {
    // Initialize has already queued pairs of its own, so both kinds are emptied; otherwise the
    // next step could take one of those instead.
    for (auto& q : solver.localQueues) q.Clear();
    for (auto& q : solver.globalQueues) q.Clear();
    // The kind has to suit the coming step: right after Initialize the credit is 0, so the next
    // Iterate is global and draws from globalQueues.
    auto& queues = local ? solver.localQueues : solver.globalQueues;
    queues[0].Insert({1.0, pair.trial, pair.neighbour}, true);
}

// Squared distance to the point with 0.3 in every coordinate, an off-centre minimum inside the
// cube.
double Sphere(const double* x, unsigned n) {
    double s = 0.0;
    for (unsigned j = 0; j < n; ++j) s += (x[j] - 0.3) * (x[j] - 0.3);
    return s;
}

}  // namespace

// Iterate is called without Initialize and must lay the first trials itself: the centre and two
// cross points on each of two axes make five. The upper bound of six leaves room for one trial
// from the step.
TEST(SearchStep, FirstCallLaysTheFirstTrialsAndSteps) {
    FunctionSet f(2, 0);
    f.Add([](const double* x, const uint32_t*) { return Sphere(x, 2); });
    auto solver = MakeSolver(UnitBounds(2), {}, f.Pointers(), Settings{});
    solver->Iterate();
    EXPECT_GE(solver->TestCount(), 5u);
    EXPECT_LE(solver->TestCount(), 6u);
    EXPECT_LT(solver->BestIndex(), solver->TestCount());
}

// A call is local when the credit before it is at least 1.0. With a share of 0.1, ten additions in
// double arithmetic give 0.9999999999999999, so call 11 is still global and call 12 is the first
// local one. NaN fails every comparison and so never gives a local step.
TEST(SearchStep, CreditSchedule) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double localVsGlobal;
        std::vector<int> localCalls;  // 1-based calls that are local, within the first 40
    } cases[] = {
        {"default share", 0.1, {12, 23, 34}},
        {"alternating", 1.0, {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40}},
        {"never, zero", 0.0, {}},
        {"never, negative", -0.5, {}},
        {"never, NaN", std::nan(""), {}},
        {"always after the first, infinity", inf, {}},
    };
    // Calls 2 to 40: the credit starts at 0, so even an infinite share leaves call 1 global.
    for (int call = 2; call <= 40; ++call) cases[5].localCalls.push_back(call);
    for (const Case& c : cases) {
        FunctionSet f(2, 0);
        f.Add([](const double* x, const uint32_t*) { return Sphere(x, 2); });
        Settings s;
        s.local_vs_global = c.localVsGlobal;
        Solver<2> solver(UnitBounds(2), {}, f.Pointers(), s);
        std::vector<int> local;
        for (int call = 1; call <= 40; ++call) {
            // Read before Iterate, which changes the credit as it chooses the kind of step.
            const double before = solver.localCredit;
            const size_t count = solver.trials.size();
            solver.Iterate();
            const bool wasLocal = before >= 1.0;
            if (wasLocal) local.push_back(call);
            // A step may add no trial, and then there is no flag to read. Call 1 is left out
            // because trials[0] is then the centre, laid by the first trials and not by the step.
            if (solver.trials.size() > count && call > 1) {
                EXPECT_EQ(solver.trials[count].HasFlags(LocalStep), wasLocal) << c.name << " call " << call;
            }
        }
        EXPECT_EQ(local, c.localCalls) << c.name;
    }
}

// A negative neighbour names a face as ~(2 * axis + side). Here axis 1 gives -3 for the lower face
// and -4 for the upper, and x[1] moves from 0.5 halfway to 0 or to 1, giving 0.25 or 0.75, while
// x[0] stays.
TEST(SearchStep, FacePairHalvesTheWayToTheFace) {
    for (int side : {0, 1}) {
        FunctionSet f(2, 0);
        f.Add([](const double* x, const uint32_t*) { return Sphere(x, 2); });
        Settings s;
        s.cross = 0.5;
        Solver<2> solver(UnitBounds(2), {}, f.Pointers(), s);
        solver.Initialize();
        const uint32_t trial = 1;  // (0.25, 0.5)
        OnlyPair(solver, {trial, ~(2 * 1 + side)}, false);
        const size_t calls = f.calls.size();
        solver.Iterate();
        ASSERT_EQ(f.calls.size(), calls + 1);
        EXPECT_EQ(f.calls.back().x[0], 0.25);
        EXPECT_EQ(f.calls.back().x[1], side == 0 ? 0.25 : 0.75) << "side " << side;
        EXPECT_EQ(solver.trials.back().combination, solver.trials[trial].combination);
    }
}

// With equal indexes the expected fraction of the way from trial 1 to trial 2 is 0.5 - (v2 - v1) /
// (2 * slope). Values 0 and 1 with slope 2 give 0.25, so the point is 0.25 + 0.25 * 0.5 = 0.375,
// nearer the lower value. Values 0 and 2 give fraction 0, a point that already has a trial.
TEST(SearchStep, TrialPairSplitPoint) {
    // N = 1, cross 0.5: trials 0.5, 0.25, 0.75. The split of (1, 2) with both
    // ends of one function index lies where the cones of slope L * rho meet.
    struct Case {
        const char* name;
        double v1, v2;      // values at 0.25 and 0.75
        int32_t i1, i2;     // their function indexes
        double bucketSlope; // of trial 1's bucket
        double maxSlope;
        double expected;    // new point, or NaN for no evaluation
    } cases[] = {
        {"equal values: midpoint", 1.0, 1.0, 0, 0, 3.0, 3.0, 0.5},
        {"different indexes: midpoint", 0.0, 5.0, 0, 1, 3.0, 3.0, 0.5},
        {"cone meeting point", 0.0, 1.0, 0, 0, 2.0, 2.0, 0.25 + ((0.5 - 1.0 / 4.0) * 0.5 / 0.5) * 0.5},
        {"zero slopes use 1.0", 0.0, 0.5, 0, 0, 0.0, 0.0, 0.25 + ((0.5 - 0.5 / 2.0) * 0.5 / 0.5) * 0.5},
        {"zero bucket slope uses maxSlope", 0.0, 1.0, 0, 0, 0.0, 2.0, 0.25 + ((0.5 - 1.0 / 4.0) * 0.5 / 0.5) * 0.5},
        {"s = 0 is trial 1 itself", 0.0, 2.0, 0, 0, 2.0, 2.0, std::nan("")},
    };
    for (const Case& c : cases) {
        FunctionSet f(1, 0);
        f.Add([](const double*, const uint32_t*) { return -1.0; });  // constraint, holds
        f.Add([](const double* x, const uint32_t*) { return x[0]; });
        Settings s;
        s.cross = 0.5;
        Solver<1> solver(UnitBounds(1), {}, f.Pointers(), s);
        solver.Initialize();
        // Replaced after Initialize, so the step sees the values of the case and not those of the
        // functions, whose only part here is to make both indexes valid.
        solver.trials[1].evaluation = {c.i1, c.v1};
        solver.trials[2].evaluation = {c.i2, c.v2};
        // Every bucket gets the same slope, so the case does not depend on which bucket trial 1
        // falls in.
        solver.bucketSlope.assign(solver.bucketCount, c.bucketSlope);
        solver.maxSlope = c.maxSlope;
        OnlyPair(solver, {1, 2}, false);
        const size_t count = solver.trials.size();
        const size_t calls = f.calls.size();
        solver.Iterate();
        if (std::isnan(c.expected)) {
            EXPECT_EQ(solver.trials.size(), count) << c.name;
            EXPECT_EQ(f.calls.size(), calls) << c.name;
            EXPECT_EQ(solver.globalQueues[0].count, 0u) << c.name;  // the pair stays removed
        } else {
            ASSERT_EQ(solver.trials.size(), count + 1) << c.name;
            EXPECT_DOUBLE_EQ(solver.trials.back().x[0], c.expected) << c.name;
        }
    }
}

// The credit is charged before the search for a pair, so the exception leaves it at 0.1 while the
// five first trials stay as they were.
TEST(SearchStep, NoPairRaisesAndChangesNoQueue) {
    FunctionSet f(2, 0);
    f.Add([](const double* x, const uint32_t*) { return Sphere(x, 2); });
    Settings s;
    s.spread = 3.0;  // a negative cosSpread chooses no neighbour at all
    Solver<2> solver(UnitBounds(2), {}, f.Pointers(), s);
    try {
        solver.Iterate();
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "No candidate pair to split.");
    }
    EXPECT_EQ(solver.TestCount(), 5u);
    EXPECT_EQ(solver.localCredit, 0.1);  // the credit keeps its change
}

// The first five calls belong to the first trials, so the sixth is the step's own evaluation. Its
// pair leaves the queue before the function is called and is not put back when the value is
// refused, hence one pair fewer.
TEST(SearchStep, NonFiniteValueStoresNothingAndLosesThePair) {
    FunctionSet f(2, 0);
    int calls = 0;
    f.Add([&](const double* x, const uint32_t*) { return ++calls == 6 ? INFINITY : Sphere(x, 2); });
    Solver<2> solver(UnitBounds(2), {}, f.Pointers(), Settings{});
    solver.Initialize();
    size_t queued = 0;
    for (const auto& q : solver.globalQueues) queued += q.count;
    EXPECT_THROW(solver.Iterate(), std::exception);
    EXPECT_EQ(solver.TestCount(), 5u);
    size_t after = 0;
    for (const auto& q : solver.globalQueues) after += q.count;
    EXPECT_EQ(after, queued - 1);
    solver.Iterate();  // the engine stays fit for further steps
    EXPECT_EQ(solver.TestCount(), 6u);
}

namespace {

// Scripts the results of the model steps and records their arguments.
class ScriptedModelSteps : public Solver<2> {
public:
    using Solver<2>::Solver;
    std::vector<bool> script;
    std::vector<uint32_t> calls;
    bool ModelStep(uint32_t trialIndex) override {
        calls.push_back(trialIndex);
        // Calls past the end of the script return false, which ends the chain of model steps.
        const bool result = calls.size() <= script.size() && script[calls.size() - 1];
        // The made-up index names no trial; it only shows that the next call receives the current
        // bestIndex. After a success the solver is therefore not stepped again.
        if (result) bestIndex = 1000 + static_cast<uint32_t>(calls.size());  // read afresh by the next call
        return result;
    }
};

}  // namespace

// The chain ends at the first false or after fit calls: four successes with fit 3 still make three
// calls, one failure with fit 5 makes one, and fit 0 makes none.
TEST(SearchStep, ModelStepsAfterANewBest) {
    struct Case {
        uint32_t fit;
        std::vector<bool> script;
        size_t calls;
    } cases[] = {{0, {true}, 0}, {3, {true, true, false}, 3}, {3, {true, true, true, true}, 3}, {5, {false}, 1}};
    for (const Case& c : cases) {
        FunctionSet f(2, 0);
        double next = 0.0;
        f.Add([&](const double*, const uint32_t*) { return next -= 1.0; });  // every trial a new best
        Settings s;
        s.fit = c.fit;
        ScriptedModelSteps solver(UnitBounds(2), {}, f.Pointers(), s);
        solver.script = c.script;
        solver.Iterate();
        ASSERT_EQ(solver.calls.size(), c.calls) << "fit " << c.fit;
        if (!solver.calls.empty()) {
            // The first model step starts from the trial that the search step has just appended;
            // the scripted steps append none, so it is still the last.
            EXPECT_EQ(solver.calls[0], solver.trials.size() - 1);
        }
        for (size_t i = 1; i < solver.calls.size(); ++i) EXPECT_EQ(solver.calls[i], 1000 + i);
    }
}

// Values rise from -99, so trial 0 stays the best through all ten calls. Since fit is 4 and the
// script would succeed, only the lack of a new best keeps the model steps away.
TEST(SearchStep, NoModelStepWithoutANewBest) {
    FunctionSet f(2, 0);
    double next = -100.0;
    f.Add([&](const double*, const uint32_t*) { return next += 1.0; });  // first trial stays the best
    Settings s;
    s.fit = 4;
    ScriptedModelSteps solver(UnitBounds(2), {}, f.Pointers(), s);
    solver.script = {true};
    for (int i = 0; i < 10; ++i) solver.Iterate();
    EXPECT_TRUE(solver.calls.empty());
}
