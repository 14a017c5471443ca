"""The figures of the README's behaviour sections, measured again: what the
search does at its limits (thresholds, trial counts, trials outside the box,
peak memory, the cost of fit near a corner). None of them is a timing of the
engine except the last, which is given to show an order of magnitude.

    PYTHONPATH=<build>/module OMP_NUM_THREADS=1 OMP_WAIT_POLICY=passive python3.9 bench/readme_figures.py [--only NAME,...] [--slow]

Every search here is deterministic: its figures are the same on every run
and for any number of threads (the stop_seconds spans and the fit timing
aside). --slow adds the fit=1 and fit=2 searches near a corner minimum,
which take minutes.
"""

import argparse
import math
import os
import subprocess
import sys
import tempfile
import time

import _Quorlith as Quorlith


def target(x):
    return (x[0] - 1.0) ** 2 + (x[1] + 0.5) ** 2


def constraint(x):
    return x[0] + x[1] - 1.0


def quick_start(**settings):
    problem = Quorlith.Problem(bounds=[-2, 2, -2, 2], constraints=[constraint], target=target)
    return problem.Minimize(**settings)


def fit_quality():
    for fit in (0, 1, 2, 5, -1):
        print(f"quick start, stop_tests=500, fit={fit}: best value {quick_start(stop_tests=500, fit=fit).minimum.value:.3e}")


def overshoot():
    problem = Quorlith.Problem(bounds=[-2, 2, -2, 2], categorical=[10, 10, 10], target=lambda x, c: target(x))
    print("categorical=[10, 10, 10], stop_tests=2000:", problem.Minimize(stop_tests=2000).tests, "trials")
    # The step that reaches stop_tests made a new best, and model trials followed.
    print("quick start, fit=3, stop_tests=43:", quick_start(stop_tests=43, fit=3).tests, "trials")
    seen = []
    for stop in range(6, 201):
        for fit in (1, 3, 10):
            tests = quick_start(stop_tests=stop, fit=fit).tests
            if tests > stop:
                seen.append((stop, fit, tests))
    print("quick start, stop_tests 6..200, fit 1, 3, 10, searches that passed stop_tests:", seen)


def constant_threshold():
    flt_max = float.fromhex("0x1.fffffep+127")

    def tests(value, kind):
        arguments = {
            "alone": dict(target=lambda x: value),
            "violated constraint": dict(constraints=[lambda x: value], target=lambda x: 0.0),
            "target behind a holding constraint": dict(constraints=[lambda x: -1.0], target=lambda x: value),
        }[kind]
        return Quorlith.Problem(bounds=[-2, 2, -2, 2], **arguments).Minimize(stop_tests=1000).tests

    for kind in ("alone", "violated constraint", "target behind a holding constraint"):
        low, high = 1e38, 1e40
        while True:
            middle = (low + high) / 2
            if middle in (low, high):
                break
            if tests(middle, kind) == 1000:
                low = middle
            else:
                high = middle
        print(f"constant value, {kind}: {low!r} ran 1000 trials, {high!r} ended after {tests(high, kind)} "
              f"(FLT_MAX {flt_max!r}, twice {2 * flt_max!r})")
    for value in (0.0, 3.0):
        points = []
        problem = Quorlith.Problem(bounds=[-2, 2, -2, 2], target=lambda x: points.append(x) or value)
        result = problem.Minimize(stop_tests=1000)
        print(f"constant {value}: {result.tests} trials, {len(set(points))} distinct points")


def huge_value():
    # The quick start's target alone, one value at the given call.
    def tests(value, at=20):
        calls = [0]

        def spiked(x):
            calls[0] += 1
            return value if calls[0] == at else target(x)

        return Quorlith.Problem(bounds=[-2, 2, -2, 2], target=spiked).Minimize(stop_tests=2000).tests

    low, high = 300.0, 307.0
    while high - low > 0.001:
        middle = (low + high) / 2
        if tests(10.0**middle) == 2000:
            low = middle
        else:
            high = middle
    print(f"huge value at call 20: 10**{low:.3f} = {10.0 ** low:.2e} ran 2000 trials, "
          f"10**{high:.3f} ended after {tests(10.0 ** high)}")
    for value in (1e300, 1e304, 1e307, sys.float_info.max, -1e290, -1e300):
        print(f"  {value:.4g} at call 20: {tests(value)} trials")
    for value in (1e290, -1e290):
        print(f"  {value:.4g} at calls 6, 10, 50, 100, 300, 1000, 1500:",
              [tests(value, at) for at in (6, 10, 50, 100, 300, 1000, 1500)])
    # With the quick start's constraint, the target's 20th call.
    calls = [0]

    def spiked(x):
        calls[0] += 1
        return sys.float_info.max if calls[0] == 20 else target(x)

    problem = Quorlith.Problem(bounds=[-2, 2, -2, 2], constraints=[constraint], target=spiked)
    print("  with the constraint, float max at the target's call 20:", problem.Minimize(stop_tests=2000).tests, "trials")


