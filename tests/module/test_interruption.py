"""Signals and other threads during a search whose callables are builtins, so
that no interpreter code runs in it: a raising signal handler ends even a long
step within a second, a handler that returns changes nothing, and other
threads of the interpreter go on while a search runs on one of them. Every
case runs in a child process."""

import re
import unittest

from child_process import RETURNING_HANDLER, run_child

# Each child prints one line per case: "raised <seconds from the alarm>",
# or "finished <seconds>" for a search that ended before its alarm, then the
# tests of the search run again after it.
ALARM_CHILD = """
import functools, math, signal, time
import _Quorlith as Quorlith

class Alarm(Exception):
    pass

def handler(signum, frame):
    raise Alarm()

signal.signal(signal.SIGALRM, handler)
DUE = 0.5
centre = (0.3,) * 32
problem = Quorlith.Problem({problem})
keywords = dict({keywords})
start = time.monotonic()
signal.setitimer(signal.ITIMER_REAL, DUE)
try:
    problem.Minimize(**keywords)
    signal.setitimer(signal.ITIMER_REAL, 0)
    print("finished", time.monotonic() - start)
except Alarm:
    print("raised", time.monotonic() - start - DUE)
def outcome(r):
    return r.tests, str(r.minimum), [str(t) for t in r.locals]

again = outcome(problem.Minimize(**keywords))
fresh = outcome(Quorlith.Problem({problem}).Minimize(**keywords)) if {compare} else again
print(again[0], again == fresh)
"""


class Alarms(unittest.TestCase):
    def test_a_raising_handler_ends_a_long_step(self):
        # Each of these spends seconds in stretches that call no callable.
        # A model step at N = 32: its fit asks between objective calls.
        # The first step of 10,000 combinations: making their queues and
        # rebuilding the neighbours of the 50,000 first trials ask as they go.
        # That first step may be quicker than the alarm's delay; the case then
        # finishes first, and has nothing to show. (The engine's own tests stop
        # a fit at a chosen question.)
        cases = [
            ("model step, N = 32", "bounds=[0, 1] * 32, target=functools.partial(math.dist, centre)",
             "fit=1, stop_tests=150", True),
            ("first step of 10,000 combinations", "bounds=[0, 1, 0, 1], categorical=[100, 100], target=math.dist",
             "stop_tests=1", False),
        ]
        for name, problem, keywords, compare in cases:
            with self.subTest(name):
                status, output = run_child(ALARM_CHILD.format(problem=problem, keywords=keywords, compare=compare),
                                           OMP_NUM_THREADS="4")
                self.assertEqual(status, 0, output)
                outcome, seconds, tests, same = output.split()
                if outcome == "raised":
                    self.assertLess(float(seconds), 1.0, output)
                else:
                    self.assertEqual(outcome, "finished", output)
                    self.assertLess(float(seconds), 0.5, output)
                # The problem searches again as if nothing had happened.
                self.assertGreaterEqual(int(tests), 1)
                self.assertEqual(same, "True", output)

    def test_a_handler_that_returns_changes_nothing_inside_model_steps(self):
        # A handler every millisecond; with fit on, many of them fall into
        # model fits, where the engine lets them run between objective calls.
        status, output = run_child("""
import math
import _Quorlith as Quorlith

def search():
    r = Quorlith.Problem(bounds=[0, 1, 0, 1], target=math.fsum).Minimize(fit=2, stop_tests=60)
    return r.tests, str(r.minimum), [str(t) for t in r.locals]
""" + RETURNING_HANDLER.format(calls=10), OMP_NUM_THREADS="4")
        self.assertEqual((status, output.strip()), (0, "True True"), output)


# A search on a worker thread while the main thread counts. A timer thread
# sends SIGINT at KILL_AT seconds; the main thread notes when it sees
# KeyboardInterrupt, and the longest time between two of its counts while the
# search ran.
THREAD_CHILD = """
import math, os, signal, threading, time
import _Quorlith as Quorlith

KILL_AT = {kill_at}
results = []

# The worker tells its end by a flag: Thread.is_alive() can be spoiled by
# a KeyboardInterrupt that arrives inside it.
running = [True]

def search():
    try:
        results.append(Quorlith.Problem({problem}).Minimize({keywords}))
    finally:
        running[0] = False

worker = threading.Thread(target=search)
started = time.monotonic()
worker.start()
start_seconds = time.monotonic() - started
killed = []

def kill():
    killed.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)

timer = threading.Timer(KILL_AT, kill)
timer.start()
count, longest, latency = 0, 0.0, None
last = time.monotonic()
deadline = last + 60
while (running[0] or latency is None) and time.monotonic() < deadline:
    try:
        while (running[0] or latency is None) and time.monotonic() < deadline:
            now = time.monotonic()
            if running[0]:
                longest = max(longest, now - last)
            last = now
            count += 1
    except KeyboardInterrupt:
        latency = time.monotonic() - killed[0]
        last = time.monotonic()
worker.join()
timer.join()
print("start", start_seconds)
print("latency", latency)
print("longest", longest)
print("count", count)
print("tests", results[0].tests if results else 0)
"""


class Threads(unittest.TestCase):
    def test_other_threads_run_during_a_search(self):
        cases = [
            # Five seconds of short steps.
            ("steps", "bounds=[0, 1, 0, 1], target=math.fsum", "stop_seconds=5", 2.0),
            # One long first step, made of stretches without a callable; it
            # may be over before the signal comes, which then finds the main
            # thread counting alone.
            ("a long first step", "bounds=[0, 1, 0, 1], categorical=[100, 100], target=math.dist",
             "stop_tests=1", 0.3),
        ]
        for name, problem, keywords, kill_at in cases:
            with self.subTest(name):
                status, output = run_child(THREAD_CHILD.format(problem=problem, keywords=keywords, kill_at=kill_at),
                                           OMP_NUM_THREADS="4")
                self.assertEqual(status, 0, output)
                values = dict(re.findall(r"^(\w+) (\S+)$", output, re.M))
                # Thread.start() waits for the new thread to run.
                self.assertLess(float(values["start"]), 1.0, output)
                self.assertNotEqual(values["latency"], "None", output)
                self.assertLess(float(values["latency"]), 1.0, output)
                self.assertLess(float(values["longest"]), 1.0, output)
                self.assertGreater(int(values["count"]), 1000, output)
                self.assertGreater(int(values["tests"]), 1, output)


if __name__ == "__main__":
    unittest.main()
