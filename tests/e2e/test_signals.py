# SPDX-License-Identifier: MIT
"""End-to-end tests of kwpeek ended by a signal: for each signal whose
default action ends a process (those that dump core, a real-time one and
KILL among them), sent while kwpeek waits at a known moment of a file's
turn, the process must die by that very signal and leave no temporary
file, its inputs unchanged; also when the temporary file is in TMPDIR
because the current directory refuses it. The temporary file has no name
at any of those moments: made without one where the system can, else
unlinked as it is made, a way each test takes too where the build has the
first.

The moments are made without any timing: kwpeek waits reading a FIFO that
the test holds open (before its temporary file is created), or writing to a
full pipe that the test never reads (while decoding, when the pipe was full
before the start, and while scanning the unpacked file, when its listing
fills the pipe). The test sends the signal once kwpeek sleeps there."""

import fcntl
import os
import re
import resource
import signal
import struct
import subprocess
import termios
import time
import unittest

import harness
import packharness as ph
from cases_packed import HUGE_TOKENS
from expected import BANNER, header
from packharness import F_SETPIPE_SZ, TEMPORARY, Scratch, lzpack

SIGNALS = [signal.SIGHUP, signal.SIGQUIT, signal.SIGTERM, signal.SIGALRM,
           signal.SIGUSR1, signal.SIGUSR2, signal.SIGXCPU, signal.SIGVTALRM,
           signal.SIGPROF, signal.SIGIO, signal.SIGPWR, signal.SIGSYS,
           signal.SIGABRT, signal.SIGSEGV, signal.SIGBUS,
           signal.SIGRTMIN + 2, signal.SIGKILL]
PIPE_SIZE = 4096
UNPACKING = re.compile(rb"Unpacking \.+\r\n")
# Keyword lines enough to fill the pipe and any output buffer many times.
KEYWORDS = [b"$Id: module%05d.c 1.%d 1994/03/12 10:%02d:07 kwp Exp $"
            % (i, i % 97, i % 60) for i in range(4000)]


def setUpModule():
    ph.require_programs()
    if not os.path.exists("/proc"):
        raise unittest.SkipTest("this system has no /proc, through which the "
                                "tests watch the program")


def sanitizer_quiet():
    """The environment of a run whose signals keep their default actions
    in a sanitizer build too: AddressSanitizer's own handlers of SIGSEGV,
    SIGBUS, SIGFPE and SIGABRT are left out."""
    asan = os.environ.get("ASAN_OPTIONS")
    return dict(os.environ, ASAN_OPTIONS=":".join(filter(None, [
        asan, "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0"])))


def signal_name(sig):
    if sig > signal.SIGRTMIN:
        return "SIGRTMIN+%d" % (sig - signal.SIGRTMIN)
    return signal.Signals(sig).name


def limits():
    # No core file: the quit signal's default action would write one.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    resource.setrlimit(resource.RLIMIT_FSIZE,
                       (ph.FILE_SIZE_LIMIT, ph.FILE_SIZE_LIMIT))


def wait_until_asleep(process, ready):
    """Waits until the process sleeps (it blocks only where a test makes it)
    with ready(pid) true; fails when it ends first or takes a minute."""
    deadline = time.monotonic() + ph.TIMEOUT
    while True:
        if process.poll() is not None:
            raise AssertionError("kwpeek ended (%d) before the moment"
                                 % process.returncode)
        if harness.process_state(process.pid) == b"S" and ready(process.pid):
            return
        if time.monotonic() > deadline:
            raise AssertionError("kwpeek never reached the moment")
        time.sleep(0.005)


def temporary_files(folder):
    return [n for n in os.listdir(folder) if TEMPORARY.match(n)]


def full_pipe(prefill):
    """A pipe of PIPE_SIZE bytes, holding prefill bytes already."""
    r, w = os.pipe()
    fcntl.fcntl(w, F_SETPIPE_SZ, PIPE_SIZE)
    os.write(w, b"-" * prefill)
    return r, w


