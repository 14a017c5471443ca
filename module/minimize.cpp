// Problem.Minimize: one complete search from the interpreter. The keywords
// become the engine's Settings and four stop conditions; the problem's state
// is rebuilt from its attributes (bound values, categorical counts, one
// Function per constraint and one for the target) and a fresh engine made; the
// loop runs one engine step per pass and tests the stop rules after each; the
// Result holds the seconds spent, the number of trials, the best trial and up
// to ten local minima.
//
// The interpreter lock is held by the search, except that it is let go for a
// moment every few milliseconds, at the end of a step or when the engine asks
// whether to stop (in its long stretches without a callable), so that the
// interpreter's other threads go on. Other threads and the callables run
// interpreter code during the search, which may reach this problem again: a
// second Minimize on it is refused until this one has returned. The engine
// is released when the search returns; the problem keeps only the Functions
// of its last search.

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/interface/evaluation.hpp"
#include "engine/make_solver.hpp"
#include "module/local_minima.hpp"
#include "module/memory_limits.hpp"
#include "module/problem_type.hpp"
#include "module/test_result_types.hpp"

namespace QuorlithModule {

namespace {

using QuorlithSolver::Evaluation;
using QuorlithSolver::Settings;
using QuorlithSolver::SolverBase;

// The parser's "I" writes an unsigned int.
static_assert(sizeof(unsigned int) == sizeof(uint32_t));

const char StopMessage[] =
    "At least one stop condition must be set. Set stop_seconds, stop_tests, stop_radius, or stop_value.";
const char BoundsUnsetMessage[] = "Bounds are not set.";
const char TargetUnsetMessage[] = "Target is not set.";
const char DimensionMessage[] = "Bounds must describe 1 to 32 coordinates.";
const char CombinationsMessage[] =
    "Too many categorical combinations: their number times the number of functions must be less than 2**31.";
const char NotFiniteBoundMessage[] = "Bounds must be finite: coordinate %zd has a bound that is NaN or infinite.";
const char WidthOverflowMessage[] =
    "Bounds must be finite: the width of coordinate %zd (its upper bound minus its lower bound) overflows.";
const char RunningMessage[] = "Minimize is already running on this problem.";

// The engine exists for 1 to MaxDimension coordinates: 2 to 2 * MaxDimension
// + 1 bound values, an odd last one dropped.
constexpr Py_ssize_t FewestBoundValues = 2;
constexpr Py_ssize_t MostBoundValues = 2 * Py_ssize_t{QuorlithSolver::MaxDimension} + 1;
static_assert(QuorlithSolver::MaxDimension == 32, "DimensionMessage names the engine's largest dimension");
// Combination indexes are decoded by signed 32-bit division, and bucket
// indexes (function index times combinations plus combination) must stay
// below this too.
constexpr uint64_t BucketLimit = uint64_t{1} << 31;

// A stop condition that keeps its default is not set; the defaults are values
// that no search reaches.
constexpr unsigned int UnsetCount = 2147483647;
constexpr double UnsetBound = std::numeric_limits<double>::lowest();

// When the search ends, tested after every pass in this order.
struct StopConditions {
    unsigned int seconds = UnsetCount;  // now - t0 >= seconds, whole seconds of wall clock
    unsigned int tests = UnsetCount;    // TestCount() >= tests
    double radius = UnsetBound;         // radius > radius of the best trial
    double value = UnsetBound;          // the best trial is feasible and value > its value

