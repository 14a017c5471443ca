#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/solver.hpp"
#include "tests/engine/tested_dimensions.hpp"
#include "tests/engine/trials/graph_test_engine.hpp"

using namespace QuorlithSolver;
using QuorlithTest::GraphTestEngine;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

// Slopes in the examples are value differences over distances such as 0.1,
// whose binary forms are a few ulps off; 1e-12 is far below any difference
// that would mean another neighbour was counted.
constexpr double kSlopeTolerance = 1e-12;

template <unsigned N>
std::vector<int32_t> SlotIndexes(const typename Solver<N>::Test& t) {
    std::vector<int32_t> v;
    for (unsigned s = 0; s < 3 * N && t.neighbours[s].index != NoIndex; ++s) v.push_back(t.neighbours[s].index);
    return v;
}

template <unsigned N>
std::vector<double> Box(const typename Solver<N>::Test& t) {
    return std::vector<double>(t.box, t.box + 2 * N);
}

// Every slot from `from` on holds the end marker with distance 0.0 and both
// characteristics at the recompute marker; the used ones have the marker too.
template <unsigned N>
void ExpectSlotTail(const typename Solver<N>::Test& t, unsigned from, const std::string& what) {
    for (unsigned s = 0; s < 3 * N; ++s) {
        EXPECT_EQ(t.neighbours[s].globalCharacteristic, DBL_MAX) << what << " slot " << s;
        EXPECT_EQ(t.neighbours[s].localCharacteristic, DBL_MAX) << what << " slot " << s;
        if (s >= from) {
            EXPECT_EQ(t.neighbours[s].index, NoIndex) << what << " slot " << s;
            EXPECT_EQ(t.neighbours[s].distance, 0.0) << what << " slot " << s;
        }
    }
}

// The worked example: t = trial 0 at (0.5, 0.5) and P, Q, R around it, with
// values 1.0, 2.0, 0.5 and 3.0 and every trial flagged LocalMinimum.
struct WorkedExample {
    explicit WorkedExample(double spread) : e(spread) {
        e.Add({0.5, 0.5}, 1.0);
        e.Add({0.6, 0.5}, 2.0);
        e.Add({0.5, 0.7}, 0.5);
        e.Add({0.62, 0.52}, 3.0);
        for (uint32_t i = 0; i < 4; ++i) e[i].SetFlags(LocalMinimum);
        e.solver.best = {0, 0.5};
    }
    GraphTestEngine<2> e;
};

}  // namespace

TEST(Distance, DifferenceVectorAndLengthSummedInCoordinateOrder) {
    double delta[3];
    const double a[3] = {1.0, 2.0, 3.0};
    const double b[3] = {4.0, -2.0, 3.0};
    EXPECT_EQ(Solver<3>::Distance(a, b, delta), 5.0);
    EXPECT_EQ(delta[0], 3.0);
    EXPECT_EQ(delta[1], -4.0);
    EXPECT_EQ(delta[2], 0.0);

    // One large term and 31 small ones, each 0.75 ulp of 1.0 when squared:
    // summed large term first every small one rounds up to a whole ulp, summed
    // last they first add up exactly. The two orders differ in the result.
    double origin[32] = {};
    double large[32];
    double small[32];
    const double tiny = std::sqrt(0.75 * 0x1p-52);
    for (unsigned j = 0; j < 32; ++j) large[j] = small[j] = tiny;
    large[0] = 1.0;
    small[31] = 1.0;
    double d[32];
    double inOrder = 1.0;
    for (unsigned j = 1; j < 32; ++j) inOrder = inOrder + tiny * tiny;
    EXPECT_EQ(Solver<32>::Distance(origin, large, d), std::sqrt(inOrder));
    EXPECT_NE(Solver<32>::Distance(origin, large, d), Solver<32>::Distance(origin, small, d));
}

