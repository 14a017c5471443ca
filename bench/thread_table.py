"""The README's advice on threads, measured: whole searches through the
extension module on teams of 1, 2 and 4 OpenMP threads, and the CPU time that
idle workers spend while a slow target runs.

    PYTHONPATH=<build>/module python3.9 bench/thread_table.py [--rounds 3] [--cores 4-7] [--only N,...]
    PYTHONPATH=<build>/module python3.9 bench/thread_table.py --spin [--rounds 5] [--cores 4-7]

Each run is a fresh interpreter pinned with taskset to the given cores, with
OMP_WAIT_POLICY=passive and OMP_NUM_THREADS set to the team size; the team
sizes take turns within each round, so that a change in the machine's load
falls on all of them alike. The table gives the median wall-clock time and
the median CPU time of the search (all threads of the child) over the rounds.

The target is a shifted sphere in Python, which costs next to nothing beside
the engine, so the times are the engine's own. --spin runs 800 trials of a
target that sleeps 2 ms on a team of two, under the runtime's default wait
policy and under OMP_WAIT_POLICY=passive.
"""

import argparse
import os
import statistics
import subprocess
import sys

# N, trials
TABLE = [(2, 5000), (3, 5000), (5, 3000), (6, 2000), (7, 2000), (8, 2000), (10, 2000), (16, 400), (32, 200)]
TEAMS = [1, 2, 4]

CHILD = r"""
import math, resource, sys, time
import _Quorlith as Quorlith
n, trials, sleep = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
if sleep > 0:
    def target(x):
        time.sleep(sleep)
        return math.fsum((v - 0.3) ** 2 for v in x)
else:
    def target(x):
        return math.fsum((v - 0.3) ** 2 for v in x)
problem = Quorlith.Problem(bounds=[-1.0, 1.0] * n, target=target)
def cpu():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime
wall, used = time.perf_counter(), cpu()
result = problem.Minimize(stop_tests=trials)
print(time.perf_counter() - wall, cpu() - used, result.tests)
"""


def run(n, trials, team, cores, sleep=0.0, passive=True):
    environment = dict(os.environ, OMP_NUM_THREADS=str(team))
    environment.pop("OMP_WAIT_POLICY", None)
    if passive:
        environment["OMP_WAIT_POLICY"] = "passive"
    command = ["taskset", "-c", cores, sys.executable, "-c", CHILD, str(n), str(trials), str(sleep)]
    output = subprocess.run(command, env=environment, check=True, capture_output=True, text=True).stdout
    wall, cpu, tests = output.split()
    return float(wall), float(cpu), int(tests)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cores", default="4-7", help="taskset's list of cores for every run")
    parser.add_argument("--only", help="comma-separated dimensions to run")
    parser.add_argument("--spin", action="store_true", help="measure the idle workers' CPU time instead")
    args = parser.parse_args()
    print("load average:", " ".join(f"{v:.1f}" for v in os.getloadavg()), flush=True)

    if args.spin:
        times = {True: [], False: []}
        for _ in range(args.rounds):
            for passive in (False, True):
                times[passive].append(run(2, 800, 2, args.cores, sleep=0.002, passive=passive))
        for passive in (False, True):
            wall = statistics.median(t[0] for t in times[passive])
            cpu = statistics.median(t[1] for t in times[passive])
            policy = "passive" if passive else "default"
            print(f"800 trials, 2 ms target, 2 threads, {policy:7} policy: wall {wall:.2f} s, CPU {cpu:.2f} s")
    else:
        only = {int(v) for v in args.only.split(",")} if args.only else None
        print("| N | trials | " + " | ".join(f"{t} thread{'s' if t > 1 else ''}" for t in TEAMS) + " |")
        print("|---|---|" + "---|" * len(TEAMS))
        for n, trials in TABLE:
            if only and n not in only:
                continue
            times = {t: [] for t in TEAMS}
            for _ in range(args.rounds):
                for team in TEAMS:
                    times[team].append(run(n, trials, team, args.cores))
            cells = []
            for team in TEAMS:
                wall = statistics.median(t[0] for t in times[team])
                cpu = statistics.median(t[1] for t in times[team])
                cells.append(f"{wall:.3g} ({cpu:.3g})")
            print(f"| {n} | {trials:,} | " + " | ".join(cells) + " |", flush=True)
        print("wall-clock seconds, CPU seconds in brackets; medians of", args.rounds, "rounds")
    print("load average:", " ".join(f"{v:.1f}" for v in os.getloadavg()))


if __name__ == "__main__":
    main()
