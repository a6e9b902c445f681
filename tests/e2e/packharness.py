# SPDX-License-Identifier: MIT
"""Shared pieces of the end-to-end tests of packed executables: where the
programs and the packer are, scratch directories holding the inputs that
check nothing else is left behind, runs of kwpeek and of the unpack probe
limited in time and in the size of the files they write, and runs in a
current directory where no file can be created (the expected texts are in
expected.py)."""

import fcntl
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS_DIR = os.environ.get("TEST_TOOLS_DIR",
                           os.path.join(HERE, os.pardir, "tools"))
sys.path.insert(0, TOOLS_DIR)

import lzpack  # noqa: E402  (found through TOOLS_DIR)

KWPEEK = os.environ.get("KWPEEK")
UNPACK_PROBE = os.environ.get("UNPACK_PROBE")
TMPFILE_REFUSED = os.environ.get("TMPFILE_REFUSED")
SAMPLES_DIR = os.environ.get(
    "SAMPLES_DIR", os.path.join(HERE, os.pardir, os.pardir, os.pardir,
                                "shared", "samples"))

TIMEOUT = 60
# A temporary file's name, made from the template "idXXXXXX".
TEMPORARY = re.compile(rb"\Aid[a-z0-9]{6}\Z")
# fcntl's request that sets a pipe's size, named there from Python 3.10.
F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)
# No run may write more than this to a file: a decoder that runs away on
# damaged input then meets a failing write instead of filling the disk.
FILE_SIZE_LIMIT = 64 << 20


def _limit_file_size():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


def require_programs():
    missing = [n for n, v in (("KWPEEK", KWPEEK), ("UNPACK_PROBE", UNPACK_PROBE))
               if not v]
    if missing:
        raise RuntimeError("environment variables not set: " + ", ".join(missing))


def neutralised(data):
    """data with its first byte changed, so that kwpeek reads it as a plain
    file; the keyword strings of the rest stay where they were."""
    return b"X" + bytes(data[1:])


def program_image(size, keywords=(), seed=0, copy_share=0.6):
    """A load image of size bytes without any dollar sign besides those of
    keywords, which are put in it at spread-out places in the order given.
    The filler mixes fresh bytes with copies of earlier stretches at every
    distance up to 8192 and beyond, so that a matcher finds short and long
    matches, overlapping ones included."""
    r = random.Random(seed)
    body = bytearray()
    filler = [b for b in range(256) if b != 0x24]
    keywords = list(keywords)
    body_size = size - sum(len(k) for k in keywords)
    if body_size < 0:
        raise ValueError("keywords don't fit")
    while len(body) < body_size:
        if len(body) > 16 and r.random() < copy_share:
            distance = r.choice((1, 2, 3, r.randint(1, 256), r.randint(1, 8192),
                                 8192, r.randint(8193, 20000)))
            distance = min(distance, len(body))
            for _ in range(r.choice((2, 3, 5, 9, r.randint(2, 300)))):
                body.append(body[-distance])
        else:
            body.extend(r.choice(filler) for _ in range(r.randint(1, 24)))
    del body[body_size:]
    image = bytearray()
    step = body_size // (len(keywords) + 1)
    for i, k in enumerate(keywords):
        image += body[i * step:(i + 1) * step] + k
    image += body[len(keywords) * step:]
    return bytes(image)


