"""Runs search_bench of two builds in turns on one pinned core and compares the
medians of each search, with OMP_NUM_THREADS=1:

    python3 bench/side_by_side.py BASE/bench/search_bench CHANGE/bench/search_bench [--rounds 5] [--core 14] [--filter REGEX]

Each round runs the baseline's program, then the change's, so that both see
the same load. The digests (the benchmark labels) must agree: they show that
both builds made the same trials.
"""

import argparse
import os
import re
import statistics
import subprocess

LINE = re.compile(r"(Search/\S+)/iterations:1\s+(\d+) ms\s+\d+ ms.*digest (\w+)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("base")
    parser.add_argument("change")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--core", default="14")
    parser.add_argument("--filter", default=".")
    args = parser.parse_args()
    environment = dict(os.environ, OMP_NUM_THREADS="1")
    times, digests, order = {}, {}, []
    for _ in range(args.rounds):
        for build, program in (("base", args.base), ("change", args.change)):
            output = subprocess.run(["taskset", "-c", args.core, program, "--benchmark_filter=" + args.filter],
                                    env=environment, capture_output=True, text=True, check=True).stdout
            for match in LINE.finditer(output):
                name = match.group(1)
                if name not in order:
                    order.append(name)
                times.setdefault((name, build), []).append(int(match.group(2)))
                digests.setdefault((name, build), set()).add(match.group(3))
    for name in order:
        base = statistics.median(times[(name, "base")])
        change = statistics.median(times[(name, "change")])
        same = digests[(name, "base")] == digests[(name, "change")] and len(digests[(name, "base")]) == 1
        print(f"{name:42} base {base:7.0f} ms  change {change:7.0f} ms  speed-up {base / change:5.2f}  "
              f"digests {'equal' if same else 'DIFFER'}  (base {times[(name, 'base')]}, change {times[(name, 'change')]})")


if __name__ == "__main__":
    main()
