# SPDX-License-Identifier: MIT
"""End-to-end tests of kwpeek on packed executables.

Fixtures of both formats are made by the test-side packer
(tests/tools/lzpack.py), an encoder independent of kwpeek's decoder. Through
the unpack probe they must unpack byte for byte into the executable the
packer predicts; kwpeek must list the keyword strings of the unpacked image
under a "(packed):" header, show one dot per 8 KB block, and list damaged
files unchanged after their message (the real packed files of the samples
folder are tested in test_samples.py). Every run happens in a fresh scratch
directory that must hold only its inputs afterwards."""

import itertools
import os
import pty
import re
import resource
import select
import signal
import subprocess
import time
import tty
import unittest

import harness
import packharness as ph
from cases_packed import (FIXTURES, FULL_DISK, FULL_DISK_CASES, HUGE_TOKENS,
                          KEYWORDS,
                          STUB_FILL, STUB_KEYWORD, ascending, damaged_files,
                          full_disk_listing, hello, lits)
from expected import (BANNER, CANT_MAKE, READ_ERROR, RELOCATION_ERROR, header,
                      keyword_lines, no_keywords, progress)
from packharness import Scratch, lzpack


def setUpModule():
    ph.require_programs()


class PackerAgreesWithTheFormat(unittest.TestCase):
    """The packer against byte-level facts of the format, so that a fault of
    the packer is not taken for one of kwpeek."""

    def test_streams(self):
        self.assertEqual(lzpack.encode_stream([("end", 0, 0)]),
                         bytes.fromhex("0200000000"))
        self.assertEqual(
            lzpack.encode_stream(lits(range(16)) + [("end", 0, 0)]),
            b"\xff\xff" + bytes(range(15)) + b"\x02\x00\x0f\x00\x00\x00")
        # The end code's second bit is a sixteenth: the next control word
        # comes before its three bytes.
        self.assertEqual(
            lzpack.encode_stream(lits(b"a" * 14) + [("end", 0, 0)]),
            b"\xff\xbf" + b"a" * 14 + bytes(5))
        self.assertEqual(lzpack.expand_tokens(
            [("lit", 0x41), ("short", 5, 1), ("end", 0, 0)]), b"A" * 6)

    def test_relocation_tables(self):
        self.assertEqual(lzpack.reloc_table_091([0x10, 0x15, 0x10006],
                                                eager_bump=True),
                         (bytes.fromhex("100500000001000100"),
                          [(0, 1), (5, 1), (6, 0x1000)]))
        table, entries = lzpack.reloc_table_090([0x10, 0x20, 0xF0030])
        self.assertEqual(table, bytes.fromhex("020010002000") + bytes(28)
                         + bytes.fromhex("01003000"))
        self.assertEqual(entries, [(0x10, 0), (0x20, 0), (0x30, 0xF000)])

    def test_mixed_mode_uses_every_token_kind(self):
        tokens = FIXTURES[0][1].tokens
        kinds = {t[0] for t in tokens}
        self.assertEqual(kinds, {"lit", "short", "long", "longn", "empty", "end"})
        self.assertTrue({t[1] for t in tokens if t[0] == "short"} >= {2, 3, 4, 5})


class GeneratedFixturesUnpack(unittest.TestCase):

    def test_byte_exact(self):
        for name, packed in FIXTURES:
            with self.subTest(name):
                s = Scratch(self, {"in.exe": packed.data})
                result, unpacked = s.probe("in.exe")
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(result.stdout, progress(packed.expected_dots()))
                expected = packed.expected_unpacked()
                self.assertEqual(lzpack.header_words(unpacked),
                                 lzpack.header_words(expected))
                self.assertEqual(unpacked, expected)

    def test_boundaries_land_where_expected(self):
        """The fixtures really exercise their boundaries."""
        by_name = dict(FIXTURES)
        for fmt, parhdr in (("121 entries", 32), ("122 entries", 64)):
            for f in ("90", "91"):
                u = by_name["%s %s" % (fmt, f)].expected_unpacked()
                self.assertEqual(lzpack.header_words(u)["e_cparhdr"], parhdr)
        for f in ("90", "91"):
            self.assertEqual(by_name["packed e_cblp 0 " + f].header["e_cblp"], 0)
            u = by_name["unpacked e_cblp 0 " + f].expected_unpacked()
            self.assertEqual(lzpack.header_words(u)["e_cblp"], 0)
            self.assertEqual(by_name["16384 literals " + f].expected_dots(), 0)
            self.assertEqual(by_name["16385 literals " + f].expected_dots(), 1)

    def test_quiet_probe_shows_no_progress(self):
        packed = FIXTURES[1][1]
        s = Scratch(self, {"in.exe": packed.data})
        result, unpacked = s.probe("in.exe", quiet=True)
        self.assertEqual((result.returncode, result.stdout), (0, b""))
        self.assertEqual(unpacked, packed.expected_unpacked())


