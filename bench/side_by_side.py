"""Runs search_bench of two builds in turns on one pinned core and compares the
medians of each search, with OMP_NUM_THREADS=1:

    python3 bench/side_by_side.py BASE/bench/search_bench CHANGE/bench/search_bench [--rounds 5] [--core 14] [--filter REGEX]

Each round runs both programs, one after the other, so that both see the
same load; the order alternates from round to round, since the program that
runs first in a round was seen to gain one to two per cent. The digests (the benchmark labels) must agree: they show that
both builds made the same trials.

The comparison is judged by CPU time. On a shared core the wall time also
counts the time that other processes held the core (it has been seen at 3.8
times the CPU time), so it is reported beside the CPU time but decides
nothing. Per search, the CPU time is the benchmark's own (the searching
thread's, the only one with OMP_NUM_THREADS=1); per run of a program, it is
the process's user and system time, from the interpreter's account of its
finished children, set against the run's wall time.
"""

import argparse
import os
import re
import resource
import statistics
import subprocess
import time

LINE = re.compile(r"(Search/\S+)/iterations:1\s+(\d+) ms\s+(\d+) ms.*digest (\w+)")


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("base")
    parser.add_argument("change")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--core", default="14")
    parser.add_argument("--filter", default=".")
    args = parser.parse_args()
    environment = dict(os.environ, OMP_NUM_THREADS="1")
    wall, cpu, digests, order = {}, {}, {}, []
    # Per build: each run's (wall seconds, CPU seconds).
    runs = {"base": [], "change": []}
    for round_number in range(args.rounds):
        pair = (("base", args.base), ("change", args.change))
        for build, program in pair if round_number % 2 == 0 else reversed(pair):
            cpu_before, wall_before = children_cpu(), time.monotonic()
            output = subprocess.run(["taskset", "-c", args.core, program, "--benchmark_filter=" + args.filter],
                                    env=environment, capture_output=True, text=True, check=True).stdout
            runs[build].append((time.monotonic() - wall_before, children_cpu() - cpu_before))
            for match in LINE.finditer(output):
                name = match.group(1)
                if name not in order:
                    order.append(name)
                wall.setdefault((name, build), []).append(int(match.group(2)))
                cpu.setdefault((name, build), []).append(int(match.group(3)))
                digests.setdefault((name, build), set()).add(match.group(4))
    print(f"{'search':42} {'base cpu':>9} {'change cpu':>10} {'speed-up':>8}   "
          f"{'base wall':>9} {'change wall':>11}   digests   (CPU ms per round: base; change)")
    for name in order:
        base_cpu = statistics.median(cpu[(name, "base")])
        change_cpu = statistics.median(cpu[(name, "change")])
        base_wall = statistics.median(wall[(name, "base")])
        change_wall = statistics.median(wall[(name, "change")])
        same = digests[(name, "base")] == digests[(name, "change")] and len(digests[(name, "base")]) == 1
        print(f"{name:42} {base_cpu:6.0f} ms {change_cpu:7.0f} ms {base_cpu / change_cpu:8.2f}   "
              f"{base_wall:6.0f} ms {change_wall:8.0f} ms   {'equal ' if same else 'DIFFER'}    "
              f"({cpu[(name, 'base')]}; {cpu[(name, 'change')]})")
    for build in ("base", "change"):
        walls = [w for w, _ in runs[build]]
        cpus = [c for _, c in runs[build]]
        print(f"whole runs of {build:6}: process CPU median {statistics.median(cpus):7.2f} s, "
              f"wall median {statistics.median(walls):7.2f} s, wall / CPU at most {max(w / c for w, c in runs[build]):4.2f}")


if __name__ == "__main__":
    main()