    // By stored value: a keyword given with its default counts as not set, a
    // NaN counts as set (and never stops the search).
    bool AnySet() const {
        return seconds != UnsetCount || tests != UnsetCount ||
               std::bit_cast<uint64_t>(radius) != std::bit_cast<uint64_t>(UnsetBound) ||
               std::bit_cast<uint64_t>(value) != std::bit_cast<uint64_t>(UnsetBound);
    }
};

struct Release {
    void operator()(PyObject* object) const { Py_DECREF(object); }
};
using Owned = std::unique_ptr<PyObject, Release>;

Owned OwnedOrNull(PyObject* object) { return Owned(object != nullptr ? NewRef(object) : nullptr); }

PyObject* Fail(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    return nullptr;
}

bool Refuse(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    return false;
}

// Keeps a state marked as searched until the call that marked it returns,
// however it returns.
class SearchMark {
public:
    explicit SearchMark(ProblemState& state) : state_(state) { state_.searching = true; }
    ~SearchMark() { state_.searching = false; }
    SearchMark(const SearchMark&) = delete;
    SearchMark& operator=(const SearchMark&) = delete;

private:
    ProblemState& state_;
};

// Lets the interpreter's other threads run: the lock is given up and taken
// again, so that a search on one thread holds the others back for a moment
// at most, and the main thread can handle a signal in time. Nothing of the
// search may be touched while the lock is away, and nothing is: the engine
// and the Functions belong to this search, and another Minimize on this
// problem is refused meanwhile.
//
// The lock is given up at most once per two switch intervals of the
// interpreter (sys.getswitchinterval(), 5 ms unless changed). A thread that
// waits for the lock asks its holder to hand it over only after a whole
// interval in which nobody gave it up; each release wakes the waiter, which
// then starts a fresh interval. Given up after every step, tens of
// microseconds apart, the lock would be taken back at once each time, and a
// waiting thread would get it only when it happened to win that race, which
// took up to a second. Spaced wider than the interval, every release after
// the waiter's request hands the lock over; the clock reading that spaces
// them costs some tens of nanoseconds per step.
class ThreadHandoff {
public:
    // False with the interpreter's error set when the interval cannot be read.
    bool Start() {
        PyObject* function = PySys_GetObject("getswitchinterval");
        if (function == nullptr) {
            PyErr_SetString(PyExc_RuntimeError, "sys.getswitchinterval is missing.");
            return false;
        }
        // A reference of our own, for the call may replace the attribute.
        const Owned held(NewRef(function));
        Owned interval(PyObject_CallNoArgs(held.get()));
        if (interval == nullptr) return false;
        const double seconds = PyFloat_AsDouble(interval.get());
        if (seconds == -1.0 && PyErr_Occurred()) return false;
        spacing_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(2.0 * seconds));
        last_ = Clock::now();
        return true;
    }

