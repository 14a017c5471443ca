#pragma once

namespace QuorlithSolver {

// The slope that scales a characteristic or a bucket's score. A zero estimate
// (a bucket or trial that has seen no value difference yet) would make every
// pair look equally promising, so the largest slope of the engine stands in,
// and 1.0 while every slope is zero. Only equality with 0.0 counts: a NaN
// slope is not zero and is used as it is.
inline double NonZeroSlope(double slope, double maxSlope) {
    if (slope == 0.0) slope = maxSlope;
    if (slope == 0.0) slope = 1.0;
    return slope;
}

}  // namespace QuorlithSolver
