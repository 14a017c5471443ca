"""Problem.Minimize: its keywords and the stop requirement, the stop rules, how
the callables are called, the index scheme, the local minima of the Result,
every failure and what it reports, the refusal of a second search on a running
problem, references and memory over thousands of searches, and, each in a
child process, searches after a fork, signals during a search and problems too
large for the machine's memory."""

import math
import os
import re
import sys
import threading
import unittest

import _Quorlith as Quorlith
from child_process import RETURNING_HANDLER, SANITIZED, run_child

STOP = "At least one stop condition must be set. Set stop_seconds, stop_tests, stop_radius, or stop_value."
BOUNDS_UNSET = "Bounds are not set."
TARGET_UNSET = "Target is not set."
BOUNDS = "Bounds must be even size a sequence of floats."
CATEGORICAL_ITEM = "Categorical must be a sequence integers > 1."
CONSTRAINTS = "Constraints must be a sequence of callables."
DIMENSION = "Bounds must describe 1 to 32 coordinates."
RUNNING = "Minimize is already running on this problem."
NOT_FINITE = "Value is not finite"
NOT_FINITE_BOUND = "Bounds must be finite: coordinate {} has a bound that is NaN or infinite."
WIDTH_OVERFLOW = ("Bounds must be finite: the width of coordinate {} (its upper bound minus its lower bound) "
                  "overflows.")
COMBINATIONS = ("Too many categorical combinations: their number times the number of functions must be less than "
                "2**31.")

LOWEST = -sys.float_info.max
UNSET_COUNT = 2147483647


class Boom(Exception):
    pass


class Recorder:
    """A callable that records a copy of its arguments and returns body(*args)."""

    def __init__(self, body, log=None, name=None):
        self.body = body
        self.calls = []
        self.log = log
        self.name = name

    def __call__(self, *args):
        call = tuple(list(a) for a in args)
        self.calls.append(call)
        if self.log is not None:
            self.log.append((self.name,) + call)
        return self.body(*args)


def sphere(x, *categorical):
    return sum((v - 0.3) ** 2 for v in x)


def failing_at(call, outcome, body=sphere):
    """A target that returns body's value until its call number `call`, where
    it raises outcome (an exception) or returns it (a value)."""
    count = [0]

    def target(*args):
        count[0] += 1
        if count[0] == call:
            if isinstance(outcome, BaseException):
                raise outcome
            return outcome
        return body(*args)

    target.count = count
    return target


def rugged(x, *categorical):
    return math.sin(13.0 * x[0]) * math.cos(11.0 * x[1]) + 0.1 * (x[0] + x[1])


def searched_calls(target_body=sphere, bounds=(0, 1, 0, 1), **keywords):
    target = Recorder(target_body)
    Quorlith.Problem(bounds=list(bounds), target=target).Minimize(**keywords)
    return target.calls


