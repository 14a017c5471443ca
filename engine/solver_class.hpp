#pragma once

// The engine for N continuous coordinates: the declaration of Solver<N> with
// every field and operation. The operations are defined in the component
// headers of engine/trials, engine/queues, engine/search and engine/model;
// engine/solver.hpp includes them all.
//
// Threads: everything runs on the caller's thread except UpdateNeighbourhood;
// engine/trials/parallel_rebuild.hpp states what its pass shares and how.
//
// Allocation: Initialize reserves room for TrialReservation trials (and
// their rebuild stamps) and NeighbourhoodReservation neighbourhood entries;
// per-thread scratch keeps its storage, so the steady state of a search
// allocates nothing.

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/interface/evaluation.hpp"
#include "engine/interface/function_interface.hpp"
#include "engine/interface/interrupt_check.hpp"
#include "engine/interface/settings.hpp"
#include "engine/interface/solver_base.hpp"
#include "engine/make_solver.hpp"
#include "engine/queues/candidate_queue.hpp"
#include "engine/trials/column_store.hpp"

namespace QuorlithSolver {

inline constexpr double FltMax = static_cast<double>(FLT_MAX);

// The room that Initialize reserves for the trial records and for the
// neighbourhood list; a search that outgrows it reallocates as it grows.
inline constexpr size_t TrialReservation = 1000000;
inline constexpr size_t NeighbourhoodReservation = 10000;

namespace detail {
// Which code makes the steps of a neighbour choice after the first; every one
// gives the same choice bit for bit. Fastest is the widest that the processor
// has.
enum class ChoicePath { Fastest, Plain, Wide };
}  // namespace detail

template <unsigned N>
class Solver : public SolverBase {
    static_assert(N >= 1 && N <= MaxDimension, "the engine exists for 1 to MaxDimension coordinates");

public:
    struct Point {
        double x[N];
        uint32_t combination;
    };

    // One trial: its point, outcome, neighbour slots, radius, slope and box.
    struct Test : TestBase, Point {
        Evaluation evaluation;
        double slope;
        Neighbour neighbours[3 * N];
        double radius;
        // lo_0, hi_0, lo_1, hi_1, ...; box[0] == DBL_MAX means unset.
        double box[2 * N];

        Test();
        Test(const double* point, uint32_t combination, Evaluation evaluation);
        Test(const Test&) = default;
        Test& operator=(const Test&) = default;
        ~Test() = default;

        Evaluation GetEvaluation() const override { return evaluation; }
        const double* GetPoint() const override { return this->x; }
        uint32_t GetCombination() const override { return this->combination; }
        double GetRadius() const override { return radius; }
        const Neighbour* GetNeighbours() const override { return neighbours; }
    };

    // The admitted candidates of a neighbour rebuild (trials and faces of the
    // unit cube) in columns, one entry per candidate in every column, so that
    // the choice runs over many candidates at once: coordinate j of the
    // direction to candidate r is delta[j * capacity + r]. Per-thread scratch
    // that keeps its storage.
    // Not one store with ListedPoints (only the growth is shared): one thread's candidates, not a pass's list.
    struct CandidateColumns : detail::ColumnStore<N> {
        std::vector<double> delta;
        std::vector<double> distance;
        std::vector<double> slope;
        // The largest cosine to the chosen candidates; DBL_MAX once chosen.
        std::vector<double> score;
        // 2.0 for a face, whose keys count double, 1.0 for a trial.
        std::vector<double> weight;
        std::vector<int32_t> index;
        // Room for k candidates, at least twice the present room, so that a
        // thread whose candidate counts keep rising grows the columns a few
        // times only; what was stored is lost when it grows.
        void Reserve(uint32_t k) { this->Grow(k, 2 * this->capacity, delta, distance, slope, score, weight, index); }
        // One entry in every column.
        static constexpr uint64_t BytesPerCandidate = (N + 4) * sizeof(double) + sizeof(int32_t);
    };

    // The listed trials' points, combinations and outcomes in list order,
    // coordinate j of list position q at x[j * capacity + q]: copied once per
    // rebuild pass, and read by every rebuild of the pass in place of the
    // records, of which a rebuild would touch several cache lines per trial.
    // The pass changes none of these fields.
    // Not one store with CandidateColumns (only the growth is shared): the list every rebuild of a pass reads.
    struct ListedPoints : detail::ColumnStore<N> {
        std::vector<double> x;
        std::vector<uint32_t> combination;
        std::vector<int32_t> function;
        std::vector<double> value;
        // Room for k entries, at least room (the list's capacity, so that the
        // store grows only with the list); what was stored is lost when it
        // grows.
        void Reserve(uint32_t k, uint32_t room) { this->Grow(k, room, x, combination, function, value); }
    };

