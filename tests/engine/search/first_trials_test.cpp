#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/solver.hpp"
#include "tests/engine/recording_function.hpp"
#include "tests/engine/trials/allocation_probe.hpp"

using namespace QuorlithSolver;
using QuorlithTest::FunctionSet;

namespace {

Settings WithCross(double cross) {
    Settings s;
    s.cross = cross;
    return s;
}

double Sum(const double* x, unsigned n) {
    double s = 0.0;
    for (unsigned j = 0; j < n; ++j) s += x[j];
    return s;
}

}  // namespace

TEST(FirstTrials, PointsInOrder) {
    struct Case {
        const char* name;
        double cross;
        std::vector<std::vector<double>> points;  // for N = 2 unless one value each
    } cases[] = {
        {"N = 1, cross 0.99", 0.99, {{0.5}, {0.0050000000000000044}, {0.995}}},
        {"N = 2, cross 0.5", 0.5, {{0.5, 0.5}, {0.25, 0.5}, {0.75, 0.5}, {0.5, 0.25}, {0.5, 0.75}}},
        {"N = 2, cross 1", 1.0, {{0.5, 0.5}, {0.0, 0.5}, {1.0, 0.5}, {0.5, 0.0}, {0.5, 1.0}}},
        {"N = 2, negative cross", -0.5, {{0.5, 0.5}, {0.75, 0.5}, {0.25, 0.5}, {0.5, 0.75}, {0.5, 0.25}}},
        {"N = 2, cross 0", 0.0, {{0.5, 0.5}}},
        {"N = 2, cross -0", -0.0, {{0.5, 0.5}}},
        {"N = 2, tiny cross lays the centre five times", 1e-300, {{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}}},
    };
    for (const Case& c : cases) {
        const unsigned n = static_cast<unsigned>(c.points[0].size());
        FunctionSet f(n, 0);
        f.Add([n](const double* x, const uint32_t*) { return Sum(x, n); });
        auto solver = MakeSolver(QuorlithTest::UnitBounds(n), {}, f.Pointers(), WithCross(c.cross));
        solver->Initialize();
        ASSERT_EQ(solver->TestCount(), c.points.size()) << c.name;
        ASSERT_EQ(f.calls.size(), c.points.size()) << c.name;
        for (size_t i = 0; i < c.points.size(); ++i) {
            for (unsigned j = 0; j < n; ++j) {
                EXPECT_EQ(solver->TestAt(static_cast<uint32_t>(i)).GetPoint()[j], c.points[i][j]) << c.name << " trial " << i;
                EXPECT_EQ(f.calls[i].x[j], c.points[i][j]) << c.name << " call " << i;
            }
            EXPECT_TRUE(f.calls[i].categoricalNull);
        }
    }
}

TEST(FirstTrials, EveryCombinationAtEveryPoint) {
    FunctionSet f(2, 2);
    f.Add([](const double*, const uint32_t* c) { return c[0] == 1 ? 1.0 : -1.0; });  // violated for value 1
    f.Add([](const double* x, const uint32_t* c) { return x[0] + 10.0 * c[1]; });
    Solver<2> solver({0, 10, -1, 1}, {2, 3}, f.Pointers(), WithCross(0.5));
    solver.Initialize();
    ASSERT_EQ(solver.TestCount(), 30u);
    // Trial p * 6 + c holds point p with combination c.
    for (uint32_t i = 0; i < 30; ++i) {
        const uint32_t p = i / 6, c = i % 6;
        EXPECT_EQ(solver.trials[i].combination, c);
        const double expectX0 = p == 1 ? 0.25 : p == 2 ? 0.75 : 0.5;
        EXPECT_EQ(solver.trials[i].x[0], expectX0) << i;
        const Evaluation e = solver.trials[i].evaluation;
        if (c % 2 == 1) {
            EXPECT_EQ(e.index, 0) << i;
            EXPECT_EQ(e.value, 1.0) << i;
        } else {
            EXPECT_EQ(e.index, 1) << i;
            EXPECT_EQ(e.value, 10.0 * expectX0 + 10.0 * (c / 2)) << i;
        }
    }
    // Trial 7 is the lower cross point of axis 0 with combination 1: values (1, 0),
    // problem coordinates (2.5, 0); its constraint is violated, so no target call.
    size_t seen = 0;
    for (const auto& call : f.calls) {
        if (call.x[0] == 2.5 && call.x[1] == 0.0 && call.categorical == std::vector<uint32_t>{1, 0}) {
            EXPECT_EQ(call.function, 0u);
            ++seen;
        }
    }
    EXPECT_EQ(seen, 1u);
    // Problem coordinates are computed once per point and serve all combinations.
    EXPECT_EQ(f.calls.size(), 30u + 15u);
}

