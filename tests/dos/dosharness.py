# SPDX-License-Identifier: MIT
"""Runs DOS end-to-end cases in DOSBox: many cases per DOSBox session, a few
sessions side by side.

Each case runs one program through RUN.EXE, the suite's own runner, which
puts the standard input, output and error on files and records the exit
code, since a DOS shell can't redirect the standard error. A case's files
are made before DOSBox starts (it caches directory listings):

- on drive C:, a folder of the host mounted as a drive, one directory per
  case; there DOSBox shows every name in upper case and keeps no attributes;
- on drive E:, a FAT floppy image made with mtools, one directory per case,
  for read-only, hidden and system marks and a fixed entry order;
- on drive G:, another host folder, mounted as a CD-ROM drive, for the cases
  that run where no file can be created;
- on drive F:, a FAT floppy image of the case's own, mounted for that case
  only, for the cases that run on a disk with little free space;
- on drive C: too, an empty scratch folder of the case's own when it asks
  for one, for a TEMP or TMP that names a writable folder.

Drive D: holds the programs, the runner, the batch file and every output, so
nothing of the harness shows up in a case's *.*. After the session each
case's directory is read back (the host folder directly, the image through
mtools) so that what a run left on disk can be compared. The cases on F:
run last in their session (see Session.run_order)."""

import concurrent.futures
import os
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# Seconds for one DOSBox session, whatever it runs: over ten times what one
# takes, so that a program that hangs fails its session soon.
SESSION_TIMEOUT = 120

CONF = """\
[sdl]
usescancodes=false
[dosbox]
memsize=16
[cpu]
{cpu}
[mixer]
nosound=true
[speaker]
pcspeaker=false
[dos]
keyboardlayout=none
[autoexec]
{autoexec}
exit
"""


def dosbox_conf(cpu, autoexec):
    """A DOSBox configuration for a run without window, sound or keyboard
    layout, in 16 MB: cpu, the lines of its [cpu] section, then the
    commands autoexec, after which DOSBox exits."""
    return CONF.format(cpu=cpu, autoexec=autoexec)


def assemble_com(source, com, include=None):
    """Assembles the GNU as source (16-bit code at offset 100h) into the DOS
    program com."""
    obj = com + ".o"
    subprocess.run(["as", "--32"] + (["-I", include] if include else [])
                   + ["-o", obj, source], check=True)
    subprocess.run(["ld", "-m", "elf_i386", "--oformat", "binary",
                    "-Ttext", "0x100", "-o", com, obj], check=True)
    os.remove(obj)

# The marks of a directory entry as mattrib shows and sets them.
READ_ONLY, HIDDEN, SYSTEM = "r", "h", "s"
DIRECTORY = None  # the contents of an entry that is a subdirectory


class Entry:
    """One entry of a case directory on the image: its 8.3 name (directories
    separated by /), its bytes or DIRECTORY, and its marks (READ_ONLY,
    HIDDEN, SYSTEM). Entries are made in the order given, which is then
    the directory's own order."""

    def __init__(self, name, data=b"", marks=""):
        self.name, self.data = name, data
        self.marks = "".join(m for m in (READ_ONLY, HIDDEN, SYSTEM)
                             if m in marks)


class Result:
    """How one case ended: stdout and stderr bytes, the exit code and the
    way the program ended (0 normal), or ran=False when the runner recorded
    nothing; left: the case directory afterwards (see Session.read_back);
    scratch: the case's scratch folder afterwards, when it has one.
    Of a case that RUN.EXE ran (not by_shell): critical_answer, what the
    program's own critical-error handler answered when RUN.EXE called it
    at the program's end, or None when the program had none of its own
    then; critical_kept, whether that handler kept the registers it must;
    critical_restored, whether the critical-error vector after the run was
    the one before it (None, None, None by the shell)."""

    def __init__(self, ran, stdout=b"", stderr=b"", status=None, how=None,
                 left=None, log=b""):
        self.ran, self.stdout, self.stderr = ran, stdout, stderr
        self.status, self.how, self.left, self.log = status, how, left, log
        self.scratch = None
        self.critical_answer = self.critical_kept = None
        self.critical_restored = None


