# SPDX-License-Identifier: MIT
"""tests/host-suite, which runs each host's suite for ctest: a suite whose
packages were missing when the build folder was configured is skipped
(status 77) with the line that names them, or fails under
REQUIRE_ALL_HOSTS=1; a cross suite runs the ctest tests of its build
folder and fails when one of them does."""

import os
import subprocess
import tempfile
import unittest

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                     os.pardir, os.pardir))
HOST_SUITE = os.path.join(ROOT, "tests", "host-suite")


def run(suite, missing, require, cross_build=None):
    env = {name: value for name, value in os.environ.items()
           if name != "REQUIRE_ALL_HOSTS"}
    if require:
        env["REQUIRE_ALL_HOSTS"] = "1"
    if cross_build:
        env.update(CROSS_BUILD=cross_build, JOBS="2")
    return subprocess.run([HOST_SUITE, suite, missing], env=env,
                          stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=120)


class MissingPackagesTest(unittest.TestCase):
    CASES = (
        ("dos", "dosbox mtools", False,
         "dos suite skipped: this machine lacks dosbox mtools\n", 77),
        ("dos", "dosbox mtools", True, "the dos suite needs dosbox mtools\n", 1),
        ("s390x", "g++-s390x-linux-gnu", False,
         "s390x suite skipped: this machine lacks g++-s390x-linux-gnu\n", 77),
        ("aarch64", "qemu-user-static", True,
         "the aarch64 suite needs qemu-user-static\n", 1),
    )

    def test_skipped_or_failed_naming_the_packages(self):
        for suite, missing, require, line, status in self.CASES:
            with self.subTest(suite=suite, require=require):
                done = run(suite, missing, require)
                self.assertEqual((done.stdout, done.stderr, done.returncode),
                                 (line, "", status))


class CrossSuiteTest(unittest.TestCase):
    def test_the_cross_build_tests_decide(self):
        for command, passes in (("true", True), ("false", False)):
            with self.subTest(command=command), \
                    tempfile.TemporaryDirectory() as build:
                with open(os.path.join(build, "CTestTestfile.cmake"), "w") as f:
                    f.write("add_test(e2e.case %s)\n" % command)
                done = run("s390x", "", False, build)
                self.assertEqual(done.returncode == 0, passes,
                                 done.stdout + done.stderr)
                self.assertIn("e2e.case", done.stdout)


if __name__ == "__main__":
    unittest.main()
