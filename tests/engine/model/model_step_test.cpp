#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>

#include "engine/solver.hpp"
#include "tests/engine/recording_function.hpp"

using namespace QuorlithSolver;
using QuorlithTest::FunctionSet;
using QuorlithTest::UnitBounds;

namespace {

// After Initialize with cross 0.5 the centre, trial 0, has the four cross
// points as neighbours. Four more trials on the diagonals around it give the
// centre six neighbours at seven distinct points, enough to determine a
// quadratic in two coordinates; the centre's box then spans them.
struct CentreFit {
    FunctionSet f{2, 1};
    std::unique_ptr<Solver<2>> solver;

    explicit CentreFit(FunctionSet::Body target, std::vector<uint32_t> counts = {}, FunctionSet::Body constraint = {},
                       uint32_t combination = 0) {
        if (constraint) f.Add(std::move(constraint));
        f.Add(std::move(target));
        Settings s;
        s.cross = 0.5;
        solver = std::make_unique<Solver<2>>(UnitBounds(2), counts, f.Pointers(), s);
        solver->Initialize();
        const uint32_t centre = combination;  // points outer, combinations inner
        for (auto [x, y] : {std::pair{0.35, 0.35}, {0.65, 0.65}, {0.35, 0.65}, {0.65, 0.35}}) {
            Solver<2>::Test t;
            t.x[0] = x;
            t.x[1] = y;
            t.combination = combination;
            double problem[2];
            solver->ToBounds(t.x, problem);
            t.evaluation = Evaluate(solver->functions, problem, solver->CategoricalValuesFor(combination));
            solver->AddTrial(t, CandidatePair{centre, ~0}, 2);
        }
    }
};

double Bowl(const double* x, double cx, double cy) { return (x[0] - cx) * (x[0] - cx) + (x[1] - cy) * (x[1] - cy); }

// What the model step would try around trial i if its fit searched over
// FitError itself: the fit list, the start, the fit and the minimisation
// written out once more, with a plain FitError objective.
template <unsigned N>
std::array<double, N> PlainModelPoint(Solver<N>& s, uint32_t i, double& error) {
    constexpr unsigned P = Solver<N>::ParameterCount;
    s.ResetNeighbourhood();
    s.neighbourhood.push_back(i);
    for (const Neighbour& slot : s.trials[i].neighbours) {
        if (slot.index == NoIndex) break;
        if (slot.index < 0) continue;
        if (s.trials[slot.index].evaluation.index != s.trials[i].evaluation.index) continue;
        s.neighbourhood.push_back(static_cast<uint32_t>(slot.index));
    }
    std::array<double, P> start;
    for (unsigned r = 0; r < N; ++r) {
        for (unsigned j = 0; j < N; ++j) start[r * (N + 1) + j] = 1.0;
        start[r * (N + 1) + N] = s.trials[i].x[r];
    }
    start[P - 1] = s.trials[i].evaluation.value;
    std::array<double, P> fitted;
    error = PatternSearch<P>([&](const double* p) { return s.FitError(p); }, start.data(), fitted.data(), 0.5, 1e-9);
    std::array<double, N> point;
    Solver<N>::MinimizeModel({fitted.data()}, s.trials[i].x, point.data(), 0.5, 1e-9);
    return point;
}

}  // namespace

TEST(ModelStep, AcceptedMinimiserBecomesTheNewestBest) {
    CentreFit c([](const double* x, const uint32_t*) { return Bowl(x, 0.4, 0.55); });
    Solver<2>& s = *c.solver;
    ASSERT_EQ(s.trials.size(), 9u);
    EXPECT_TRUE(s.ModelStep(0));
    ASSERT_EQ(s.trials.size(), 10u);
    EXPECT_EQ(s.bestIndex, 9u);
    EXPECT_TRUE(s.trials[9].HasFlags(ModelPoint));
    EXPECT_NEAR(s.trials[9].x[0], 0.4, 1e-3);
    EXPECT_NEAR(s.trials[9].x[1], 0.55, 1e-3);
    EXPECT_LT(s.trials[9].evaluation.value, 1e-6);
    // Inserted with the one-parent form: the parent is listed second.
    EXPECT_EQ(s.neighbourhood[0], 9u);
    EXPECT_EQ(s.neighbourhood[1], 0u);
}

