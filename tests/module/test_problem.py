"""Quorlith.Problem: validation by the initialiser and the setters, the
attributes, the life of an object that was never initialised, references, and
the cycles that the collector frees."""

import gc
import sys
import textwrap
import unittest
import weakref

import _Quorlith as Quorlith
from child_process import run_child

BOUNDS = "Bounds must be even size a sequence of floats."
CATEGORICAL_SEQUENCE = "Categorical must be a sequence of integers > 1."
CATEGORICAL_ITEM = "Categorical must be a sequence integers > 1."
CONSTRAINTS = "Constraints must be a sequence of callables."
TARGET = "Target must be a callable."


def target(x):
    return sum(x)


def constraint(x):
    return x[0] - 0.5


class Raising:
    """A sequence whose length or items cannot be read."""

    def __init__(self, length=2, bad_item=None):
        self.length = length
        self.bad_item = bad_item

    def __len__(self):
        if self.length is None:
            raise RuntimeError("no length")
        return self.length

    def __getitem__(self, i):
        if i >= self.length:
            raise IndexError(i)
        if i == self.bad_item:
            raise RuntimeError("no item")
        return 2


class NoLength:
    """A sequence to the interpreter (it has items) that has no length."""

    def __getitem__(self, i):
        return 2


class Problem(unittest.TestCase):
    def assertFails(self, message, **keywords):
        with self.assertRaises(TypeError) as caught:
            Quorlith.Problem(**keywords)
        self.assertEqual(str(caught.exception), message)

    def test_accepted_arguments(self):
        cases = [
            ("no continuous coordinate", dict(bounds=[], target=target)),
            ("floats", dict(bounds=[-1.5, 2.5, 0.0, 1.0], target=target)),
            ("ints and bools are numbers", dict(bounds=(0, 1, False, True), target=target)),
            ("any sequence", dict(bounds=range(4), target=target)),
            ("no categorical variable", dict(bounds=[0, 1], categorical=[], target=target)),
            ("categorical counts", dict(bounds=[0, 1], categorical=(2, 3, 2**31 - 1), target=target)),
            ("unconstrained", dict(bounds=[0, 1], constraints=[], target=target)),
            ("constraints", dict(bounds=[0, 1], constraints=(constraint, abs, len), target=target)),
            ("a class is callable", dict(bounds=[0, 1], target=float)),
        ]
        for name, keywords in cases:
            with self.subTest(name):
                p = Quorlith.Problem(**keywords)
                self.assertIs(p.bounds, keywords["bounds"])
                self.assertIs(p.target, keywords["target"])
                self.assertIs(p.constraints, keywords.get("constraints"))

    def test_failures_and_their_messages(self):
        ok = dict(bounds=[0, 1], target=target)
        cases = [
            ("bounds omitted", BOUNDS, dict(target=target)),
            ("bounds not a sequence", BOUNDS, dict(ok, bounds=5)),
            ("bounds a dictionary", BOUNDS, dict(ok, bounds={0: 0, 1: 1})),
            ("bounds of odd length", BOUNDS, dict(ok, bounds=[0, 1, 2])),
            ("bounds a string", BOUNDS, dict(ok, bounds="ab")),
            ("bounds with a string", BOUNDS, dict(ok, bounds=[0, "1"])),
            ("bounds with None", BOUNDS, dict(ok, bounds=[None, 1])),
            ("bounds without length", BOUNDS, dict(ok, bounds=Raising(length=None))),
            ("bounds with an unreadable item", BOUNDS, dict(ok, bounds=Raising(bad_item=1))),
            ("categorical not a sequence", CATEGORICAL_SEQUENCE, dict(ok, categorical=5)),
            ("categorical a dictionary", CATEGORICAL_SEQUENCE, dict(ok, categorical={0: 2})),
            ("categorical without length", CATEGORICAL_SEQUENCE, dict(ok, categorical=NoLength())),
            ("categorical count 1", CATEGORICAL_ITEM, dict(ok, categorical=[2, 1])),
            ("categorical count 0", CATEGORICAL_ITEM, dict(ok, categorical=[0])),
            ("categorical count -1", CATEGORICAL_ITEM, dict(ok, categorical=[-1])),
            ("categorical count beyond 32 bits", CATEGORICAL_ITEM, dict(ok, categorical=[2**31])),
            ("categorical count beyond long", CATEGORICAL_ITEM, dict(ok, categorical=[2**70])),
            ("categorical count a string", CATEGORICAL_ITEM, dict(ok, categorical=["3"])),
            ("categorical count a string sequence", CATEGORICAL_ITEM, dict(ok, categorical="23")),
            ("categorical with an unreadable item", CATEGORICAL_ITEM, dict(ok, categorical=Raising(bad_item=0))),
            ("constraints not a sequence", CONSTRAINTS, dict(ok, constraints=constraint)),
            ("constraints with a number", CONSTRAINTS, dict(ok, constraints=[constraint, 3])),
            ("constraints without length", CONSTRAINTS, dict(ok, constraints=NoLength())),
            ("target omitted", TARGET, dict(bounds=[0, 1])),
            ("target None", TARGET, dict(ok, target=None)),
            ("target a number", TARGET, dict(ok, target=3.0)),
            # The first failing test decides, in the order bounds, categorical, constraints, target.
            ("bounds before the rest", BOUNDS, dict(bounds=[0], categorical=5, constraints=5, target=5)),
            ("categorical before the rest", CATEGORICAL_ITEM, dict(ok, categorical=[1], constraints=5, target=5)),
            ("constraints before target", CONSTRAINTS, dict(ok, constraints=[5], target=5)),
        ]
        for name, message, keywords in cases:
            with self.subTest(name):
                self.assertFails(message, **keywords)

    def test_arguments_are_keyword_only(self):
        cases = [
            ("positional bounds", ([0, 1],), dict(target=target)),
            ("all positional", ([0, 1], [], [], target), {}),
            ("unknown keyword", (), dict(bounds=[0, 1], target=target, cross=0.5)),
        ]
        for name, args, keywords in cases:
            with self.subTest(name):
                with self.assertRaises(TypeError) as caught:
                    Quorlith.Problem(*args, **keywords)
                self.assertNotIn(str(caught.exception), (BOUNDS, CATEGORICAL_SEQUENCE, CATEGORICAL_ITEM,
                                                         CONSTRAINTS, TARGET))

    def test_failed_initialisation_keeps_what_earlier_steps_replaced(self):
        p = Quorlith.Problem(bounds=[0, 1], constraints=[constraint], target=target)
        new_bounds, new_constraints = [2, 3], [abs]

        with self.assertRaisesRegex(TypeError, CATEGORICAL_ITEM):
            p.__init__(bounds=new_bounds, categorical=[1], constraints=[], target=abs)
        self.assertIs(p.bounds, new_bounds)
        self.assertEqual(p.constraints, [constraint])
        self.assertIs(p.target, target)

        with self.assertRaisesRegex(TypeError, TARGET):
            p.__init__(bounds=[4, 5], categorical=[2], constraints=new_constraints)
        self.assertEqual(p.bounds, [4, 5])
        self.assertIs(p.constraints, new_constraints)
        self.assertIs(p.target, target)

    def test_reinitialisation_unsets_omitted_optional_arguments(self):
        categorical = [3, 2]
        constraints = [constraint]
        p = Quorlith.Problem(bounds=[0, 1], categorical=categorical, constraints=constraints, target=target)
        held = sys.getrefcount(categorical)
        p.__init__(bounds=[0, 2], target=abs)
        self.assertIsNone(p.constraints)
        # The categorical counts have no attribute; the released reference shows they were unset.
        self.assertEqual(sys.getrefcount(categorical), held - 1)
        self.assertFalse(hasattr(p, "categorical"))

    def test_setters(self):
        p = Quorlith.Problem(bounds=[0, 1], target=target)
        for value in ([], [0, 1, 2, 3], (True, 2.5)):
            p.bounds = value
            self.assertIs(p.bounds, value)
        for value in ([], (constraint, abs)):
            p.constraints = value
            self.assertIs(p.constraints, value)
        p.target = abs
        self.assertIs(p.target, abs)

        failures = [
            ("bounds", BOUNDS, [0, 1, 2]),
            ("bounds", BOUNDS, "ab"),
            ("bounds", BOUNDS, None),
            ("constraints", CONSTRAINTS, [abs, 2]),
            ("constraints", CONSTRAINTS, None),
            ("target", TARGET, None),
            ("target", TARGET, [abs]),
        ]
        for name, message, value in failures:
            with self.subTest(name=name, value=value):
                before = getattr(p, name)
                with self.assertRaises(TypeError) as caught:
                    setattr(p, name, value)
                self.assertEqual(str(caught.exception), message)
                self.assertIs(getattr(p, name), before)

    def test_deleting_attributes(self):
        p = Quorlith.Problem(bounds=[0, 1], constraints=[constraint], target=target)
        del p.constraints
        self.assertIsNone(p.constraints)
        del p.constraints  # already unconstrained
        self.assertIsNone(p.constraints)
        for name, message in (("bounds", BOUNDS), ("target", TARGET)):
            with self.subTest(name):
                with self.assertRaises(TypeError) as caught:
                    delattr(p, name)
                self.assertEqual(str(caught.exception), message)
        self.assertEqual(p.bounds, [0, 1])
        self.assertIs(p.target, target)

    def test_attribute_documentation(self):
        for name, doc in (("bounds", "Bounds."), ("constraints", "Constraints."), ("target", "Target.")):
            with self.subTest(name):
                self.assertEqual(getattr(Quorlith.Problem, name).__doc__, doc)
        self.assertEqual(Quorlith.Problem.Minimize.__doc__, "Minimize the problem.")

    def test_object_made_by_the_creation_function_alone(self):
        p = Quorlith.Problem.__new__(Quorlith.Problem)
        self.assertIsNone(p.bounds)
        self.assertIsNone(p.constraints)
        self.assertIsNone(p.target)
        p.bounds = [0, 1]
        p.target = target
        del p.constraints
        self.assertEqual(p.bounds, [0, 1])
        del p
        # Freed without an initialisation: the empty state needs nothing.
        for _ in range(100):
            Quorlith.Problem.__new__(Quorlith.Problem)


