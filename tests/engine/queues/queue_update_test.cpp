#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/solver.hpp"
#include "tests/engine/queues/queue_test_engine.hpp"
#include "tests/engine/tested_dimensions.hpp"

using namespace QuorlithSolver;
using QuorlithTest::Entries;
using QuorlithTest::Filed;
using QuorlithTest::QueueTestEngine;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Equal bit for bit in value, or both NaN.
bool Same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b)); }

Settings Overestimation(double local, double global) {
    Settings s;
    s.overestimation_local = local;
    s.overestimation = global;
    return s;
}

bool AllSlopeMarkersClear(const std::vector<uint8_t>& grown) {
    for (uint8_t g : grown)
        if (g != 0) return false;
    return true;
}

}  // namespace

// One pair of trial 0 (value za, slope slopeA), either with a face or with
// trial 1 of the same function index (value zb), at distance d.
TEST(UpdateQueues, CharacteristicsOfOnePair) {
    struct Case {
        const char* name;
        double za, slopeA;
        bool face;
        double zb, d;
        double overestimationLocal, overestimation, bucketSlope, maxSlope;
        double local, global;
    } cases[] = {
        {"same index, mu 4, d 0.5", 1.0, 4.0, false, 3.0, 0.5, 1.0, 2.0, 2.0, 4.0, -1.0, -1.0},
        {"face, mu 4, d 0.5", 1.0, 4.0, true, 0.0, 0.5, 1.0, 2.0, 2.0, 4.0, 1.0, 1.0},
        // Regrouped as (mu d - za - zb) / 2, or taken from trial 1's end, this
        // key rounds to -0.29499999999999998.
        {"same index, rounding in the stated order", 0.1, 1.1, false, 0.6, 0.1, 1.0, 1.0, 1.1, 1.1,
         -0.29500000000000004, -0.29500000000000004},
        {"zero slopes with zero maxSlope", 0.0, 0.0, true, 0.0, 1.0, 1.1, 2.0, 0.0, 0.0, 1.1, 2.0},
        {"zero slopes stand in for maxSlope", 0.0, 0.0, true, 0.0, 1.0, 1.5, 2.0, 0.0, 3.0, 4.5, 6.0},
        {"negative zero is zero", 0.0, -0.0, true, 0.0, 1.0, 1.5, 2.0, -0.0, 3.0, 4.5, 6.0},
        {"NaN slopes are kept", 0.0, kNaN, true, 0.0, 1.0, 1.0, 1.0, kNaN, 3.0, kNaN, kNaN},
        {"NaN value", kNaN, 1.0, false, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, kNaN, kNaN},
    };
    for (const Case& c : cases) {
        QueueTestEngine<1> e(1, {}, Overestimation(c.overestimationLocal, c.overestimation));
        e.AddTrial(0, c.za, c.slopeA);
        if (!c.face) e.AddTrial(0, c.zb, 100.0);  // the far end's slope plays no part
        const int32_t partner = c.face ? ~0 : 1;
        e.SetSlots(0, {{partner, c.d}});
        e->bucketSlope[0] = c.bucketSlope;
        e->maxSlope = c.maxSlope;

        e->UpdateQueues();

        EXPECT_TRUE(Same(e.Slot(0, 0).localCharacteristic, c.local)) << c.name << ": " << e.Slot(0, 0).localCharacteristic;
        EXPECT_TRUE(Same(e.Slot(0, 0).globalCharacteristic, c.global)) << c.name << ": " << e.Slot(0, 0).globalCharacteristic;
        ASSERT_EQ(e->localQueues[0].count, 1u) << c.name;
        ASSERT_EQ(e->globalQueues[0].count, 1u) << c.name;
        EXPECT_TRUE(Same(e->localQueues[0].Top().key, c.local)) << c.name;
        EXPECT_EQ(e->localQueues[0].Top().trial, 0u) << c.name;
        EXPECT_EQ(e->localQueues[0].Top().neighbour, partner) << c.name;
        EXPECT_TRUE(Same(e->globalQueues[0].Top().key, c.global)) << c.name;
    }
}

