/*
 * Exercises a queue that keeps at most 1000 entries in ascending key order, the lowest at index 0
 * and the highest on top. The flag passed to Insert decides whether an entry that sorts to index 0
 * of a queue with room may be filed there or is turned away. The tests with hand-written keys
 * mostly build a queue through Filled, act on it and compare the pairs that Entries reads back.
 * The final test sends one random stream of offers to two queues, one through Insert and one
 * through SearchedInsert, which spells the rule out step by step, and compares their bytes after
 * each offer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstring>
#include <memory>
#include <random>

#include "engine/queues/candidate_queue.hpp"

using QuorlithSolver::CandidateQueue;
using QuorlithSolver::QueueEntry;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The queue's entries, bottom first, as (key, trial) pairs.
std::vector<std::pair<double, uint32_t>> Entries(const CandidateQueue& q) {
    std::vector<std::pair<double, uint32_t>> out;
    for (uint32_t i = 0; i < q.count; ++i) out.emplace_back(q.active[i].key, q.active[i].trial);
    return out;
}

// Inserts as a full rebuild does, because an incremental insertion into an empty queue files
// nothing and the list would never get started. Every entry gets neighbour 0, so two items with
// equal key and trial count as duplicates. The returned queue is dirty if the list was not empty.
std::unique_ptr<CandidateQueue> Filled(std::initializer_list<std::pair<double, uint32_t>> entries) {
    auto q = std::make_unique<CandidateQueue>();
    for (auto [key, trial] : entries) q->Insert({key, trial, 0}, true);
    return q;
}

}  // namespace

TEST(CandidateQueue, NewQueue) {
    auto q = std::make_unique<CandidateQueue>();
    EXPECT_EQ(q->count, 0u);
    EXPECT_FALSE(q->dirty);
    EXPECT_EQ(q->active, q->first);
    EXPECT_EQ(q->spare, q->second);
    EXPECT_EQ(q->first[999].key, -static_cast<double>(FLT_MAX));
    EXPECT_EQ(q->second[0].trial, 0x7fffffffu);
    EXPECT_EQ(q->second[0].neighbour, 0x7fffffff);
}

TEST(CandidateQueue, InsertionRules) {
    using E = std::vector<std::pair<double, uint32_t>>;
    struct Case {
        const char* name;
        std::initializer_list<std::pair<double, uint32_t>> present;
        QueueEntry entry;
        bool fullRebuild;
        E after;
    } cases[] = {
        {"incremental into empty files nothing", {}, {1.0, 1, 0}, false, {}},
        {"full rebuild into empty", {}, {1.0, 1, 0}, true, {{1.0, 1}}},
        {"below every key, full rebuild", {{2.0, 1}}, {1.0, 2, 0}, true, {{1.0, 2}, {2.0, 1}}},
        {"below every key, incremental", {{2.0, 1}}, {1.0, 2, 0}, false, {{2.0, 1}}},
        {"above the bottom, incremental", {{2.0, 1}}, {3.0, 2, 0}, false, {{2.0, 1}, {3.0, 2}}},
        {"equal to the bottom, incremental", {{2.0, 1}}, {2.0, 2, 0}, false, {{2.0, 1}, {2.0, 2}}},
        {"equal keys: filed last stands highest",
         {{1.0, 1}, {2.0, 2}, {2.0, 3}, {3.0, 4}},
         {2.0, 5, 0},
         false,
         {{1.0, 1}, {2.0, 2}, {2.0, 3}, {2.0, 5}, {3.0, 4}}},
        {"same pair same key is a duplicate", {{1.0, 1}, {2.0, 2}}, {2.0, 2, 0}, true, {{1.0, 1}, {2.0, 2}}},
        {"same pair other key is filed", {{1.0, 1}, {2.0, 2}}, {1.5, 2, 0}, true, {{1.0, 1}, {1.5, 2}, {2.0, 2}}},
        {"other neighbour is another pair", {{2.0, 2}}, {2.0, 2, 1}, false, {{2.0, 2}, {2.0, 2}}},
    };
    for (const Case& c : cases) {
        auto q = Filled(c.present);
        // Filled has already set the flag. Clearing it here shows that Insert sets it by itself,
        // even when the entry is refused or is a duplicate.
        q->dirty = false;
        q->Insert(c.entry, c.fullRebuild);
        EXPECT_EQ(Entries(*q), c.after) << c.name;
        EXPECT_TRUE(q->dirty) << c.name;
    }
}

TEST(CandidateQueue, NaNKeysAreFiledOnlyAtTheBottomOfAFullRebuild) {
    auto q = Filled({{1.0, 1}, {2.0, 2}});
    // No key compares below NaN, so the search ends at index 0, the one place an incremental
    // insertion may not use.
    q->Insert({kNaN, 7, 0}, false);
    EXPECT_EQ(q->count, 2u);
    q->Insert({kNaN, 7, 0}, true);
    q->Insert({kNaN, 7, 0}, true);  // equal to nothing, so never a duplicate
    ASSERT_EQ(q->count, 4u);
    EXPECT_TRUE(std::isnan(q->active[0].key));
    EXPECT_TRUE(std::isnan(q->active[1].key));
    EXPECT_EQ(q->active[2].key, 1.0);
    EXPECT_EQ(q->Top().key, 2.0);
}

TEST(CandidateQueue, FullQueueDropsItsBottom) {
    auto q = std::make_unique<CandidateQueue>();
    // Key and trial are both i, so trial 0 is the bottom and trial 999 the top. The first
    // insertion needs the full rebuild flag to enter the empty queue.
    for (uint32_t i = 0; i < CandidateQueue::QueueCapacity; ++i) q->Insert({static_cast<double>(i), i, 0}, true);
    ASSERT_EQ(q->count, 1000u);

    q->Insert({-1.0, 5000, 0}, true);  // below the bottom: nothing
    EXPECT_EQ(q->active[0].trial, 0u);
    EXPECT_EQ(q->count, 1000u);

    q->Insert({0.0, 5001, 0}, false);  // equal to the bottom: filed, old bottom dropped
    EXPECT_EQ(q->active[0].trial, 5001u);
    EXPECT_EQ(q->active[1].trial, 1u);

    // The 501 entries with keys 0 to 500 lie below 500.5, so the search gives position 501.
    // Dropping the bottom shifts those that remain down by one, and the new entry lands at index
    // 500.
    q->Insert({500.5, 5002, 0}, false);
    EXPECT_EQ(q->count, 1000u);
    EXPECT_EQ(q->active[0].trial, 1u);
    for (uint32_t i = 1; i < q->count; ++i) EXPECT_LE(q->active[i - 1].key, q->active[i].key);
    EXPECT_EQ(q->active[500].trial, 5002u);  // keys 1..500 below it, 501.. above
    EXPECT_EQ(q->Top().trial, 999u);
}

TEST(CandidateQueue, FilterKeepsOrderAndSwapsArrays) {
    auto q = Filled({{1.0, 1}, {2.0, 2}, {3.0, 3}, {4.0, 4}});
    QueueEntry* const before = q->active;
    q->Filter([](const QueueEntry& e) { return e.trial % 2 == 0; });
    EXPECT_EQ(Entries(*q), (std::vector<std::pair<double, uint32_t>>{{2.0, 2}, {4.0, 4}}));
    EXPECT_EQ(q->spare, before);
    q->Filter([](const QueueEntry&) { return true; });
    EXPECT_EQ(q->active, before);
    EXPECT_EQ(Entries(*q), (std::vector<std::pair<double, uint32_t>>{{2.0, 2}, {4.0, 4}}));
    // Cleared so that the next pass, which removes entries, can show that filtering does not set
    // the flag.
    q->dirty = false;
    q->Filter([](const QueueEntry&) { return false; });
    EXPECT_EQ(q->count, 0u);
    EXPECT_FALSE(q->dirty);
    auto empty = std::make_unique<CandidateQueue>();
    empty->Filter([](const QueueEntry&) { return true; });
    EXPECT_EQ(empty->active, empty->second);  // the roles change at every pass
}

TEST(CandidateQueue, PopClearAndTop) {
    auto q = Filled({{1.0, 1}, {2.0, 2}, {3.0, 3}});
    const QueueEntry top = q->Pop();
    EXPECT_EQ(top.key, 3.0);
    EXPECT_EQ(top.trial, 3u);
    EXPECT_EQ(Entries(*q), (std::vector<std::pair<double, uint32_t>>{{1.0, 1}, {2.0, 2}}));
    EXPECT_EQ(q->Top().trial, 2u);
    q->Clear();
    EXPECT_EQ(q->count, 0u);
    EXPECT_TRUE(q->dirty);  // a cleared queue that had insertions stays dirty
}

TEST(CandidateQueue, CopiesPointAtTheirOwnArrays) {
    auto q = Filled({{1.0, 1}, {2.0, 2}});
    // With the arrays' roles exchanged, a copy that merely reset its pointers to the initial state
    // would read the wrong array, and one that copied the pointers would read the source's
    // storage.
    q->Filter([](const QueueEntry&) { return true; });  // second array active now
    auto copy = std::make_unique<CandidateQueue>(*q);
    EXPECT_EQ(copy->active, copy->second);
    EXPECT_EQ(copy->spare, copy->first);
    EXPECT_EQ(Entries(*copy), Entries(*q));
    std::vector<CandidateQueue> queues(2);
    queues.resize(3);  // moves the queues into new storage
    for (const CandidateQueue& c : queues) {
        EXPECT_TRUE(c.active == c.first || c.active == c.second);
        EXPECT_TRUE(c.spare == c.first || c.spare == c.second);
        EXPECT_NE(c.active, c.spare);
    }
}

namespace {

// Insertion by the search alone, without the early refusal of a key below the
// bottom: the rule that Insert must reproduce in every case.
void SearchedInsert(CandidateQueue& q, const QueueEntry& entry, bool fullRebuild) {
    q.dirty = true;
    const double k = entry.key;
    uint32_t p = 0;
    uint32_t len = q.count;
    while (len > 0) {
        const uint32_t half = len / 2;
        // Finds the first key not below k. For keys 1, 2, 2, 3 and k = 2 the probes hit indices 2,
        // 1 and 0 and give p = 1. A NaN compares false and sends the search downwards, so with NaN
        // keys at the bottom the result depends on which indices are probed: NaN, NaN, 1 with k =
        // 2 gives p = 0.
        if (q.active[p + half].key < k) {
            p = p + half + 1;
            len = len - half - 1;
        } else {
            len = half;
        }
    }
    // Steps over the ties so that the newest stands highest, and looks for a duplicate only among
    // equal keys. In the example above p goes from 1 to 3.
    while (p < q.count && q.active[p].key == k) {
        if (q.active[p].trial == entry.trial && q.active[p].neighbour == entry.neighbour) return;
        ++p;
    }
    if (q.count < CandidateQueue::QueueCapacity) {
        if (!fullRebuild && p == 0) return;
        std::memmove(q.active + p + 1, q.active + p, (q.count - p) * sizeof(QueueEntry));
        q.active[p] = entry;
        ++q.count;
    } else {
        if (p == 0) return;
        // Position 0 is overwritten and entries 1 to p - 1 move down, which frees p - 1, while
        // those from p upwards stay where they are. With p = 1 nothing moves and the new entry
        // simply replaces the bottom.
        std::memmove(q.active, q.active + 1, (p - 1) * sizeof(QueueEntry));
        q.active[p - 1] = entry;
    }
}

// Compares bytes, since a NaN key is unequal to itself by value and would make identical queues
// differ.
bool SameEntries(const CandidateQueue& a, const CandidateQueue& b) {
    if (a.count != b.count) return false;
    return std::memcmp(a.active, b.active, a.count * sizeof(QueueEntry)) == 0;
}

}  // namespace

// Long runs of offers past the capacity, with few distinct keys (duplicates
// and ties), with and without NaN keys, and with pops and filters in between:
// the queue must hold the same entries in the same order as the plain search
// gives, after every offer.
TEST(CandidateQueue, EarlyRefusalMatchesTheSearchInEveryState) {
    struct Case {
        const char* name;
        uint32_t distinctKeys;
        double nanShare;
        double fullShare;
    } cases[] = {
        {"ordered keys, mostly incremental", 5000, 0.0, 0.2},
        {"ordered keys, mostly full rebuilds", 5000, 0.0, 0.8},
        {"few keys: ties and duplicates", 7, 0.0, 0.5},
        {"a NaN now and then", 5000, 0.01, 0.5},
        {"many NaNs among few keys", 7, 0.2, 0.5},
    };
    for (const Case& c : cases) {
        std::mt19937_64 random(42);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        auto fast = std::make_unique<CandidateQueue>();
        auto plain = std::make_unique<CandidateQueue>();
        for (uint32_t i = 0; i < 6000; ++i) {
            // Seven distinct keys run from -3.5 to 2.5. With 50 trials and 3 neighbours they allow
            // 1050 different entries, just above the capacity, so repeats are frequent.
            double key = static_cast<double>(random() % c.distinctKeys) - 0.5 * c.distinctKeys;
            if (unit(random) < c.nanShare) key = kNaN;
            const QueueEntry e{key, static_cast<uint32_t>(random() % 50), static_cast<int32_t>(random() % 3)};
            const bool full = unit(random) < c.fullShare;
            fast->Insert(e, full);
            SearchedInsert(*plain, e, full);
            ASSERT_TRUE(SameEntries(*fast, *plain)) << c.name << ", offer " << i;
            // The counts were just found equal, so one check guards both pops.
            if (i % 97 == 0 && fast->count > 0) {
                fast->Pop();
                plain->Pop();
            }
            // Drops the trials divisible by 5 from both queues, so later offers meet a queue with
            // room again and with its two arrays exchanged.
            if (i % 1013 == 0) {
                auto keep = [](const QueueEntry& q) { return q.trial % 5 != 0; };
                fast->Filter(keep);
                plain->Filter(keep);
            }
        }
        // A share of 0.01 gives about 60 NaN offers in 6000. The flag must still be set at the
        // end, whatever pops and filters have removed since.
        EXPECT_EQ(fast->nanOffered, c.nanShare > 0.0) << c.name;
    }
}
