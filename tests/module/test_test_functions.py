"""Quorlith.TestFunction and Quorlith.TestFunction2: initialisation and its
failures, argmin, calls and their argument parsing, initialisation again on a
live object, objects that were never initialised, and references."""

import math
import sys
import unittest

import _Quorlith as Quorlith

TestFunction = Quorlith.TestFunction
TestFunction2 = Quorlith.TestFunction2

# Only the platform's sine and cosine may differ in their last bits; the
# values below, of order 1 to 10, stay well within this.
SINE_TOLERANCE = 1e-12

GKLS_EXAMPLE = (2, 10, 0.9, 0.2, 1)
DOMAIN_ALLOC = "GKLS_domain_alloc failed."
PARAMETERS_CHECK = "GKLS_parameters_check failed."
ARG_GENERATE = "GKLS_arg_generate failed."
NO_GRISHAGIN = "Quorlith.TestFunction holds no function: it was never initialised successfully."
NO_GKLS = "Quorlith.TestFunction2 holds no function: it was never initialised successfully."
REPLACED = "Quorlith.TestFunction2 was initialised again with another dimension while the point was read."


def dimension_message(n):
    return f"Quorlith.TestFunction2 can be called only in dimension 2 to 6; this function has dimension {n}."


class Coordinate:
    """A number that records every time it is read, and may run code then."""

    def __init__(self, value, reads, on_read=None):
        self.value = value
        self.reads = reads
        self.on_read = on_read

    def __float__(self):
        self.reads.append(self.value)
        if self.on_read is not None:
            self.on_read()
        return self.value


class Grishagin(unittest.TestCase):
    def test_argmin_is_the_tabulated_minimizer_of_the_function_kept(self):
        cases = [
            (1, (0.603052, 0.408337)),
            (0, (0.603052, 0.408337)),
            (101, (0.603052, 0.408337)),
            (2**32 - 1, (0.603052, 0.408337)),
            (2, (0.652988, 0.320592)),
            (55, (0.962924, 0.43668)),
            (100, (0.0, 0.0)),
            # The number keeps its low 32 bits only.
            (2**32 + 2, (0.652988, 0.320592)),
            (-1, (0.603052, 0.408337)),
        ]
        for number, argmin in cases:
            with self.subTest(number=number):
                f = TestFunction(number)
                self.assertIs(type(f.argmin), tuple)
                self.assertEqual([type(c) for c in f.argmin], [float, float])
                self.assertEqual(f.argmin, argmin)

    def test_values(self):
        self.assertAlmostEqual(TestFunction(1)((0.603052, 0.408337)), -9.514478495, delta=1e-9)
        # Values of the C++ function, checked there against the series; points
        # outside the unit square are evaluated by the same series.
        cases = [
            (1, (1.5, -0.25), 1.8874573301037971),
            (2, (0.5, 0.5), 2.196796377969128),
            (2, (-3.0, 2.0), -1.0435090480326803),
            (10, (0.5, 0.5), -2.9411010944398566),
            (11, (0.9, 0.1), 0.02367428078895939),
        ]
        for number, point, value in cases:
            with self.subTest(number=number, point=point):
                self.assertAlmostEqual(TestFunction(number)(point), value, delta=SINE_TOLERANCE)
        f = TestFunction(3)
        for point in ((math.nan, 0.5), (0.5, math.inf), (-math.inf, 0.5)):
            with self.subTest(point=point):
                self.assertTrue(math.isnan(f(point)))

    def test_numbers_outside_the_class_give_function_1(self):
        points = [(0.25, 0.75), (0.9, 0.1), (0.5, 0.5)]
        expected = [TestFunction(1)(p) for p in points]
        for number in (0, 101, 2**32 - 1):
            with self.subTest(number=number):
                self.assertEqual([TestFunction(number)(p) for p in points], expected)

    def test_call_arguments(self):
        f = TestFunction(7)
        self.assertIs(type(f((0.5, 0.5))), float)
        accepted = [
            ("a list", [0.5, 0.5], {}, (0.5, 0.5)),
            ("ints", (0, 1), {}, (0.0, 1.0)),
            ("numbers with __float__", (Coordinate(0.5, []), Coordinate(0.5, [])), {}, (0.5, 0.5)),
            ("a keyword, ignored", (0.5, 0.5), dict(scale=2), (0.5, 0.5)),
        ]
        for name, point, keywords, same in accepted:
            with self.subTest(name):
                self.assertEqual(f(point, **keywords), f(same))
        rejected = [
            ("two arguments", (0.5, 0.5), {}),
            ("one coordinate", ((0.5,),), {}),
            ("three coordinates", ((0.5, 0.5, 0.5),), {}),
            ("a number", (0.5,), {}),
            ("no argument", (), {}),
            ("a string", ("ab",), {}),
            ("None as a coordinate", ((None, 0.5),), {}),
            ("the point as a keyword", (), dict(point=(0.5, 0.5))),
        ]
        for name, args, keywords in rejected:
            with self.subTest(name), self.assertRaises(TypeError):
                f(*args, **keywords)

    def test_initialiser_arguments(self):
        rejected = [
            ("no argument", (), {}),
            ("two arguments", (1, 2), {}),
            ("a float", (1.5,), {}),
            ("a string", ("1",), {}),
            ("the number as a keyword", (), dict(number=1)),
        ]
        for name, args, keywords in rejected:
            with self.subTest(name), self.assertRaises(TypeError):
                TestFunction(*args, **keywords)
        self.assertEqual(TestFunction(100, number=1).argmin, (0.0, 0.0))

    def test_initialisation_again(self):
        f = TestFunction(1)
        old = f.argmin
        f.__init__(100)
        self.assertEqual(f.argmin, (0.0, 0.0))
        self.assertEqual(old, (0.603052, 0.408337))
        self.assertEqual(f((0.3, 0.6)), TestFunction(100)((0.3, 0.6)))

        argmin, value = f.argmin, f((0.3, 0.6))
        for args in ((), ("2",), (1, 2)):
            with self.subTest(args=args), self.assertRaises(TypeError):
                f.__init__(*args)
            self.assertIs(f.argmin, argmin)
            self.assertEqual(f((0.3, 0.6)), value)