class Listing(unittest.TestCase):

    def test_packed_files_list_their_unpacked_keywords(self):
        for fmt in (90, 91):
            packed = hello(fmt)
            for quiet in (False, True):
                with self.subTest(fmt=fmt, quiet=quiet):
                    s = Scratch(self, {"hello.exe": packed.data})
                    r = s.kwpeek(*(["-q"] if quiet else []), "hello.exe")
                    self.assertEqual(r.stdout, BANNER
                                     + (b"" if quiet else progress(0))
                                     + header(b"hello.exe", True)
                                     + keyword_lines(*KEYWORDS))
                    self.assertEqual((r.stderr, r.returncode), (b"", 0))

    def test_progress_dots(self):
        for size, dots in ((16384, 0), (16385, 1), (24576, 1), (24577, 2),
                           (100000, 11)):
            with self.subTest(size=size):
                packed = lzpack.build_packed(bytes(size), [], 91, mode="literal")
                s = Scratch(self, {"big.exe": packed.data})
                r = s.kwpeek("big.exe")
                self.assertEqual(r.stdout, BANNER + progress(dots)
                                 + header(b"big.exe", True))
                self.assertEqual(r.stderr, no_keywords(b"big.exe"))
                self.assertEqual(r.returncode, 0)
                r = s.kwpeek("-q", "big.exe")
                self.assertEqual(r.stdout, BANNER + header(b"big.exe", True))
                self.assertEqual((r.stderr, r.returncode), (b"", 0))

    def test_the_name_as_written_is_unpacked(self):
        # Two packed files whose names differ only in case: the one written
        # is unpacked, also when ".exe" is appended to it.
        upper = [b"$Id: the upper one $"]
        lower = [b"$Id: the lower one $"]
        files = {"Hello.exe": lzpack.build_packed(
                     ph.program_image(2000, upper, seed=1), [0x10], 91).data,
                 "hello.exe": lzpack.build_packed(
                     ph.program_image(2000, lower, seed=2), [0x10], 90).data}
        for arg, keywords in (("Hello.exe", upper), ("hello.exe", lower),
                              ("Hello", upper), ("hello", lower),
                              ("HELLO", upper)):
            with self.subTest(arg=arg):
                r = Scratch(self, files).kwpeek("-q", arg)
                self.assertEqual(r.stdout, BANNER + header(b"hello.exe", True)
                                 + keyword_lines(*keywords))
                self.assertEqual((r.stderr, r.returncode), (b"", 0))

    def test_several_packed_and_plain_files(self):
        k_plain = [b"$Id: notes.txt 1.1 1994/01/02 kwp $"]
        k_exe = [b"$Revision: 4.2 $", b"$State: Exp $"]
        a, b = hello(91), hello(90)
        none = lzpack.build_packed(ph.program_image(5000, seed=9), [3], 91)
        plain = lzpack.build_plain(ph.program_image(700, k_exe, seed=3),
                                   [(1, 0), (0x20, 3), (4, 0x10)])
        files = {"a.exe": a.data, "notes.txt": b"x\n" + k_plain[0] + b"\n",
                 "b.exe": b.data, "plain.exe": plain, "none.exe": none.data}
        names = ["a.exe", "notes.txt", "b.exe", "plain.exe", "none.exe"]
        for quiet in (False, True):
            with self.subTest(quiet=quiet):
                s = Scratch(self, files)
                r = s.kwpeek(*(["-q"] if quiet else []), *names)
                p = (lambda d: b"") if quiet else progress
                self.assertEqual(r.stdout, BANNER
                                 + p(0) + header(b"a.exe", True)
                                 + keyword_lines(*KEYWORDS) + b"\r\n"
                                 + header(b"notes.txt", False)
                                 + keyword_lines(*k_plain) + b"\r\n"
                                 + p(0) + header(b"b.exe", True)
                                 + keyword_lines(*KEYWORDS) + b"\r\n"
                                 + header(b"plain.exe", False)
                                 + keyword_lines(*k_exe) + b"\r\n"
                                 + p(0) + header(b"none.exe", True))
                self.assertEqual(r.stderr, b"" if quiet
                                 else no_keywords(b"none.exe"))
                self.assertEqual(r.returncode, 0)


