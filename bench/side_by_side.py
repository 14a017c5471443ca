"""Runs a benchmark program of two builds in turns on one pinned core and
compares the medians of each benchmark, judged by CPU time, with
OMP_NUM_THREADS=1:

    python3 bench/side_by_side.py BASE/bench/search_bench CHANGE/bench/search_bench [--rounds 5] [--core 14] [--filter REGEX] [--repetitions 1]

Each round runs both programs, one after the other, so that both see the
same load; the order alternates from round to round, since the program that
runs first in a round was seen to gain one to two per cent. With
--repetitions k each run repeats every benchmark k times, and the median is
taken over all rounds and repetitions. Any of the Google Benchmark programs
under bench/ will do. The labels (search_bench's digests) must agree: they
show that both builds made the same trials. A benchmark that only one build
has is reported and left out.

The comparison is judged by CPU time. On a shared core the wall time also
counts the time that other processes held the core (it has been seen at 3.8
times the CPU time), so it is reported beside the CPU time but decides
nothing. Per benchmark, the CPU time is the benchmark's own (the measuring
thread's, the only one with OMP_NUM_THREADS=1); per run of a program, it is
the process's user and system time, from the interpreter's account of its
finished children, set against the run's wall time.
"""

import argparse
import json
import os
import resource
import statistics
import subprocess
import time

# Google Benchmark's time units, in milliseconds.
UNIT = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run(program, core, benchmark_filter, repetitions, environment):
    command = ["taskset", "-c", core, program, "--benchmark_filter=" + benchmark_filter, "--benchmark_format=json"]
    if repetitions > 1:
        command.append(f"--benchmark_repetitions={repetitions}")
    output = subprocess.run(command, env=environment, capture_output=True, text=True, check=True).stdout
    for entry in json.loads(output)["benchmarks"]:
        if entry.get("run_type", "iteration") != "iteration" or entry.get("error_occurred"):
            continue
        scale = UNIT[entry["time_unit"]]
        yield entry["run_name"], entry["real_time"] * scale, entry["cpu_time"] * scale, entry.get("label", "")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("base")
    parser.add_argument("change")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--core", default="14")
    parser.add_argument("--filter", default=".")
    parser.add_argument("--repetitions", type=int, default=1)
    args = parser.parse_args()
    environment = dict(os.environ, OMP_NUM_THREADS="1")
    real, cpu, labels, order = {}, {}, {}, []
    # Per build: each run's (wall seconds, CPU seconds).
    runs = {"base": [], "change": []}
    for round_number in range(args.rounds):
        pair = (("base", args.base), ("change", args.change))
        for build, program in pair if round_number % 2 == 0 else reversed(pair):
            cpu_before, wall_before = children_cpu(), time.monotonic()
            results = list(run(program, args.core, args.filter, args.repetitions, environment))
            runs[build].append((time.monotonic() - wall_before, children_cpu() - cpu_before))
            for name, wall, processor, label in results:
                if name not in order:
                    order.append(name)
                real.setdefault((name, build), []).append(wall)
                cpu.setdefault((name, build), []).append(processor)
                labels.setdefault((name, build), set()).add(label)
    for name in order:
        if (name, "base") not in real or (name, "change") not in real:
            print(f"{name}: run by one build only")
            continue
        base_cpu, change_cpu = statistics.median(cpu[(name, "base")]), statistics.median(cpu[(name, "change")])
        base, change = statistics.median(real[(name, "base")]), statistics.median(real[(name, "change")])
        same = labels[(name, "base")] == labels[(name, "change")] and len(labels[(name, "base")]) == 1
        print(f"{name:56} cpu: base {base_cpu:10.4g} ms  change {change_cpu:10.4g} ms  "
              f"speed-up {base_cpu / change_cpu:5.2f}   wall: base {base:10.4g} ms  change {change:10.4g} ms  "
              f"({base / change:5.2f})   labels {'equal' if same else 'DIFFER'}")
    for build in ("base", "change"):
        walls = [w for w, _ in runs[build]]
        cpus = [c for _, c in runs[build]]
        print(f"whole runs of {build:6}: process CPU median {statistics.median(cpus):7.2f} s, "
              f"wall median {statistics.median(walls):7.2f} s, wall / CPU at most "
              f"{max(w / c for w, c in runs[build] if c > 0):4.2f}")


if __name__ == "__main__":
    main()