class Keywords(unittest.TestCase):
    def test_a_stop_condition_is_required(self):
        p = Quorlith.Problem(bounds=[0, 1], target=sphere)
        cases = [
            ("no keyword", {}),
            ("settings only", dict(cross=0.5, fit=3, spread=8.0)),
            ("stop_tests at its default", dict(stop_tests=UNSET_COUNT)),
            ("stop_tests at its default modulo 2**32", dict(stop_tests=2**32 + UNSET_COUNT)),
            ("stop_seconds at its default", dict(stop_seconds=UNSET_COUNT)),
            ("stop_radius at its default", dict(stop_radius=LOWEST)),
            ("stop_value at its default", dict(stop_value=LOWEST)),
            ("all four at their defaults",
             dict(stop_seconds=UNSET_COUNT, stop_tests=UNSET_COUNT, stop_radius=LOWEST, stop_value=LOWEST)),
        ]
        for name, keywords in cases:
            with self.subTest(name):
                with self.assertRaises(TypeError) as caught:
                    p.Minimize(**keywords)
                self.assertEqual(str(caught.exception), STOP)
        # The requirement comes before the attributes.
        with self.assertRaises(TypeError) as caught:
            Quorlith.Problem.__new__(Quorlith.Problem).Minimize()
        self.assertEqual(str(caught.exception), STOP)

    def test_unset_attributes(self):
        p = Quorlith.Problem.__new__(Quorlith.Problem)
        with self.assertRaises(TypeError) as caught:
            p.Minimize(stop_tests=1)
        self.assertEqual(str(caught.exception), BOUNDS_UNSET)
        p.bounds = [0, 1]
        with self.assertRaises(TypeError) as caught:
            p.Minimize(stop_tests=1)
        self.assertEqual(str(caught.exception), TARGET_UNSET)
        p.target = sphere
        self.assertIn(p.Minimize(stop_tests=1).tests, (3, 4))

    def test_parse_failures(self):
        p = Quorlith.Problem(bounds=[0, 1], target=sphere)
        cases = [
            ("positional", (1,), dict(stop_tests=1)),
            ("unknown keyword", (), dict(stop_tests=1, stop_trials=1)),
            ("a string for a float", (), dict(stop_tests=1, cross="0.5")),
            ("a float for an int", (), dict(stop_tests=1.5)),
        ]
        for name, args, keywords in cases:
            with self.subTest(name):
                with self.assertRaises(TypeError) as caught:
                    p.Minimize(*args, **keywords)
                self.assertNotEqual(str(caught.exception), STOP)

    def test_settings_reach_the_engine(self):
        # The searches are deterministic: the same settings make the same calls.
        plain = searched_calls(sphere, stop_tests=80)
        defaults = dict(overestimation=2.0, overestimation_local=1.1, local_vs_global=0.1, spread=12.0, cross=0.99,
                        fit=0)
        self.assertEqual(searched_calls(sphere, stop_tests=80, **defaults), plain)
        # Floats given as ints, and any number for a float.
        self.assertEqual(searched_calls(sphere, stop_tests=80, overestimation=2, spread=12, fit=False), plain)
        for keyword, value in (("overestimation", 3.0), ("overestimation_local", 1.5), ("local_vs_global", 0.5),
                               ("spread", 8.0), ("cross", 0.5), ("fit", 2)):
            with self.subTest(keyword):
                self.assertNotEqual(searched_calls(sphere, stop_tests=80, **{keyword: value}), plain)

    def test_unsigned_keywords_are_taken_modulo_2_32(self):
        self.assertEqual(len(searched_calls(stop_tests=2**32 + 40)), 40)
        self.assertEqual(len(searched_calls(stop_tests=-(2**32) + 40)), 40)
        without_model = searched_calls(sphere, stop_tests=60)
        unbounded = searched_calls(sphere, stop_tests=60, fit=2**32 - 1)
        self.assertEqual(searched_calls(sphere, stop_tests=60, fit=-1), unbounded)
        self.assertEqual(searched_calls(sphere, stop_tests=60, fit=2**32), without_model)
        self.assertNotEqual(unbounded, without_model)


class StopRules(unittest.TestCase):
    def test_rules_that_end_the_first_pass(self):
        # With two coordinates and the default cross the first trials are the
        # centre and two points per coordinate; the first step adds at most one.
        cases = [
            ("stop_tests=1", dict(stop_tests=1)),
            ("stop_seconds=0", dict(stop_seconds=0)),
            ("stop_radius beyond the cube's diagonal", dict(stop_radius=1.5)),
        ]
        for name, keywords in cases:
            with self.subTest(name):
                target = Recorder(sphere)
                r = Quorlith.Problem(bounds=[-3, 3, 10, 20], target=target).Minimize(**keywords)
                self.assertIn(r.tests, (5, 6))
                self.assertEqual(len(target.calls), r.tests)

    def test_stop_tests(self):
        # A pass adds at most one trial, and up to fit more by model steps.
        cases = [(40, 0), (40, 3), (7, 0)]
        for stop_tests, fit in cases:
            with self.subTest(stop_tests=stop_tests, fit=fit):
                r = Quorlith.Problem(bounds=[0, 1, 0, 1], target=rugged).Minimize(stop_tests=stop_tests, fit=fit)
                self.assertGreaterEqual(r.tests, stop_tests)
                self.assertLessEqual(r.tests, stop_tests + fit)

    def test_nan_stop_conditions_pass_the_requirement_and_never_stop(self):
        for keyword in ("stop_radius", "stop_value"):
            with self.subTest(keyword):
                target = failing_at(120, Boom())
                with self.assertRaises(Boom):
                    Quorlith.Problem(bounds=[0, 1, 0, 1], target=target).Minimize(**{keyword: math.nan})
                self.assertEqual(target.count[0], 120)

    def test_stop_value_needs_a_feasible_best_below_it(self):
        # Every point violates the constraint: its value 1.0 is below
        # stop_value, but the best trial is not feasible.
        target = Recorder(sphere)
        p = Quorlith.Problem(bounds=[0, 1, 0, 1], constraints=[lambda x: 1.0], target=target)
        r = p.Minimize(stop_value=1e300, stop_tests=150)
        self.assertEqual(r.tests, 150)
        self.assertEqual(r.minimum.index, 0)
        self.assertEqual(target.calls, [])

        # Feasible where x0 <= 0.8: the search ends at the first pass whose
        # best trial is feasible and below 0.001.
        p = Quorlith.Problem(bounds=[0, 1, 0, 1], constraints=[lambda x: x[0] - 0.8], target=sphere)
        r = p.Minimize(stop_value=0.001, stop_tests=5000)
        self.assertEqual(r.minimum.index, 1)
        self.assertLess(r.minimum.value, 0.001)
        self.assertLess(r.tests, 5000)
        before = p.Minimize(stop_tests=r.tests - 1)
        self.assertGreaterEqual(before.minimum.value, 0.001)