class Case:
    """One run of a DOS program.

    program: the name of a program on drive D: ("KWPEEK.EXE").
    tail: the command tail as typed after the program's name (bytes).
    files: {path: bytes or DIRECTORY} made in the case directory on C:
        (on G: when read_only), or image: a list of Entry made in the case
        directory on E:.
    stdin: the bytes of the standard input (an empty file by default);
        shell_stdin: given to the runner by the shell's "<" instead.
    cwd: a directory below the case directory to run in.
    memory: the paragraphs of free memory left to the program (None: all).
    by_shell: the DOS shell runs the program itself, from a batch line
        with the tail and "<" and ">" redirection, as a user would; the
        standard error then goes to the screen (the result's stderr is
        None) and the exit code is known only as 0, 1 (1 to 254) or 255.
    failing_output: the standard output is a file open for reading only,
        so that every write to it fails (a full disk can't stand in:
        DOSBox's FAT driver reports a write there as done, or crashes).
        The result's stdout is then None.
    free_space: the case directory, made from files, is on an image of its
        own (drive F:) on which free_space bytes, a multiple of its
        512-byte clusters, are left free once the files are there; a file
        written there may grow by that much, as on a POSIX host under a
        file-size limit of free_space bytes.
    env: {name: value} set in the environment for this case alone (SET
        before the run, unset after); an empty value unsets the name, and
        "{scratch}" in a value stands for the scratch folder's DOS path.
    scratch: the case gets an empty scratch folder on C:, read back into
        the result's scratch (as tree() gives it).
    Once the sessions ran, result holds a Result and before the case
    directory as it was made."""

    def __init__(self, label, program, tail=b"", files=None, image=None,
                 stdin=b"", shell_stdin=False, cwd="", memory=None,
                 failing_output=False, read_only=False, by_shell=False,
                 free_space=None, env=None, scratch=False):
        self.label, self.program, self.tail = label, program, tail
        self.files, self.image = files or {}, image
        self.stdin, self.shell_stdin, self.cwd = stdin, shell_stdin, cwd
        self.memory, self.failing_output = memory, failing_output
        self.read_only, self.by_shell = read_only, by_shell
        self.free_space = free_space
        self.env, self.scratch = env or {}, scratch
        self.result = self.before = None


def tree(path):
    """Every entry below path, by its path relative to it with / between
    names, mapped to its bytes or DIRECTORY."""
    result = {}
    for root, dirs, files in os.walk(path):
        for name in dirs + files:
            full = os.path.join(root, name)
            rel = os.path.relpath(full, path).replace(os.sep, "/")
            if name in dirs:
                result[rel] = DIRECTORY
            else:
                with open(full, "rb") as f:
                    result[rel] = f.read()
    return result


def mtools(*args):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE).stdout