// Function 0 is a constraint, function 1 the target; every trial is in
// combination 2 of 3, so the buckets are 2 (constraint) and 5 (target).
TEST(UpdateQueues, PairsAreFiledInTheBucketOfTheirHigherEnd) {
    QueueTestEngine<2> e(2, {3}, Overestimation(1.0, 1.0));
    const uint32_t t = e.AddTrial(0, 2.0, 3.0, 2);
    const uint32_t higher = e.AddTrial(1, 5.0, 7.0, 2);
    const uint32_t same = e.AddTrial(0, 1.0, 11.0, 2);
    e.SetSlots(t, {{static_cast<int32_t>(higher), 0.5}, {static_cast<int32_t>(same), 0.25}});
    e.SetSlots(higher, {{static_cast<int32_t>(t), 0.5}});
    e.SetSlots(same, {});
    e->bucketSlope = {0.0, 0.0, 13.0, 0.0, 0.0, 17.0};
    e->maxSlope = 17.0;

    e->UpdateQueues();

    // t's pair with the target trial: the target trial's slope and bucket,
    // key mu d - z_higher; the entry still names t and its slot.
    EXPECT_EQ(e.Slot(t, 0).localCharacteristic, 7.0 * 0.5 - 5.0);
    EXPECT_EQ(e.Slot(t, 0).globalCharacteristic, 17.0 * 0.5 - 5.0);
    // t's pair of its own function index: t's slope and bucket.
    EXPECT_EQ(e.Slot(t, 1).localCharacteristic, -(2.0 - (3.0 * 0.25 - (1.0 - 2.0)) * 0.5));
    EXPECT_EQ(e.Slot(t, 1).globalCharacteristic, -(2.0 - (13.0 * 0.25 - (1.0 - 2.0)) * 0.5));
    // The target trial's pair with t, rated from the higher end without a swap.
    EXPECT_EQ(e.Slot(higher, 0).localCharacteristic, -1.5);
    EXPECT_EQ(e.Slot(higher, 0).globalCharacteristic, 3.5);

    // Equal keys: the pair offered later stands higher.
    EXPECT_EQ(Entries(e->localQueues[5]), (std::vector<Filed>{{-1.5, t, 1}, {-1.5, higher, 0}}));
    EXPECT_EQ(Entries(e->globalQueues[5]), (std::vector<Filed>{{3.5, t, 1}, {3.5, higher, 0}}));
    EXPECT_EQ(Entries(e->localQueues[2]), (std::vector<Filed>{{-1.125, t, 2}}));
    EXPECT_EQ(Entries(e->globalQueues[2]), (std::vector<Filed>{{0.125, t, 2}}));
    for (uint32_t q : {0u, 1u, 3u, 4u}) {
        EXPECT_EQ(e->localQueues[q].count, 0u) << q;
        EXPECT_FALSE(e->localQueues[q].dirty) << q;
    }
}

template <class T>
class UpdateQueuesOverDimensions : public ::testing::Test {};
TYPED_TEST_SUITE(UpdateQueuesOverDimensions, QuorlithTest::TestedDimensions);

TYPED_TEST(UpdateQueuesOverDimensions, FullRebuildRatesEveryUsedSlotUpToTheMarker) {
    constexpr unsigned N = TypeParam::value;
    QueueTestEngine<N> e(1);
    for (unsigned i = 0; i <= 3 * N; ++i) e.AddTrial(0, 0.001 * i, 1.0);
    // Trial 0 uses all 3N slots; trial 1 one slot and the marker after it.
    auto& t0 = e->trials[0];
    for (unsigned s = 0; s < 3 * N; ++s) t0.neighbours[s] = {static_cast<int32_t>(s + 1), 0.01 * (s + 1), DBL_MAX, DBL_MAX};
    e.SetSlots(1, {{~0, 0.5}});
    e->trials[1].ClearFlags(NeighboursBuilt);  // a full rebuild rates a trial whatever its flags
    e->maxSlope = 1.0;

    e->UpdateQueues();

    for (unsigned s = 0; s < 3 * N; ++s) {
        EXPECT_NE(t0.neighbours[s].localCharacteristic, DBL_MAX) << s;
        EXPECT_NE(t0.neighbours[s].globalCharacteristic, DBL_MAX) << s;
    }
    EXPECT_NE(e.Slot(1, 0).localCharacteristic, DBL_MAX);
    EXPECT_EQ(e.Slot(1, 1).localCharacteristic, DBL_MAX);
    EXPECT_EQ(e->localQueues[0].count, 3 * N + 1);
    EXPECT_EQ(e->globalQueues[0].count, 3 * N + 1);
}

