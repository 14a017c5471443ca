#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "testfunctions/grishagin_function.hpp"

using QuorlithTestFunctions::GrishaginFunction;
using QuorlithTestFunctions::GrishaginMinimizers;
using QuorlithTestFunctions::GrishaginSeeds;
using QuorlithTestFunctions::GrishaginState;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Only the platform's sine and cosine may differ in their last bits; values of
// order 10 built from 98 of them stay well within this.
constexpr double kSineTolerance = 1e-12;

// The generator as arithmetic on a 45-bit integer (digit 0 the most significant
// bit): x ^= x << 7, then the low 36 bits become the ones'-complement sum of
// themselves and x >> 27. Written independently of the digit-array code.
class RegisterModel {
public:
    explicit RegisterModel(const GrishaginState& seed) {
        for (uint8_t digit : seed) x_ = (x_ << 1) | digit;
    }

    double Next() {
        constexpr uint64_t all = (uint64_t{1} << 45) - 1;
        constexpr uint64_t low = (uint64_t{1} << 36) - 1;
        x_ ^= (x_ << 7) & all;
        uint64_t sum = (x_ & low) + (x_ >> 27);
        if (sum > low) sum = (sum & low) + 1;
        x_ = (x_ & ~low) | sum;
        return std::ldexp(static_cast<double>(sum), -36);
    }

    GrishaginState Digits() const {
        GrishaginState d{};
        for (int i = 0; i < 45; ++i) d[i] = static_cast<uint8_t>((x_ >> (44 - i)) & 1);
        return d;
    }

private:
    uint64_t x_ = 0;
};

bool SameCoefficients(const GrishaginFunction& a, const GrishaginFunction& b) {
    return std::memcmp(a.A1, b.A1, sizeof a.A1) == 0 && std::memcmp(a.B1, b.B1, sizeof a.B1) == 0 &&
           std::memcmp(a.A2, b.A2, sizeof a.A2) == 0 && std::memcmp(a.B2, b.B2, sizeof a.B2) == 0;
}

// The series with every harmonic from its own sine and cosine call.
double DirectSeries(const GrishaginFunction& f, double x, double y) {
    const double pi = 3.141592653589793;
    double d1 = 0.0;
    double d2 = 0.0;
    for (int k = 1; k <= 7; ++k) {
        for (int l = 1; l <= 7; ++l) {
            const double ss = std::sin(k * pi * x) * std::sin(l * pi * y);
            const double cc = std::cos(k * pi * x) * std::cos(l * pi * y);
            d1 += f.A1[k - 1][l - 1] * ss + f.B1[k - 1][l - 1] * cc;
            d2 += f.A2[k - 1][l - 1] * ss - f.B2[k - 1][l - 1] * cc;
        }
    }
    return 4.0 - std::sqrt(d1 * d1 + d2 * d2);
}

}  // namespace

TEST(GrishaginAdd, OnesComplementSumOfTheRange) {
    struct Case {
        const char* name;
        const char* digits;  // positions 0..7, the range is 2..6
        const char* addend;
        const char* sum;
    } cases[] = {
        {"no carry", "11010011", "00001000", "11011011"},
        {"carry inside the range", "00001100", "00000100", "00010000"},
        {"end-around carry", "00111011", "00001011", "00000111"},
        {"all ones plus one wraps to one", "00111110", "00000010", "00000010"},
        {"all ones plus all ones", "00111110", "00111110", "00111110"},
        {"digits outside the range ignored", "10000001", "11000001", "10000001"},
    };
    const auto digits = [](const char* s) {
        GrishaginState d{};
        for (int i = 0; i < 8; ++i) d[i] = static_cast<uint8_t>(s[i] - '0');
        d[44] = 1;  // outside the range, must stay
        return d;
    };
    for (const Case& c : cases) {
        GrishaginState k = digits(c.digits);
        GrishaginFunction::GrishaginAdd(k, digits(c.addend), 2, 6);
        EXPECT_EQ(k, digits(c.sum)) << c.name;
    }
}

TEST(GrishaginRandom, MatchesAnIntegerModelOfTheRegister) {
    for (size_t row = 0; row < GrishaginSeeds.size(); ++row) {
        GrishaginState state = GrishaginSeeds[row];
        RegisterModel model(state);
        for (int draw = 0; draw < 2000; ++draw) {
            const double expected = model.Next();
            const double r = GrishaginFunction::GrishaginRandom(state);
            ASSERT_EQ(r, expected) << "seed row " << row << ", draw " << draw;
            ASSERT_EQ(state, model.Digits()) << "seed row " << row << ", draw " << draw;
            ASSERT_GE(r, 0.0);
            ASSERT_LE(r, 1.0 - std::ldexp(1.0, -36));
        }
    }
}

TEST(GrishaginFunction, CoefficientsComeFromTheGroupSeedAfterTheEarlierFunctionsDraws) {
    // 1 and 2 share seed row 0, 2 after 196 discarded draws; 10 comes after 1764
    // discards; 11 starts directly from row 1; 100 is the last block of row 9.
    for (uint32_t n : {1u, 2u, 10u, 11u, 55u, 100u}) {
        RegisterModel model(GrishaginSeeds[(n - 1) / 10]);
        for (uint32_t i = 0; i < (n - 1) % 10 * 196; ++i) model.Next();
        const GrishaginFunction f(n);
        EXPECT_EQ(f.number, n);
        bool same = true;
        for (int l = 0; l < 7; ++l) {
            for (int k = 0; k < 7; ++k) {
                same &= f.A1[k][l] == 2.0 * model.Next() - 1.0;
                same &= f.A2[k][l] == 2.0 * model.Next() - 1.0;
            }
        }
        for (int l = 0; l < 7; ++l) {
            for (int k = 0; k < 7; ++k) {
                same &= f.B1[k][l] == 2.0 * model.Next() - 1.0;
                same &= f.B2[k][l] == 2.0 * model.Next() - 1.0;
            }
        }
        EXPECT_TRUE(same) << "function " << n;
        EXPECT_EQ(f.state, model.Digits()) << "function " << n << ": exactly 196 draws after the discards";
    }
}

