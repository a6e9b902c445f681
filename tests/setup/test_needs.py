# SPDX-License-Identifier: MIT
"""The set-up (tools/needs, and the Makefile that runs it) against fake
apt-get, apt-cache, dpkg, dpkg-query, clang++ and id on a PATH that holds
nothing else but make, sed and grep: what would be installed, in what
order, after which line, and the last line when apt fails. The fakes make
any user root for tools/needs, and the real apt-get is never on PATH."""

import os
import re
import shutil
import subprocess
import sys
import unittest

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                     os.pardir, os.pardir))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402

NEEDS = os.path.join(ROOT, "tools", "needs")
REAL_TOOLS = ("make", "sed", "grep")
GTEST_HEADER = "/usr/include/gtest/gtest.h"  # the check of libgtest-dev
NOTICE = " (KWPEEK_NO_INSTALL=1 names them instead)\n"
UPDATE = ["apt-get", "-q", "-o", "APT::Update::Error-Mode=any", "update"]
INSTALL = ["apt-get", "install", "-y", "-q", "--no-install-recommends", "--no-remove"]
HOSTILE_VERSION = "14 -o APT::Get::AllowUnauthenticated=true --allow-remove-essential"

# Each fake finds the system's tools where they are, and those that record
# append their name and arguments, tab-separated, to $FAKE_LOG.
SYSTEM_PATH = "/usr/bin:/bin"
RECORD = '{ printf %s "${0##*/}"; printf "\\t%s" "$@"; printf "\\n"; } >>"$FAKE_LOG"\n'
FAKES = {
    "id": '[ "$1" = -u ] && echo "${FAKE_UID:-0}"\n',
    # apt-get install "installs" a package as a command of its name and
    # as dpkg's record of it.
    "apt-get": RECORD + """\
case "$1" in
install)
  [ "${FAKE_INSTALL_STATUS:-0}" = 0 ] || exit "$FAKE_INSTALL_STATUS"
  for p; do
    case "$p" in -* | install) continue ;; esac
    printf '#!/bin/sh\\n' >"$FAKE_BIN/$p" && chmod +x "$FAKE_BIN/$p"
    echo "installed 1.0" >"$FAKE_DIR/installed/$p"
  done ;;
*) exit "${FAKE_UPDATE_STATUS:-0}" ;;
esac
""",
    "apt-cache": RECORD + 'case " ${FAKE_KNOWN-} " in *" $2 "*) exit 0 ;; esac\nexit 100\n',
    "dpkg": RECORD + """\
case "$1" in
--print-architecture) echo amd64 ;;
--print-foreign-architectures) ;;
*) exit "${FAKE_ADD_ARCH_STATUS:-0}" ;;
esac
""",
    "dpkg-query": 'cat "$FAKE_DIR/installed/$4" 2>/dev/null\n',
    "clang++": """\
case "$1" in
-dumpversion) echo "$FAKE_CLANG_VERSION" ;;
*) echo "${1#*=}" ;;
esac
""",
}


class Fakes:
    """A scratch folder with the fake tools' bin/, dpkg's records of what
    is installed, and the log of every call to a fake that records."""

    def __init__(self, test):
        self.test = test
        missing = [tool for tool in REAL_TOOLS if shutil.which(tool) is None]
        if missing:
            test.skipTest("no %s on this machine" % " ".join(missing))
        self.scratch = harness.Scratch(test)
        self.dir = os.fsdecode(self.scratch.path)
        self.bin = os.path.join(self.dir, "bin")
        self.log = os.path.join(self.dir, "log")
        os.makedirs(os.path.join(self.dir, "installed"))
        os.makedirs(self.bin)
        for tool in REAL_TOOLS:
            os.symlink(shutil.which(tool), os.path.join(self.bin, tool))
        for name, body in FAKES.items():
            path = os.path.join(self.bin, name)
            with open(path, "w", encoding="utf-8") as f:
                f.write("#!/bin/sh\nPATH=%s\n%s" % (SYSTEM_PATH, body))
            os.chmod(path, 0o755)
        self.env = {"PATH": self.bin, "HOME": self.dir, "LC_ALL": "C",
                    "FAKE_DIR": self.dir, "FAKE_BIN": self.bin, "FAKE_LOG": self.log,
                    "FAKE_CLANG_VERSION": HOSTILE_VERSION}

    def installed(self, package, status):
        """Makes dpkg-query print status for package."""
        with open(os.path.join(self.dir, "installed", package), "w", encoding="utf-8") as f:
            f.write(status)

    def run(self, argv, cwd=None, **env):
        """Runs argv in the fakes' environment with env on top."""
        return subprocess.run(argv, cwd=cwd or self.dir, env=dict(self.env, **env),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True, timeout=120)

    def needs(self, *args, **env):
        return self.run([NEEDS] + list(args), **env)

    def calls(self):
        """Every recorded call, each as its argument vector."""
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [line.split("\t") for line in f.read().splitlines()]


