/*
 * Feeds short sequences of trials to UpdateBest and checks its verdict on each one, then the best
 * trial and the per-function extremes left at the end. Every case gets a fresh engine, so its
 * minima start from FltMax and its maxima from -FltMax. Trials rank by function index first and by
 * value only when the indices are equal, while the extremes follow a function's values even when
 * the trial loses.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/solver.hpp"
#include "tests/engine/queues/queue_test_engine.hpp"

using namespace QuorlithSolver;
using QuorlithTest::QueueTestEngine;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// NaN matches NaN here and zeros must agree in sign, neither of which == gives. Without the sign
// check, a best of 0.0 replaced by an equal -0.0 would go unnoticed.
bool Same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b)); }

}  // namespace

// Trials offered in turn to an engine with two constraints and the target.
TEST(UpdateBest, OrderOfTrialsAndExtremes) {
    struct Step {
        Evaluation trial;
        bool better;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Evaluation best;
        // The two extremes are compared separately: 1e39 is not below FltMax, so function 0 keeps
        // FltMax as its minimum while its maximum becomes 1e39.
        std::vector<double> minValue, maxValue;
    } cases[] = {
        {"the first trial is the best whatever it is", {{{0, 1e300}, true}}, {0, 1e300},
         {FltMax, FltMax, FltMax}, {1e300, -FltMax, -FltMax}},
        {"an equal trial leaves the older best", {{{2, 0.0}, true}, {{2, -0.0}, false}}, {2, 0.0},
         {FltMax, FltMax, 0.0}, {-FltMax, -FltMax, 0.0}},
        {"a higher index wins with a larger value", {{{0, 1.0}, true}, {{1, 50.0}, true}}, {1, 50.0},
         {1.0, 50.0, FltMax}, {1.0, 50.0, -FltMax}},
        {"a lower index loses with a smaller value but lowers its own minimum",
         {{{2, 5.0}, true}, {{1, -7.0}, false}}, {2, 5.0}, {FltMax, -7.0, 5.0}, {-FltMax, -7.0, 5.0}},
        {"a strictly smaller value at the same index wins",
         {{{2, 5.0}, true}, {{2, 4.0}, true}, {{2, 4.5}, false}}, {2, 4.0}, {FltMax, FltMax, 4.0},
         {-FltMax, -FltMax, 5.0}},
        {"NaN at the best's index changes nothing", {{{2, 5.0}, true}, {{2, kNaN}, false}}, {2, 5.0},
         {FltMax, FltMax, 5.0}, {-FltMax, -FltMax, 5.0}},
        {"NaN at a higher index wins on its index alone", {{{1, 5.0}, true}, {{2, kNaN}, true}}, {2, kNaN},
         {FltMax, 5.0, FltMax}, {-FltMax, 5.0, -FltMax}},
        {"values beyond FLT_MAX leave the extremes", {{{0, 1e39}, true}, {{1, -1e39}, true}}, {1, -1e39},
         {FltMax, -1e39, FltMax}, {1e39, -FltMax, -FltMax}},
    };
    for (const Case& c : cases) {
        QueueTestEngine<3> e(3);
        // No case has more than three trials, so 77 is no valid position and a write by UpdateBest
        // would show.
        e->bestIndex = 77;
        for (const Step& step : c.steps) {
            e.AddTrial(step.trial.index, step.trial.value, 0.0);
            EXPECT_EQ(e->UpdateBest(e->trials.back()), step.better) << c.name << ", value " << step.trial.value;
        }
        EXPECT_EQ(e->best.index, c.best.index) << c.name;
        EXPECT_TRUE(Same(e->best.value, c.best.value)) << c.name;
        for (unsigned i = 0; i < 3; ++i) {
            EXPECT_TRUE(Same(e->minValue[i], c.minValue[i])) << c.name << ", minValue " << i << ": " << e->minValue[i];
            EXPECT_TRUE(Same(e->maxValue[i], c.maxValue[i])) << c.name << ", maxValue " << i << ": " << e->maxValue[i];
        }
        EXPECT_EQ(e->bestIndex, 77u) << c.name;  // the callers record the position
    }
}
