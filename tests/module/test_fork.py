"""Searches in child processes after other code of the parent ran an OpenMP
region. The runtime's team does not survive fork(), and the engine cannot tell
whether another library left one behind: every forked child searches on a
team of one, and finds what the parent finds. A child started by spawning a
fresh interpreter searches on the full team."""

import os
import unittest

from child_process import run_child

# A library whose RunOpenMPRegion() runs one region of the default size
# (openmp_user.cpp); the CMake test names it.
OPENMP_USER = os.environ.get("QUORLITH_OPENMP_USER")
NEEDS_OPENMP_USER = unittest.skipUnless(
    OPENMP_USER, "QUORLITH_OPENMP_USER does not name the test library openmp_user (the CMake test sets it)")

# The parent runs the other library's region on a team of four, and searches
# only after the fork: its own search would open the engine's team first.
CHILD_SEARCH = """
import ctypes
import math
import os
import signal
import _Quorlith as Quorlith

def target(x):
    return math.sin(13.0 * x[0]) * math.cos(11.0 * x[1]) + 0.1 * math.fsum(x[2:])

def search(_=None):
    r = Quorlith.Problem(bounds=[0, 1] * 6, target=target).Minimize(stop_tests=300)
    return r.tests, r.minimum.coordinate, r.minimum.value, [t.coordinate for t in r.locals]

print("other team", ctypes.CDLL({library!r}).RunOpenMPRegion())
"""


@NEEDS_OPENMP_USER
class ForkAfterAnotherLibrarysTeam(unittest.TestCase):

    def run_case(self, code):
        status, output = run_child(CHILD_SEARCH.format(library=OPENMP_USER) + code, OMP_NUM_THREADS="4")
        self.assertEqual(status, 0, output)
        return output.splitlines()

    def test_os_fork_child(self):
        lines = self.run_case("""
import pickle
reading, writing = os.pipe()
pid = os.fork()
if pid == 0:
    # A child that hangs ends itself; the parent reports that.
    signal.alarm(60)
    with os.fdopen(writing, "wb") as pipe:
        pickle.dump(search(), pipe)
    os._exit(0)
os.close(writing)
with os.fdopen(reading, "rb") as pipe:
    child = pipe.read()
_, status = os.waitpid(pid, 0)
print("child status", status)
print("equal", pickle.loads(child) == search() if child else None)
""")
        self.assertEqual(lines, ["other team 4", "child status 0", "equal True"])

    def test_multiprocessing_fork_pool(self):
        lines = self.run_case("""
import multiprocessing
with multiprocessing.get_context("fork").Pool(2) as pool:
    # A worker that hangs fails the wait; leaving the block ends the workers.
    children = pool.map_async(search, range(4)).get(timeout=60)
print("equal", children == [search()] * 4)
""")
        self.assertEqual(lines, ["other team 4", "equal True"])


# The task of a fresh interpreter's worker, in a module of its own that the
# worker can import. The team's threads stay in the worker after its search.
TEAM_TASK = """
import math
import os
import _Quorlith as Quorlith

def new_threads(_):
    before = len(os.listdir("/proc/self/task"))
    Quorlith.Problem(bounds=[0, 1] * 6, target=math.fsum).Minimize(stop_tests=300)
    return len(os.listdir("/proc/self/task")) - before
"""


class FreshInterpreterChild(unittest.TestCase):

    def test_spawn_and_forkserver_workers_search_on_the_full_team(self):
        # The fork server has not loaded the module: its workers load it
        # after their fork.
        for method in ("spawn", "forkserver"):
            with self.subTest(method):
                status, output = run_child("""
import multiprocessing
import sys
import tempfile

folder = tempfile.mkdtemp()
with open(folder + "/team_task.py", "w") as task:
    task.write({task!r})
sys.path.insert(0, folder)
import team_task

with multiprocessing.get_context({method!r}).Pool(1) as pool:
    print("new threads", pool.map_async(team_task.new_threads, [0]).get(timeout=60))
""".format(task=TEAM_TASK, method=method), OMP_NUM_THREADS="4")
                self.assertEqual((status, output.strip()), (0, "new threads [3]"))


if __name__ == "__main__":
    unittest.main()