class Calls(unittest.TestCase):
    def test_first_calls_in_problem_coordinates(self):
        target = Recorder(lambda x: (x[0] - 5.0) ** 2 + x[1] ** 2)
        Quorlith.Problem(bounds=(0, 10, -1, 1), target=target).Minimize(cross=0.5, stop_tests=1)
        self.assertEqual(target.calls[:5], [([5.0, 0.0],), ([2.5, 0.0],), ([7.5, 0.0],), ([5.0, -0.5],),
                                            ([5.0, 0.5],)])
        # One coordinate: a tuple of one float; cross 0 lays the centre alone.
        seen = []
        target = Recorder(lambda x: seen.append((type(x), type(x[0]))) or x[0])
        r = Quorlith.Problem(bounds=[2, 4], target=target).Minimize(cross=0, stop_tests=1)
        self.assertEqual(target.calls[0], ([3.0],))
        self.assertLessEqual(r.tests, 2)
        self.assertEqual(set(seen), {(tuple, float)})

    def test_index_scheme(self):
        log = []
        c0 = Recorder(lambda x: x[0] - 7.0, log, "c0")
        c1 = Recorder(lambda x: x[1] - 0.5, log, "c1")
        target = Recorder(lambda x: (x[0] - 6.0) ** 2 + (x[1] - 0.2) ** 2, log, "target")
        p = Quorlith.Problem(bounds=[0, 10, -1, 1], constraints=[c0, c1], target=target)
        r = p.Minimize(stop_tests=80)
        # Each point: the constraints in order up to the first violated one,
        # the target only when both hold, all with the same coordinates.
        points = 0
        i = 0
        while i < len(log):
            name, x = log[i]
            self.assertEqual(name, "c0", i)
            points += 1
            i += 1
            if x[0] - 7.0 > 0:
                continue
            self.assertEqual(log[i], ("c1", x), i)
            i += 1
            if x[1] - 0.5 > 0:
                continue
            self.assertEqual(log[i], ("target", x), i)
            i += 1
        self.assertEqual(points, r.tests)
        # A feasible best has the target's index, the number of constraints.
        self.assertEqual(r.minimum.index, 2)
        self.assertIn((list(r.minimum.coordinate),), target.calls)
        self.assertEqual(r.minimum.value, min(target.body(x) for x, in target.calls))

    def test_index_of_an_infeasible_best_and_without_constraints(self):
        target = Recorder(sphere)
        never = Recorder(lambda x: 1.0 + x[0])
        r = Quorlith.Problem(bounds=[0, 1], constraints=[lambda x: -1.0, never], target=target).Minimize(
            stop_tests=30)
        self.assertEqual(r.minimum.index, 1)
        self.assertEqual(r.minimum.value, min(1.0 + x[0] for x, in never.calls))
        self.assertEqual(target.calls, [])
        r = Quorlith.Problem(bounds=[0, 1], constraints=[], target=sphere).Minimize(stop_tests=30)
        self.assertEqual(r.minimum.index, 0)

    def test_categorical_values(self):
        types = set()

        def body(x, c):
            types.update(type(v) for v in c)
            return (x[0] - 0.3) ** 2 + c[0] + 0.5 * c[1]

        target = Recorder(body)
        constraint = Recorder(lambda x, c: -1.0)
        p = Quorlith.Problem(bounds=[0, 1], categorical=[3, 2], constraints=[constraint], target=target)
        r = p.Minimize(cross=0.5, stop_tests=100)
        self.assertEqual(types, {int})
        # The first trials: each point for every combination, the first
        # variable varying fastest.
        combinations = [[0, 0], [1, 0], [2, 0], [0, 1], [1, 1], [2, 1]]
        expected = [([x], c) for x in (0.5, 0.25, 0.75) for c in combinations]
        self.assertEqual(target.calls[:18], expected)
        self.assertEqual(constraint.calls, target.calls)
        for x, c in target.calls:
            self.assertTrue(0 <= c[0] < 3 and 0 <= c[1] < 2, c)
        for t in (r.minimum,) + r.locals:
            call = (list(t.coordinate), list(t.categorical))
            self.assertIn(call, target.calls)
            self.assertEqual(t.value, body(*call))
        self.assertEqual(r.minimum.categorical, (0, 0))

    def test_reinitialising_without_categorical(self):
        p = Quorlith.Problem(bounds=[0, 1, 0, 1], categorical=[2, 3], target=sphere)
        self.assertIn(p.Minimize(stop_tests=1).tests, (30, 31))
        target = Recorder(sphere)
        p.__init__(bounds=[0, 1, 0, 1], target=target)
        r = p.Minimize(stop_tests=1)
        self.assertIn(r.tests, (5, 6))
        self.assertEqual({len(call) for call in target.calls}, {1})
        with self.assertRaises(AttributeError):
            r.minimum.categorical