class Session:
    """One DOSBox run of many cases, in a scratch directory of its own."""

    def __init__(self, root, number, runner, programs):
        self.path = os.path.join(root, "s%d" % number)
        self.c = os.path.join(self.path, "c")
        self.g = os.path.join(self.path, "g")
        self.d = os.path.join(self.path, "d")
        self.image = os.path.join(self.path, "e.img")
        os.makedirs(self.c)
        os.makedirs(self.g)
        os.makedirs(self.d)
        shutil.copy(runner, os.path.join(self.d, "RUN.EXE"))
        for name, path in programs.items():
            shutil.copy(path, os.path.join(self.d, name))
        self.cases = []
        self.has_image = False

    def host_drive(self, case):
        """The host folder of the drive that holds the case directory."""
        return self.g if case.read_only else self.c

    @staticmethod
    def dos_drive(case):
        """The drive that holds the case directory."""
        if case.free_space is not None:
            return "F:"
        if case.image is not None:
            return "E:"
        return "G:" if case.read_only else "C:"

    def dos_dir(self, n):
        return "T%04d" % n

    def scratch_dir(self, n):
        """The case's scratch folder, as a directory of C:."""
        return "X%04d" % n

    def add(self, case):
        n = len(self.cases)
        self.cases.append(case)
        if case.scratch:
            os.makedirs(os.path.join(self.c, self.scratch_dir(n)))
        if case.free_space is not None:
            self.make_small_disk(n, case)
        elif case.image is not None:
            self.make_image_dir(n, case)
        else:
            top = os.path.join(self.host_drive(case), self.dos_dir(n))
            os.makedirs(top)
            for name, data in case.files.items():
                path = os.path.join(top, *name.split("/"))
                if data is DIRECTORY:
                    os.makedirs(path, exist_ok=True)
                else:
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "wb") as f:
                        f.write(data)
        # As a DOS shell hands it over: a space before the words.
        tail = b" " + case.tail if case.tail else b""
        fields = [b"D:\\" + case.program.encode(), tail,
                  b"" if case.shell_stdin else b"D:\\I%04d.IN" % n,
                  (b"<" if case.failing_output else b"")
                  + b"D:\\O%04d.OUT" % n,
                  b"D:\\E%04d.ERR" % n,
                  b"D:\\S%04d.ST" % n,
                  b"" if case.memory is None else b"%X" % case.memory]
        with open(os.path.join(self.d, "R%04d.RUN" % n), "wb") as f:
            f.write(b"".join(field + b"\0" for field in fields))
        with open(os.path.join(self.d, "I%04d.IN" % n), "wb") as f:
            f.write(case.stdin)
        if case.failing_output:
            open(os.path.join(self.d, "O%04d.OUT" % n), "wb").close()

    def make_image_dir(self, n, case):
        img = self.image
        if not self.has_image:
            mtools("mformat", "-i", img, "-C", "-f", "1440", "::")
            self.has_image = True
        top = "::/" + self.dos_dir(n)
        mtools("mmd", "-i", img, top)
        blank = os.path.join(self.path, "entry")
        for e in case.image:
            target = top + "/" + e.name
            if e.data is DIRECTORY:
                mtools("mmd", "-i", img, target)
            else:
                with open(blank, "wb") as f:
                    f.write(e.data)
                mtools("mcopy", "-i", img, blank, target)
            if e.marks:
                mtools("mattrib", "-i", img,
                       *("+" + m for m in e.marks), target)

    def small_disk(self, n):
        return os.path.join(self.d, "F%04d.IMG" % n)

    def make_small_disk(self, n, case):
        """The image of its own of the case n: its files in the case
        directory and, in the root, a file that takes the free space but
        case.free_space bytes."""
        img = self.small_disk(n)
        mtools("mformat", "-i", img, "-C", "-f", "1440", "::")
        top = "::/" + self.dos_dir(n)
        mtools("mmd", "-i", img, top)
        staged = os.path.join(self.path, "entry")
        for name, data in case.files.items():
            with open(staged, "wb") as f:
                f.write(data)
            mtools("mcopy", "-i", img, staged, top + "/" + name)
        listing = mtools("mdir", "-i", img, "::/").decode("latin-1")
        free = int(listing.split("bytes free")[0].splitlines()[-1]
                   .replace(" ", ""))
        if free < case.free_space or case.free_space % 512:
            raise ValueError("no room to leave %d bytes free" % case.free_space)
        with open(staged, "wb") as f:
            f.write(bytes(free - case.free_space))
        mtools("mcopy", "-i", img, staged, "::/FILLER.BIN")

    def read_small_disk(self, n):
        """The case directory of the image of its own of the case n, as
        tree() gives it."""
        copy = tempfile.mkdtemp(dir=self.path)
        mtools("mcopy", "-i", self.small_disk(n), "-s", "-n", "-m",
               "::/" + self.dos_dir(n), copy)
        return tree(os.path.join(copy, self.dos_dir(n)))

    def read_back(self):
        """Every case directory now, in case order: for C: its tree(); for
        the image a list, in entry order, of (path, marks, bytes or
        DIRECTORY)."""
        image = self.read_image() if self.has_image else {}
        return [self.read_small_disk(n) if case.free_space is not None
                else image.get(self.dos_dir(n), [])
                if case.image is not None
                else tree(os.path.join(self.host_drive(case), self.dos_dir(n)))
                for n, case in enumerate(self.cases)]

    def read_image(self):
        """{top directory: its entries} of the image."""
        listing = mtools("mattrib", "-i", self.image, "-/", "::/")
        copy = tempfile.mkdtemp(dir=self.path)
        mtools("mcopy", "-i", self.image, "-s", "-n", "-m", "::/*", copy)
        contents = tree(copy)
        result = {}
        for line in listing.decode("latin-1").splitlines():
            marks, path = line[:13], line[13:].strip()[len("::/"):]
            top, _, rel = path.partition("/")
            if not rel:
                result.setdefault(top, [])
                continue
            flags = "".join(m for m in (READ_ONLY, HIDDEN, SYSTEM)
                            if m.upper() in marks)
            result[top].append((rel, flags, contents.get(path, DIRECTORY)))
        return result

    def run_order(self):
        """The case numbers in the order the session runs them: the cases
        on a small disk of their own last. DOSBox's FAT driver caches the
        FAT sector it read last by its sector number alone, not by its
        drive: once a small disk mounted as F: has been read, E: takes F:'s
        FAT entries for its own wherever the sector numbers agree, and a
        directory on E: that spans clusters is then followed into F:'s
        chains (its listing ends early, or goes on into a file's data).
        No image drive is read after F:, so every case still runs, on a
        drive that shows its own FAT."""
        return sorted(range(len(self.cases)),
                      key=lambda n: self.cases[n].free_space is not None)

    def batch(self):
        lines = []
        for n in self.run_order():
            case = self.cases[n]
            where = "\\" + self.dos_dir(n)
            if case.cwd:
                where += "\\" + case.cwd.replace("/", "\\")
            if case.free_space is not None:
                lines.append("IMGMOUNT F D:\\F%04d.IMG -t floppy" % n)
            lines += [self.dos_drive(case), "CD " + where]
            scratch = "C:\\" + self.scratch_dir(n)
            lines += ["SET %s=%s" % (name, value.replace("{scratch}", scratch))
                      for name, value in case.env.items()]
            if case.by_shell:
                lines += ["D:\\%s %s < D:\\I%04d.IN > D:\\O%04d.OUT"
                          % (case.program, case.tail.decode("latin-1"), n, n)]
                # The shell makes a line's output file even when the IF is
                # false: one file per level, which the ECHO fills.
                lines += ["IF ERRORLEVEL %d ECHO %d > D:\\L%04d.%d"
                          % (level, level, n, level) for level in (1, 255)]
            else:
                run = "D:\\RUN.EXE D:\\R%04d.RUN" % n
                if case.shell_stdin:
                    run += " < D:\\I%04d.IN" % n
                lines.append(run)
            lines += ["SET %s=" % name for name in case.env]
            if case.free_space is not None:
                lines += ["D:", "MOUNT -U F"]
        with open(os.path.join(self.d, "CASES.BAT"), "wb") as f:
            f.write("".join(l + "\r\n" for l in lines).encode("latin-1"))

    def run(self):
        for case, before in zip(self.cases, self.read_back()):
            case.before = before
        self.batch()
        imgmount = ""
        if self.has_image:
            imgmount += 'imgmount e "%s" -t floppy\n' % self.image
        conf = os.path.join(self.path, "dosbox.conf")
        with open(conf, "w") as f:
            f.write(dosbox_conf(
                "core=dynamic\ncycles=fixed 1000000",
                'mount c "%s"\nmount d "%s"\nmount g "%s" -t cdrom\n%s'
                "call d:\\cases.bat" % (self.c, self.d, self.g, imgmount)))
        env = dict(os.environ, SDL_VIDEODRIVER="dummy",
                   SDL_AUDIODRIVER="dummy", HOME=self.path)
        try:
            run = subprocess.run(
                ["timeout", "-k", "5", str(SESSION_TIMEOUT), "dosbox", "-conf",
                 conf, "-noconsole", "-exit"], cwd=self.path, env=env,
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT)
            log = (run.stdout
                   + b"\n(DOSBox ended with status %d)" % run.returncode)
        except OSError as e:
            log = str(e).encode()
        for n, (case, left) in enumerate(zip(self.cases, self.read_back())):
            case.result = self.collect(n, case, left, log)
            if case.scratch:
                case.result.scratch = tree(
                    os.path.join(self.c, self.scratch_dir(n)))

    def collect(self, n, case, left, log):
        def read(name):
            path = os.path.join(self.d, name)
            if not os.path.exists(path):
                return None
            with open(path, "rb") as f:
                return f.read()

        if case.by_shell:
            status = max([0] + [level for level in (1, 255)
                                if read("L%04d.%d" % (n, level))])
            return Result(True, read("O%04d.OUT" % n), None, status, 0, left,
                          log)
        status = read("S%04d.ST" % n)
        if status is None or len(status) != 5:
            return Result(False, log=log)
        stdout = None if case.failing_output else read("O%04d.OUT" % n)
        result = Result(True, stdout, read("E%04d.ERR" % n),
                        status[0], status[1], left, log)
        result.critical_answer = None if status[2] == 0xFF else status[2]
        result.critical_kept = status[3] == 1
        result.critical_restored = status[4] == 1
        return result


def run_cases(cases, runner, programs, jobs=2, root=None):
    """Runs every case, spread over jobs DOSBox sessions side by side, and
    sets each case's result. programs: {DOS name: host path} copied to D:.
    The sessions' scratch directory is removed afterwards."""
    root = os.path.abspath(tempfile.mkdtemp(prefix="dos-e2e-", dir=root))
    try:
        jobs = max(1, min(jobs, len(cases)))
        sessions = [Session(root, i, runner, programs) for i in range(jobs)]
        for i, case in enumerate(cases):
            sessions[i % jobs].add(case)
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            for _ in pool.map(Session.run, sessions):
                pass
    finally:
        shutil.rmtree(root, ignore_errors=True)