// Five trials in a row, one function, one combination.
class UpdateQueuesChain : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 5; ++i) e.AddTrial(0, 1.0 + 0.5 * i, 1.0 + i);
        e.SetSlots(0, {{1, 0.1}, {~0, 0.2}});
        e.SetSlots(1, {{0, 0.1}, {2, 0.1}});
        e.SetSlots(2, {{1, 0.1}, {3, 0.1}});
        e.SetSlots(3, {{2, 0.1}, {4, 0.1}});
        e.SetSlots(4, {{3, 0.1}, {~1, 3.0}});  // the far face: the largest keys
        e->bucketSlope[0] = 5.0;
        e->maxSlope = 5.0;
    }

    QueueTestEngine<1> e{1, {}, Overestimation(1.0, 1.0)};
};

TEST_F(UpdateQueuesChain, IncrementalUpdateRatesOnlyListedRebuiltTrials) {
    e->UpdateQueues();
    ASSERT_EQ(e->localQueues[0].count, 10u);
    // The face pair of trial 4 tops both queues; take it out, as a search step would.
    ASSERT_EQ(e->localQueues[0].Pop().trial, 4u);
    ASSERT_EQ(e->globalQueues[0].Pop().trial, 4u);
    const std::vector<Filed> local = Entries(e->localQueues[0]);
    const std::vector<Filed> global = Entries(e->globalQueues[0]);

    // Listed without NeighboursBuilt: nothing is rated, the popped pair stays out.
    e->trials[4].ClearFlags(NeighboursBuilt);
    e->neighbourhood = {4};
    e->UpdateQueues();
    EXPECT_EQ(Entries(e->localQueues[0]), local);
    EXPECT_EQ(Entries(e->globalQueues[0]), global);

    // With NeighboursBuilt the popped pair is offered again under its old key.
    e->trials[4].SetFlags(NeighboursBuilt);
    e->UpdateQueues();
    EXPECT_EQ(e->localQueues[0].count, 10u);
    EXPECT_EQ(e->localQueues[0].Top().trial, 4u);
    EXPECT_EQ(e->localQueues[0].Top().key, 5.0 * 3.0 - 3.0);

    // Trial 2 rebuilt with a steeper slope: its pairs leave the queues and come
    // back under their new keys.
    e.ResetCharacteristics(2);
    e->trials[2].slope = 40.0;
    e->neighbourhood = {2};
    e->UpdateQueues();
    std::vector<Filed> ofTrial2;
    for (const Filed& f : Entries(e->localQueues[0]))
        if (f.trial == 2) ofTrial2.push_back(f);
    EXPECT_EQ(ofTrial2, (std::vector<Filed>{{-(2.0 - (40.0 * 0.1 - (2.5 - 2.0)) * 0.5), 2, 3},
                                            {-(2.0 - (40.0 * 0.1 - (1.5 - 2.0)) * 0.5), 2, 1}}));
    EXPECT_EQ(e->localQueues[0].count, 10u);
}