def outside_box():
    for with_constraint in (False, True):
        for settings in (dict(overestimation=0), dict(overestimation=1e-5), dict(overestimation=0.01),
                         dict(overestimation_local=0), dict(overestimation_local=0.01), dict(overestimation=0.1),
                         dict(overestimation=0.5), dict(overestimation=0.9), dict(overestimation_local=0.1),
                         dict(overestimation_local=0.5), dict(overestimation_local=0.9)):
            # Every trial calls the first function, so its calls are the trials.
            points = []

            def recorded(function):
                return lambda x: points.append(x) or function(x)

            if with_constraint:
                problem = Quorlith.Problem(bounds=[-2, 2, -2, 2], constraints=[recorded(constraint)], target=target)
            else:
                problem = Quorlith.Problem(bounds=[-2, 2, -2, 2], target=recorded(target))
            result = problem.Minimize(stop_tests=2000, **settings)
            nan = next((i + 1 for i, x in enumerate(points) if any(math.isnan(v) for v in x)), None)
            inf = next((i + 1 for i, x in enumerate(points) if any(math.isinf(v) for v in x)), None)
            outside = sum(1 for x in points if not all(-2 <= v <= 2 for v in x))
            name = "with the constraint" if with_constraint else "target alone"
            print(f"{name}, {settings}: {result.tests} trials, {outside} outside, "
                  f"first NaN coordinate at trial {nan}, first infinite at trial {inf}")


def ending_settings():
    for n in (1, 2, 3, 5, 8, 16):
        problem = Quorlith.Problem(bounds=[-1, 1] * n, target=lambda x: math.fsum(v * v for v in x))
        ends = [(s, problem.Minimize(stop_tests=300, spread=s).tests) for s in (0, 2, 3.99, 4.0, 12)]
        nans = [(k, v, problem.Minimize(stop_tests=300, **{k: v}).tests)
                for k in ("overestimation", "overestimation_local") for v in (math.nan, -math.inf)]
        print(f"N = {n} (first trials {1 + 2 * n}): spread {ends}; {nans}")


def seconds():
    def slow(x):
        time.sleep(0.001)
        return target(x)

    problem = Quorlith.Problem(bounds=[-2, 2, -2, 2], target=slow)
    spans = []
    for _ in range(12):
        start = time.perf_counter()
        result = problem.Minimize(stop_tests=280)
        spans.append((round(time.perf_counter() - start, 2), result.seconds))
    print("280 trials of a 1 ms target, (wall seconds, Result.seconds):", spans)
    spans = []
    for _ in range(8):
        start = time.perf_counter()
        problem.Minimize(stop_seconds=1)
        spans.append(round(time.perf_counter() - start, 2))
    print("stop_seconds=1 ended after (wall seconds):", spans)


MEMORY_CHILD = r"""
import resource, sys
import _Quorlith as Quorlith
kind = sys.argv[1]
if kind == "limited":
    # The refusal under an address-space limit of 4 GB, and that no callable ran.
    resource.setrlimit(resource.RLIMIT_AS, (4 * 10**9, 4 * 10**9))
    calls = []
    problem = Quorlith.Problem(bounds=[-2, 2, -2, 2], categorical=[300, 300], target=lambda x, c: calls.append(1) or 0.0)
    try:
        problem.Minimize(stop_tests=1)
    except MemoryError as e:
        print(repr(str(e)), "calls:", len(calls))
    sys.exit()
if kind == "plain":
    problem = Quorlith.Problem(bounds=[-2, 2, -2, 2], target=lambda x: (x[0] - 1) ** 2 + (x[1] + 0.5) ** 2)
    problem.Minimize(stop_tests=100000)
else:
    counts = [int(v) for v in kind.split(",")]
    problem = Quorlith.Problem(bounds=[-2, 2, -2, 2], categorical=counts,
                               target=lambda x, c: (x[0] - 1) ** 2 + (x[1] + 0.5) ** 2 + sum(c))
    problem.Minimize(stop_tests=1)
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1000)
"""


