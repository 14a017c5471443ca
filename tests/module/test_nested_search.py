"""Nested searches: the constraint and the target of an outer search each run
a search of their own on another problem of the same dimension, whose engine
decodes its categorical combinations on the same thread. Every function of an
outer point must still receive that point's categorical values."""

import unittest

import _Quorlith as Quorlith

OUTER_COUNTS = [3, 2]
# More variables than the outer problem has, so that the inner decoding
# writes more values than the outer points hold.
INNER_COUNTS = [2, 3, 2]


def in_range(values, counts):
    return len(values) == len(counts) and all(0 <= v < n for v, n in zip(values, counts))


class NestedSearch(unittest.TestCase):
    def test_every_function_of_a_point_receives_its_own_categorical_values(self):
        inner_results = []

        def inner_target(x, c):
            return (x[0] - 0.6) ** 2 + x[1] + c[2]

        inner = Quorlith.Problem(bounds=[0, 1, 0, 1], categorical=INNER_COUNTS, target=inner_target)

        def search_inside():
            inner_results.append(inner.Minimize(stop_tests=1, cross=0))

        log = []

        def constraint(x, c):
            log.append(("constraint", list(x), list(c)))
            search_inside()
            return x[0] - 0.9

        def body(x, c):
            return (x[0] - 0.3) ** 2 + x[1] ** 2 + c[0] + 0.5 * c[1]

        def target(x, c):
            log.append(("target", list(x), list(c)))
            search_inside()
            return body(x, c)

        outer = Quorlith.Problem(bounds=[0, 1, -1, 1], categorical=OUTER_COUNTS, constraints=[constraint],
                                 target=target)
        # Model steps evaluate points too.
        r = outer.Minimize(stop_tests=30, cross=0, fit=2)

        for i, (name, x, c) in enumerate(log):
            self.assertTrue(in_range(c, OUTER_COUNTS), (i, name, c))
            if name == "target":
                self.assertEqual(log[i - 1], ("constraint", x, c), i)
        # The first trials, at the centre, walk the combinations in order, the
        # first variable fastest, and the constraint holds there.
        for k in range(6):
            expected = [k % 3, k // 3]
            self.assertEqual(log[2 * k], ("constraint", [0.5, 0.0], expected), k)
            self.assertEqual(log[2 * k + 1], ("target", [0.5, 0.0], expected), k)

        self.assertEqual(len(inner_results), len(log))
        for result in inner_results:
            for t in (result.minimum,) + result.locals:
                self.assertTrue(in_range(t.categorical, INNER_COUNTS), t.categorical)
        for t in (r.minimum,) + r.locals:
            self.assertTrue(in_range(t.categorical, OUTER_COUNTS), t.categorical)
            self.assertIn(("target", list(t.coordinate), list(t.categorical)), log)
            self.assertEqual(t.value, body(t.coordinate, t.categorical))
        self.assertEqual(r.minimum.categorical, (0, 0))


if __name__ == "__main__":
    unittest.main()
