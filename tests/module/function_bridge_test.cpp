// The Function bridge, driven as the engine drives it, from a program that
// embeds the interpreter: what the callables receive, what their results
// become, the argument tuples, and the references held. The ProblemState's
// rebuild of its Functions is tested here too, as it needs no module.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "module/function_bridge.hpp"
#include "module/problem_type.hpp"

namespace {

using QuorlithModule::Function;
using QuorlithModule::ProblemState;

// The bit pattern of the NaN that a failed evaluation gives: positive, quiet,
// empty payload.
constexpr uint64_t kQuietNaN = 0x7ff8000000000000u;

// The interpreter is started once and never finalised: whatever it still
// holds at exit stays reachable, so the leak checker of the sanitizer build
// reports only memory that nobody refers to any more.
class Bridge : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!Py_IsInitialized()) Py_InitializeEx(0);
    }

    void SetUp() override {
        globals = PyDict_New();
        ASSERT_NE(globals, nullptr);
        ASSERT_EQ(PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()), 0);
        Run("import sys\n"
            "calls = []\n"
            "def record(*args):\n"
            "    calls.append([(type(a).__name__, [(type(v).__name__, v) for v in a]) for a in args])\n"
            "    return 2.5\n");
    }

    void TearDown() override {
        EXPECT_EQ(PyErr_Occurred(), nullptr) << "a test left an error set";
        PyErr_Clear();
        Py_CLEAR(globals);
    }

    void Run(const std::string& code) {
        PyObject* result = PyRun_String(code.c_str(), Py_file_input, globals, globals);
        if (result == nullptr) {
            PyErr_Print();
            FAIL() << "Python code failed:\n" << code;
        }
        Py_DECREF(result);
    }

    // Borrowed from the globals, which hold it for the whole test.
    PyObject* Global(const char* name) {
        PyObject* object = PyDict_GetItemString(globals, name);
        EXPECT_NE(object, nullptr) << name;
        return object;
    }

    // Whether a Python expression over the globals is true.
    bool Holds(const std::string& expression) {
        PyObject* result = PyRun_String(expression.c_str(), Py_eval_input, globals, globals);
        if (result == nullptr) {
            PyErr_Print();
            ADD_FAILURE() << "expression failed: " << expression;
            return false;
        }
        const bool holds = PyObject_IsTrue(result) == 1;
        Py_DECREF(result);
        return holds;
    }

    PyObject* globals = nullptr;
};

TEST_F(Bridge, CallableReceivesTheCoordinatesAloneWithoutCategoricalVariables) {
    const double x[3] = {0.25, -3.0, 1e300};
    {
        Function one(Global("record"), 1, 0);
        EXPECT_EQ(one(x, nullptr), 2.5);
    }
    {
        Function three(Global("record"), 3, 0);
        EXPECT_EQ(three(x, nullptr), 2.5);
    }
    EXPECT_TRUE(Holds("calls == [[('tuple', [('float', 0.25)])],"
                      "          [('tuple', [('float', 0.25), ('float', -3.0), ('float', 1e300)])]]"));
}

TEST_F(Bridge, CallableReceivesTheCategoricalValuesAsASecondTupleOfInts) {
    const double x[2] = {1.5, 0.0};
    const uint32_t categorical[3] = {0, 4, 1};
    Function f(Global("record"), 2, 3);
    EXPECT_EQ(f(x, categorical), 2.5);
    EXPECT_TRUE(Holds("calls == [[('tuple', [('float', 1.5), ('float', 0.0)]),"
                      "           ('tuple', [('int', 0), ('int', 4), ('int', 1)])]]"));
}

// Functions, methods, callable objects and partial applications each take
// their own path through the call protocol; every one must receive exactly the
// tuples a plain function receives, with and without categorical variables.
TEST_F(Bridge, EveryKindOfCallableReceivesTheSameArguments) {
    Run("import functools\n"
        "class Caller:\n"
        "    def __call__(self, *args):\n"
        "        return record(*args)\n"
        "    def method(self, *args):\n"
        "        return record(*args)\n"
        "    @staticmethod\n"
        "    def static(*args):\n"
        "        return record(*args)\n"
        "def after(first, *args):\n"
        "    return record(*args)\n"
        "kinds = {'function': record, 'lambda': lambda *a: record(*a), 'object': Caller(),\n"
        "         'bound method': Caller().method, 'static method': Caller.static,\n"
        "         'partial': functools.partial(record), 'partial with a bound argument': functools.partial(after, 0)}\n");
    const double x[2] = {1.5, -0.0};
    const uint32_t categorical[2] = {2, 0};
    for (const char* kind : {"function", "lambda", "object", "bound method", "static method", "partial",
                             "partial with a bound argument"}) {
        PyObject* callable = PyDict_GetItemString(Global("kinds"), kind);
        ASSERT_NE(callable, nullptr) << kind;
        Run("calls.clear()\n");
        Function plain(callable, 2, 0);
        EXPECT_EQ(plain(x, nullptr), 2.5) << kind;
        Function withCategorical(callable, 2, 2);
        EXPECT_EQ(withCategorical(x, categorical), 2.5) << kind;
        EXPECT_TRUE(Holds("calls == [[('tuple', [('float', 1.5), ('float', -0.0)])],"
                          "          [('tuple', [('float', 1.5), ('float', -0.0)]), ('tuple', [('int', 2), ('int', 0)])]]"))
            << kind;
    }
}