TEST(ModelStep, GivingUpAddsNothing) {
    struct Case {
        const char* name;
        double cx, cy;      // minimiser of the target bowl
        bool unsetBox;      // clear trial 0's box first
        bool expected;
    } cases[] = {
        {"outside the box", 0.3, 0.5, false, false},  // the centre's box is [0.35, 0.75]^2
        {"unset box: the unit cube alone decides", 0.3, 0.5, true, true},
        {"outside the unit cube", -0.2, 0.5, true, false},
    };
    for (const Case& k : cases) {
        const double cx = k.cx, cy = k.cy;
        CentreFit c([cx, cy](const double* x, const uint32_t*) { return Bowl(x, cx, cy); });
        Solver<2>& s = *c.solver;
        if (k.unsetBox) s.trials[0].box[0] = DBL_MAX;
        const size_t calls = c.f.calls.size();
        EXPECT_EQ(s.ModelStep(0), k.expected) << k.name;
        EXPECT_EQ(s.trials.size(), k.expected ? 10u : 9u) << k.name;
        EXPECT_EQ(c.f.calls.size(), calls + (k.expected ? 1 : 0)) << k.name;
    }
}

TEST(ModelStep, FitListHoldsOnlyTrialsOfTheSameFunctionIndex) {
    // The constraint cuts away both cross points of axis 0, leaving the centre
    // with two neighbours of its own index: 4 entries, fewer than 2N + 1 = 5.
    CentreFit c([](const double* x, const uint32_t*) { return Bowl(x, 0.5, 0.5); }, {},
                [](const double* x, const uint32_t*) { return std::fabs(x[0] - 0.5) - 0.2; });
    Solver<2>& s = *c.solver;
    const Evaluation best = s.best;
    const uint32_t bestIndex = s.bestIndex;
    s.trials.resize(5);  // only the first trials: the centre has four neighbours
    s.neighbourhood.clear();
    for (auto& t : s.trials) t.ClearFlags(InNeighbourhood);
    s.RebuildNeighbours(s.trials[0]);
    EXPECT_FALSE(s.ModelStep(0));
    EXPECT_EQ(s.trials.size(), 5u);
    EXPECT_EQ(s.neighbourhood, (std::vector<uint32_t>{4, 0, 3, 4}));
    for (uint32_t i : {0u, 3u, 4u}) EXPECT_TRUE(s.trials[i].HasFlags(InNeighbourhood)) << i;
    for (uint32_t i : {1u, 2u}) EXPECT_FALSE(s.trials[i].HasFlags(InNeighbourhood)) << i;
    EXPECT_EQ(s.bestIndex, bestIndex);
    EXPECT_EQ(s.best.value, best.value);
}

TEST(ModelStep, ValuesNoConvexModelFitsAreRejected) {
    // A peak at the centre above all four neighbours: no convex model comes
    // within the fit-error limit.
    CentreFit c([](const double* x, const uint32_t*) { return x[0] == 0.5 && x[1] == 0.5 ? 1.0 : 0.0; });
    EXPECT_FALSE(c.solver->ModelStep(0));
    EXPECT_EQ(c.solver->trials.size(), 9u);
}

TEST(ModelStep, ModelTrialTakesTheRefinedTrialsCombination) {
    CentreFit c([](const double* x, const uint32_t* v) { return Bowl(x, 0.4, 0.45) + v[0]; }, {3}, {}, 2);
    Solver<2>& s = *c.solver;
    // Trial 2 is the centre with combination 2 (points outer, combinations inner).
    ASSERT_EQ(s.trials[2].combination, 2u);
    EXPECT_FALSE(s.ModelStep(2));  // stored, but combination 0 holds lower values
    ASSERT_EQ(s.trials.size(), 20u);
    EXPECT_EQ(s.trials.back().combination, 2u);
    EXPECT_EQ(c.f.calls.back().categorical, (std::vector<uint32_t>{2}));
}

