# SPDX-License-Identifier: MIT
"""Races against zerosweep: while sweeps run one after another in a scratch
directory, another process renames a file with data over the name of an
empty one and back, holds a file open and writes to it later, or opens an
empty file again and again. No file with data may ever disappear, neither
may a file that another process holds open, and every sweep ends normally.
Each race lasts a fixed number of sweeps, whatever the machine's speed,
and says on the standard error how much of the race it saw."""

import ctypes
import errno
import os
import subprocess
import sys
import threading
import time
import unittest

import harness

ZEROSWEEP = os.environ["ZEROSWEEP"]
SWEEPS = 300  # how many sweeps each race lasts
AT_FDCWD = -100
RENAME_EXCHANGE = 2
LIBC = ctypes.CDLL(None, use_errno=True)


def exchange(a, b):
    """Swaps the entries a and b in one step; 0, or the error number."""
    if not hasattr(LIBC, "renameat2"):
        return errno.ENOSYS
    if LIBC.renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0:
        return 0
    return ctypes.get_errno()


class Sweeps:
    """Runs zerosweep in a directory SWEEPS times, one after another on a
    thread of its own (or until stopped); counts the sweeps done and the
    files they removed."""

    def __init__(self, test, path, wrapper=()):
        self.test, self.path, self.wrapper = test, path, list(wrapper)
        self.done = 0
        self.removed = 0
        self.failures = []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.loop)
        self.thread.start()
        test.addCleanup(self.stop)

    def running(self):
        """Whether sweeps are still to come."""
        return self.thread.is_alive()

    def loop(self):
        while self.done < SWEEPS and not self.stopping.is_set():
            run = harness.run(self.wrapper + [ZEROSWEEP], self.path, timeout=60)
            # A file held open is not deleted, and that is a status of 1.
            if run.returncode not in (0, 1) or run.stdout:
                self.failures.append((run.returncode, run.stdout))
            self.removed += run.stderr.count(b" .. Removed")
            self.done += 1

    def stop(self):
        self.stopping.set()
        self.thread.join()

    def report(self, race, **counts):
        """Says on the standard error what the race saw, after its sweeps."""
        seen = ", ".join("%s %d" % item for item in counts.items())
        print("%s: %d sweeps, %d files removed, %s"
              % (race, self.done, self.removed, seen), file=sys.stderr)


def rename_wrappers():
    """The ways to run the sweep, (label, wrapper, why it can't run here or
    None): as it is, and on a system that refuses the exclusive rename."""
    refused = os.environ.get("RENAME_REFUSED")
    reason = None
    if not refused or subprocess.run([refused, "EINVAL", "/bin/true"]).returncode != 0:
        reason = "no seccomp filter can be set here"
    return [("exclusive rename", (), None),
            ("exclusive rename refused", (refused, "EINVAL"), reason)]


class RaceTest(unittest.TestCase):

    def test_a_file_renamed_over_the_empty_file_is_never_deleted(self):
        for label, wrapper, reason in rename_wrappers():
            with self.subTest(label):
                if reason:
                    self.skipTest(reason)
                self.race_renames(wrapper)

    def race_renames(self, wrapper):
        scratch = harness.Scratch(self)
        scratch.file(b"a")
        scratch.file(b"b")
        if exchange(scratch.at(b"a"), scratch.at(b"b")) != 0:
            self.skipTest("this system can't exchange two names in one step")
        os.unlink(scratch.at(b"a"))
        os.unlink(scratch.at(b"b"))
        at = scratch.at
        data = b"a file with data"
        # The hidden name is never swept: the file with data goes back and
        # forth between it and the name of an empty file that is.
        scratch.file(b".data", data)
        victim = 0
        scratch.file(b"v0")
        sweeps = Sweeps(self, scratch.path, wrapper)
        exchanges = held_aside = 0
        while sweeps.running():
            name = b"v%d" % victim
            error = exchange(at(name), at(b".data"))
            if error == 0:
                exchanges += 1
                continue
            self.assertEqual(error, errno.ENOENT)
            if os.path.getsize(at(b".data")) == 0:
                # The file with data is under the swept name, which is
                # gone: the sweep holds it aside and must bring it back.
                held_aside += 1
                while not os.path.lexists(at(name)) and sweeps.running():
                    time.sleep(0.001)
            else:
                # The empty file went: carry on with a new one.
                victim += 1
                scratch.file(b"v%d" % victim)
        sweeps.stop()
        sweeps.report("renames", exchanges=exchanges, held_aside=held_aside)
        self.assertEqual(sweeps.failures, [])
        self.assertEqual(sweeps.done, SWEEPS)
        self.assertGreater(sweeps.removed, 0, "no sweep removed anything")
        with_data = [n for n in os.listdir(scratch.path)
                     if os.path.getsize(at(n)) != 0]
        self.assertEqual(len(with_data), 1, "the file with data is gone")
        self.assertIn(with_data[0], (b".data", b"v%d" % victim))
        self.assertEqual(scratch.read(with_data[0]), data)
        for name in os.listdir(scratch.path):
            self.assertRegex(name, rb"\A(\.data|v\d+)\Z")

    def test_a_file_held_open_is_never_deleted(self):
        scratch = harness.Scratch(self)
        refusal = harness.write_lease_refusal(scratch.path)
        if refusal:
            self.skipTest(refusal)
        scratch.directory(b"written")
        sweeps = Sweeps(self, scratch.path)
        lost = []
        round = 0
        while sweeps.running():
            name = b"w%d" % round
            data = b"written in round %d" % round
            # The file takes the swept name only once it is held open.
            fd = os.open(scratch.at(b".new"),
                         os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644)
            os.rename(scratch.at(b".new"), scratch.at(name))
            # Every other round holds the file through whole sweeps; the
            # others write to it at once, while a sweep may be at it.
            if round % 2 == 0:
                start = sweeps.done
                while sweeps.done < start + 2 and sweeps.running():
                    time.sleep(0.001)
            os.write(fd, data)
            os.close(fd)
            try:
                os.rename(scratch.at(name), scratch.at(b"written/" + name))
            except FileNotFoundError:
                lost.append(name)
            round += 1
        sweeps.stop()
        sweeps.report("files held open", files=round)
        self.assertEqual(sweeps.failures, [])
        self.assertEqual(sweeps.done, SWEEPS)
        self.assertEqual(lost, [])
        for i in range(round):
            self.assertEqual(scratch.read(b"written/w%d" % i),
                             b"written in round %d" % i)

    def test_opening_the_file_meanwhile_never_ends_the_sweep(self):
        # An open while the sweep holds its lease breaks the lease, which the
        # system announces to the sweep by a signal.
        scratch = harness.Scratch(self)
        target = scratch.at(b"e")
        sweeps = Sweeps(self, scratch.path)
        opened = 0
        while sweeps.running():
            try:
                os.close(os.open(target, os.O_RDONLY))
                opened += 1
            except FileNotFoundError:
                scratch.file(b".new")
                os.rename(scratch.at(b".new"), target)
        sweeps.stop()
        sweeps.report("opens", opens=opened)
        self.assertEqual(sweeps.failures, [])
        self.assertEqual(sweeps.done, SWEEPS)
        self.assertGreater(opened, 0)


if __name__ == "__main__":
    harness.main()