TEST(RebuildNeighbours, WorkedExampleWithSpread12) {
    WorkedExample w(12.0);
    Solver<2>& s = w.e.solver;
    auto& t = w.e[0];
    s.RebuildNeighbours(t);

    // P first (nearest; faces are not eligible first), Q, then faces 0 and 2;
    // R lies 9.5 degrees from P and is never chosen.
    EXPECT_EQ(SlotIndexes<2>(t), (std::vector<int32_t>{1, 2, ~0, ~2}));
    ExpectSlotTail<2>(t, 4, "worked example");
    EXPECT_NEAR(t.neighbours[0].distance, 0.1, 1e-15);
    EXPECT_NEAR(t.neighbours[1].distance, 0.2, 1e-15);
    EXPECT_EQ(t.neighbours[2].distance, 0.5);
    EXPECT_EQ(t.neighbours[3].distance, 0.5);
    EXPECT_EQ(t.radius, 0.5);
    EXPECT_EQ(Box<2>(t), (std::vector<double>{0.0, 0.6, 0.0, 0.7}));
    // P's slope; R's (about 16.4) does not count, R not being chosen.
    EXPECT_NEAR(t.slope, 10.0, kSlopeTolerance);
    EXPECT_EQ(s.bucketSlope[0], t.slope);
    EXPECT_EQ(s.slopeGrown[0], 1);
    EXPECT_EQ(s.maxSlope, t.slope);

    EXPECT_TRUE(t.HasFlags(TouchesBoundary | NeighboursBuilt));
    EXPECT_FALSE(t.HasFlags(LocalMinimum)) << "Q is lower than t";
    EXPECT_FALSE(w.e[1].HasFlags(LocalMinimum)) << "P is higher than t";
    EXPECT_TRUE(w.e[2].HasFlags(LocalMinimum)) << "Q is lower than t";
    EXPECT_FALSE(w.e[3].HasFlags(LocalMinimum)) << "R is higher than t, chosen or not";
    for (uint32_t i = 1; i < 4; ++i) EXPECT_FALSE(w.e[i].HasFlags(NeighboursBuilt)) << "only t is rebuilt";
}

TEST(RebuildNeighbours, WorkedExampleWithNaNSpreadThresholdTakesRFifth) {
    WorkedExample w(0.0);  // spread 0: cos(2 pi / 0) is not a number
    ASSERT_TRUE(std::isnan(w.e.solver.cosSpread));
    auto& t = w.e[0];
    w.e.solver.RebuildNeighbours(t);
    // Only faces 1 and 3 remain, both in a chosen direction.
    EXPECT_EQ(SlotIndexes<2>(t), (std::vector<int32_t>{1, 2, ~0, ~2, 3}));
    ExpectSlotTail<2>(t, 5, "NaN cosSpread");
    EXPECT_EQ(t.radius, 0.5);
    EXPECT_NEAR(t.slope, 2.0 / std::sqrt(0.12 * 0.12 + 0.02 * 0.02), kSlopeTolerance);
}

TEST(RebuildNeighbours, SpreadThresholdBelowZeroChoosesNothingButStillClearsHigherTrials) {
    WorkedExample w(3.0);  // cos(120 degrees) = -0.5: the first pass's smallest score 0.0 ends the choice
    auto& t = w.e[0];
    w.e.solver.RebuildNeighbours(t);
    EXPECT_TRUE(SlotIndexes<2>(t).empty());
    ExpectSlotTail<2>(t, 0, "cosSpread below 0");
    EXPECT_EQ(t.radius, 0.0);
    EXPECT_EQ(t.slope, 0.0);
    EXPECT_EQ(w.e.solver.slopeGrown[0], 0);
    EXPECT_FALSE(w.e[1].HasFlags(LocalMinimum));
    EXPECT_FALSE(w.e[3].HasFlags(LocalMinimum));
    EXPECT_FALSE(t.HasFlags(LocalMinimum));
}

