"""The memory that a search's first step needs, against the limits of the
process: a problem that the process's address-space limit cannot hold is
refused before any callable runs, with the limit named; one that fits runs;
and an allocation that fails all the same gives a MemoryError that says what
could not be allocated. Each case runs in a child process under its limit."""

import re
import unittest

from child_process import SANITIZED, run_child


SIZE = r"\d+(\.\d)? (bytes|[kMGTPE]B)"

SEARCH = """
import _Quorlith as Quorlith
calls = []
def target(x, *c):
    calls.append(1)
    return sum(x)
p = Quorlith.Problem(bounds=[0, 1] * {n}, {categorical}target=target)
try:
    print("tests", p.Minimize(stop_tests=100).tests, "calls", len(calls))
except MemoryError as e:
    print("calls", len(calls))
    print(e)
"""


def search(n, categorical=None):
    return SEARCH.format(n=n, categorical="" if categorical is None else "categorical={}, ".format(categorical))


@unittest.skipIf(SANITIZED, "the sanitizer's runtime cannot start under an address-space limit")
class AddressSpaceLimit(unittest.TestCase):
    """Under `ulimit -v`, the room reserved for the trials counts, and so does
    the growth of the trial store when the first trials outgrow it."""

    LIMIT = 7 * 2**30

    def test_refused_before_any_call(self):
        # 15,385 combinations of 65 first trials outgrow the room for a million
        # trials: the store doubles while the old one is still held.
        status, output = run_child(search(32, [15385]), memory_limit=self.LIMIT)
        self.assertEqual(status, 0, output)
        calls, message = output.strip().split("\n")
        self.assertEqual(calls, "calls 0")
        self.assertRegex(message, "^The search needs about {0} for its 15385 categorical combinations; "
                                  r"this process may use 7\.5 GB \(its address-space limit\)"
                                  "( and already holds {0})?\\.$".format(SIZE))

    def test_a_problem_that_fits_runs(self):
        # The room for a million trials at N = 32, about 3.9 GB, fits the limit.
        status, output = run_child(search(32), memory_limit=self.LIMIT)
        self.assertEqual((status, output.strip()), (0, "tests 100 calls 100"))


@unittest.skipIf(SANITIZED, "the sanitizer's runtime cannot start under a data limit")
class FailedAllocation(unittest.TestCase):
    """A limit that the search does not test, the data limit (`ulimit -d`),
    lets the reservation fail inside the first step: the MemoryError says what
    could not be allocated, and no callable has run."""

    def test_the_error_names_what_was_not_allocated(self):
        status, output = run_child("""
import resource
resource.setrlimit(resource.RLIMIT_DATA, (2**30, 2**30))
try:
    bytearray(2**31)
    print("unlimited")
    raise SystemExit
except MemoryError:
    pass
""" + search(32))
        self.assertEqual(status, 0, output)
        if output.strip() == "unlimited":
            self.skipTest("this system does not apply the data limit to mappings")
        calls, message = output.strip().split("\n")
        self.assertEqual(calls, "calls 0")
        self.assertRegex(message, "^The search could not allocate the memory of its first step "
                                  r"\(its candidate queues, the room reserved for its trials, and its first "
                                  r"trials\): it needs about {0} of memory and {0} of address space\.$".format(SIZE))


if __name__ == "__main__":
    unittest.main()
