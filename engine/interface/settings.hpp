#pragma once

#include <cstdint>

namespace QuorlithSolver {

// Tuning values of one run. The extension module fills every field from the
// keywords of Minimize; the engine copies the record at construction and never
// changes its copy. No field is limited to a range.
struct Settings {
    // Factor on the slope estimates of global steps: global characteristics of
    // neighbour pairs and the split point of a global step.
    double overestimation = 2.0;
    // The same factor for local steps and local characteristics.
    double overestimation_local = 1.1;
    // Credit added by every global step; a step is local once the credit
    // reaches 1.0, and then costs 1.0.
    double local_vs_global = 0.1;
    // Angular spread of a trial's neighbours: the choice of neighbours stops
    // once every remaining direction lies within cos(2*pi/spread) of a chosen one.
    double spread = 12.0;
    // First trials: the centre and, per coordinate, 0.5 -/+ cross/2; 0 lays
    // the centre alone.
    double cross = 0.99;
    // Most model steps after a trial that became the best; 0 disables them.
    uint32_t fit = 0;
    // Bias of the candidate choice toward the buckets of the best trial's
    // function index when constraints exist (the module always passes 0.0).
    double bestFunctionBias = 0.0;
};

}  // namespace QuorlithSolver
