#pragma once

// The searches that the engine's machinery is tuned on, for the benchmarks
// that run them whole (search_bench) or grow engines with them
// (queue_rebuild_bench):
//
//   N = 2, one constraint and one categorical variable of 3 values, 10,000 trials
//   N = 2, plain, 10,000 and 100,000 trials
//   N = 5, one constraint and one categorical variable of 3 values, 3,000 trials
//   N = 10, plain, 1,000 trials
//   N = 32, plain, 300 trials, for the widest instance
//
// The target is a shifted Rastrigin function, which has many local minima (a
// categorical value adds itself); the constraint holds inside the disc of
// radius sqrt(0.5) around the origin in the first two coordinates. A
// constrained search runs in [-1, 1]^N, a plain one in [-2, 1]^N.

#include <cmath>
#include <cstdint>
#include <vector>

namespace QuorlithBench {

template <unsigned N>
double Rastrigin(const double* x, const uint32_t* c) {
    double s = 10.0 * N;
    for (unsigned j = 0; j < N; ++j) s += x[j] * x[j] - 10.0 * std::cos(2.0 * M_PI * x[j]);
    if (c != nullptr) s += c[0];
    return s;
}

inline double Disc(const double* x) { return x[0] * x[0] + x[1] * x[1] - 0.5; }

template <unsigned N>
std::vector<double> SearchBounds(bool constrained) {
    const double low = constrained ? -1.0 : -2.0;
    std::vector<double> bounds;
    for (unsigned j = 0; j < N; ++j) {
        bounds.push_back(low);
        bounds.push_back(1.0);
    }
    return bounds;
}

inline std::vector<uint32_t> SearchCategorical(bool constrained) {
    return constrained ? std::vector<uint32_t>{3} : std::vector<uint32_t>{};
}

// Calls add.template operator()<N>(name, constrained, trials) for each search.
template <class Add>
void ForEachTunedSearch(Add&& add) {
    add.template operator()<2>("N=2/constraint+categorical/10000", true, 10000);
    add.template operator()<2>("N=2/plain/10000", false, 10000);
    add.template operator()<2>("N=2/plain/100000", false, 100000);
    add.template operator()<5>("N=5/constraint+categorical/3000", true, 3000);
    add.template operator()<10>("N=10/plain/1000", false, 1000);
    add.template operator()<32>("N=32/plain/300", false, 300);
}

}  // namespace QuorlithBench
