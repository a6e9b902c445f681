# SPDX-License-Identifier: MIT
"""End-to-end tests of the Windows build, run under wine: kwpeek.exe and
zerosweep.exe get their command line as typed at a Windows prompt (through
the suite's launcher, which hands it over raw), and their standard output,
standard error, exit status and what they left in their directory are
compared byte for byte.

The cases are the DOS suite's (tests/dos), whose expected texts are the
POSIX suite's, wherever Windows behaves the same; a small host profile
below says what differs by design and why. Windows' own cases come after
them. Every case is collected first; setUpModule starts one wine session
(a fresh prefix in the build folder, one persistent server), runs them
WIN_JOBS at a time, and each test then checks its own cases.

The suite runs one build's programs, each started by the wine loader of
its own kind: WIN_ARCH x86_64 (the default) or i686. The two runs differ
by design only in the fuzz replayers, which are built for x86-64 alone.
Where this wine runs no 32-bit program (no wine32), the i686 run is
skipped: exit status 77 and one line saying so.

Environment: WIN_BUILD (the x86-64 build: the programs, the suite's
helpers and the fuzz replayers), WIN32_BUILD (the i686 build: the programs
and the helpers), WIN_ARCH, KWPEEK (the POSIX kwpeek, for reference
listings), SAMPLES_DIR, WIN_JOBS (default 6)."""