TEST(FirstTrials, TablesStateAndQueuesAfterAFullRun) {
    FunctionSet f(2, 0);
    f.Add([](const double* x, const uint32_t*) { return x[0] - 0.6; });
    f.Add([](const double* x, const uint32_t*) { return (x[0] - 0.3) * (x[0] - 0.3) + x[1]; });
    Solver<2> solver({0, 1, 0, 1}, {}, f.Pointers(), WithCross(0.5));
    solver.Initialize();
    EXPECT_GE(solver.trials.capacity(), 1000000u);
    EXPECT_GE(solver.neighbourhood.capacity(), 10000u);
    EXPECT_TRUE(solver.neighbourhood.empty());
    EXPECT_EQ(solver.localQueues.size(), 2u);
    EXPECT_EQ(solver.globalQueues.size(), 2u);
    EXPECT_EQ(solver.localCredit, 0.0);
    for (uint8_t g : solver.slopeGrown) EXPECT_EQ(g, 0);
    // Trial 2 at (0.75, 0.5) violates the constraint; of the feasible trials
    // (0.5, 0.25) has the smallest value, 0.04 + 0.25.
    EXPECT_EQ(solver.best.index, 1);
    EXPECT_EQ(solver.bestIndex, 3u);
    EXPECT_DOUBLE_EQ(solver.best.value, 0.29);
    EXPECT_DOUBLE_EQ(solver.minValue[0], 0.15);
    EXPECT_DOUBLE_EQ(solver.maxValue[0], 0.15);
    for (const auto& t : solver.trials) EXPECT_TRUE(t.HasFlags(NeighboursBuilt));
    EXPECT_FALSE(solver.trials[0].HasFlags(LocalMinimum));  // compared with best index -1
    size_t queued = 0;
    for (const auto& q : solver.localQueues) queued += q.count;
    EXPECT_GT(queued, 0u);

    // A second call changes nothing.
    const auto count = solver.TestCount();
    const auto calls = f.calls.size();
    solver.Initialize();
    EXPECT_EQ(solver.TestCount(), count);
    EXPECT_EQ(f.calls.size(), calls);
}

TEST(FirstTrials, NonFiniteValueLeavesTheEarlierTrialsUnrated) {
    for (size_t failAt : {size_t{0}, size_t{3}, size_t{4}}) {
        FunctionSet f(2, 0);
        size_t calls = 0;
        f.Add([&](const double*, const uint32_t*) { return calls++ == failAt ? NAN : 1.0; });
        Solver<2> solver({0, 1, 0, 1}, {}, f.Pointers(), WithCross(0.5));
        EXPECT_THROW(solver.Initialize(), std::exception);
        ASSERT_EQ(solver.TestCount(), failAt);
        for (const auto& t : solver.trials) {
            EXPECT_EQ(t.LoadFlags(), 0u);
            EXPECT_EQ(t.radius, FltMax);
            EXPECT_EQ(t.neighbours[0].index, NoIndex);
            EXPECT_EQ(t.box[0], DBL_MAX);
        }
        EXPECT_EQ(solver.best.index, -1);
        EXPECT_EQ(solver.best.value, DBL_MAX);
        EXPECT_EQ(solver.minValue[0], FltMax);
        EXPECT_EQ(solver.maxValue[0], -FltMax);
        for (const auto& q : solver.localQueues) EXPECT_EQ(q.count, 0u);
    }
}

