# SPDX-License-Identifier: MIT
"""What the end-to-end scripts share: a fresh scratch directory for a test,
removed after it; runs of a program with a time limit, its standard output,
standard error and exit status captured; snapshots of a scratch
directory, to check that a run left nothing behind and changed nothing; and
the main program of a test script, which tells ctest whether its tests ran,
failed or were all skipped."""

import fcntl
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

# The exit status that the test registration takes for "skipped".
SKIPPED = 77

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)


def project_version():
    """The version of the project() line of CMakeLists.txt, the one place
    it is written: the banner, the manual pages and the packages take it
    from there."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"^project\(kwpeek VERSION ([0-9.]+)[ )]", f.read(),
                         re.MULTILINE).group(1)


def run(argv, cwd, timeout, stdin=None, stdout=subprocess.PIPE,
        preexec_fn=None, env=None):
    """Runs argv as the argument vector (no shell) in cwd, killed and an
    error after timeout seconds. stdin: the bytes of its standard input, or
    None for /dev/null. stdout: subprocess.PIPE to capture it, or a file or
    descriptor to write to. The standard error is captured. env: the
    environment, or None for this process's. Returns the
    subprocess.CompletedProcess."""
    if stdin is None:
        stdin_args = {"stdin": subprocess.DEVNULL}
    else:
        stdin_args = {"input": stdin}
    return subprocess.run(argv, cwd=cwd, timeout=timeout, stdout=stdout,
                          stderr=subprocess.PIPE, preexec_fn=preexec_fn,
                          env=env, **stdin_args)


NOBODY = 65534  # the unprivileged user a privileged test runs a program as


def unprivileged():
    """Makes the process NOBODY's: a preexec_fn for run."""
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def program_for_unprivileged(test, program, args=()):
    """A copy of program that NOBODY can run, in a fresh folder that user
    can enter (the build's may lie in a home only its owner enters),
    removed after test; skips test where a run of it with args as that
    user, in that folder, fails or can't start."""
    name = os.path.basename(os.fsencode(program))
    folder = os.fsencode(tempfile.mkdtemp(prefix=os.fsdecode(name) + "-program-"))
    test.addCleanup(remove_tree, folder)
    os.chmod(folder, 0o755)
    copy = os.path.join(folder, name)
    shutil.copy(program, copy)
    os.chmod(copy, 0o755)
    cannot = "can't run a program as uid %d here: " % NOBODY
    try:
        done = run([copy, *args], folder, timeout=60, preexec_fn=unprivileged)
    except subprocess.SubprocessError:
        test.skipTest(cannot + "this process may not become that user")
    except OSError as e:
        test.skipTest(cannot + str(e))
    if done.returncode != 0:
        test.skipTest(cannot + "exit status %d" % done.returncode)
    return copy

def remove_tree(path):
    """Removes path and everything below it, whatever modes a test left on
    the entries; links are removed, never followed."""
    for root, dirs, files in os.walk(path):
        for name in dirs + files:
            entry = os.path.join(root, name)
            if not os.path.islink(entry):
                os.chmod(entry, 0o755 if name in dirs else 0o644)
    shutil.rmtree(path, ignore_errors=True)


def writable(directory):
    """Whether this user makes entries in directory, whatever its mode."""
    probe = os.path.join(directory, b".write-probe")
    try:
        os.close(os.open(probe, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o600))
    except OSError:
        return False
    os.unlink(probe)
    return True