TEST_F(Bridge, ResultsAreConvertedToFloats) {
    Run("class Number:\n"
        "    def __float__(self):\n"
        "        return -0.125\n");
    struct Case {
        const char* result;
        double value;
    } cases[] = {
        {"7", 7.0},
        {"True", 1.0},
        {"-2.5", -2.5},
        {"2**60", 1152921504606846976.0},
        {"Number()", -0.125},
        {"float('inf')", std::numeric_limits<double>::infinity()},
    };
    const double x[1] = {0.5};
    for (const Case& c : cases) {
        Run(std::string("def f(x):\n    return ") + c.result + "\n");
        Function f(Global("f"), 1, 0);
        EXPECT_EQ(f(x, nullptr), c.value) << c.result;
        EXPECT_EQ(PyErr_Occurred(), nullptr) << c.result;
    }
    // A NaN of the callable's own is passed on as it is, with no error.
    Run("def f(x):\n    return float('nan')\n");
    Function nan(Global("f"), 1, 0);
    EXPECT_TRUE(std::isnan(nan(x, nullptr)));
    EXPECT_EQ(PyErr_Occurred(), nullptr);
}

TEST_F(Bridge, FailuresGiveNaNAndLeaveTheErrorSet) {
    Run("class Unconvertible:\n"
        "    def __float__(self):\n"
        "        raise ZeroDivisionError('no float')\n");
    struct Case {
        const char* body;
        PyObject* error;
    } cases[] = {
        {"return None", PyExc_TypeError},
        {"return '1.5'", PyExc_TypeError},
        {"return Unconvertible()", PyExc_ZeroDivisionError},
        {"raise ValueError('raised by the callable')", PyExc_ValueError},
        {"return x[5]", PyExc_IndexError},
    };
    const double x[2] = {0.5, 0.5};
    const uint32_t categorical[1] = {1};
    for (const Case& c : cases) {
        Run(std::string("def f(x, c=None):\n    ") + c.body + "\n");
        for (uint32_t k : {0u, 1u}) {
            Function f(Global("f"), 2, k);
            const double value = f(x, k == 0 ? nullptr : categorical);
            EXPECT_EQ(std::bit_cast<uint64_t>(value), kQuietNaN) << c.body;
            EXPECT_TRUE(PyErr_ExceptionMatches(c.error)) << c.body;
            PyErr_Clear();
        }
    }
}

TEST_F(Bridge, TheSameTuplesAreRefilledForEveryCall) {
    Run("seen = []\n"
        "def f(x, c):\n"
        "    seen.append((id(x), id(c), list(x), list(c)))\n"
        "    return x[0]\n");
    Function f(Global("f"), 2, 1);
    for (uint32_t i = 0; i < 3; ++i) {
        const double x[2] = {0.5 * i, -1.0};
        const uint32_t categorical[1] = {i};
        EXPECT_EQ(f(x, categorical), 0.5 * i);
    }
    EXPECT_TRUE(Holds("len({s[0] for s in seen}) == 1 and len({s[1] for s in seen}) == 1"));
    EXPECT_TRUE(Holds("[s[2:] for s in seen] == [([0.0, -1.0], [0]), ([0.5, -1.0], [1]), ([1.0, -1.0], [2])]"));
}

