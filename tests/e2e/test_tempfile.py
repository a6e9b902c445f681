# SPDX-License-Identifier: MIT
"""End-to-end tests of kwpeek's temporary file on POSIX: made without a
name where the system can (O_TMPFILE), else under a fresh name unlinked as
it is made (forced here by tmpfile_refused where the build has the first
way). Either way the listing is byte for byte the same; without a name the
folder keeps its entries and its modification time; and under names, one
found taken at its creation is passed over for a fresh one, within the
bound of tries, then in TMPDIR. The randomness of the names is made known
by a preloaded getentropy (tests/tools/fixed_entropy.cpp): its call k gives
bytes k, so the name idaaaaaa, then idbbbbbb, and so on."""

import os
import string
import unittest

import harness
import packharness as ph
from expected import header
from packharness import Scratch, lzpack

KEYWORDS = [b"$Id: tmp%d.c 1.%d 1994/03/12 10:00:07 kwp Exp $" % (i, i)
            for i in range(3)]
# The letter of each call's bytes, as the names take them.
LETTERS = (string.ascii_lowercase + string.digits).encode()


def setUpModule():
    ph.require_programs()


def packed(seed):
    return lzpack.build_packed(ph.program_image(3000 + seed, KEYWORDS[:seed + 1],
                                                seed=seed), [0x10], 91).data


def run_kwpeek(scratch, args, wrapper=None, env=None):
    return harness.run(([wrapper] if wrapper else []) + [ph.KWPEEK] + args,
                       scratch.path, timeout=ph.TIMEOUT, env=env)


def unlinked_way(test):
    """The wrapper that makes kwpeek take the way with names, None where
    that is the way as built; skips the test where it can't be had."""
    ways = dict(ph.temporary_ways())
    if "o_tmpfile" not in harness.capabilities():
        return None
    if "unlinked at once" not in ways:
        test.skipTest("no seccomp filter can refuse O_TMPFILE here")
    return ways["unlinked at once"]


class EitherWay(unittest.TestCase):

    def test_the_samples_are_listed_alike_either_way(self):
        ways = ph.temporary_ways()
        if len(ways) < 2:
            self.skipTest("one way of making the temporary file here: "
                          "built without O_TMPFILE, or no seccomp filter")
        folder = os.path.join(ph.SAMPLES_DIR, "realpacked")
        if not os.path.isdir(folder):
            self.skipTest("no samples at " + folder)
        files = {}
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), "rb") as f:
                files[name] = f.read()
        s = Scratch(self, files)
        for args in (["*.*"], ["-q", "*.*"]):
            with self.subTest(args=args):
                results = [run_kwpeek(s, args, wrapper) for _, wrapper in ways]
                s.check()
                first = results[0]
                self.assertIn(b" (packed):\r\n", first.stdout)
                self.assertEqual(first.returncode, 0)
                for (way, _), r in zip(ways[1:], results[1:]):
                    self.assertEqual((r.stdout, r.stderr, r.returncode),
                                     (first.stdout, first.stderr, 0), way)


class FolderUntouched(unittest.TestCase):

    def test_the_folder_keeps_its_entries_and_its_time(self):
        if "o_tmpfile" not in harness.capabilities():
            self.skipTest("built without O_TMPFILE")
        s = Scratch(self, {"one.exe": packed(0), "two.exe": packed(1)})
        try:
            os.close(os.open(s.path, os.O_TMPFILE | os.O_RDWR, 0o600))
        except OSError as e:
            self.skipTest("this file system refuses O_TMPFILE: %s" % e)
        old = 1_000_000_000 * 10**9
        for way, wrapper in ph.temporary_ways():
            with self.subTest(way=way):
                os.utime(s.path, ns=(old, old))
                r = run_kwpeek(s, ["one.exe", "two.exe"], wrapper)
                self.assertIn(header(b"two.exe", True), r.stdout)
                s.check()
                changed = os.stat(s.path).st_mtime_ns != old
                # The way with names writes to the folder: the test sees it.
                self.assertEqual(changed, wrapper is not None)


class TakenNames(unittest.TestCase):

    def run_with_known_names(self, s, args, wrapper, tmpdir):
        log = os.path.join(harness.Scratch(self).path, b"calls")
        env = dict(harness.fixed_entropy(log), TMPDIR=tmpdir)
        r = run_kwpeek(s, args, wrapper, env)
        return r, harness.read_or_empty(log)

    def preload_refusal(self, wrapper):
        if not harness.capabilities() & {"getentropy", "getentropy_sys_random"}:
            return "the programs were built to read the random device"
        s = Scratch(self, {"one.exe": packed(0)})
        folder = harness.Scratch(self).path
        _, calls = self.run_with_known_names(s, ["one.exe"], wrapper, folder)
        if calls == b"":
            return "the preloaded getentropy never reaches kwpeek here"
        return None

    def test_a_taken_name_is_passed_over(self):
        wrapper = unlinked_way(self)
        reason = self.preload_refusal(wrapper)
        if reason:
            self.skipTest(reason)
        files = {"one.exe": packed(0), "two.exe": packed(1),
                 "three.exe": packed(2)}
        args = ["one.exe", "two.exe", "three.exe"]
        expected = run_kwpeek(Scratch(self, files), args)
        # one.exe meets idaaaaaa and idbbbbbb taken and gets idcccccc,
        # two.exe meets iddddddd taken and gets ideeeeee, three.exe gets
        # idffffff: none tries a name made before first.
        taken = {"idaaaaaa": b"someone's", "idbbbbbb": b"", "iddddddd": b"x"}
        s = Scratch(self, dict(files, **taken))
        tmpdir = harness.Scratch(self).path
        r, calls = self.run_with_known_names(s, args, wrapper, tmpdir)
        s.check()
        self.assertEqual(os.listdir(tmpdir), [])
        self.assertEqual((r.stdout, r.stderr, r.returncode),
                         (expected.stdout, expected.stderr, 0))
        self.assertEqual(calls, b"6\n" * 6)

    def test_the_tries_end_at_their_bound_then_the_folder_serves(self):
        # Every name the first hundred calls make is taken (call k makes
        # the name of its letter k % 36): the file goes to TMPDIR under the
        # next one.
        wrapper = unlinked_way(self)
        reason = self.preload_refusal(wrapper)
        if reason:
            self.skipTest(reason)
        taken = {b"id" + bytes([c]) * 6: b"" for c in LETTERS}
        s = Scratch(self, {**taken, b"one.exe": packed(0)})
        expected = run_kwpeek(Scratch(self, {"one.exe": packed(0)}), ["one.exe"])
        tmpdir = harness.Scratch(self).path
        r, calls = self.run_with_known_names(s, ["one.exe"], wrapper, tmpdir)
        s.check()
        self.assertEqual(os.listdir(tmpdir), [])
        self.assertEqual((r.stdout, r.stderr, r.returncode),
                         (expected.stdout, expected.stderr, 0))
        self.assertEqual(calls, b"6\n" * 101)


if __name__ == "__main__":
    harness.main()
