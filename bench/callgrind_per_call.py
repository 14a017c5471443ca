"""Instructions per call of the functions whose names match CALLEE, from a
callgrind profile: the inclusive count and the number of calls summed over the
call sites outside those functions, optionally only those in callers that
match CALLER:

    python3 bench/callgrind_per_call.py PROFILE CALLEE [CALLER]

e.g. the neighbour choice on one path, and a full queue rebuild into the queues
as a search left them:

    valgrind --tool=callgrind --callgrind-out-file=choice.out build-bench/bench/neighbour_choice_bench --benchmark_filter='^ChooseNeighbours/N=10/wide/70$' --benchmark_min_time=0.05
    python3 bench/callgrind_per_call.py choice.out 'ChooseNeighbours'
    valgrind --tool=callgrind --callgrind-out-file=queue.out build-bench/bench/queue_rebuild_bench --benchmark_filter='N=5/' --benchmark_min_time=0.01
    python3 bench/callgrind_per_call.py queue.out 'Solver<[0-9]+u>::(RateQueues\\(bool\\)$|FilterQueues)' 'Update\\)1>'

The calls include Google Benchmark's short probe runs, which do the same work
per call. Incremental updates call FilterQueues and RateQueues once each, so
their count per update is twice the count per call printed here.
"""

import re
import sys


def main():
    path, callee = sys.argv[1], re.compile(sys.argv[2])
    caller = re.compile(sys.argv[3]) if len(sys.argv) > 3 else None
    names = {}

    # callgrind compresses a repeated name to its "(id)".
    def name(token):
        match = re.match(r"\((\d+)\)(?:\s+(.*))?", token)
        if not match:
            return token
        if match.group(2):
            names[match.group(1)] = match.group(2)
        return names.get(match.group(1), "?")

    function = called = ""
    calls = instructions = 0
    pending = None
    with open(path) as profile:
        for line in profile:
            line = line.rstrip("\n")
            if line.startswith("fn="):
                function = name(line[3:])
            elif line.startswith("cfn="):
                called = name(line[4:])
            elif line.startswith("calls="):
                pending = int(line.split()[0][len("calls="):])
            elif pending is not None:
                # The cost line after calls= is the inclusive cost of those calls.
                if callee.search(called) and not callee.search(function) and (caller is None or caller.search(function)):
                    calls += pending
                    parts = line.split()
                    instructions += int(parts[1]) if len(parts) > 1 else 0
                pending = None
    print(f"calls {calls}  instructions {instructions}  per call {instructions / max(calls, 1):.0f}")


if __name__ == "__main__":
    main()