class DamagedFiles(unittest.TestCase):

    def unchanged_listing(self, data):
        """kwpeek's listing of data read as a plain file: (lines, stderr)."""
        s = Scratch(self, {"ref.exe": ph.neutralised(data)})
        r = s.kwpeek("ref.exe")
        head = BANNER + header(b"ref.exe", False)
        self.assertTrue(r.stdout.startswith(head), r.stdout)
        return r.stdout[len(head):], r.stderr.replace(b"ref.exe", b"bad.exe")

    def test_damaged_files_are_listed_unchanged(self):
        for name, data, message, stub_kept in damaged_files():
            lines, warning = self.unchanged_listing(data)
            if stub_kept:
                self.assertIn(keyword_lines(STUB_KEYWORD), lines, name)
            for quiet in (False, True):
                with self.subTest(name, quiet=quiet):
                    said = message
                    if said is None:
                        said = READ_ERROR if quiet else b"Unpacking ." + READ_ERROR
                    s = Scratch(self, {"bad.exe": data})
                    r = s.kwpeek(*(["-q"] if quiet else []), "bad.exe")
                    self.assertEqual(r.stdout, BANNER + said
                                     + header(b"bad.exe", False) + lines)
                    self.assertEqual(r.stderr, b"" if quiet else warning)
                    self.assertEqual(r.returncode, 0)
                    result, unpacked = s.probe("bad.exe", quiet=quiet)
                    self.assertEqual((result.returncode, result.stdout,
                                      unpacked), (1, said, None))


def temporary_file_size(pid, folder, input_name):
    """The size of the file that the process pid has open in folder besides
    input_name (the temporary file, named or not), or None while it has
    none open there."""
    fds = "/proc/%d/fd" % pid
    folder = os.path.realpath(os.fsdecode(folder))
    for fd in os.listdir(fds):
        try:
            target = os.readlink(os.path.join(fds, fd))
        except OSError:
            continue
        if (os.path.dirname(target) == folder
                and os.path.basename(target) != input_name):
            try:
                return os.stat(os.path.join(fds, fd)).st_size
            except OSError:
                continue
    return None


class ProgressOnTheConsole(unittest.TestCase):

    def test_each_dot_shows_as_its_block_is_written(self):
        # kwpeek writes to a terminal and is stopped once its temporary
        # file holds 4 MB of the image. A dot stands for each 8 KB block
        # that the file holds: the screen shows them all by then, but for
        # those of the last write to the file (at most 1 MB: its dots
        # follow it), and none for a block not yet written.
        harness.need(self, "/proc")
        packed = lzpack.build_packed(tokens=HUGE_TOKENS)
        unpacked = packed.expected_unpacked()
        start = lzpack.header_words(unpacked)["e_cparhdr"] * 16
        s = Scratch(self, {"huge.exe": packed.data})
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        tty.setraw(slave)  # the bytes as written, no translation
        run = subprocess.Popen([ph.KWPEEK, "huge.exe"], cwd=s.path,
                               stdin=subprocess.DEVNULL, stdout=slave,
                               stderr=subprocess.DEVNULL)
        os.close(slave)
        try:
            deadline = time.monotonic() + ph.TIMEOUT
            block, last_write, moment = 8192, 1 << 20, 4 << 20
            while (temporary_file_size(run.pid, s.path, "huge.exe") or 0) < moment:
                self.assertIsNone(run.poll(), "kwpeek ended before the moment")
                self.assertLess(time.monotonic(), deadline,
                                "the temporary file never got to 4 MB")
            run.send_signal(signal.SIGSTOP)
            while harness.process_state(run.pid) != b"T":
                self.assertLess(time.monotonic(), deadline, "never stopped")
            size = temporary_file_size(run.pid, s.path, "huge.exe")
            shown = b""
            while select.select([master], [], [], 0.5)[0]:
                shown += os.read(master, 65536)
            # Ended by a signal it handles, so that its temporary file goes.
            run.send_signal(signal.SIGTERM)
            run.send_signal(signal.SIGCONT)
            run.wait(ph.TIMEOUT)
        finally:
            if run.poll() is None:
                run.kill()
                run.wait()
        self.assertEqual(run.returncode, -signal.SIGTERM)
        self.assertLess(size, len(unpacked), "the decoding was over at the stop")
        self.assertTrue(shown.startswith(BANNER + b"Unpacking ."), shown[:80])
        dots = shown[len(BANNER + b"Unpacking ."):]
        self.assertEqual(dots, b"." * len(dots), shown[:80])
        self.assertGreaterEqual(len(dots), (size - last_write - start) // block,
                                "fewer dots than blocks written")
        self.assertLessEqual(len(dots), (size - start) // block + 1,
                             "more dots than blocks written")
        s.check()


