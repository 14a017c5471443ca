"""Runs a benchmark program of two builds in turns on one pinned core and
compares the medians of each benchmark, wall time and CPU time, with
OMP_NUM_THREADS=1:

    python3 bench/side_by_side.py BASE/bench/search_bench CHANGE/bench/search_bench [--rounds 5] [--core 14] [--filter REGEX] [--repetitions 1]

Each round runs the baseline's program, then the change's, so that both see
the same load; with --repetitions k each run repeats every benchmark k times,
and the median is taken over all rounds and repetitions. Any of the Google
Benchmark programs under bench/ will do. The labels (search_bench's digests)
must agree: they show that both builds made the same trials. A benchmark that
only one build has is reported and left out.
"""

import argparse
import json
import os
import statistics
import subprocess

# Google Benchmark's time units, in milliseconds.
UNIT = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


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
    for _ in range(args.rounds):
        for build, program in (("base", args.base), ("change", args.change)):
            for name, wall, processor, label in run(program, args.core, args.filter, args.repetitions, environment):
                if name not in order:
                    order.append(name)
                real.setdefault((name, build), []).append(wall)
                cpu.setdefault((name, build), []).append(processor)
                labels.setdefault((name, build), set()).add(label)
    for name in order:
        if (name, "base") not in real or (name, "change") not in real:
            print(f"{name}: run by one build only")
            continue
        base, change = statistics.median(real[(name, "base")]), statistics.median(real[(name, "change")])
        base_cpu, change_cpu = statistics.median(cpu[(name, "base")]), statistics.median(cpu[(name, "change")])
        same = labels[(name, "base")] == labels[(name, "change")] and len(labels[(name, "base")]) == 1
        print(f"{name:56} wall: base {base:10.4g} ms  change {change:10.4g} ms  speed-up {base / change:5.2f}   "
              f"cpu: base {base_cpu:10.4g} ms  change {change_cpu:10.4g} ms  speed-up {base_cpu / change_cpu:5.2f}   "
              f"labels {'equal' if same else 'DIFFER'}")


if __name__ == "__main__":
    main()