def changes(calls):
    """The calls but dpkg's questions about its architectures."""
    return [call for call in calls if call[:2] != ["dpkg", "--print-architecture"]
            and call[:2] != ["dpkg", "--print-foreign-architectures"]]


class NeedsTest(unittest.TestCase):
    def test_installs_the_missing_packages_after_one_line(self):
        fakes = Fakes(self)
        result = fakes.needs("--setup", "build")
        self.assertEqual(
            (result.returncode, result.stdout, result.stderr),
            (0, "", "needs: installing cmake g++ with apt-get" + NOTICE))
        self.assertEqual(fakes.calls(), [UPDATE, INSTALL + ["cmake", "g++"]])
        again = fakes.needs("--setup", "build")
        self.assertEqual((again.returncode, again.stdout, again.stderr), (0, "", ""))
        self.assertEqual(len(fakes.calls()), 2)

    def test_names_the_packages_where_it_may_not_install(self):
        line = ("needs: missing cmake g++; install with: "
                "sudo apt-get install --no-install-recommends --no-remove cmake g++\n")
        for env in ({"FAKE_UID": "1000"}, {"KWPEEK_NO_INSTALL": "1"}):
            with self.subTest(env=env):
                fakes = Fakes(self)
                result = fakes.needs("--setup", "build", **env)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (2, line, ""))
                self.assertEqual(fakes.calls(), [])

    def test_the_i386_architecture_is_said_and_added_first(self):
        fakes = Fakes(self)
        result = fakes.needs("--setup", "win32", FAKE_UID="1000")
        self.assertEqual(result.stdout, (
            "needs: missing wine32:i386; install with: sudo dpkg --add-architecture i386"
            " && sudo apt-get update && sudo apt-get install --no-install-recommends"
            " --no-remove wine32:i386\n"))
        result = fakes.needs("--setup", "win32")
        self.assertEqual(
            (result.returncode, result.stdout, result.stderr),
            (0, "", "needs: installing wine32:i386 with apt-get, adding dpkg's i386"
             " architecture first" + NOTICE))
        self.assertEqual(changes(fakes.calls()), [
            ["dpkg", "--add-architecture", "i386"], UPDATE, INSTALL + ["wine32:i386"]])

    def test_the_clang_runtime_follows_the_installed_debian_clang(self):
        cases = [
            ("installed 1:14.0-55.7~deb12u1", "libclang-rt-14-dev"),
            ("installed 16.0.6-1", "libclang-rt-16-dev"),
            ("installed 1:15 --allow-unauthenticated.0", "libclang-rt-15-dev"),
            ("installed 1:$(id) -o x.0", "libclang-rt-dev"),
            ("config-files 1:14.0-55.7~deb12u1", "libclang-rt-dev"),
            (None, "libclang-rt-dev"),
        ]
        for status, runtime in cases:
            with self.subTest(status=status):
                fakes = Fakes(self)
                if status is not None:
                    fakes.installed("clang", status)
                result = fakes.needs("--list", "posix")
                self.assertEqual(
                    (result.returncode, result.stdout),
                    (0, "libgtest-dev python3 clang %s mandoc\n" % runtime))

    def test_a_hostile_clang_never_reaches_apt(self):
        fakes = Fakes(self)
        fakes.installed("clang", "installed 1:14.0-55.7~deb12u1")
        fakes.needs("--setup", "posix")
        gtest = [] if os.path.exists(GTEST_HEADER) else ["libgtest-dev"]
        self.assertEqual(fakes.calls(), [
            UPDATE, INSTALL + gtest + ["python3", "libclang-rt-14-dev", "mandoc"]])

    def test_a_failed_install_ends_naming_the_packages_and_the_cause(self):
        no_network = "apt-get update could not fetch the package lists (no network?)"
        cases = [
            ({"FAKE_UPDATE_STATUS": "100", "FAKE_KNOWN": "cmake g++"}, no_network),
            ({"FAKE_KNOWN": "g++"}, "no package cmake in apt's lists"),
            ({"FAKE_UPDATE_STATUS": "100"},
             "no package cmake g++ in apt's lists: " + no_network),
            ({"FAKE_KNOWN": "cmake g++"}, "apt-get install failed (its messages are above)"),
        ]
        for env, cause in cases:
            with self.subTest(env=env):
                fakes = Fakes(self)
                result = fakes.needs("--setup", "build", FAKE_INSTALL_STATUS="100", **env)
                self.assertEqual((result.returncode, result.stdout),
                                 (2, "needs: could not install cmake g++: %s\n" % cause))
                self.assertEqual(fakes.calls()[:2], [UPDATE, INSTALL + ["cmake", "g++"]])

    def test_lists_not_fetched_fail_nothing_that_installs(self):
        fakes = Fakes(self)
        result = fakes.needs("--setup", "build", FAKE_UPDATE_STATUS="100")
        self.assertEqual((result.returncode, result.stdout), (0, ""))
        self.assertEqual(fakes.calls(), [UPDATE, INSTALL + ["cmake", "g++"]])

    def test_an_architecture_not_added_stops_before_apt(self):
        fakes = Fakes(self)
        result = fakes.needs("--setup", "win32", FAKE_ADD_ARCH_STATUS="2")
        self.assertEqual((result.returncode, result.stdout), (
            2, "needs: could not install wine32:i386: dpkg could not add the i386"
            " architecture\n"))
        self.assertEqual(changes(fakes.calls()), [["dpkg", "--add-architecture", "i386"]])


