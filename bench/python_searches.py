"""The five searches of bench/search_bench.cpp through the extension module:
the engine's machinery and the bridge to the interpreter, on callables that
cost little next to them.

    PYTHONPATH=<build>/module OMP_NUM_THREADS=1 python3.9 bench/python_searches.py [--rounds 5] [--only TEXT]

Each round runs every search once from a fresh Problem; the table gives the
median time of a search over the rounds, the time per trial, and a digest of
every evaluation (function, coordinates, categorical values, result), which
must be the same for two builds compared side by side.
"""

import argparse
import hashlib
import math
import statistics
import time

import _Quorlith as Quorlith


def searches():
    def rastrigin(x, *c):
        s = 10.0 * len(x)
        for v in x:
            s += v * v - 10.0 * math.cos(2.0 * math.pi * v)
        return s + (c[0][0] if c else 0)

    def disc(x, *c):
        return x[0] * x[0] + x[1] * x[1] - 0.5

    # name, dimension, constrained, trials
    table = [
        ("N=2/constraint+categorical/10000", 2, True, 10000),
        ("N=2/plain/10000", 2, False, 10000),
        ("N=2/plain/100000", 2, False, 100000),
        ("N=5/constraint+categorical/3000", 5, True, 3000),
        ("N=10/plain/1000", 10, False, 1000),
    ]
    for name, n, constrained, trials in table:
        yield name, n, constrained, trials, rastrigin, disc


def run(n, constrained, trials, rastrigin, disc):
    digest = hashlib.sha256()

    def logged(tag, f):
        def call(*args):
            v = f(*args)
            digest.update(repr((tag, args, v)).encode())
            return v

        return call

    low = -1.0 if constrained else -2.0
    arguments = dict(bounds=[low, 1.0] * n, target=logged("t", rastrigin))
    if constrained:
        arguments["constraints"] = [logged("c", disc)]
        arguments["categorical"] = [3]
    problem = Quorlith.Problem(**arguments)
    start = time.perf_counter()
    result = problem.Minimize(stop_tests=trials)
    seconds = time.perf_counter() - start
    return seconds, result.tests, digest.hexdigest()[:16]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", help="run only the searches whose names contain this text")
    args = parser.parse_args()
    for name, n, constrained, trials, rastrigin, disc in searches():
        if args.only and args.only not in name:
            continue
        times = []
        for _ in range(args.rounds):
            seconds, tests, digest = run(n, constrained, trials, rastrigin, disc)
            times.append(seconds)
        median = statistics.median(times)
        print(f"{name:34} {median * 1e3:10.1f} ms {median / tests * 1e6:10.2f} us/trial "
              f"tests {tests} digest {digest}", flush=True)


if __name__ == "__main__":
    main()
