#pragma once

// The Grishagin class: 100 two-dimensional multimodal test functions on the
// unit square, numbered 1 to 100. Each is
//
//   4 - sqrt( (Σ_kl A2[k][l]·sin(kπx)·sin(lπy) - B2[k][l]·cos(kπx)·cos(lπy))²
//           + (Σ_kl A1[k][l]·sin(kπx)·sin(lπy) + B1[k][l]·cos(kπx)·cos(lπy))² )
//
// with k, l = 1..7 and 196 coefficients in [-1, 1) drawn from a 45-digit binary
// generator. The ten functions of group g (numbers 10g+1 .. 10g+10) share the
// seed row g and take consecutive blocks of 196 draws from it.
//
// Every value is fixed bit for bit by the number and the point, up to the last
// bits of the platform's sine and cosine: the order of the draws and of every
// sum and product is part of the function, so none of it may be regrouped.
//
// An object is plain data (no allocation) and copying it copies the function.
// Evaluation keeps its harmonics on the stack, so a const object may be
// evaluated from several threads at once.

#include <array>
#include <cstdint>

namespace QuorlithTestFunctions {

using GrishaginState = std::array<uint8_t, 45>;

namespace GrishaginDetail {

constexpr GrishaginState Digits(const char (&row)[46]) {
    GrishaginState digits{};
    for (int i = 0; i < 45; ++i) digits[i] = static_cast<uint8_t>(row[i] - '0');
    return digits;
}

}  // namespace GrishaginDetail

// Row g seeds the functions 10g+1 .. 10g+10; digit 0 (leftmost) is the most
// significant digit of the generator state.
inline constexpr std::array<GrishaginState, 10> GrishaginSeeds = {
    GrishaginDetail::Digits("001110101100101111011010010101011010101111000"),
    GrishaginDetail::Digits("011101001001100001001111101011000010110010111"),
    GrishaginDetail::Digits("110000000111000011011001100001011001110100100"),
    GrishaginDetail::Digits("001011000001010100011100111000100000000100100"),
    GrishaginDetail::Digits("101001101010110110000110110111000110001000011"),
    GrishaginDetail::Digits("010001100101000000101101110000001110111111010"),
    GrishaginDetail::Digits("100111011010110000011111011110010100000000100"),
    GrishaginDetail::Digits("011111111101000001000101100010011100111011111"),
    GrishaginDetail::Digits("111001110100011111100111110011110101010001101"),
    GrishaginDetail::Digits("100111011110111011000111110000001101101000000"),
};

// Row n-1: the tabulated global minimizer (x, y) of function n. This is data,
// not a recomputation: for a few numbers (55 and 70, for instance) the point
// lies some 0.003 from the nearby minimum of the function.
extern const double GrishaginMinimizers[100][2];

class GrishaginFunction {
public:
    // Any number outside 1..100 (read as a signed 32-bit value, so 0 and every
    // value from 2^31 up as well) gives function 1.
    explicit GrishaginFunction(uint32_t number);

    // Accepts any point; outside the unit square the same series is evaluated,
    // and a NaN or infinite coordinate yields NaN.
    double GrishaginValue(double x, double y) const;

    // One draw, a multiple of 2^-36 in [0, 1 - 2^-36]; advances the state.
    static double GrishaginRandom(GrishaginState& state);

    // digits[first..last] += addend[first..last] as one binary number (position
    // last least significant) with end-around carry; other positions untouched.
    static void GrishaginAdd(GrishaginState& digits, const GrishaginState& addend, int first, int last);

    uint32_t number;
    GrishaginState state;
    // Element [k-1][l-1] belongs to harmonic k of x and harmonic l of y.
    double A1[7][7];
    double B1[7][7];
    double A2[7][7];
    double B2[7][7];
    double pi = 3.141592653589793;
};

}  // namespace QuorlithTestFunctions
