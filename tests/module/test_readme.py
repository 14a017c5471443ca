"""The README's Python examples, run in order against the built module, so
that what the README shows stays true.

Every ```python block of README.md runs in one namespace, in a child
interpreter with a timeout, in a scratch folder (the examples write files).
A ```text block that follows a python block, with no other code block
between them, is what that python block prints; the output is compared line
by line, trailing whitespace aside. The one line that may differ is the
quick start's "Seconds: 0": whole seconds of the clock, which a short search
can straddle."""

import json
import os
import re
import unittest

from child_process import run_child

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")

BLOCK = re.compile(r"^```(\w*)\n(.*?)^```\n", re.DOTALL | re.MULTILINE)

# Runs the blocks, given as a JSON list, each with its own captured output,
# and prints the outputs as JSON on the last line.
RUNNER = """
import contextlib, io, json, os, sys, tempfile
blocks = json.loads({blocks!r})
namespace = {{"__name__": "__readme__"}}
outputs = []
with tempfile.TemporaryDirectory() as folder:
    os.chdir(folder)
    for number, code in enumerate(blocks):
        captured = io.StringIO()
        with contextlib.redirect_stdout(captured):
            exec(compile(code, "README.md python block " + str(number + 1), "exec"), namespace)
        outputs.append(captured.getvalue())
print(json.dumps(outputs))
"""


def readme_examples(text):
    """The python blocks in order, each with the text block that shows its
    output, or None."""
    examples = []
    awaiting = False
    for match in BLOCK.finditer(text):
        language, body = match.group(1), match.group(2)
        if language == "python":
            examples.append([body, None])
            awaiting = True
        elif language == "text" and awaiting:
            examples[-1][1] = body
            awaiting = False
        else:
            awaiting = False
    return examples


def lines(text):
    return [line.rstrip() for line in text.rstrip().splitlines()]


@unittest.skipUnless(os.path.exists(README), "README.md is not beside this source tree: " + README)
class ReadmeExamples(unittest.TestCase):
    def test_blocks_run_and_print_what_is_shown(self):
        with open(README, encoding="utf-8") as f:
            examples = readme_examples(f.read())
        self.assertGreater(len(examples), 0, "no python block found in README.md")
        self.assertTrue(any(shown is not None for _, shown in examples), "no output shown in README.md")

        status, output = run_child(RUNNER.format(blocks=json.dumps([code for code, _ in examples])))
        self.assertEqual(status, 0, output)
        outputs = json.loads(output.splitlines()[-1])
        for number, ((code, shown), printed) in enumerate(zip(examples, outputs), 1):
            if shown is None:
                continue
            with self.subTest(block=number, code=code.splitlines()[0]):
                expected, actual = lines(shown), lines(printed)
                if expected[:1] == ["Seconds: 0"] and actual[:1] == ["Seconds: 1"]:
                    actual[0] = "Seconds: 0"
                self.assertEqual(actual, expected)


if __name__ == "__main__":
    unittest.main()