TEST_F(UpdateQueuesChain, StaleEntriesLeaveEvenWhenThePairIsRatedAgain) {
    e->UpdateQueues();
    // Trial 3 rebuilt with a new slope: it keeps trial 2 under a new key, loses
    // trial 4 and gains face 0. Trial 4's own slot naming trial 3 is untouched.
    e.SetSlots(3, {{2, 0.1}, {~0, 0.25}});
    e->trials[3].slope = 6.0;
    e->neighbourhood = {3, 2, 4};
    e->trials[2].ClearFlags(NeighboursBuilt);
    e->trials[4].ClearFlags(NeighboursBuilt);
    e->UpdateQueues();

    std::vector<Filed> ofTrial3;
    for (const Filed& f : Entries(e->localQueues[0]))
        if (f.trial == 3) ofTrial3.push_back(f);
    EXPECT_EQ(ofTrial3, (std::vector<Filed>{{-(2.5 - (6.0 * 0.1 - (2.0 - 2.5)) * 0.5), 3, 2}, {6.0 * 0.25 - 2.5, 3, ~0}}));
    int fromFourToThree = 0;
    for (const Filed& f : Entries(e->globalQueues[0])) fromFourToThree += f.trial == 4 && f.neighbour == 3;
    EXPECT_EQ(fromFourToThree, 1);
}

TEST_F(UpdateQueuesChain, IncrementalUpdateIntoEmptyQueuesFilesNothingButForcesAFullRebuild) {
    e->neighbourhood = {0};
    e->UpdateQueues();
    EXPECT_EQ(e->localQueues[0].count, 0u);
    EXPECT_EQ(e->globalQueues[0].count, 0u);
    EXPECT_TRUE(e->localQueues[0].dirty);
    EXPECT_TRUE(e->globalQueues[0].dirty);
    EXPECT_NE(e.Slot(0, 0).localCharacteristic, DBL_MAX);  // rated, only not filed
    EXPECT_EQ(e.Slot(1, 0).localCharacteristic, DBL_MAX);

    e->UpdateQueues();  // dirty and empty: every trial is rated and filed
    EXPECT_EQ(e->localQueues[0].count, 10u);
    EXPECT_EQ(e->globalQueues[0].count, 10u);
}

TEST_F(UpdateQueuesChain, PoppingAQueueEmptyForcesAFullRebuild) {
    e->UpdateQueues();
    while (e->globalQueues[0].count > 0) e->globalQueues[0].Pop();
    e->neighbourhood = {0};
    e->trials[0].ClearFlags(NeighboursBuilt);
    e->UpdateQueues();
    EXPECT_EQ(e->globalQueues[0].count, 10u);
    EXPECT_EQ(e->localQueues[0].count, 10u);  // survivors recognised as duplicates
}

TEST(UpdateQueues, GrownBucketSlopeRatesTheBucketGloballyAnew) {
    // One function, two combinations: bucket 0 holds trials 0 and 1, bucket 1
    // trials 2 and 3.
    QueueTestEngine<2> e(1, {2}, Overestimation(1.0, 1.0));
    e.AddTrial(0, 1.0, 1.0, 0);
    e.AddTrial(0, 2.0, 1.0, 0);
    e.AddTrial(0, 1.0, 2.0, 1);
    e.AddTrial(0, 2.0, 2.0, 1);
    e.SetSlots(0, {{1, 0.5}, {~0, 0.5}});
    e.SetSlots(1, {{0, 0.5}});
    e.SetSlots(2, {{3, 0.5}, {~0, 0.5}});
    e.SetSlots(3, {{2, 0.5}});
    e->bucketSlope = {1.0, 2.0};
    e->maxSlope = 2.0;
    e->UpdateQueues();
    const double local0 = e.Slot(0, 1).localCharacteristic;
    const std::vector<Filed> otherBucket = Entries(e->globalQueues[1]);

    e->bucketSlope[0] = 8.0;
    e->maxSlope = 8.0;
    e->slopeGrown[0] = 1;
    e->neighbourhood = {3};
    e->trials[3].ClearFlags(NeighboursBuilt);  // an incremental update would rate nothing
    e->UpdateQueues();

    EXPECT_EQ(e.Slot(0, 1).globalCharacteristic, 8.0 * 0.5 - 1.0);
    EXPECT_EQ(e.Slot(0, 1).localCharacteristic, local0);
    EXPECT_EQ(Entries(e->globalQueues[0]),
              (std::vector<Filed>{{-(1.0 - (4.0 - (2.0 - 1.0)) * 0.5), 0, 1},
                                  {-(2.0 - (4.0 - (1.0 - 2.0)) * 0.5), 1, 0},
                                  {3.0, 0, ~0}}));
    EXPECT_EQ(Entries(e->globalQueues[1]), otherBucket);
    EXPECT_EQ(e->localQueues[0].count, 3u);
    EXPECT_TRUE(AllSlopeMarkersClear(e->slopeGrown));
}

