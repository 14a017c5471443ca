#include "module/local_minima.hpp"

#include <cstddef>

namespace QuorlithModule {

namespace {

constexpr size_t MaxLocals = 10;

struct Entry {
    double value;
    uint32_t trial;
};

}  // namespace

std::vector<uint32_t> LocalMinimaOf(const QuorlithSolver::SolverBase& engine) {
    // Ascending by value; one entry more than is kept, for the one that an
    // addition pushes out.
    Entry kept[MaxLocals + 1];
    size_t count = 0;
    const uint64_t n = engine.TestCount();
    for (uint64_t i = 0; i < n; ++i) {
        const auto& trial = engine.TestAt(static_cast<uint32_t>(i));
        if ((trial.LoadFlags() & QuorlithSolver::LocalMinimum) == 0) continue;
        const double value = trial.GetEvaluation().value;
        // Values are finite, so equal values compare equal; an earlier trial
        // keeps its value.
        bool seen = false;
        for (size_t k = 0; k < count; ++k) seen = seen || kept[k].value == value;
        if (seen) continue;
        size_t at = count;
        while (at > 0 && kept[at - 1].value > value) {
            kept[at] = kept[at - 1];
            --at;
        }
        kept[at] = {value, static_cast<uint32_t>(i)};
        if (count < MaxLocals) ++count;  // else the largest, now at kept[MaxLocals], drops out
    }
    std::vector<uint32_t> trials;
    trials.reserve(count);
    for (size_t k = 0; k < count; ++k) trials.push_back(kept[k].trial);
    return trials;
}

}  // namespace QuorlithModule