class MakeTest(unittest.TestCase):
    """make in a folder whose entries link to the tree's, cmake and g++
    missing, as root for tools/needs."""

    def make(self, args, **env):
        fakes = Fakes(self)
        tree = os.path.join(fakes.dir, "tree")
        os.makedirs(tree)
        for entry in os.listdir(ROOT):
            if entry != ".git" and not entry.startswith(("build", "dist")):
                os.symlink(os.path.join(ROOT, entry), os.path.join(tree, entry))
        return fakes, fakes.run(["make", "--no-print-directory"] + args, cwd=tree, **env)

    def test_the_set_up_goals_install_and_stop_on_failure(self):
        fakes, result = self.make(["run"], FAKE_INSTALL_STATUS="100", FAKE_KNOWN="cmake g++")
        self.assertEqual(fakes.calls()[:2], [UPDATE, INSTALL + ["cmake", "g++"]])
        self.assertEqual(result.returncode, 2)
        self.assertRegex(result.stderr.splitlines()[-1], r"^Makefile:\d+: \*\*\* " + re.escape(
            "needs: could not install cmake g++: apt-get install failed"
            " (its messages are above).  Stop."))

    def test_a_run_that_makes_nothing_installs_nothing(self):
        cases = [
            (["-n", "run"], "tools/needs --setup build"),
            (["--dry-run", "test"], "tools/needs --setup test"),
            (["-sn", "install", "lint"], "tools/needs --setup build lint"),
            (["-q", "run"], None),
            (["-t", "install"], None),
        ]
        for args, printed in cases:
            with self.subTest(args=args):
                fakes, result = self.make(args)
                self.assertEqual(fakes.calls(), [])
                self.assertNotIn("needs:", result.stdout + result.stderr)
                lines = result.stdout.splitlines()
                if printed is None:
                    self.assertNotIn("tools/needs", result.stdout)
                else:
                    self.assertEqual((result.returncode, lines[:1]), (0, [printed]))

    def test_goals_outside_the_set_up_list_install_nothing(self):
        for args in ([], ["build"], ["release"], ["test-plain"]):
            with self.subTest(args=args):
                fakes, result = self.make(args)
                self.assertEqual(fakes.calls(), [])
                self.assertNotIn("needs:", result.stdout + result.stderr)
                self.assertIn("cmake", result.stderr)


if __name__ == "__main__":
    harness.main()