TEST(ModelStep, NonFiniteValueLeavesNothingAppended) {
    bool fail = false;
    CentreFit c([&](const double* x, const uint32_t*) { return fail ? NAN : Bowl(x, 0.4, 0.55); });
    fail = true;
    EXPECT_THROW(c.solver->ModelStep(0), std::exception);
    EXPECT_EQ(c.solver->trials.size(), 9u);
}

TEST(ModelStep, SearchesWithModelStepsFindBetterTrialsThroughThem) {
    auto run = [](auto dimension) {
        constexpr unsigned N = decltype(dimension)::value;
        FunctionSet f(N, 0);
        f.Add([](const double* x, const uint32_t*) {
            double s = 0.0;
            // In five dimensions most model minimisers fall outside the best
            // trial's box or the unit cube (the fit list is far smaller than
            // the 31 parameters); with this centre one passes within the run.
            const double c = N == 2 ? 0.3 : 0.7;
            for (unsigned j = 0; j < N; ++j) s += (x[j] - c) * (x[j] - c);
            return s;
        });
        Settings s;
        s.fit = 3;
        Solver<N> solver(UnitBounds(N), {}, f.Pointers(), s);
        for (int i = 0; i < (N == 2 ? 400 : 3000); ++i) solver.Iterate();
        // Some model trial was better than every trial before it.
        size_t improving = 0;
        double best = DBL_MAX;
        for (const auto& t : solver.trials) {
            if (t.HasFlags(ModelPoint) && t.evaluation.value < best) ++improving;
            best = std::min(best, t.evaluation.value);
        }
        EXPECT_GT(improving, 0u) << "N = " << N;
    };
    run(std::integral_constant<unsigned, 2>{});
    run(std::integral_constant<unsigned, 5>{});
}

TEST(ModelStep, TriesThePointThatAFitOverFitErrorGives) {
    // The fit runs on a cached objective; the model trial must be, to the
    // bit, the one that a search over FitError leads to. Two engines are laid
    // alike: one makes the model step, the other the reference.
    CentreFit a([](const double* x, const uint32_t*) { return Bowl(x, 0.4, 0.55) + 0.01 * std::sin(9.0 * x[0]); });
    CentreFit b([](const double* x, const uint32_t*) { return Bowl(x, 0.4, 0.55) + 0.01 * std::sin(9.0 * x[0]); });
    double error = 0.0;
    const std::array<double, 2> expected = PlainModelPoint(*b.solver, 0, error);
    ASSERT_LE(error, 0.001);
    ASSERT_TRUE(a.solver->ModelStep(0));
    const auto& model = a.solver->trials.back();
    EXPECT_EQ(std::bit_cast<uint64_t>(model.x[0]), std::bit_cast<uint64_t>(expected[0]));
    EXPECT_EQ(std::bit_cast<uint64_t>(model.x[1]), std::bit_cast<uint64_t>(expected[1]));

    // Five coordinates, on a freshly laid engine: the centre and its 2N cross
    // points, the smallest list that the model step fits. The model, fitted
    // to far fewer points than it has parameters, has its minimiser outside
    // the centre's box; without the box the unit cube alone decides.
    auto lay = [](FunctionSet& f) {
        f.Add([](const double* x, const uint32_t*) {
            double v = 0.0;
            for (unsigned j = 0; j < 5; ++j) v += (x[j] - 0.45) * (x[j] - 0.45) * (1.0 + 0.1 * j);
            return v;
        });
        Settings s;
        s.cross = 0.5;
        auto solver = std::make_unique<Solver<5>>(UnitBounds(5), std::vector<uint32_t>{}, f.Pointers(), s);
        solver->Initialize();
        return solver;
    };
    FunctionSet fa(5, 0), fb(5, 0);
    auto sa = lay(fa);
    auto sb = lay(fb);
    const std::array<double, 5> point = PlainModelPoint(*sb, 0, error);
    ASSERT_LE(error, 0.001);
    const size_t before = sa->trials.size();
    sa->trials[0].box[0] = DBL_MAX;
    sa->ModelStep(0);
    ASSERT_EQ(sa->trials.size(), before + 1) << "the model trial is stored";
    for (unsigned k = 0; k < 5; ++k)
        EXPECT_EQ(std::bit_cast<uint64_t>(sa->trials.back().x[k]), std::bit_cast<uint64_t>(point[k])) << k;
}