def memory():
    for kind, what in (("plain", "100,000 trials, no categorical variables"),
                       ("10,10,10", "categorical=[10, 10, 10], first step"),
                       ("20,20,20", "categorical=[20, 20, 20], first step")):
        peak = subprocess.run([sys.executable, "-c", MEMORY_CHILD, kind], check=True, capture_output=True,
                              text=True).stdout.strip()
        print(f"peak resident memory, N = 2, {what}: {float(peak):.0f} MB")
    refusal = subprocess.run([sys.executable, "-c", MEMORY_CHILD, "limited"], check=True, capture_output=True,
                             text=True).stdout.strip()
    print("categorical=[300, 300] under a 4 GB address-space limit:", refusal)


def fit_corner(slow):
    fits = (0, 1, 2) if slow else (0,)
    for fit in fits:
        # math.fsum is the target; the wrapper only notes the longest stretch
        # between two calls, which is the engine's own time (a model fit).
        last, longest = [time.perf_counter()], [0.0]

        def timed(x):
            now = time.perf_counter()
            longest[0] = max(longest[0], now - last[0])
            value = math.fsum(x)
            last[0] = time.perf_counter()
            return value

        problem = Quorlith.Problem(bounds=[0, 1, 0, 1], target=timed)
        wall, cpu = time.perf_counter(), time.process_time()
        result = problem.Minimize(stop_tests=400, fit=fit)
        print(f"bounds [0, 1, 0, 1], math.fsum, 400 trials, fit={fit}: wall {time.perf_counter() - wall:.2f} s, "
              f"CPU {time.process_time() - cpu:.2f} s, longest stretch between calls {longest[0]:.2f} s, "
              f"{result.tests} trials, best value {result.minimum.value:.3g}", flush=True)


FORK_CHILD = r"""
import multiprocessing, os, sys
if sys.argv[1] == "before":
    import _Quorlith  # and the parent searches before the pools start


def threads(_):
    # Worker threads of the team stay alive between passes: the process's
    # thread count while the target runs shows the team's size.
    import _Quorlith
    seen = []

    def target(x):
        seen.append(len(os.listdir("/proc/self/task")))
        return sum(v * v for v in x)

    _Quorlith.Problem(bounds=[-1, 1] * 10, target=target).Minimize(stop_tests=100)
    return max(seen)


if __name__ == "__main__":
    if sys.argv[1] == "before":
        print("parent", threads(0), end=" ")
    for method in ("fork", "spawn", "forkserver"):
        with multiprocessing.get_context(method).Pool(2) as pool:
            print(method, pool.map(threads, [0, 1]), end=" ")
"""


def fork_teams():
    # A script file, not -c: spawn and forkserver workers import the main
    # module's functions from it.
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "fork_teams.py")
        with open(script, "w") as f:
            f.write(FORK_CHILD)
        for when in ("before", "after"):
            output = subprocess.run([sys.executable, script, when], check=True, capture_output=True, text=True,
                                    env=dict(os.environ, OMP_NUM_THREADS="4"), timeout=300).stdout
            print(f"OMP_NUM_THREADS=4, module imported {when} the pools start: threads while the target runs, "
                  f"in the parent and in each pool's two workers: {output}")


SECTIONS = {
    "fit_quality": fit_quality,
    "overshoot": overshoot,
    "constant_threshold": constant_threshold,
    "huge_value": huge_value,
    "outside_box": outside_box,
    "ending_settings": ending_settings,
    "seconds": seconds,
    "memory": memory,
    "fork_teams": fork_teams,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", help="comma-separated sections: " + ", ".join(list(SECTIONS) + ["fit_corner"]))
    parser.add_argument("--slow", action="store_true", help="also fit=1 and fit=2 near a corner minimum")
    args = parser.parse_args()
    only = set(args.only.split(",")) if args.only else None
    print("OMP_NUM_THREADS", os.environ.get("OMP_NUM_THREADS", "unset"), "load average",
          " ".join(f"{v:.1f}" for v in os.getloadavg()), flush=True)
    for name, section in SECTIONS.items():
        if only is None or name in only:
            print(f"## {name}", flush=True)
            section()
    if only is None or "fit_corner" in only:
        print("## fit_corner", flush=True)
        fit_corner(args.slow)


if __name__ == "__main__":
    main()