class Gkls(unittest.TestCase):
    def test_example(self):
        g = TestFunction2(*GKLS_EXAMPLE)
        self.assertEqual([type(c) for c in g.argmin], [float, float])
        self.assertAlmostEqual(g.argmin[0], 0.083959, delta=1e-6)
        self.assertAlmostEqual(g.argmin[1], 0.902726, delta=1e-6)
        self.assertEqual(g(g.argmin), -1.0)
        self.assertEqual(g(list(g.argmin)), -1.0)
        # Values of the C++ function: in the global basin, on the paraboloid.
        self.assertAlmostEqual(g((0.1, 0.95)), -0.69101131244337755, delta=SINE_TOLERANCE)
        self.assertAlmostEqual(g((0.5, 0.5)), 1.6036535367312368, delta=SINE_TOLERANCE)

    def test_every_callable_dimension(self):
        for n in range(2, 7):
            for m in (2, 10):
                with self.subTest(n=n, m=m):
                    g = TestFunction2(n, m, 0.9, 0.2, 1)
                    self.assertEqual(len(g.argmin), n)
                    self.assertEqual(g(g.argmin), -1.0)
                    self.assertEqual(g((0.0,) * n, scale=2), g([0] * n))
                    for wrong in (n - 1, n + 1):
                        with self.assertRaises(TypeError):
                            g((0.0,) * wrong)
                    with self.assertRaises(TypeError):
                        g(*(0.0,) * n)

    def test_outside_the_box(self):
        g = TestFunction2(*GKLS_EXAMPLE)
        for point in ((1.5, 0.0), (0.0, -1.0000000002), (1.0000000002, 0.5), (5.0, 5.0)):
            with self.subTest(point=point):
                self.assertEqual(g(point), 1e100)
        self.assertLess(g((-1.00000000005, 0.0)), 10.0)
        self.assertTrue(math.isnan(g((math.nan, 0.0))))

    def test_build_failures_carry_the_generator_message(self):
        cases = [
            ("dimension 1", DOMAIN_ALLOC, (1, 10, 0.9, 0.2, 1)),
            ("dimension 0", DOMAIN_ALLOC, (0, 10, 0.9, 0.2, 1)),
            ("dimension 1009", DOMAIN_ALLOC, (1009, 10, 0.9, 0.2, 1)),
            ("dimension -1, kept as 2**32 - 1", DOMAIN_ALLOC, (-1, 10, 0.9, 0.2, 1)),
            ("one minimum", PARAMETERS_CHECK, (2, 1, 0.9, 0.2, 1)),
            ("distance too long", PARAMETERS_CHECK, (2, 10, 0.9999999999, 0.2, 1)),
            ("radius above half the distance", PARAMETERS_CHECK, (2, 10, 0.9, 0.46, 1)),
            ("zero radius", PARAMETERS_CHECK, (2, 10, 0.9, 0.0, 1)),
            ("number 0", ARG_GENERATE, (2, 10, 0.9, 0.2, 0)),
            ("number 101", ARG_GENERATE, (2, 10, 0.9, 0.2, 101)),
        ]
        for name, message, args in cases:
            with self.subTest(name):
                with self.assertRaises(ValueError) as caught:
                    TestFunction2(*args)
                self.assertEqual(str(caught.exception), message)

    def test_initialiser_arguments(self):
        rejected = [
            ("four arguments", (2, 10, 0.9, 0.2), {}),
            ("six arguments", (2, 10, 0.9, 0.2, 1, 1), {}),
            ("a float dimension", (2.0, 10, 0.9, 0.2, 1), {}),
            ("a string distance", (2, 10, "0.9", 0.2, 1), {}),
            ("the number as a keyword", (2, 10, 0.9, 0.2), dict(number=1)),
        ]
        for name, args, keywords in rejected:
            with self.subTest(name), self.assertRaises(TypeError):
                TestFunction2(*args, **keywords)
        expected = TestFunction2(*GKLS_EXAMPLE).argmin
        self.assertEqual(TestFunction2(*GKLS_EXAMPLE, number=50).argmin, expected)
        self.assertEqual(TestFunction2(2**32 + 2, 10, 0.9, 0.2, 1).argmin, expected)

    def test_initialisation_again(self):
        g = TestFunction2(*GKLS_EXAMPLE)
        old = g.argmin
        copy = tuple(old)
        g.__init__(3, 5, 0.8, 0.3, 7)
        self.assertEqual(old, copy)
        self.assertEqual(len(g.argmin), 3)
        self.assertEqual(g(g.argmin), -1.0)
        self.assertEqual(g((0.1, 0.2, 0.3)), TestFunction2(3, 5, 0.8, 0.3, 7)((0.1, 0.2, 0.3)))
        with self.assertRaises(TypeError):
            g((0.0, 0.0))

    def test_failed_initialisation_leaves_the_object_as_it_was(self):
        g = TestFunction2(*GKLS_EXAMPLE)
        argmin, value = g.argmin, g((0.5, 0.5))
        cases = [
            ("build failure", ValueError, (3, 1, 0.9, 0.2, 1)),
            ("build failure of another dimension", ValueError, (7, 10, 0.9, 0.2, 0)),
            ("parse failure", TypeError, (3, 10, 0.9, 0.2)),
        ]
        for name, error, args in cases:
            with self.subTest(name):
                with self.assertRaises(error):
                    g.__init__(*args)
                self.assertIs(g.argmin, argmin)
                self.assertEqual(g((0.5, 0.5)), value)

    def test_dimension_7_builds_but_evaluates_nothing(self):
        g = TestFunction2(7, 10, 0.9, 0.2, 1)
        self.assertEqual(len(g.argmin), 7)
        self.assertEqual([type(c) for c in g.argmin], [float] * 7)
        reads = []
        for count in (7, 2):
            with self.subTest(coordinates=count):
                with self.assertRaises(ValueError) as caught:
                    g(tuple(Coordinate(0.0, reads) for _ in range(count)))
                self.assertEqual(str(caught.exception), dimension_message(7))
        self.assertEqual(reads, [], "the point was read")
        with self.assertRaises(ValueError) as caught:
            TestFunction2(1008, 2, 0.9, 0.2, 1)(())
        self.assertEqual(str(caught.exception), dimension_message(1008))