class References(unittest.TestCase):
    """Every reference taken is released: counts stay flat across many Problems."""

    ROUNDS = 1000

    def counts(self, objects):
        return [sys.getrefcount(o) for o in objects]

    def test_problems_made_and_dropped(self):
        bounds, categorical, constraints = [0.0, 1.0, -1.0, 1.0], [2, 3], [constraint]
        item = 12345.5  # an item of bounds, fetched for its test
        bounds.append(item)
        bounds.append(item)
        objects = [bounds, categorical, constraints, constraint, target, item]
        before = self.counts(objects)
        for _ in range(self.ROUNDS):
            p = Quorlith.Problem(bounds=bounds, categorical=categorical, constraints=constraints, target=target)
            p.__init__(bounds=bounds, categorical=categorical, constraints=constraints, target=target)
            p.__init__(bounds=bounds, target=target)
            del p
        self.assertEqual(self.counts(objects), before)

    def test_failed_initialisations(self):
        bad_categorical, bad_constraints = [2, 1], [constraint, 1]
        bounds, categorical = [0, 1], [2]
        objects = [bounds, categorical, bad_categorical, bad_constraints, constraint, target]
        before = self.counts(objects)
        for _ in range(self.ROUNDS):
            for keywords in (dict(bounds=bounds, categorical=bad_categorical, target=target),
                             dict(bounds=bounds, categorical=categorical, constraints=bad_constraints),
                             dict(bounds=bounds, categorical=categorical, target=bad_constraints),
                             dict(bounds=bad_categorical[:1], target=target)):
                with self.assertRaises(TypeError):
                    Quorlith.Problem(**keywords)
        del keywords
        self.assertEqual(self.counts(objects), before)

    def test_getters_setters_and_deletions(self):
        p = Quorlith.Problem(bounds=[0, 1], target=abs)
        bounds, constraints = [0.0, 2.0], [constraint]
        objects = [bounds, constraints, constraint, target]
        before = self.counts(objects)
        for _ in range(self.ROUNDS):
            p.bounds = bounds
            p.constraints = constraints
            p.target = target
            self.assertIs(p.bounds, bounds)
            self.assertIs(p.constraints, constraints)
            self.assertIs(p.target, target)
            del p.constraints
            with self.assertRaises(TypeError):
                p.constraints = [constraint, None]
            p.bounds = [0, 1]
            p.target = abs
        self.assertEqual(self.counts(objects), before)


