# SPDX-License-Identifier: MIT
"""End-to-end tests of kwpeek on plain files and the standard input: the
built program runs in a fresh scratch directory, its standard output,
standard error and exit status are compared byte for byte, and the directory
must hold afterwards exactly what it held before (no temporary file left,
nothing changed)."""

import os
import pty
import resource
import select
import signal
import subprocess
import termios
import time
import tty
import unittest

import harness
from cases_kwpeek import (HELD_BACK_LINES, HELP_CASES, LIST_CASES, LIST_FILES,
                          NO_NAME_CASES, NO_NAME_INPUT, OPTION_CASES,
                          OPTION_FILES, OUTPUT_FAILURE_CASES, QUIET_CASES,
                          QUIET_INPUTS, SCANNER_CASES, TEXT_MODE_CASES)
from expected import (BANNER, NL, NO_INPUT_KEYWORDS, OUT_OF_MEMORY, USAGE,
                      WRITE_FAILED, header, keyword_lines, no_keywords,
                      not_found, unknown_flag)

KWPEEK = os.fsencode(os.environ["KWPEEK"])


def listable(directory):
    """Whether this user lists directory, whatever its mode."""
    try:
        os.listdir(directory)
        return True
    except PermissionError:
        return False


class Scratch(harness.Scratch):
    """A scratch directory that the program runs in."""

    prefix = "kwpeek-"


class KwpeekTest(unittest.TestCase):

    def run_kwpeek(self, scratch, args, stdin=b"", stdout=subprocess.PIPE,
                   cwd=None):
        """Runs kwpeek with the arguments as its argument vector (no shell)
        in the scratch directory, or in cwd below it; checks that the
        directory was left as it was. Returns (stdout, stderr, status)."""
        before = scratch.snapshot()
        run = harness.run([KWPEEK, *args], cwd or scratch.path, timeout=120,
                          stdin=stdin, stdout=stdout)
        scratch.assert_holds(before, msg="the run changed the scratch directory")
        self.assertGreaterEqual(run.returncode, 0, "ended by a signal")
        return run.stdout, run.stderr, run.returncode

    def check(self, scratch, args, out, err=b"", status=0, stdin=b"",
              cwd=None):
        got_out, got_err, got_status = self.run_kwpeek(scratch, args, stdin,
                                                       cwd=cwd)
        self.assertEqual(got_out, out, "standard output")
        self.assertEqual(got_err, err, "standard error")
        self.assertEqual(got_status, status, "exit status")

    def help_text(self):
        out, err, status = self.run_kwpeek(Scratch(self), [b"-?"])
        self.assertEqual((err, status), (b"", 0))
        self.assertTrue(out.startswith(BANNER))
        return out[len(BANNER):]


class ScannerTest(KwpeekTest):

    def test_keyword_strings_of_a_named_file(self):
        for label, data, strings in SCANNER_CASES:
            with self.subTest(label):
                scratch = Scratch(self).file(b"t.bin", data)
                warning = b"" if strings else no_keywords(b"t.bin")
                self.check(scratch, [b"t.bin"],
                           BANNER + header(b"t.bin") + keyword_lines(*strings),
                           warning)

    def test_keyword_strings_of_the_standard_input(self):
        for label, data, strings in SCANNER_CASES:
            if b"\r" in data or b"\x1a" in data:
                continue
            with self.subTest(label):
                warning = b"" if strings else NO_INPUT_KEYWORDS
                self.check(Scratch(self), [], BANNER + keyword_lines(*strings),
                           warning, stdin=data)

    def test_pushed_back_dollar_sign_at_the_end_of_the_file_buffer(self):
        # The failed candidate "x" closes right around the 16 KB mark; its
        # closing dollar sign must open the keyword string after it.
        for fill in range(16384 - 6, 16384 + 4):
            with self.subTest(fill=fill):
                scratch = Scratch(self).file(b"big.dat",
                                             b"." * fill + b"$x$Id: v $")
                self.check(scratch, [b"big.dat"],
                           BANNER + header(b"big.dat")
                           + keyword_lines(b"$Id: v $"))

    def test_many_keyword_strings_in_a_large_file(self):
        # 65,536 strings: a count that wrapped at 16 bits would read as none
        # and bring the warning.
        count = 65536
        data = b"".join(b"$Revision: %d $ pad\n" % i for i in range(count))
        scratch = Scratch(self).file(b"many.txt", data)
        self.check(scratch, [b"many.txt"],
                   BANNER + header(b"many.txt")
                   + keyword_lines(*(b"$Revision: %d $" % i
                                     for i in range(count))))