    void Offer() {
        const Clock::time_point now = Clock::now();
        if (now - last_ < spacing_) return;
        Py_BEGIN_ALLOW_THREADS
        Py_END_ALLOW_THREADS
        last_ = Clock::now();
    }

private:
    using Clock = std::chrono::steady_clock;
    Clock::duration spacing_{};
    Clock::time_point last_;
};

// The question whether to stop, asked after each step and by the engine in
// its long stretches without a callable (the rebuild of many first trials, a
// long model fit). With builtin callables no interpreter code runs during a
// search, so a signal's handler runs only where this lets it. A handler that
// raises stops the search, its exception set; one that returns changes
// nothing. Each question also offers the lock to the other threads.
class SignalCheck final : public QuorlithSolver::InterruptCheck {
public:
    explicit SignalCheck(ThreadHandoff& handoff) : handoff_(handoff) {}
    bool StopRequested() override {
        if (PyErr_CheckSignals() != 0) return true;
        handoff_.Offer();
        return false;
    }

private:
    ThreadHandoff& handoff_;
};

// Releases the engine of a search when Minimize returns, whatever it returns:
// it reserves room for a million trials (hundreds of megabytes to gigabytes
// of address space), the next search makes a fresh one, and the Result holds
// copies of what it reports. Returning that much memory can take a while, and
// touches nothing of the interpreter's, so other threads run meanwhile; the
// state no longer refers to the engine then.
class EngineRelease {
public:
    explicit EngineRelease(ProblemState& state) : state_(state) {}
    ~EngineRelease() {
        std::shared_ptr<SolverBase> engine = std::move(state_.engine);
        if (engine == nullptr) return;
        Py_BEGIN_ALLOW_THREADS
        engine.reset();
        Py_END_ALLOW_THREADS
    }
    EngineRelease(const EngineRelease&) = delete;
    EngineRelease& operator=(const EngineRelease&) = delete;

private:
    ProblemState& state_;
};

// What the attributes of the problem describe, read and tested before the
// state is touched, so that a failure leaves the state and the engine of the
// last search as they were. The problem's own references may be replaced by
// code that runs meanwhile (a sequence's __getitem__ may set attributes), so
// the objects are held here with references of their own.
struct Description {
    std::vector<double> boundsValues;
    std::vector<uint32_t> categoricalCounts;
    std::vector<Owned> constraints;
    Owned target;
};

// The bounds, categorical counts and constraints pass the initialiser's tests
// again: they are lists that the caller may have changed since. The items are
// read once more for their values, up to the length that the tests saw, and
// anything that is no longer what the tests accepted (an item that can no
// longer be read, an item that passed as a number but converts to no float,
// such as a complex) fails with the same message. False with the
// interpreter's error set.
bool ReadBounds(PyObject* bounds, std::vector<double>& values) {
    // A sequence whose length changes after the tests must not size the state.
    Py_ssize_t size = -1;
    if (!ValidBounds(bounds, &size)) return Refuse(PyExc_TypeError, BoundsMessage);
    values.resize(static_cast<size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
        Owned item(PySequence_GetItem(bounds, i));
        if (item == nullptr) return Refuse(PyExc_TypeError, BoundsMessage);
        const double value = PyFloat_AsDouble(item.get());
        if (value == -1.0 && PyErr_Occurred()) return Refuse(PyExc_TypeError, BoundsMessage);
        values[static_cast<size_t>(i)] = value;
    }
    return true;
}

bool ReadCategorical(PyObject* categorical, std::vector<uint32_t>& counts) {
    counts.clear();
    if (categorical == nullptr) return true;
    Py_ssize_t size = -1;
    if (const char* fault = CategoricalFault(categorical, &size)) return Refuse(PyExc_TypeError, fault);
    counts.resize(static_cast<size_t>(size));
    for (Py_ssize_t j = 0; j < size; ++j) {
        Owned item(PySequence_GetItem(categorical, j));
        const long count = item != nullptr ? PyLong_AsLong(item.get()) : -1;
        if (count <= 1 || count > INT32_MAX) return Refuse(PyExc_TypeError, CategoricalItemMessage);
        counts[static_cast<size_t>(j)] = static_cast<uint32_t>(count);
    }
    return true;
}

bool ReadConstraints(PyObject* constraints, std::vector<Owned>& callables) {
    callables.clear();
    if (constraints == nullptr) return true;
    Py_ssize_t size = -1;
    if (!ValidConstraints(constraints, &size)) return Refuse(PyExc_TypeError, ConstraintsMessage);
    callables.reserve(static_cast<size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
        Owned item(PySequence_GetItem(constraints, i));
        if (item == nullptr || PyCallable_Check(item.get()) != 1)
            return Refuse(PyExc_TypeError, ConstraintsMessage);
        callables.push_back(std::move(item));
    }
    return true;
}

bool ReadDescription(ProblemObject* self, Description& d) {
    Owned bounds = OwnedOrNull(self->bounds);
    Owned categorical = OwnedOrNull(self->categorical);
    Owned constraints = OwnedOrNull(self->constraints);
    d.target = OwnedOrNull(self->target);
    if (!ReadBounds(bounds.get(), d.boundsValues) || !ReadCategorical(categorical.get(), d.categoricalCounts) ||
        !ReadConstraints(constraints.get(), d.constraints))
        return false;

    const auto size = static_cast<Py_ssize_t>(d.boundsValues.size());
    if (size < FewestBoundValues || size > MostBoundValues) return Refuse(PyExc_TypeError, DimensionMessage);
    // The callables would receive NaN or infinite coordinates. Reversed bounds
    // and a zero width are searched as they are.
    for (Py_ssize_t k = 0; k < size / 2; ++k) {
        const double lower = d.boundsValues[static_cast<size_t>(2 * k)];
        const double upper = d.boundsValues[static_cast<size_t>(2 * k + 1)];
        if (!std::isfinite(lower) || !std::isfinite(upper)) {
            PyErr_Format(PyExc_ValueError, NotFiniteBoundMessage, k);
            return false;
        }
        if (!std::isfinite(upper - lower)) {
            PyErr_Format(PyExc_ValueError, WidthOverflowMessage, k);
            return false;
        }
    }
    // Each factor is below 2**31 when it is taken, so no product overflows.
    uint64_t buckets = d.constraints.size() + 1;
    if (buckets >= BucketLimit) return Refuse(PyExc_OverflowError, CombinationsMessage);
    for (uint32_t count : d.categoricalCounts) {
        buckets *= count;
        if (buckets >= BucketLimit) return Refuse(PyExc_OverflowError, CombinationsMessage);
    }
    return true;
}

// A size in bytes to two significant figures, in decimal units: "140 TB".
std::string ApproximateSize(double bytes) {
    static const char* const units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
    size_t u = 0;
    while (bytes >= 999.5 && u + 1 < std::size(units)) {
        bytes /= 1000.0;
        ++u;
    }
    char text[32];
    if (bytes >= 99.5) {
        std::snprintf(text, sizeof text, "%.0f %s", std::round(bytes / 10.0) * 10.0, units[u]);
    } else if (bytes >= 9.95 || u == 0) {
        std::snprintf(text, sizeof text, "%.0f %s", bytes, units[u]);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", bytes, units[u]);
    }
    return text;
}

// The number of categorical combinations of the search that d describes,
// below 2**31 once ReadDescription has accepted d.
uint64_t CombinationsOf(const Description& d) {
    uint64_t combinations = 1;
    for (uint32_t count : d.categoricalCounts) combinations *= count;
    return combinations;
}

// The first step's memory for the search that d describes.
QuorlithSolver::FirstStepMemory FirstStepNeed(const Description& d, const Settings& settings) {
    return QuorlithSolver::FirstStepBytes(d.boundsValues.size() / 2, CombinationsOf(d), d.constraints.size() + 1,
                                          settings);
}

// Whether the first step of the search that d describes fits in the memory
// that this process may use: the machine's, its control group's limit and its
// address-space limit, whichever can be read. A problem with many categorical
// combinations would otherwise grow the process until the system ends it, or
// fail with an allocation error only once most of that memory is taken. False
// with MemoryError set, giving the estimate and the limit that it exceeds.
bool FitsInMemory(const Description& d, const QuorlithSolver::FirstStepMemory& need) {
    const std::optional<Refusal> refusal = FirstRefusal(ReadProcessLimits(), need);
    if (!refusal) return true;

    const uint64_t combinations = CombinationsOf(d);
    const uint64_t functions = d.constraints.size() + 1;
    char what[96];
    if (combinations == 1) {
        std::snprintf(what, sizeof what, "%llu functions", static_cast<unsigned long long>(functions));
    } else if (functions == 1) {
        std::snprintf(what, sizeof what, "%llu categorical combinations",
                      static_cast<unsigned long long>(combinations));
    } else {
        std::snprintf(what, sizeof what, "%llu categorical combinations and %llu functions",
                      static_cast<unsigned long long>(combinations), static_cast<unsigned long long>(functions));
    }
    const std::string limit = ApproximateSize(static_cast<double>(refusal->limit));
    std::string message = "The search needs about " + ApproximateSize(static_cast<double>(refusal->needed)) +
                          " for its " + what + "; ";
    switch (refusal->kind) {
        case LimitKind::Machine:
            message += "this machine has " + limit + ".";
            break;
        case LimitKind::ControlGroup:
            message += "this process may use " + limit + " (its cgroup's memory limit).";
            break;
        case LimitKind::AddressSpace:
            message += "this process may use " + limit + " (its address-space limit)";
            if (refusal->inUse != 0)
                message += " and already holds " + ApproximateSize(static_cast<double>(refusal->inUse));
            message += ".";
            break;
    }
    return Refuse(PyExc_MemoryError, message.c_str());
}

// Rebuilds the state from d and makes its engine. Throws what the Functions
// and MakeSolver throw; the state then has no engine and no Functions, for
// the engine of the last search would call Functions that are gone.
void RebuildState(ProblemState& state, const Description& d, const Settings& settings) {
    try {
        state.boundsValues = d.boundsValues;
        state.dimension = static_cast<uint32_t>(d.boundsValues.size() / 2);
        state.categoricalCounts = d.categoricalCounts;
        state.ResetFunctions(d.constraints.size() + 1);
        for (const Owned& constraint : d.constraints) state.AddFunction(constraint.get());
        state.AddFunction(d.target.get());
        std::shared_ptr<SolverBase> engine =
            QuorlithSolver::MakeSolver(state.boundsValues, state.categoricalCounts, state.functionPointers, settings);
        // Bounds of 2 to 65 values always give an engine.
        if (engine == nullptr) throw std::logic_error("No engine for this dimension.");
        state.engine = std::move(engine);
    } catch (...) {
        state.engine.reset();
        state.ResetFunctions(0);
        throw;
    }
}

// The failure of a search that ended before its first trials were all laid:
// there is no best trial to report. The callable's own error, when one
// raised, is already set and stands.
PyObject* FailWithoutBest(const std::exception_ptr& failure, const QuorlithSolver::FirstStepMemory& need) {
    if (PyErr_Occurred()) return nullptr;
    if (failure == nullptr) return Fail(PyExc_RuntimeError, "The search failed before its first trials were laid.");
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        const std::string message =
            "The search could not allocate the memory of its first step (its candidate queues, the room reserved "
            "for its trials, and its first trials): it needs about " +
            ApproximateSize(static_cast<double>(need.resident)) + " of memory and " +
            ApproximateSize(static_cast<double>(need.addressSpace)) + " of address space.";
        return Fail(PyExc_MemoryError, message.c_str());
    } catch (const QuorlithSolver::NotFiniteValue& e) {
        // A callable returned NaN or an infinity: a fault of the value given,
        // told apart from the engine's own failures.
        return Fail(PyExc_ValueError, e.what());
    } catch (const std::exception& e) {
        return Fail(PyExc_RuntimeError, e.what());
    }
}