class NeverInitialised(unittest.TestCase):
    def test_objects_made_by_the_creation_function_alone(self):
        for t, message, point, args in ((TestFunction, NO_GRISHAGIN, 2, (5,)),
                                        (TestFunction2, NO_GKLS, 2, GKLS_EXAMPLE)):
            with self.subTest(t.__name__):
                f = t.__new__(t)
                with self.assertRaises(AttributeError):
                    f.argmin
                reads = []
                with self.assertRaises(ValueError) as caught:
                    f(tuple(Coordinate(0.5, reads) for _ in range(point)))
                self.assertEqual(str(caught.exception), message)
                self.assertEqual(reads, [], "the point was read")
                # A failed initialisation leaves it without a function.
                with self.assertRaises(TypeError):
                    f.__init__()
                with self.assertRaisesRegex(ValueError, "never initialised"):
                    f((0.5, 0.5))
                f.__init__(*args)
                self.assertEqual(f((0.5, 0.5)), t(*args)((0.5, 0.5)))
                # Freed without an initialisation: nothing to release.
                for _ in range(100):
                    t.__new__(t)

    def test_gkls_build_failure_on_a_new_object(self):
        g = TestFunction2.__new__(TestFunction2)
        with self.assertRaisesRegex(ValueError, PARAMETERS_CHECK):
            g.__init__(2, 1, 0.9, 0.2, 1)
        with self.assertRaisesRegex(ValueError, "never initialised"):
            g((0.5, 0.5))


