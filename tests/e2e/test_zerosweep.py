# SPDX-License-Identifier: MIT
"""End-to-end tests of zerosweep: the program runs in a fresh scratch
directory; its standard error is compared byte for byte, its standard output
must stay empty, and the directory must hold afterwards exactly what it held
before, less the zero-length ordinary files, every kept entry unchanged down
to its time stamps. A file that could not be deleted keeps its plain name
line and makes the exit status 1; a failing display or closed standard
handles never change what is deleted."""

import ctypes
import fcntl
import os
import shutil
import signal
import socket
import stat
import struct
import subprocess
import unittest

import harness
from expected import END, REMOVED, characters, name_line

ZEROSWEEP = os.environ["ZEROSWEEP"]

# Distinct access and modification times, far from the time of the run.
OLD_TIMES_NS = (1_000_000_000 * 10**9, 1_100_000_000 * 10**9)


class Scratch(harness.Scratch):
    """A scratch directory built from entries; remembers the contents of
    the files it made, and tells every top-level entry's state, so that what
    happened to them can be checked."""

    prefix = "zerosweep-"

    def __init__(self, test):
        super().__init__(test)
        self.contents = {}

    def file(self, name, data=b"", mode=0o644):
        """A file as harness.Scratch.file makes it, of the given mode and
        with old time stamps."""
        super().file(name, data)
        os.chmod(self.at(name), mode)
        os.utime(self.at(name), ns=OLD_TIMES_NS)
        self.contents[name] = data

    def fifo(self, name):
        os.mkfifo(self.at(name))

    def socket(self, name):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(self.at(name))
        s.close()

    def state(self):
        """Every top-level entry with what identifies and describes it, time
        stamps included; unlike snapshot(), it reads no entry."""
        result = {}
        for name in os.listdir(self.path):
            st = os.lstat(self.at(name))
            result[name] = (st.st_ino, st.st_mode, st.st_size, st.st_mtime_ns,
                            st.st_atime_ns, st.st_ctime_ns)
        return result

    def sweep_order(self):
        """The names in the directory's own order that the sweep shows:
        ordinary, not hidden, not links."""
        return [n for n in os.listdir(self.path)
                if not n.startswith(b".")
                and stat.S_ISREG(os.lstat(self.at(n)).st_mode)]

    def expected_sweep(self):
        """The expected output and the names to be removed, from the
        directory's own order: a zero-length file goes when it opens for
        reading and writing, which a read-only one (the owner's write bit
        clear) never does, nor one this user may not read and write."""
        out, removed = b"", set()
        for name in self.sweep_order():
            out += name_line(name)
            st = os.lstat(self.at(name))
            if (st.st_size == 0 and st.st_mode & stat.S_IWUSR
                    and os.access(self.at(name), os.R_OK | os.W_OK)):
                out += REMOVED
                removed.add(name)
        return out + END, removed


class SweepTestCase(unittest.TestCase):
    """Runs of the sweep and what they must leave."""

    def sweep(self, scratch, args=(), status=0, preexec_fn=None,
              program=ZEROSWEEP, env=None):
        """Runs program (zerosweep) in the scratch directory, in the
        environment env (None: this process's); checks the exit status and
        the empty standard output; returns the standard error."""
        run = harness.run([program, *args], scratch.path, timeout=60,
                          preexec_fn=preexec_fn, env=env)
        self.assertEqual(run.returncode, status)
        self.assertEqual(run.stdout, b"")
        return run.stderr

    def assert_swept(self, scratch, expected_err, removed, args=(), status=0,
                     preexec_fn=None, program=ZEROSWEEP, env=None):
        """Runs the sweep; the output must be expected_err and the exit
        status status, the names in removed must be gone and every other
        entry exactly as before."""
        before = scratch.state()
        self.assertLessEqual(removed, set(before))
        self.assertEqual(self.sweep(scratch, args, status, preexec_fn,
                                    program, env), expected_err)
        after = scratch.state()
        self.assertEqual(set(after), set(before) - removed)
        for name, entry in after.items():
            self.assertEqual(entry, before[name], name)
        for name, data in scratch.contents.items():
            if name not in removed:
                # A kept file this user may not read is made readable for
                # the look, once its state has been compared.
                mode = os.lstat(scratch.at(name)).st_mode
                os.chmod(scratch.at(name), mode | stat.S_IRUSR)
                with open(scratch.at(name), "rb") as f:
                    self.assertEqual(f.read(), data, name)
                os.chmod(scratch.at(name), mode)


