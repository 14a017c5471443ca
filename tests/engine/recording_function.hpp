#pragma once

// Functions for engine tests: a FunctionInterface over a C++ callable that
// records every call.

#include <functional>
#include <memory>
#include <vector>

#include "engine/solver.hpp"

namespace QuorlithTest {

// Bounds 0..1 on every coordinate: problem coordinates equal unit-cube ones.
inline std::vector<double> UnitBounds(unsigned n) {
    std::vector<double> b;
    for (unsigned j = 0; j < n; ++j) {
        b.push_back(0.0);
        b.push_back(1.0);
    }
    return b;
}

struct Call {
    size_t function;                 // position in the functions vector
    std::vector<double> x;           // problem coordinates
    std::vector<uint32_t> categorical;
    bool categoricalNull;
};

// A problem's functions: owns the FunctionInterface objects and the pointer
// vector that the engine keeps a reference to.
class FunctionSet {
public:
    using Body = std::function<double(const double* x, const uint32_t* categorical)>;

    FunctionSet(unsigned dimension, unsigned categoricalCount) : dimension_(dimension), k_(categoricalCount) {}

    // Adds a function; constraints first, the target last.
    FunctionSet& Add(Body body) {
        objects_.push_back(std::make_unique<Function>(this, objects_.size(), std::move(body)));
        pointers_.clear();
        for (auto& o : objects_) pointers_.push_back(o.get());
        return *this;
    }

    std::vector<QuorlithSolver::FunctionInterface*>& Pointers() { return pointers_; }
    std::vector<Call> calls;

private:
    class Function final : public QuorlithSolver::FunctionInterface {
    public:
        Function(FunctionSet* owner, size_t position, Body body)
            : owner_(owner), position_(position), body_(std::move(body)) {}
        double operator()(const double* x, const uint32_t* categorical) override {
            Call call{position_, std::vector<double>(x, x + owner_->dimension_), {}, categorical == nullptr};
            if (categorical) call.categorical.assign(categorical, categorical + owner_->k_);
            owner_->calls.push_back(std::move(call));
            return body_(x, categorical);
        }

    private:
        FunctionSet* owner_;
        size_t position_;
        Body body_;
    };

    unsigned dimension_;
    unsigned k_;
    std::vector<std::unique_ptr<Function>> objects_;
    std::vector<QuorlithSolver::FunctionInterface*> pointers_;
};

// A problem of one target that is never called: for tests of the engine's
// tables and operations that evaluate nothing.
inline FunctionSet& UnusedTarget() {
    static FunctionSet f(QuorlithSolver::MaxDimension, 0);
    if (f.Pointers().empty()) f.Add([](const double*, const uint32_t*) { return 0.0; });
    return f;
}

}  // namespace QuorlithTest