class Failures(unittest.TestCase):
    def assertRefusedKeepingState(self, p, change, exception, message):
        """After a search, change() alters what p describes; p.Minimize then
        fails with exception and message, and leaves the state of the last
        search alone: its Function still holds the old target, and no
        Function is made for a new one."""
        p.Minimize(stop_tests=1)
        change()
        old, new = p.target, (lambda *args: 0.0)
        p.target = new
        held = sys.getrefcount(old), sys.getrefcount(new)
        with self.assertRaises(exception) as caught:
            p.Minimize(stop_tests=1)
        self.assertEqual(str(caught.exception), message)
        self.assertEqual((sys.getrefcount(old), sys.getrefcount(new)), held)

    def test_bounds_that_give_no_engine(self):
        for bounds in ([], [0, 1] * 33, [0, 1] * 100):
            with self.subTest(values=len(bounds)):
                p = Quorlith.Problem(bounds=[0, 1], target=sphere)
                self.assertRefusedKeepingState(p, lambda: setattr(p, "bounds", bounds), TypeError, DIMENSION)
        # 32 coordinates: the centre and two points on each.
        r = Quorlith.Problem(bounds=[0, 1] * 32, target=sphere).Minimize(stop_tests=1)
        self.assertGreaterEqual(r.tests, 65)
        self.assertEqual(len(r.minimum.coordinate), 32)

    def test_bounds_that_are_not_finite(self):
        cases = [
            ("NaN lower bound", [math.nan, 1], NOT_FINITE_BOUND.format(0)),
            ("infinite upper bound", [0, math.inf], NOT_FINITE_BOUND.format(0)),
            ("minus infinity on the second coordinate", [0, 1, -math.inf, 1], NOT_FINITE_BOUND.format(1)),
            ("an infinite width", [-1e308, 1e308], WIDTH_OVERFLOW.format(0)),
            ("an infinite reversed width", [0, 1, 0, 1, 1.7e308, -1.7e308], WIDTH_OVERFLOW.format(2)),
        ]
        for name, bounds, message in cases:
            with self.subTest(name):
                p = Quorlith.Problem(bounds=[0, 1], target=sphere)
                self.assertRefusedKeepingState(p, lambda: setattr(p, "bounds", bounds), ValueError, message)
                target = Recorder(sphere)
                p.__init__(bounds=bounds, target=target)
                with self.assertRaises(ValueError):
                    p.Minimize(stop_tests=5)
                self.assertEqual(target.calls, [])
                # Repaired, the problem searches as usual.
                p.bounds = [0, 1] * (len(bounds) // 2)
                self.assertGreater(p.Minimize(stop_tests=5).tests, len(bounds))

    def test_reversed_bounds_and_zero_widths_are_searched(self):
        cases = [
            ("reversed", [1, 0, 0, 1], lambda c: 0 <= c[0] <= 1 and 0 <= c[1] <= 1),
            ("zero width", [0.25, 0.25, 0, 1], lambda c: c[0] == 0.25 and 0 <= c[1] <= 1),
            ("the widest finite box", [-8e307, 8e307], lambda c: abs(c[0]) <= 8e307),
        ]
        for name, bounds, inside in cases:
            with self.subTest(name):
                target = Recorder(lambda x: sum(abs(v) for v in x))
                r = Quorlith.Problem(bounds=bounds, target=target).Minimize(stop_tests=20)
                self.assertEqual(r.tests, 20)
                self.assertTrue(all(inside(x) for (x,) in target.calls))

    def test_attributes_changed_after_validation_are_tested_again(self):
        cases = [
            ("bounds of odd length", BOUNDS, lambda b, c, k: b.append(5)),
            ("bounds with a string", BOUNDS, lambda b, c, k: b.__setitem__(0, "a")),
            # A complex is a number to the initialiser, but no float.
            ("bounds with a complex", BOUNDS, lambda b, c, k: b.__setitem__(0, 1j)),
            ("bounds emptied", DIMENSION, lambda b, c, k: b.clear()),
            ("categorical count 1", CATEGORICAL_ITEM, lambda b, c, k: c.append(1)),
            ("categorical with a string", CATEGORICAL_ITEM, lambda b, c, k: c.append("2")),
            ("constraints with a number", CONSTRAINTS, lambda b, c, k: k.append(5)),
        ]
        for name, message, change in cases:
            with self.subTest(name):
                bounds, categorical, constraints = [0, 1], [2], [lambda x, c: -1.0]
                p = Quorlith.Problem(bounds=bounds, categorical=categorical, constraints=constraints,
                                     target=lambda x, c: sphere(x))
                self.assertRefusedKeepingState(p, lambda: change(bounds, categorical, constraints), TypeError,
                                               message)

    def test_a_length_that_changes_after_the_tests_sizes_nothing(self):
        # The third reading of the length (after the initialiser's and the
        # re-validation's) answers a huge number: the items are read up to the
        # length that the tests saw, so the search runs as for a plain list.
        class Jumping:
            def __init__(self, items):
                self.items, self.calls = items, 0

            def __len__(self):
                self.calls += 1
                return 2**62 if self.calls == 3 else len(self.items)

            def __getitem__(self, i):
                return self.items[i]

        cases = [
            ("bounds", dict(bounds=Jumping([0, 1]))),
            ("categorical", dict(bounds=[0, 1], categorical=Jumping([2]))),
            ("constraints", dict(bounds=[0, 1], constraints=Jumping([lambda x, *c: -1.0]))),
        ]
        for name, arguments in cases:
            with self.subTest(name):
                p = Quorlith.Problem(target=lambda x, *c: sphere(x), **arguments)
                r = p.Minimize(stop_tests=3)
                self.assertGreaterEqual(r.tests, 3)
                self.assertEqual(len(r.minimum.coordinate), 1)

    def test_too_many_categorical_combinations(self):
        cases = [
            ("2**31 combinations", [2**16, 2**15], 0),
            ("2**30 combinations and two functions", [2**15, 2**15], 1),
            ("thirty-one binary variables", [2] * 31, 0),
            ("a product beyond 64 bits", [2**31 - 1] * 3, 0),
        ]
        for name, counts, constraint_count in cases:
            with self.subTest(name):
                categorical, constraints = [2], []
                p = Quorlith.Problem(bounds=[0, 1], categorical=categorical, constraints=constraints,
                                     target=lambda x, c: 0.0)

                def change():
                    categorical[:] = counts
                    constraints.extend([lambda x, c: -1.0] * constraint_count)

                self.assertRefusedKeepingState(p, change, OverflowError, COMBINATIONS)

    def test_failures_before_a_best_trial_exists(self):
        # The first trials of two coordinates are five; no Result can be made
        # when one of them fails.
        boom = Boom("first trials")
        cases = [
            ("raises at once", failing_at(1, boom), Boom, None),
            ("raises in the first trials", failing_at(4, boom), Boom, None),
            ("NaN", failing_at(1, math.nan), ValueError, NOT_FINITE),
            ("infinity in the first trials", failing_at(3, math.inf), ValueError, NOT_FINITE),
            ("minus infinity", failing_at(5, -math.inf), ValueError, NOT_FINITE),
            ("None", failing_at(2, None), TypeError, None),
            ("a string", failing_at(2, "1.0"), TypeError, None),
        ]
        for name, target, exception, message in cases:
            with self.subTest(name):
                with self.assertRaises(exception) as caught:
                    Quorlith.Problem(bounds=[0, 1, 0, 1], target=target).Minimize(stop_tests=100)
                if exception is Boom:
                    self.assertIs(caught.exception, boom)
                if message is not None:
                    self.assertEqual(str(caught.exception), message)
        constraint = failing_at(2, boom, body=lambda x: -1.0)
        with self.assertRaises(Boom):
            Quorlith.Problem(bounds=[0, 1, 0, 1], constraints=[constraint], target=sphere).Minimize(stop_tests=9)

    def test_a_raising_callable_ends_the_search_with_its_error(self):
        boom = Boom("later")
        cases = [
            ("target raises", dict(target=failing_at(30, boom)), Boom),
            ("target interrupted", dict(target=failing_at(30, KeyboardInterrupt())), KeyboardInterrupt),
            ("target returns None", dict(target=failing_at(30, None)), TypeError),
            ("constraint raises", dict(constraints=[failing_at(30, boom, body=lambda x: -1.0)], target=sphere), Boom),
        ]
        for name, keywords, exception in cases:
            with self.subTest(name):
                p = Quorlith.Problem(bounds=[0, 1, 0, 1], **keywords)
                with self.assertRaises(exception):
                    p.Minimize(stop_tests=1000)
                # The problem is fit for another search.
                p.target = sphere
                p.constraints = []
                self.assertEqual(p.Minimize(stop_tests=10).tests, 10)

    def test_a_non_finite_target_value_ends_the_search_with_the_trials_before(self):
        for value in (math.nan, math.inf, -math.inf):
            with self.subTest(value=value):
                values = []
                target = failing_at(30, value, body=lambda x: values.append(rugged(x)) or values[-1])
                r = Quorlith.Problem(bounds=[0, 1, 0, 1], target=target).Minimize(stop_tests=1000)
                self.assertEqual(r.tests, 29)
                self.assertEqual(r.minimum.value, min(values))

    def test_no_pair_left_to_split_ends_the_search(self):
        # With so small a spread no trial chooses a neighbour, so the first
        # step finds no pair.
        r = Quorlith.Problem(bounds=[0, 1, 0, 1], target=sphere).Minimize(spread=3.0, stop_tests=100)
        self.assertEqual(r.tests, 5)
        self.assertEqual(r.minimum.coordinate, (0.5, 0.5))


class SecondSearch(unittest.TestCase):
    """A second Minimize on a problem whose search runs is refused, and the
    running search goes on as if it had not been tried."""

    def test_from_a_callable(self):
        plain = searched_calls(rugged, stop_tests=50)
        refusals = []

        def target(x):
            try:
                p.Minimize(stop_tests=5)
            except RuntimeError as e:
                refusals.append(str(e))
            return rugged(x)

        recorder = Recorder(target)
        p = Quorlith.Problem(bounds=[0, 1, 0, 1], target=recorder)
        r = p.Minimize(stop_tests=50)
        self.assertEqual(recorder.calls, plain)
        self.assertEqual(r.tests, 50)
        self.assertEqual(refusals, [RUNNING] * len(plain))
        # Once the search has returned, the problem can be searched again.
        p.target = rugged
        self.assertEqual(p.Minimize(stop_tests=10).tests, 10)

    def test_refusal_raised_through_the_search(self):
        def target(x):
            p.Minimize(stop_tests=5)
            return 0.0

        p = Quorlith.Problem(bounds=[0, 1], target=target)
        with self.assertRaises(RuntimeError) as caught:
            p.Minimize(stop_tests=5)
        self.assertEqual(str(caught.exception), RUNNING)
        p.target = sphere
        self.assertEqual(p.Minimize(stop_tests=5).tests, 5)

    def test_from_another_thread(self):
        plain = searched_calls(rugged, stop_tests=40)
        outcomes = []

        def other():
            try:
                p.Minimize(stop_tests=5)
                outcomes.append("searched")
            except RuntimeError as e:
                outcomes.append(str(e))

        def target(x):
            if len(recorder.calls) == 10:
                # The thread runs while this callable waits for it.
                thread = threading.Thread(target=other)
                thread.start()
                thread.join()
            return rugged(x)

        recorder = Recorder(target)
        p = Quorlith.Problem(bounds=[0, 1, 0, 1], target=recorder)
        r = p.Minimize(stop_tests=40)
        self.assertEqual(outcomes, [RUNNING])
        self.assertEqual(recorder.calls, plain)
        self.assertEqual(r.tests, 40)

    def test_while_the_attributes_are_read(self):
        refusals = []
        searched = []

        class Bounds(list):
            def __getitem__(self, i):
                if searched:
                    try:
                        searched[0].Minimize(stop_tests=1)
                    except RuntimeError as e:
                        refusals.append(str(e))
                return list.__getitem__(self, i)

        p = Quorlith.Problem(bounds=Bounds([0, 1]), target=sphere)
        searched.append(p)
        self.assertIn(p.Minimize(stop_tests=1).tests, (3, 4))
        self.assertTrue(refusals)
        self.assertEqual(set(refusals), {RUNNING})


class Locals(unittest.TestCase):
    def check_locals(self, r, calls):
        values = [t.value for t in r.locals]
        self.assertLessEqual(len(values), 10)
        self.assertEqual(values, sorted(set(values)))
        # Each is one of the trials, and none is better than the minimum.
        for t in r.locals:
            self.assertIn((list(t.coordinate),), calls)
            self.assertGreaterEqual(t.value, r.minimum.value)
        return values

    def test_many_local_minima(self):
        # Far more than ten local minima in the square.
        target = Recorder(lambda x: math.sin(31.0 * x[0]) * math.cos(29.0 * x[1]) + 0.1 * (x[0] + x[1]))
        r = Quorlith.Problem(bounds=[0, 1, 0, 1], target=target).Minimize(stop_tests=600)
        self.assertEqual(len(self.check_locals(r, target.calls)), 10)
        self.assertEqual(r.locals[0].value, r.minimum.value)

    def test_equal_values(self):
        # Plateaus: many neighbouring trials share a value, and several of
        # them are flagged as local minima.
        target = Recorder(lambda x: math.floor(4.0 * rugged(x)) / 4.0)
        r = Quorlith.Problem(bounds=[0, 1, 0, 1], target=target).Minimize(stop_tests=400)
        values = self.check_locals(r, target.calls)
        self.assertGreater(len(values), 1)


class Memory(unittest.TestCase):
    """Many small searches, failed ones among them, keep the reference counts
    of everything passed in and the memory of the process flat."""

    # Under the sanitizer build every search costs tens of milliseconds: each
    # engine reserves room for a million trials, whose shadow memory the
    # sanitizer writes when the room is freed. There the loops over many
    # searches run fewer rounds, and LeakSanitizer watches the native memory
    # at exit.
    ROUNDS = 25 if SANITIZED else 1000

    def small_searches(self, rounds, objects):
        target, constraint, bounds, categorical, constraints = objects[:5]
        boom = Boom()
        raising = failing_at(3, boom)
        for _ in range(rounds):
            p = Quorlith.Problem(bounds=bounds, categorical=categorical, constraints=constraints, target=target)
            r = p.Minimize(stop_tests=1, cross=0)
            str(r)
            p.__init__(bounds=bounds, target=raising)
            raising.count[0] = 0
            with self.assertRaises(Boom):
                p.Minimize(stop_tests=5)
            p.__init__(bounds=[], target=target)
            with self.assertRaises(TypeError):
                p.Minimize(stop_tests=5)
            p.__init__(bounds=bounds, target=failing_at(2, math.nan))
            r = p.Minimize(stop_tests=5, cross=0)
            self.assertEqual(r.tests, 1)
            del p, r

    def test_references_stay_flat(self):
        item = 12345.5
        objects = [lambda x, c: sphere(x), lambda x, c: x[0] - 0.7, [0.0, item, item, 2.0], [2, 3], None, item]
        objects[4] = [objects[1]]
        self.small_searches(5, objects)
        before = [sys.getrefcount(o) for o in objects]
        self.small_searches(self.ROUNDS, objects)
        self.assertEqual([sys.getrefcount(o) for o in objects], before)

    @unittest.skipIf(SANITIZED, "LeakSanitizer checks the native memory of the sanitizer build")
    def test_memory_stays_flat(self):
        def resident():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

        objects = [lambda x, c: sphere(x), lambda x, c: x[0] - 0.7, [0.0, 1.0, 2.0, 3.0], [2, 3], None]
        objects[4] = [objects[1]]
        self.small_searches(100, objects)
        blocks, memory = sys.getallocatedblocks(), resident()
        self.small_searches(3 * self.ROUNDS, objects)
        # A leaked engine would hold its queues (about 100 kB per bucket), a
        # leaked Result or Test a handful of objects, every search.
        self.assertLess(resident() - memory, 16 << 20)
        self.assertLess(sys.getallocatedblocks() - blocks, 500)


class IdleEngines(unittest.TestCase):
    """A searched problem keeps no engine: the room reserved for a million
    trials goes when Minimize returns, with a Result or with an exception,
    while the Functions of the search stay with the problem."""

    def test_the_address_space_returns_to_its_level(self):
        status, output = run_child("""
import gc, math
import _Quorlith as Quorlith

def vm_size():
    with open("/proc/self/status") as f:
        return int(re.search(r"VmSize:\\s+(\\d+) kB", f.read()).group(1)) << 10

class Boom(Exception):
    pass

def target_for(raise_at):
    calls = [0]
    def target(x):
        calls[0] += 1
        target.during = max(target.during, vm_size())
        if calls[0] == raise_at:
            raise Boom()
        return math.fsum(x)
    target.during = 0
    return target

import re
# The team's threads and their scratch are made by the first searches.
for n in (2, 32):
    Quorlith.Problem(bounds=[0, 1] * n, target=math.fsum).Minimize(stop_tests=200)
for n in (2, 32):
    for raise_at in (None, 150):
        before = vm_size()
        target = target_for(raise_at)
        p = Quorlith.Problem(bounds=[0, 1] * n, target=target)
        try:
            outcome = "tests=%d" % p.Minimize(stop_tests=200).tests
        except Boom:
            outcome = "Boom"
        after = vm_size()
        kept = any(o is target for o in gc.get_referents(p))
        print(n, outcome, (target.during - before) >> 20, (after - before) >> 20, kept)
        del p, target
""", OMP_NUM_THREADS="4")
        self.assertEqual(status, 0, output)
        rows = [line.split() for line in output.strip().splitlines()]
        self.assertEqual([row[:2] for row in rows],
                         [["2", "tests=200"], ["2", "Boom"], ["32", "tests=200"], ["32", "Boom"]], output)
        # The reservation: about 290 MB at N = 2, 3.7 GB at N = 32.
        reserved = {"2": 250, "32": 3000}
        for row in rows:
            n, during, after, kept = row[0], int(row[2]), int(row[3]), row[4]
            self.assertGreater(during, reserved[n], output)
            self.assertLess(abs(after), 4, output)
            self.assertEqual(kept, "True", output)


# A search whose outcome the children compare, defined once for all of them.
CHILD_SEARCH = """
import math
import os
import _Quorlith as Quorlith

def target(x):
    return math.sin(13.0 * x[0]) * math.cos(11.0 * x[1]) + 0.1 * (x[0] + x[1] + x[2])

def search(_=None):
    r = Quorlith.Problem(bounds=[0, 1] * 3, target=target).Minimize(stop_tests=400)
    return r.tests, r.minimum.coordinate, r.minimum.value, [t.coordinate for t in r.locals]
"""


class Fork(unittest.TestCase):
    """After a search ran on a team of three threads, a forked child searches
    too and finds what the parent found."""

    def test_os_fork_child(self):
        status, output = run_child(CHILD_SEARCH + """
import signal
parent = search()
pid = os.fork()
if pid == 0:
    # A child that hangs ends itself; the parent reports that.
    signal.alarm(60)
    os._exit(0 if search() == parent else 3)
_, child = os.waitpid(pid, 0)
print("child status", child)
""", OMP_NUM_THREADS="3")
        self.assertEqual((status, output.strip()), (0, "child status 0"))

    def test_multiprocessing_fork_pool(self):
        status, output = run_child(CHILD_SEARCH + """
import multiprocessing
parent = search()
with multiprocessing.get_context("fork").Pool(2) as pool:
    children = pool.map(search, range(4))
print(children == [parent] * 4)
""", OMP_NUM_THREADS="3")
        self.assertEqual((status, output.strip()), (0, "True"))


class Signals(unittest.TestCase):
    """With a builtin as target no interpreter code runs during a search:
    Minimize itself lets pending signals' handlers run after each step."""

    def test_a_handler_that_raises_ends_the_search(self):
        cases = [
            ("an exception of the handler's own", "raise Alarm()", "Alarm"),
            ("KeyboardInterrupt", "raise KeyboardInterrupt", "KeyboardInterrupt"),
        ]
        for name, body, exception in cases:
            with self.subTest(name):
                status, output = run_child("""
import math, signal, time
import _Quorlith as Quorlith

class Alarm(Exception):
    pass

def handler(signum, frame):
    {}

signal.signal(signal.SIGALRM, handler)
p = Quorlith.Problem(bounds=[0, 1, 0, 1], target=math.fsum)
start = time.monotonic()
signal.setitimer(signal.ITIMER_REAL, 0.5)
try:
    p.Minimize(stop_seconds=30)
    print("no exception")
except BaseException as e:
    print(type(e).__name__, round(time.monotonic() - start))
print(p.Minimize(stop_tests=50).tests)
""".format(body))
                self.assertEqual(status, 0, output)
                name, seconds, tests = output.split()
                self.assertEqual(name, exception)
                self.assertLessEqual(int(seconds), 2)
                self.assertEqual(tests, "50")

    def test_a_handler_that_returns_changes_nothing(self):
        status, output = run_child(CHILD_SEARCH + RETURNING_HANDLER.format(calls=0))
        self.assertEqual((status, output.strip()), (0, "True True"))


@unittest.skipIf(SANITIZED, "the sanitizer's runtime cannot start under an address-space limit")
class CategoricalMemory(unittest.TestCase):
    """A problem whose first step needs more than the machine's memory is
    refused before anything is allocated or called; one that fits runs."""

    # Far below what the refused problems would take, enough for one that fits.
    LIMIT = 2 << 30
    MESSAGE = (r"The search needs about \d+(\.\d)? [kMGTPE]B for its {}; "
               r"this machine has \d+(\.\d)? [kMGTPE]B\.")

    def search_in_child(self, categorical, constraints=0):
        return run_child("""
import _Quorlith as Quorlith
calls = []
def target(x, c):
    calls.append(1)
    return x[0]
p = Quorlith.Problem(bounds=[0, 1], categorical={}, constraints=[target] * {}, target=target)
try:
    print("tests", p.Minimize(stop_tests=1).tests, "calls", len(calls))
except MemoryError as e:
    print("calls", len(calls))
    print(e)
""".format(categorical, constraints), memory_limit=self.LIMIT)

    def test_refused(self):
        machine = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
        cases = [
            # About 140 TB, 140 TB and 67 GB of queues.
            ([2**31 - 1], 0, "2147483647 categorical combinations"),
            ([46340, 46340], 0, "2147395600 categorical combinations"),
            ([2] * 20, 0, "1048576 categorical combinations"),
            ([2] * 19, 1, "524288 categorical combinations and 2 functions"),
        ]
        for categorical, constraints, what in cases:
            with self.subTest(categorical=categorical[:3], length=len(categorical), constraints=constraints):
                if len(categorical) > 2 and machine > 60e9:
                    self.skipTest("this machine has the memory for it")
                status, output = self.search_in_child(categorical, constraints)
                self.assertEqual(status, 0, output)
                calls, message = output.strip().split("\n")
                self.assertEqual(calls, "calls 0")
                self.assertRegex(message, "^" + self.MESSAGE.format(re.escape(what)) + "$")

    def test_a_problem_that_fits_runs(self):
        # 64 combinations of 3 first trials, then one step.
        status, output = self.search_in_child([2] * 6)
        self.assertEqual((status, output.strip()), (0, "tests 193 calls 193"))


if __name__ == "__main__":
    unittest.main()
