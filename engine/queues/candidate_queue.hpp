#pragma once

// Bounded queue of the candidate pairs of one bucket under one kind of
// characteristic. The entries are kept in ascending key order with the top
// (the largest key, the next to be removed) last. Both arrays live inside the
// queue, so no operation allocates; a filter pass writes the survivors into the
// spare array and exchanges the roles of the two arrays instead of copying back.

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace QuorlithSolver {

// The pair that PopCandidate removes and the search step splits: a trial and
// the index held by one of its neighbour slots.
struct CandidatePair {
    uint32_t trial;
    int32_t neighbour;
};

struct QueueEntry {
    double key;
    uint32_t trial;
    int32_t neighbour;
};

class CandidateQueue {
public:
    static constexpr uint32_t QueueCapacity = 1000;

    uint32_t count = 0;
    // Set by every insertion attempt; only construction clears it.
    bool dirty = false;
    // Set by the first NaN key offered; only construction clears it. Until
    // then the keys stand in ascending order, which lets Insert refuse a key
    // below the bottom without searching.
    bool nanOffered = false;
    QueueEntry first[QueueCapacity];
    QueueEntry second[QueueCapacity];
    QueueEntry* active = first;
    QueueEntry* spare = second;

    CandidateQueue() {
        for (uint32_t i = 0; i < QueueCapacity; ++i) {
            first[i] = {-static_cast<double>(FLT_MAX), 0x7fffffff, 0x7fffffff};
            second[i] = first[i];
        }
    }
    // A copy points at its own arrays, in the same roles as the original's.
    CandidateQueue(const CandidateQueue& other) { *this = other; }
    CandidateQueue& operator=(const CandidateQueue& other) {
        if (this == &other) return *this;
        count = other.count;
        dirty = other.dirty;
        nanOffered = other.nanOffered;
        std::memcpy(first, other.first, sizeof first);
        std::memcpy(second, other.second, sizeof second);
        const bool firstActive = other.active == other.first;
        active = firstActive ? first : second;
        spare = firstActive ? second : first;
        return *this;
    }

    // Files {key, trial, neighbour}. An incremental insertion (fullRebuild
    // false) files only above the present bottom; a full rebuild files anywhere
    // while there is room; a full queue takes only keys not below its bottom,
    // dropping the bottom entry. The same pair under an equal key is not filed
    // twice. A NaN key compares equal to nothing and lands at position 0.
    void Insert(const QueueEntry& entry, bool fullRebuild) {
        dirty = true;
        const double k = entry.key;
        if (std::isnan(k)) nanOffered = true;
        // In ordered keys, a key below the bottom is filed at position 0 or not
        // at all, and only a full rebuild into a queue with room files it. A NaN
        // anywhere in the queue breaks that order, and the search below then
        // decides as it always has.
        if (!nanOffered && count > 0 && k < active[0].key && (!fullRebuild || count == QueueCapacity)) return;
        uint32_t p = 0;
        uint32_t len = count;
        if (!nanOffered) {
            // In ordered keys the first position whose key is not below k is one
            // and the same however it is found; this search halves the range by
            // a select rather than a branch, which mispredicts half the time.
            while (len > 1) {
                const uint32_t half = len / 2;
                p = active[p + half - 1].key < k ? p + half : p;
                len = len - half;
            }
            if (len == 1 && active[p].key < k) ++p;
        } else {
            // Keys out of order: the position depends on the probes, so they
            // are the ones this queue has always made.
            while (len > 0) {
                const uint32_t half = len / 2;
                if (active[p + half].key < k) {
                    p = p + half + 1;
                    len = len - half - 1;
                } else {
                    len = half;
                }
            }
        }
        while (p < count && active[p].key == k) {
            if (active[p].trial == entry.trial && active[p].neighbour == entry.neighbour) return;
            ++p;
        }
        if (count < QueueCapacity) {
            if (!fullRebuild && p == 0) return;
            std::memmove(active + p + 1, active + p, (count - p) * sizeof(QueueEntry));
            active[p] = entry;
            ++count;
        } else {
            if (p == 0) return;
            std::memmove(active, active + 1, (p - 1) * sizeof(QueueEntry));
            active[p - 1] = entry;
        }
    }

    // Keeps the entries for which keep(entry) holds, in their order.
    template <class Predicate>
    void Filter(Predicate keep) {
        uint32_t k = 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (keep(active[i])) spare[k++] = active[i];
        }
        count = k;
        QueueEntry* const swap = active;
        active = spare;
        spare = swap;
    }

    void Clear() { count = 0; }

    // Only for a queue that holds entries.
    const QueueEntry& Top() const { return active[count - 1]; }
    QueueEntry Pop() { return active[--count]; }
};

}  // namespace QuorlithSolver