import concurrent.futures
import fcntl
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, os.pardir, os.pardir)
sys.path.insert(0, os.path.join(ROOT, "tests", "dos"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
os.environ.setdefault("KWPEEK", os.path.join(ROOT, "build", "kwpeek"))

import cases_kwpeek as ck  # noqa: E402
import cases_packed as cp  # noqa: E402
import dosharness as dh  # noqa: E402
import harness  # noqa: E402
import test_dos as dos  # noqa: E402
import winenv  # noqa: E402
import zipreadme  # noqa: E402
from cases_packed import HUGE_TOKENS  # noqa: E402
from expected import (BANNER, CANT_MAKE, END, NL, NO_INPUT_KEYWORDS,  # noqa: E402
                      REMOVED, WRITE_FAILED, header, keyword_lines, name_line,
                      no_keywords, not_found, progress)
from packharness import F_SETPIPE_SZ, TEMPORARY, lzpack  # noqa: E402

WIN_BUILD = os.path.abspath(os.environ.get(
    "WIN_BUILD", os.path.join(ROOT, "build", "win64")))
WIN32_BUILD = os.path.abspath(os.environ.get(
    "WIN32_BUILD", os.path.join(ROOT, "build", "win32")))
ARCH = os.environ.get("WIN_ARCH", "x86_64")
BUILDS = {"x86_64": WIN_BUILD, "i686": WIN32_BUILD}
if ARCH not in BUILDS:
    sys.exit("WIN_ARCH is x86_64 or i686, not %r" % ARCH)
BUILD = BUILDS[ARCH]  # the build whose programs the cases run
JOBS = int(os.environ.get("WIN_JOBS", "6"))
KWPEEK, ZEROSWEEP = "kwpeek.exe", "zerosweep.exe"
PROGRAMS = {dos.KWPEEK: KWPEEK, dos.ZEROSWEEP: ZEROSWEEP}
TIMEOUT = 60
SESSION = winenv.Session(BUILD)

CASES = []  # every case, run together by setUpModule
GROUPS = {}  # group name: [(case, check)]
SKIPPED = {}  # group name: [(label, why)] of the DOS cases left out
ATTEMPTS = 3  # runs of a case that wine may fail to start
RERUNS = []  # (label, what the launcher recorded) of each run done again


class Case(dh.Case):
    """A DOS case as the Windows suite runs it, and its own cases: the
    same fields, and attributes, {name: marks} set on files; bat, the
    case run by cmd from a batch file as a user would type it; closed, the
    numbers of the standard handles the program starts without ("012")."""

    def __init__(self, label, program, tail=b"", attributes=None, bat=False,
                 closed="", **kwargs):
        super().__init__(label, program, tail, **kwargs)
        self.attributes = attributes or {}
        self.bat = bat
        self.closed = closed


def case(group, label, tail=b"", *, expect, program=KWPEEK, left=None,
         **kwargs):
    c = Case(label, program, tail, **kwargs)
    c.left = left
    CASES.append(c)
    GROUPS.setdefault(group, []).append((c, expect))
    return c


# ---------------------------------------------------------------------------
# The host profile: what of the DOS suite differs on Windows by design.

def profile(group, c):
    """The reason why the DOS case c does not hold on Windows as it is, or
    None when it does."""
    if group == "memory":
        return "DOS memory limits: Windows has no 64 KiB data segment"
    if group == "identification":
        return "checks the DOS programs' own files"
    if c.read_only:
        return "a read-only drive: there is no CD-ROM drive under wine"
    if c.image is not None:
        return "marks and entry order of a FAT image: Windows' own cases below"
    if re.search(rb"(^|[ \"])[cC]:", c.tail):
        return "drive letters name drives: Windows' own cases below"
    if c.by_shell:
        return "the DOS shell: Windows' own cases run cmd below"
    return None


for group, cases in dos.GROUPS.items():
    for d, expect in cases:
        why = profile(group, d)
        if why:
            SKIPPED.setdefault(group, []).append((d.label, why))
            continue
        case(group, d.label, d.tail, program=PROGRAMS[d.program],
             files=d.files, stdin=d.stdin, cwd=d.cwd,
             failing_output=d.failing_output, expect=expect, left=d.left)


# ---------------------------------------------------------------------------
# Windows: names, drives, attributes, devices

listing, wild_files = dos.listing, dos.wild_files

# The examples of the Windows zips' README.txt as a user follows them: a
# folder on C: that they name is a folder of that name in the case's
# folder, each holding the examples' packed HELLO.EXE.
WIN_README = zipreadme.examples(zipreadme.readme_text("README-windows.txt"))
README_FOLDERS = {f for e in WIN_README
                  for f in [e.folder.strip("\\")] + re.findall(r'C:\\([^\\"]+)\\', e.command)
                  if f}


def without_drive(text):
    return re.sub(r"(?i)c:\\", "", text)


for e in WIN_README:
    case("examples", "README.txt: %s>%s" % (e.folder, e.command),
         without_drive(e.tail().decode()).encode(), cwd=e.folder.strip("\\"),
         files={f + "/HELLO.EXE": dos.EXAMPLE_HELLO for f in README_FOLDERS},
         expect=("".join(without_drive(l) + "\r\n" for l in e.shown).encode(), b"",
                 e.status))
SUB = wild_files(["SUB/B.C", "SUB/A.C", "TOP.C"])
for tail, names in [
        (b"z:*.c", [b"z:TOP.C"]),
        (b"Z:SUB\\*.C", [b"Z:SUB\\A.C", b"Z:SUB\\B.C"]),
        (b"z:top.c", [b"z:TOP.C"])]:
    case("drives", "the current drive: %r" % tail, tail, files=SUB,
         expect=(BANNER + listing(*names), b"", 0))
# A drive that is not the current one has a current directory of its own.
case("drives", "another drive", b"c:top.c", files=SUB,
     expect=(BANNER + not_found(b"c:top.c"), b"", 1))

# Windows drops the dots at the end of a name.
case("names", "a name ending in a dot", b"a.c. b.", files=wild_files(["A.C", "B"]),
     expect=(BANNER + header(b"a.c.") + keyword_lines(b"$Id: A.C $") + NL
             + header(b"b.") + keyword_lines(b"$Id: B $"), b"", 0))

# A command line of several KB, longer than a batch file's line: 200 names
# of 40 characters, their text and the arguments split from it in one
# block.
LONG_NAMES = [("N%03d" % i).ljust(38, "X") + ".C" for i in range(200)]
case("names", "200 names of 40 characters",
     " ".join(LONG_NAMES).encode(), files=wild_files(LONG_NAMES),
     expect=(BANNER + listing(*(n.encode() for n in LONG_NAMES)), b"", 0))

# Names beyond ASCII list and open as on POSIX; the listing shows them
# lowered in ASCII only.
UNICODE = {"ÄRGER.C": "$Id: ärger $".encode(), "naïve.c": b"$Id: naive $"}
case("names", "names beyond ASCII", "ÄRGER.C naïve.c *.C".encode(),
     files=UNICODE,
     expect=(BANNER + NL.join([
         header("Ärger.c".encode()) + keyword_lines("$Id: ärger $".encode()),
         header("naïve.c".encode()) + keyword_lines(b"$Id: naive $"),
         header("naïve.c".encode()) + keyword_lines(b"$Id: naive $"),
         header("Ärger.c".encode()) + keyword_lines("$Id: ärger $".encode())]),
         b"", 0))

MARKED = wild_files(["A.C", "H.C", "S.C", "HS.C", "R.C", "B.C"])
MARKS = {"H.C": "h", "S.C": "s", "HS.C": "hs", "R.C": "r"}
case("attributes", "hidden and system entries", b"*.*", files=MARKED,
     attributes=MARKS,
     expect=(BANNER + listing(b"A.C", b"B.C", b"R.C"), b"", 0))
case("attributes", "hidden and system files named", b"h.c s.c r.c",
     files=MARKED, attributes=MARKS,
     expect=(BANNER + listing(b"H.C", b"S.C", b"R.C"), b"", 0))
case("attributes", "a hidden directory's files", b"sub\\*.c",
     files=wild_files(["SUB/A.C"]), attributes={"SUB": "h"},
     expect=(BANNER + listing(b"sub\\A.C"), b"", 0))

# A file whose name Windows takes for a device is never matched.
case("devices", "files named like devices", b"*.*",
     files=wild_files(["A.C", "NUL.TXT", "PRN.C", "AUX", "COM1.DAT"]),
     expect=(BANNER + listing(b"A.C"), b"", 0))

# Typed at the Windows prompt: cmd runs a batch file, and kwpeek splits and
# expands the raw command line itself.
TAIL_FILES = {"A.C": b"$Id: a $", "ABC.C": b"$Id: abc $",
              "SUB/A.C": b"$Id: s $"}
TA = header(b"a.c") + keyword_lines(b"$Id: a $")
for tail, out, status in [
        (b"a.c", TA, 0),
        (b"\"*.C\"", not_found(b"*.c"), 1),
        (b"*.C", TA + NL + header(b"abc.c") + keyword_lines(b"$Id: abc $"), 0),
        (b"\"a.c\" sub\\*.c", TA + NL + header(b"sub\\a.c")
         + keyword_lines(b"$Id: s $"), 0),
        (b"\"sub\\a.c\"", header(b"sub\\a.c") + keyword_lines(b"$Id: s $"), 0),
        (b"missing", not_found(b"missing"), 1)]:
    case("prompt", "typed at the prompt: %r" % tail, tail, files=TAIL_FILES,
         bat=True, expect=(BANNER + out, b"", status))

# A standard handle left closed by the caller holds a placeholder on which
# reads end and writes fail; no file ever gets the program's output.
for closed, tail, stdin, out, err, status in [
        ("1", b"a.c", b"", b"", WRITE_FAILED, 1),
        ("12", b"a.c", b"", b"", b"", 1),
        ("0", b"", b"$Id: x $", BANNER, NO_INPUT_KEYWORDS, 0),
        ("0", b"a.c", b"", BANNER + TA, b"", 0),
        ("2", b"none.c", b"", BANNER + header(b"none.c"), b"", 0)]:
    case("closed", "handles %s closed: %r" % (closed, tail), tail,
         files=dict(TAIL_FILES, **{"NONE.C": b"x"}), stdin=stdin,
         closed=closed, expect=(out, err, status))
ZEROS = {"E%02d" % i: b"" for i in range(20)}
for closed in ("12", "2", "02", "012"):
    case("closed", "zerosweep, handles %s closed" % closed, program=ZEROSWEEP,
         files=dict(ZEROS, KEEP=b"k"), closed=closed, expect=(b"", b"", 0),
         left={"KEEP": b"k"})

# Packed files on Windows, and the temporary file's handle: nothing is left.
for fmt in (90, 91):
    case("packed", "hello %d on Windows" % fmt, b"hello.exe *.txt",
         files={"HELLO.EXE": cp.hello(fmt).data, "N.TXT": b"$Id: n $"},
         expect=(BANNER + progress(0) + header(b"hello.exe", True)
                 + keyword_lines(*cp.KEYWORDS) + NL + header(b"n.txt")
                 + keyword_lines(b"$Id: n $"), b"", 0))


# The programs' own identification strings: kwpeek's three, none of
# zerosweep's, whose keyword stays unexpanded.
def own_strings(test, c):
    r = c.result
    test.assertEqual((r.stderr, r.status), (no_keywords(b"zerosweep.exe"), 0))
    test.assertTrue(r.stdout.startswith(BANNER + header(b"kwpeek.exe")),
                    r.stdout[:200])
    own, zero = r.stdout[len(BANNER + header(b"kwpeek.exe")):].split(NL + NL)
    test.assertEqual(zero, header(b"zerosweep.exe"))
    lines = own[:-len(NL)].split(NL)
    test.assertEqual([l.split(b" ")[1] for l in lines],
                     [b"$Header:", b"$Id:", b"$Id:"], lines)
    test.assertIn(b" kwpeek/kwpeek.cpp ", lines[0])
    test.assertIn(b" tovkeys.cpp ", lines[1])
    test.assertIn(b" tovbase.h ", lines[2])
    test.assertIn(b"$Id$", c.files["ZEROSWEEP.EXE"])


def windows_programs():
    result = {}
    for name in (KWPEEK, ZEROSWEEP):
        path = os.path.join(BUILD, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                result[name.upper()] = f.read()
    return result


case("identification", "the programs' own strings", b"kwpeek zerosweep.exe",
     files=windows_programs(), expect=own_strings)


# ---------------------------------------------------------------------------
# zerosweep, in the order Windows gives the entries (wine: sorted, upper
# case first)

DEVICES = {"CON", "PRN", "AUX", "NUL"} | {
    "%s%d" % (port, n) for port in ("COM", "LPT") for n in range(1, 10)}


def sweep(label, files, attributes=None, tail=b""):
    """A zerosweep case over the top-level files: every ordinary, unmarked
    or read-only file whose name is not a device's is shown; the empty ones
    that are not read-only go."""
    attributes = attributes or {}
    err, left = b"", dict(files)
    for name in sorted((n for n in files if "/" not in n),
                       key=lambda n: n.upper().encode()):
        marks = attributes.get(name, "")
        if (files[name] is dh.DIRECTORY or set(marks) & {"h", "s"}
                or name.split(".")[0].upper() in DEVICES):
            continue
        err += name_line(name.encode())
        if files[name] == b"" and "r" not in marks:
            err += REMOVED
            del left[name]
    case("zerosweep", label, tail, program=ZEROSWEEP, files=files,
         attributes=attributes, expect=(b"", err + END, 0), left=left)


sweep("empty directory", {})
sweep("mixed entries",
      {"EMPTY.TXT": b"", "KEEP.TXT": b"x", "RO.TXT": b"", "HID.TXT": b"",
       "SYS.TXT": b"", "SUB": dh.DIRECTORY, "SUB/IN.TXT": b"", "A.B": b"",
       "ABCDEFGH.TXT": b"", "EOF.BIN": b"\x1a", "Z.0": b"\0",
       "RODATA.DAT": b"data", "noext": b"", "a long name.text": b"",
       "ÉTÉ.TXT": b"", "LAST.TXT": b""},
      attributes={"RO.TXT": "r", "HID.TXT": "h", "SYS.TXT": "s",
                  "RODATA.DAT": "r"})
sweep("words on the command line",
      {"EMPTY.TXT": b"", "FULL.TXT": b"data", "DIR": dh.DIRECTORY},
      tail=b"-q -? full.txt dir *.* /")
sweep("hundreds of files",
      {"FILE%03d.DAT" % i: b"" if i % 2 else b"%d" % i for i in range(300)})
# Names beyond ASCII: the field holds 12 characters, cut between them.
sweep("names beyond ASCII",
      {"é.txt": b"", "abcdefghijkü.txt": b"", "abcdefghijkü": b"x",
       "日本語のファイル名です.txt": b"", "zé.txt": b"x",
       "abcdefghijk\U0001f600z": b""})
sweep("files named like devices", {"NUL.TXT": b"", "PRN": b"", "E.TXT": b""})


# ---------------------------------------------------------------------------
# Running the cases

def set_marks(path, marks):
    """Gives the entry the marks: read-only as the file's mode, hidden and
    system in the extended attribute where wine keeps them."""
    if "r" in marks:
        os.chmod(path, 0o444)
    bits = (2 if "h" in marks else 0) | (4 if "s" in marks else 0)
    if bits:
        os.setxattr(path, "user.DOSATTRIB", b"0x%x" % bits)


def make_files(c, work):
    for name, data in c.files.items():
        path = os.path.join(work, *name.split("/"))
        if data is dh.DIRECTORY:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    for name, marks in c.attributes.items():
        set_marks(os.path.join(work, *name.split("/")), marks)


def unix_to_windows(path):
    return "Z:" + path.replace("/", "\\")


def run_case(c):
    """Runs c, again when wine did not run the launcher (it then prints
    nothing and exits 0, as for a program it can't start) or the launcher
    could not start the program: up to ATTEMPTS runs in all, each in a
    fresh directory. The program's own runs are taken as they came."""
    for _ in range(ATTEMPTS):
        outcome = run_once(c)
        if outcome is not None and not outcome.startswith(b"unstarted"):
            return
        RERUNS.append((c.label, outcome))
    c.result = dh.Result(False, log=b"the program did not start under wine "
                         b"in %d attempts (the launcher recorded %r)"
                         % (ATTEMPTS, outcome))


def run_once(c):
    """Runs c once in a fresh directory and sets c.result; returns what
    the launcher recorded (b"ran N", b"unstarted N"), None when it recorded
    nothing, or b"ran" for a case that cmd runs."""
    work = tempfile.mkdtemp(prefix="win-e2e-")
    ran = work + ".ran"
    bat_folder = None
    try:
        make_files(c, work)
        c.before = dh.tree(work)
        program = os.path.join(BUILD, c.program)
        cwd = os.path.join(work, *c.cwd.split("/")) if c.cwd else work
        env = dict(SESSION.env, WIN_PROGRAM=program,
                   WIN_TAIL=os.fsdecode(c.tail), WIN_CLOSED=c.closed,
                   WIN_RAN=unix_to_windows(ran))
        if c.bat:
            bat_folder = tempfile.mkdtemp(prefix="win-e2e-bat-")
            bat = os.path.join(bat_folder, "t.bat")
            with open(bat, "wb") as f:
                f.write(b"@" + unix_to_windows(program).encode() + b" "
                        + c.tail + b"\r\n@exit /b %errorlevel%\r\n")
            argv = [winenv.loader(winenv.AMD64), "cmd", "/c",
                    unix_to_windows(bat)]
        else:
            argv = winenv.argv(os.path.join(BUILD, "win_launch.exe"))
        out = subprocess.PIPE
        if c.failing_output:
            out = open(work + ".out", "w+b")
            out.close()
            out = open(out.name, "rb")
        try:
            r = subprocess.run(argv, cwd=cwd, env=env, input=c.stdin,
                               stdout=out, stderr=subprocess.PIPE,
                               timeout=TIMEOUT)
        finally:
            if out is not subprocess.PIPE:
                out.close()
                os.unlink(out.name)
        for root, dirs, files in os.walk(work):
            for name in dirs + files:
                os.chmod(os.path.join(root, name), 0o755)
        c.result = dh.Result(True, r.stdout, r.stderr, r.returncode, 0,
                             dh.tree(work))
        if c.bat:
            return b"ran"
        try:
            with open(ran, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None
    except subprocess.TimeoutExpired:
        c.result = dh.Result(False, log=b"timed out")
        return b"ran"
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if bat_folder is not None:
            shutil.rmtree(bat_folder, ignore_errors=True)
        if os.path.exists(ran):
            os.unlink(ran)


def setUpModule():
    missing = [n for n in (KWPEEK, ZEROSWEEP, "win_launch.exe", "win_hold.exe",
                           "win_swap.exe", "win_console.exe", "win_read_retry.exe")
               if not os.path.exists(os.path.join(BUILD, n))]
    if missing:
        raise RuntimeError("not built in %s: %s (make win)"
                           % (BUILD, ", ".join(missing)))
    if not shutil.which("wine"):
        raise RuntimeError("wine is not installed")
    SESSION.start()
    if ARCH == "i686" and not runs_programs():
        raise unittest.SkipTest(NO_32_BIT)
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        list(pool.map(run_case, CASES))


def tearDownModule():
    SESSION.stop()


class WindowsTest(unittest.TestCase):

    def check_group(self, group):
        dos.check_cases(self, GROUPS[group], lambda r: r.log)

    def test_scanner(self):
        self.check_group("scanner")

    def test_standard_input(self):
        self.check_group("stdin")

    def test_options(self):
        self.check_group("options")

    def test_names(self):
        self.check_group("names")

    def test_drives(self):
        self.check_group("drives")

    def test_wildcards(self):
        self.check_group("wildcards")

    def test_attributes(self):
        self.check_group("attributes")

    def test_devices(self):
        self.check_group("devices")

    def test_closed_standard_handles(self):
        self.check_group("closed")

    def test_typed_at_the_prompt(self):
        self.check_group("prompt")

    def test_output_failure(self):
        self.check_group("output")

    def test_packed(self):
        self.check_group("packed")

    @unittest.skipUnless(os.path.isdir(dos.SAMPLES),
                         "no samples folder at %s" % dos.SAMPLES)
    def test_samples(self):
        self.check_group("samples")

    def test_examples(self):
        self.check_group("examples")

    def test_identification_strings(self):
        self.check_group("identification")

    def test_zerosweep(self):
        self.check_group("zerosweep")


# ---------------------------------------------------------------------------
# Runs of their own, one at a time, against other Windows processes

def wine_argv(program, *args):
    return winenv.argv(os.path.join(BUILD, program), *args)


class WindowsProcessTest(unittest.TestCase):
    """Cases that need a moment in a run, or another process meanwhile."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="win-e2e-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def file(self, name, data=b""):
        with open(os.path.join(self.work, name), "wb") as f:
            f.write(data)

    def run_program(self, program, *args):
        return subprocess.run(wine_argv(program, *args), cwd=self.work,
                              env=SESSION.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=TIMEOUT)

    def hold(self, access, name):
        """The holder keeping name open with access, until it is let go."""
        holder = subprocess.Popen(
            wine_argv("win_hold.exe", access, name), cwd=self.work,
            env=SESSION.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.assertEqual(holder.stdout.readline(), b"held\r\n")
        return holder

    def let_go(self, holder):
        holder.stdin.close()
        self.assertEqual(holder.wait(timeout=TIMEOUT), 0)
        holder.stdout.close()

    def test_drive_prefix_as_hosts_md_gives_it(self):
        # docs/hosts.md: a drive prefix names that drive's current
        # directory, which for a drive that is not the current one is its
        # root when nothing set another.
        with open(os.path.join(ROOT, "docs", "hosts.md"), encoding="utf-8") as f:
            windows = " ".join(f.read().split("\n## Windows\n")[1].split())
        name, entry, drive = re.search(
            r"\(`(\w:(\S+?))` is `\2` in drive (\w):'s current directory\)", windows).groups()
        path = os.path.join(SESSION.prefix, "drive_" + drive.lower(), entry)
        with open(path, "wb") as f:
            f.write(b"$Id: on drive %s $\n" % drive.encode())
        self.addCleanup(os.unlink, path)
        r = self.run_program(KWPEEK, name)
        self.assertEqual((r.stdout, r.stderr, r.returncode),
                         (BANNER + header(name.lower().encode())
                          + keyword_lines(b"$Id: on drive %s $" % drive.encode()), b"", 0))

    def test_file_held_open_is_kept(self):
        # Data or delete access: the file is in use, and stays.
        for access in "rwd":
            with self.subTest(access=access):
                self.file("E.TXT")
                self.file("F.TXT")
                holder = self.hold(access, "E.TXT")
                r = self.run_program(ZEROSWEEP)
                self.let_go(holder)
                self.assertEqual(
                    (r.stdout, r.stderr, r.returncode),
                    (b"", name_line(b"E.TXT") + name_line(b"F.TXT")
                     + REMOVED + END, 1))
                self.assertEqual(sorted(os.listdir(self.work)), ["E.TXT"])

    def test_file_held_for_its_attributes_goes_when_let_go(self):
        # Such a handle does not conflict with the open for deletion; without
        # POSIX semantics the file goes when that handle closes, and as its
        # name is still there when zerosweep's closes, it is not marked.
        self.file("E.TXT")
        holder = self.hold("a", "E.TXT")
        r = self.run_program(ZEROSWEEP)
        gone_at_once = not os.path.exists(os.path.join(self.work, "E.TXT"))
        self.let_go(holder)
        self.assertEqual(
            (r.stdout, r.stderr, r.returncode),
            (b"", name_line(b"E.TXT") + (REMOVED if gone_at_once else b"")
             + END, 0 if gone_at_once else 1))
        self.assertEqual(os.listdir(self.work), [])

    def test_rename_over_race(self):
        # While another Windows process swaps the names of an empty file and
        # one with data (making a new empty file when a sweep took it),
        # sweeps run one after another: the file with data never goes,
        # whatever name it has when a sweep measures or opens it.
        self.file("E.TXT")
        self.file("F.TXT", b"data")
        swapper = subprocess.Popen(
            wine_argv("win_swap.exe", "2500", "E.TXT", "F.TXT", "S.TMP"),
            cwd=self.work, env=SESSION.env, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE)
        sweeps = 0
        while swapper.poll() is None:
            r = self.run_program(ZEROSWEEP)
            self.assertIn(r.returncode, (0, 1), r.stderr)
            self.assertEqual(r.stdout, b"")
            sweeps += 1
        swaps = int(swapper.communicate(timeout=TIMEOUT)[0])
        left = {}
        for n in os.listdir(self.work):
            with open(os.path.join(self.work, n), "rb") as f:
                left[n] = f.read()
        self.assertEqual([d for d in left.values() if d], [b"data"],
                         (left, sweeps, swaps))
        self.assertGreater(swaps, 0)

    def test_entries_that_are_no_ordinary_files_are_passed_over(self):
        # Wine shows a link to a directory as a reparse point, and a FIFO or
        # a socket as a file whose name gives no attributes. (A link to a
        # file it shows as that file itself, so it has no case here.)
        self.file("E.TXT")
        os.mkfifo(os.path.join(self.work, "FIFO"))
        with socket.socket(socket.AF_UNIX) as s:
            s.bind(os.path.join(self.work, "SOCK"))
        os.mkdir(os.path.join(self.work, "D"))
        os.symlink("D", os.path.join(self.work, "DLINK"))
        r = self.run_program(ZEROSWEEP)
        self.assertEqual((r.stdout, r.stderr, r.returncode),
                         (b"", name_line(b"E.TXT") + REMOVED + END, 0))
        self.assertEqual(sorted(os.listdir(self.work)),
                         ["D", "DLINK", "FIFO", "SOCK"])
        r = self.run_program(KWPEEK, "*")
        self.assertEqual((r.stdout, r.stderr, r.returncode),
                         (BANNER + not_found(b"d"), b"", 1))

    def test_interrupt_is_ignored(self):
        # Wine turns SIGINT into Ctrl-C for the program. kwpeek gets it while
        # it reads its standard input, a pipe, which it does only after it
        # set the interrupt aside; then it goes on as if nothing happened.
        # (Without that, wine ends it there, its output unwritten.)
        process = subprocess.Popen(wine_argv(KWPEEK), cwd=self.work,
                                   env=SESSION.env, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + TIMEOUT
            while not reads_pipe(process.pid, process.stdin):
                self.assertIsNone(process.poll(), "kwpeek ended")
                if time.monotonic() > deadline:
                    self.skipTest("the system does not show kwpeek reading "
                                  "its input (/proc/PID/task/*/syscall)")
                time.sleep(0.01)
            process.send_signal(signal.SIGINT)
            # Wine hands the event to a thread of its own in the program:
            # the input comes once that had time to end the program, were
            # the event not ignored.
            try:
                process.wait(timeout=0.5)
            except subprocess.TimeoutExpired:
                pass
            out, err = process.communicate(b"$Id: after $\n", timeout=TIMEOUT)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assertEqual((out, err, process.returncode),
                         (BANNER + keyword_lines(b"$Id: after $"), b"", 0))

    def test_killed_run_leaves_no_temporary_file(self):
        # The output pipe is full and nobody reads it: kwpeek stops at its
        # progress dots while the temporary file is being written, and is
        # killed there. Its handle deletes the file as the process goes.
        self.file("HUGE.EXE", lzpack.build_packed(tokens=HUGE_TOKENS).data)
        r, w = os.pipe()
        fcntl.fcntl(w, F_SETPIPE_SZ, 4096)
        os.set_blocking(w, False)
        try:
            while True:
                os.write(w, b"-" * 4096)
        except BlockingIOError:
            pass
        os.set_blocking(w, True)
        process = subprocess.Popen(wine_argv(KWPEEK, "huge.exe"), cwd=self.work,
                                   env=SESSION.env, stdin=subprocess.DEVNULL,
                                   stdout=w, stderr=subprocess.DEVNULL)
        os.close(w)
        try:
            deadline = time.monotonic() + TIMEOUT
            while not [n for n in os.listdir(os.fsencode(self.work))
                         if TEMPORARY.match(n)]:
                self.assertIsNone(process.poll(), "kwpeek ended")
                self.assertLess(time.monotonic(), deadline, "no temporary file")
                time.sleep(0.01)
        finally:
            process.kill()
            process.wait(timeout=TIMEOUT)
            os.close(r)
        # A run started after it is served once the server has closed what
        # the killed process held.
        self.run_program(KWPEEK, "-?")
        self.assertEqual(os.listdir(self.work), ["HUGE.EXE"])

    def test_output_held_back(self):
        # As on POSIX: 4 KB held back where the standard error writes to the
        # same file, 64 KB where the output is a disk file and the standard
        # error the null device. (With the standard error a disk file of its
        # own the two are told apart by their file information, which wine
        # 8 does not give for the handles it starts a program with: there
        # the host can't tell, and holds 4 KB.)
        lines = ck.HELD_BACK_LINES
        self.file("a.c", b"\n".join(lines))
        os.mkfifo(os.path.join(self.work, "pipe.c"))
        out, err, _ = dos.posix_reference(
            {"a.c": b"\n".join(lines), "pipe.c": b""}, ["a.c", "pipe.c"])
        listing = BANNER + header(b"a.c") + keyword_lines(*lines)
        elsewhere = tempfile.mkdtemp(prefix="win-e2e-out-")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        output = os.path.join(elsewhere, "out.txt")
        for stderr, held in (("output", len(listing) // 4096 * 4096),
                             (None, 0)):
            with self.subTest(stderr=stderr):
                harness.check_held_back(
                    self, wine_argv(KWPEEK, "a.c", "pipe.c"), self.work,
                    os.path.join(self.work, "pipe.c"), output, stderr, held,
                    (out, err), env=SESSION.env)
                self.assertEqual(sorted(os.listdir(self.work)), ["a.c", "pipe.c"])

    def make_unwritable(self, folder):
        """Makes folder one in which no file can be created, as on a
        CD-ROM: by its mode, or, for a user who writes anywhere, by the
        immutable mark; skips the test where neither holds."""
        os.chmod(folder, 0o555)
        self.addCleanup(os.chmod, folder, 0o755)
        if harness.writable(os.fsencode(folder)) and shutil.which("chattr") and subprocess.run(
                ["chattr", "+i", folder], stderr=subprocess.DEVNULL).returncode == 0:
            self.addCleanup(subprocess.run, ["chattr", "-i", folder])
        if harness.writable(os.fsencode(folder)):
            self.skipTest("no folder without writing here: the user writes "
                          "anywhere and can't set the immutable mark")

    def test_packed_file_in_a_folder_that_cannot_be_written(self):
        # The temporary file goes to the folder GetTempPathW gives (TMP,
        # which wine takes from its registry, unless a batch file sets it
        # as here), and the listing is the one made in a writable folder;
        # where that folder can't be written either, the run ends with
        # status 1 at the packed file. Nothing is left in either folder.
        files = {"HELLO.EXE": cp.hello(91).data, "N.TXT": b"$Id: n $"}
        folder = os.path.join(self.work, "RO")
        temporary = os.path.join(self.work, "TMP")
        os.mkdir(folder)
        os.mkdir(temporary)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        self.make_unwritable(folder)
        listing = dos.posix_reference(files, ["*.*"])
        cant_make = (BANNER + CANT_MAKE, b"", 1)
        for tmp, expected in ((temporary, listing), (folder, cant_make)):
            with self.subTest(tmp=os.path.basename(tmp)):
                bat = os.path.join(self.work, "T.BAT")
                with open(bat, "wb") as f:
                    f.write(b"@set TMP=%s\r\n@set TEMP=%s\r\n@%s *.*\r\n"
                            b"@exit /b %%errorlevel%%\r\n"
                            % (unix_to_windows(tmp).encode(),
                               unix_to_windows(tmp).encode(),
                               unix_to_windows(os.path.join(BUILD, KWPEEK)).encode()))
                r = subprocess.run(
                    [winenv.loader(winenv.AMD64), "cmd", "/c",
                     unix_to_windows(bat)], cwd=folder, env=SESSION.env,
                    stdin=subprocess.DEVNULL, capture_output=True,
                    timeout=TIMEOUT)
                self.assertEqual((r.stdout, r.stderr, r.returncode), expected)
                self.assertEqual(sorted(os.listdir(folder)), sorted(files))
                self.assertEqual(os.listdir(temporary), [])

    @unittest.skipIf(ARCH != "x86_64", "the fuzz replayers are built for "
                     "x86-64 alone")
    def test_fuzz_replayers(self):
        r = subprocess.run(["ctest", "--test-dir", WIN_BUILD,
                            "--output-on-failure", "--no-tests=error"],
                           env=SESSION.env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=600)
        self.assertEqual(r.returncode, 0, r.stdout.decode(errors="replace"))


def screen_of(text, columns=80):
    """The screen that text (a str, as the console shows the program's
    bytes) leaves, as win_console dumps it: rows cut at the width, "\r"
    back to the row's start, each row without its trailing spaces."""
    rows, row, col = [[]], 0, 0
    for ch in text:
        if ch == "\r":
            col = 0
            continue
        if ch == "\n":
            row, col = row + 1, 0
        else:
            cells = rows[row]
            cells.extend(" " * (col + 1 - len(cells)))
            cells[col] = ch
            col += 1
            if col == columns:
                row, col = row + 1, 0
        while len(rows) <= row:
            rows.append([])
    lines = ["".join(r).rstrip(" ") for r in rows]
    while lines and not lines[-1]:
        lines.pop()
    return "".join(l + "\n" for l in lines)


class ConsoleTest(unittest.TestCase):
    """The programs in a pseudo console (win_console): what the screen
    shows, Ctrl-C from the console, and nothing left behind."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="win-e2e-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def console(self, steps, program, *args, files=None):
        """(screen as str, status) of program run in the console with the
        steps, in a fresh directory holding files."""
        for name, data in (files or {}).items():
            with open(os.path.join(self.work, name), "wb") as f:
                f.write(data)
        # Status 3 is the console tool's own: wine could not start the
        # program in a pseudo console (seen on a fresh prefix), so the
        # program never ran; that run is made again, as run_case does.
        for _ in range(ATTEMPTS):
            r = subprocess.run(
                wine_argv("win_console.exe", *steps, "--",
                          unix_to_windows(os.path.join(BUILD, program)), *args),
                cwd=self.work, env=SESSION.env, stdin=subprocess.DEVNULL,
                capture_output=True, timeout=TIMEOUT)
            if r.returncode != 3 or r.stdout:
                break
            RERUNS.append(("console %s %s" % (program, " ".join(args)),
                           b"console not started"))
        return r.stdout.decode(), r.returncode

    def test_output(self):
        # UTF-8 shows as its characters, even when a 512-byte write cuts
        # one; any other byte through the console's output code page, the
        # OEM code page (437 here) where that is UTF-8.
        box = "┌─┐│└┘"
        long_lines = ["$Id: %s%s $" % ("x" * k, "─" * 50) for k in range(9)]
        files = {"A.C": ("$Id: ärger 日本 %s $\n" % box).encode()
                 + b"$Id: \x9b\xd5 \xb3 $\n",
                 "B.C": "\n".join(long_lines).encode()}
        for steps, page in (((), "cp437"), (("cp=850",), "cp850"),
                            (("cp=65001",), "cp437")):
            with self.subTest(steps=steps):
                text = (BANNER + header(b"a.c")).decode() + "".join(
                    " %s\r\n" % k for k in
                    ["$Id: ärger 日本 %s $" % box,
                     "$Id: %s $" % b"\x9b\xd5 \xb3".decode(page)])
                self.assertEqual(self.console(steps, KWPEEK, "a.c", files=files),
                                 (screen_of(text), 0))
        out, err, _ = dos.posix_reference(files, ["b.c"])
        self.assertEqual((len(out) > 1024, err), (True, b""))
        self.assertEqual(self.console((), KWPEEK, "b.c", files=files),
                         (screen_of(out.decode()), 0))

    def test_interrupt_while_unpacking(self):
        # Ctrl-C from the console while a large packed file is unpacked:
        # ignored, the listing comes to its end, no temporary file stays.
        # (Wine gives a process that the event ended status 0.)
        files = {"HUGE.EXE": lzpack.build_packed(tokens=HUGE_TOKENS).data}
        screen, status = self.console(("wait=Unpacking", "break"), KWPEEK,
                                      "huge.exe", files=files)
        lines = screen.split("\n")
        self.assertEqual((lines[-3:], status),
                         (["huge.exe (packed):",
                           "kwpeek warning: no id keywords in huge.exe", ""], 0),
                         screen[-400:])
        self.assertEqual(set(lines[:-3]), {"." * 80, lines[-4]})
        self.assertEqual(os.listdir(self.work), ["HUGE.EXE"])

    def test_interrupt_while_reading_the_console(self):
        # Ctrl-C while kwpeek reads the console: ignored, the read goes on.
        screen, status = self.console(
            ("wait=kwpeek version", "break", "line=$Id: after $", "end"),
            KWPEEK)
        self.assertEqual((screen, status),
                         (f"kwpeek version: {harness.project_version()}\n"
                          "$Id: after $\n $Id: after $\n^Z\n", 0))
        self.assertEqual(os.listdir(self.work), [])

    def test_zerosweep_progress_line(self):
        # Each name overwrites the one before on the progress line, its
        # field 12 characters of names beyond ASCII.
        files = {"é.txt": b"", "abcdefghijkü.txt": b"", "zé.txt": b"x",
                 "日本語のファイル名です.txt": b"", "ÉTÉ": b"x"}
        err = b""
        for name in sorted(files, key=lambda n: n.upper().encode()):
            err += name_line(name.encode())
            if not files[name]:
                err += REMOVED
        self.assertEqual(self.console((), ZEROSWEEP, files=files),
                         (screen_of((err + END).decode()), 0))
        self.assertEqual(sorted(os.listdir(self.work)), ["zé.txt", "ÉTÉ"])

    def test_read_retried_after_an_interrupt(self):
        # A console read that Ctrl-C cut short (no byte, as Windows 8 and
        # later return it) is read again: through a stand-in for the read.
        r = subprocess.run(wine_argv("win_read_retry.exe"), env=SESSION.env,
                           stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=TIMEOUT)
        self.assertEqual((r.stdout, r.returncode),
                         (b"13 of 13 cases passed\r\n", 0), r.stdout)


READ_CALL = {"x86_64": "0", "i686": "3"}[ARCH]  # read's system call number


def reads_pipe(pid, pipe):
    """True when a thread of the process waits in a read (the system call
    READ_CALL) of the pipe, a file object of ours."""
    inode = os.fstat(pipe.fileno()).st_ino
    tasks = "/proc/%d/task" % pid
    for task in os.listdir(tasks):
        try:
            with open(os.path.join(tasks, task, "syscall")) as f:
                call = f.read().split()
            if call[0] == READ_CALL:
                fd = int(call[1], 16)
                link = os.readlink("/proc/%d/fd/%d" % (pid, fd))
                if link == "pipe:[%d]" % inode:
                    return True
        except (OSError, IndexError, ValueError):
            pass
    return False


def pe_kind(path):
    """(machine, subsystem) of a PE file's headers."""
    with open(path, "rb") as f:
        data = f.read(4096)
    at = struct.unpack_from("<I", data, 0x3C)[0]
    subsystem = struct.unpack_from("<H", data, at + 24 + 68)[0]
    return winenv.pe_machine(path), subsystem


class KindTest(unittest.TestCase):
    """Each build's programs are console programs of its kind."""

    CONSOLE = 3

    def test_kinds(self):
        for build, machine in ((WIN32_BUILD, winenv.I386),
                               (WIN_BUILD, winenv.AMD64)):
            for program in (KWPEEK, ZEROSWEEP):
                with self.subTest(program=os.path.join(build, program)):
                    self.assertEqual(pe_kind(os.path.join(build, program)),
                                     (machine, self.CONSOLE))


NO_32_BIT = "this wine runs no 32-bit program (wine32 is not installed)"


def runs_programs():
    """True when wine runs the build's programs: it shows by printing the
    banner (a wine without its 32-bit part prints nothing for an i686
    program, or an error)."""
    r = subprocess.run(wine_argv(KWPEEK, "-?"), env=SESSION.env,
                       stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=TIMEOUT)
    return r.stdout.startswith(BANNER)


if __name__ == "__main__":
    outcome = unittest.main(exit=False).result
    reasons = {}
    for cases in SKIPPED.values():
        for _, why in cases:
            reasons[why] = reasons.get(why, 0) + 1
    left_out = "; ".join("%d: %s" % (n, why) for why, n in reasons.items())
    print("Windows end-to-end suite (%s): %d cases under wine (of the DOS suite's "
          "left out by the host profile, %s), %s%s"
          % (ARCH, len(CASES), left_out, "passed" if outcome.wasSuccessful()
             else "%d failures"
             % (len(outcome.failures) + len(outcome.errors)),
             "".join("; skipped: " + why for _, why in outcome.skipped)))
    for label, recorded in RERUNS:
        print("run again: %s (the launcher recorded %r)" % (label, recorded))
    if outcome.skipped and all(why == NO_32_BIT for _, why in outcome.skipped):
        if os.environ.get("REQUIRE_ALL_HOSTS") == "1":
            sys.exit(1)
        sys.exit(77)
    sys.exit(0 if outcome.wasSuccessful() else 1)
