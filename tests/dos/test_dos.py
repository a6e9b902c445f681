# SPDX-License-Identifier: MIT
"""End-to-end tests of the DOS build, run in DOSBox: KWPEEK.EXE and
ZEROSWEE.EXE get their command tail as typed at a DOS prompt, and their
standard output, standard error, exit code and what they left in their
directory are compared byte for byte.

The cases and their expected texts are the ones every suite runs
(tests/e2e/cases_*.py, expected.py), wherever DOS behaves the same. Where the expected listing is
simply "what kwpeek lists", as for packed fixtures and the real samples,
the POSIX build's output on the same files is the reference: kwpeek must
list packed executables on DOS exactly as on POSIX.

Every case is collected first; setUpModule runs them all in a few DOSBox
sessions, and each test then checks its own cases.

Environment: DOS_BUILD (the folder of KWPEEK.EXE, ZEROSWEE.EXE and the
runner RUN.EXE), KWPEEK (the POSIX kwpeek, for reference listings),
SAMPLES_DIR, DOS_JOBS (DOSBox sessions side by side, default 2)."""

import os
import re
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, os.pardir, os.pardir)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
# The POSIX kwpeek gives the reference listings.
os.environ.setdefault("KWPEEK", os.path.join(ROOT, "build", "kwpeek"))

import cases_kwpeek as ck  # noqa: E402
import cases_packed as cp  # noqa: E402
import cases_samples as cs  # noqa: E402
import dosharness as dh  # noqa: E402
import harness  # noqa: E402
import packharness as ph  # noqa: E402
import zipreadme  # noqa: E402
from expected import (BANNER, CANT_MAKE, END, NL, NO_INPUT_KEYWORDS,  # noqa: E402
                      OUT_OF_MEMORY, READ_ERROR, REMOVED, USAGE, WRITE_FAILED,
                      header, keyword_lines, name_line, no_keywords, not_found,
                      progress, unknown_flag)
from packharness import lzpack  # noqa: E402

DOS_BUILD = os.environ.get("DOS_BUILD", os.path.join(ROOT, "build", "dos"))
POSIX_KWPEEK = os.environ["KWPEEK"]
JOBS = int(os.environ.get("DOS_JOBS", "2"))
KWPEEK, ZEROSWEEP = "KWPEEK.EXE", "ZEROSWEE.EXE"
RUNNER = "RUN.EXE"  # tests/dos/run.cpp, built with them

CASES = []  # every case of the module, run together by setUpModule
GROUPS = {}  # group name: [(case, check)]


def case(group, label, tail=b"", *, expect, program=KWPEEK, left=None,
         **kwargs):
    """Adds a case to the group. expect: (stdout, stderr, status), or a
    function check(test, case) that asserts what the run must give once the
    sessions ran. left: what the case directory must hold afterwards (None:
    as it was made)."""
    c = dh.Case(label, program, tail, **kwargs)
    c.left = left
    CASES.append(c)
    GROUPS.setdefault(group, []).append((c, expect))
    return c


def assert_run(test, c, out, err, status):
    r = c.result
    test.assertEqual((r.stdout, r.stderr, (r.status, r.how)),
                     (out, err, (status, 0)),
                     "standard output, standard error, exit status")