class Argmin(unittest.TestCase):
    def test_read_only_member(self):
        for t, args in ((TestFunction, (1,)), (TestFunction2, GKLS_EXAMPLE)):
            with self.subTest(t.__name__):
                self.assertEqual(t.argmin.__doc__, "argmin")
                f = t(*args)
                argmin = f.argmin
                self.assertIs(f.argmin, argmin)
                with self.assertRaises(AttributeError):
                    f.argmin = (0.0, 0.0)
                with self.assertRaises(AttributeError):
                    del f.argmin
                self.assertIs(f.argmin, argmin)
                self.assertFalse(hasattr(f, "number"))


class InitialisedWhileThePointIsRead(unittest.TestCase):
    """A coordinate's __float__ may initialise the called object again: the
    call must then use the function held afterwards, never a destroyed one."""

    def test_grishagin(self):
        f = TestFunction(1)
        point = (Coordinate(0.3, [], lambda: f.__init__(100)), 0.6)
        self.assertEqual(f(point), TestFunction(100)((0.3, 0.6)))

    def test_gkls_same_dimension(self):
        g = TestFunction2(*GKLS_EXAMPLE)
        point = (Coordinate(0.3, [], lambda: g.__init__(2, 10, 0.9, 0.2, 2)), 0.6)
        self.assertEqual(g(point), TestFunction2(2, 10, 0.9, 0.2, 2)((0.3, 0.6)))

    def test_gkls_other_dimension(self):
        for n in (3, 7):
            with self.subTest(n=n):
                g = TestFunction2(*GKLS_EXAMPLE)
                point = (Coordinate(0.3, [], lambda: g.__init__(n, 10, 0.9, 0.2, 1)), 0.6)
                with self.assertRaises(ValueError) as caught:
                    g(point)
                self.assertEqual(str(caught.exception), REPLACED)
                self.assertEqual(len(g.argmin), n)


class References(unittest.TestCase):
    """Every reference taken is released: counts stay flat across many objects
    and calls, and argmin goes with its object or its replacement."""

    ROUNDS = 1000

    def counts(self, objects):
        return [sys.getrefcount(o) for o in objects]

    def test_argmin_is_released_when_replaced_and_when_freed(self):
        for t, args in ((TestFunction, (1,)), (TestFunction2, GKLS_EXAMPLE)):
            with self.subTest(t.__name__):
                f = t(*args)
                argmin = f.argmin
                held = sys.getrefcount(argmin)
                f.__init__(*args)
                self.assertEqual(sys.getrefcount(argmin), held - 1)
                argmin = f.argmin
                del f
                self.assertEqual(sys.getrefcount(argmin), held - 1)

    def test_results_are_new_references(self):
        for t, args in ((TestFunction, (1,)), (TestFunction2, GKLS_EXAMPLE)):
            with self.subTest(t.__name__):
                value = t(*args)((0.25, 0.5))
                other = float("0.5") + 0.25
                self.assertEqual(sys.getrefcount(value), sys.getrefcount(other))

    def test_creations_and_calls(self):
        number = 2**40 + 7  # function 7, an int object of its own
        distance, radius = float("0.9"), float("0.2")
        x, y = float("0.25"), float("0.75")
        point = (x, y)
        listed = [x, y]
        objects = [number, distance, radius, x, y, point, listed]
        before = self.counts(objects)
        for _ in range(self.ROUNDS):
            f = TestFunction(number)
            f.__init__(number)
            f(point)
            f(listed)
            g = TestFunction2(2, 10, distance, radius, 1)
            g.__init__(2, 3, distance, radius, 4)
            g(point)
            g(listed)
            del f, g
        self.assertEqual(self.counts(objects), before)

    def test_failures(self):
        distance, radius = float("0.9"), float("0.2")
        x = float("0.25")
        short, seven = (x,), (x,) * 7
        objects = [distance, radius, x, short, seven]
        f, g, g7 = TestFunction(1), TestFunction2(*GKLS_EXAMPLE), TestFunction2(7, 10, distance, radius, 1)
        before = self.counts(objects)
        for _ in range(self.ROUNDS):
            with self.assertRaises(ValueError):
                TestFunction2(2, 1, distance, radius, 1)
            with self.assertRaises(ValueError):
                g.__init__(2, 10, distance, radius, 0)
            with self.assertRaises(TypeError):
                g.__init__(2, 10, distance, radius)
            with self.assertRaises(TypeError):
                f(short)
            with self.assertRaises(TypeError):
                g(short)
            with self.assertRaises(ValueError):
                g7(seven)
        self.assertEqual(self.counts(objects), before)


if __name__ == "__main__":
    unittest.main()