TEST(RebuildNeighbours, LocalMinimumOfTheRebuiltTrialAndItsCandidates) {
    // t at (0.5, 0.5) with value 1.0 and function index 1; one other trial A at
    // (0.75, 0.5). The flags are preset to the opposite of the expected outcome.
    struct Case {
        const char* name;
        double value;
        int32_t function;
        int32_t bestIndex;
        bool tMinimum;
        bool aKeepsMinimum;
        double slope;
    } cases[] = {
        {"A higher", 3.5, 1, 1, true, false, 10.0},
        {"A higher, best of another function index", 3.5, 1, 0, false, false, 10.0},
        {"A equal", 1.0, 1, 1, true, true, 0.0},
        {"A lower", 0.0, 1, 1, false, true, 4.0},
        {"A lower, another function index", 0.0, 0, 1, true, true, 0.0},
        {"A higher, another function index", 3.5, 0, 1, true, true, 0.0},
    };
    for (const Case& c : cases) {
        GraphTestEngine<2> e(12.0, 2);
        e.Add({0.5, 0.5}, 1.0, 1);
        e.Add({0.75, 0.5}, c.value, c.function);
        if (!c.tMinimum) e[0].SetFlags(LocalMinimum);
        e[1].SetFlags(LocalMinimum);
        e.solver.best = {c.bestIndex, 0.0};
        e.solver.RebuildNeighbours(e[0]);
        EXPECT_EQ(e[0].HasFlags(LocalMinimum), c.tMinimum) << c.name;
        EXPECT_EQ(e[1].HasFlags(LocalMinimum), c.aKeepsMinimum) << c.name;
        EXPECT_EQ(SlotIndexes<2>(e[0]).front(), 1) << c.name << ": A is chosen whatever its function";
        EXPECT_EQ(e[0].slope, c.slope) << c.name;
    }
}

TEST(RebuildNeighbours, OneCoordinateGivesAtMostOneNeighbourPerSide) {
    struct Case {
        const char* name;
        std::vector<double> others;
        std::vector<int32_t> slots;
        std::vector<double> box;
    } cases[] = {
        // After the first choice every cosine is +1 or -1: only the other side
        // is left, and after it nothing.
        {"trials on both sides", {0.45, 0.3, 0.7, 0.9}, {1, 3}, {0.45, 0.7}},
        {"a face on the far side", {0.45, 0.3}, {1, ~1}, {0.45, 1.0}},
    };
    for (const Case& c : cases) {
        GraphTestEngine<1> e;
        e.Add({0.5}, 1.0);
        for (const double x : c.others) e.Add({x}, 1.0);
        e.solver.RebuildNeighbours(e[0]);
        EXPECT_EQ(SlotIndexes<1>(e[0]), c.slots) << c.name;
        ExpectSlotTail<1>(e[0], static_cast<unsigned>(c.slots.size()), c.name);
        EXPECT_EQ(Box<1>(e[0]), c.box) << c.name;
    }
}