class InputsThatCannotBeRewound(unittest.TestCase):
    """A FIFO is never unpacked, whatever its first bytes: a failed
    unpacking could not go back to list its own bytes. It is listed as the
    plain file it is, from every byte it holds."""

    def kwpeek_on_fifo(self, data, *args):
        """Runs kwpeek on a FIFO f.exe through which the test writes data;
        returns (stdout, stderr, status)."""
        s = Scratch(self)
        fifo = s.at("f.exe")
        os.mkfifo(fifo)
        s.inputs = s.snapshot()
        # Held open for reading and writing, the FIFO shows kwpeek no end
        # before the test has written it all and let go.
        writer = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
        try:
            run = subprocess.Popen([ph.KWPEEK, *args, "f.exe"], cwd=s.path,
                                   stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
            deadline = time.monotonic() + 60
            view = memoryview(data)
            while view and run.poll() is None:
                self.assertLess(time.monotonic(), deadline, "kwpeek stopped reading")
                try:
                    view = view[os.write(writer, view):]
                except BlockingIOError:
                    time.sleep(0.001)
            while run.poll() is None and not harness.holds_open(run.pid, fifo):
                self.assertLess(time.monotonic(), deadline, "never opened")
                time.sleep(0.001)
        finally:
            os.close(writer)
        out, err = run.communicate(timeout=60)
        s.check()
        return out, err, run.returncode

    def test_fifo_is_listed_from_its_own_bytes(self):
        harness.need(self, "/proc")
        damaged = {name: data for name, data, _, _ in damaged_files()}
        whole = lzpack.build_packed(ph.program_image(3000, KEYWORDS, seed=2), [0x10],
                                    91, stub_fill=STUB_FILL)
        cases = [
            ("unpacks", whole.data),
            ("table cut", damaged["cut in the table 90"]),
            ("image cut", damaged["cut in the image 91"]),
            ("stream without end", damaged["stream without end code 90"]),
        ]
        for name, data in cases:
            plain = Scratch(self, {"f.exe": ph.neutralised(data)}).kwpeek("f.exe")
            lines = plain.stdout[len(BANNER + header(b"f.exe", False)):]
            self.assertIn(keyword_lines(STUB_KEYWORD), lines, name)
            for quiet in ((), ("-q",)):
                with self.subTest(name, quiet=quiet):
                    out, err, status = self.kwpeek_on_fifo(data, *quiet)
                    self.assertEqual(out, BANNER + header(b"f.exe", False) + lines)
                    self.assertEqual(err, b"" if quiet else plain.stderr)
                    self.assertEqual(status, 0)


BIG_KEYWORDS = [b"$Id: module%05d.c 1.%d 1994/03/12 10:%02d:07 kwp Exp $"
                % (i, i % 97, i % 60) for i in range(6000)]


class OutputFailures(unittest.TestCase):
    """A failing standard output never leaves the temporary file behind."""

    @classmethod
    def setUpClass(cls):
        image = b"\r\n".join(BIG_KEYWORDS)
        cls.big = lzpack.build_packed(image, [0x10], 91).data

    def test_broken_pipe(self):
        s = Scratch(self, {"big.exe": self.big})
        r = s.run(["sh", "-c", '"$0" big.exe | head -c 1', ph.KWPEEK])
        self.assertEqual(r.stdout, b"k")

    def test_temporary_file_over_the_file_size_limit(self):
        # The limit's signal keeps its default action, which would end the
        # process with the temporary file still on disk.
        def small_limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 16, 1 << 16))

        s = Scratch(self, {"big.exe": self.big})
        r = harness.run([ph.KWPEEK, "big.exe"], s.path, timeout=ph.TIMEOUT,
                        preexec_fn=small_limit)
        s.check()
        self.assertEqual(r.returncode, 0, r.stderr)
        listing = r.stdout.split(b"\r\nwrite error\r\n")
        self.assertEqual(len(listing), 2, r.stdout)
        self.assertRegex(listing[0], rb"\A" + re.escape(BANNER) + rb"Unpacking \.+\Z")
        self.assertTrue(listing[1].startswith(header(b"big.exe", False)))

    def test_full_output(self):
        harness.need(self, "/dev/full")
        for name, data in (("big.exe", self.big), ("hello.exe", hello(91).data)):
            with self.subTest(name), open("/dev/full", "wb") as full:
                s = Scratch(self, {name: data})
                r = s.kwpeek(name, stdout=full)
                self.assertTrue(
                    r.stderr.endswith(b"kwpeek error: can't write output\r\n"),
                    r.stderr)
                self.assertEqual(r.returncode, 1)

    def test_closed_standard_handles(self):
        # A handle closed at start is never given to a file the run opens,
        # the input or the temporary file, so the listing can't land in one,
        # not even a listing that outgrows the output buffer while the
        # temporary file is open.
        for name, data in (("hello.exe", hello(91).data), ("big.exe", self.big)):
            s = Scratch(self, {name: data})
            usual = s.kwpeek(name)
            self.assertEqual((usual.stderr, usual.returncode), (b"", 0))
            cases = [
                # handles closed at start, standard output, error, status
                ((0, 1), b"", b"kwpeek error: can't write output\r\n", 1),
                ((1,), b"", b"kwpeek error: can't write output\r\n", 1),
                ((1, 2), b"", b"", 1),
                ((0, 2), usual.stdout, b"", 0),
                ((0,), usual.stdout, b"", 0),
            ]
            for closed, out, err, status in cases:
                with self.subTest(name, closed=closed):
                    def close_handles():
                        ph._limit_file_size()
                        for handle in closed:
                            os.close(handle)

                    r = harness.run([ph.KWPEEK, name], s.path,
                                    timeout=ph.TIMEOUT,
                                    preexec_fn=close_handles)
                    s.check()
                    self.assertEqual((r.stdout, r.stderr, r.returncode),
                                     (out, err, status))


    def test_no_file_gets_the_number_of_a_closed_standard_handle(self):
        harness.need(self, "/proc")
        # The listing outgrows the pipe, so kwpeek waits in a write with its
        # input and temporary file open: its standard handles then are what
        # they were all along.
        for closed in ((0, 2), (2,)):
            with self.subTest(closed=closed):
                s = Scratch(self, {"big.exe": self.big})
                read_end, write_end = os.pipe()

                def close_handles():
                    ph._limit_file_size()
                    for handle in closed:
                        os.close(handle)

                proc = subprocess.Popen(
                    [ph.KWPEEK, "big.exe"], cwd=s.path, stdin=subprocess.DEVNULL,
                    stdout=write_end, stderr=subprocess.DEVNULL,
                    preexec_fn=close_handles)
                os.close(write_end)
                try:
                    deadline = time.monotonic() + ph.TIMEOUT
                    while (not ph.held_temporaries(proc.pid, s.path)
                           and proc.poll() is None
                           and time.monotonic() < deadline):
                        time.sleep(0.01)
                    handles = []
                    for handle in closed:
                        try:
                            handles.append(os.readlink("/proc/%d/fd/%d"
                                                       % (proc.pid, handle)))
                        except OSError:
                            handles.append(None)
                finally:
                    with os.fdopen(read_end, "rb") as listing:
                        out = listing.read()
                    proc.wait(ph.TIMEOUT)
                self.assertEqual(handles, ["/dev/null"] * len(closed))
                self.assertEqual(proc.returncode, 0)
                self.assertTrue(out.startswith(BANNER + b"Unpacking ."), out[:40])
                s.check()


