# SPDX-License-Identifier: MIT
"""Tests of what the end-to-end scripts tell ctest: the exit status of the
harness's main for tests that pass, fail or are skipped, whole or in part,
and the test methods that list_tests.py finds for the registration."""

import os
import sys
import unittest

import harness
import list_tests

HERE = os.path.dirname(os.path.abspath(__file__))

SCRIPT = """import sys, unittest
sys.path.insert(0, %r)
import harness

class Cases(unittest.TestCase):
    def test_passes(self):
        pass

    def test_fails(self):
        self.fail("failed")

    def test_is_skipped(self):
        self.skipTest("not here")

    def test_every_case_skipped(self):
        for n in range(2):
            with self.subTest(n=n):
                self.skipTest("case %%d not here" %% n)

    def test_one_case_skipped(self):
        for n in range(2):
            with self.subTest(n=n):
                if n:
                    self.skipTest("case 1 not here")

%s
if __name__ == "__main__":
    harness.main()
"""

MODULE_SKIP = """def setUpModule():
    raise unittest.SkipTest("nothing here")
"""


class MainTest(unittest.TestCase):

    def run_script(self, tests, module_code=""):
        scratch = harness.Scratch(self)
        scratch.file("script.py", (SCRIPT % (HERE, module_code)).encode())
        return harness.run([sys.executable, scratch.at("script.py"), *tests],
                           scratch.path, timeout=60)

    def test_exit_status_and_skips_named(self):
        cases = [
            # tests run, module code, exit status, skips named
            (["Cases.test_passes"], "", 0, []),
            (["Cases.test_fails"], "", 1, []),
            (["Cases.test_is_skipped"], "", 77, [b"test_is_skipped: not here"]),
            (["Cases.test_every_case_skipped"], "", 77,
             [b"(n=0): case 0 not here", b"(n=1): case 1 not here"]),
            (["Cases.test_one_case_skipped"], "", 0,
             [b"(n=1): case 1 not here"]),
            (["Cases.test_passes", "Cases.test_is_skipped"], "", 0,
             [b"test_is_skipped: not here"]),
            (["Cases.test_fails", "Cases.test_is_skipped"], "", 1,
             [b"test_is_skipped: not here"]),
            (["Cases.test_passes"], MODULE_SKIP, 77, [b"nothing here"]),
            (["Cases.test_missing"], "", 1, []),
            (["-k", "no_such_test"], "", 1, []),
        ]
        for tests, module_code, status, skips in cases:
            with self.subTest(tests=tests, module_skip=bool(module_code)):
                r = self.run_script(tests, module_code)
                self.assertEqual(r.returncode, status, r.stderr)
                named = [line for line in r.stderr.splitlines()
                         if line.startswith(b"skipped ")]
                self.assertEqual(len(named), len(skips), r.stderr)
                for line, skip in zip(named, skips):
                    self.assertTrue(line.endswith(skip), line)

    def test_listed_methods_include_inherited_ones(self):
        source = """
class Base(unittest.TestCase):
    def helper(self):
        pass

class Checks(Base):
    def test_b(self):
        pass

    def test_a(self):
        pass

class More(Checks):
    def test_c(self):
        pass

class NotATest:
    pass
"""
        self.assertEqual(list_tests.test_methods(source),
                         ["Checks.test_b", "Checks.test_a", "More.test_c",
                          "More.test_b", "More.test_a"])


if __name__ == "__main__":
    harness.main()
