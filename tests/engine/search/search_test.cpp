// Whole searches through Iterate: convergence, the invariants of the neighbour
// graph after many steps, and independence of the OpenMP team size.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <omp.h>

#include "engine/solver.hpp"
#include "tests/engine/recording_function.hpp"

using namespace QuorlithSolver;
using QuorlithTest::FunctionSet;
using QuorlithTest::UnitBounds;

namespace {

template <unsigned N>
double Sphere(const double* x) {
    // The sum is the squared distance from the point with 0.3 in each coordinate, so a value below
    // 1e-4 means that the trial lies within 0.01 of the minimum.
    double s = 0.0;
    for (unsigned j = 0; j < N; ++j) s += (x[j] - 0.3) * (x[j] - 0.3);
    return s;
}

// Many local minima, a constraint that cuts away a disc, and a categorical
// variable that shifts the landscape.
double Rastrigin(const double* x, const uint32_t* c) {
    // The constant cancels the two cosine terms at y = 0, so c[0] moves the minimum to 0.1 * c[0]
    // in both coordinates and c[1] lifts it. For c = {2, 1} the least value is 1, at (0.2, 0.2).
    double s = 10.0 * 2;
    for (int j = 0; j < 2; ++j) {
        const double y = x[j] - 0.1 * c[0];
        s += y * y - 10.0 * std::cos(2.0 * M_PI * y);
    }
    return s + c[1];
}
double Disc(const double* x, const uint32_t*) {
    // Positive inside the circle of radius 1 around (1, -1), zero on it and negative outside: (0,
    // 0) gives 1 - 2 = -1.
    return 1.0 - ((x[0] - 1.0) * (x[0] - 1.0) + (x[1] + 1.0) * (x[1] + 1.0));
}

template <unsigned N>
void ExpectConverges(unsigned steps) {
    FunctionSet f(N, 0);
    f.Add([](const double* x, const uint32_t*) { return Sphere<N>(x); });
    auto solver = MakeSolver(UnitBounds(N), {}, f.Pointers(), Settings{});
    // One step comes before the loop because the loop condition reads the best trial, which needs
    // a first evaluation. Counting from 1 then keeps the total within steps, and the loop ends
    // early once the target is met.
    solver->Iterate();
    for (unsigned i = 1; i < steps && solver->TestAt(solver->BestIndex()).GetEvaluation().value >= 1e-4; ++i)
        solver->Iterate();
    EXPECT_LT(solver->TestAt(solver->BestIndex()).GetEvaluation().value, 1e-4) << "N = " << N;
}

}  // namespace

TEST(Search, ConvergesOnASmoothFunction) {
    ExpectConverges<2>(1000);
    ExpectConverges<3>(3000);
    ExpectConverges<5>(30000);
}

TEST(Search, GraphInvariantsAfterManySteps) {
    FunctionSet f(2, 2);
    f.Add(Disc).Add(Rastrigin);
    Solver<2> solver({-2, 2, -2, 2}, {3, 2}, f.Pointers(), Settings{});
    for (int i = 0; i < 1500; ++i) solver.Iterate();

    uint32_t bestIndex = 0;
    for (uint32_t i = 0; i < solver.trials.size(); ++i) {
        const auto& t = solver.trials[i];
        const auto& b = solver.trials[bestIndex];
        // The best trial is worked out again from nothing: a higher function index wins whatever
        // the value, then a strictly smaller value. A tie keeps the earlier trial, so the solver
        // must do so too.
        if (t.evaluation.index > b.evaluation.index ||
            (t.evaluation.index == b.evaluation.index && b.evaluation.value > t.evaluation.value))
            bestIndex = i;

        double largest = 0.0;
        bool ended = false;
        for (const Neighbour& n : t.neighbours) {
            // NoIndex has to be taken out before the sign is read, or an empty slot would be
            // checked as a face or a trial.
            if (n.index == NoIndex) {
                ended = true;
                continue;
            }
            ASSERT_FALSE(ended) << "used slot after the end marker, trial " << i;
            if (n.index < 0) {
                // A negative index is the complement of a face number. Two dimensions have four
                // faces, so -1 to -4 pass as 0 to 3, and -5 would fail as 4.
                EXPECT_LT(~n.index, 4) << "trial " << i;
            } else {
                ASSERT_LT(static_cast<size_t>(n.index), solver.trials.size());
                EXPECT_NE(static_cast<uint32_t>(n.index), i);
                EXPECT_EQ(solver.trials[n.index].combination, t.combination) << "trial " << i;
            }
            largest = std::max(largest, n.distance);
        }
        // Compared without tolerance: radius must be exactly the largest stored distance, and 0
        // for a trial without neighbours.
        EXPECT_EQ(t.radius, largest) << "trial " << i;
        EXPECT_TRUE(Solver<2>::BoxContains(t, t.x)) << "trial " << i;
    }
    EXPECT_EQ(solver.BestIndex(), bestIndex);
    EXPECT_EQ(solver.best.index, solver.trials[bestIndex].evaluation.index);
    EXPECT_EQ(solver.best.value, solver.trials[bestIndex].evaluation.value);
}

