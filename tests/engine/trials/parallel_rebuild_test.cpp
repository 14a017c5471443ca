#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <bit>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/solver.hpp"
#include "tests/engine/trials/allocation_probe.hpp"
#include "tests/engine/trials/graph_test_engine.hpp"

using namespace QuorlithSolver;
using QuorlithTest::GraphTestEngine;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

// The team sizes a test compares; 1 is the order that the pass must reproduce.
const int kTeamSizes[] = {1, 2, 3, 4, 7};

// Sets the team size of the passes opened by this thread and restores the
// runtime's default afterwards.
class TeamSize {
public:
    explicit TeamSize(int threads) : saved_(omp_get_max_threads()) { omp_set_num_threads(threads); }
    ~TeamSize() { omp_set_num_threads(saved_); }

private:
    int saved_;
};

// The pass as one thread walking the list in order: the behaviour that the
// parallel pass must give for every team size.
template <unsigned N>
void WalkInListOrder(Solver<N>& s) {
    const double* point = s.trials.back().x;
    for (const uint32_t i : s.neighbourhood) {
        auto& t = s.trials[i];
        if (Solver<N>::BoxContains(t, point)) s.RebuildNeighbours(t);
    }
}

template <unsigned N>
void Put(std::vector<uint64_t>& v, double d) {
    v.push_back(std::bit_cast<uint64_t>(d));
}

// Everything a pass can change, bit for bit.
template <unsigned N>
std::vector<uint64_t> GraphState(const Solver<N>& s) {
    std::vector<uint64_t> v;
    for (const auto& t : s.trials) {
        v.push_back(t.LoadFlags());
        for (const Neighbour& n : t.neighbours) {
            v.push_back(static_cast<uint32_t>(n.index));
            Put<N>(v, n.distance);
            Put<N>(v, n.globalCharacteristic);
            Put<N>(v, n.localCharacteristic);
        }
        Put<N>(v, t.radius);
        Put<N>(v, t.slope);
        for (const double b : t.box) Put<N>(v, b);
    }
    for (const double b : s.bucketSlope) Put<N>(v, b);
    for (const uint8_t g : s.slopeGrown) v.push_back(g);
    Put<N>(v, s.maxSlope);
    return v;
}

size_t FirstDifference(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

}  // namespace

TEST(UpdateNeighbourhood, RebuildsTheListedTrialsWhoseBoxHoldsTheNewPoint) {
    // Listed trials 0 to 5 around the new trial 6; each box is set by hand.
    struct Listed {
        const char* name;
        std::vector<double> box;
        bool rebuilt;
    };
    const std::vector<Listed> listed = {
        {"unset box", {DBL_MAX, 0.0, 0.0, 0.0}, true},
        {"new point on lo_0", {0.5, 0.9, 0.1, 0.9}, true},
        {"new point on the corner hi_0, hi_1", {0.1, 0.5, 0.1, 0.5}, true},
        {"a hair short in coordinate 1", {0.1, 0.9, 0.1, std::nextafter(0.5, 0.0)}, false},
        {"a hair past in coordinate 0", {std::nextafter(0.5, 1.0), 0.9, 0.1, 0.9}, false},
        {"far away", {0.8, 0.9, 0.8, 0.9}, false},
    };
    for (const bool nanPoint : {false, true}) {
        for (const int threads : kTeamSizes) {
            const TeamSize team(threads);
            GraphTestEngine<2> e;
            for (size_t i = 0; i < listed.size(); ++i) {
                const uint32_t t = e.Add({0.2 + 0.1 * static_cast<double>(i), 0.3}, 1.0);
                for (unsigned k = 0; k < 4; ++k) e[t].box[k] = listed[i].box[k];
                e[t].radius = 0.123;
                e[t].slope = 4.5;
                e.Slots(t, {~0});
                e[t].SetFlags(TouchesBoundary);
            }
            const uint32_t newest = nanPoint ? e.Add({NaN, NaN}, 1.0) : e.Add({0.5, 0.5}, 1.0);
            Solver<2>::BoxReset(e[newest]);
            e.List({newest, 0, 1, 2, 3, 4, 5});
            e.solver.best = {0, 1.0};
            e.solver.UpdateNeighbourhood();

            EXPECT_TRUE(e[newest].HasFlags(NeighboursBuilt)) << threads << " threads: the new trial is always rebuilt";
            for (size_t i = 0; i < listed.size(); ++i) {
                const auto& t = e[static_cast<uint32_t>(i)];
                const std::string what = std::string(listed[i].name) + (nanPoint ? ", NaN point, " : ", ") +
                                         std::to_string(threads) + " threads";
                const bool rebuilt = listed[i].rebuilt || nanPoint;  // NaN coordinates exclude nothing
                EXPECT_EQ(t.HasFlags(NeighboursBuilt), rebuilt) << what;
                if (!rebuilt) {
                    EXPECT_EQ(t.radius, 0.123) << what;
                    EXPECT_EQ(t.slope, 4.5) << what;
                    EXPECT_EQ(t.neighbours[0].index, ~0) << what;
                    EXPECT_EQ(t.LoadFlags(), TouchesBoundary | InNeighbourhood) << what;
                    for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(t.box[k], listed[i].box[k]) << what;
                }
            }
        }
    }
}

