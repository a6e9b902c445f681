"""End-to-end tests of zerosweep: the program runs in a fresh scratch
directory; its standard error is compared byte for byte, its standard output
must stay empty, and the directory must hold afterwards exactly what it held
before, less the zero-length ordinary files, every kept entry unchanged down
to its time stamps."""

import os
import socket
import stat
import unittest

import harness

ZEROSWEEP = os.environ["ZEROSWEEP"]

END = b"\r\n"
REMOVED = b" .. Removed\r\n"
# Distinct access and modification times, far from the time of the run.
OLD_TIMES_NS = (1_000_000_000 * 10**9, 1_100_000_000 * 10**9)


def name_line(name):
    """The progress line of one entry: its name's first 12 bytes,
    right-aligned in a 12-byte field."""
    return b"\rFile: " + name[:12].rjust(12)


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
        directory's own order: zero-length files lacking the owner's write
        bit are read-only and stay."""
        out, removed = b"", set()
        for name in self.sweep_order():
            out += name_line(name)
            st = os.lstat(self.at(name))
            if st.st_size == 0 and st.st_mode & stat.S_IWUSR:
                out += REMOVED
                removed.add(name)
        return out + END, removed


class ZerosweepTest(unittest.TestCase):

    def sweep(self, scratch, args=()):
        """Runs zerosweep in the scratch directory; checks the exit status and
        the empty standard output; returns the standard error."""
        run = harness.run([ZEROSWEEP, *args], scratch.path, timeout=60)
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.stdout, b"")
        return run.stderr

    def assert_swept(self, scratch, expected_err, removed, args=()):
        """Runs the sweep; the output must be expected_err, the names in
        removed must be gone and every other entry exactly as before."""
        before = scratch.state()
        self.assertLessEqual(removed, set(before))
        self.assertEqual(self.sweep(scratch, args), expected_err)
        after = scratch.state()
        self.assertEqual(set(after), set(before) - removed)
        for name, entry in after.items():
            self.assertEqual(entry, before[name], name)
        for name, data in scratch.contents.items():
            if name not in removed:
                with open(scratch.at(name), "rb") as f:
                    self.assertEqual(f.read(), data, name)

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
            # The read-only mark is the owner's write bit, whoever runs.
            (b"ro.txt", b"", 0o444, b"\rFile:       ro.txt" + END, False),
            (b"ro.txt", b"", 0o466, b"\rFile:       ro.txt" + END, False),
            (b"wo.txt", b"", 0o200, b"\rFile:       wo.txt" + REMOVED + END,
             True),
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


if __name__ == "__main__":
    unittest.main()