namespace {

struct Snapshot {
    std::vector<std::vector<unsigned char>> trials;
    std::vector<double> bucketSlope;
    double maxSlope;
    uint32_t bestIndex;
};

// Everything of every trial except the virtual-table pointer, byte for byte.
template <unsigned N>
std::vector<unsigned char> Bytes(const typename Solver<N>::Test& t) {
    std::vector<unsigned char> out;
    // Copying field by field keeps padding out of the comparison. Unlike ==, bytes also tell 0.0
    // from -0.0 and let identical NaNs match.
    auto add = [&](const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        out.insert(out.end(), b, b + n);
    };
    const uint32_t flags = t.LoadFlags();
    add(&flags, sizeof flags);
    add(t.x, sizeof t.x);
    add(&t.combination, sizeof t.combination);
    add(&t.evaluation.index, sizeof t.evaluation.index);
    add(&t.evaluation.value, sizeof t.evaluation.value);
    add(&t.slope, sizeof t.slope);
    for (const Neighbour& n : t.neighbours) {
        add(&n.index, sizeof n.index);
        // An empty slot adds its index alone, so leftovers in its other fields cannot make two
        // runs differ.
        if (n.index == NoIndex) continue;
        add(&n.distance, sizeof n.distance);
        add(&n.globalCharacteristic, sizeof n.globalCharacteristic);
        add(&n.localCharacteristic, sizeof n.localCharacteristic);
    }
    add(&t.radius, sizeof t.radius);
    add(t.box, sizeof t.box);
    return out;
}

template <unsigned N>
Snapshot Run(int threads, unsigned steps, uint32_t fit) {
    // The setting outlasts this call, which is why the test below saves and restores it.
    omp_set_num_threads(threads);
    FunctionSet f(N, 2);
    f.Add([](const double* x, const uint32_t* c) {
        double s = c[1];
        for (unsigned j = 0; j < N; ++j) s += std::sin(7.0 * x[j] + c[0]) + x[j] * x[j];
        return s;
    });
    Settings s;
    s.fit = fit;
    Solver<N> solver({-1, 2, 0, 1, -3, 3, 0, 1, 0, 1}, {2, 2}, f.Pointers(), s);
    for (unsigned i = 0; i < steps; ++i) solver.Iterate();
    Snapshot out{{}, solver.bucketSlope, solver.maxSlope, solver.bestIndex};
    for (const auto& t : solver.trials) out.trials.push_back(Bytes<N>(t));
    return out;
}

template <unsigned N>
void ExpectSameForAnyTeamSize(unsigned steps, uint32_t fit) {
    const Snapshot one = Run<N>(1, steps, fit);
    for (int threads : {2, 3, 8}) {
        const Snapshot many = Run<N>(threads, steps, fit);
        // A failed ASSERT leaves just this function, so the test still goes on to restore the team
        // size.
        ASSERT_EQ(many.trials.size(), one.trials.size()) << threads << " threads, N = " << N;
        for (size_t i = 0; i < one.trials.size(); ++i)
            ASSERT_EQ(many.trials[i], one.trials[i]) << "trial " << i << ", " << threads << " threads, N = " << N;
        EXPECT_EQ(std::memcmp(many.bucketSlope.data(), one.bucketSlope.data(), one.bucketSlope.size() * 8), 0);
        EXPECT_EQ(many.maxSlope, one.maxSlope);
        EXPECT_EQ(many.bestIndex, one.bestIndex);
    }
}

}  // namespace

TEST(Search, TrialSequenceIsTheSameForAnyTeamSize) {
    const int saved = omp_get_max_threads();
    ExpectSameForAnyTeamSize<2>(600, 0);
    ExpectSameForAnyTeamSize<5>(300, 2);
    omp_set_num_threads(saved);
}
