# SPDX-License-Identifier: MIT
"""zerosweep ended by a signal: a sweep of many empty files is ended by
hangup, interrupt or termination at a random moment, again and again, and
no file may be left under the hidden name that the sweep moves a file to
while it makes sure of it; every file left is one of those made, still
empty, under its own name. The runs are counted, not timed: each round
makes the files afresh and starts a sweep whose standard error is a
terminal, where each name shows as the sweep comes to it, and sends the
signal once a name drawn at random has shown, wherever the sweep is by
then, however busy the machine. The seed of the draws is printed, so that
a failing series can be run again (SIGNAL_TEST_SEED)."""

import errno
import os
import random
import re
import select
import signal
import subprocess
import sys
import unittest

import harness

ZEROSWEEP = os.environ["ZEROSWEEP"]
SIGNALS = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)
FILES = 400
NAMES = [b"f%03d" % i for i in range(FILES)]
HIDDEN = re.compile(rb"\A\.deleting\.")
SHOWN = b"File: "  # the start of each name's progress line
TIMEOUT = 60  # seconds for one sweep at the most
# A kill lands in the middle of a sweep in most rounds; fewer than this
# share of such rounds means that the signals missed the sweeps.
LEAST_IN_THE_MIDDLE = 0.5


def default_signals():
    """The signals' default actions, unblocked, whatever the test was
    started with: a preexec_fn."""
    for number in SIGNALS:
        signal.signal(number, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, SIGNALS)


def make_files(path):
    for name in NAMES:
        os.close(os.open(os.path.join(path, name),
                         os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644))


def empty_directory(path):
    for name in os.listdir(path):
        os.unlink(os.path.join(path, name))


def read_terminal(master):
    """What the terminal shows next, or b"" once the sweep closed it."""
    if not select.select([master], [], [], TIMEOUT)[0]:
        raise AssertionError("the sweep showed nothing for %d s" % TIMEOUT)
    try:
        return os.read(master, 4096)
    except OSError as e:
        if e.errno != errno.EIO:
            raise
        return b""


def sweep_killed(wrapper, path, number, after):
    """Runs a sweep in path with its standard error on a terminal and sends
    it the signal number once after names have shown; its exit status."""
    master, slave = os.openpty()
    try:
        process = subprocess.Popen(list(wrapper) + [ZEROSWEEP], cwd=path,
                                   stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=slave,
                                   preexec_fn=default_signals)
        os.close(slave)
        shown = b""
        while shown.count(SHOWN) < after:
            chunk = read_terminal(master)
            if not chunk:
                break
            shown += chunk
        process.send_signal(number)
        while read_terminal(master):
            pass
        return process.wait(timeout=TIMEOUT)
    finally:
        os.close(master)


class SignalTest(unittest.TestCase):

    def test_a_signal_leaves_no_hidden_entry(self):
        self.kill_sweeps((), 200)

    def test_nor_where_the_exclusive_rename_is_refused(self):
        refused = os.environ.get("RENAME_REFUSED")
        if not refused or subprocess.run(
                [refused, "EINVAL", "/bin/true"]).returncode != 0:
            self.skipTest("no seccomp filter can be set here")
        self.kill_sweeps((refused, "EINVAL"), 60)

    def kill_sweeps(self, wrapper, rounds):
        scratch = harness.Scratch(self)
        seed = int(os.environ.get("SIGNAL_TEST_SEED", random.randrange(1 << 32)))
        print("seed %d" % seed, file=sys.stderr)
        draws = random.Random(seed)
        left_hidden = []
        in_the_middle = 0
        for round in range(rounds):
            number = SIGNALS[round % len(SIGNALS)]
            make_files(scratch.path)
            status = sweep_killed(wrapper, scratch.path, number,
                                  draws.randint(1, FILES))
            self.assertIn(status, (0, -number))
            names = os.listdir(scratch.path)
            hidden = [n for n in names if HIDDEN.match(n)]
            if hidden:
                left_hidden.append((round, signal.Signals(number).name, hidden))
            else:
                self.assertLessEqual(set(names), set(NAMES))
                for name in names:
                    self.assertEqual(os.path.getsize(scratch.at(name)), 0)
            if status == -number and 0 < len(names) < FILES:
                in_the_middle += 1
            empty_directory(scratch.path)
        print("%d of %d rounds killed in the middle of the sweep"
              % (in_the_middle, rounds), file=sys.stderr)
        if left_hidden:
            self.fail("%d rounds left hidden entries (seed %d), the first: %r"
                      % (len(left_hidden), seed, left_hidden[:3]))
        self.assertGreaterEqual(in_the_middle, LEAST_IN_THE_MIDDLE * rounds,
                                "the signals missed the sweeps")


if __name__ == "__main__":
    harness.main()
