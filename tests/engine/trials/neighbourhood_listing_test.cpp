/*
 * Checks how the solver lists the trials around its newest one and how it keeps that trial's box.
 * Resetting drops the old list and its marks, seeding starts a new list from the newest trial and
 * its one or two partners, and growing follows neighbour slots outward ring by ring. The steps
 * share the neighbourhood list, the InNeighbourhood flag that keeps a trial from being listed
 * twice, and the newest trial's box, which decides who may join in the last ring. The newest trial
 * is the last one added, so the order of insertion matters, and seeding has to come before
 * growing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/solver.hpp"
#include "tests/engine/trials/graph_test_engine.hpp"

using namespace QuorlithSolver;
using QuorlithTest::GraphTestEngine;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

// Edges come in pairs per coordinate: lo_0, hi_0, lo_1, hi_1 and so on.
template <unsigned N>
std::vector<double> Box(const typename Solver<N>::Test& t) {
    return std::vector<double>(t.box, t.box + 2 * N);
}

// Scans all trials rather than the list, so a mark left behind on an unlisted trial shows up too.
// The result is in ascending index order, not list order.
template <unsigned N>
std::vector<uint32_t> Marked(GraphTestEngine<N>& e) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < e.solver.trials.size(); ++i)
        if (e[i].HasFlags(InNeighbourhood)) v.push_back(i);
    return v;
}

}  // namespace

TEST(ResetNeighbourhood, ClearsBothMarksOfTheOldListOnlyAndListsTheNewestTrial) {
    GraphTestEngine<2> e;
    for (int i = 0; i < 5; ++i) e.Add({0.1 * i, 0.5}, 1.0);
    e[0].SetFlags(InNeighbourhood | NeighboursBuilt);  // not in the old list: left alone
    // Two further flags are set to show that only the two marks are cleared and the rest of the
    // word survives.
    e[1].SetFlags(InNeighbourhood | NeighboursBuilt | LocalMinimum | ModelPoint);
    e[2].SetFlags(NeighboursBuilt | TouchesBoundary);
    e[3].SetFlags(InNeighbourhood | NeighboursBuilt | LocalStep);
    e[4].SetFlags(NeighboursBuilt);  // the newest trial
    // The local model step may leave a trial listed twice.
    e.solver.neighbourhood = {2, 1, 3, 1};
    e.solver.ResetNeighbourhood();

    // The newest trial is listed without being given the InNeighbourhood mark, and it keeps
    // NeighboursBuilt because it was not in the old list.
    EXPECT_EQ(e.solver.neighbourhood, (std::vector<uint32_t>{4}));
    EXPECT_EQ(e[0].LoadFlags(), InNeighbourhood | NeighboursBuilt);
    EXPECT_EQ(e[1].LoadFlags(), LocalMinimum | ModelPoint);
    EXPECT_EQ(e[2].LoadFlags(), TouchesBoundary);
    EXPECT_EQ(e[3].LoadFlags(), LocalStep);
    EXPECT_EQ(e[4].LoadFlags(), NeighboursBuilt);

    e.solver.neighbourhood.clear();  // as before the first insertion
    e.solver.ResetNeighbourhood();
    EXPECT_EQ(e.solver.neighbourhood, (std::vector<uint32_t>{4}));
    EXPECT_EQ(e[0].LoadFlags(), InNeighbourhood | NeighboursBuilt);
}

TEST(SeedNeighbourhood, ListAndBoxOfEachForm) {
    // a = trial 1 at (0.3, 0.6), b = trial 2 at (0.45, 0.2), the newest trial
    // T = trial 4 at (0.4, 0.5); trial 3 stood in the previous list.
    struct Case {
        const char* name;
        // Selects the overload that takes a single trial; the neighbour column is then not used.
        bool onePartner;
        // A negative value is the complement of a face number, and face 2j is the lower and 2j + 1
        // the upper face of coordinate j. With ~2 the box of T and a, {0.3, 0.4, 0.5, 0.6}, gets
        // lo_1 = 0.0.
        int32_t neighbour;
        std::vector<uint32_t> list;
        std::vector<double> box;
    } cases[] = {
        {"lower face of coordinate 1", false, ~2, {4, 1}, {0.3, 0.4, 0.0, 0.6}},
        {"upper face of coordinate 0", false, ~1, {4, 1}, {0.3, 1.0, 0.5, 0.6}},
        {"trial partner", false, 2, {4, 1, 2}, {0.3, 0.45, 0.2, 0.6}},
        {"one parent", true, 0, {4, 1}, {0.3, 0.4, 0.5, 0.6}},
    };
    for (const Case& c : cases) {
        GraphTestEngine<2> e;
        e.Add({0.9, 0.9}, 1.0);
        e.Add({0.3, 0.6}, 1.0);
        e.Add({0.45, 0.2}, 1.0);
        e.Add({0.1, 0.1}, 1.0);
        e.Add({0.4, 0.5}, 1.0);
        // Trials 0 and 3 are in no expected list, so the check of the marks below also fails if
        // seeding leaves the previous list marked.
        e.List({0, 3});
        if (c.onePartner) {
            e.solver.SeedNeighbourhood(1u);
        } else {
            e.solver.SeedNeighbourhood(CandidatePair{1, c.neighbour});
        }
        EXPECT_EQ(e.solver.neighbourhood, c.list) << c.name;
        EXPECT_EQ(Box<2>(e[4]), c.box) << c.name;
        // Leaves out the newest trial at the front; the remaining entries are already ascending,
        // as Marked returns them.
        const std::vector<uint32_t> marked(c.list.begin() + 1, c.list.end());
        EXPECT_EQ(Marked(e), marked) << c.name << ": the newest trial and a face are never marked";
    }
}

TEST(SeedNeighbourhood, OneCoordinate) {
    GraphTestEngine<1> e;
    e.Add({0.2}, 1.0);
    e.Add({0.7}, 1.0);
    e.Add({0.5}, 1.0);
    e.solver.SeedNeighbourhood(CandidatePair{0, 1});
    EXPECT_EQ(e.solver.neighbourhood, (std::vector<uint32_t>{2, 0, 1}));
    EXPECT_EQ(Box<1>(e[2]), (std::vector<double>{0.2, 0.7}));
    // Seeding again starts afresh: trial 0 loses its mark, and the lower edge returns from 0.2 to
    // the new trial's own 0.5.
    e.solver.SeedNeighbourhood(CandidatePair{1, ~1});
    EXPECT_EQ(e.solver.neighbourhood, (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(Box<1>(e[2]), (std::vector<double>{0.5, 1.0}));
    EXPECT_EQ(Marked(e), (std::vector<uint32_t>{1}));
}

// A graph laid by hand around the newest trial T = (0.5, 0.5), split from
// a = (0.4, 0.5) and b = (0.6, 0.5). Ring 0 reaches c (from a, then again
// from b) and d, and a's face 2; ring 1 reaches e and f from c, and f again,
// g on the edge of the box that ring 0 leaves and h a hair outside it from d;
// ring 2 reaches i from f.
class RingWalk : public ::testing::Test {
protected:
    // The names serve as trial indexes, so they must stay in the order of the Add calls below,
    // with T last as the newest trial.
    enum : uint32_t { A, B, C, D, E, F, G, H, I, T };
    void SetUp() override {
        e.Add({0.4, 0.5}, 1.0);
        e.Add({0.6, 0.5}, 1.0);
        e.Add({0.45, 0.3}, 1.0);
        e.Add({0.7, 0.55}, 1.0);
        e.Add({0.65, 0.4}, 1.0);
        e.Add({0.8, 0.5}, 1.0);
        e.Add({0.7, 0.3}, 1.0);
        // One representable step above d's 0.7, to tell an inclusive edge from a rounded one.
        e.Add({std::nextafter(0.7, 1.0), 0.4}, 1.0);
        e.Add({0.75, 0.45}, 1.0);
        e.Add({0.5, 0.5}, 1.0);
        e.Slots(A, {~2, C, B});
        e.Slots(B, {D, C, A});
        e.Slots(C, {E, F, A});
        e.Slots(D, {F, G, H, ~1});
        e.Slots(E, {A, ~1});
        e.Slots(F, {I});
        e.Slots(I, {F});
        // Leaves the list {T, A, B} and the box {0.4, 0.6, 0.5, 0.5}, from which both walks start.
        e.solver.SeedNeighbourhood(CandidatePair{A, B});
    }
    GraphTestEngine<2> e;
};

TEST_F(RingWalk, OneGrowingRingThenOnlyTrialsInsideTheBox) {
    // The argument counts the rings that grow the box; one more ring follows that only lists
    // trials inside it. Ring 0 takes lo_1 to 0.0 by a's face, then hi_0 to 0.7 and hi_1 to 0.55 by
    // d.
    e.solver.GrowNeighbourhood(1);
    // f and h lie outside [0.4, 0.7] x [0.0, 0.55]: tested (f twice) and left
    // unmarked; g on its edge is inside. Later faces (d's, e's) set nothing.
    EXPECT_EQ(e.solver.neighbourhood, (std::vector<uint32_t>{T, A, B, C, D, E, G}));
    EXPECT_EQ(Box<2>(e[T]), (std::vector<double>{0.4, 0.7, 0.0, 0.55}));
    EXPECT_EQ(Marked(e), (std::vector<uint32_t>{A, B, C, D, E, G}));
}

TEST_F(RingWalk, TwoGrowingRingsListTheNeighboursOfNeighbours) {
    e.solver.GrowNeighbourhood(2);
    // Ring 1 grows the box to f's 0.8 and d's upper face; ring 2 lists i inside it.
    EXPECT_EQ(e.solver.neighbourhood, (std::vector<uint32_t>{T, A, B, C, D, E, F, G, H, I}));
    EXPECT_EQ(Box<2>(e[T]), (std::vector<double>{0.4, 1.0, 0.0, 0.55}));
    EXPECT_EQ(Marked(e), (std::vector<uint32_t>{A, B, C, D, E, F, G, H, I}));
}

TEST(GrowNeighbourhood, StartingTrialsLinkingOnlyFacesEndAfterTheFirstRing) {
    GraphTestEngine<2> e;
    e.Add({0.3, 0.6}, 1.0);
    e.Add({0.4, 0.5}, 1.0);
    // Faces 0 and 3 move lo_0 to 0.0 and hi_1 to 1.0 but add no trial, so the next ring has
    // nothing to start from.
    e.Slots(0, {~0, ~3});
    e.solver.SeedNeighbourhood(0u);
    e.solver.GrowNeighbourhood(2);
    EXPECT_EQ(e.solver.neighbourhood, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(Box<2>(e[1]), (std::vector<double>{0.0, 0.4, 0.5, 1.0}));
}

// The NaN cases hold only if a point is excluded by a comparison that is true, below lo or above
// hi. Testing for lo <= p <= hi instead would turn them round.
TEST(BoxContains, EdgesBelongNaNNeverExcludesUnsetContainsAll) {
    GraphTestEngine<2> e;
    e.Add({0.5, 0.5}, 1.0);
    auto& t = e[0];
    // The edge cases reuse these same constants, so that point and edge are bit for bit equal.
    const double lo0 = 0.2, hi0 = 0.6, lo1 = 0.3, hi1 = 0.7;
    struct Case {
        const char* name;
        std::vector<double> box;
        double p0, p1;
        bool inside;
    } cases[] = {
        {"inside", {lo0, hi0, lo1, hi1}, 0.4, 0.5, true},
        {"on the lower edge", {lo0, hi0, lo1, hi1}, lo0, 0.5, true},
        {"on the upper corner", {lo0, hi0, lo1, hi1}, hi0, hi1, true},
        {"a hair below lo_0", {lo0, hi0, lo1, hi1}, std::nextafter(lo0, 0.0), 0.5, false},
        {"a hair above hi_1", {lo0, hi0, lo1, hi1}, 0.4, std::nextafter(hi1, 1.0), false},
        {"outside in coordinate 1 only", {lo0, hi0, lo1, hi1}, 0.4, 0.9, false},
        {"NaN coordinate", {lo0, hi0, lo1, hi1}, NaN, 0.5, true},
        {"NaN coordinate, the other outside", {lo0, hi0, lo1, hi1}, NaN, 0.9, false},
        {"NaN edges", {lo0, hi0, NaN, NaN}, 0.4, 5.0, true},
        {"unset", {DBL_MAX, 0.0, 0.0, 0.0}, -3.0, 7.0, true},
    };
    // An unset box is known by DBL_MAX in its first edge. Plain comparisons would exclude that
    // case, as -3.0 is below DBL_MAX and 7.0 above 0.0.
    for (const Case& c : cases) {
        for (unsigned k = 0; k < 4; ++k) t.box[k] = c.box[k];
        const double p[2] = {c.p0, c.p1};
        EXPECT_EQ(Solver<2>::BoxContains(t, p), c.inside) << c.name;
    }
}

TEST(BoxGrow, ExtendsTheNearerEdgeAndLeavesNaNAlone) {
    GraphTestEngine<2> e;
    e.Add({0.5, 0.5}, 1.0);
    auto& t = e[0];
    // A reset box is the trial's own point, with no extent, and can then only widen.
    Solver<2>::BoxReset(t);
    EXPECT_EQ(Box<2>(t), (std::vector<double>{0.5, 0.5, 0.5, 0.5}));
    const double p[2] = {0.25, 0.75};
    Solver<2>::BoxGrow(t, p);
    EXPECT_EQ(Box<2>(t), (std::vector<double>{0.25, 0.5, 0.5, 0.75}));
    // Coordinates are handled one by one: the NaN changes nothing in coordinate 0, while 0.1 still
    // lowers lo_1 from 0.5.
    const double q[2] = {NaN, 0.1};
    Solver<2>::BoxGrow(t, q);
    EXPECT_EQ(Box<2>(t), (std::vector<double>{0.25, 0.5, 0.1, 0.75}));
    t.box[1] = NaN;
    // 0.9 would have raised the former hi_0 of 0.5, and it must not move lo_0 in its place.
    const double r[2] = {0.9, 0.4};
    Solver<2>::BoxGrow(t, r);
    EXPECT_EQ(t.box[0], 0.25);
    EXPECT_TRUE(std::isnan(t.box[1])) << "a NaN edge is never replaced";
}