    // ---- fields, in declaration order ----
    Settings settings;
    double cosSpread;
    const std::vector<FunctionInterface*>& functions;
    uint32_t functionCount;
    uint32_t bestIndex = 0;
    Evaluation best;
    std::vector<double> maxValue;
    std::vector<double> minValue;
    std::vector<double> bucketSlope;
    std::vector<uint8_t> slopeGrown;
    double maxSlope;
    double width[N];
    double lower[N];
    std::vector<uint32_t> categoricalCounts;
    uint32_t combinationCount;
    uint32_t bucketCount;
    double localCredit;
    std::vector<Test> trials;
    std::vector<uint32_t> neighbourhood;
    std::vector<uint32_t> frontier;
    std::vector<uint32_t> nextFrontier;
    std::vector<CandidateQueue> localQueues;
    std::vector<CandidateQueue> globalQueues;
    // The categorical values of the point being evaluated, copied out of the
    // per-thread decoding buffer: a function that runs a search of its own on
    // this thread decodes into that buffer, and must not change or free the
    // values that the later functions of our point receive.
    std::vector<uint32_t> pointCategorical;

    // ---- construction ----
    Solver(const std::vector<double>& bounds, const std::vector<uint32_t>& counts,
           std::vector<FunctionInterface*>& functions, const Settings& settings);
    ~Solver() override = default;
    Solver(const Solver&) = delete;
    Solver& operator=(const Solver&) = delete;

    // ---- buckets ----
    // A bucket holds the trials of one function index and one combination:
    // bucket = function index * combinationCount + combination.
    uint32_t BucketOf(int32_t function, uint32_t combination) const {
        return combinationCount * static_cast<uint32_t>(function) + combination;
    }
    uint32_t FunctionOfBucket(uint32_t bucket) const { return bucket / combinationCount; }

    // ---- queries and coordinate mapping ----
    uint32_t Dimension() const override { return N; }
    uint32_t NeighbourCount() const override { return 3 * N; }
    uint64_t TestCount() const override { return trials.size(); }
    const TestBase& TestAt(uint32_t i) const override { return trials[i]; }
    uint32_t BestIndex() const override { return bestIndex; }
    const std::vector<uint32_t>& CategoricalCounts() const override { return categoricalCounts; }
    uint32_t CombinationCount() const override { return combinationCount; }
    const uint32_t* DecodeCombination(uint32_t combination) const override;
    void ToBounds(const double* x, double* out) const override;
    // The categorical values with which a point of this combination is
    // evaluated: null without categorical variables, otherwise the decoded
    // values copied into pointCategorical.
    const uint32_t* CategoricalValuesFor(uint32_t combination);

    // ---- neighbour selection ----
    static double Distance(const double* a, const double* b, double* delta);
    // The greedy choice of up to 3N of the first `admitted` candidates, whose
    // scores start at 0.0: their numbers, in order of choice, replace the
    // contents of chosen. `path` picks the code for the tests that compare them.
    static void ChooseNeighbours(CandidateColumns& c, uint32_t admitted, bool faceFirstBarred, double cosSpread,
                                 std::vector<uint32_t>& chosen,
                                 detail::ChoicePath path = detail::ChoicePath::Fastest);
    // The rebuild on the caller's thread of t, one of the engine's trials,
    // which is stamped as rebuilt for the next queue update.
    void RebuildNeighbours(Test& t);
    // The rebuild as the parallel pass runs it: t stands at list position
    // `position`, and its clears of LocalMinimum on listed trials go into
    // marks[] instead of the trials' flags (UpdateNeighbourhood applies them,
    // and stamps the rebuilt trials).
    void RebuildNeighbours(Test& t, uint32_t* marks, uint32_t position);

    // ---- neighbourhood listing ----
    void ResetNeighbourhood();
    void SeedNeighbourhood(CandidatePair pair);
    void SeedNeighbourhood(uint32_t parent);
    void GrowNeighbourhood(uint32_t levels);
    // Marks trial `index` listed (its InNeighbourhood bit) and appends it.
    void ListTrial(uint32_t index);
    static void BoxReset(Test& t);
    static void BoxGrow(Test& t, const double* p);
    // Moves the box's edge on the face's side out to the face.
    static void BoxReachFace(Test& t, uint32_t face);
    static bool BoxContains(const Test& t, const double* p);

    // ---- parallel neighbour rebuild ----
    void UpdateNeighbourhood();
    // Scratch of one pass, one word per list position: whether the trial there
    // was rebuilt and whether rebuilds before or after it in the list cleared
    // its LocalMinimum. Keeps its storage from pass to pass.
    std::vector<uint32_t> passMarks;
    // The listed trials as the rebuilds of a pass read them.
    ListedPoints listedPoints;
    void PackListedPoints();