class ZerosweepTest(SweepTestCase):

    def test_empty_directory(self):
        self.assert_swept(Scratch(self), END, set())

    def test_entries_that_are_not_ordinary_files_are_neither_shown_nor_touched(self):
        outside = Scratch(self)
        outside.file(b"empty")
        cases = [
            ("empty subdirectory", lambda s: s.directory(b"sub")),
            ("subdirectory holding an empty file",
             lambda s: (s.directory(b"sub"), s.file(b"sub/inner"))),
            ("hidden empty file", lambda s: s.file(b".hidden")),
            ("hidden directory", lambda s: s.directory(b".cache")),
            ("FIFO", lambda s: s.fifo(b"pipe")),
            ("socket", lambda s: s.socket(b"sock")),
            ("link to an empty file in a subdirectory",
             lambda s: (s.directory(b"sub"), s.file(b"sub/target"),
                        s.link(b"link", b"sub/target"))),
            ("link to an empty file elsewhere",
             lambda s: s.link(b"link", outside.at(b"empty"))),
            ("dangling link", lambda s: s.link(b"link", b"nowhere")),
            ("link to a directory", lambda s: s.link(b"link", b".")),
        ]
        for label, build in cases:
            with self.subTest(label):
                scratch = Scratch(self)
                build(scratch)
                self.assert_swept(scratch, END, set())
        self.assertEqual(os.path.getsize(outside.at(b"empty")), 0)

    def test_one_file(self):
        long_name = b"a-rather-long-name.data"
        max_name = b"n" * 255
        # A file its owner may write but not read opens for reading and
        # writing only for a user who may open any file.
        probe = Scratch(self)
        probe.file(b"wo", mode=0o200)
        wo_opens = opens_for_update(probe.at(b"wo"))
        cases = [
            # name, contents, mode, expected output, removed
            (b"keep", b"x", 0o644, b"\rFile:         keep" + END, False),
            (b"eof", b"\x1a", 0o644, b"\rFile:          eof" + END, False),
            (b"z", b"\x00", 0o644, b"\rFile:            z" + END, False),
            (b"a", b"", 0o644, b"\rFile:            a" + REMOVED + END, True),
            (b"abcdefgh.txt", b"", 0o644,
             b"\rFile: abcdefgh.txt" + REMOVED + END, True),
            (b"EMPTY.TXT", b"", 0o644, b"\rFile:    EMPTY.TXT" + REMOVED + END,
             True),
            (long_name, b"", 0o644, b"\rFile: a-rather-lon" + REMOVED + END,
             True),
            (long_name, b"data", 0o644, b"\rFile: a-rather-lon" + END, False),
            (max_name, b"", 0o644, b"\rFile: " + b"n" * 12 + REMOVED + END,
             True),
            (b"with space", b"", 0o644, b"\rFile:   with space" + REMOVED + END,
             True),
            (b"caf\xe9", b"", 0o644, b"\rFile:         caf\xe9" + REMOVED + END,
             True),
            # Names beyond ASCII: the field holds 12 UTF-8 characters, cut
            # only between them; a byte outside a well-formed sequence
            # counts as one.
            (b"\xc3\xa9.txt", b"", 0o644,
             b"\rFile:        \xc3\xa9.txt" + REMOVED + END, True),
            (b"abcdefghijk\xc3\xbc", b"", 0o644,
             b"\rFile: abcdefghijk\xc3\xbc" + REMOVED + END, True),
            (b"abcdefghijk\xc3\xbc.txt", b"", 0o644,
             b"\rFile: abcdefghijk\xc3\xbc" + REMOVED + END, True),
            ("日本語のファイル名です.txt".encode(), b"x", 0o644,
             b"\rFile: " + "日本語のファイル名です.".encode() + END, False),
            ("abcdefghijk\U0001f600z".encode(), b"", 0o644,
             b"\rFile: abcdefghijk\xf0\x9f\x98\x80" + REMOVED + END, True),
            (b"\xe9t\xe9\x80\xc3\xa9\xed\xa0\x80xyzw.txt", b"", 0o644,
             b"\rFile: \xe9t\xe9\x80\xc3\xa9\xed\xa0\x80xyzw" + REMOVED + END,
             True),
            (b"\xc0\xaf\xf5\x80\xf4\x90\x80\x80", b"", 0o644,
             b"\rFile:     \xc0\xaf\xf5\x80\xf4\x90\x80\x80" + REMOVED + END,
             True),
            (b"abcdefghijk\xe2\x82", b"", 0o644,
             b"\rFile: abcdefghijk\xe2" + REMOVED + END, True),
            (b"\xe2\x82\xac", b"", 0o644,
             b"\rFile:            \xe2\x82\xac" + REMOVED + END, True),
            # Lead byte 0xE0: U+0800 to U+0FFF (Devanagari here), three
            # bytes each.
            ("कखगघङचछजझञटठडढ.txt".encode(), b"", 0o644,
             "\rFile: कखगघङचछजझञटठ".encode() + REMOVED + END, True),
            ("abकcd.txt".encode(), b"", 0o644,
             "\rFile:    abकcd.txt".encode() + REMOVED + END, True),
            # The read-only mark is the owner's write bit, whoever runs.
            (b"ro.txt", b"", 0o444, b"\rFile:       ro.txt" + END, False),
            (b"ro.txt", b"", 0o466, b"\rFile:       ro.txt" + END, False),
            (b"wo.txt", b"", 0o200, b"\rFile:       wo.txt"
             + (REMOVED if wo_opens else b"") + END, wo_opens),
        ]
        for name, data, mode, expected, removed in cases:
            with self.subTest(name=name[:20], data=data, mode=oct(mode)):
                scratch = Scratch(self)
                scratch.file(name, data, mode)
                self.assert_swept(scratch, expected,
                                  {name} if removed else set())

    def test_mixed_files_in_directory_order(self):
        scratch = Scratch(self)
        for name in (b"e1", b"e2.c", b"empty.dat", b"twelve.chars",
                     b"twelve.charsX"):
            scratch.file(name)
        for name, data in ((b"k1", b"1"), (b"k2.txt", b"text\n"),
                           (b"abcdefghijkl", b"12 bytes"),
                           (b"abcdefghijklm", b"same field as above")):
            scratch.file(name, data)
        scratch.file(b"ro", b"", 0o444)
        scratch.file(b".hidden")
        scratch.directory(b"dir")
        scratch.link(b"link", b"e1")
        expected, removed = scratch.expected_sweep()
        self.assertEqual(removed, {b"e1", b"e2.c", b"empty.dat",
                                   b"twelve.chars", b"twelve.charsX"})
        self.assert_swept(scratch, expected, removed)
        # The link's target went, so the link now dangles; it stays.
        self.assertTrue(os.path.islink(scratch.at(b"link")))

    def test_each_name_covers_the_one_before_on_the_screen(self):
        # A terminal that shows UTF-8 (a byte outside a sequence as one
        # character) holds, after each name line, that name's field alone.
        scratch = Scratch(self)
        names = [b"abcdefghijklm", "z\u00e9.txt".encode(),
                 "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9".encode(),
                 b"\xe9", "\u65e5.c".encode(), b"x"]
        for name in names:
            scratch.file(name, b"kept")
        err = self.sweep(scratch)
        lines = err[:-len(END)].split(b"\r")[1:]
        self.assertEqual(len(lines), len(names))
        screen = []
        for line, name in zip(lines, scratch.sweep_order()):
            text = line.decode("utf-8", "surrogateescape")
            screen[:len(text)] = text
            shown = b"".join(characters(name)[:12])
            self.assertEqual("".join(screen), "File: " + shown.decode(
                "utf-8", "surrogateescape").rjust(12), name)

    def test_words_on_the_command_line_change_nothing(self):
        scratch = Scratch(self)
        scratch.file(b"empty")
        scratch.file(b"full", b"data")
        scratch.directory(b"dir")
        scratch.file(b"dir/inner")
        expected, removed = scratch.expected_sweep()
        self.assert_swept(scratch, expected, removed,
                          args=["-q", "-?", "full", "dir", "*.*", "/"])

    def test_hundreds_of_files_each_seen_once(self):
        scratch = Scratch(self)
        for i in range(300):
            scratch.file(b"file%03d.dat" % i, b"" if i % 2 else b"%d" % i)
        expected, removed = scratch.expected_sweep()
        self.assertEqual(len(removed), 150)
        self.assert_swept(scratch, expected, removed)


