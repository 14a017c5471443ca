/*
 * Checks which bucket PopCandidate takes a candidate from, with slopes, minima and the best index
 * set by hand and entries filed under known keys. A bucket's score is its top key divided by its
 * slope, and the highest score wins. With several functions, the buckets of the best trial's
 * function also gain from that function's minimum and the bias. The flag passed to PopCandidate
 * selects the local or the global queues. A successful call removes the winning entry and fills
 * the pair; a failed one leaves both as they were.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "engine/solver.hpp"
#include "tests/engine/queues/queue_test_engine.hpp"

using namespace QuorlithSolver;
using QuorlithTest::Entries;
using QuorlithTest::Filed;
using QuorlithTest::QueueTestEngine;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr CandidatePair kUntouched{0xdeadbeef, -12345};

// Every queue of both kinds, for comparing before and after a call.
template <unsigned N>
std::vector<std::vector<Filed>> AllQueues(Solver<N>& s) {
    // Local queues come first, so index b of the result is the local queue of bucket b;
    // BucketChoice relies on this order.
    std::vector<std::vector<Filed>> out;
    for (const CandidateQueue& q : s.localQueues) out.push_back(Entries(q));
    for (const CandidateQueue& q : s.globalQueues) out.push_back(Entries(q));
    return out;
}

}  // namespace

// Each bucket's local queue holds one entry of the case's key (or none), naming
// the bucket as its trial.
TEST(PopCandidate, BucketChoice) {
    struct Case {
        const char* name;
        unsigned functions;
        // Two functions with counts {2} make four buckets, two for each function; an empty list
        // gives each function one bucket.
        std::vector<uint32_t> counts;
        std::vector<std::optional<double>> topKeys;  // none: the queue is empty
        // A zero slope is replaced only as the divisor, not in the bias term. With keys 0.6 and
        // 1.0, slopes 1 and 0, maxSlope 2 and bias 3, bucket 1 scores 1.0 / 2 = 0.5 and loses to
        // 0.6; multiplying the bias by the replacement 2 would have made it win.
        std::vector<double> bucketSlope;
        double maxSlope;
        int32_t bestIndex;
        // With slopes of 1 and the best at function 1, a minimum of -5 turns the keys 6 and 4 into
        // 1 and -1, so bucket 1 wins with 2. A minimum of -3 turns 6 into 3, and bucket 2 wins.
        std::vector<double> minValue;
        double bias;
        int chosen;  // -1: no bucket qualifies
    } cases[] = {
        {"equal scores: the lower bucket", 1, {3}, {std::nullopt, 2.0, 1.0}, {1.0, 2.0, 1.0}, 2.0, 0, {0.0}, 0.0, 1},
        {"zero slope stands in for maxSlope", 1, {2}, {3.0, 5.0}, {0.0, 4.0}, 4.0, 0, {0.0}, 0.0, 1},
        {"zero slopes and maxSlope divide by 1", 1, {2}, {2.0, 3.0}, {0.0, 0.0}, 0.0, 0, {0.0}, 0.0, 1},
        {"one function: no shift", 1, {2}, {1.0, 8.0}, {1.0, 4.0}, 4.0, 0, {100.0}, 5.0, 1},
        // Function 1 is the target: buckets 2 and 3 are shifted by minValue[1].
        {"constraints: only the best index is shifted", 2, {2}, {1.0, 2.0, 6.0, 4.0}, {1.0, 1.0, 1.0, 1.0}, 1.0, 1,
         {-1000.0, -5.0}, 0.0, 1},
        {"the shift wins a bucket", 2, {2}, {1.0, 2.0, 6.0, 4.0}, {1.0, 1.0, 1.0, 1.0}, 1.0, 1, {-1000.0, -3.0},
         0.0, 2},
        {"bias times the raw zero slope", 2, {}, {0.6, 1.0}, {1.0, 0.0}, 2.0, 1, {0.0, 0.0}, 3.0, 0},
        {"bias times a positive slope", 2, {}, {0.6, 1.0}, {1.0, 2.0}, 2.0, 1, {0.0, 0.0}, 3.0, 1},
        {"best at a constraint shifts its buckets", 3, {}, {1.0, 0.5, std::nullopt}, {1.0, 1.0, 1.0}, 1.0, 1,
         {0.0, 0.75, 0.0}, 0.0, 1},
        {"no best yet: no shift", 2, {}, {1.0, 0.5}, {1.0, 1.0}, 1.0, -1, {0.0, 100.0}, 1.0, 0},
        {"NaN key never wins", 1, {2}, {kNaN, -5.0}, {1.0, 1.0}, 1.0, 0, {0.0}, 0.0, 1},
        {"NaN slope never wins", 1, {2}, {9.0, -5.0}, {kNaN, 1.0}, 1.0, 0, {0.0}, 0.0, 1},
        {"infinite score wins", 1, {2}, {1.0, kInf}, {1.0, 1.0}, 1.0, 0, {0.0}, 0.0, 1},
        {"-FLT_MAX never wins", 1, {2}, {-FltMax, std::nullopt}, {1.0, 1.0}, 1.0, 0, {0.0}, 0.0, -1},
        {"below -FLT_MAX never wins", 1, {2}, {-FltMax, -FltMax}, {0.5, 1.0}, 1.0, 0, {0.0}, 0.0, -1},
        {"every score NaN", 1, {2}, {kNaN, kNaN}, {1.0, 1.0}, 1.0, 0, {0.0}, 0.0, -1},
        {"every queue empty", 2, {2}, {std::nullopt, std::nullopt, std::nullopt, std::nullopt}, {1.0, 1.0, 1.0, 1.0},
         1.0, 1, {0.0, 0.0}, 0.0, -1},
    };
    for (const Case& c : cases) {
        Settings settings;
        settings.bestFunctionBias = c.bias;
        QueueTestEngine<2> e(c.functions, c.counts, settings);
        ASSERT_EQ(e->bucketCount, c.topKeys.size()) << c.name;
        for (uint32_t b = 0; b < e->bucketCount; ++b) {
            if (!c.topKeys[b]) continue;
            e->localQueues[b].Insert({*c.topKeys[b], b, ~1}, true);
        }
        e->bucketSlope = c.bucketSlope;
        e->maxSlope = c.maxSlope;
        // The best value stays 0.0 in every case, so a shift taken from it instead of minValue
        // would choose the wrong bucket in the shift cases.
        e->best = {c.bestIndex, 0.0};
        e->minValue = c.minValue;
        std::vector<std::vector<Filed>> expected = AllQueues(*e);

        CandidatePair pair = kUntouched;
        const bool found = e->PopCandidate(pair, true);

        EXPECT_EQ(found, c.chosen >= 0) << c.name;
        if (c.chosen >= 0) {
            EXPECT_EQ(pair.trial, static_cast<uint32_t>(c.chosen)) << c.name;
            EXPECT_EQ(pair.neighbour, ~1) << c.name;
            // Each local queue holds at most one entry, so this removes exactly the popped one;
            // all other queues must compare unchanged.
            expected[c.chosen].pop_back();
        } else {
            EXPECT_EQ(pair.trial, kUntouched.trial) << c.name;
            EXPECT_EQ(pair.neighbour, kUntouched.neighbour) << c.name;
        }
        EXPECT_EQ(AllQueues(*e), expected) << c.name;
    }
}

TEST(PopCandidate, LocalAndGlobalQueuesNeverMix) {
    QueueTestEngine<2> e(1, {2});
    e->bucketSlope = {1.0, 1.0};
    e->maxSlope = 1.0;
    e->best = {0, 0.0};
    // The local score of 100 is far above the global score of 1, so a choice made across both
    // kinds would return trial 10 first.
    e->localQueues[0].Insert({100.0, 10, 1}, true);
    e->globalQueues[1].Insert({1.0, 11, 2}, true);

    CandidatePair pair = kUntouched;
    ASSERT_TRUE(e->PopCandidate(pair, false));
    EXPECT_EQ(pair.trial, 11u);
    EXPECT_EQ(pair.neighbour, 2);
    EXPECT_EQ(e->localQueues[0].count, 1u);

    pair = kUntouched;
    EXPECT_FALSE(e->PopCandidate(pair, false));  // the local entry is no stand-in
    EXPECT_EQ(pair.trial, kUntouched.trial);
    EXPECT_EQ(e->localQueues[0].count, 1u);

    ASSERT_TRUE(e->PopCandidate(pair, true));
    EXPECT_EQ(pair.trial, 10u);
}

TEST(PopCandidate, SuccessivePopsWalkDownTheQueuesThenReportNone) {
    QueueTestEngine<2> e(1, {2});
    e->bucketSlope = {1.0, 2.0};
    e->maxSlope = 2.0;
    e->best = {0, 0.0};
    // Bucket 0 scores 3.0 and, once trial 2 is gone, 1.0. Bucket 1 scores 4.0 / 2.0 = 2.0 and
    // falls between them, so the order 2, 3, 1 needs a fresh choice of bucket at every pop.
    e->globalQueues[0].Insert({1.0, 1, 0}, true);
    e->globalQueues[0].Insert({3.0, 2, 0}, true);
    e->globalQueues[1].Insert({4.0, 3, 0}, true);  // score 2.0

    std::vector<uint32_t> order;
    CandidatePair pair = kUntouched;
    while (e->PopCandidate(pair, false)) order.push_back(pair.trial);
    EXPECT_EQ(order, (std::vector<uint32_t>{2, 3, 1}));
    for (const CandidateQueue& q : e->globalQueues) {
        EXPECT_EQ(q.count, 0u);
        EXPECT_TRUE(q.dirty);  // popping leaves the queue dirty: the next update is full
    }
}