class DiskFills(unittest.TestCase):

    def test_the_table_fills_the_disk_and_the_image_lies_past_the_end(self):
        # The image is never read: a table that the 16 KB buffer would have
        # written out fails at the table, and one that it would still hold
        # gives the read error, however little room there is.
        cases = [
            # relocation entries, free bytes, message
            (3000, 512, b"Unpacking .\r\nread error\r\n"),
            (4200, 512, RELOCATION_ERROR),
            (5000, 16896, b"Unpacking .\r\nread error\r\n"),
        ]
        for entries, free, message in cases:
            table = lzpack.build_packed(b"", ascending(entries, 5, 100), 91,
                                        stub_fill=STUB_FILL)
            beyond = bytearray(table.data)
            far = (table.header["e_cs"] + 2 - 0x8000) & 0xFFFF
            beyond[table.stub + 8:table.stub + 10] = far.to_bytes(2, "little")
            ref = Scratch(self, {"full.exe": ph.neutralised(bytes(beyond))})
            listing = ref.kwpeek("full.exe").stdout[len(BANNER):]
            self.assertIn(keyword_lines(STUB_KEYWORD), listing)
            with self.subTest(entries=entries, free=free):
                def limit(free=free):
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                    resource.setrlimit(resource.RLIMIT_FSIZE, (free, free))

                s = Scratch(self, {"full.exe": bytes(beyond)})
                r = harness.run([ph.KWPEEK, "full.exe"], s.path,
                                timeout=ph.TIMEOUT, preexec_fn=limit)
                s.check()
                self.assertEqual((r.stdout, r.stderr, r.returncode),
                                 (BANNER + message + listing, b"", 0))

    def test_the_listing_shows_where_the_temporary_file_stopped(self):
        # Whether the temporary file has no name or lost it at once.
        for (way, wrapper), (free, blocks, ended), quiet in itertools.product(
                ph.temporary_ways(), FULL_DISK_CASES, (False, True)):
            with self.subTest(way=way, free=free, quiet=quiet):
                def limit(free=free):
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                    resource.setrlimit(resource.RLIMIT_FSIZE, (free, free))

                s = Scratch(self, {"full.exe": FULL_DISK})
                r = harness.run(([wrapper] if wrapper else []) + [ph.KWPEEK]
                                + (["-q"] if quiet else []) + ["full.exe"],
                                s.path, timeout=ph.TIMEOUT, preexec_fn=limit)
                s.check()
                self.assertEqual((r.stdout, r.stderr, r.returncode),
                                 full_disk_listing(blocks, ended, quiet) + (0,))


