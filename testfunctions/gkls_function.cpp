/*
 * Generates a test function with a chosen number of minima and evaluates it at a point. The
 * constructor sets up the box, checks the parameters, seeds the random generator, places the
 * vertex and the minimizers, and finally sizes the basins and their depths, each step reading what
 * the previous ones stored. The generation steps share one random state, buffer and index, so a
 * draw added, dropped or moved changes the numbers after it. Evaluation looks for the basin that
 * holds the point and applies either its cubic or the plain paraboloid.
 */
#include "testfunctions/gkls_function.hpp"

#include <cmath>
#include <new>
#include <stdexcept>

namespace QuorlithTestFunctions {

namespace {

constexpr double kPrecision = 1e-10;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// Serves both as the starting value of the searches for a nearest distance and as the answer for a
// point that has no function value.
constexpr double kUnset = 1e100;

// The fractional part of a sum of two numbers in [0, 1); the truncation
// through a 32-bit integer is the generator's definition.
double Mod1(double v) { return v - static_cast<double>(static_cast<int32_t>(v)); }

// In unsigned arithmetic, so that 0 and 1 wrap to huge values and fail too.
bool DimensionOutOfRange(uint32_t n) { return n - 2u > 1006u; }

}  // namespace

GklsFunction::GklsFunction(uint32_t dimension, uint32_t minimaCount, double globalDistance, double globalRadius,
                           uint32_t number)
    : number(number),
      dimension(dimension),
      minimaCount(minimaCount),
      globalDistance(globalDistance),
      globalRadius(globalRadius),
      globalValue(-1.0) {
    // Tested before the boxes are allocated, so a huge dimension fails without asking for memory.
    // Dimension 1 fails because 1 - 2 wraps to 4294967295.
    if (DimensionOutOfRange(dimension)) throw std::runtime_error("GKLS_domain_alloc failed.");
    try {
        boxLower.assign(dimension, -1.0);
        boxUpper.assign(dimension, 1.0);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("GKLS_domain_alloc failed.");
    }
    if (GKLS_parameters_check() != GklsSuccess) throw std::runtime_error("GKLS_parameters_check failed.");
    if (GKLS_arg_generate(number) != GklsSuccess) throw std::runtime_error("GKLS_arg_generate failed.");
}

int GklsFunction::GKLS_parameters_check() const {
    const uint32_t n = dimension;
    if (DimensionOutOfRange(n)) return GklsBadDimension;
    if (minimaCount <= 1) return GklsBadMinimaCount;
    if (boxLower.size() < n || boxUpper.size() < n) return GklsBadBox;
    for (uint32_t i = 0; i < n; ++i) {
        if (boxLower[i] >= boxUpper[i] - kPrecision) return GklsBadBox;
    }
    if (globalValue >= -kPrecision) return GklsBadGlobalValue;
    // The shortest side limits globalDistance. On the box [-1, 1] it is 2, so a distance of 0.9
    // passes while 1.0 fails.
    double side = boxUpper[0] - boxLower[0];
    for (uint32_t i = 1; i < n; ++i) {
        const double s = boxUpper[i] - boxLower[i];
        if (s < side) side = s;
    }
    // Every comparison is false with a NaN, so NaN parameters pass.
    if (globalDistance >= side * 0.5 - kPrecision || kPrecision >= globalDistance) return GklsBadGlobalDistance;
    // Here the tolerance is added, so exactly half the distance is allowed: for globalDistance 0.9
    // a radius of 0.45 passes and 0.46 fails.
    if (globalRadius >= globalDistance * 0.5 + kPrecision || kPrecision >= globalRadius) return GklsBadGlobalRadius;
    return GklsSuccess;
}

int GklsFunction::GKLS_arg_generate(uint32_t number) {
    if (number < 1 || number > 100) return GklsBadNumber;
    const double gap = globalRadius;
    if (const int code = GKLS_parameters_check(); code != GklsSuccess) return code;
    if (DimensionOutOfRange(dimension)) return GklsBadDimension;
    if (minimaCount <= 1) return GklsBadMinimaCount;

    const uint32_t n = dimension;
    const uint32_t m = minimaCount;
    try {
        minimizers.assign(m, std::vector<double>(n));
        radiusWeights.assign(m, 0.0);
        peaks.assign(m, 0.0);
        basinRadii.assign(m, 0.0);
        minimumValues.assign(m, 0.0);
        globalMinimaIndex.assign(m, 0);
    } catch (const std::bad_alloc&) {
        return GklsNoMemory;
    }
    globalMinimaCount = 0;

    // Unsigned arithmetic with wrap-around is part of the seed's definition.
    const uint32_t seed = (n * 10000u + m) * 100u + number - 101u;
    // For n = 2, m = 10 and number = 1 the seed is (20000 + 10) * 100 + 1 - 101 = 2000900.
    // RandomStart fills the state only; the buffer needs the refill that follows.
    RandomStart(seed);
    RandomArray();
    randomIndex = 0;

    std::vector<double>& vertex = minimizers[0];
    // Maps a draw from [0, 1) onto the side of the box: 0.75 gives 2 * 0.75 - 1 = 0.5.
    for (uint32_t i = 0; i < n; ++i) vertex[i] = (boxUpper[i] - boxLower[i]) * NextRandom() + boxLower[i];
    minimumValues[0] = 0.0;

    // The global minimizer at distance rho from the vertex, in generalised
    // spherical coordinates; a coordinate that leaves the box is mirrored
    // through the vertex and not tested again.
    RandomArray();
    // The rest of the first buffer is discarded, so the global minimizer starts at the head of a
    // refill whatever the dimension.
    randomIndex = 0;
    std::vector<double>& global = minimizers[1];
    const double rho = globalDistance;
    const auto outside = [&](uint32_t i, double v) {
        return v > boxUpper[i] - kPrecision || boxLower[i] + kPrecision > v;
    };
    // The buffer is read directly, without NextRandom: at most 1007 angles are needed, fewer than
    // its 1009 numbers. The first angle spans half a turn, the later ones a full turn.
    double r = randomBuffer[randomIndex];
    global[0] = std::cos(kPi * r) * rho + vertex[0];
    // Mirroring flips the sign of one offset, so the distance to the vertex stays rho. As rho is
    // below half a side, the mirrored value lies inside: vertex 0.5 and offset 0.8 give 1.3, then
    // -0.3.
    if (outside(0, global[0])) global[0] = vertex[0] - std::cos(kPi * r) * rho;
    double sinPhi = std::sin(kPi * r);
    randomIndex += 1;
    for (uint32_t j = 1; j + 1 < n; ++j) {
        r = randomBuffer[randomIndex];
        global[j] = (std::cos(kTwoPi * r) * rho) * sinPhi + vertex[j];
        if (outside(j, global[j])) global[j] = vertex[j] - (std::cos(kTwoPi * r) * rho) * sinPhi;
        // The running product of sines makes the squared offsets add up to rho squared.
        sinPhi = sinPhi * std::sin(kTwoPi * r);
        randomIndex += 1;
    }
    // The last coordinate takes the remaining product and uses no draw. For n = 2 and r = 0.25
    // both offsets are rho * 0.707.
    global[n - 1] = sinPhi * rho + vertex[n - 1];
    if (outside(n - 1, global[n - 1])) global[n - 1] = vertex[n - 1] - sinPhi * rho;
    minimumValues[1] = globalValue;

    // The factor 0.99, applied at the end of the basin sizing, leaves a gap between grown basins;
    // the weight 1.0 keeps the global basin at exactly globalRadius.
    for (uint32_t i = 0; i < m; ++i) radiusWeights[i] = 0.99;
    radiusWeights[1] = 1.0;

    // Local minimizers, each at least twice the global radius (less the
    // precision) from the global minimizer; every attempt starts from a fresh
    // refill. A coincidence anywhere redraws all of them.
    int code;
    do {
        for (uint32_t i = 2; i < m; ++i) {
            std::vector<double>& local = minimizers[i];
            do {
                RandomArray();
                randomIndex = 0;
                for (uint32_t k = 0; k < n; ++k) local[k] = (boxUpper[k] - boxLower[k]) * NextRandom() + boxLower[k];
            } while ((gap + globalRadius) - GklsDistance(local.data(), global.data()) > kPrecision);
        }
        code = GklsCheckCoincidence();
    } while (code == GklsNearVertex || code == GklsMinimaCoincide);

    code = GklsBuildBasins();
    // Set last, because GklsValue answers 1e100 while this is 0.
    if (code == GklsSuccess) generated = 1;
    return code;
}

int GklsFunction::GklsCheckCoincidence() const {
    const uint32_t m = minimaCount;
    for (uint32_t i = 2; i < m; ++i) {
        if (kPrecision > GklsDistance(minimizers[i].data(), minimizers[0].data())) return GklsNearVertex;
    }
    // Starts at row 1, so the local minimizers are compared with the global one too. With m = 2
    // neither loop runs and the check succeeds.
    for (uint32_t i = 1; i + 1 < m; ++i) {
        for (uint32_t j = i + 1; j < m; ++j) {
            if (kPrecision > GklsDistance(minimizers[i].data(), minimizers[j].data())) return GklsMinimaCoincide;
        }
    }
    return GklsSuccess;
}

int GklsFunction::GklsBuildBasins() {
    const uint32_t m = minimaCount;
    const auto dist = [this](uint32_t i, uint32_t j) { return GklsDistance(minimizers[i].data(), minimizers[j].data()); };

    // Half the distance to the nearest other minimizer.
    for (uint32_t i = 0; i < m; ++i) {
        double t = kUnset;
        for (uint32_t j = 0; j < m; ++j) {
            if (j == i) continue;
            const double d = dist(i, j);
            if (d < t) t = d;
        }
        // With half the distance each, two neighbouring basins can at most touch. The vertex
        // counts as a neighbour here, which keeps the basins off it.
        basinRadii[i] = t * 0.5;
    }
    basinRadii[1] = globalRadius;
    // Keep every local basin clear of the global one.
    for (uint32_t i = 2; i < m; ++i) {
        // Half the distance d exceeds d - globalRadius only if d is below twice globalRadius, so
        // apart from the precision term this matters just at the limit that the placement accepts.
        const double d = (dist(i, 1) - globalRadius) - kPrecision;
        if (basinRadii[i] > d) basinRadii[i] = d;
    }
    // Grow each basin up to the nearest other basin; later basins see the
    // radii already grown.
    for (uint32_t i = 0; i < m; ++i) {
        if (i == 1) continue;
        double t = kUnset;
        for (uint32_t j = 0; j < m; ++j) {
            if (j == i) continue;
            // The room left beside basin j: at distance 1.0 from a basin of radius 0.3, basin i
            // may grow to 0.7.
            const double d = dist(i, j) - basinRadii[j];
            if (d < t) t = d;
        }
        if (t > kPrecision + basinRadii[i]) basinRadii[i] = t;
    }
    for (uint32_t i = 0; i < m; ++i) basinRadii[i] = radiusWeights[i] * basinRadii[i];

    peaks[0] = 0.0;
    peaks[1] = 0.0;
    // The random index continues where the last local minimizer left it.
    for (uint32_t i = 2; i < m; ++i) {
        const double d = dist(0, i);
        // q is the paraboloid's lowest value on the basin, taken at its boundary point nearest to
        // the vertex; the minimum is then set below it.
        const double q = (basinRadii[i] - d) * (basinRadii[i] - d) + minimumValues[0];
        const double r = NextRandom();
        // As r is below 1, this drop alone cannot reach globalValue. With radius 0.5, d = 1 and r
        // = 0.5: q = 0.25, p = 0.625, pMax = 0.75, so the minimum value is -0.375.
        const double p = (q - globalValue) * r;
        const double pMax = (r + 1.0) * basinRadii[i];
        peaks[i] = p < pMax ? p : pMax;
        minimumValues[i] = q - peaks[i];
    }

    // With m = 4 and row 1 as the one global minimizer, the index array becomes 1, 3, 2, 0.
    globalMinimaCount = 0;
    for (uint32_t i = 0; i < m; ++i) {
        const double f = minimumValues[i];
        if (f >= globalValue - kPrecision && globalValue + kPrecision >= f) {
            globalMinimaIndex[globalMinimaCount] = i;
            globalMinimaCount += 1;
        } else {
            // The k-th index that is not a global minimizer goes to m - 1 - k.
            globalMinimaIndex[globalMinimaCount + (m - 1 - i)] = i;
        }
    }
    return globalMinimaCount == 0 ? GklsNoGlobalMinimum : GklsSuccess;
}

double GklsFunction::GklsDistance(const double* a, const double* b) const {
    double s = 0.0;
    for (uint32_t k = 0; k < dimension; ++k) {
        const double d = a[k] - b[k];
        s = s + d * d;
    }
    return std::sqrt(s);
}

double GklsFunction::GklsValue(const double* x) const {
    if (generated == 0) return kUnset;
    const uint32_t n = dimension;
    const uint32_t m = minimaCount;
    for (uint32_t i = 0; i < n; ++i) {
        if (boxLower[i] - kPrecision > x[i] || x[i] > kPrecision + boxUpper[i]) return kUnset;
    }
    // The first basin that holds x wins; the vertex (row 0) has none.
    uint32_t idx = 1;
    while (idx < m && GklsDistance(minimizers[idx].data(), x) > basinRadii[idx]) idx += 1;
    const double* vertex = minimizers[0].data();
    if (idx == m) {
        const double d = GklsDistance(vertex, x);
        return d * d + minimumValues[0];
    }
    const double* centre = minimizers[idx].data();
    // The formula below divides by the distance to the centre, so a point at the centre must be
    // answered here.
    if (kPrecision > GklsDistance(x, centre)) return minimumValues[idx];

    // The cubic in nx = |x - M| that meets the paraboloid with equal value and
    // gradient on the basin's boundary and has its minimum f_idx at M.
    const double e = GklsDistance(vertex, centre);
    const double a = (e * e + minimumValues[0]) - minimumValues[idx];
    const double r = basinRadii[idx];
    const double nx = GklsDistance(centre, x);
    double s = 0.0;
    for (uint32_t k = 0; k < n; ++k) s = s + (vertex[k] - centre[k]) * (x[k] - centre[k]);
    // On the boundary, nx = r, the P, Q, R and S terms become 2s, 2a, 4s and 3a. The sum is then
    // r² - 2s + e² + f_0, which is the paraboloid at x.
    const double P = (((2.0 / r) / r) * s) / nx;
    const double Q = (((a + a) / r) / r) / r;
    const double R = ((s * 4.0) / nx) / r;
    const double S = ((a * 3.0) / r) / r;
    return ((((P - Q) * nx) * nx) * nx + (((1.0 - R) + S) * nx) * nx) + minimumValues[idx];
}

void GklsFunction::RandomStart(uint32_t seed) {
    constexpr int KK = 100;
    constexpr int LL = 37;
    constexpr double ulp = 0x1p-52;
    std::array<double, KK + KK - 1> u{};
    std::array<double, KK + KK - 1> ul{};

    uint32_t s = seed & 0x3fffffffu;
    double ss = static_cast<double>(s + 2) * 0x1p-51;
    for (int j = 0; j < KK; ++j) {
        u[j] = ss;
        ul[j] = 0.0;
        ss = ss + ss;
        // Doubling acts as a rotation of 51 bits: the bit that reaches 1.0 re-enters at 2^-51, so
        // ss stays below 1.
        if (ss >= 1.0) ss = ss - (1.0 - 0x1p-51);
    }
    // Makes this entry the single odd multiple of ulp. ul carries the lowest bit of each u, and
    // the folding below acts only where it is set.
    u[1] = u[1] + ulp;
    ul[1] = ulp;
    // One pass for each bit of s up to its highest, then 69 more once s is 0: s = 5 takes 3 + 69 =
    // 72 passes.
    for (int t = 69; t != 0;) {
        // Spreads the entries to the even places, from the top down so that no entry is
        // overwritten before it is read.
        for (int j = KK - 1; j > 0; --j) {
            ul[j + j] = ul[j];
            u[j + j] = u[j];
        }
        for (int j = KK + KK - 2; j > KK - LL; j -= 2) {
            ul[KK + KK - 1 - j] = 0.0;
            u[KK + KK - 1 - j] = u[j] - ul[j];
        }
        // Folds places 100 to 198 back into the first 100 by the two lags. ulp - ul switches the
        // lowest bit between 0 and ulp, in step with the sum.
        for (int j = KK + KK - 2; j >= KK; --j) {
            if (ul[j] != 0.0) {
                ul[j - (KK - LL)] = ulp - ul[j - (KK - LL)];
                u[j - (KK - LL)] = Mod1(u[j - (KK - LL)] + u[j]);
                ul[j - KK] = ulp - ul[j - KK];
                u[j - KK] = Mod1(u[j - KK] + u[j]);
            }
        }
        // A set bit shifts the sequence by one place; the entry pushed to place 100 returns at 0
        // and is folded into place 37.
        if (s & 1u) {
            for (int j = KK; j > 0; --j) {
                ul[j] = ul[j - 1];
                u[j] = u[j - 1];
            }
            ul[0] = ul[KK];
            u[0] = u[KK];
            if (ul[KK] != 0.0) {
                ul[LL] = ulp - ul[LL];
                u[LL] = Mod1(u[LL] + u[KK]);
            }
        }
        if (s != 0) {
            s >>= 1;
        } else {
            t -= 1;
        }
    }
    // Stores the entries rotated: u[0..36] go to places 63 to 99 and u[37..99] to places 0 to 62.
    for (int j = 0; j < LL; ++j) randomState[j + KK - LL] = u[j];
    for (int j = LL; j < KK; ++j) randomState[j - LL] = u[j];
}

void GklsFunction::RandomArray() {
    constexpr uint32_t KK = kStateSize;
    constexpr uint32_t LL = 37;
    constexpr uint32_t n = kBufferSize;
    double* aa = randomBuffer.data();
    for (uint32_t j = 0; j < KK; ++j) aa[j] = randomState[j];
    for (uint32_t j = KK; j < n; ++j) aa[j] = Mod1(aa[j - KK] + aa[j - LL]);
    // Computes the 100 numbers that follow the buffer, so the next refill continues the sequence.
    // From i = 37 the shorter lag passes the buffer's end and reads the state just written: i = 37
    // adds aa[946] and randomState[0].
    for (uint32_t i = 0; i < LL; ++i) randomState[i] = Mod1(aa[n + i - KK] + aa[n + i - LL]);
    for (uint32_t i = LL; i < KK; ++i) randomState[i] = Mod1(aa[n + i - KK] + randomState[i - LL]);
}

double GklsFunction::NextRandom() {
    const double r = randomBuffer[randomIndex];
    randomIndex += 1;
    // Refilling as soon as the last number is taken keeps randomIndex a valid place for the next
    // read.
    if (randomIndex == kBufferSize) {
        RandomArray();
        randomIndex = 0;
    }
    return r;
}

}  // namespace QuorlithTestFunctions