class StandardInputTest(KwpeekTest):

    def test_scanned_when_no_name_is_left(self):
        for args, out, err in NO_NAME_CASES:
            with self.subTest(args=args):
                self.check(Scratch(self), args, BANNER + out, err,
                           stdin=NO_NAME_INPUT)

    def test_warning_unless_quiet(self):
        for args, out, err in QUIET_CASES:
            for data in QUIET_INPUTS:
                with self.subTest(args=args, data=data):
                    self.check(Scratch(self), args, BANNER + out, err,
                               stdin=data)

    def test_text_mode(self):
        for data, strings in TEXT_MODE_CASES:
            with self.subTest(data=data):
                warning = b"" if strings else NO_INPUT_KEYWORDS
                self.check(Scratch(self), [], BANNER + keyword_lines(*strings),
                           warning, stdin=data)

    def test_named_file_is_read_without_translation(self):
        data = b"$Id: a $\r\n\x1a$Id: b\r $\r\n"
        scratch = Scratch(self).file(b"ctrlz.txt", data)
        self.check(scratch, [b"ctrlz.txt"],
                   BANNER + header(b"ctrlz.txt")
                   + keyword_lines(b"$Id: a $", b"$Id: b\r $"))
        self.check(scratch, [], BANNER + keyword_lines(b"$Id: a $"),
                   stdin=data)

    def test_fifo_is_listed_from_its_contents(self):
        """A FIFO named on the command line is opened once: the bytes that
        the packed-file probe reads are scanned too."""
        harness.need(self, "/proc")
        data = b"$Id: fifo 1.1 $\n" + b"x" * 5000 + b"$Revision: 2 $\n"
        scratch = Scratch(self)
        fifo = scratch.at(b"pipe.txt")
        os.mkfifo(fifo)
        # The test holds the FIFO open for writing, the contents already in
        # it, until kwpeek has opened it; then kwpeek reads them and the end.
        writer = os.open(fifo, os.O_RDWR)
        try:
            os.write(writer, data)
            run = subprocess.Popen([KWPEEK, b"pipe.txt"], cwd=scratch.path,
                                   stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
            deadline = time.monotonic() + 60
            while not harness.holds_open(run.pid, fifo):
                self.assertLess(time.monotonic(), deadline, "never opened")
                time.sleep(0.001)
        finally:
            os.close(writer)
        out, err = run.communicate(timeout=60)
        self.assertEqual(out, BANNER + header(b"pipe.txt") + keyword_lines(
            b"$Id: fifo 1.1 $", b"$Revision: 2 $"))
        self.assertEqual((err, run.returncode), (b"", 0))

    def test_large_input_with_line_ends_across_reads(self):
        data = b"".join(b"$Id: %d\r1 $\r\n" % i for i in range(5000))
        self.check(Scratch(self), [],
                   BANNER + keyword_lines(*(b"$Id: %d\r1 $" % i
                                            for i in range(5000))),
                   stdin=data)

    def test_console_shows_each_line_at_once(self):
        scratch = Scratch(self)
        master, slave = pty.openpty()
        tty.setraw(slave)  # the bytes as written, no translation by the tty
        proc = subprocess.Popen([KWPEEK], cwd=scratch.path,
                                stdin=subprocess.PIPE, stdout=slave,
                                stderr=subprocess.PIPE)
        os.close(slave)
        shown = b""

        def wait_for(text):
            nonlocal shown
            while not shown.endswith(text):
                ready, _, _ = select.select([master], [], [], 60)
                self.assertTrue(ready, "still waiting for %r after %r"
                                % (text, shown))
                shown += os.read(master, 4096)

        try:
            # The program is still reading its input while each line shows.
            wait_for(BANNER)
            proc.stdin.write(b"$Id: first $\n")
            proc.stdin.flush()
            wait_for(keyword_lines(b"$Id: first $"))
            proc.stdin.write(b"$Id: second $\n")
            proc.stdin.close()
            err = proc.stderr.read()
            self.assertEqual(proc.wait(timeout=60), 0)
            while True:
                try:
                    more = os.read(master, 4096)
                except OSError:  # the other side is closed
                    break
                if not more:
                    break
                shown += more
        finally:
            os.close(master)
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(shown, BANNER + keyword_lines(b"$Id: first $",
                                                       b"$Id: second $"))
        self.assertEqual(err, b"")

    def test_terminal_named_as_a_file_ends_at_its_end_of_input(self):
        # The terminal's input ends inside a candidate: the line is handed
        # over by one end-of-input key, the look for a packed header ends
        # at the next and the scan at the one after; nothing reads on.
        scratch = Scratch(self)
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        eof = termios.tcgetattr(slave)[6][termios.VEOF]
        os.write(master, b"$Id: first $ $Id: cut" + eof * 3)
        name = os.fsencode(os.ttyname(slave))
        proc = subprocess.Popen([KWPEEK, name], cwd=scratch.path,
                                stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            self.fail("still reading the terminal after its end of input")
        self.assertEqual((out, err, proc.returncode),
                         (BANNER + header(name.lower())
                          + keyword_lines(b"$Id: first $"), b"", 0))

    def test_interrupt_is_ignored(self):
        harness.need(self, "/proc")
        scratch = Scratch(self)
        proc = subprocess.Popen([KWPEEK], cwd=scratch.path,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE,
                                preexec_fn=lambda: signal.signal(
                                    signal.SIGINT, signal.SIG_DFL))
        try:
            # Wait until the program has set the interrupt aside; it then
            # waits for its input.
            sigint = 1 << (signal.SIGINT - 1)
            while True:
                with open("/proc/%d/status" % proc.pid) as f:
                    fields = dict(line.split(":", 1) for line in f)
                if int(fields["SigIgn"], 16) & sigint:
                    break
                self.assertIsNone(proc.poll())
                time.sleep(0.01)
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(b"$Id: after $\n", timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(out, BANNER + keyword_lines(b"$Id: after $"))
        self.assertEqual(err, b"")
        self.assertEqual(proc.returncode, 0)


class OptionsTest(KwpeekTest):

    def scratch(self):
        scratch = Scratch(self)
        for name, data in OPTION_FILES.items():
            scratch.file(name, data)
        return scratch

    def test_help(self):
        help_text = self.help_text()
        lines = help_text.split(NL)
        self.assertEqual(lines[-1], b"", "the help ends with a line end")
        self.assertEqual(len(lines), 9, help_text)
        for credit in lines[:3]:
            self.assertNotEqual(credit.strip(), b"", help_text)
            self.assertNotIn(b"\r", credit)
            self.assertNotIn(b"\n", credit)
        self.assertEqual(lines[3], b"")
        self.assertEqual(help_text[-len(USAGE):], USAGE)

    def test_help_ends_the_run_at_once(self):
        help_text = self.help_text()
        for args, before in HELP_CASES:
            with self.subTest(args=args):
                self.check(self.scratch(), args, BANNER + before + help_text)

    def test_names_after_the_options(self):
        for args, out, err, status in OPTION_CASES:
            with self.subTest(args=args):
                self.check(self.scratch(), args, BANNER + out, err, status)


def own_keyword(name):
    """The keyword string that the file name holds in NAME_CASES."""
    return b"$Id: " + name + b" $"


# Names as kwpeek resolves them: the files on disk, each holding its
# own_keyword, the argument, the name the listing shows, and the file it
# lists (None: the name is not found).
CASE_VARIANTS = (b"Foo.txt", b"fOO.txt", b"Sub/a.c", b"sub/a.c", b"Prog.exe",
                 b"prog.exe", b"Tool.EXE", b"tool")
NAME_CASES = [
    # .exe is appended to a name without a dot when no such file exists.
    ((b"prog.exe", b"prog"), b"prog", b"prog.exe", b"prog.exe"),
    ((b"PROG.EXE",), b"prog", b"prog.exe", b"PROG.EXE"),
    ((b"Prog.Exe",), b"PROG", b"prog.exe", b"Prog.Exe"),
    ((b"prog",), b"prog", b"prog", b"prog"),
    ((b"PROG",), b"Prog", b"prog", b"PROG"),
    ((), b"prog", b"prog", None),
    ((b"prog.c",), b"prog", b"prog", None),
    ((b"prog.exe",), b"prog.", b"prog.", None),
    ((b"prog.exe", b"prog."), b"prog.", b"prog.", b"prog."),
    ((b"sub/prog.exe",), b"sub\\prog", b"sub\\prog.exe", b"sub/prog.exe"),
    ((b"sub/prog.exe",), b"sub/prog", b"sub/prog.exe", b"sub/prog.exe"),
    ((b"SUB/PROG.EXE",), b"sub\\prog", b"sub\\prog.exe", b"SUB/PROG.EXE"),
    ((b"s.d/prog.exe",), b"s.d\\prog", b"s.d\\prog", None),
    # Names are lowered and matched ignoring case.
    ((b"PROG.C",), b"prog.c", b"prog.c", b"PROG.C"),
    ((b"PROG.C",), b"PROG.C", b"prog.c", b"PROG.C"),
    ((b"prog.c",), b"Prog.C", b"prog.c", b"prog.c"),
    ((b"Sub/Deep/A.C",), b"SUB\\deep\\a.c", b"sub\\deep\\a.c", b"Sub/Deep/A.C"),
    ((b"sub/a.c",), b"sub\\a.c", b"sub\\a.c", b"sub/a.c"),
    ((b"sub/a.c",), b"sub/a.c", b"sub/a.c", b"sub/a.c"),
    ((b"sub/a.c",), b"./sub\\.\\a.c", b"./sub\\.\\a.c", b"sub/a.c"),
    ((b"caf\xc9.TXT",), b"caf\xc9.txt", b"caf\xc9.txt", b"caf\xc9.TXT"),
    # Names differing only in case are different files: the one written is
    # opened, else the smallest match; the lowered form is only shown.
    ((b"A.C", b"a.c"), b"a.c", b"a.c", b"a.c"),
    ((b"A.C", b"a.c"), b"A.C", b"a.c", b"A.C"),
    ((b"A.C", b"a.c"), b"A.c", b"a.c", b"A.C"),
    (CASE_VARIANTS, b"fOO.txt", b"foo.txt", b"fOO.txt"),
    (CASE_VARIANTS, b"Foo.txt", b"foo.txt", b"Foo.txt"),
    (CASE_VARIANTS, b"foo.txt", b"foo.txt", b"Foo.txt"),  # none exact: smallest
    (CASE_VARIANTS, b"Sub/a.c", b"sub/a.c", b"Sub/a.c"),
    (CASE_VARIANTS, b"sub\\a.c", b"sub\\a.c", b"sub/a.c"),
    (CASE_VARIANTS, b"Sub\\A.C", b"sub\\a.c", b"Sub/a.c"),
    (CASE_VARIANTS, b"SUB/a.c", b"sub/a.c", b"Sub/a.c"),
    (CASE_VARIANTS, b"Prog", b"prog.exe", b"Prog.exe"),
    (CASE_VARIANTS, b"prog", b"prog.exe", b"prog.exe"),
    (CASE_VARIANTS, b"Tool", b"tool.exe", b"Tool.EXE"),
    (CASE_VARIANTS, b"tool", b"tool.exe", b"Tool.EXE"),
]


class NamesTest(KwpeekTest):

    def test_name_resolution(self):
        for files, arg, shown, listed in NAME_CASES:
            with self.subTest(files=files, arg=arg):
                scratch = Scratch(self)
                for name in files:
                    scratch.file(name, own_keyword(name))
                if listed is None:
                    self.check(scratch, [arg], BANNER + not_found(shown), b"", 1)
                else:
                    self.check(scratch, [arg], BANNER + header(shown)
                               + keyword_lines(own_keyword(listed)))

    def test_exe_appended_when_a_directory_has_that_name(self):
        scratch = Scratch(self).file(b"prog", b"$Id: p $").directory(b"prog.exe")
        self.check(scratch, [b"prog"], BANNER + not_found(b"prog.exe"), b"", 1)

    def test_dot_only_in_the_directory_part(self):
        scratch = (Scratch(self).file(b"prog", b"$Id: up plain $")
                   .file(b"prog.exe", b"$Id: up exe $").directory(b"work"))
        work = os.path.join(scratch.path, b"work")
        for arg in (b"..\\prog", b"../prog", b"..\\PROG"):
            with self.subTest(arg=arg):
                self.check(scratch, [arg],
                           BANNER + header(arg.lower())
                           + keyword_lines(b"$Id: up plain $"), cwd=work)
        self.check(scratch, [b"../prog.exe"],
                   BANNER + header(b"../prog.exe")
                   + keyword_lines(b"$Id: up exe $"), cwd=work)

    def test_drive_prefix(self):
        # A drive with a root means the root directory; only a bare drive
        # prefix means the current directory.
        scratch = (Scratch(self).file(b"a.c", b"$Id: top $")
                   .file(b"work/a.c", b"$Id: work $"))
        work = os.path.join(scratch.path, b"work")
        rooted = b"c:" + scratch.path.replace(b"/", b"\\") + b"\\a.c"
        cases = [
            (b"c:a.c", b"$Id: work $"),
            (b"C:A.C", b"$Id: work $"),
            (rooted, b"$Id: top $"),
            (b"c:" + scratch.path + b"/a.c", b"$Id: top $"),
        ]
        for arg, keyword in cases:
            with self.subTest(arg=arg):
                self.check(scratch, [arg], BANNER + header(arg.lower())
                           + keyword_lines(keyword), cwd=work)

    def test_missing_name_is_shown_lowered(self):
        scratch = Scratch(self).file(b"a.c", b"$Id: a $")
        self.check(scratch, [b"a.c", b"Missing\\Dir.C"],
                   BANNER + header(b"a.c") + keyword_lines(b"$Id: a $") + NL
                   + not_found(b"missing\\dir.c"), b"", 1)

    def test_list_of_files(self):
        scratch = Scratch(self)
        for name, data in LIST_FILES.items():
            if data is None:
                scratch.directory(name)
            else:
                scratch.file(name, data)
        for args, out, err, status in LIST_CASES:
            with self.subTest(args=args):
                self.check(scratch, args, BANNER + out, err, status)

    def test_empty_file(self):
        scratch = Scratch(self).file(b"empty.c")
        self.check(scratch, [b"empty.c"], BANNER + header(b"empty.c"),
                   no_keywords(b"empty.c"))

    def test_unreadable_file(self):
        scratch = Scratch(self).file(b"a.c", b"$Id: a $").file(b"secret.c",
                                                               b"$Id: s $")
        os.chmod(scratch.at(b"secret.c"), 0)
        try:
            open(scratch.at(b"secret.c"), "rb").close()
            self.skipTest("a file without permissions is still readable here")
        except PermissionError:
            pass
        self.check(scratch, [b"a.c", b"secret.c"],
                   BANNER + header(b"a.c") + keyword_lines(b"$Id: a $") + NL
                   + not_found(b"secret.c"), b"", 1)

    def test_name_under_a_directory_that_cannot_be_read(self):
        # The directory can be entered but not listed, so a name in it that
        # does not exist as written has no match; the other entry there is
        # never taken for it.
        scratch = Scratch(self).file(b"d/d", b"$Id: another file $\n")
        os.chmod(scratch.path, 0o755)
        os.chmod(scratch.at(b"d"), 0o311)
        self.addCleanup(os.chmod, scratch.at(b"d"), 0o755)
        argv, preexec_fn = [KWPEEK, b"D/x"], None
        if listable(scratch.at(b"d")):
            argv[0], preexec_fn = (harness.program_for_unprivileged(self, KWPEEK, [b"-?"]),
                                  harness.unprivileged)
        run = harness.run(argv, scratch.path, timeout=60, preexec_fn=preexec_fn)
        self.assertEqual((run.stdout, run.stderr, run.returncode),
                         (BANNER + not_found(b"d/x"), b"", 1))

    def test_names_longer_than_the_host_path_limit(self):
        # 4091 bytes and ".exe" fill the working path; 4092 leave ".exe" no
        # room; a drive prefix on a name at the limit is dropped.
        names = [(b"Ab" * length)[:length]
                 for length in (300, 4091, 4092, 4095, 4096, 4097, 5000, 100000)]
        names += [b"c:" + (b"Ab" * length)[:length - 2]
                  for length in (4091, 4092, 4095, 4096)]
        for name in names:
            with self.subTest(length=len(name)):
                scratch = Scratch(self).file(b"a.c", b"$Id: a $")
                self.check(scratch, [b"a.c", name],
                           BANNER + header(b"a.c") + keyword_lines(b"$Id: a $")
                           + NL + not_found(name.lower()), b"", 1)

    def test_own_identification_strings(self):
        own = harness.program_file(KWPEEK)
        path = own.lower()
        if b"." not in own and os.path.exists(own + b".exe"):
            path += b".exe"
        out, err, status = self.run_kwpeek(Scratch(self), [own])
        self.assertEqual((err, status), (b"", 0))
        self.assertTrue(out.startswith(BANNER + header(path)), out[:200])
        lines = out[len(BANNER + header(path)):].split(NL)
        self.assertEqual(lines[-1], b"")
        lines = lines[:-1]
        headers = [l for l in lines if l.startswith(b" $Header: ")]
        ids = [l for l in lines if l.startswith(b" $Id: ")]
        self.assertEqual(len(headers), 1, lines)
        self.assertEqual(len(ids), 2, lines)
        self.assertIn(b"kwpeek", headers[0])
        self.assertEqual(sorted(b"tovkeys" in l for l in ids), [False, True])
        self.assertEqual(sorted(b"tovbase" in l for l in ids), [False, True])
        for line in headers + ids:
            self.assertTrue(line.endswith(b" $"), line)


class WildcardTest(KwpeekTest):

    def listing(self, *names):
        """The output for the named files of the scratch directory below, in
        that order: each holds the keyword string $Id: <its name> $."""
        parts = [header(n.lower()) + keyword_lines(
                     b"$Id: " + n.replace(b"\\", b"/").split(b"/")[-1] + b" $")
                 for n in names]
        return NL.join(parts)

    def scratch(self, names):
        scratch = Scratch(self)
        for n in names:
            scratch.file(n, b"$Id: " + n.split(b"/")[-1] + b" $\n")
        return scratch

    def test_pattern_expansion(self):
        files = [b"b.c", b"A.C", b"_z.c", b"caf\xc3\xa9.c", b"a.h", b"ab.cc",
                 b".hidden.c", b"noext", b"x.c.bak", b"Q.c"]
        cases = [
            # pattern, names in the expected order
            (b"*.c", [b"A.C", b"Q.c", b"_z.c", b"b.c", b"caf\xc3\xa9.c"]),
            (b"*.C", [b"A.C", b"Q.c", b"_z.c", b"b.c", b"caf\xc3\xa9.c"]),
            (b"?.c", [b"A.C", b"Q.c", b"b.c"]),
            (b"a*", [b"A.C", b"a.h", b"ab.cc"]),
            (b"*.*", [b"A.C", b"Q.c", b"_z.c", b"a.h", b"ab.cc", b"b.c",
                      b"caf\xc3\xa9.c", b"noext", b"x.c.bak"]),
            (b"*", [b"A.C", b"Q.c", b"_z.c", b"a.h", b"ab.cc", b"b.c",
                    b"caf\xc3\xa9.c", b"noext", b"x.c.bak"]),
            (b"n*", [b"noext"]),
            (b"*.c*", [b"A.C", b"Q.c", b"_z.c", b"ab.cc", b"b.c",
                       b"caf\xc3\xa9.c", b"x.c.bak"]),
        ]
        for pattern, names in cases:
            with self.subTest(pattern=pattern):
                self.check(self.scratch(files), [pattern],
                           BANNER + self.listing(*names))

    def test_patterns_and_names_keep_their_order(self):
        scratch = self.scratch([b"b.c", b"a.c", b"z.h", b"y.h"])
        self.check(scratch, [b"z.h", b"*.c", b"*.h"],
                   BANNER + self.listing(b"z.h", b"a.c", b"b.c", b"y.h", b"z.h"))
        self.check(scratch, [b"-q", b"*.h", b"a.c"],
                   BANNER + self.listing(b"y.h", b"z.h", b"a.c"))

    def test_leading_path_is_kept(self):
        scratch = self.scratch([b"sub/b.c", b"sub/a.c", b"sub/x.h", b"top.c",
                                b"sub/deeper/c.c"])
        cases = [
            (b"sub\\*.c", [b"sub\\a.c", b"sub\\b.c"]),
            (b"sub/*.c", [b"sub/a.c", b"sub/b.c"]),
            (b"SUB\\*.C", [b"SUB\\a.c", b"SUB\\b.c"]),
            (b"./sub/?.*", [b"./sub/a.c", b"./sub/b.c", b"./sub/x.h"]),
            (b"sub\\deeper\\*", [b"sub\\deeper\\c.c"]),
        ]
        for pattern, names in cases:
            with self.subTest(pattern=pattern):
                self.check(scratch, [pattern], BANNER + self.listing(*names))

    def test_names_from_the_directory_are_opened_as_they_stand(self):
        """An entry whose name holds a backslash is that entry, never a path
        through a directory; a typed name keeps the DOS separators unless
        it is exactly an entry's name."""
        scratch = Scratch(self)
        for name in [b"a.txt", b"b\\x.txt", b"z.txt", b"sub/c\\y.txt"]:
            scratch.file(name, b"$Id: entry " + name + b" $\n")
        scratch.file(b"b/x.txt", b"$Id: in b $\n")
        scratch.file(b"sub/c/y.txt", b"$Id: in sub/c $\n")
        scratch.file(b"noext", b"$Id: noext $\n")
        scratch.file(b"NOEXT.EXE", b"$Id: NOEXT.EXE $\n")
        scratch.file(b"r\\s", b"$Id: entry r\\s $\n")
        scratch.file(b"r\\s.exe", b"$Id: entry r\\s.exe $\n")
        scratch.file(b"r/s.exe", b"$Id: in r $\n")
        cases = [
            # arguments, (shown name, keyword string) in the expected order
            ([b"*.txt"], [(b"a.txt", b"$Id: entry a.txt $"),
                          (b"b\\x.txt", b"$Id: entry b\\x.txt $"),
                          (b"z.txt", b"$Id: entry z.txt $")]),
            ([b"SUB\\*.txt"], [(b"sub\\c\\y.txt", b"$Id: entry sub/c\\y.txt $")]),
            ([b"sub/*.TXT"], [(b"sub/c\\y.txt", b"$Id: entry sub/c\\y.txt $")]),
            ([b"b\\x.txt"], [(b"b\\x.txt", b"$Id: entry b\\x.txt $")]),
            ([b"B\\x.txt", b"sub\\c\\y.txt"], [(b"b\\x.txt", b"$Id: in b $"),
                                            (b"sub\\c\\y.txt", b"$Id: in sub/c $")]),
            ([b"b?x.txt", b"B\\X.TXT"], [(b"b\\x.txt", b"$Id: entry b\\x.txt $"),
                                        (b"b\\x.txt", b"$Id: in b $")]),
            # ".exe" appended to an entry's name makes a name of the DOS
            # rules, unless it exists as it stands.
            ([b"n*"], [(b"noext.exe", b"$Id: NOEXT.EXE $"),
                       (b"noext.exe", b"$Id: NOEXT.EXE $")]),
            ([b"r?s"], [(b"r\\s.exe", b"$Id: entry r\\s.exe $")]),
        ]
        for args, listed in cases:
            with self.subTest(args=args):
                out = NL.join(header(n) + keyword_lines(k) for n, k in listed)
                self.check(scratch, args, BANNER + out)

    def test_drive_letter_before_a_pattern(self):
        # Every letter names the one drive, the current directory, and is
        # kept (lowered) in the names listed.
        scratch = self.scratch([b"top.c", b"sub/a.c"])
        top = keyword_lines(b"$Id: top.c $")
        for pattern, listed in [
                (b"A:*.c", header(b"a:top.c") + top),
                (b"a:*.c", header(b"a:top.c") + top),
                (b"C:*.c", header(b"c:top.c") + top),
                (b"Z:*.c", header(b"z:top.c") + top),
                (b"z:*.c", header(b"z:top.c") + top),
                (b"Z:sub\\*.c", header(b"z:sub\\a.c")
                 + keyword_lines(b"$Id: a.c $")),
        ]:
            with self.subTest(pattern=pattern):
                self.check(scratch, [pattern], BANNER + listed)

    def test_names_dos_cant_have_are_the_files_find_hands_over(self):
        """find(1) hands over every file by its own name: one holding '?',
        '*' or '\\' is that file, never a pattern or a path, so each file
        is listed once and the run goes to its end."""
        scratch = Scratch(self)
        files = {name: b"$Id: " + name + b" $"
                 for name in [b"what?.txt", b"whatX.txt", b"a*b.txt", b"back\\slash.txt",
                              b"sub/what?.txt", b"sub/x*", b"back/slash.txt"]}
        for name, keyword in files.items():
            scratch.file(name, keyword + b"\n")
        before = scratch.snapshot()
        run = harness.run(["find", ".", "-type", "f", "-exec", KWPEEK, "-q", "{}", "+"],
                          scratch.path, timeout=120)
        scratch.assert_holds(before)
        self.assertEqual((run.stderr, run.returncode), (b"", 0))
        self.assertTrue(run.stdout.startswith(BANNER))
        blocks = run.stdout[len(BANNER):-len(NL)].split(NL + NL)
        self.assertEqual(sorted(b + NL for b in blocks),
                         sorted(header(b"./" + n.lower()) + keyword_lines(k)
                                for n, k in files.items()))

    def test_pattern_matching_nothing_is_kept_as_written(self):
        scratch = self.scratch([b"a.c", b".hidden"]).directory(b"sub")
        # Of the characters next to the letters, none is a drive.
        cases = [b"*.zz", b"*.ZZ", b"sub\\*.c", b"nosuch\\*.c", b".*", b"?",
                 b"a.c?", b"@:*.c", b"[:*.c", b"`:*.c", b"{:*.c"]
        for pattern in cases:
            with self.subTest(pattern=pattern):
                self.check(scratch, [pattern],
                           BANNER + not_found(pattern.lower()), b"", 1)
        self.check(scratch, [b"a.c", b"*.zz"],
                   BANNER + self.listing(b"a.c") + NL + not_found(b"*.zz"),
                   b"", 1)
        # A name part longer than the path buffer matches nothing, whatever
        # the pattern before it matched.
        long_pattern = b"*" + b"x" * 4096
        self.check(scratch, [b"*.c", long_pattern],
                   BANNER + self.listing(b"a.c") + NL + not_found(long_pattern),
                   b"", 1)

    def test_many_files_each_opened_and_closed_in_its_turn(self):
        names = [b"f%02d.c" % i for i in range(40)]
        scratch = self.scratch(names)
        self.check(scratch, [b"*.c"], BANNER + self.listing(*names))
        self.check(scratch, names, BANNER + self.listing(*names))

    def test_names_and_patterns_leave_no_handle_open(self):
        # Each typed name is looked up component by component, and each
        # pattern lists its directory: one that kept a directory open would
        # run out of handles within the arguments.
        names = [b"sub/f%02d.c" % i for i in range(70)]
        scratch = self.scratch(names)
        for label, args, handles in [
                ("40 names of another case", [n.upper() for n in names[:40]], 16),
                ("70 patterns", [n[:-1] + b"?" for n in names], 64)]:
            with self.subTest(label):
                run = harness.run(
                    [KWPEEK, *args], scratch.path, timeout=120,
                    preexec_fn=lambda: resource.setrlimit(
                        resource.RLIMIT_NOFILE, (handles, handles)))
                listed = names[:len(args)]
                self.assertEqual((run.stdout, run.stderr, run.returncode),
                                 (BANNER + self.listing(*listed), b"", 0))

    def test_too_little_memory_for_the_expanded_arguments(self):
        # The address space that a run with no names needs, then 256 KB
        # more: far from the 2 MB that the names of the pattern take.
        def run(args, limit):
            return harness.run([KWPEEK, *args], scratch.path, timeout=60,
                               preexec_fn=lambda: resource.setrlimit(
                                   resource.RLIMIT_AS, (limit, limit)))
        if harness.emulator():
            self.skipTest("under %s the emulator's own buffers take the "
                          "address space" % harness.emulator())
        scratch = Scratch(self)
        for i in range(10000):
            scratch.file(b"%05d%s.c" % (i, b"x" * 195))
        low, high = 1 << 20, 1 << 30
        if run([b"-?"], high).returncode != 0:
            self.skipTest("kwpeek does not start in 1 GB of address space "
                          "(sanitizers)")
        while high - low > 1 << 16:
            middle = (low + high) // 2
            if run([b"-?"], middle).returncode == 0:
                high = middle
            else:
                low = middle
        r = run([b"*.c"], high + (1 << 18))
        self.assertEqual((r.stdout, r.stderr, r.returncode),
                         (b"", OUT_OF_MEMORY, 255))

    def test_subdirectory_matching_a_pattern_is_passed_on(self):
        scratch = self.scratch([b"a.c", b"c.c"]).directory(b"b.c")
        self.check(scratch, [b"*.c"],
                   BANNER + self.listing(b"a.c") + NL + not_found(b"b.c"),
                   b"", 1)

    def test_option_pattern(self):
        help_text = self.help_text()
        cases = [
            # files in the directory, arguments, expected output, warning
            ([], [b"-?"], help_text, b""),
            ([b"a.c"], [b"-?", b"a.c"], help_text, b""),
            ([b"-a"], [b"-?"], self.listing(b"-a"), b""),
            ([b"-a", b"-B"], [b"-?"], self.listing(b"-B", b"-a"), b""),
            ([b"-q"], [b"-?"], self.listing(b"-q"), b""),
            ([b"-ab"], [b"-?"], help_text, b""),
            ([b"-x", b"a.c"], [b"-?", b"a.c"], self.listing(b"-x", b"a.c"),
             b""),
        ]
        for files, args, out, err in cases:
            with self.subTest(files=files, args=args):
                self.check(self.scratch(files), args, BANNER + out, err)

    def test_names_from_patterns_are_never_options(self):
        files = [b"-?", b"-dash.exe", b"a.c"]
        cases = [
            # arguments, expected output, warning
            ([b"*.*"], self.listing(b"-?", b"-dash.exe", b"a.c"), b""),
            ([b"-*"], self.listing(b"-?", b"-dash.exe"), b""),
            ([b"-q", b"*.exe", b"-q"],
             self.listing(b"-dash.exe") + NL + not_found(b"-q"), b""),
            # Typed arguments keep the option rules.
            ([b"-dash"], b"".join(unknown_flag(f) for f in
                                  [b"d", b"a", b"s", b"h"]),
             NO_INPUT_KEYWORDS),
            ([b"-q", b"-?", b"*.*"],
             self.listing(b"-?", b"-?", b"-dash.exe", b"a.c"), b""),
        ]
        for args, out, err in cases:
            with self.subTest(args=args):
                status = 1 if out.endswith(not_found(b"-q")) else 0
                self.check(self.scratch(files), args, BANNER + out, err,
                           status)


class OutputBufferTest(KwpeekTest):
    """What the standard output holds back before it writes: 4 KB where the
    standard error may write to the same file, so that a message lands no
    further from its place than before, 64 KB where the output is a disk
    file of its own. Seen while kwpeek reads a FIFO named after a file whose
    listing outgrows the small buffer: by then that listing is all made."""

    def scratch(self):
        s = Scratch(self).file(b"a.c", b"\n".join(HELD_BACK_LINES))
        os.mkfifo(s.at(b"pipe.c"))
        return s

    def test_held_back(self):
        harness.need(self, "/proc")
        listing = BANNER + header(b"a.c") + keyword_lines(*HELD_BACK_LINES)
        self.assertLess(len(listing) % 4096, 4000, "the fixture's listing")
        self.assertLess(len(listing), 65536, "the fixture's listing")
        reference = Scratch(self).file(b"a.c", b"\n".join(HELD_BACK_LINES)).file(b"pipe.c")
        out, err, _ = self.run_kwpeek(reference, [b"a.c", b"pipe.c"])
        elsewhere = Scratch(self)
        for stderr, held in (("output", len(listing) // 4096 * 4096),
                             (elsewhere.at(b"err.txt"), 0), (None, 0)):
            with self.subTest(stderr=stderr):
                s = self.scratch()
                before = s.snapshot()
                output = elsewhere.at(b"out.txt")
                harness.check_held_back(self, [KWPEEK, b"a.c", b"pipe.c"],
                                        s.path, s.at(b"pipe.c"), output,
                                        stderr, held, (out, err))
                if stderr not in ("output", None):
                    with open(stderr, "rb") as f:
                        self.assertEqual(f.read(), err)
                s.assert_holds(before)


class OutputFailureTest(KwpeekTest):

    def scratch(self):
        big = b"".join(b"$Id: line %d $\n" % i for i in range(3000))
        return (Scratch(self).file(b"a.c", b"$Id: a $").file(b"none.c", b"x")
                .file(b"big.c", big))

    def test_full_device(self):
        harness.need(self, "/dev/full")
        for args, stdin, warnings in OUTPUT_FAILURE_CASES:
            with self.subTest(args=args, stdin=stdin[:10]):
                with open("/dev/full", "wb") as full:
                    _, err, status = self.run_kwpeek(self.scratch(), args,
                                                     stdin, stdout=full)
                self.assertEqual(err, warnings + WRITE_FAILED)
                self.assertEqual(status, 1)

    def test_closed_pipe(self):
        for args, stdin, warnings in OUTPUT_FAILURE_CASES:
            with self.subTest(args=args, stdin=stdin[:10]):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    _, err, status = self.run_kwpeek(self.scratch(), args,
                                                     stdin, stdout=write_end)
                finally:
                    os.close(write_end)
                self.assertEqual(err, warnings + WRITE_FAILED)
                self.assertEqual(status, 1)

    def test_lost_output_is_reported_when_a_name_is_not_found(self):
        harness.need(self, "/dev/full")
        with open("/dev/full", "wb") as full:
            _, err, status = self.run_kwpeek(self.scratch(),
                                             [b"a.c", b"missing.c"],
                                             stdout=full)
        self.assertEqual(err, WRITE_FAILED)
        self.assertEqual(status, 1)


if __name__ == "__main__":
    harness.main()