class TemporaryFileInTheTemporaryFolder(unittest.TestCase):
    """In a current directory where no file can be created, the temporary
    file goes to TMPDIR (else /tmp) and the listing is the one made in a
    writable folder; where it can't be created there either, the run ends
    with a message and status 1. Nothing is left in either folder."""

    NOTES = b"$Id: notes.txt 1.1 1994/01/02 kwp $"

    def read_only(self):
        """A scratch directory holding hello.exe, notes.txt and an empty
        folder tmp, read-only for the returned ReadOnlyRun."""
        s = Scratch(self, {"hello.exe": hello(91).data,
                           "notes.txt": self.NOTES})
        s.directory("tmp")
        run, reason = ph.ReadOnlyRun.make(self, s.path)
        if run is None:
            self.skipTest("no current directory without writing here: "
                          + reason)
        s.inputs = s.snapshot()
        return s, run

    def reference(self, args):
        ref = Scratch(self, {"hello.exe": hello(91).data,
                             "notes.txt": self.NOTES})
        return ref.kwpeek(*args)

    def test_the_listing_is_made_in_the_temporary_folder(self):
        s, run = self.read_only()
        for (way, wrapper), args in itertools.product(
                ph.temporary_ways(),
                (["hello.exe", "notes.txt"], ["-q", "notes.txt", "hello"],
                 ["hello.exe", "hello.exe"])):
            with self.subTest(way=way, args=args, how=run.how):
                folder = run.folder(self)
                r = run.wrapped(self, wrapper).run(args, s.path, folder)
                s.check()
                self.assertEqual(os.listdir(folder), [])
                expected = self.reference(args)
                self.assertIn(header(b"hello.exe", True), expected.stdout)
                self.assertEqual((r.stdout, r.stderr, r.returncode),
                                 (expected.stdout, expected.stderr, 0))

    def test_no_folder_for_the_temporary_file_ends_the_run(self):
        s, run = self.read_only()
        notes = self.reference(["notes.txt"]).stdout[len(BANNER):]
        for (way, wrapper), tmpdir, (args, listed) in itertools.product(
                ph.temporary_ways(),
                (s.at("tmp"), s.at("missing"), b"/" + b"d" * 4088),
                ((["hello.exe", "notes.txt"], b""),
                 (["notes.txt", "hello.exe"], notes + b"\r\n"))):
            with self.subTest(way=way, tmpdir=tmpdir[-20:], args=args,
                              how=run.how):
                r = run.wrapped(self, wrapper).run(args, s.path, tmpdir)
                s.check()
                self.assertEqual((r.stdout, r.stderr, r.returncode),
                                 (BANNER + listed + CANT_MAKE, b"", 1))


if __name__ == "__main__":
    harness.main()
