#pragma once

// One D-type function of the GKLS generator of test classes: a paraboloid
// ||x - T||² + f_0 with vertex T on the box [-1, 1]^n, in which minimaCount - 1
// cubic basins are carved so that the function stays continuously
// differentiable. Basin 1 holds the global minimum, of value -1.0, at distance
// globalDistance from T; the others hold local minima.
//
// The five parameters fix the function bit for bit, up to the last bits of the
// platform's sine and cosine (which enter the global minimizer only): the
// random numbers come from an additive lagged-Fibonacci generator in floating
// point (lags 100 and 37), and the order of every draw, sum and product is part
// of the definition.
//
// Generation runs once, in the constructor, which either completes it or
// throws (nothing is left behind: every array is a member container). After
// that GklsValue only reads the object, so a const object may be evaluated
// from several threads at once.
//
// Known weaknesses, kept because they are part of the definition:
// - minimaCount has no upper bound but memory; generation costs one refill of
//   1009 numbers per attempted local minimizer and O(m² · n) distance work, so
//   very large counts take very long.
// - NaN globalDistance or globalRadius pass every check; a NaN distance makes
//   the global minimizer NaN and every value inside the box NaN.

#include <array>
#include <cstdint>
#include <vector>

namespace QuorlithTestFunctions {

// Result codes of the generation steps. 14 and 15 never leave the generation:
// they make it draw the local minimizers again.
enum GklsCode : int {
    GklsSuccess = 0,
    GklsBadDimension = 1,        // dimension outside 2..1008
    GklsBadMinimaCount = 2,      // minimaCount below 2
    GklsBadNumber = 3,           // number outside 1..100
    GklsBadBox = 4,              // no box, or boxLower[i] >= boxUpper[i] - 1e-10
    GklsBadGlobalValue = 5,      // globalValue >= -1e-10
    GklsBadGlobalDistance = 6,   // globalDistance >= shortest side * 0.5 - 1e-10, or 1e-10 >= it
    GklsBadGlobalRadius = 7,     // globalRadius >= globalDistance * 0.5 + 1e-10, or 1e-10 >= it
    GklsNoMemory = 8,            // an allocation failed
    GklsNearVertex = 14,         // a local minimizer closer than 1e-10 to the vertex
    GklsMinimaCoincide = 15,     // two minimizers of index >= 1 closer than 1e-10
    GklsNoGlobalMinimum = 16,    // no minimizer within 1e-10 of globalValue
};

class GklsFunction {
public:
    static constexpr uint32_t kBufferSize = 1009;
    static constexpr uint32_t kStateSize = 100;

    // Throws std::runtime_error with "GKLS_domain_alloc failed." (dimension
    // outside 2..1008 or no memory for the box), "GKLS_parameters_check
    // failed." or "GKLS_arg_generate failed." (number outside 1..100, no
    // memory, or no global minimizer).
    GklsFunction(uint32_t dimension, uint32_t minimaCount, double globalDistance, double globalRadius,
                 uint32_t number);

    // 1e100 outside the box (with a margin of 1e-10) and before generation; a
    // NaN coordinate passes the box test and yields NaN.
    double GklsValue(const double* x) const;

    int GKLS_parameters_check() const;
    int GKLS_arg_generate(uint32_t number);
    int GklsCheckCoincidence() const;
    int GklsBuildBasins();
    double GklsDistance(const double* a, const double* b) const;
    void RandomStart(uint32_t seed);
    void RandomArray();

    uint32_t number;
    std::vector<double> boxLower;
    std::vector<double> boxUpper;
    uint32_t dimension;
    uint32_t minimaCount;
    double globalDistance;
    double globalRadius;
    double globalValue;
    // Row 0 the paraboloid vertex T, row 1 the global minimizer, then the local ones.
    std::vector<std::vector<double>> minimizers;
    std::vector<double> minimumValues;
    std::vector<double> radiusWeights;
    std::vector<double> peaks;
    std::vector<double> basinRadii;
    uint32_t globalMinimaCount = 0;
    // The global minimizers in ascending order, then the others in descending order.
    std::vector<uint32_t> globalMinimaIndex;
    uint32_t generated = 0;
    uint32_t randomIndex = 0;
    std::array<double, kBufferSize> randomBuffer{};
    std::array<double, kStateSize> randomState{};

private:
    // Takes randomBuffer[randomIndex] and refills the buffer when it is used up.
    double NextRandom();
};

}  // namespace QuorlithTestFunctions