class Holder:
    """An object whose problem has the object's own bound methods as target
    and constraint: holder -> problem -> bound method -> holder."""

    def __init__(self):
        self.problem = Quorlith.Problem(bounds=[0, 1, 0, 1], constraints=[self.constraint], target=self.cost)

    def cost(self, x):
        return target(x)

    def constraint(self, x):
        return constraint(x)


def closure_over_its_problem():
    """A target that reads its own problem: problem -> target -> cell -> problem."""
    def cost(x):
        return target(x) + len(problem.bounds)

    problem = Quorlith.Problem(bounds=[0, 1, 0, 1], target=cost)
    return problem, cost


class Cycles(unittest.TestCase):
    """A problem reachable from its own callables is freed by the collector,
    with its engine and the Functions of its last search."""

    def test_cycles_through_the_callables_are_collected(self):
        def holder(searched):
            h = Holder()
            if searched:
                h.problem.Minimize(stop_tests=20)
            return h, h

        def closure(searched):
            problem, cost = closure_over_its_problem()
            if searched:
                problem.Minimize(stop_tests=20)
            return problem, cost

        cases = [
            ("bound methods, searched", holder, True),
            ("bound methods, never searched", holder, False),
            ("closure, searched", closure, True),
            ("closure, never searched", closure, False),
        ]
        for name, make, searched in cases:
            with self.subTest(name):
                gc.collect()
                made = [make(searched) for _ in range(3)]
                # A weak reference to the object on the far side of each cycle.
                watched = [weakref.ref(other) for _, other in made]
                del made
                gc.collect()
                self.assertEqual([w() for w in watched], [None] * 3)

    def test_the_functions_of_the_last_search_are_traversed(self):
        # Once the attributes are replaced, the last search's Functions are
        # the only holders of the old callables and of their argument tuples.
        old_target, old_constraint = (lambda x: target(x)), (lambda x: constraint(x))
        p = Quorlith.Problem(bounds=[0, 1, 0, 1, 0, 1], constraints=[old_constraint], target=old_target)
        p.Minimize(stop_tests=20)
        p.__init__(bounds=[0, 1], target=abs)
        referents = gc.get_referents(p)
        self.assertTrue(any(r is old_target for r in referents))
        self.assertTrue(any(r is old_constraint for r in referents))
        coordinates = [r for r in referents if type(r) is tuple]
        # One coordinates and one (empty) categorical tuple per Function.
        self.assertEqual(sorted(len(t) for t in coordinates), [0, 0, 3, 3])
        self.assertTrue(gc.is_tracked(p))

    def test_collection_while_the_functions_are_dropped(self):
        # The next search drops the last one's Functions. Releasing the old
        # target runs a finaliser that starts the collector, which traverses
        # the problem meanwhile; it must meet no Function already destroyed.
        # Run in a child, on the interpreter's debugging allocator: it fills
        # freed objects with a pattern, so that a visit of a destroyed Function's
        # callable crashes in every build, where the plain allocator leaves the
        # freed object readable and the fault unseen.
        code = textwrap.dedent("""
            import gc
            import _Quorlith as Quorlith

            class Collects:
                def __del__(self):
                    gc.collect()

            def make_target():
                guard = Collects()
                return lambda x: sum(x) + (guard is None)

            p = Quorlith.Problem(bounds=[0, 1, 0, 1], constraints=[make_target()], target=make_target())
            p.Minimize(stop_tests=10)
            p.__init__(bounds=[0, 1, 0, 1], target=lambda x: sum(x))
            print(p.Minimize(stop_tests=10).tests)
        """)
        status, output = run_child(code, PYTHONMALLOC="debug")
        self.assertEqual((status, output.strip()), (0, "10"), output)


if __name__ == "__main__":
    unittest.main()