TEST(UpdateQueues, SlopeMarkersAreClearedAlsoWhenNothingIsRated) {
    QueueTestEngine<2> e(2, {3});
    e.AddTrial(1, 1.0, 1.0);
    e.SetSlots(0, {{~0, 0.5}});
    e->trials[0].ClearFlags(NeighboursBuilt);
    e->neighbourhood = {0};
    for (uint8_t& g : e->slopeGrown) g = 1;
    e->UpdateQueues();  // clearing a queue never used leaves it clean: no full rebuild
    EXPECT_TRUE(AllSlopeMarkersClear(e->slopeGrown));
    EXPECT_EQ(e.Slot(0, 0).localCharacteristic, DBL_MAX);
    for (const CandidateQueue& q : e->globalQueues) EXPECT_FALSE(q.dirty);
}

TEST(UpdateQueues, NaNCharacteristicsAreKeptAndOfferedByEveryFullRebuild) {
    QueueTestEngine<1> e(1, {}, Overestimation(1.0, 1.0));
    e.AddTrial(0, 1.0, kNaN);
    e.SetSlots(0, {{~0, 0.5}});
    e->bucketSlope[0] = 1.0;
    e->maxSlope = 1.0;
    e->UpdateQueues();
    ASSERT_TRUE(std::isnan(e.Slot(0, 0).localCharacteristic));
    EXPECT_EQ(e->localQueues[0].count, 1u);

    e->trials[0].slope = 2.0;  // a NaN is not the marker: not computed again
    e->neighbourhood = {0};
    e->UpdateQueues();
    EXPECT_TRUE(std::isnan(e.Slot(0, 0).localCharacteristic));
    EXPECT_EQ(e->localQueues[0].count, 1u);  // survived; an incremental insert files no NaN

    e->globalQueues[0].Pop();  // the next call is a full rebuild
    e->UpdateQueues();
    EXPECT_EQ(e->localQueues[0].count, 2u);  // a NaN key equals no key, so never a duplicate
    EXPECT_EQ(e->globalQueues[0].count, 1u);
}

TEST(UpdateQueues, AnEntryFiledUnderTheMarkerKeyGoesWithoutARebuild) {
    // -(za - mu d) with za = -DBL_MAX and mu d = 1 rounds to the marker itself.
    QueueTestEngine<1> e(1, {}, Overestimation(1.0, 1.0));
    e.AddTrial(0, -DBL_MAX, 1.0);
    e.AddTrial(0, 1.0, 1.0);
    e.SetSlots(0, {{~0, 1.0}});
    e.SetSlots(1, {{~1, 1.0}});
    e->bucketSlope[0] = 1.0;
    e->maxSlope = 1.0;
    e->UpdateQueues();
    ASSERT_EQ(e.Slot(0, 0).localCharacteristic, DBL_MAX);
    ASSERT_EQ(e->localQueues[0].count, 2u);

    // Only trial 1 is listed and rated again; trial 0's entry goes all the same.
    e->neighbourhood = {1};
    e->UpdateQueues();
    EXPECT_EQ(Entries(e->localQueues[0]), (std::vector<Filed>{{0.0, 1, ~1}}));
    EXPECT_EQ(Entries(e->globalQueues[0]), (std::vector<Filed>{{0.0, 1, ~1}}));
}