class Scratch(harness.Scratch):
    """A fresh scratch directory holding input files and links; check()
    asserts that it holds exactly the inputs, unchanged, plus the names
    given."""

    prefix = "kwpeek-packed-"

    def __init__(self, test, files=None, links=None):
        super().__init__(test)
        for name, data in (files or {}).items():
            self.file(name, data)
        for name, target in (links or {}).items():
            self.link(name, target)
        self.inputs = self.snapshot()

    def check(self, *made):
        """Only the inputs (unchanged) and the files made are left."""
        self.assert_holds(self.inputs, made)

    def run(self, argv, made=(), stdout=subprocess.PIPE):
        """Runs argv in the scratch directory; then checks what is left."""
        result = harness.run(argv, self.path, timeout=TIMEOUT, stdout=stdout,
                             preexec_fn=_limit_file_size)
        self.check(*made)
        return result

    def kwpeek(self, *args, **kwargs):
        return self.run([KWPEEK] + [str(a) for a in args], **kwargs)

    def probe(self, source, out="out.exe", quiet=False):
        """Runs the unpack probe on source; returns (result, unpacked bytes or
        None). Only a successful run may leave out behind."""
        argv = [UNPACK_PROBE] + (["-q"] if quiet else []) + [source, out]
        result = harness.run(argv, self.path, timeout=TIMEOUT,
                             preexec_fn=_limit_file_size)
        unpacked = None
        if result.returncode == 0 and os.path.exists(self.at(out)):
            unpacked = self.read(out)
            self.check(out)
            os.remove(self.at(out))
        else:
            self.check()
        return result, unpacked


def mz_parts(data):
    """(header words, relocation entries, load image) of a plain MZ
    executable; the load image runs from the header area to the end."""
    h = lzpack.header_words(data)
    entries = []
    for i in range(h["e_crlc"]):
        at = h["e_lfarlc"] + 4 * i
        entries.append((int.from_bytes(data[at:at + 2], "little"),
                        int.from_bytes(data[at + 2:at + 4], "little")))
    return h, entries, bytes(data[h["e_cparhdr"] * 16:])


def linear(entries):
    return sorted(s * 16 + o for o, s in entries)


NOBODY = harness.NOBODY

# Runs "$2" and the rest in "$1" after mounting "$1" read-only over itself,
# in a mount namespace of its own, so the mount ends with the run.
READ_ONLY_RUN = ('mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" '
                 '&& cd "$1" && shift && exec "$@"')


def temporary_ways():
    """The ways of making the temporary file that this machine can test,
    each (name, wrapper): as built (wrapper None) and, where the build makes
    the file without a name (O_TMPFILE), as on a file system that refuses
    that, where the file is made under a name unlinked at once (the wrapper
    tmpfile_refused, when it can refuse here). A build without O_TMPFILE
    has the second way alone, as built."""
    ways = [("as built", None)]
    if ("o_tmpfile" in harness.capabilities() and TMPFILE_REFUSED
            and subprocess.run([TMPFILE_REFUSED, "/bin/true"]).returncode == 0):
        ways.append(("unlinked at once", TMPFILE_REFUSED))
    return ways


def held_temporaries(pid, folder):
    """The sizes of the files in folder that the process pid holds open
    and that have no name there (made without one, or unlinked), as its
    descriptors in /proc show them."""
    descriptors = "/proc/%d/fd" % pid
    prefix = os.path.realpath(os.fsencode(folder)) + b"/"
    sizes = []
    try:
        for fd in os.listdir(descriptors):
            path = os.path.join(descriptors, fd)
            target = os.fsencode(os.readlink(path))
            if target.startswith(prefix) and target.endswith(b" (deleted)"):
                sizes.append(os.stat(path).st_size)
    except OSError:
        pass
    return sizes