def opens_for_update(path):
    """Whether this user opens the file path for reading and writing."""
    try:
        os.close(os.open(path, os.O_RDWR | os.O_NOFOLLOW))
        return True
    except OSError:
        return False


class NoLeaseTest(SweepTestCase):

    def test_file_of_another_owner_is_deleted_without_a_lease(self):
        # No lease is granted on another owner's file without the
        # capability; the moved entry is still checked and deleted.
        program = harness.program_for_unprivileged(self, ZEROSWEEP)
        scratch = Scratch(self)
        for name in (b"e1", b"e2"):
            scratch.file(name, mode=0o666)
        scratch.file(b"full", b"data", mode=0o666)
        os.chmod(scratch.path, 0o777)
        expected, removed = scratch.expected_sweep()
        self.assert_swept(scratch, expected, removed, preexec_fn=harness.unprivileged,
                          program=program)


class FailedDeleteTest(SweepTestCase):
    """An empty file that stays shows its plain name line, like a kept file,
    and makes the exit status 1; the other files are swept as usual."""

    def test_file_another_process_holds_open(self):
        for flags in (os.O_RDONLY, os.O_WRONLY, os.O_RDWR):
            with self.subTest(flags=flags):
                scratch = Scratch(self)
                refusal = harness.write_lease_refusal(scratch.path)
                if refusal:
                    self.skipTest(refusal)
                for name in (b"a", b"busy", b"z"):
                    scratch.file(name)
                scratch.file(b"full", b"data")
                held = os.open(scratch.at(b"busy"), flags)
                self.addCleanup(os.close, held)
                expected = b""
                for name in scratch.sweep_order():
                    expected += name_line(name)
                    if name != b"busy" and name != b"full":
                        expected += REMOVED
                self.assert_swept(scratch, expected + END, {b"a", b"z"},
                                  status=1)

    def unwritable(self, scratch):
        """Makes the scratch directory one whose entries can't be removed, in
        a way that holds for the user who runs the test; returns what the
        sweep must run with (a preexec_fn and the program), or skips the
        test."""
        os.chmod(scratch.path, 0o555)
        self.addCleanup(os.chmod, scratch.path, 0o755)
        if not harness.writable(scratch.path):
            return None, ZEROSWEEP
        # This user writes anywhere: mark the directory immutable, or else
        # run the sweep as an unprivileged user that owns the files but not
        # the directory.
        if shutil.which("chattr") and subprocess.run(
                ["chattr", "+i", scratch.path],
                stderr=subprocess.DEVNULL).returncode == 0:
            self.addCleanup(subprocess.run, ["chattr", "-i", scratch.path])
            if not harness.writable(scratch.path):
                return None, ZEROSWEEP
        program = harness.program_for_unprivileged(self, ZEROSWEEP)
        try:
            for name in os.listdir(scratch.path):
                os.chown(scratch.at(name), harness.NOBODY, harness.NOBODY)
            os.chmod(scratch.path, 0o755)
        except OSError as e:
            self.skipTest("no way to make an unwritable directory here: %s" % e)
        return harness.unprivileged, program

    def test_directory_the_user_cannot_write(self):
        # Empty files that stay get no mark and make the status 1; files
        # that are kept anyway (data, read-only) alone mean success.
        cases = [
            ((b"e1", b"e2.txt", b"abcdefgh.ijk"), 1),
            ((), 0),
        ]
        for empties, status in cases:
            with self.subTest(empties=empties):
                scratch = Scratch(self)
                for name in empties:
                    scratch.file(name)
                scratch.file(b"full", b"data")
                scratch.file(b"ro", b"", 0o444)
                preexec_fn, program = self.unwritable(scratch)
                expected = (b"".join(name_line(n) for n in scratch.sweep_order())
                            + END)
                self.assert_swept(scratch, expected, set(), status=status,
                                  preexec_fn=preexec_fn, program=program)