namespace {

// The filter as a reading of every entry's trial: an entry stays while its
// trial has a slot naming the same partner whose characteristic of the
// queue's kind is not the marker.
template <unsigned N>
void FilterBySlots(const Solver<N>& s, std::vector<CandidateQueue>& local, std::vector<CandidateQueue>& global) {
    auto live = [&s](const QueueEntry& entry, double Neighbour::*characteristic) {
        for (const Neighbour& slot : s.trials[entry.trial].neighbours) {
            if (slot.index == NoIndex) break;
            if (slot.index == entry.neighbour && slot.*characteristic != DBL_MAX) return true;
        }
        return false;
    };
    for (uint32_t q = 0; q < s.bucketCount; ++q) {
        if (s.slopeGrown[q]) global[q].Clear();
        local[q].Filter([&](const QueueEntry& e) { return live(e, &Neighbour::localCharacteristic); });
        global[q].Filter([&](const QueueEntry& e) { return live(e, &Neighbour::globalCharacteristic); });
    }
}

// Insertions as a search makes them, on a constraint, a target and three
// combinations, with a queue drained now and then so that full rebuilds
// follow; before every rating the engine's filter must leave exactly the
// entries, in the order, that reading the trials leaves.
template <unsigned N>
void ExpectFilterAsByReadingTheTrials(uint32_t steps) {
    QuorlithTest::FunctionSet f(N, 1);
    f.Add([](const double* x, const uint32_t*) { return 0.3 - x[0] - 0.5 * x[N - 1]; });
    f.Add([](const double* x, const uint32_t* c) {
        double s = 0.1 * c[0];
        for (unsigned j = 0; j < N; ++j) s += std::sin(9.0 * x[j] + c[0]) + x[j] * x[j];
        return s;
    });
    Solver<N> s(QuorlithTest::UnitBounds(N), {3}, f.Pointers(), Settings{});
    s.Initialize();
    uint32_t compared = 0;
    for (uint32_t i = 0; i < steps; ++i) {
        if (i % 200 == 199) {
            CandidateQueue& drained = s.globalQueues[(i / 200) % s.bucketCount];
            while (drained.count > 0) drained.Pop();
        }
        CandidatePair pair;
        if (!s.PopCandidate(pair, i % 5 == 0)) continue;
        const auto& a = s.trials[pair.trial];
        double x[N];
        for (unsigned j = 0; j < N; ++j) x[j] = a.x[j];
        if (pair.neighbour < 0) {
            const uint32_t face = FaceOfSlot(pair.neighbour);
            x[FaceCoordinate(face)] = (x[FaceCoordinate(face)] + FaceSide(face)) * 0.5;
        } else {
            for (unsigned j = 0; j < N; ++j) x[j] = (x[j] + s.trials[pair.neighbour].x[j]) * 0.5;
        }
        const uint32_t combination = a.combination;
        s.trials.emplace_back(x, combination, Evaluate(s.functions, x, s.CategoricalValuesFor(combination)));
        s.SeedNeighbourhood(pair);
        if (N >= 2) s.GrowNeighbourhood(pair.neighbour >= 0 ? 1 : 2);
        s.UpdateNeighbourhood();
        if (s.UpdateBest(s.trials.back())) s.bestIndex = static_cast<uint32_t>(s.trials.size() - 1);

        std::vector<CandidateQueue> local = s.localQueues;
        std::vector<CandidateQueue> global = s.globalQueues;
        FilterBySlots(s, local, global);
        const bool fullRebuild = s.FilterQueues();
        for (uint32_t q = 0; q < s.bucketCount; ++q) {
            ASSERT_EQ(Entries(s.localQueues[q]), Entries(local[q])) << "N = " << N << ", step " << i << ", bucket " << q;
            ASSERT_EQ(Entries(s.globalQueues[q]), Entries(global[q])) << "N = " << N << ", step " << i << ", bucket " << q;
        }
        s.RateQueues(fullRebuild);
        ++compared;
    }
    EXPECT_GT(compared, steps / 2) << "N = " << N;
}

}  // namespace

TEST(UpdateQueues, FilterLeavesWhatReadingTheTrialsLeavesAlongASearch) {
    ExpectFilterAsByReadingTheTrials<2>(1500);
    ExpectFilterAsByReadingTheTrials<5>(600);
}