namespace {

// A function of the point and the categorical values that allocates nothing:
// sum_j (x_j - 0.3 - 0.1 c_0)^2 + 0.05 * (c_1 + 1), and, as a constraint,
// x_0 - 0.55 - 0.1 c_0, which the upper cross points of axis 0 violate.
class Smooth final : public FunctionInterface {
public:
    Smooth(unsigned n, unsigned categoricalCount, bool constraint)
        : n_(n), k_(categoricalCount), constraint_(constraint) {}
    double operator()(const double* x, const uint32_t* c) override {
        const double c0 = k_ > 0 ? c[0] : 0.0;
        if (constraint_) return x[0] - 0.55 - 0.1 * c0;
        double s = 0.0;
        for (unsigned j = 0; j < n_; ++j) s += (x[j] - 0.3 - 0.1 * c0) * (x[j] - 0.3 - 0.1 * c0);
        return s + 0.05 * (k_ > 1 ? c[1] + 1.0 : 1.0);
    }

private:
    unsigned n_, k_;
    bool constraint_;
};

struct Shape {
    std::vector<uint32_t> counts;
    double cross;
    bool constraint;
};

// The state that the first step leaves in the trials and the slope tables.
template <unsigned N>
void ExpectSameGraph(const Solver<N>& a, const Solver<N>& b, const std::string& name) {
    ASSERT_EQ(a.trials.size(), b.trials.size()) << name;
    for (size_t i = 0; i < a.trials.size(); ++i) {
        const auto& s = a.trials[i];
        const auto& t = b.trials[i];
        EXPECT_EQ(s.LoadFlags(), t.LoadFlags()) << name << " trial " << i;
        EXPECT_EQ(s.radius, t.radius) << name << " trial " << i;
        EXPECT_EQ(s.slope, t.slope) << name << " trial " << i;
        for (unsigned k = 0; k < 3 * N; ++k) {
            EXPECT_EQ(s.neighbours[k].index, t.neighbours[k].index) << name << " trial " << i << " slot " << k;
            EXPECT_EQ(s.neighbours[k].distance, t.neighbours[k].distance) << name << " trial " << i << " slot " << k;
        }
        for (unsigned k = 0; k < 2 * N; ++k) EXPECT_EQ(s.box[k], t.box[k]) << name << " trial " << i;
    }
    EXPECT_EQ(a.bucketSlope, b.bucketSlope) << name;
    EXPECT_EQ(a.maxSlope, b.maxSlope) << name;
    EXPECT_EQ(a.best.index, b.best.index) << name;
    EXPECT_EQ(a.best.value, b.best.value) << name;
    EXPECT_EQ(a.bestIndex, b.bestIndex) << name;
}

// Initialize's rebuilds visit only the first trials of their own combination.
// The reference engine runs the same rebuilds again on unrated copies of the
// same first trials with the first-trial count cleared, so that every rebuild
// scans every trial and passes over those of other combinations; both must
// leave the same graph. A trial appended after the first trials is then seen
// by the stride's engine through its scan of the later trials.
template <unsigned N>
void CompareWithTheFullScan(const Shape& shape) {
    const std::string name = "N = " + std::to_string(N) + ", " + std::to_string(shape.counts.size()) +
                             " categorical variables, cross " + std::to_string(shape.cross) +
                             (shape.constraint ? ", a constraint" : "");
    const auto k = static_cast<unsigned>(shape.counts.size());
    Smooth constraint(N, k, true), target(N, k, false);
    std::vector<FunctionInterface*> functions;
    if (shape.constraint) functions.push_back(&constraint);
    functions.push_back(&target);
    Settings settings;
    settings.cross = shape.cross;
    const std::vector<double> bounds = QuorlithTest::UnitBounds(N);

    Solver<N> strided(bounds, shape.counts, functions, settings);
    strided.Initialize();
    ASSERT_EQ(strided.firstTrialCount, strided.trials.size()) << name;

    Solver<N> scanned(bounds, shape.counts, functions, settings);
    scanned.Initialize();
    scanned.firstTrialCount = 0;
    for (auto& t : scanned.trials) t = typename Solver<N>::Test(t.x, t.combination, t.evaluation);
    scanned.best = {-1, DBL_MAX};
    scanned.bucketSlope.assign(scanned.bucketCount, 0.0);
    scanned.slopeGrown.assign(scanned.bucketCount, 0);
    scanned.maxSlope = 0.0;
    for (size_t i = 0; i < scanned.trials.size(); ++i) {
        scanned.RebuildNeighbours(scanned.trials[i]);
        if (scanned.UpdateBest(scanned.trials[i])) scanned.bestIndex = static_cast<uint32_t>(i);
    }
    ExpectSameGraph(strided, scanned, name);

    // A later trial of the last combination, near the centre.
    double x[N];
    for (unsigned j = 0; j < N; ++j) x[j] = 0.5 + 0.001 * (j + 1);
    const uint32_t combination = strided.combinationCount - 1;
    for (Solver<N>* s : {&strided, &scanned}) {
        s->trials.emplace_back(x, combination, Evaluation{static_cast<int32_t>(functions.size()) - 1, -1.0});
        s->RebuildNeighbours(s->trials[combination]);
    }
    ExpectSameGraph(strided, scanned, name + ", a later trial");
    bool named = false;
    for (const auto& slot : strided.trials[combination].neighbours)
        named = named || slot.index == static_cast<int32_t>(strided.trials.size() - 1);
    EXPECT_TRUE(named) << name << ": the later trial is a neighbour of the centre of its combination";
}

}  // namespace

