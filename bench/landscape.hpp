#pragma once

// The smooth but not quadratic landscape of the model benchmarks, so that a
// fit has work to do: a bowl around `centre` on every coordinate with a ripple
// of amplitude `ripple`.

#include <cmath>

namespace QuorlithBench {

inline double Landscape(const double* x, unsigned n, double centre, double ripple) {
    double v = 0.1;
    for (unsigned j = 0; j < n; ++j) {
        const double e = x[j] - centre;
        v += e * e + ripple * std::sin(7.0 * x[j]);
    }
    return v;
}

}  // namespace QuorlithBench
