/*
 * Builds GKLS functions from a dimension, a number of minima, a distance, a radius and a function
 * number, and checks what the constructor rejects, what it generates and what the function then
 * returns. The constructor does all the generation, so most tests only read the public fields it
 * leaves behind and evaluate points through GklsValue. In those fields minimizer 0 is the vertex
 * of the paraboloid, minimizer 1 the global one, and the rest are local. The generator tests
 * reseed the fixture's function with RandomStart and then call RandomArray to fill randomBuffer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "testfunctions/gkls_function.hpp"

using namespace QuorlithTestFunctions;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The value expected for a point outside the box, compared exactly.
constexpr double kOutside = 1e100;

// Values that depend on the global minimizer go through the platform's sine
// and cosine, whose last bits may differ.
constexpr double kSineTolerance = 1e-12;

// Turns the constructor's outcome into a string: the exception's message, or an empty string when
// the function was built. BoundaryParametersThatAreAccepted relies on the empty result to mean
// success.
std::string BuildFailure(uint32_t n, uint32_t m, double distance, double radius, uint32_t number) {
    try {
        GklsFunction f(n, m, distance, radius, number);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The reference value for points outside the basins: squared distance to minimizer 0 plus the
// value there. Some tests compare it with EXPECT_EQ, so even a change in rounding here can fail
// them.
double Paraboloid(const GklsFunction& f, const std::vector<double>& x) {
    const double d = f.GklsDistance(f.minimizers[0].data(), x.data());
    return d * d + f.minimumValues[0];
}

// The function of the worked example: n = 2, m = 10, number 1.
class GklsExample : public ::testing::Test {
protected:
    // GoogleTest creates a new fixture for each test, so a test may reseed or alter f without
    // affecting the others.
    GklsFunction f{2, 10, 0.9, 0.2, 1};
};

}  // namespace

// Several rows break more than one rule to fix the order of the steps. With n = 1, m = 1 and
// number 0, the dimension is reported first; with n = 2, m = 1 and number 0, the parameter check
// comes before the number.
TEST(GklsFunction, FailuresCarryTheMessageOfTheFirstFailingStep) {
    struct Case {
        uint32_t n, m;
        double distance, radius;
        uint32_t number;
        const char* message;
    } cases[] = {
        {0, 10, 0.9, 0.2, 1, "GKLS_domain_alloc failed."},
        {1, 10, 0.9, 0.2, 1, "GKLS_domain_alloc failed."},
        {1009, 10, 0.9, 0.2, 1, "GKLS_domain_alloc failed."},
        {1, 1, 0.9, 0.2, 0, "GKLS_domain_alloc failed."},
        {2, 1, 0.9, 0.2, 1, "GKLS_parameters_check failed."},
        {2, 0, 0.9, 0.2, 1, "GKLS_parameters_check failed."},
        {2, 1, 0.9, 0.2, 0, "GKLS_parameters_check failed."},
        {2, 10, 0.9999999999, 0.2, 1, "GKLS_parameters_check failed."},
        {2, 10, 1e-10, 1e-11, 1, "GKLS_parameters_check failed."},
        {2, 10, -0.5, 0.2, 1, "GKLS_parameters_check failed."},
        {2, 10, 0.9, 0.45 + 1e-10, 1, "GKLS_parameters_check failed."},
        {2, 10, 0.9, 1e-10, 1, "GKLS_parameters_check failed."},
        {2, 10, 0.9, 0.2, 0, "GKLS_arg_generate failed."},
        {2, 10, 0.9, 0.2, 101, "GKLS_arg_generate failed."},
        {2, 10, 0.9, 0.2, 4294967295u, "GKLS_arg_generate failed."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildFailure(c.n, c.m, c.distance, c.radius, c.number), c.message)
            << "(" << c.n << ", " << c.m << ", " << c.distance << ", " << c.radius << ", " << c.number << ")";
    }
}

// These rows are the near side of the limits in the failure test: dimension 1008 against 1009,
// number 100 against 101. A NaN distance or radius is accepted too;
// NaNDistanceMakesEveryValueInsideTheBoxNaN shows what a NaN distance leads to.
TEST(GklsFunction, BoundaryParametersThatAreAccepted) {
    struct Case {
        uint32_t n, m;
        double distance, radius;
        uint32_t number;
    } cases[] = {
        {2, 10, 0.99, 0.2, 1},
        {2, 10, 0.9, 0.45, 1},  // radius exactly distance / 2
        {2, 2, 0.9, 0.2, 100},
        {7, 10, 0.9, 0.2, 1},
        {1008, 10, 0.9, 0.2, 1},
        {3, 10, kNaN, 0.2, 1},
        {3, 10, 0.9, kNaN, 1},
    };
    for (const Case& c : cases) {
        const std::string failure = BuildFailure(c.n, c.m, c.distance, c.radius, c.number);
        EXPECT_EQ(failure, "") << "(" << c.n << ", " << c.m << ", " << c.distance << ", " << c.radius << ", "
                               << c.number << ")";
    }
}

TEST_F(GklsExample, ParameterCheckCodes) {
    // The box and the global value are fixed by the constructor, so their codes
    // are reached only by changing the fields of a built function.
    struct Case {
        const char* name;
        std::function<void(GklsFunction&)> change;
        int code;
    } cases[] = {
        {"unchanged", [](GklsFunction&) {}, GklsSuccess},
        {"dimension 1", [](GklsFunction& g) { g.dimension = 1; }, GklsBadDimension},
        {"one minimum", [](GklsFunction& g) { g.minimaCount = 1; }, GklsBadMinimaCount},
        {"no box", [](GklsFunction& g) { g.boxUpper.clear(); }, GklsBadBox},
        {"box thinner than the precision", [](GklsFunction& g) { g.boxLower[1] = 1.0 - 1e-10; }, GklsBadBox},
        {"global value near zero", [](GklsFunction& g) { g.globalValue = -1e-10; }, GklsBadGlobalValue},
        {"distance beyond half the shortest side",
         [](GklsFunction& g) {
             // The second side now runs from 0 to 1, so half the shortest side is 0.5 and a
             // distance of exactly 0.5 is already refused. The radius 0.2 stays below half of that
             // distance, so the radius code cannot be the one returned.
             g.boxLower[1] = 0.0;
             g.globalDistance = 0.5;
         },
         GklsBadGlobalDistance},
        {"distance below the precision", [](GklsFunction& g) { g.globalDistance = 1e-10; }, GklsBadGlobalDistance},
        {"radius too large", [](GklsFunction& g) { g.globalRadius = 0.46; }, GklsBadGlobalRadius},
        {"radius below the precision", [](GklsFunction& g) { g.globalRadius = 0.0; }, GklsBadGlobalRadius},
    };
    for (const Case& c : cases) {
        // Each row changes a copy, so changes do not add up from row to row.
        GklsFunction g = f;
        c.change(g);
        EXPECT_EQ(g.GKLS_parameters_check(), c.code) << c.name;
    }
}

TEST_F(GklsExample, FirstRefillOfTheSeed) {
    // Seed (2 × 10000 + 10) × 100 + 1 − 101.
    f.RandomStart(2000900);
    f.RandomArray();
    EXPECT_NEAR(f.randomBuffer[0], 0.1186927888, 1e-10);
    EXPECT_NEAR(f.randomBuffer[1], 0.7986270425, 1e-10);
    EXPECT_NEAR(f.randomBuffer[2], 0.3171950723, 1e-10);
    // A copy is needed because the next RandomArray overwrites the buffer.
    const auto first = f.randomBuffer;

    // Only the low 30 bits of the seed count.
    f.RandomStart(2000900u + (1u << 30));
    f.RandomArray();
    EXPECT_EQ(f.randomBuffer, first);
}

TEST_F(GklsExample, SuccessiveRefillsContinueOneLaggedFibonacciSequence) {
    // X[j] = (X[j-100] + X[j-37]) mod 1 across the boundary of two refills:
    // the state left by a refill holds the sequence's next 100 numbers.
    f.RandomStart(12345);
    std::vector<double> x;
    // One refill alone would not show that the state is carried over; joining three puts two
    // boundaries inside the checked sequence.
    for (int refill = 0; refill < 3; ++refill) {
        f.RandomArray();
        x.insert(x.end(), f.randomBuffer.begin(), f.randomBuffer.end());
    }
    // The first 100 numbers come from the seed and have no predecessors in x, so the recurrence
    // can be checked only from index 100.
    for (size_t j = 100; j < x.size(); ++j) {
        const double sum = x[j - 100] + x[j - 37];
        // Equality can be exact, since subtracting 1 from a sum between 1 and 2 loses no bits. For
        // example, 0.75 + 0.5 = 1.25 gives 0.25.
        ASSERT_EQ(x[j], sum >= 1.0 ? sum - 1.0 : sum) << j;
        ASSERT_TRUE(x[j] >= 0.0 && x[j] < 1.0) << j;
    }
}

TEST_F(GklsExample, WorkedExample) {
    EXPECT_EQ(f.generated, 1u);
    EXPECT_NEAR(f.minimizers[0][0], -0.7626144, 1e-7);
    EXPECT_NEAR(f.minimizers[0][1], 0.5972541, 1e-7);
    EXPECT_NEAR(f.minimizers[1][0], 0.083959, 1e-6);
    EXPECT_NEAR(f.minimizers[1][1], 0.902726, 1e-6);
    EXPECT_NEAR(f.GklsDistance(f.minimizers[0].data(), f.minimizers[1].data()), 0.9, 1e-12);

    EXPECT_EQ(f.GklsValue(f.minimizers[1].data()), -1.0);
    EXPECT_EQ(f.GklsValue(f.minimizers[0].data()), 0.0);

    EXPECT_EQ(f.minimumValues[0], 0.0);
    EXPECT_EQ(f.minimumValues[1], -1.0);
    EXPECT_EQ(f.basinRadii[1], 0.2);
    EXPECT_EQ(f.globalMinimaCount, 1u);
    // The first globalMinimaCount entries name the global minimizers, here just 1. The others
    // follow in descending order, which puts the vertex, 0, last.
    EXPECT_EQ(f.globalMinimaIndex, (std::vector<uint32_t>{1, 9, 8, 7, 6, 5, 4, 3, 2, 0}));
    EXPECT_EQ(f.radiusWeights, (std::vector<double>{0.99, 1.0, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99}));
    EXPECT_EQ(f.peaks[0], 0.0);
    EXPECT_EQ(f.peaks[1], 0.0);
    // The last local minimizer takes two numbers of a fresh refill, then each of
    // the eight peaks one more.
    EXPECT_EQ(f.randomIndex, 10u);

    // Equal parameters give an equal function.
    const GklsFunction g(2, 10, 0.9, 0.2, 1);
    EXPECT_EQ(g.minimizers, f.minimizers);
    EXPECT_EQ(g.basinRadii, f.basinRadii);
    EXPECT_EQ(g.peaks, f.peaks);
    EXPECT_EQ(g.minimumValues, f.minimumValues);
    // Equal state shows that both constructions also left the generator at the same place, not
    // just that they produced the same function.
    EXPECT_EQ(g.randomState, f.randomState);
}

TEST_F(GklsExample, RegressionValues) {
    // Recorded from this implementation; (0.1, 0.95) lies in the global basin,
    // (0.5, 0.5) on the paraboloid, (-0.9, -0.45) in a local basin.
    struct Case {
        double x[2];
        double value;
    } cases[] = {
        {{0.1, 0.95}, -0.69101131244337755},
        {{0.5, 0.5}, 1.6036535367312368},
        {{-0.9, -0.45}, 0.15732934699542264},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(f.GklsValue(c.x), c.value, kSineTolerance) << c.x[0] << ", " << c.x[1];
    }
    // With the vertex at (-0.7626144, 0.5972541), the offsets are 1.2626144 and -0.0972541. Their
    // squares add up to about 1.59420 + 0.00946 = 1.60365, the second value in the table.
    const std::vector<double> onParaboloid{0.5, 0.5};
    EXPECT_EQ(f.GklsValue(onParaboloid.data()), Paraboloid(f, onParaboloid));
}

// Points 5e-11 beyond an edge still count as inside, while points 2e-10 beyond it do not. Each
// edge is tried separately, so a margin missing on one side would show.
TEST_F(GklsExample, BoxHasAMarginOf1e10) {
    struct Case {
        double x[2];
        bool inside;
    } cases[] = {
        {{-1.00000000005, 0.0}, true}, {{1.00000000005, 0.0}, true},   {{0.0, -1.00000000005}, true},
        {{0.0, 1.00000000005}, true},  {{-1.0000000002, 0.0}, false},  {{1.0000000002, 0.0}, false},
        {{0.0, -1.0000000002}, false}, {{0.0, 1.0000000002}, false},   {{5.0, 5.0}, false},
    };
    for (const Case& c : cases) {
        const double v = f.GklsValue(c.x);
        if (c.inside) {
            // The bound only has to tell a real value from 1e100. The vertex lies in a box of side
            // 2, so a squared distance inside it is at most about 8.
            EXPECT_LT(v, 10.0) << c.x[0] << ", " << c.x[1];
        } else {
            EXPECT_EQ(v, kOutside) << c.x[0] << ", " << c.x[1];
        }
    }
    // A NaN coordinate must give NaN, not the outside value.
    const double nan[2][2] = {{kNaN, 0.0}, {0.0, kNaN}};
    for (const auto& x : nan) EXPECT_TRUE(std::isnan(f.GklsValue(x)));
}

TEST(GklsFunction, StructureOfGeneratedFunctions) {
    for (uint32_t n = 2; n <= 6; ++n) {
        for (uint32_t number = 1; number <= 100; number += 3) {
            // Distances run from 0.306 to 0.9, and the radius takes 0.1 to 0.5 times the distance,
            // the last being the largest share allowed. The step of 3 in number still reaches
            // every remainder modulo 5.
            const double distance = 0.3 + 0.006 * number;
            const double radius = distance * 0.1 * (1 + number % 5);
            const GklsFunction f(n, 8, distance, radius, number);
            const auto dist = [&](uint32_t i, uint32_t j) {
                return f.GklsDistance(f.minimizers[i].data(), f.minimizers[j].data());
            };
            const std::string name = "n = " + std::to_string(n) + ", number " + std::to_string(number);
            ASSERT_EQ(f.generated, 1u) << name;
            // Mirroring a coordinate through the vertex keeps the distance.
            EXPECT_NEAR(dist(0, 1), distance, 1e-12) << name;
            EXPECT_EQ(f.globalMinimaIndex[0], 1u) << name;
            EXPECT_EQ(f.GklsValue(f.minimizers[0].data()), 0.0) << name;
            for (uint32_t i = 1; i < f.minimaCount; ++i) {
                EXPECT_EQ(f.GklsValue(f.minimizers[i].data()), f.minimumValues[i]) << name << ", minimizer " << i;
            }
            for (uint32_t i = 2; i < f.minimaCount; ++i) {
                // Local minimizers keep at least twice the global radius away from the global
                // minimizer; the 1e-10 allows for rounding.
                EXPECT_GE(dist(i, 1), 2.0 * radius - 1e-10) << name << ", minimizer " << i;
                // The strict comparison keeps the global minimum unique, since its value is
                // exactly -1.
                EXPECT_GT(f.minimumValues[i], -1.0) << name << ", minimizer " << i;
                for (uint32_t k = 0; k < n; ++k) {
                    EXPECT_TRUE(f.minimizers[i][k] >= -1.0 && f.minimizers[i][k] < 1.0) << name;
                }
            }
        }
    }
}

TEST(GklsFunction, BasinsJoinTheParaboloidWithEqualValueAndSlope) {
    // Just inside a basin's boundary the value must equal the paraboloid's:
    // with a gap δ·ρ from the boundary the difference is O(δ²) when the slopes
    // match and O(δ) when they do not.
    for (uint32_t number : {1u, 7u, 42u}) {
        const GklsFunction f(2, 10, 0.9, 0.2, number);
        for (uint32_t i = 1; i < f.minimaCount; ++i) {
            for (int a = 0; a < 16; ++a) {
                const double angle = a * (3.141592653589793 / 8.0);
                // With radius 0.2, slopes differing by 1 would leave a gap of about 2e-10 in the
                // first pair and 2e-5 in the second, both well over the tolerances. The squared
                // gaps, 1e-18 and 1e-8, stay well under them.
                for (const auto& [gap, tolerance] : {std::pair{1e-9, 1e-12}, std::pair{1e-4, 1e-6}}) {
                    const double r = f.basinRadii[i] * (1.0 - gap);
                    const std::vector<double> x{f.minimizers[i][0] + r * std::cos(angle),
                                                f.minimizers[i][1] + r * std::sin(angle)};
                    // Basins may reach over the edge of the box, where GklsValue returns 1e100 and
                    // the comparison would mean nothing.
                    if (std::abs(x[0]) > 1.0 || std::abs(x[1]) > 1.0) continue;
                    EXPECT_NEAR(f.GklsValue(x.data()), Paraboloid(f, x), tolerance)
                        << "number " << number << ", basin " << i << ", angle " << angle << ", gap " << gap;
                }
            }
        }
    }
}

TEST(GklsFunction, TwoMinimaDrawNoLocalMinimizersAndNoPeaks) {
    for (uint32_t n : {2u, 5u}) {
        const GklsFunction f(n, 2, 0.9, 0.2, 1);
        // After the second refill only the n - 1 angles of the global minimizer are taken.
        EXPECT_EQ(f.randomIndex, n - 1) << n;
        EXPECT_EQ(f.peaks, (std::vector<double>{0.0, 0.0})) << n;
        EXPECT_EQ(f.globalMinimaIndex, (std::vector<uint32_t>{1, 0})) << n;
        EXPECT_EQ(f.GklsValue(f.minimizers[1].data()), -1.0) << n;
        // Opposite the global minimizer, beyond its basin, lies the plain paraboloid.
        std::vector<double> x(n);
        // The step leads away from the global minimizer by 0.05 × 0.9 = 0.045, so x is 0.945 from
        // it, far outside the radius 0.2. It is kept short because x must stay in the box.
        for (uint32_t k = 0; k < n; ++k) x[k] = f.minimizers[0][k] - 0.05 * (f.minimizers[1][k] - f.minimizers[0][k]);
        EXPECT_EQ(f.GklsValue(x.data()), Paraboloid(f, x)) << n;
    }
}

TEST(GklsFunction, NaNDistanceMakesEveryValueInsideTheBoxNaN) {
    const GklsFunction f(3, 10, kNaN, 0.2, 5);
    for (double c : f.minimizers[1]) EXPECT_TRUE(std::isnan(c));
    const double points[][3] = {{0.0, 0.0, 0.0}, {0.9, -0.9, 0.5}, {-1.0, 1.0, -1.0}};
    for (const auto& x : points) EXPECT_TRUE(std::isnan(f.GklsValue(x)));
    // The vertex normally gives exactly 0, but here it is NaN like the other points in the box.
    EXPECT_TRUE(std::isnan(f.GklsValue(f.minimizers[0].data())));
    // The outside value does not depend on the distance, so it survives the NaN.
    const double outside[3] = {2.0, 0.0, 0.0};
    EXPECT_EQ(f.GklsValue(outside), kOutside);
}