TEST(FirstTrials, RebuildsVisitTheirCombinationAndChooseAsAFullScanDoes) {
    const std::vector<Shape> shapes = {
        {{}, 0.99, true},
        {{2, 3}, 0.99, false},
        {{5}, 0.99, true},
        {{2, 2, 2, 2, 2}, 0.5, false},
        {{7}, 0.0, false},
        {{3, 4}, 1.0, true},
    };
    for (const Shape& shape : shapes) {
        CompareWithTheFullScan<1>(shape);
        CompareWithTheFullScan<2>(shape);
        CompareWithTheFullScan<5>(shape);
        CompareWithTheFullScan<32>(shape);
    }
}

namespace {

struct Measured {
    long long peak;     // the height of the bytes held during Initialize
    long long written;  // the bytes held at its end, less the room never written
};

template <unsigned N>
Measured MeasureFirstStep(const std::vector<uint32_t>& counts, bool constraint) {
    const auto k = static_cast<unsigned>(counts.size());
    Smooth c(N, k, true), target(N, k, false);
    std::vector<FunctionInterface*> functions;
    if (constraint) functions.push_back(&c);
    functions.push_back(&target);
    Solver<N> solver(QuorlithTest::UnitBounds(N), counts, functions, Settings{});
    const QuorlithTest::HeldBytes held = QuorlithTest::CountBytes([&] { solver.Initialize(); });
    const auto unwritten = [](const auto& v) {
        return static_cast<long long>((v.capacity() - v.size()) * sizeof(v[0]));
    };
    return {held.peak, held.live - unwritten(solver.trials) - unwritten(solver.rebuildStamp) -
                           unwritten(solver.neighbourhood)};
}

}  // namespace

// The estimate against the bytes that the allocator hands out during
// Initialize: at their height for the address space, and at the end, less the
// reserved room never written, for the written bytes. The two agree within a
// few parts in a thousand on this system; the factor leaves room for the
// per-thread rebuild scratch, which a thread that rebuilt before already holds,
// and for the rounding of another allocator, and fails an estimate that leaves
// out or doubles a table.
constexpr double FewestOfEstimate = 0.9;
constexpr double MostOfEstimate = 1.2;

TEST(FirstTrials, MemoryEstimateAgreesWithTheAllocations) {
    struct Case {
        std::vector<uint32_t> counts;
        bool constraint;
    };
    const std::vector<Case> cases = {{{}, false}, {{}, true}, {{3}, false}, {{2, 3}, true}, {{4, 4, 4}, false}};
    for (const Case& c : cases) {
        for (unsigned n : {2u, 5u, 32u}) {
            const Measured m = n == 2 ? MeasureFirstStep<2>(c.counts, c.constraint)
                               : n == 5 ? MeasureFirstStep<5>(c.counts, c.constraint)
                                        : MeasureFirstStep<32>(c.counts, c.constraint);
            uint64_t combinations = 1;
            for (uint32_t count : c.counts) combinations *= count;
            const FirstStepMemory e = FirstStepBytes(n, combinations, c.constraint ? 2 : 1, Settings{});
            const std::string name = "N = " + std::to_string(n) + ", " + std::to_string(combinations) +
                                     " combinations" + (c.constraint ? ", a constraint" : "");
            const double space = static_cast<double>(e.addressSpace) / static_cast<double>(m.peak);
            const double written = static_cast<double>(e.resident) / static_cast<double>(m.written);
            EXPECT_GE(space, FewestOfEstimate) << name << ": " << e.addressSpace << " for " << m.peak;
            EXPECT_LE(space, MostOfEstimate) << name << ": " << e.addressSpace << " for " << m.peak;
            EXPECT_GE(written, FewestOfEstimate) << name << ": " << e.resident << " for " << m.written;
            EXPECT_LE(written, MostOfEstimate) << name << ": " << e.resident << " for " << m.written;
        }
    }
}

// First trials beyond the reservation take more combinations than a test can
// hold (each has two queues of 32 kB), so the rule for a store that outgrows
// its reservation is checked on a vector of its own.
TEST(FirstTrials, GrowthBeyondTheReservationAsAVectorGrows) {
    using Record = std::array<char, 1000>;
    for (uint64_t count : {uint64_t{700}, uint64_t{1000}, uint64_t{1001}, uint64_t{2000}, uint64_t{2001},
                           uint64_t{5000}}) {
        const QuorlithTest::HeldBytes held = QuorlithTest::CountBytes([count] {
            std::vector<Record> v;
            v.reserve(1000);
            for (uint64_t i = 0; i < count; ++i) v.emplace_back();
        });
        const FirstStepMemory e = detail::AppendedStorage(count, 1000, sizeof(Record));
        const double space = static_cast<double>(e.addressSpace) / static_cast<double>(held.peak);
        EXPECT_GE(space, 0.99) << count << " records";
        EXPECT_LE(space, 1.01) << count << " records";
        EXPECT_GE(e.resident, count * sizeof(Record)) << count << " records";
    }
}