TEST(RebuildNeighbours, WithoutAdmittedTrialsAndMoreTrialsThanCombinationsNothingIsChosen) {
    enum Situation { OtherCombinationsOnly, OnlyAtItsOwnPoint, RadiusZeroFromTheLastRebuild };
    for (const Situation situation : {OtherCombinationsOnly, OnlyAtItsOwnPoint, RadiusZeroFromTheLastRebuild}) {
        const std::vector<uint32_t> counts = situation == OtherCombinationsOnly ? std::vector<uint32_t>{2} : std::vector<uint32_t>{};
        GraphTestEngine<2> e(12.0, 1, counts);
        e.Add({0.5, 0.25}, 1.0);
        switch (situation) {
            case OtherCombinationsOnly:
                e.Add({0.75, 0.5}, 2.0, 0, 1);
                e.Add({0.25, 0.5}, 2.0, 0, 1);
                break;
            case OnlyAtItsOwnPoint:
                e.Add({0.5, 0.25}, 2.0);
                break;
            case RadiusZeroFromTheLastRebuild:
                e.Add({0.75, 0.5}, 2.0);
                e[0].radius = 0.0;
                e.Slots(0, {1, ~0});
                break;
        }
        e[1].SetFlags(LocalMinimum);
        e[0].SetFlags(TouchesBoundary);
        e[0].slope = 7.0;
        e.solver.best = {0, 1.0};
        e.solver.RebuildNeighbours(e[0]);

        const auto& t = e[0];
        EXPECT_TRUE(SlotIndexes<2>(t).empty()) << situation;
        ExpectSlotTail<2>(t, 0, "situation " + std::to_string(situation));
        EXPECT_EQ(t.radius, 0.0) << situation;
        EXPECT_EQ(t.slope, 0.0) << situation;
        EXPECT_EQ(Box<2>(t), (std::vector<double>{0.5, 0.5, 0.25, 0.25})) << situation;
        EXPECT_FALSE(t.HasFlags(TouchesBoundary)) << situation;
        EXPECT_TRUE(t.HasFlags(NeighboursBuilt | LocalMinimum)) << situation;
        EXPECT_TRUE(e[1].HasFlags(LocalMinimum)) << situation << ": a trial not admitted keeps its flag";
        EXPECT_EQ(e.solver.slopeGrown[0], 0) << situation;
    }
}

TEST(RebuildNeighbours, FacesMayComeFirstWhileTrialsDoNotOutnumberCombinations) {
    GraphTestEngine<2> e(12.0, 1, {3});
    e.Add({0.2, 0.5}, 1.0, 0, 0);
    e.Add({0.6, 0.5}, 1.0, 0, 1);  // another combination: never a candidate
    e.solver.RebuildNeighbours(e[0]);
    // Face 0 first at twice 0.2. Face 1, opposite to it, then scores -1.0 and
    // competes at half its distance, twice 0.4, before faces 2 and 3 (score 0,
    // twice 0.5; the lower face first of equal keys).
    EXPECT_EQ(SlotIndexes<2>(e[0]), (std::vector<int32_t>{~0, ~1, ~2, ~3}));
    EXPECT_EQ(e[0].radius, 0.8);
    EXPECT_EQ(Box<2>(e[0]), (std::vector<double>{0.0, 1.0, 0.0, 1.0}));
    EXPECT_TRUE(e[0].HasFlags(TouchesBoundary));
}

TEST(RebuildNeighbours, FacesThroughTheTrialsPointAreNoCandidates) {
    struct Case {
        double x0;
        std::vector<double> box;
    } cases[] = {{0.0, {0.0, 0.5, 0.0, 1.0}}, {1.0, {0.5, 1.0, 0.0, 1.0}}};
    for (const Case& c : cases) {
        GraphTestEngine<2> e;
        e.Add({c.x0, 0.5}, 1.0);
        e.Add({0.5, 0.5}, 1.0);
        e.solver.RebuildNeighbours(e[0]);
        // The face on the other side of coordinate 0 lies in the trial's direction.
        EXPECT_EQ(SlotIndexes<2>(e[0]), (std::vector<int32_t>{1, ~2, ~3})) << "x0 " << c.x0;
        EXPECT_EQ(Box<2>(e[0]), c.box) << "x0 " << c.x0;
    }
}