    // ---- trial insertion ----
    bool AddTrial(const Test& record, CandidatePair pair, uint32_t levels);
    bool AddTrial(const Test& record, uint32_t parent);
    // Rebuild, best trial and queues: the steps after the listing.
    bool CompleteInsertion(const Test& record);

    // ---- candidate queues ----
    // FilterQueues, then RateQueues with its answer.
    void UpdateQueues();
    // Drops the entries that no longer stand for a slot as it is; true when
    // every trial must be rated and offered again.
    bool FilterQueues();
    // Rates the listed rebuilt trials, or every trial in a full rebuild, and
    // offers their pairs to the queues.
    void RateQueues(bool fullRebuild);
    // Asks the memory for the records of t's partners ahead of their use: a
    // hint that reads and writes nothing.
    void AskForPartners(const Test& t) const;
    // Records that trial was rebuilt since the last queue update, and that the
    // buckets of its combination need filtering.
    void StampRebuilt(uint32_t trial);
    // Per trial, the queue generation in which it was last rebuilt; the
    // generation counts the queue updates.
    std::vector<uint32_t> rebuildStamp;
    // What every trial holds beside its record.
    static constexpr uint64_t BytesPerStamp = sizeof(typename decltype(rebuildStamp)::value_type);
    uint32_t queueGeneration = 1;
    // Per bucket, whether its queues may hold an entry that the next filter
    // drops: one of a trial rebuilt since, or one filed under the marker key.
    std::vector<uint8_t> filterDue;
    // What every bucket holds in the vectors that Initialize sizes to
    // bucketCount: its two queues, its slope, its grown marker and its filter
    // marker. A per-bucket field added must be added here too.
    static constexpr uint64_t BytesPerBucket =
        sizeof(typename decltype(localQueues)::value_type) + sizeof(typename decltype(globalQueues)::value_type) +
        sizeof(typename decltype(bucketSlope)::value_type) + sizeof(typename decltype(slopeGrown)::value_type) +
        sizeof(typename decltype(filterDue)::value_type);
    // Removes the most promising pair of the asked kind into pair; false, with
    // no queue changed, when no bucket qualifies.
    bool PopCandidate(CandidatePair& pair, bool local);
    bool UpdateBest(const Test& trial);

    // ---- search driver ----
    void Initialize() override;
    void Iterate() override;
    // How many first trials every combination gets (first_trials.hpp).
    static uint32_t FirstTrialsPerCombination(double cross);
    // The number of first trials once Initialize has laid them all, 0 before:
    // trial p * combinationCount + c is then point p with combination c.
    uint32_t firstTrialCount = 0;
    // The memory that Initialize takes for `combinations` combinations and
    // `functions` functions under `cross` (first_trials.hpp).
    static FirstStepMemory FirstStepBytes(uint64_t combinations, uint64_t functions, double cross);

    // ---- local model step ----
    // The model's parameter vector: N rows of A_r0 .. A_r(N-1), b_r, then c.
    static constexpr unsigned ParameterCount = N * (N + 1) + 1;
    // The objectives of the two pattern searches; each borrows what it points to.
    struct FitObjective {
        const Solver* engine;
        double operator()(const double* parameters) const;
    };
    struct ModelObjective {
        const double* parameters;
        double operator()(const double* x) const;
    };
    static double ModelValue(const double* parameters, const double* x);
    double FitError(const double* parameters) const;
    // FitError's values with each list entry's rows kept from call to call:
    // the objective that FitModel searches with.
    struct CachedFitObjective;
    // With an interrupt check, each search asks it every few objective calls.
    static double FitModel(const FitObjective& objective, const double* start, double* out, double h, double tol,
                           InterruptCheck* interrupt = nullptr);
    static double MinimizeModel(const ModelObjective& objective, const double* start, double* out, double h,
                                double tol, InterruptCheck* interrupt = nullptr);
    bool ModelStep(uint32_t trialIndex) override;

    // ---- interruption by the host ----
    // Asked by the first trials' rebuild and the model step's searches; null
    // asks nobody and costs those loops one test of the pointer.
    InterruptCheck* interruptCheck = nullptr;
    void SetInterruptCheck(InterruptCheck* check) override { interruptCheck = check; }
    // Throws SearchInterrupted when the host's check asks to stop.
    void AskToStop() const {
        if (interruptCheck != nullptr && interruptCheck->StopRequested()) throw SearchInterrupted();
    }
};

}  // namespace QuorlithSolver
