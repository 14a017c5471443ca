"""Quorlith.Test and Quorlith.Result: their members and documentation, what
the members of a Test hold, the text forms, and their life apart from the
problem and the engine that made them."""

import gc
import math
import unittest

import _Quorlith as Quorlith

TEST_MEMBERS = [("index", "Index."), ("value", "Value."), ("coordinate", "Coordinate."),
                ("categorical", "Categorical."), ("radius", "Radius.")]
RESULT_MEMBERS = [("seconds", "Seconds spent."), ("tests", "Number of tests performed."),
                  ("minimum", "Global minimum."), ("locals", "Local minimums.")]


def rugged(x, *categorical):
    offset = sum(categorical[0]) if categorical else 0
    return math.sin(7.0 * x[0]) * math.cos(5.0 * x[-1]) + 0.05 * x[0] + offset


def all_tests(r):
    return (r.minimum,) + r.locals


def snapshot(r):
    """Everything a Result shows, as plain values."""
    tests = [(t.index, t.value, t.coordinate, getattr(t, "categorical", None), t.radius, str(t)) for t in all_tests(r)]
    return r.seconds, r.tests, str(r), tests


class Members(unittest.TestCase):
    def test_documentation(self):
        for t, members in ((Quorlith.Test, TEST_MEMBERS), (Quorlith.Result, RESULT_MEMBERS)):
            for name, doc in members:
                with self.subTest(type=t.__name__, member=name):
                    self.assertEqual(getattr(t, name).__doc__, doc)

    def test_members_are_read_only(self):
        r = Quorlith.Problem(bounds=[0, 1], categorical=[2], target=rugged).Minimize(stop_tests=20)
        for obj, members in ((r.minimum, TEST_MEMBERS), (r, RESULT_MEMBERS)):
            for name, _ in members:
                with self.subTest(member=name):
                    before = getattr(obj, name)
                    with self.assertRaises(AttributeError):
                        setattr(obj, name, 1)
                    with self.assertRaises(AttributeError):
                        delattr(obj, name)
                    self.assertIs(getattr(obj, name), before)

    def test_neither_type_can_be_created(self):
        for t in (Quorlith.Test, Quorlith.Result):
            with self.subTest(t.__name__):
                with self.assertRaises(TypeError):
                    t()
                with self.assertRaises(TypeError):
                    t.__new__(t)

    def test_kinds_of_the_members(self):
        p = Quorlith.Problem(bounds=[0, 1, 0, 1, 0, 1], categorical=[3, 2], constraints=[lambda x, c: -1.0],
                             target=rugged)
        r = p.Minimize(stop_tests=150)
        self.assertIs(type(r), Quorlith.Result)
        self.assertIs(type(r.seconds), int)
        self.assertGreaterEqual(r.seconds, 0)
        self.assertEqual(r.tests, 150)
        self.assertIs(type(r.locals), tuple)
        self.assertGreater(len(r.locals), 0)
        for t in all_tests(r):
            self.assertIs(type(t), Quorlith.Test)
            self.assertIs(type(t.index), int)
            self.assertEqual(t.index, 1)  # feasible: the number of constraints
            self.assertIs(type(t.value), float)
            self.assertEqual([type(v) for v in t.coordinate], [float] * 3)
            self.assertIs(type(t.coordinate), tuple)
            self.assertIs(type(t.categorical), tuple)
            self.assertEqual([type(v) for v in t.categorical], [int, int])
            self.assertTrue(0 <= t.categorical[0] < 3 and 0 <= t.categorical[1] < 2, t.categorical)
            self.assertIs(type(t.radius), float)

    def test_without_categorical_variables_the_member_is_unset(self):
        r = Quorlith.Problem(bounds=[0, 1], target=rugged).Minimize(stop_tests=20)
        for t in all_tests(r):
            with self.assertRaises(AttributeError):
                t.categorical
            self.assertFalse(hasattr(t, "categorical"))

    def test_coordinates_in_the_problem_box_radius_in_the_unit_cube(self):
        r = Quorlith.Problem(bounds=[-500, 500, 1000, 1001], target=rugged).Minimize(stop_tests=200)
        for t in all_tests(r):
            self.assertTrue(-500 <= t.coordinate[0] <= 500, t.coordinate)
            self.assertTrue(1000 <= t.coordinate[1] <= 1001, t.coordinate)
            self.assertTrue(0 < t.radius <= math.sqrt(2), t.radius)
            self.assertEqual(t.value, rugged(t.coordinate))


class TextForms(unittest.TestCase):
    def test_first_pass(self):
        # The centre of the box is the best of the first trials, and stays
        # best after the first step.
        p = Quorlith.Problem(bounds=[0, 10, -1, 1], target=lambda x: (x[0] - 5.0) ** 2 + x[1] ** 2)
        r = p.Minimize(cross=0.5, stop_tests=1)
        test = f"Index: 0\nValue: 0.0\nCoordinate: (5.0, 0.0)\nCategorical: None\nRadius: {r.minimum.radius!r}\n"
        self.assertEqual(str(r.minimum), test)
        self.assertEqual(str(r), f"Seconds: {r.seconds}\nTests: {r.tests}\n\nGLOBAL MINIMUM:\n{test}\n")

    def test_members_shown_by_their_str(self):
        p = Quorlith.Problem(bounds=[0, 1, 0, 1], categorical=[3, 2], constraints=[lambda x, c: x[0] - 0.5],
                             target=rugged)
        r = p.Minimize(stop_tests=60)
        for t in all_tests(r):
            self.assertEqual(str(t), f"Index: {t.index}\nValue: {t.value}\nCoordinate: {t.coordinate}\n"
                                     f"Categorical: {t.categorical}\nRadius: {t.radius}\n")
        lines = str(r).split("\n")
        self.assertEqual(lines[:4], [f"Seconds: {r.seconds}", f"Tests: {r.tests}", "", "GLOBAL MINIMUM:"])
        self.assertEqual("\n".join(lines[4:]), str(r.minimum) + "\n")


class Lifetime(unittest.TestCase):
    def test_results_outlive_further_searches_and_their_problem(self):
        p = Quorlith.Problem(bounds=[0, 1, 0, 1], categorical=[2, 2], target=rugged)
        r = p.Minimize(stop_tests=100)
        kept = snapshot(r)
        minimum = r.minimum

        # Another search replaces the engine and the Functions, in another
        # dimension and without categorical variables.
        p.__init__(bounds=[0, 1, 0, 1, 0, 1], target=rugged)
        other = p.Minimize(stop_tests=200)
        self.assertEqual(snapshot(r), kept)
        del p
        gc.collect()
        self.assertEqual(snapshot(r), kept)
        # Engines of the same dimension take the freed memory over.
        for _ in range(3):
            Quorlith.Problem(bounds=[0, 1, 0, 1], categorical=[3], target=lambda x, c: -rugged(x)).Minimize(
                stop_tests=100)
        self.assertEqual(snapshot(r), kept)
        del r
        self.assertEqual(minimum.value, kept[3][0][1])
        self.assertEqual(len(other.minimum.coordinate), 3)


if __name__ == "__main__":
    unittest.main()