class DisplayFailureTest(SweepTestCase):
    """Whatever becomes of the display, the walk goes on to its end and
    removes every empty file, and no file ever receives the display."""

    def scratch(self, empty, kept):
        scratch = Scratch(self)
        for i in range(1, empty + 1):
            scratch.file(b"e%d" % i)
        for i in range(1, kept + 1):
            scratch.file(b"k%d" % i, b"kept %d" % i)
        return scratch

    def assert_removed_all_empty(self, scratch, run_sweep):
        """Runs the sweep by run_sweep(), which returns its exit status: it
        must be 0, every kept file exactly as before, every empty one gone."""
        before = scratch.state()
        self.assertEqual(run_sweep(), 0)
        after = scratch.state()
        self.assertEqual(set(after),
                         {n for n, e in before.items() if e[2] != 0})
        for name, entry in after.items():
            self.assertEqual(entry, before[name], name)
            self.assertEqual(scratch.read(name), scratch.contents[name])

    def test_closed_standard_handles(self):
        for closed in ((1, 2), (2,), (0, 2), (0, 1, 2)):
            with self.subTest(closed=closed):
                scratch = self.scratch(40, 0)

                def close_handles():
                    for handle in closed:
                        os.close(handle)

                def run_sweep():
                    run = harness.run([ZEROSWEEP], scratch.path, timeout=60,
                                      preexec_fn=close_handles)
                    self.assertEqual((run.stdout, run.stderr), (b"", b""))
                    return run.returncode
                self.assert_removed_all_empty(scratch, run_sweep)

    def test_failing_standard_error(self):
        harness.need(self, "/dev/full")
        def closed_pipe():
            read_end, write_end = os.pipe()
            os.close(read_end)
            return write_end

        def full_device():
            return os.open("/dev/full", os.O_WRONLY)

        for label, make_stderr in (("closed pipe", closed_pipe),
                                   ("full device", full_device)):
            with self.subTest(label):
                # Far more display than fits the stream's buffer.
                scratch = self.scratch(300, 5)
                stderr = make_stderr()
                self.addCleanup(os.close, stderr)

                def run_sweep():
                    return subprocess.run(
                        [ZEROSWEEP], cwd=scratch.path, timeout=60,
                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                        stderr=stderr).returncode
                self.assert_removed_all_empty(scratch, run_sweep)