def posix_reference(files, argv, stdin=b""):
    """(stdout, stderr, status) of the POSIX kwpeek run with argv in a
    fresh directory holding files."""
    work = tempfile.mkdtemp(prefix="dos-e2e-ref-")
    try:
        for name, data in files.items():
            path = os.path.join(work, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        run = harness.run([POSIX_KWPEEK, *argv], work, timeout=120,
                          stdin=stdin)
        return run.stdout, run.stderr, run.returncode
    finally:
        harness.remove_tree(work.encode())


def tail_of(args):
    """The command tail that DOS hands over for the argument vector args."""
    return b" ".join(a if a else b'""' for a in args)


def dos_files(files):
    """The POSIX suite's {name: bytes or None for a directory} as files of
    a case."""
    return {name.decode().upper(): data for name, data in files.items()}


def like_posix(files, tail):
    """A check that the run gave what the POSIX kwpeek gives for the same
    files, the tail's words being its argument vector."""
    def check(test, c):
        assert_run(test, c, *posix_reference(files, tail.split()))
    return check


# ---------------------------------------------------------------------------
# kwpeek: the scanner, options, names, wildcards, standard input

for label, data, strings in ck.SCANNER_CASES:
    case("scanner", label, b"t.bin", files={"T.BIN": data},
         expect=(BANNER + header(b"t.bin") + keyword_lines(*strings),
                 b"" if strings else no_keywords(b"t.bin"), 0))
    if b"\r" not in data and b"\x1a" not in data:
        case("stdin", label, stdin=data,
             expect=(BANNER + keyword_lines(*strings),
                     b"" if strings else NO_INPUT_KEYWORDS, 0))

# The failed candidate "x" closes right around the end of the 16 KB file
# buffer; its closing dollar sign must open the keyword string after it.
for fill in range(16384 - 6, 16384 + 4):
    case("scanner", "buffer end after %d bytes" % fill, b"big.dat",
         files={"BIG.DAT": b"." * fill + b"$x$Id: v $"},
         expect=(BANNER + header(b"big.dat") + keyword_lines(b"$Id: v $"),
                 b"", 0))
# A count of keyword strings that wrapped at 16 bits would read as none.
MANY_STRINGS = [b"$Revision: %d $" % i for i in range(65536)]
case("scanner", "65536 keyword strings", b"many.txt",
     files={"MANY.TXT": b"".join(k + b" pad\n" for k in MANY_STRINGS)},
     expect=(BANNER + header(b"many.txt") + keyword_lines(*MANY_STRINGS),
             b"", 0))

for data, strings in ck.TEXT_MODE_CASES:
    for shell in (False, True):
        case("stdin", "text mode %r%s" % (data, " through <" if shell else ""),
             stdin=data, shell_stdin=shell,
             expect=(BANNER + keyword_lines(*strings),
                     b"" if strings else NO_INPUT_KEYWORDS, 0))
# The first 0x1A ends the standard input wherever it falls in the reads.
for k in (127, 128, 129, 511, 512, 513, 16383, 16384, 16385):
    case("stdin", "0x1A after %d bytes" % k,
         stdin=b"." * (k - 8) + b"$Id: y $\x1a$Id: x $\r\n",
         expect=(BANNER + keyword_lines(b"$Id: y $"), b"", 0))
# A named file is read byte for byte.
case("stdin", "named file untranslated", b"t.txt",
     files={"T.TXT": b"$Id: a\r\r\n$Id: b\r $\x1a$Id: c $"},
     expect=(BANNER + header(b"t.txt")
             + keyword_lines(b"$Id: b\r $", b"$Id: c $"), b"", 0))
for args, out, err in ck.NO_NAME_CASES:
    case("stdin", "options only: %r" % args, tail_of(args),
         stdin=ck.NO_NAME_INPUT, shell_stdin=True,
         expect=(BANNER + out, err, 0))
for args, out, err in ck.QUIET_CASES:
    for data in ck.QUIET_INPUTS:
        case("stdin", "quiet or not: %r %r" % (args, data), tail_of(args),
             stdin=data, expect=(BANNER + out, err, 0))

OPTION_FILES = dos_files(ck.OPTION_FILES)


def help_check(before):
    """A check of a run that ends in the help after the lines before."""
    def check(test, c):
        r = c.result
        test.assertEqual((r.stderr, r.status), (b"", 0))
        test.assertTrue(r.stdout.startswith(BANNER + before), r.stdout)
        text = r.stdout[len(BANNER + before):]
        lines = text.split(NL)
        test.assertEqual(len(lines), 9, text)
        test.assertEqual(lines[3], b"")
        test.assertTrue(text.endswith(USAGE), text)
        reference = posix_reference({}, [b"-?"])[0]
        test.assertEqual(text, reference[len(BANNER):])
    return check


for args, before in ck.HELP_CASES:
    case("options", "help: %r" % args, tail_of(args), files=OPTION_FILES,
         expect=help_check(before))

for args, out, err, status in ck.OPTION_CASES:
    case("options", "names after the options: %r" % args, tail_of(args),
         files=OPTION_FILES, expect=(BANNER + out, err, status))
# Tabs and runs of blanks separate the words of a tail as spaces do.
case("options", "tabs and blanks", b"-\t-q  -  none.c", files=OPTION_FILES,
     expect=(BANNER + header(b"none.c"), b"", 0))

EXE_TEXT, PLAIN_TEXT = b"$Id: the exe $", b"$Id: the plain file $"
for files, tail, out, status in [
        ({"PROG.EXE": EXE_TEXT, "PROG": PLAIN_TEXT}, b"prog",
         header(b"prog.exe") + keyword_lines(EXE_TEXT), 0),
        ({"PROG.EXE": EXE_TEXT}, b"PROG",
         header(b"prog.exe") + keyword_lines(EXE_TEXT), 0),
        ({"PROG": PLAIN_TEXT}, b"Prog",
         header(b"prog") + keyword_lines(PLAIN_TEXT), 0),
        ({}, b"prog", not_found(b"prog"), 1),
        ({"PROG.C": PLAIN_TEXT}, b"prog", not_found(b"prog"), 1),
        ({"SUB/PROG.EXE": EXE_TEXT}, b"sub\\prog",
         header(b"sub\\prog.exe") + keyword_lines(EXE_TEXT), 0),
        ({"SUB/PROG.EXE": EXE_TEXT}, b"SUB\\PROG",
         header(b"sub\\prog.exe") + keyword_lines(EXE_TEXT), 0),
        ({"S.D/PROG.EXE": EXE_TEXT}, b"s.d\\prog", not_found(b"s.d\\prog"), 1),
        ({"PROG": PLAIN_TEXT, "PROG.EXE": dh.DIRECTORY}, b"prog",
         not_found(b"prog.exe"), 1),
        ({"SUB/DEEP/A.C": b"$Id: f $"}, b"SUB\\deep\\A.C",
         header(b"sub\\deep\\a.c") + keyword_lines(b"$Id: f $"), 0),
        ({"A.C": b"$Id: f $"}, b"\"a.c\"",
         header(b"a.c") + keyword_lines(b"$Id: f $"), 0)]:
    case("names", "%r with %s" % (tail, sorted(files)), tail, files=files,
         expect=(BANNER + out, b"", status))
for tail in (b"..\\prog", b"..\\PROG"):
    case("names", "dot only in the directory part: %r" % tail, tail,
         files={"PROG": b"$Id: up plain $", "PROG.EXE": b"$Id: up exe $",
                "WORK": dh.DIRECTORY}, cwd="WORK",
         expect=(BANNER + header(tail.lower())
                 + keyword_lines(b"$Id: up plain $"), b"", 0))

for args, out, err, status in ck.LIST_CASES:
    case("names", "list %r" % args, tail_of(args),
         files=dos_files(ck.LIST_FILES), expect=(BANNER + out, err, status))
# The raw command tail, split by kwpeek: the longest a tail can be, quotes
# and the backslashes before them, blanks at the end.
TAIL_FILES = {"A.C": b"$Id: a $", "ABC.C": b"$Id: abc $",
              "SUB/A.C": b"$Id: s $"}
TA = header(b"a.c") + keyword_lines(b"$Id: a $")
for tail, out, status in [
        (b"a.c " * 30 + b"abc.c", NL.join([TA] * 30 + [header(b"abc.c")
                                        + keyword_lines(b"$Id: abc $")]), 0),
        (b"a.c \t \t ", TA, 0),
        (b"sub\\\\\"a.c\"",
         header(b"sub\\a.c") + keyword_lines(b"$Id: s $"), 0),
        (b"a\\\"b.c a.c", not_found(b"a\"b.c"), 1),
        (b"\"a\".c \"\"", TA + NL + not_found(b""), 1)]:
    case("names", "command tail %r" % tail, tail, files=TAIL_FILES,
         expect=(BANNER + out, b"", status))
# Run by the DOS shell itself, as typed at its prompt.


def shell_run(out, status):
    def check(test, c):
        test.assertEqual((c.result.stdout, c.result.status), (out, status))
    return check


for tail, out, status in [
        (b"a.c", TA, 0), (b"-q  abc.c\tA.C", header(b"abc.c")
                          + keyword_lines(b"$Id: abc $") + NL + TA, 0),
        (b"\"a.c\" sub\\*.c", TA + NL + header(b"sub\\a.c")
         + keyword_lines(b"$Id: s $"), 0),
        (b"\"*.c\"", not_found(b"*.c"), 1),
        (b"missing", not_found(b"missing"), 1),
        (b"-x", unknown_flag(b"x") + keyword_lines(b"$Id: in $"), 0)]:
    case("names", "typed at the prompt: %r" % tail, tail, files=TAIL_FILES,
         stdin=b"$Id: in $\r\n", by_shell=True,
         expect=shell_run(BANNER + out, status))
case("names", "empty file", b"empty.c", files={"EMPTY.C": b""},
     expect=(BANNER + header(b"empty.c"), no_keywords(b"empty.c"), 0))


def listing(*names):
    """The output for files made by wild_files, in that order."""
    return NL.join(header(n.lower()) + keyword_lines(
        b"$Id: " + re.split(rb"[\\:]", n)[-1] + b" $") for n in names)


def wild_files(names):
    """Each file holds $Id: <its name> $."""
    return {n: b"$Id: " + n.split("/")[-1].encode() + b" $\r\n" for n in names}


WILD = wild_files(["B.C", "A.C", "_Z.C", "A.H", "AB.CC", "NOEXT", "Q.C",
                   "Z.H"])
for tail, names in [
        (b"*.c", [b"A.C", b"B.C", b"Q.C", b"_Z.C"]),
        (b"*.C", [b"A.C", b"B.C", b"Q.C", b"_Z.C"]),
        (b"?.c", [b"A.C", b"B.C", b"Q.C"]),
        (b"a*.*", [b"A.C", b"A.H", b"AB.CC"]),
        (b"*.*", [b"A.C", b"A.H", b"AB.CC", b"B.C", b"NOEXT", b"Q.C", b"Z.H",
                  b"_Z.C"]),
        (b"n*.*", [b"NOEXT"]),
        # Patterns and names keep their order.
        (b"z.h *.c *.h", [b"Z.H", b"A.C", b"B.C", b"Q.C", b"_Z.C", b"A.H",
                          b"Z.H"]),
        (b"-q *.h a.c", [b"A.H", b"Z.H", b"A.C"])]:
    case("wildcards", "pattern %r" % tail, tail, files=WILD,
         expect=(BANNER + listing(*names), b"", 0))

SUB = wild_files(["SUB/B.C", "SUB/A.C", "SUB/X.H", "TOP.C", "SUB/DEEPER/C.C"])
for tail, names in [
        (b"sub\\*.c", [b"sub\\A.C", b"sub\\B.C"]),
        (b"SUB\\*.C", [b"SUB\\A.C", b"SUB\\B.C"]),
        (b".\\sub\\?.*", [b".\\sub\\A.C", b".\\sub\\B.C", b".\\sub\\X.H"]),
        (b"sub\\deeper\\*.*", [b"sub\\deeper\\C.C"]),
        (b"c:*.c", [b"c:TOP.C"]),
        (b"C:SUB\\*.C", [b"C:SUB\\A.C", b"C:SUB\\B.C"]),
        (b"c:top.c", [b"c:TOP.C"])]:
    case("wildcards", "leading path %r" % tail, tail, files=SUB,
         expect=(BANNER + listing(*names), b"", 0))

NOTHING = dict(wild_files(["A.C"]), SUB=dh.DIRECTORY)
for tail in (b"*.zz", b"*.ZZ", b"sub\\*.c", b"nosuch\\*.c"):
    case("wildcards", "matching nothing: %r" % tail, tail, files=NOTHING,
         expect=(BANNER + not_found(tail.lower()), b"", 1))
for tail, out, status in [
        (b"\"*.c\"", not_found(b"*.c"), 1),
        (b"\"*\".c", not_found(b"*.c"), 1),
        (b"a.c \"?.c\"", listing(b"A.C") + NL + not_found(b"?.c"), 1),
        (b"\"a.c\" ?.c", listing(b"A.C") + NL + listing(b"A.C"), 0)]:
    case("wildcards", "quoted %r" % tail, tail, files=NOTHING,
         expect=(BANNER + out, b"", status))
case("wildcards", "subdirectory matching a pattern", b"*.c",
     files=dict(wild_files(["A.C", "C.C"]), **{"B.C": dh.DIRECTORY}),
     expect=(BANNER + listing(b"A.C") + NL + not_found(b"b.c"), b"", 1))
case("wildcards", "name from a pattern beginning with -", b"*.c",
     files=wild_files(["-Q.C", "B.C"]),
     expect=(BANNER + listing(b"-Q.C", b"B.C"), b"", 0))

MANY = ["F%03d.C" % i for i in range(1000)]
case("wildcards", "1000 files", b"*.*", files=wild_files(MANY),
     expect=(BANNER + listing(*(n.encode() for n in MANY)), b"", 0))
case("wildcards", "1000 files by two patterns", b"-q f0*.c f*.c",
     files=wild_files(MANY),
     expect=(BANNER + listing(*(n.encode() for n in MANY[:100] + MANY)),
             b"", 0))

# A pattern's names each carry its leading path; some thousands of them
# can't all be held in memory.
DEEP = "ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH"
DEEP_PATTERN = DEEP.replace("/", "\\").encode() + b"\\*.*"


case("memory", "too many names", b" ".join([DEEP_PATTERN] * 2),
     files={DEEP + "/" + n: b"" for n in MANY},
     expect=(b"", OUT_OF_MEMORY, 255))
case("memory", "too many names, typed at the prompt",
     b" ".join([DEEP_PATTERN] * 2), files={DEEP + "/" + n: b"" for n in MANY},
     by_shell=True, expect=shell_run(b"", 255))



def lost_output(err):
    """A check of a run whose every write to the standard output failed."""
    def check(test, c):
        test.assertEqual((c.result.stderr, c.result.status, c.result.how),
                         (err, 1, 0))
    return check


FAILING_FILES = {"A.C": b"$Id: a $", "NONE.C": b"x",
                 "BIG.C": b"".join(b"$Id: line %d $\n" % i
                                   for i in range(3000)),
                 "HELLO.EXE": cp.hello(91).data}
for args, stdin, warnings in ck.OUTPUT_FAILURE_CASES + [
        ([b"a.c", b"missing.c"], b"", b""), ([b"hello.exe"], b"", b"")]:
    tail = b" ".join(args)
    case("output", "%r, output failing" % tail, tail, files=FAILING_FILES,
         stdin=stdin, failing_output=True,
         expect=lost_output(warnings + WRITE_FAILED))

# Hidden and system files are never matched; read-only ones are listed.
MARKED = [dh.Entry("A.C", b"$Id: A.C $"), dh.Entry("H.C", b"$Id: H.C $", "h"),
          dh.Entry("S.C", b"$Id: S.C $", "s"),
          dh.Entry("R.C", b"$Id: R.C $", "r"), dh.Entry("SUB", dh.DIRECTORY),
          dh.Entry("B.C", b"$Id: B.C $")]
case("wildcards", "marked entries", b"*.*", image=MARKED,
     expect=(BANNER + listing(b"A.C", b"B.C", b"R.C") + NL
             + not_found(b"sub"), b"", 1))
case("wildcards", "hidden file named", b"h.c r.c", image=MARKED,
     expect=(BANNER + listing(b"H.C", b"R.C"), b"", 0))
# On DOS a device's name is the device's whatever the extension: a file of
# such a name is a system entry, never matched.
case("wildcards", "files named like devices", b"*.*",
     files=wild_files(["A.C", "NUL.TXT", "PRN.C", "AUX"]),
     expect=(BANNER + listing(b"A.C"), b"", 0))


# ---------------------------------------------------------------------------
# kwpeek: packed executables

for fmt in (90, 91):
    for quiet in (False, True):
        case("packed", "hello %d%s" % (fmt, " quiet" if quiet else ""),
             b"-q hello.exe" if quiet else b"hello.exe",
             files={"HELLO.EXE": cp.hello(fmt).data},
             expect=(BANNER + (b"" if quiet else progress(0))
                     + header(b"hello.exe", True)
                     + keyword_lines(*cp.KEYWORDS), b"", 0))
for size, dots in ((16384, 0), (16385, 1), (24577, 2), (100000, 11)):
    packed = lzpack.build_packed(bytes(size), [], 91, mode="literal")
    case("packed", "progress over %d bytes" % size, b"big.exe",
         files={"BIG.EXE": packed.data},
         expect=(BANNER + progress(dots) + header(b"big.exe", True),
                 no_keywords(b"big.exe"), 0))
for label, packed in cp.FIXTURES:
    def fixture_check(test, c, packed=packed,
                      same=like_posix({"FIX.EXE": packed.data}, b"fix.exe")):
        test.assertTrue(c.result.stdout.startswith(
            BANNER + progress(packed.expected_dots())), c.result.stdout[:80])
        same(test, c)
    case("packed", label, b"fix.exe", files={"FIX.EXE": packed.data},
         expect=fixture_check)
for label, data, message, _ in cp.damaged_files():
    for tail in (b"bad.exe", b"-q bad.exe"):
        def damaged_check(test, c, message=message,
                          same=like_posix({"BAD.EXE": data}, tail)):
            said = READ_ERROR if message is None else message
            test.assertIn(said + header(b"bad.exe", False),
                          c.result.stdout)
            same(test, c)
        case("packed", "%s %r" % (label, tail), tail,
             files={"BAD.EXE": data}, expect=damaged_check)
# A disk that fills while the temporary file is written: the listing is the
# POSIX suite's under a file-size limit of the same size.
for free, blocks, ended in cp.FULL_DISK_CASES:
    for quiet in (False, True):
        case("full disk", "%d bytes free%s" % (free, ", quiet" if quiet else ""),
             b"-q full.exe" if quiet else b"full.exe",
             files={"FULL.EXE": cp.FULL_DISK}, free_space=free,
             expect=cp.full_disk_listing(blocks, ended, quiet) + (0,))
# On a drive where no file can be created, the temporary file goes to the
# folder that TEMP, else TMP, names, and the listing is the POSIX one made
# in a writable folder; with neither set the run ends with a message and
# status 1. Nothing is left in either folder.
READ_ONLY = {"HELLO.EXE": cp.hello(91).data,
             "NOTES.TXT": b"$Id: notes.txt 1.1 1994/01/02 kwp $"}


def listed_through(tail):
    same = like_posix(READ_ONLY, tail)

    def check(test, c):
        test.assertIn(header(b"hello.exe", True), c.result.stdout)
        same(test, c)
        test.assertEqual(c.result.scratch, {}, "left in the TEMP folder")
    return check


def no_temporary_file(tail):
    words = tail.split()
    before = words[:words.index(b"hello.exe")]  # options, names listed first

    def check(test, c):
        listed = b""
        if any(not w.startswith(b"-") for w in before):
            listed = posix_reference(READ_ONLY, before)[0][len(BANNER):] + NL
        assert_run(test, c, BANNER + listed + CANT_MAKE, b"", 1)
        test.assertEqual(c.result.scratch, {}, "left in the scratch folder")
    return check


for tail in (b"hello.exe notes.txt", b"-q hello.exe", b"notes.txt hello.exe"):
    for env in ({"TEMP": "{scratch}", "TMP": ""}, {"TEMP": "", "TMP": "{scratch}\\"},
                {"TEMP": "{scratch}", "TMP": "G:\\"}):
        case("packed", "read-only drive %r %s" % (tail, sorted(env.items())),
             tail, files=READ_ONLY, read_only=True, scratch=True, env=env,
             expect=listed_through(tail))
    # TEMP, when set, is the one tried, even of one character (a folder
    # A on the read-only drive).
    for env in ({"TEMP": "", "TMP": ""}, {"TEMP": "G:\\", "TMP": "{scratch}"},
                {"TEMP": "C:\\MISSING", "TMP": ""},
                {"TEMP": "A", "TMP": "{scratch}"}):
        case("packed", "read-only drive %r %s" % (tail, sorted(env.items())),
             tail, files=READ_ONLY, read_only=True, scratch=True, env=env,
             expect=no_temporary_file(tail))

# The examples of the DOS zip's README.TXT as a user follows them, with a
# packed HELLO.EXE in the current directory: one on drive D:, a CD-ROM
# there, runs on a read-only drive here, in DOSBox's environment (no TEMP,
# no TMP) but for what the README SETs before it; a folder on C: that it
# SETs is the case's scratch folder.
with open(os.path.join(ROOT, "examples", "hello.exe"), "rb") as f:
    EXAMPLE_HELLO = f.read()


def readme_example(e):
    env = {"TEMP": "", "TMP": ""}
    env.update({name: "{scratch}" if value.upper().startswith("C:") else value
                for name, value in e.env.items()})
    case("examples", "README.TXT: %s %s" % (e.command, sorted(e.env.items())),
         e.tail(), files={"HELLO.EXE": EXAMPLE_HELLO},
         read_only=e.drive != "C", scratch=True, env=env,
         expect=("".join(l + "\r\n" for l in e.shown).encode(), b"", e.status))


README_EXAMPLES = zipreadme.examples(zipreadme.readme_text("README-dos.txt"))
for e in README_EXAMPLES:
    readme_example(e)

# docs/hosts.md's DOS section: its SET line puts the temporary file of a
# read-only drive's packed file where the listing is the POSIX one, and a
# quoted pattern is a name.
with open(os.path.join(ROOT, "docs", "hosts.md"), encoding="utf-8") as f:
    HOSTS_DOS = f.read().split("\n## DOS\n")[1].split("\n## ")[0]
name, value = re.search(r"`SET (\w+)=(C:[^`]*)`", HOSTS_DOS).groups()
case("examples", "hosts.md: SET %s=%s" % (name, value), b"hello.exe",
     files=READ_ONLY, read_only=True, scratch=True,
     env={"TEMP": "", "TMP": "", name: "{scratch}"}, expect=listed_through(b"hello.exe"))
devices = re.search(r"A disk entry whose name DOS takes\s+for a device \(([^)]*)\)",
                    HOSTS_DOS).group(1)
devices = re.findall(r"`([^`]+)`", devices)
case("examples", "hosts.md: %s passed over" % ", ".join(devices), b"*.*",
     files=wild_files(["A.C"] + devices), expect=(BANNER + listing(b"A.C"), b"", 0))
quoted = re.search(r"so a quoted `(\"[^`]*\")` is a name", HOSTS_DOS).group(1).encode()
case("examples", "hosts.md: quoted %s" % quoted.decode(), quoted,
     files=wild_files(["A.TXT", "B.TXT"]),
     expect=(BANNER + not_found(quoted.strip(b'"').lower()), b"", 1))

MIXED = {"A.EXE": cp.hello(91).data, "B.EXE": cp.hello(90).data,
         "NOTES.TXT": b"x\n$Id: notes.txt 1.1 $\n",
         "PLAIN.EXE": lzpack.build_plain(ph.program_image(
             700, [b"$Revision: 4.2 $"], seed=3), [(1, 0)])}
for tail in (b"a.exe notes.txt b.exe plain.exe",
             b"-q a.exe notes.txt b.exe plain.exe"):
    case("packed", "packed and plain files %r" % tail, tail, files=MIXED,
         expect=like_posix(MIXED, tail))

SAMPLES = ph.SAMPLES_DIR
SAMPLE_NAMES = [name for name, *_ in cs.SAMPLE_FACTS] + [
    "wild/editenv.exe", "packer-pairs/T5R.ORG", "packer-pairs/T60K.ORG"]
read_sample = cs.read_sample

if os.path.isdir(SAMPLES):
    for name in SAMPLE_NAMES:
        short = os.path.basename(name).upper().encode()
        files = {short.decode(): read_sample(name)}
        case("samples", name, short.lower(), files=files,
             expect=like_posix(files, short.lower()))
    for pair in cs.PAIRS:
        def pair_check(test, c, pair=pair):
            r = c.result
            test.assertEqual((r.stderr, r.status), (b"", 0))
            exe, org = r.stdout.split(NL + NL)
            start = cs.PACKED_LISTING.match(exe)
            test.assertIsNotNone(start, exe[:80])
            exe = exe[start.end():]
            test.assertTrue(exe.startswith(header(b"p.exe", True)))
            test.assertTrue(org.startswith(header(b"p.org", False)))
            test.assertIn(b" $Id: ", exe)
            test.assertEqual(exe[len(header(b"p.exe", True)):] + NL,
                             org[len(header(b"p.org", False)):])
        case("samples", "%s packed and original" % pair, b"p.exe p.org",
             files={"P.EXE": read_sample("packer-pairs/%s.EXE" % pair),
                    "P.ORG": read_sample("packer-pairs/%s.ORG" % pair)},
             expect=pair_check)

EXAMPLES = os.path.join(ROOT, "examples")
EXAMPLE_FILES = {}
for name in sorted(os.listdir(EXAMPLES)):
    with open(os.path.join(EXAMPLES, name), "rb") as f:
        EXAMPLE_FILES[name.upper()] = f.read()


def readme_blocks():
    """The README's sample listing: ({name: its block of lines}, warnings)
    in the README's order of names."""
    lines = [l.encode() for l in ck.readme_listing()]
    warning = b"kwpeek warning"
    warnings = b"".join(l + NL for l in lines if l.startswith(warning))
    text = b"".join(l + NL for l in lines if not l.startswith(warning))
    blocks = [b + NL for b in text[len(BANNER):-len(NL)].split(NL + NL)]
    names = [re.search(rb"^(?:Unpacking \.+\r\n)?([^ :\r\n]+)", b).group(1)
             for b in blocks]
    return names, blocks, warnings


NAMES, BLOCKS, WARNINGS = readme_blocks()
case("examples", "the README's listing", b" ".join(NAMES), files=EXAMPLE_FILES,
     expect=(BANNER + NL.join(BLOCKS), WARNINGS, 0))
# DOS shows every name in upper case, which sorts README.TXT last.
case("examples", "*.* in DOS order", b"*.*", files=EXAMPLE_FILES,
     expect=(BANNER + NL.join(b for _, b in sorted(zip(NAMES, BLOCKS))),
             WARNINGS, 0))
# The free memory that docs/hosts.md and README.TXT say the programs
# need is enough for the README's listing.
NEEDED_KB = {int(re.search(r"about (\d+) KB of free conventional memory",
                           " ".join(text.split())).group(1))
             for text in (HOSTS_DOS, zipreadme.readme_text("README-dos.txt"))}
for kb in NEEDED_KB:
    case("examples", "the README's listing in %d KB" % kb, b" ".join(NAMES),
         files=EXAMPLE_FILES, memory=kb * 1024 // 16,
         expect=(BANNER + NL.join(BLOCKS), WARNINGS, 0))


def own_strings(test, c):
    r = c.result
    test.assertEqual(r.status, 0)
    test.assertEqual(r.stderr, no_keywords(b"zeroswee.exe"))
    test.assertTrue(r.stdout.startswith(BANNER + header(b"kwpeek.exe")),
                    r.stdout[:200])
    own, zero = r.stdout[len(BANNER + header(b"kwpeek.exe")):].split(NL + NL)
    test.assertEqual(zero, header(b"zeroswee.exe"))
    lines = own.split(NL)
    headers = [l for l in lines if l.startswith(b" $Header: ")]
    ids = [l for l in lines if l.startswith(b" $Id: ")]
    test.assertEqual(len(headers) + len(ids), len(lines), lines)
    test.assertEqual(len(headers), 1, lines)
    test.assertEqual(len(ids), 2, lines)
    test.assertIn(b"kwpeek", headers[0])
    test.assertEqual(sorted(b"tovkeys" in l for l in ids), [False, True])
    test.assertEqual(sorted(b"tovbase" in l for l in ids), [False, True])
    with open(os.path.join(DOS_BUILD, ZEROSWEEP), "rb") as f:
        test.assertIn(b"$Id$", f.read())


def dos_programs():
    result = {}
    for name in (KWPEEK, ZEROSWEEP):
        path = os.path.join(DOS_BUILD, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                result[name] = f.read()
    return result


case("identification", "the programs' own strings", b"kwpeek zeroswee.exe",
     files=dos_programs(), expect=own_strings)


# ---------------------------------------------------------------------------
# zerosweep on a FAT image, in the image's own entry order

def sweep(label, entries, tail=b""):
    """A zerosweep case over the entries: every ordinary, unmarked or
    read-only entry is shown; the empty ones that are not read-only go."""
    err, gone = b"", set()
    for e in entries:
        if ("/" in e.name or e.data is dh.DIRECTORY
                or set(e.marks) & {dh.HIDDEN, dh.SYSTEM}):
            continue
        err += name_line(e.name.encode())
        if e.data == b"" and "r" not in e.marks:
            err += REMOVED
            gone.add(e.name)
    left = [(e.name, e.marks, e.data) for e in entries if e.name not in gone]
    case("zerosweep", label, tail, program=ZEROSWEEP, image=entries,
         expect=(b"", err + END, 0), left=left)


# DOSBox's FAT driver reports a file name without an extension with a dot
# at its end (E1.), which DOS never does: the files on the image all have
# one, and names without one are swept on C:, one file at a time, since
# there DOSBox gives the host's order.
E = dh.Entry
sweep("empty directory", [])
sweep("only entries that are not shown",
      [E("SUB", dh.DIRECTORY), E("SUB/INNER"), E("HID", b"", "h"),
       E("SYS", b"", "s"), E("HIDSYS.TXT", b"", "hs")])
sweep("mixed entries",
      [E("EMPTY.TXT"), E("KEEP.TXT", b"x"), E("RO.TXT", b"", "r"),
       E("HID.TXT", b"", "h"), E("SYS.TXT", b"", "s"), E("SUB", dh.DIRECTORY),
       E("SUB/IN.TXT"), E("A.B"), E("ABCDEFGH.TXT"), E("EOF.BIN", b"\x1a"),
       E("Z.0", b"\0"), E("RODATA.DAT", b"data", "r"), E("LAST.TXT")])
sweep("last entry kept", [E("E1.TXT"), E("E2.C"), E("K1.TXT", b"1")])
sweep("last entry removed", [E("K1.TXT", b"1"), E("E1.TXT")])
sweep("words on the command line",
      [E("EMPTY.TXT"), E("FULL.TXT", b"data"), E("DIR", dh.DIRECTORY),
       E("DIR/INNER.TXT")],
      tail=b"-q -? full.txt dir *.* /")
sweep("hundreds of files",
      [E("FILE%03d.DAT" % i, b"" if i % 2 else b"%d" % i) for i in range(300)])
for name, data, err in [
        ("A", b"", name_line(b"A") + REMOVED),
        ("K", b"x", name_line(b"K")),
        ("ABCDEFGH", b"", name_line(b"ABCDEFGH") + REMOVED),
        ("ABCDEFGH.TXT", b"\x1a", name_line(b"ABCDEFGH.TXT")),
        ("NUL.TXT", b"", b""), ("PRN", b"", b"")]:
    case("zerosweep", "one file %s of %d bytes" % (name, len(data)),
         program=ZEROSWEEP, files={name: data},
         expect=(b"", err + END, 0),
         left={name: data} if data or not err else {})

# Where nothing can be written, no file opens for reading and writing: an
# empty one is shown and stays.
case("zerosweep", "read-only drive", program=ZEROSWEEP,
     files={"EMPTY.TXT": b""}, read_only=True,
     expect=(b"", name_line(b"EMPTY.TXT") + END, 0))

# ---------------------------------------------------------------------------
# Both programs with hardly more memory than DOS must give them to load:
# the 16 KB buffers can't be had then, and the streams keep their own
# buffering; the output stays the same.

def load_paragraphs(exe):
    """The memory in which DOS starts exe: PSP, load image and e_minalloc,
    and 1 KB for what DOS keeps beside (the name of the program)."""
    h = lzpack.header_words(exe)
    size = h["e_cp"] * 512 - ((512 - h["e_cblp"]) if h["e_cblp"] else 0)
    return (0x10 + (size - h["e_cparhdr"] * 16 + 15) // 16 + h["e_minalloc"]
            + 0x40)


PROGRAMS = dos_programs()
if len(PROGRAMS) == 2:
    LEAST = {name: load_paragraphs(exe) for name, exe in PROGRAMS.items()}
    # Every packed file and sample goes through the unpacking with the
    # streams' own small buffers.
    AGAIN = [(c, expect) for group in ("names", "packed", "samples", "stdin",
                                       "zerosweep")
             for c, expect in GROUPS.get(group, [])
             if group in ("packed", "samples") or c.label.startswith(
                 ("list", "options only", "mixed entries"))]
    for c, expect in AGAIN:
        case("memory", c.label + ", least memory", c.tail, program=c.program,
             files=c.files, image=c.image, stdin=c.stdin,
             shell_stdin=c.shell_stdin, cwd=c.cwd, read_only=c.read_only,
             failing_output=c.failing_output, by_shell=c.by_shell,
             env=c.env, scratch=c.scratch,
             memory=LEAST[c.program], expect=expect, left=c.left)
    case("memory", "1000 files, least memory", b"*.*",
         files=wild_files(MANY), memory=LEAST[KWPEEK],
         expect=(b"", OUT_OF_MEMORY, 255))
    # Split as README.TXT and docs/hosts.md say, a pattern with too many
    # names for the memory lists them in parts.
    SPLIT = ["%s%03d.C" % (letter, i) for letter in "ABC" for i in range(80)]
    split_readme = re.search(r"as KWPEEK (\S+) and then KWPEEK (\S+),", " ".join(
        zipreadme.readme_text("README-dos.txt").split())).groups()
    split_hosts = re.search(r"\(`kwpeek (\S+)`, then `kwpeek (\S+)`", HOSTS_DOS).groups()
    case("memory", "split patterns: all at once", b"*.*", files=wild_files(SPLIT),
         memory=LEAST[KWPEEK], expect=(b"", OUT_OF_MEMORY, 255))
    for pattern in sorted({p.upper() for p in split_readme + split_hosts}):
        part = [n for n in SPLIT if n.startswith(pattern[0])]
        case("memory", "split patterns: %s" % pattern, pattern.encode(),
             files=wild_files(SPLIT), memory=LEAST[KWPEEK],
             expect=(BANNER + listing(*(n.encode() for n in part)), b"", 0))


# ---------------------------------------------------------------------------

def setUpModule():
    missing = [n for n in (KWPEEK, ZEROSWEEP, RUNNER)
               if not os.path.exists(os.path.join(DOS_BUILD, n))]
    if missing:
        raise RuntimeError("not built in %s: %s (make dos)"
                           % (DOS_BUILD, ", ".join(missing)))
    for tool in ("dosbox", "mformat"):
        if not shutil.which(tool):
            raise RuntimeError(tool + " is not installed")
    dh.run_cases(CASES, os.path.join(DOS_BUILD, RUNNER),
                 {n: os.path.join(DOS_BUILD, n) for n in (KWPEEK, ZEROSWEEP)}, JOBS)


def check_cases(test, cases, why_not_run):
    """Checks each (case, expect) of cases once the runs are over, each as
    a subtest of test: that it ran (why_not_run(result) says what went
    wrong when not), what it gave, and what it left in its directory."""
    for c, expect in cases:
        with test.subTest(c.label):
            r = c.result
            test.assertTrue(r.ran, why_not_run(r))
            if isinstance(expect, tuple):
                assert_run(test, c, *expect)
            else:
                expect(test, c)
            left = c.before if c.left is None else c.left
            test.assertEqual(r.left, left, "what is left in the directory")


class DosTest(unittest.TestCase):

    def check_group(self, group):
        check_cases(self, GROUPS[group], lambda r: "no exit status recorded; DOSBox "
                    "said:\n" + r.log.decode("latin-1")[-2000:])

    def test_scanner(self):
        self.check_group("scanner")

    def test_standard_input(self):
        self.check_group("stdin")

    def test_options(self):
        self.check_group("options")

    def test_names(self):
        self.check_group("names")

    def test_wildcards(self):
        self.check_group("wildcards")

    def test_output_failure(self):
        self.check_group("output")

    def test_out_of_memory(self):
        self.check_group("memory")

    def test_full_disk(self):
        self.check_group("full disk")

    def test_packed(self):
        self.check_group("packed")

    @unittest.skipUnless(os.path.isdir(SAMPLES),
                         "no samples folder at %s" % SAMPLES)
    def test_samples(self):
        self.check_group("samples")

    def test_examples(self):
        self.check_group("examples")

    def test_identification_strings(self):
        self.check_group("identification")

    def test_zerosweep(self):
        self.check_group("zerosweep")

    def test_critical_errors_fail_the_call(self):
        # Every run through the runner, whichever way the program ended (the
        # help, a listing, "not found", out of memory, a sweep): at its end
        # its own critical-error handler answers "fail" (3) and keeps the
        # registers, and after it the vector is DOS's again.
        runs = [c for c in CASES
                if not c.by_shell and c.result is not None and c.result.ran]
        self.assertTrue(runs, "no case ran")
        exits = set()
        for c in runs:
            r = c.result
            exits.add((c.program, r.status))
            with self.subTest(c.label):
                self.assertEqual((r.critical_answer, r.critical_kept,
                                  r.critical_restored), (3, True, True))
        self.assertLessEqual({(KWPEEK, 0), (KWPEEK, 1), (KWPEEK, 255),
                              (ZEROSWEEP, 0)}, exits)


if __name__ == "__main__":
    outcome = unittest.main(exit=False).result
    # Only the cases that DOSBox ran to their end are counted.
    ran = sum(1 for c in CASES if c.result is not None and c.result.ran)
    print("DOS end-to-end suite: %d cases ran in DOSBox, %s%s"
          % (ran, "passed" if outcome.wasSuccessful()
             else "%d failures"
             % (len(outcome.failures) + len(outcome.errors)),
             "".join("; skipped: " + why for _, why in outcome.skipped)))
    sys.exit(0 if outcome.wasSuccessful() else 1)