TEST(UpdateNeighbourhood, EmptyListRebuildsNothing) {
    GraphTestEngine<2> e;
    e.Add({0.5, 0.5}, 1.0);
    e.solver.UpdateNeighbourhood();
    EXPECT_FALSE(e[0].HasFlags(NeighboursBuilt));
    EXPECT_EQ(e[0].radius, FltMax);
}

TEST(UpdateNeighbourhood, SlopeStatisticsAreMaximaWhateverTheTeam) {
    // x (0.5, 0.5) value 0, z (0.25, 0.5) value 1.25, and the new trial y
    // (0.75, 0.5) value 0.75. y and z are rebuilt, each choosing x first and
    // passing over the other, which lies behind x: slopes 3.0 and 5.0. x's box
    // misses y, so x is not rebuilt.
    struct Case {
        double bucketBefore;
        double maxBefore;
        double bucketAfter;
        uint8_t grown;
        double maxAfter;
    } cases[] = {
        {4.0, 4.0, 5.0, 1, 5.0},
        {4.0, 9.0, 5.0, 1, 9.0},
        {6.0, 6.0, 6.0, 0, 6.0},
        {0.0, 0.0, 5.0, 1, 5.0},
    };
    for (const Case& c : cases) {
        for (const int threads : kTeamSizes) {
            const TeamSize team(threads);
            GraphTestEngine<2> e;
            const uint32_t x = e.Add({0.5, 0.5}, 0.0);
            const uint32_t z = e.Add({0.25, 0.5}, 1.25);
            const uint32_t y = e.Add({0.75, 0.5}, 0.75);
            Solver<2>::BoxReset(e[x]);
            Solver<2>::BoxReset(e[y]);
            e.List({y, z, x});
            e.solver.best = {0, 0.0};
            e.solver.bucketSlope[0] = c.bucketBefore;
            e.solver.maxSlope = c.maxBefore;
            e.solver.UpdateNeighbourhood();
            EXPECT_EQ(e[y].slope, 3.0);
            EXPECT_EQ(e[z].slope, 5.0);
            EXPECT_FALSE(e[x].HasFlags(NeighboursBuilt));
            EXPECT_EQ(e.solver.bucketSlope[0], c.bucketAfter) << c.bucketBefore << ", " << threads << " threads";
            EXPECT_EQ(e.solver.slopeGrown[0], c.grown) << c.bucketBefore << ", " << threads << " threads";
            EXPECT_EQ(e.solver.maxSlope, c.maxAfter) << c.bucketBefore << ", " << threads << " threads";
        }
    }
}