TEST(RebuildNeighbours, EqualKeysGoToTheRecordFirstInRecordOrder) {
    // A and B lie 0.25 from t on either side: equal keys in the first pass.
    {
        GraphTestEngine<2> e;
        e.Add({0.5, 0.5}, 1.0);
        e.Add({0.25, 0.5}, 1.0);
        e.Add({0.75, 0.5}, 1.0);
        e.solver.RebuildNeighbours(e[0]);
        EXPECT_EQ(SlotIndexes<2>(e[0]), (std::vector<int32_t>{1, 2, ~2, ~3})) << "empty list: the lower trial index";
    }
    // With a list: t's previous neighbours in slot order, then the list.
    struct Case {
        const char* name;
        std::initializer_list<uint32_t> list;
        int32_t first;
    } cases[] = {
        {"an unlisted previous neighbour comes before the listed trials", {3, 2}, 1},
        {"a listed previous neighbour is taken at its list position", {3, 2, 1}, 2},
    };
    for (const Case& c : cases) {
        GraphTestEngine<2> e;
        e.Add({0.5, 0.5}, 1.0);
        e.Add({0.75, 0.5}, 1.0);  // A, t's previous neighbour
        e.Add({0.25, 0.5}, 1.0);  // B
        e.Add({0.5, 0.9}, 1.0);   // the newest trial
        e.Slots(0, {1});
        e.List(c.list);
        e.solver.RebuildNeighbours(e[0]);
        const std::vector<int32_t> slots = SlotIndexes<2>(e[0]);
        EXPECT_EQ(slots.front(), c.first) << c.name;
        EXPECT_EQ(std::count(slots.begin(), slots.end(), 1), 1) << c.name << ": A is one candidate";
    }
}

TEST(RebuildNeighbours, PreviousRadiusLimitsTrialsButNotFaces) {
    GraphTestEngine<2> e;
    e.Add({0.5, 0.5}, 1.0);
    e.Add({0.75, 0.5}, 2.0);  // within the previous radius 0.3
    e.Add({0.5, 0.85}, 2.0);  // 0.35 away: not admitted, though nearer than any face
    e[0].radius = 0.3;
    e.Slots(0, {1, 2});
    e[2].SetFlags(LocalMinimum);
    e.solver.RebuildNeighbours(e[0]);
    EXPECT_EQ(SlotIndexes<2>(e[0]), (std::vector<int32_t>{1, ~0, ~2, ~3}));
    EXPECT_EQ(e[0].radius, 0.5) << "a face can widen the radius";
    EXPECT_TRUE(e[2].HasFlags(LocalMinimum)) << "a trial beyond the radius is no candidate";
}

TEST(RebuildNeighbours, BucketSlopeRisesOnlyWithALargerSlope) {
    // Two functions, three combinations: t (function 1, combination 2) is in
    // bucket 3 * 1 + 2 = 5. A lies 0.25 away, 2.5 higher: slope 10.
    struct Case {
        const char* name;
        int32_t aFunction;
        double bucketBefore, maxBefore;
        double bucketAfter, maxAfter;
        uint8_t grown;
    } cases[] = {
        {"rises", 1, 4.0, 4.0, 10.0, 10.0, 1},
        {"rises below maxSlope", 1, 4.0, 50.0, 10.0, 50.0, 1},
        {"equal", 1, 10.0, 10.0, 10.0, 10.0, 0},
        {"higher already", 1, 20.0, 20.0, 20.0, 20.0, 0},
        {"slope 0.0 never marks a bucket", 0, 0.0, 0.0, 0.0, 0.0, 0},
    };
    for (const Case& c : cases) {
        GraphTestEngine<2> e(12.0, 2, {3});
        e.Add({0.5, 0.5}, 0.0, 1, 2);
        e.Add({0.75, 0.5}, 2.5, c.aFunction, 2);
        e.solver.bucketSlope[5] = c.bucketBefore;
        e.solver.maxSlope = c.maxBefore;
        e.solver.RebuildNeighbours(e[0]);
        EXPECT_EQ(e.solver.bucketSlope[5], c.bucketAfter) << c.name;
        EXPECT_EQ(e.solver.slopeGrown[5], c.grown) << c.name;
        EXPECT_EQ(e.solver.maxSlope, c.maxAfter) << c.name;
        for (uint32_t b = 0; b < 5; ++b) {
            EXPECT_EQ(e.solver.bucketSlope[b], 0.0) << c.name << " bucket " << b;
            EXPECT_EQ(e.solver.slopeGrown[b], 0) << c.name << " bucket " << b;
        }
    }
}