class ReadOnlyRun:
    """A way to run kwpeek in a directory where it can create no file, the
    first that this machine allows: the directory's mode without write
    permission when this user is bound by modes; as the unprivileged user
    NOBODY when this one may become that user, the directory owned by this
    one; or in a mount namespace of its own in which the directory is
    mounted read-only over itself. make() gives None and the reasons when
    none works. The directory and everything in it must be in place
    before: they are made readable to the user that runs, and the
    directory then read-only."""

    def __init__(self, argv_prefix, preexec_fn, owner, how):
        self.argv_prefix, self.preexec_fn = argv_prefix, preexec_fn
        self.owner, self.how = owner, how

    @classmethod
    def make(cls, test, directory):
        reasons = []
        for way in (cls._by_mode, cls._as_nobody, cls._by_mount):
            run, reason = way(test, directory)
            if run is not None:
                return run, None
            reasons.append(reason)
        return None, "; ".join(reasons)

    def argv(self, args):
        """The argument vector that runs kwpeek with args."""
        return self.argv_prefix + [os.fsencode(a) for a in args]

    def wrapped(self, test, wrapper):
        """This way with kwpeek started through wrapper, a program that runs
        the argument vector after its own name, copied where the user that
        runs can start it; this way itself when wrapper is None."""
        if wrapper is None:
            return self
        folder = os.fsencode(tempfile.mkdtemp(prefix="kwpeek-wrapper-"))
        test.addCleanup(harness.remove_tree, folder)
        os.chmod(folder, 0o755)
        copy = os.path.join(folder, os.path.basename(os.fsencode(wrapper)))
        shutil.copy(wrapper, copy)
        os.chmod(copy, 0o755)
        return ReadOnlyRun(self.argv_prefix[:-1] + [copy, self.argv_prefix[-1]],
                           self.preexec_fn, self.owner, self.how)

    def run(self, args, directory, tmpdir):
        """Runs kwpeek with args in directory, TMPDIR set to tmpdir, as
        harness.run does."""
        return harness.run(self.argv(args), directory, timeout=TIMEOUT,
                           preexec_fn=self.preexec_fn,
                           env=dict(os.environ, TMPDIR=tmpdir))

    def folder(self, test):
        """A fresh folder, removed after the test, in which the program can
        create files."""
        path = os.fsencode(tempfile.mkdtemp(prefix="kwpeek-tmpdir-"))
        test.addCleanup(harness.remove_tree, path)
        if self.owner != os.getuid():
            os.chown(path, self.owner, -1)
        return path

    @staticmethod
    def _readable(directory, mode):
        for root, dirs, files in os.walk(directory):
            for name in dirs:
                os.chmod(os.path.join(root, name), 0o555)
            for name in files:
                os.chmod(os.path.join(root, name), 0o444)
        os.chmod(directory, mode)

    @classmethod
    def _by_mode(cls, test, directory):
        cls._readable(directory, 0o555)
        probe = os.path.join(directory, b"probe")
        try:
            open(probe, "xb").close()
        except OSError:
            return cls([os.fsencode(KWPEEK)], None, os.getuid(),
                       "the directory's mode"), None
        os.remove(probe)
        os.chmod(directory, 0o755)
        return None, "this user writes where the mode forbids it"

    @classmethod
    def _as_nobody(cls, test, directory):
        cannot = "can't run a program as uid %d here: " % NOBODY
        folder = os.fsencode(tempfile.mkdtemp(prefix="kwpeek-program-"))
        test.addCleanup(harness.remove_tree, folder)
        os.chmod(folder, 0o755)
        program = os.path.join(folder, b"kwpeek")
        shutil.copy(KWPEEK, program)
        os.chmod(program, 0o755)
        cls._readable(directory, 0o755)
        try:
            probe = harness.run(["sh", "-c", "test ! -w . && exec \"$0\" -?",
                                 program], directory, timeout=TIMEOUT,
                                preexec_fn=harness.unprivileged)
        except (OSError, subprocess.SubprocessError) as e:
            return None, cannot + str(e)
        if probe.returncode != 0:
            return None, cannot + "exit status %d" % probe.returncode
        return cls([program], harness.unprivileged, NOBODY, "uid %d" % NOBODY), None

    @classmethod
    def _by_mount(cls, test, directory):
        reasons = []
        for unshare in (["unshare", "--mount"],
                        ["unshare", "--mount", "--map-root-user"]):
            wrap = unshare + ["sh", "-c", READ_ONLY_RUN, "sh", directory]
            try:
                probe = subprocess.run(wrap + ["test", "!", "-w", "."],
                                       capture_output=True, timeout=TIMEOUT)
            except OSError as e:
                return None, str(e)
            if probe.returncode == 0:
                return cls([os.fsencode(a) for a in wrap]
                           + [os.fsencode(KWPEEK)], None, os.getuid(),
                           "a read-only mount"), None
            reasons.append(probe.stderr.decode(errors="replace").strip())
        return None, "no read-only mount: " + "; ".join(reasons)