// A callable that keeps an argument tuple, by storing it or through the frame
// of an exception that is kept, must not end the search, and the kept tuple
// must keep the contents it was given.
TEST_F(Bridge, KeptTuplesAreLeftToTheirHolder) {
    Run("history = []\n"
        "ids = []\n"
        "keep = True\n"
        "def f(x, c):\n"
        "    ids.append((id(x), id(c)))\n"
        "    if keep:\n"
        "        history.append((x, c))\n"
        "    return x[0] + c[0]\n");
    Function f(Global("f"), 1, 1);
    const double x0[1] = {1.0}, x1[1] = {2.0}, x2[1] = {3.0}, x3[1] = {4.0};
    const uint32_t c0[1] = {10}, c1[1] = {20}, c2[1] = {30}, c3[1] = {40};

    EXPECT_EQ(f(x0, c0), 11.0);
    EXPECT_EQ(f(x1, c1), 22.0);
    Run("keep = False\n");
    EXPECT_EQ(f(x2, c2), 33.0);
    EXPECT_EQ(f(x3, c3), 44.0);
    ASSERT_EQ(PyErr_Occurred(), nullptr);

    EXPECT_TRUE(Holds("history == [((1.0,), (10,)), ((2.0,), (20,))]"));
    // Each kept tuple was replaced; once nothing is kept, the tuples are reused again.
    EXPECT_TRUE(Holds("ids[0] != ids[1] and ids[1] != ids[2] and ids[2] == ids[3]"));

    // An exception whose traceback is kept holds the failed call's frame and
    // with it the arguments.
    Run("def g(x):\n"
        "    if x[0] < 0:\n"
        "        raise ValueError(x)\n"
        "    return x[0]\n");
    Function g(Global("g"), 1, 0);
    const double negative[1] = {-1.0}, positive[1] = {5.0};
    EXPECT_TRUE(std::isnan(g(negative, nullptr)));
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    ASSERT_NE(traceback, nullptr);
    EXPECT_EQ(g(positive, nullptr), 5.0);
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    ASSERT_EQ(PyDict_SetItemString(globals, "traceback", traceback), 0);
    EXPECT_TRUE(Holds("traceback.tb_frame.f_locals['x'] == (-1.0,)"));
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
}

TEST_F(Bridge, ReferencesAreReleased) {
    Run("result = 12345.5\n"
        "def f(x, c=None):\n"
        "    return result\n");
    PyObject* callable = Global("f");
    PyObject* result = Global("result");
    const Py_ssize_t callableCount = Py_REFCNT(callable);
    const Py_ssize_t resultCount = Py_REFCNT(result);
    const double x[2] = {0.5, 0.25};
    const uint32_t categorical[2] = {1, 0};
    {
        Function plain(callable, 2, 0);
        Function withCategorical(callable, 2, 2);
        EXPECT_EQ(Py_REFCNT(callable), callableCount + 2);
        for (int i = 0; i < 1000; ++i) {
            EXPECT_EQ(plain(x, nullptr), 12345.5);
            EXPECT_EQ(withCategorical(x, categorical), 12345.5);
        }
        EXPECT_EQ(Py_REFCNT(result), resultCount);
        // A moved Function leaves its references to the new one.
        std::vector<Function> moved;
        moved.push_back(std::move(plain));
        moved.push_back(std::move(withCategorical));
        EXPECT_EQ(Py_REFCNT(callable), callableCount + 2);
        EXPECT_EQ(moved[1](x, categorical), 12345.5);
    }
    EXPECT_EQ(Py_REFCNT(callable), callableCount);
}

TEST_F(Bridge, ProblemStateRebuildsItsFunctionsInPlace) {
    Run("def constraint(x, c):\n"
        "    return -1.0\n"
        "def target(x, c):\n"
        "    return x[0] + x[1] + x[2] + c[0] + c[1]\n");
    PyObject* constraint = Global("constraint");
    PyObject* target = Global("target");
    const Py_ssize_t constraintCount = Py_REFCNT(constraint);
    const Py_ssize_t targetCount = Py_REFCNT(target);

    auto* state = new ProblemState();
    state->dimension = 3;
    state->categoricalCounts = {2, 3};
    for (int search = 0; search < 2; ++search) {
        state->ResetFunctions(3);
        state->AddFunction(constraint);
        state->AddFunction(constraint);
        state->AddFunction(target);
        EXPECT_THROW(state->AddFunction(target), std::logic_error);
        ASSERT_EQ(state->functionObjects.size(), 3u);
        ASSERT_EQ(state->functionPointers.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(state->functionPointers[i], &state->functionObjects[i]);
        // The previous search's Functions are gone with their references.
        EXPECT_EQ(Py_REFCNT(constraint), constraintCount + 2);
        EXPECT_EQ(Py_REFCNT(target), targetCount + 1);
    }
    const double x[3] = {1.0, 2.0, 3.0};
    const uint32_t categorical[2] = {1, 2};
    EXPECT_EQ((*state->functionPointers[0])(x, categorical), -1.0);
    EXPECT_EQ((*state->functionPointers[2])(x, categorical), 9.0);

    delete state;
    EXPECT_EQ(Py_REFCNT(constraint), constraintCount);
    EXPECT_EQ(Py_REFCNT(target), targetCount);
}

}  // namespace