class RenameRefusedTest(SweepTestCase):
    """Where the system refuses the exclusive rename (EINVAL on NFS and
    many FUSE file systems, ENOSYS on old kernels), the sweep still deletes
    every empty file, and only those."""

    def test_sweep_where_the_exclusive_rename_is_refused(self):
        refused = os.environ["RENAME_REFUSED"]
        if subprocess.run([refused, "EINVAL", "/bin/true"]).returncode != 0:
            self.skipTest("no seccomp filter can be set here")
        for error in ("EINVAL", "ENOSYS"):
            with self.subTest(error):
                scratch = Scratch(self)
                for name in (b"e1", b"e2.c", b"a-rather-long-name"):
                    scratch.file(name)
                scratch.file(b"k1", b"1")
                scratch.file(b"ro", b"", 0o444)
                expected, removed = scratch.expected_sweep()
                self.assertEqual(len(removed), 3)
                run = harness.run([refused, error, ZEROSWEEP], scratch.path,
                                  timeout=60)
                self.assertEqual((run.stdout, run.stderr, run.returncode),
                                 (b"", expected, 0))
                self.assertEqual(sorted(os.listdir(scratch.path)), [b"k1", b"ro"])


class HiddenNameTakenTest(SweepTestCase):
    """A file is moved aside to a random hidden name before it is deleted;
    when the name drawn is taken already, another is drawn and the file
    still goes, the entry under the taken name untouched. The randomness is
    made known by a preloaded getentropy: its first call gives bytes 0, the
    name .deleting.aaaaaaaa, its second bytes 1, .deleting.bbbbbbbb."""

    def fixed_entropy_refusal(self):
        """Why the preloaded getentropy can't give zerosweep its bytes here,
        or None: the programs read the random device, or the preload never
        reaches them (a static build, a loader that refuses it)."""
        if not harness.capabilities() & {"getentropy", "getentropy_sys_random"}:
            return "the programs were built to read the random device"
        scratch = Scratch(self)
        scratch.file(b"e1")
        log = os.path.join(harness.Scratch(self).path, b"calls")
        run = harness.run([ZEROSWEEP], scratch.path, timeout=60,
                          env=harness.fixed_entropy(log))
        if harness.read_or_empty(log) == b"":
            return ("the preloaded getentropy is never called by zerosweep "
                    "here (status %d): %r" % (run.returncode, run.stderr))
        return None

    def test_a_taken_hidden_name_is_passed_over(self):
        """With the exclusive rename, and where it is refused and the plain
        rename that stands in finds the name taken."""
        refusal = self.fixed_entropy_refusal()
        if refusal:
            self.skipTest(refusal)
        refused = os.environ["RENAME_REFUSED"]
        no_filter = subprocess.run([refused, "EINVAL", "/bin/true"]).returncode != 0
        for label, wrapper, reason in (
                ("exclusive rename", (), None),
                ("exclusive rename refused", (refused, "EINVAL"),
                 "no seccomp filter can be set here" if no_filter else None)):
            with self.subTest(label):
                if reason:
                    self.skipTest(reason)
                self.sweep_past_taken_name(wrapper)

    def sweep_past_taken_name(self, wrapper):
        scratch = Scratch(self)
        scratch.file(b"e1")
        scratch.file(b"k1", b"kept")
        scratch.file(b".deleting.aaaaaaaa", b"taken")
        log = os.path.join(harness.Scratch(self).path, b"calls")
        expected, removed = scratch.expected_sweep()
        self.assertEqual(removed, {b"e1"})
        program, *args = [*wrapper, ZEROSWEEP]
        self.assert_swept(scratch, expected, removed, args, program=program,
                          env=harness.fixed_entropy(log))
        # Two names drawn, eight bytes each: the taken one, then the next.
        self.assertEqual(harness.read_or_empty(log), b"8\n8\n")


