"""Fingerprints of a few complete searches, for checking that a change to the
engine or the module leaves every trial exactly as it was.

Each search records every call of its callables (which function, the exact
coordinates and categorical values, the exact value returned) and then the
Result's members other than the seconds. The record is printed as one SHA-256
digest per search; with --dump DIR the full record of each search is written
to DIR/<name>.txt as well, for diffing two builds.

    PYTHONPATH=build/module python3.9 tools/trial_sequence.py [--dump DIR]

Run it against a build of the earlier commit and of the change, and compare
the digests: they must be equal line for line. Team sizes must not matter
either: OMP_NUM_THREADS=1 and OMP_NUM_THREADS=4 must print the same digests.
"""

import argparse
import hashlib
import math
import os
import sys

import _Quorlith as Quorlith


def hexes(values):
    return " ".join(float(v).hex() if isinstance(v, float) else str(v) for v in values)


class Log:
    def __init__(self):
        self.lines = []

    def wrap(self, name, body):
        def call(*args):
            value = body(*args)
            self.lines.append(f"{name} {' | '.join(hexes(a) for a in args)} -> {float(value).hex()}")
            return value

        return call


def sphere(x, *c):
    return sum((v - 0.3) ** 2 for v in x) + (0.25 * c[0][0] if c else 0.0)


def rastrigin(x, *c):
    return 10.0 * len(x) + sum(v * v - 10.0 * math.cos(2.0 * math.pi * v) for v in x) + (c[0][0] if c else 0)


def disc(x, *c):
    return x[0] * x[0] + x[1] * x[1] - 0.5


def grishagin(number):
    f = Quorlith.TestFunction(number)
    return lambda x: f(x)


def gkls(dimension):
    g = Quorlith.TestFunction2(dimension, 10, 0.9, 0.2, 3)
    return lambda x: g(x)


# name, bounds, categorical, constraints, target, Minimize keywords
SEARCHES = [
    ("n2_plain", [0, 1, 0, 1], None, [], grishagin(7), dict(stop_tests=3000)),
    ("n2_constraint_categorical", [-1, 1, -1, 1], [3], [disc], rastrigin, dict(stop_tests=3000)),
    ("n3_fit", [-2, 2, -1, 3, 0, 1], None, [], sphere, dict(stop_tests=600, fit=4294967295)),
    ("n4_gkls", [-1, 1] * 4, None, [], gkls(4), dict(stop_tests=1500)),
    ("n5_constraint_categorical", [-2, 2] * 5, [3], [disc], rastrigin, dict(stop_tests=1000, fit=3)),
    ("n10_plain", [-1, 2] * 10, None, [], sphere, dict(stop_tests=400)),
    ("n32_plain", [0, 1] * 32, None, [], rastrigin, dict(stop_tests=150)),
    ("n2_two_categorical", [0, 1, 0, 1], [2, 3], [disc], sphere, dict(stop_tests=1500, cross=0.5)),
]


def describe(t):
    fields = [str(t.index), float(t.value).hex(), hexes(t.coordinate), float(t.radius).hex()]
    if hasattr(t, "categorical"):
        fields.append(hexes(t.categorical))
    return " ".join(fields)


def run(bounds, categorical, constraints, target, keywords):
    log = Log()
    arguments = dict(bounds=bounds, target=log.wrap("target", target),
                     constraints=[log.wrap(f"constraint{i}", c) for i, c in enumerate(constraints)])
    if categorical:
        arguments["categorical"] = categorical
    problem = Quorlith.Problem(**arguments)
    result = problem.Minimize(**keywords)
    log.lines.append(f"tests {result.tests}")
    log.lines.append(f"minimum {describe(result.minimum)}")
    for t in result.locals:
        log.lines.append(f"local {describe(t)}")
    return log.lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dump", help="write each search's full record to this folder")
    parser.add_argument("--only", help="run only the searches whose names contain this text")
    args = parser.parse_args()
    if args.dump:
        os.makedirs(args.dump, exist_ok=True)
    for name, bounds, categorical, constraints, target, keywords in SEARCHES:
        if args.only and args.only not in name:
            continue
        lines = run(bounds, categorical, constraints, target, keywords)
        text = "\n".join(lines) + "\n"
        if args.dump:
            with open(os.path.join(args.dump, name + ".txt"), "w") as out:
                out.write(text)
        print(f"{name:28} {len(lines):7d} {hashlib.sha256(text.encode()).hexdigest()}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