class Scratch:
    """A fresh directory for one test, removed when the test ends. Paths
    are bytes; names may be given as str or bytes."""

    prefix = "e2e-scratch-"  # the start of the directory's name

    def __init__(self, test):
        self.test = test
        self.path = os.fsencode(tempfile.mkdtemp(prefix=self.prefix))
        test.addCleanup(remove_tree, self.path)

    def at(self, name):
        """The path of name, relative to the directory."""
        return os.path.join(self.path, os.fsencode(name))

    def file(self, name, data=b""):
        """Makes the file name holding exactly data, with the directories
        above it that are missing; returns self."""
        path = self.at(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return self

    def directory(self, name):
        """Makes the directory name, and those above it; returns self."""
        os.makedirs(self.at(name), exist_ok=True)
        return self

    def link(self, name, target):
        """Makes name a symbolic link to target; returns self."""
        os.symlink(target, self.at(name))
        return self

    def read(self, name):
        with open(self.at(name), "rb") as f:
            return f.read()

    def snapshot(self):
        """Every entry below the directory, by its path relative to it, with
        its mode (kind included) and contents: a file's bytes, a link's
        target, None for anything else. Taking it moves the access and
        status change times of the files."""
        result = {}
        for root, dirs, files in os.walk(self.path):
            for name in dirs + files:
                path = os.path.join(root, name)
                st = os.lstat(path)
                if stat.S_ISREG(st.st_mode):
                    os.chmod(path, st.st_mode | stat.S_IRUSR)
                    with open(path, "rb") as f:
                        contents = f.read()
                    os.chmod(path, st.st_mode)
                elif stat.S_ISLNK(st.st_mode):
                    contents = os.readlink(path)
                else:
                    contents = None
                result[os.path.relpath(path, self.path)] = (st.st_mode,
                                                            contents)
        return result

    def assert_holds(self, before, made=(), msg=None):
        """Asserts that the directory holds exactly the entries of before, a
        snapshot() of it, each unchanged, and besides them the entries named
        in made."""
        after = self.snapshot()
        made = {os.fsencode(name) for name in made}
        self.test.assertEqual(sorted(after), sorted(set(before) | made),
                              msg or "entries left in or gone from the "
                              "scratch directory")
        for name, entry in before.items():
            self.test.assertEqual(after[name], entry,
                                  msg or "%r changed" % name)


def emulator():
    """The user-mode emulator that the programs run under, as qemu-s390x
    (KWPEEK_EMULATOR: each program given is then a launcher that starts
    the one built for that processor under it), or None."""
    return os.environ.get("KWPEEK_EMULATOR") or None


def program_file(program):
    """The file of program's own code: program itself, or under an
    emulator the one of its name that the launcher starts, in the folder
    KWPEEK_GUESTS, a str or bytes as program is."""
    if not emulator():
        return program
    guests = os.environ["KWPEEK_GUESTS"]
    if isinstance(program, bytes):
        guests = os.fsencode(guests)
    return os.path.join(guests, os.path.basename(program))


def capabilities():
    """The capabilities that the programs were built with where a system
    may lack them (leases, renameat2, ...), as the build lists them."""
    return set(filter(None, os.environ.get("KWPEEK_CAPABILITIES", "").split(",")))


def write_lease_refusal(directory):
    """Why the programs can't hold a write lease on a file of this user's
    in directory, or None when they can: they were built without leases,
    or the system or its file system grants none."""
    if "leases" not in capabilities():
        return "the programs were built without leases"
    if not hasattr(fcntl, "F_SETLEASE"):
        return "this system has no leases"
    probe = os.path.join(directory, b".lease-probe")
    fd = os.open(probe, os.O_CREAT | os.O_RDWR, 0o644)
    try:
        fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
        return None
    except OSError as e:
        return "no write lease is granted on this file system: %s" % e
    finally:
        os.close(fd)
        os.unlink(probe)


def fixed_entropy(log):
    """The environment of a run whose getentropy gives known bytes (the
    preloaded tests/tools/fixed_entropy.cpp) and notes each call in the file
    log. GCC's AddressSanitizer, itself a shared library, is told not to
    insist on coming first."""
    asan = os.environ.get("ASAN_OPTIONS")
    return dict(os.environ, LD_PRELOAD=os.environ["FIXED_ENTROPY"],
                FIXED_ENTROPY_LOG=log,
                ASAN_OPTIONS=":".join(filter(None, [asan,
                                                    "verify_asan_link_order=0"])))


def read_or_empty(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def need(test, path):
    """Skips test, saying why, when this system has no path (/proc,
    /dev/full: what the test watches or writes to is Linux's)."""
    if not os.path.exists(path):
        test.skipTest("this system has no %s" % path)


def process_state(pid):
    """The scheduler state letter of the process pid, from /proc."""
    with open("/proc/%d/stat" % pid, "rb") as f:
        return f.read().rsplit(b")", 1)[1].split()[0]


def holds_open(pid, path):
    """Whether the process pid has path open, as its descriptors in /proc
    show."""
    folder = "/proc/%d/fd" % pid
    try:
        return any(os.readlink(os.path.join(folder, fd)) == os.fsdecode(path)
                   for fd in os.listdir(folder))
    except OSError:
        return False


def written_while_reading_fifo(argv, cwd, fifo, output, stderr, env=None,
                               timeout=60):
    """Runs argv in cwd with its standard output the new file output while
    the FIFO fifo, which argv names after its other files, has a writer, so
    that the run waits reading it; stderr: "output" for that same file, a
    path for a file of its own, None for the null device. Returns the size
    of output once the run waits there (every file before the FIFO is
    listed by then), and the exit status once the writer went."""
    fifo = os.path.realpath(fifo)
    writer = os.open(fifo, os.O_RDWR)
    try:
        with open(output, "wb") as out:
            errors = (out if stderr == "output" else subprocess.DEVNULL
                      if stderr is None else open(stderr, "wb"))
            try:
                process = subprocess.Popen(argv, cwd=cwd, env=env,
                                           stdin=subprocess.DEVNULL,
                                           stdout=out, stderr=errors)
            finally:
                if errors not in (out, subprocess.DEVNULL):
                    errors.close()
        try:
            deadline = time.monotonic() + timeout
            while not (process_state(process.pid) == b"S"
                       and holds_open(process.pid, fifo)):
                if process.poll() is not None:
                    raise AssertionError("the run ended before it read the FIFO")
                if time.monotonic() > deadline:
                    raise AssertionError("the run never read the FIFO")
                time.sleep(0.005)
            written = os.path.getsize(output)
            os.close(writer)
            writer = None
            return written, process.wait(timeout)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
    finally:
        if writer is not None:
            os.close(writer)


def check_held_back(test, argv, cwd, fifo, output, stderr, held, expected,
                    env=None):
    """Runs argv as written_while_reading_fifo does and checks that
    output held held bytes while the run waited, that the run ended with
    status 0, and that output then held what a run into pipes gives,
    expected (its output and error): the output, or when the standard
    error wrote to the same file as many bytes as both, the output's first
    held bytes first."""
    out, err = expected
    written, status = written_while_reading_fifo(argv, cwd, fifo, output,
                                                 stderr, env=env)
    test.assertEqual((written, status), (held, 0))
    with open(output, "rb") as f:
        got = f.read()
    if stderr == "output":
        test.assertEqual(len(got), len(out) + len(err))
        test.assertTrue(got.startswith(out[:held]))
    else:
        test.assertEqual(got, out)


class _Result(unittest.TextTestResult):
    """A text result that also counts the tests and subtests that passed."""

    passed = 0

    def addSuccess(self, test):
        super().addSuccess(test)
        self.passed += 1

    def addSubTest(self, test, subtest, outcome):
        super().addSubTest(test, subtest, outcome)
        if outcome is None:
            self.passed += 1


def main():
    """Runs the calling script's tests (those named on the command line, or
    all) and exits: status 1 when any failed or none was found; SKIPPED when
    not one test or subtest passed and some were skipped; 0 when some
    passed and none failed. Every skip is named with its reason on the
    standard error, so a test whose cases were skipped in part passes and
    says which; ctest registers each test method on its own, so that a
    whole test that can't run here shows as skipped."""
    runner = unittest.TextTestRunner(resultclass=_Result)
    result = unittest.main(module="__main__", testRunner=runner,
                           exit=False).result
    for test, reason in result.skipped:
        print("skipped %s: %s" % (test.id(), reason), file=sys.stderr)
    if not result.wasSuccessful():
        sys.exit(1)
    if result.passed == 0 and not result.skipped:
        print("no test ran", file=sys.stderr)
        sys.exit(1)
    sys.exit(SKIPPED if result.passed == 0 else 0)