TEST(UpdateNeighbourhood, LocalMinimumIsSettledAsByOneThreadInListOrder) {
    // u at (0.5, 0.5), value 1, with radius 0.1 from its last rebuild: its own
    // rebuild admits nothing and sets LocalMinimum. t at (0.8, 0.5), value 0,
    // radius still unlimited: it admits u and clears u's flag. Where t is not
    // the newest trial, n at (0.2, 0.5) is, with a high value, and t has an
    // unlisted previous neighbour w, higher than t, which t clears directly.
    struct Case {
        const char* name;
        bool tIsNewest;
        bool tBeforeU;
        bool uBoxHoldsTheNewPoint;
        bool uMinimum;
    } cases[] = {
        {"t's clear comes earlier in the list: u's own decision stands", true, true, true, true},
        {"t's clear comes earlier, newest elsewhere", false, true, true, true},
        {"t's clear comes later in the list and overrides", false, false, true, false},
        {"u not rebuilt keeps the clear", true, true, false, false},
    };
    for (const Case& c : cases) {
        for (const int threads : kTeamSizes) {
            const TeamSize team(threads);
            std::vector<std::vector<uint64_t>> outcomes;
            for (const bool reference : {true, false}) {
                GraphTestEngine<2> e;
                const uint32_t u = e.Add({0.5, 0.5}, 1.0);
                const uint32_t w = e.Add({0.9, 0.5}, 2.0);
                e[u].radius = 0.1;
                e[u].SetFlags(c.uMinimum ? 0u : LocalMinimum);
                e[w].SetFlags(LocalMinimum);
                const uint32_t t = e.Add({0.8, 0.5}, 0.0);
                uint32_t n = t;
                if (!c.tIsNewest) {
                    n = e.Add({0.2, 0.5}, 5.0);
                    e.Slots(t, {static_cast<int32_t>(w)});
                }
                Solver<2>::BoxReset(e[n]);
                if (!c.uBoxHoldsTheNewPoint) Solver<2>::BoxReset(e[u]);
                if (c.tIsNewest) {
                    e.List({t, u});
                } else if (c.tBeforeU) {
                    e.List({n, t, u});
                } else {
                    e.List({n, u, t});
                }
                e.solver.best = {0, 0.0};
                if (reference) {
                    WalkInListOrder(e.solver);
                } else {
                    e.solver.UpdateNeighbourhood();
                }
                EXPECT_EQ(e[u].HasFlags(LocalMinimum), c.uMinimum) << c.name << ", " << threads << " threads";
                EXPECT_TRUE(e[t].HasFlags(LocalMinimum)) << c.name << ", " << threads << " threads";
                EXPECT_EQ(e[w].HasFlags(LocalMinimum), c.tIsNewest) << c.name << ", " << threads << " threads";
                outcomes.push_back(GraphState(e.solver));
            }
            EXPECT_EQ(outcomes[0], outcomes[1]) << c.name << ", " << threads << " threads";
        }
    }
}

namespace {

// A search-like history of insertions, each repaired by `pass`; after each
// insertion the log takes the slope statistics and the LocalMinimum flags of
// the listed trials, and the grown marker is cleared as the queue update does.
template <unsigned N>
struct History {
    std::unique_ptr<GraphTestEngine<N>> engine = std::make_unique<GraphTestEngine<N>>();
    std::vector<uint64_t> log;

    History(uint32_t insertions, const std::function<void(Solver<N>&)>& pass) {
        engine->Grow(insertions, 20240611, pass, [this](Solver<N>& s) {
            log.push_back(s.slopeGrown[0]);
            log.push_back(std::bit_cast<uint64_t>(s.bucketSlope[0]));
            log.push_back(std::bit_cast<uint64_t>(s.maxSlope));
            for (const uint32_t i : s.neighbourhood) log.push_back(s.trials[i].LoadFlags() & LocalMinimum);
            s.slopeGrown[0] = 0;
        });
    }
};

template <class T>
class ParallelRebuild : public ::testing::Test {};
using Dimensions = ::testing::Types<std::integral_constant<unsigned, 2>, std::integral_constant<unsigned, 5>,
                                    std::integral_constant<unsigned, 32>>;
TYPED_TEST_SUITE(ParallelRebuild, Dimensions);

template <unsigned N>
constexpr uint32_t Insertions() {
    return N == 2 ? 1500 : N == 5 ? 400 : 40;
}

}  // namespace