def held(fd):
    """Bytes waiting in the pipe whose reading end is fd."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]


def drain(fd):
    os.set_blocking(fd, False)
    data = b""
    try:
        while chunk := os.read(fd, 65536):
            data += chunk
    except BlockingIOError:
        pass
    os.close(fd)
    return data


class FatalSignals(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.hello = lzpack.build_packed(ph.program_image(3000, KEYWORDS[:3]),
                                        [0x10], 91).data
        cls.big = lzpack.build_packed(b"\r\n".join(KEYWORDS), [0x10], 90).data
        huge = lzpack.build_packed(tokens=HUGE_TOKENS)
        cls.huge, cls.huge_size = huge.data, len(huge.expected_unpacked())

    def run_to_moment(self, sig, scratch, args, out_fd, ready, wrapper,
                      run=None, tmpdir=None):
        """Starts kwpeek writing to out_fd, through wrapper unless None,
        sends sig at the moment and checks that it died by sig, leaving
        only the inputs. ready(pid, folder) tells the moment. run: the
        ReadOnlyRun that starts it, with TMPDIR set to tmpdir, the folder
        whose temporary files count then. Returns the sizes of the
        temporary files kwpeek held at the moment."""
        argv, preexec_fn, env = [ph.KWPEEK] + args, limits, sanitizer_quiet()
        if wrapper is not None:
            argv = [wrapper] + argv
        if run is not None:
            run = run.wrapped(self, wrapper)

            def preexec_fn():
                limits()
                if run.preexec_fn is not None:
                    run.preexec_fn()
            argv, env = run.argv(args), dict(env, TMPDIR=tmpdir)
        folder = scratch.path if tmpdir is None else tmpdir
        process = subprocess.Popen(argv, cwd=scratch.path,
                                   stdin=subprocess.DEVNULL, stdout=out_fd,
                                   stderr=subprocess.DEVNULL,
                                   preexec_fn=preexec_fn, env=env)
        os.close(out_fd)
        try:
            wait_until_asleep(process, lambda pid: ready(pid, folder))
            sizes = ph.held_temporaries(process.pid, folder)
            named = temporary_files(folder)
            process.send_signal(sig)
            process.wait(ph.TIMEOUT)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assertEqual(named, [], "a temporary file with a name")
        self.assertEqual(process.returncode, -sig, "not ended by the signal")
        scratch.check()
        if tmpdir is not None:
            self.assertEqual(os.listdir(tmpdir), [],
                             "left in the folder for temporary files")
        return sizes

    def cases(self):
        """Each way of making the temporary file, with each signal."""
        for name, wrapper in ph.temporary_ways():
            for sig in SIGNALS:
                with self.subTest(way=name, signal=signal_name(sig)):
                    yield sig, wrapper

    def test_before_the_temporary_file_is_created(self):
        # hello.exe is unpacked and its temporary file deleted; kwpeek then
        # waits for the header of the next file, read from a FIFO.
        for sig, wrapper in self.cases():
            s = Scratch(self, {"hello.exe": self.hello})
            os.mkfifo(s.at("pipe.exe"))
            s.inputs = s.snapshot()
            fifo = os.open(s.at("pipe.exe"), os.O_RDWR)
            self.addCleanup(os.close, fifo)
            r, w = os.pipe()
            self.addCleanup(drain, r)
            pipe = os.path.realpath(s.at("pipe.exe"))
            sizes = self.run_to_moment(
                sig, s, ["hello.exe", "pipe.exe"], w,
                lambda pid, folder: harness.holds_open(pid, pipe), wrapper)
            self.assertEqual(sizes, [], "a temporary file at the signal")

    def test_while_decoding(self):
        for sig, wrapper in self.cases():
            s = Scratch(self, {"huge.exe": self.huge})
            r, w = full_pipe(PIPE_SIZE)
            sizes = self.run_to_moment(
                sig, s, ["huge.exe"], w,
                lambda pid, folder: ph.held_temporaries(pid, folder) != [],
                wrapper)
            self.assertEqual(len(sizes), 1)
            self.assertLess(sizes[0], self.huge_size,
                            "the decoding was over at the signal: "
                            "make the image larger")
            self.assertEqual(drain(r), b"-" * PIPE_SIZE)

    def test_while_decoding_into_the_temporary_folder(self):
        # The current directory refuses the file: it is made in TMPDIR,
        # and nothing is left there either.
        for sig, wrapper in self.cases():
            s = Scratch(self, {"huge.exe": self.huge})
            run, reason = ph.ReadOnlyRun.make(self, s.path)
            if run is None:
                self.skipTest("no current directory without writing "
                              "here: " + reason)
            s.inputs = s.snapshot()
            folder = run.folder(self)
            r, w = full_pipe(PIPE_SIZE)
            sizes = self.run_to_moment(
                sig, s, ["huge.exe"], w,
                lambda pid, folder: ph.held_temporaries(pid, folder) != [],
                wrapper, run, folder)
            self.assertEqual(len(sizes), 1)
            self.assertLess(sizes[0], self.huge_size)
            self.assertEqual(drain(r), b"-" * PIPE_SIZE)

    def test_while_scanning_the_unpacked_file(self):
        for sig, wrapper in self.cases():
            s = Scratch(self, {"big.exe": self.big, "hello.exe": self.hello})
            r, w = full_pipe(0)
            # Once the pipe is full the header line is in it: kwpeek
            # waits to write more of the listing.
            sizes = self.run_to_moment(
                sig, s, ["big.exe", "hello.exe"], w,
                lambda pid, folder: (ph.held_temporaries(pid, folder) != []
                                     and held(r) == PIPE_SIZE),
                wrapper)
            self.assertEqual(len(sizes), 1)
            out = drain(r)
            self.assertTrue(out.startswith(BANNER), out[:100])
            progress = UNPACKING.match(out, len(BANNER))
            self.assertIsNotNone(progress, out[:100])
            head = header(b"big.exe", True)
            self.assertEqual(out[progress.end():][:len(head)], head)


if __name__ == "__main__":
    harness.main()