class Watch:
    """An inotify watch of every event on some files, through the C
    library; events() drains what was seen since, as (name, mask) pairs."""

    def __init__(self, test, names):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            test.skipTest("no inotify here: %s" % os.strerror(ctypes.get_errno()))
        test.addCleanup(os.close, self.fd)
        self.names = {}
        for name in names:
            wd = libc.inotify_add_watch(self.fd, name, 0xFFF)  # IN_ALL_EVENTS
            if wd < 0:
                test.skipTest("no inotify watch: %s" % os.strerror(ctypes.get_errno()))
            self.names[wd] = name

    def events(self):
        seen = []
        try:
            data = os.read(self.fd, 65536)
        except BlockingIOError:
            return seen
        at = 0
        while at < len(data):
            wd, mask, _, length = struct.unpack_from("iIII", data, at)
            seen.append((self.names.get(wd), mask))
            at += 16 + length
        return seen


class KeptFilesUntouchedTest(SweepTestCase):
    """A file that is kept is never opened: a watcher sees nothing happen
    to it, and a read lease on it is never broken."""

    def test_kept_files_are_only_looked_at(self):
        scratch = Scratch(self)
        kept = [b"data", b"one", b"ro"]
        scratch.file(b"data", b"some data\n")
        scratch.file(b"one", b"1")
        scratch.file(b"ro", b"", 0o444)
        scratch.file(b"empty")
        watch = Watch(self, [scratch.at(n) for n in kept])
        expected, removed = scratch.expected_sweep()
        self.assertEqual(removed, {b"empty"})
        before = scratch.state()
        self.assertEqual(self.sweep(scratch), expected)
        # Taken before assert_swept reads the kept files' contents.
        self.assertEqual(watch.events(), [])
        del before[b"empty"]
        self.assertEqual(scratch.state(), before)

    def test_read_lease_on_a_kept_file_holds(self):
        scratch = Scratch(self)
        scratch.file(b"leased", b"data")
        scratch.file(b"empty")
        if not hasattr(fcntl, "F_SETLEASE"):
            self.skipTest("this system has no leases")
        held = os.open(scratch.at(b"leased"), os.O_RDONLY)
        self.addCleanup(os.close, held)
        broken = []
        old = signal.signal(signal.SIGIO, lambda *_: broken.append(True))
        self.addCleanup(signal.signal, signal.SIGIO, old)
        try:
            fcntl.fcntl(held, fcntl.F_SETLEASE, fcntl.F_RDLCK)
        except OSError as e:
            self.skipTest("no read lease is granted here: %s" % e)
        self.addCleanup(fcntl.fcntl, held, fcntl.F_SETLEASE, fcntl.F_UNLCK)
        expected, removed = scratch.expected_sweep()
        self.assert_swept(scratch, expected, removed)
        self.assertEqual(fcntl.fcntl(held, fcntl.F_GETLEASE), fcntl.F_RDLCK)
        self.assertEqual(broken, [])


if __name__ == "__main__":
    harness.main()