TEST(GrishaginFunction, NumbersOutsideTheClassBuildFunctionOne) {
    const GrishaginFunction one(1);
    for (uint32_t n : {0u, 101u, 4294967295u, 2147483648u, 2147483647u}) {
        const GrishaginFunction f(n);
        EXPECT_EQ(f.number, 1u) << n;
        EXPECT_TRUE(SameCoefficients(f, one)) << n;
        EXPECT_NEAR(f.GrishaginValue(GrishaginMinimizers[0][0], GrishaginMinimizers[0][1]), -9.5144784954, 1e-6)
            << n;
    }
    EXPECT_EQ(GrishaginMinimizers[0][0], 0.603052);
    EXPECT_EQ(GrishaginMinimizers[0][1], 0.408337);
}

TEST(GrishaginValue, FunctionHundredAtTheOriginIsTheClosedForm) {
    // Every sine is exactly 0 and every cosine exactly 1 at the origin, so the
    // value is 4 - sqrt((ΣB2)² + (ΣB1)²) to the last bit.
    const GrishaginFunction f(100);
    double sum1 = 0.0;
    double sum2 = 0.0;
    for (int k = 0; k < 7; ++k) {
        for (int l = 0; l < 7; ++l) {
            sum1 = sum1 + f.B1[k][l];
            sum2 = sum2 + f.B2[k][l];
        }
    }
    EXPECT_EQ(f.GrishaginValue(0.0, 0.0), 4.0 - std::sqrt(sum2 * sum2 + sum1 * sum1));
    EXPECT_EQ(GrishaginMinimizers[99][0], 0.0);
    EXPECT_EQ(GrishaginMinimizers[99][1], 0.0);
}

TEST(GrishaginValue, AgreesWithTheSeriesFromDirectSinesAndCosines) {
    const double points[][2] = {{0.25, 0.75}, {0.5, 0.5}, {0.9, 0.1}, {0.0, 1.0}, {1.5, -0.25}, {-3.0, 2.0}};
    for (uint32_t n : {1u, 2u, 10u, 11u, 37u, 100u}) {
        const GrishaginFunction f(n);
        for (const auto& p : points) {
            EXPECT_NEAR(f.GrishaginValue(p[0], p[1]), DirectSeries(f, p[0], p[1]), 1e-11)
                << "function " << n << " at (" << p[0] << ", " << p[1] << ")";
        }
    }
}

TEST(GrishaginValue, RegressionValues) {
    // Recorded from this implementation after checking them against the direct
    // series above; (1.5, -0.25) and (-3, 2) lie outside the unit square.
    struct Case {
        uint32_t number;
        double x, y;
        double value;
    } cases[] = {
        {1, 0.25, 0.75, -2.5007592424014371},   {1, 0.9, 0.1, -2.2222871457825173},
        {1, 1.5, -0.25, 1.8874573301037971},    {2, 0.25, 0.75, 1.449430617739782},
        {2, 0.5, 0.5, 2.196796377969128},       {2, -3.0, 2.0, -1.0435090480326803},
        {10, 0.5, 0.5, -2.9411010944398566},    {10, 0.9, 0.1, 2.0605988793471322},
        {10, 1.5, -0.25, 0.49163272622920573},  {11, 0.25, 0.75, 0.26550253237911381},
        {11, 0.9, 0.1, 0.02367428078895939},    {11, -3.0, 2.0, -0.09236048621829962},
    };
    for (const Case& c : cases) {
        const GrishaginFunction f(c.number);
        EXPECT_NEAR(f.GrishaginValue(c.x, c.y), c.value, kSineTolerance)
            << "function " << c.number << " at (" << c.x << ", " << c.y << ")";
    }
}

TEST(GrishaginValue, NonFiniteCoordinatesYieldNaN) {
    const GrishaginFunction f(3);
    const double points[][2] = {{kNaN, 0.5}, {0.5, kNaN}, {kInf, 0.5}, {0.5, -kInf}};
    for (const auto& p : points) EXPECT_TRUE(std::isnan(f.GrishaginValue(p[0], p[1]))) << p[0] << ", " << p[1];
}

TEST(GrishaginMinimizers, EachRowIsNearTheBestPointOfAGrid) {
    // A wrong digit in a seed or a wrong row in the table would put the
    // tabulated point far from the function's minimum. The table itself is off
    // by up to about 0.006 in value (functions 54, 55, 70).
    constexpr int steps = 100;
    constexpr double slack = 0.01;
    for (uint32_t n = 1; n <= 100; ++n) {
        const GrishaginFunction f(n);
        const double x = GrishaginMinimizers[n - 1][0];
        const double y = GrishaginMinimizers[n - 1][1];
        ASSERT_TRUE(x >= 0.0 && x <= 1.0 && y >= 0.0 && y <= 1.0) << "function " << n;
        double best = 4.0;
        for (int i = 0; i <= steps; ++i) {
            for (int j = 0; j <= steps; ++j) best = std::min(best, f.GrishaginValue(i / double(steps), j / double(steps)));
        }
        const double v = f.GrishaginValue(x, y);
        EXPECT_LE(v, best + slack) << "function " << n;
        EXPECT_TRUE(v > -10.2 && v < -4.29) << "function " << n << ": " << v;
    }
}
