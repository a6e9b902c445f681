# SPDX-License-Identifier: MIT
"""The README's sample listing is what `make run` prints: kwpeek run on a
copy of examples/ with the pattern *.*, the warning going to the standard
error and everything else to the standard output."""

import os
import shutil
import unittest

import harness
from cases_kwpeek import readme_listing

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
KWPEEK = os.environ["KWPEEK"]


class ExamplesTest(unittest.TestCase):
    def test_make_run_prints_the_readme_listing(self):
        scratch = harness.Scratch(self)
        work = os.fsdecode(scratch.at("examples"))
        shutil.copytree(os.path.join(ROOT, "examples"), work)
        before = scratch.snapshot()
        run = harness.run([KWPEEK, "*.*"], work, timeout=60)
        lines = readme_listing()
        warnings = [l for l in lines if l.startswith("kwpeek warning:")]
        listing = [l for l in lines if not l.startswith("kwpeek warning:")]
        self.assertEqual(run.stdout, "".join(l + "\r\n" for l in listing).encode())
        self.assertEqual(run.stderr, "".join(l + "\r\n" for l in warnings).encode())
        self.assertEqual(run.returncode, 0)
        scratch.assert_holds(before)


if __name__ == "__main__":
    harness.main()
