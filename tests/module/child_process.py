"""Runs a case that could hang, crash or exhaust memory in a child
interpreter, so that a fault fails the test instead of stalling the run."""

import os
import signal
import subprocess
import sys
import textwrap

# Whether this interpreter runs with the sanitizer runtime preloaded (the
# sanitizer build's Python tests): that runtime maps its shadow memory at
# start, and a child under an address-space limit cannot start.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")

# A child that hangs or grows is ended after this many seconds; it and any
# process it forked form one session, which is ended whole.
CHILD_TIMEOUT = 120


def run_child(code, memory_limit=None, **environment):
    """Runs code in a fresh interpreter of its own session (with the module on
    the inherited path, and under an address-space limit of memory_limit
    bytes when given) and returns its exit status and output; fails the
    calling test when the child does not finish in time."""
    prelude = ""
    if memory_limit is not None:
        prelude = "import resource\nresource.setrlimit(resource.RLIMIT_AS, ({0}, {0}))\n".format(memory_limit)
    process = subprocess.Popen([sys.executable, "-c", prelude + textwrap.dedent(code)],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               start_new_session=True, env=dict(os.environ, **environment))
    try:
        output, _ = process.communicate(timeout=CHILD_TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        raise AssertionError("the child did not finish in {} s; its output:\n{}".format(CHILD_TIMEOUT, output))
    return process.returncode, output


# Child code, after a function search() that returns what a search found:
# searches once quietly and once under a SIGALRM handler that returns every
# millisecond, then prints whether the handler ran more than {calls} times and
# whether the two searches found the same.
RETURNING_HANDLER = """
import signal
quiet = search()
calls = []
signal.signal(signal.SIGALRM, lambda signum, frame: calls.append(signum))
signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
interrupted = search()
signal.setitimer(signal.ITIMER_REAL, 0)
print(len(calls) > {calls}, interrupted == quiet)
"""