TYPED_TEST(ParallelRebuild, OneThreadAndSeveralGiveTheSameGraphBitForBit) {
    constexpr unsigned N = TypeParam::value;
    std::unique_ptr<History<N>> reference;
    {
        const TeamSize team(1);
        reference = std::make_unique<History<N>>(Insertions<N>(), [](Solver<N>& s) { WalkInListOrder(s); });
    }
    const std::vector<uint64_t> expected = GraphState(reference->engine->solver);
    uint64_t minima = 0;
    for (const auto& t : reference->engine->solver.trials) minima += t.HasFlags(LocalMinimum);
    EXPECT_GT(minima, 0u) << "the history should leave some local minima to compare";

    for (const int threads : kTeamSizes) {
        const TeamSize team(threads);
        History<N> h(Insertions<N>(), [](Solver<N>& s) { s.UpdateNeighbourhood(); });
        const std::vector<uint64_t> got = GraphState(h.engine->solver);
        EXPECT_EQ(h.engine->solver.trials.size(), reference->engine->solver.trials.size());
        EXPECT_TRUE(got == expected) << threads << " threads: first difference at word "
                                     << FirstDifference(got, expected) << " of " << expected.size();
        EXPECT_TRUE(h.log == reference->log) << threads << " threads: pass logs differ at word "
                                             << FirstDifference(h.log, reference->log);
    }
}

TYPED_TEST(ParallelRebuild, SteadyStateAllocatesNothing) {
    constexpr unsigned N = TypeParam::value;
    for (const int threads : {1, 4}) {
        const TeamSize team(threads);
        // The scratch is per thread and per N, shared by every engine: a first
        // history of the same insertions grows it to everything the second needs.
        History<N> warmUp(Insertions<N>() / 3, [](Solver<N>& s) { s.UpdateNeighbourhood(); });
        long passAllocations = 0;
        bool first = true;
        History<N> measured(Insertions<N>() / 3, [&](Solver<N>& s) {
            // The engine's first pass reserves its pass scratch once.
            QuorlithTest::allocations.store(0);
            QuorlithTest::countAllocations.store(!first);
            s.UpdateNeighbourhood();
            QuorlithTest::countAllocations.store(false);
            passAllocations += QuorlithTest::allocations.load();
            first = false;
        });
        EXPECT_EQ(passAllocations, 0) << threads << " threads";
    }
}

TEST(UpdateNeighbourhood, AnExceptionInARebuildIsThrownAfterThePassCompletes) {
    // N = 3 is used by no other test of this program, so the scratch of every
    // thread is still empty and each rebuild must grow it. On a team of two,
    // the second thread's rebuilds (the second half of the list) fail.
    const TeamSize team(2);
    GraphTestEngine<3> e;
    const uint32_t high = e.Add({0.3, 0.5, 0.5}, 9.0);
    const uint32_t a = e.Add({0.6, 0.5, 0.5}, 2.0);
    const uint32_t b = e.Add({0.4, 0.6, 0.5}, 3.0);
    const uint32_t newest = e.Add({0.5, 0.5, 0.5}, 1.0);
    for (const uint32_t i : {high, a, b}) e[i].SetFlags(LocalMinimum);
    Solver<3>::BoxReset(e[newest]);
    e.List({newest, a, b, high});
    e.solver.best = {0, 1.0};
    e.solver.passMarks.reserve(e.solver.neighbourhood.capacity());  // the pass itself allocates nothing then

    QuorlithTest::failOffTheCallersThread.store(true);
    bool threw = false;
    try {
        e.solver.UpdateNeighbourhood();
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    QuorlithTest::failOffTheCallersThread.store(false);

    EXPECT_TRUE(threw);
    EXPECT_TRUE(e[newest].HasFlags(NeighboursBuilt));
    EXPECT_TRUE(e[a].HasFlags(NeighboursBuilt));
    EXPECT_FALSE(e[b].HasFlags(NeighboursBuilt));
    EXPECT_FALSE(e[high].HasFlags(NeighboursBuilt));
    EXPECT_EQ(e[high].radius, FltMax) << "a failed rebuild leaves its trial as it was";
    EXPECT_EQ(e[high].neighbours[0].index, NoIndex);
    // The clears of the completed rebuilds are applied all the same.
    EXPECT_FALSE(e[high].HasFlags(LocalMinimum));
    EXPECT_FALSE(e[b].HasFlags(LocalMinimum));
}
