#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/interface/evaluation.hpp"
#include "engine/interface/interrupt_check.hpp"

namespace QuorlithSolver {

// Bits of a trial's flags word.
enum TestFlag : uint32_t {
    LocalMinimum = 1,
    LocalStep = 2,
    InNeighbourhood = 4,
    NeighboursBuilt = 8,
    TouchesBoundary = 16,
    ModelPoint = 32,
};

// One neighbour slot of a trial. index >= 0 names a trial of the same
// combination; index < 0 is the complement ~k of a face number k = 2j + side
// (FaceOfSlot and SlotOfFace); 0x7fffffff is the first slot after the used ones.
struct Neighbour {
    int32_t index;
    double distance;
    double globalCharacteristic;
    double localCharacteristic;
};

inline constexpr int32_t NoIndex = 0x7fffffff;

// Face k = 2j + side of the unit cube is coordinate j held at side (0.0 or
// 1.0). Its slot index is the complement, so that every face is negative and
// no face can be taken for a trial.
inline constexpr int32_t SlotOfFace(uint32_t face) { return ~static_cast<int32_t>(face); }
inline constexpr uint32_t FaceOfSlot(int32_t index) { return static_cast<uint32_t>(~index); }
inline constexpr uint32_t FaceCoordinate(uint32_t face) { return face / 2; }
inline constexpr double FaceSide(uint32_t face) { return static_cast<double>(face % 2); }

// The most continuous coordinates of an engine: one instance Solver<N> exists
// for each N from 1 to this.
inline constexpr unsigned MaxDimension = 32;

// The engine as the extension module sees it. Made only by MakeSolver.
class SolverBase {
public:
    // Read-only view of one trial. The flags word is shared between the threads
    // of the neighbour rebuild: once a trial is stored, bits change only by
    // atomic or/and and the word is read by atomic loads. The record itself
    // stays a plain copyable value.
    struct TestBase {
        uint32_t flags = 0;

        virtual Evaluation GetEvaluation() const = 0;
        // The N unit-cube coordinates, followed in the record by the combination.
        virtual const double* GetPoint() const = 0;
        virtual uint32_t GetCombination() const = 0;
        virtual double GetRadius() const = 0;
        virtual const Neighbour* GetNeighbours() const = 0;

        void SetFlags(uint32_t bits) {
            std::atomic_ref<uint32_t>(flags).fetch_or(bits, std::memory_order_relaxed);
        }
        void ClearFlags(uint32_t bits) {
            std::atomic_ref<uint32_t>(flags).fetch_and(~bits, std::memory_order_relaxed);
        }
        uint32_t LoadFlags() const {
            return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(flags)).load(std::memory_order_relaxed);
        }
        bool HasFlags(uint32_t bits) const { return (LoadFlags() & bits) == bits; }

    protected:
        TestBase() = default;
        TestBase(const TestBase&) = default;
        TestBase& operator=(const TestBase&) = default;
        ~TestBase() = default;
    };

    virtual ~SolverBase() = default;
    virtual void Initialize() = 0;
    virtual uint32_t Dimension() const = 0;
    virtual uint32_t NeighbourCount() const = 0;
    virtual uint64_t TestCount() const = 0;
    virtual const TestBase& TestAt(uint32_t i) const = 0;
    virtual void Iterate() = 0;
    virtual uint32_t BestIndex() const = 0;
    virtual const std::vector<uint32_t>& CategoricalCounts() const = 0;
    virtual uint32_t CombinationCount() const = 0;
    virtual const uint32_t* DecodeCombination(uint32_t combination) const = 0;
    virtual void ToBounds(const double* x, double* out) const = 0;
    virtual bool ModelStep(uint32_t trialIndex) = 0;
    // The host's check that the engine asks during its long stretches that
    // call no function; null (the engine's start) asks nobody. The check must
    // outlive the engine or be replaced before it goes.
    virtual void SetInterruptCheck(InterruptCheck* check) = 0;
};

}  // namespace QuorlithSolver