PyObject* MakeResult(ProblemObject* self, const SolverBase& engine, std::time_t t0) {
    const uint64_t n = engine.TestCount();
    Owned object(AllocateTestOrResult(&ResultType));
    if (object == nullptr) return nullptr;
    ResultObject* result = reinterpret_cast<ResultObject*>(object.get());

    result->tests = PyLong_FromUnsignedLongLong(n);
    if (result->tests == nullptr) return nullptr;
    const auto seconds = static_cast<int32_t>(static_cast<int64_t>(std::time(nullptr) - t0));
    result->seconds = PyLong_FromLong(seconds);
    if (result->seconds == nullptr) return nullptr;
    result->minimum = MakeTest(self, engine.BestIndex());
    if (result->minimum == nullptr) return nullptr;

    const std::vector<uint32_t> locals = LocalMinimaOf(engine);
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(locals.size()));
    if (tuple == nullptr) return nullptr;
    result->locals = tuple;
    for (size_t k = 0; k < locals.size(); ++k) {
        PyObject* test = MakeTest(self, locals[k]);
        if (test == nullptr) return nullptr;
        PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(k), test);
    }
    return object.release();
}

PyObject* Minimize(ProblemObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"overestimation", "overestimation_local", "local_vs_global", "spread", "cross",
                                     "fit", "stop_seconds", "stop_tests", "stop_radius", "stop_value", nullptr};
    Settings settings;
    unsigned int fit = settings.fit;
    StopConditions stop;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$dddddIIIdd", const_cast<char**>(keywords),
                                     &settings.overestimation, &settings.overestimation_local,
                                     &settings.local_vs_global, &settings.spread, &settings.cross, &fit,
                                     &stop.seconds, &stop.tests, &stop.radius, &stop.value))
        return nullptr;
    settings.fit = fit;
    settings.bestFunctionBias = 0.0;

    if (!stop.AnySet()) return Fail(PyExc_TypeError, StopMessage);
    if (self->bounds == nullptr) return Fail(PyExc_TypeError, BoundsUnsetMessage);
    if (self->target == nullptr) return Fail(PyExc_TypeError, TargetUnsetMessage);

    ProblemState& state = StateOf(self);
    if (state.searching) return Fail(PyExc_RuntimeError, RunningMessage);
    // From here to the return, code that the reading of the attributes, the
    // callables or finalisers run cannot start another search of this problem.
    const SearchMark mark(state);

    Description description;
    if (!ReadDescription(self, description)) return nullptr;
    const QuorlithSolver::FirstStepMemory need = FirstStepNeed(description, settings);
    if (!FitsInMemory(description, need)) return nullptr;
    ThreadHandoff handoff;
    if (!handoff.Start()) return nullptr;
    // Declared before the engine exists, so that it outlives the engine.
    SignalCheck signalCheck(handoff);
    const EngineRelease release(state);
    RebuildState(state, description, settings);
    // The description's references go now; the Functions hold their own.
    description = Description();

    SolverBase& engine = *state.engine;
    engine.SetInterruptCheck(&signalCheck);
    const int32_t targetIndex = static_cast<int32_t>(state.functionPointers.size()) - 1;
    const std::time_t t0 = std::time(nullptr);
    // The first trials are laid apart from the first step (which would lay
    // them itself), so that a failure before a best trial exists is told from
    // a later one.
    bool laid = false;
    std::exception_ptr failure;
    try {
        engine.Initialize();
        laid = true;
        // Callables that are builtins run no interpreter code, so a signal's
        // handler runs only where the search asks: here, after every step, and
        // where the engine asks in its long stretches. Its exception ends the
        // search as a callable's own would.
        if (signalCheck.StopRequested()) return nullptr;
        for (;;) {
            engine.Iterate();
            if (signalCheck.StopRequested()) return nullptr;
            const SolverBase::TestBase& best = engine.TestAt(engine.BestIndex());
            const std::time_t now = std::time(nullptr);
            if (static_cast<int64_t>(now - t0) >= static_cast<int64_t>(stop.seconds)) break;
            if (engine.TestCount() >= stop.tests) break;
            if (stop.radius > best.GetRadius()) break;
            const Evaluation e = best.GetEvaluation();
            if (e.index == targetIndex && stop.value > e.value) break;
        }
    } catch (const std::exception&) {
        // A value that is not finite, no pair left to split, an allocation
        // failure: the search ends with the trials made so far. When a
        // signal's handler raised inside a step (SearchInterrupted), its
        // error is set and goes to the caller below.
        failure = std::current_exception();
    }

    // A callable or a signal's handler raised (KeyboardInterrupt included), or
    // a callable returned no number: the error goes to the caller, and the
    // trials are not reported.
    if (PyErr_Occurred()) return nullptr;
    if (!laid) return FailWithoutBest(failure, need);
    return MakeResult(self, engine, t0);
}

}  // namespace

// No C++ exception may reach the interpreter.
PyObject* Problem_Minimize(PyObject* self, PyObject* args, PyObject* kwargs) {
    try {
        return Minimize(reinterpret_cast<ProblemObject*>(self), args, kwargs);
    } catch (const std::bad_alloc&) {
        // A Function that could not make its tuples has set MemoryError already.
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_MemoryError,
                            "Minimize could not allocate the copy of the problem that it searches (its bounds, "
                            "categorical counts, functions and engine) or the list of its local minima.");
    } catch (const std::exception& e) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "The search failed in an unknown way.");
    }
    return nullptr;
}

}  // namespace QuorlithModule
