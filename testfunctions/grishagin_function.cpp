/*
 * Builds one of a hundred two-dimensional trigonometric functions from its number and evaluates
 * it. The constructor picks a seed, skips the draws that belong to earlier functions of the same
 * group and fills four 7 by 7 coefficient matrices; GrishaginValue then only reads them. The draws
 * come from a generator that keeps one bit per array element and changes its state in place, so
 * the number and order of calls decide the coefficients.
 */
#include "testfunctions/grishagin_function.hpp"

#include <cmath>

namespace QuorlithTestFunctions {

// Function number uses row number - 1, so function 4 has the pair 0.066182, 0.582587. Several
// functions share a corner, such as 3 and 32, so a pair does not identify its function.
const double GrishaginMinimizers[100][2] = {
    {0.603052, 0.408337},  // 1
    {0.652988, 0.320592},  // 2
    {1.0, 0.0},  // 3
    {0.066182, 0.582587},  // 4
    {0.904308, 0.872639},  // 5
    {0.344375, 0.524932},  // 6
    {0.0, 1.0},  // 7
    {0.948275, 0.887031},  // 8
    {0.226047, 0.520153},  // 9
    {0.341732, 0.19762},  // 10
    {0.069264, 0.430955},  // 11
    {0.0, 1.0},  // 12
    {0.45221, 0.07292},  // 13
    {0.579769, 0.046396},  // 14
    {0.0, 1.0},  // 15
    {0.310179, 1.0},  // 16
    {0.909758, 0.926195},  // 17
    {0.434562, 0.825608},  // 18
    {0.06686, 0.77051},  // 19
    {0.641337, 0.135186},  // 20
    {0.885029, 0.390289},  // 21
    {0.64965, 0.414282},  // 22
    {0.142623, 0.157327},  // 23
    {0.862953, 1.0},  // 24
    {0.46036, 0.99314},  // 25
    {0.379189, 0.688051},  // 26
    {0.845292, 0.424546},  // 27
    {0.44116, 0.016803},  // 28
    {1.0, 1.0},  // 29
    {0.303295, 0.134722},  // 30
    {0.10952, 0.265486},  // 31
    {1.0, 0.0},  // 32
    {0.593726, 0.503014},  // 33
    {0.694905, 1.0},  // 34
    {0.051975, 0.409344},  // 35
    {0.125664, 0.518969},  // 36
    {0.0, 0.0},  // 37
    {0.155081, 0.238663},  // 38
    {0.53707, 0.46181},  // 39
    {0.110985, 0.917791},  // 40
    {1.0, 0.0},  // 41
    {0.776095, 0.764724},  // 42
    {0.087367, 0.677632},  // 43
    {0.308037, 0.536113},  // 44
    {0.0421, 0.563607},  // 45
    {0.287025, 0.159219},  // 46
    {0.451926, 0.169839},  // 47
    {0.884761, 0.245341},  // 48
    {0.047782, 0.171633},  // 49
    {0.0, 0.41596},  // 50
    {0.192108, 0.303789},  // 51
    {0.554153, 0.809821},  // 52
    {0.91475, 0.54149},  // 53
    {0.661592, 0.925902},  // 54
    {0.962924, 0.43668},  // 55
    {0.0, 0.0},  // 56
    {0.616058, 0.560244},  // 57
    {0.43989, 0.343722},  // 58
    {0.218146, 0.677192},  // 59
    {1.0, 1.0},  // 60
    {0.198145, 0.317876},  // 61
    {0.875874, 0.653336},  // 62
    {0.22999, 0.33624},  // 63
    {0.169351, 0.015656},  // 64
    {0.760073, 0.906035},  // 65
    {0.702941, 0.308403},  // 66
    {0.365371, 0.282325},  // 67
    {0.314012, 0.651377},  // 68
    {0.237687, 0.374368},  // 69
    {0.586334, 0.508672},  // 70
    {0.0, 0.0},  // 71
    {0.383319, 1.0},  // 72
    {0.780103, 0.103783},  // 73
    {0.350265, 0.566946},  // 74
    {0.798535, 0.478706},  // 75
    {0.31759, 0.06967},  // 76
    {0.715929, 0.704778},  // 77
    {0.56304, 0.442557},  // 78
    {0.565078, 0.322618},  // 79
    {0.146731, 0.510509},  // 80
    {0.0, 0.543167},  // 81
    {0.208533, 0.454252},  // 82
    {0.155111, 0.972329},  // 83
    {0.0, 1.0},  // 84
    {0.336467, 0.909056},  // 85
    {0.57001, 0.90847},  // 86
    {0.29629, 0.540579},  // 87
    {0.172262, 0.332732},  // 88
    {0.0, 1.0},  // 89
    {1.0, 0.0},  // 90
    {1.0, 1.0},  // 91
    {0.674061, 0.869954},  // 92
    {1.0, 1.0},  // 93
    {0.852506, 0.637278},  // 94
    {0.877491, 0.39978},  // 95
    {0.835605, 0.751888},  // 96
    {0.673378, 0.827427},  // 97
    {0.831754, 0.367117},  // 98
    {0.601971, 0.734465},  // 99
    {0.0, 0.0},  // 100
};

GrishaginFunction::GrishaginFunction(uint32_t number) : number(number) {
    const auto signedNumber = static_cast<int32_t>(number);
    // Zero and anything above 100 select function 1; numbers from 2^31 up turn negative in the
    // cast and fail the first comparison.
    if (signedNumber < 1 || signedNumber > 100) this->number = 1;
    // Ten functions share one seed. Number 57 gives group 5 and place 6.
    const uint32_t group = (this->number - 1) / 10;
    const uint32_t place = (this->number - 1) % 10;
    state = GrishaginSeeds[group];
    // A function uses 4 * 49 = 196 draws, so this skips to where the preceding function of the
    // group ended: 6 * 196 = 1176 draws for number 57.
    for (uint32_t i = 0; i < place * 196; ++i) GrishaginRandom(state);
    // The draws alternate between the two matrices of a pair, column by column;
    // the order is part of the function's definition.
    for (int l = 0; l < 7; ++l) {
        for (int k = 0; k < 7; ++k) {
            // Maps a draw from [0, 1) onto [-1, 1): 0.75 becomes 0.5.
            A1[k][l] = GrishaginRandom(state) * 2.0 - 1.0;
            A2[k][l] = GrishaginRandom(state) * 2.0 - 1.0;
        }
    }
    for (int l = 0; l < 7; ++l) {
        for (int k = 0; k < 7; ++k) {
            B1[k][l] = GrishaginRandom(state) * 2.0 - 1.0;
            B2[k][l] = GrishaginRandom(state) * 2.0 - 1.0;
        }
    }
}

double GrishaginFunction::GrishaginValue(double x, double y) const {
    double sx[7], cx[7], sy[7], cy[7];
    const double ax = pi * x;
    const double ay = pi * y;
    sx[0] = std::sin(ax);
    cx[0] = std::cos(ax);
    sy[0] = std::sin(ay);
    cy[0] = std::cos(ay);
    // Higher harmonics by the angle-addition recurrence rather than by further
    // sine and cosine calls: it is part of the definition, and it confines the
    // platform dependence to the four calls above.
    for (int k = 0; k < 6; ++k) {
        // Entry k holds the sine or cosine of k + 1 times the base angle. Each step needs both
        // values of the previous one, so the sine and cosine rows must advance together.
        sx[k + 1] = cx[k] * sx[0] + sx[k] * cx[0];
        cx[k + 1] = cx[k] * cx[0] - sx[k] * sx[0];
        sy[k + 1] = cy[k] * sy[0] + sy[k] * cy[0];
        cy[k + 1] = cy[k] * cy[0] - sy[k] * sy[0];
    }
    double d1 = 0.0;
    double d2 = 0.0;
    for (int k = 0; k < 7; ++k) {
        for (int l = 0; l < 7; ++l) {
            // At x = y = 0 the sines vanish and the cosines are 1, so d1 is the sum of B1 and d2
            // minus the sum of B2.
            d1 = d1 + ((cx[k] * B1[k][l]) * cy[l] + (sx[k] * A1[k][l]) * sy[l]);
            d2 = d2 + ((sx[k] * A2[k][l]) * sy[l] - (cx[k] * B2[k][l]) * cy[l]);
        }
    }
    // The root is never negative, so the value is at most 4 and falls as the two sums grow in
    // size.
    return 4.0 - std::sqrt(d2 * d2 + d1 * d1);
}

double GrishaginFunction::GrishaginRandom(GrishaginState& k) {
    GrishaginState t{};
    // t is the state moved 7 places towards the front, with zeros in the last 7, so the exclusive
    // or leaves places 38 to 44 unchanged.
    for (int i = 0; i < 38; ++i) t[i] = k[i + 7];
    for (int i = 0; i < 45; ++i) k[i] = static_cast<uint8_t>(k[i] ^ t[i]);
    // Cleared so that places 9 to 26 add zero in the sum below; leftovers of the first shift would
    // change the result.
    t = GrishaginState{};
    for (int i = 27; i < 45; ++i) t[i] = k[i - 27];
    // Only places 9 to 44 take part in the addition, the same 36 bits that are read out as the
    // result.
    GrishaginAdd(k, t, 9, 44);
    // At most 36 significant bits, so the sum is exact in any order; the order
    // is fixed anyway.
    double r = 0.0;
    // Place 9 weighs one half and place 44 weighs 2^-36. Ones at places 9 and 11 alone give 0.5 +
    // 0.125 = 0.625, and the result stays below 1.
    double weight = 0.5;
    for (int i = 0; i < 36; ++i) {
        r = r + k[9 + i] * weight;
        weight = weight * 0.5;
    }
    return r;
}

void GrishaginFunction::GrishaginAdd(GrishaginState& k, const GrishaginState& t, int first, int last) {
    int carry = 0;
    // Runs from last to first because last is the lowest bit. Two ones and a carry make 3, which
    // leaves 1 and carries 1.
    for (int i = last; i >= first; --i) {
        const int s = k[i] + t[i] + carry;
        k[i] = static_cast<uint8_t>(s % 2);
        carry = s / 2;
    }
    // End-around carry: the first pass left at most all ones less one, so
    // adding the carry once cannot overflow again.
    if (carry != 0) {
        // Adding the carry at the lowest bit makes this a sum modulo 2^w - 1 for w bits. With four
        // bits, 1100 + 0111 is 19, leaving 0011 and a carry, then 0100, which is 19 - 15.
        for (int i = last; i >= first; --i) {
            const int s = k[i] + carry;
            k[i] = static_cast<uint8_t>(s % 2);
            carry = s / 2;
        }
    }
}

}  // namespace QuorlithTestFunctions
