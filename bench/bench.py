#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The benchmark of kwpeek against the read limit and against grep.

    python3 bench/bench.py [--kwpeek PATH] [--probe PATH] [--timer PATH]
                           [--samples DIR] [--rounds N] [--runs N]
                           [--inputs DIR]

--probe is the unpack probe of the test build, which gives the load images
of the packed samples; --timer the pair timer of the test build
(bench/pair_timer.cpp), which times each form of the pair search that the
processor has over the first 64 MiB of big.bin in memory. Makes its inputs
in a fresh scratch folder (removed at the end, or kept in --inputs DIR for
the next run), times the commands with hyperfine, several rounds that take
the commands in turn, outputs always written to real files; hyperfine and
strace (which counts the system calls) must be installed. Prints one block
ready to paste into bench/README.md: the commit, the date, the machine (the
processor, its flags that the pair search's forms ask for, the kernel),
the medians, the table of the pair search's forms beside the scan's ratio
and the table of the ratios against the goals. Exits with status 1 when a
goal is missed, 2 when the benchmark itself could not run.

The inputs:
- big.bin: 512 MiB of random bytes, a keyword string every 64 KiB;
- src3000/: 3,000 small C sources, and src300/: the first 300 of them;
- packed64.exe: a packed file whose image is 64 MiB (8 KiB of literals,
  then matches of 256 bytes);
- real/: 50 packed files of 10 distinct 512 KiB images made of the load
  images of the sample executables beside the project (../shared/samples),
  packed by the test-side packer;
- archive/: a collection of old programs as a user scans it in one run:
  the packed samples (every folder of them, the programs packed by the
  original packer included), their originals and the plain programs (the
  packed ones unpacked by the probe), copied under distinct names until it
  holds at least 1,500 files, half of them packed;
- dense.txt: 128 MiB of text with a dollar sign every 11 to 14 bytes
  before a keyword name or its beginning ($Idle, $Rev80, $State of, ...),
  and a keyword string every 4 KiB or so.
"""

import argparse
import json
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))
import lzpack  # noqa: E402

MIB = 1 << 20
KEYWORDS = "Author|Date|Header|Id|Locker|Log|Tovfile|Revision|Source|State"
GREP = "LC_ALL=C grep -aoE '\\$(%s):[^$]{0,171}\\$'" % KEYWORDS
# The same pattern, the lines that hold it counted: grep's least work on
# keyword-dense text.
GREP_COUNT = "LC_ALL=C grep -acE '\\$(%s):[^$]{0,171}\\$'" % KEYWORDS
# The processor's flags that the pair search's forms ask for.
FORM_FLAGS = ("sse2", "avx2", "avx512bw", "avx512vbmi")


def missing_prerequisites(samples, probe):
    """What the benchmark needs and lacks, checked before any input is made:
    hyperfine, strace, a C++ compiler for the memory helper, and sample
    executables to make the real images from (packed ones only with the
    probe)."""
    missing = [tool for tool in ("hyperfine", "strace", "c++")
               if not shutil.which(tool)]
    for folder, _, names in os.walk(samples):
        for name in names:
            if name.upper().endswith((".EXE", ".ORG")):
                with open(os.path.join(folder, name), "rb") as f:
                    if probe or f.read(30)[28:30] != b"LZ":
                        return missing
    return missing + ["sample executables in %s" % samples]


# ---------------------------------------------------------------------------
# Inputs


def make_big(path):
    rng = random.Random(7)
    with open(path, "wb") as f:
        for block in range(512 * MIB // 65536):
            line = ("$Id: big.bin 1.%d 2026/12/20 10:00:00 bench Exp $"
                    % block).encode()
            f.write(line + rng.randbytes(65536 - len(line)))


# What follows the dollar signs of dense.txt: keyword names and their
# beginnings, none with the colon that would make a keyword string.
DENSE_WORDS = [b"Idle", b"Rev80", b"State of", b"Date due", b"Author ", b"Header.",
               b"Id ", b"Locker", b"Log in", b"Logs", b"Source", b"Sour", b"Tovfile",
               b"Revision 2", b"Revisions", b"Da", b"Hea", b"Id=", b"St", b"Lock"]


def dense_piece(rng):
    """One stretch of dense.txt, 16 MiB: lines of dollar signs 11 to 14 bytes
    apart, each before one of DENSE_WORDS, and a keyword string now and then."""
    out = bytearray()
    line = 0
    while len(out) < 16 * MIB:
        for _ in range(6):
            word = rng.choice(DENSE_WORDS)
            out += b"$" + word + b" " * max(1, rng.randrange(11, 15) - 1 - len(word))
        out += b"\n"
        line += 1
        if line % 50 == 0:
            out += b"$Id: dense.txt 1.%d 2026/12/20 10:00:00 bench Exp $\n" % line
    return bytes(out[:16 * MIB])


def make_dense(path):
    rng = random.Random(128)
    with open(path, "wb") as f:
        for _ in range(8):
            f.write(dense_piece(rng))


def source_text(rng, number):
    lines = ["/* $Id: f%04d.c 1.%d 2026/12/20 10:00:00 bench Exp $ */"
             % (number, rng.randrange(1, 40)),
             "/* $Revision: 1.%d $ */" % rng.randrange(1, 40), ""]
    for i in range(rng.randrange(40, 200)):
        lines.append("static int v%d = %d; /* cost $%d */"
                     % (i, rng.randrange(1000), rng.randrange(100)))
    return ("\n".join(lines) + "\n").encode()


def make_sources(folder, count, rng):
    os.makedirs(folder)
    for n in range(count):
        with open(os.path.join(folder, "f%04d.c" % n), "wb") as f:
            f.write(source_text(rng, n))


def make_packed64(path):
    rng = random.Random(64)
    tokens = [("lit", b) for b in rng.randbytes(8192)]
    tokens += [("longn", 256, 8192)] * ((64 * MIB - 8192) // 256)
    tokens.append(("end", 0, 0))
    packed = lzpack.build_packed(tokens=tokens, ss=0)
    with open(path, "wb") as f:
        f.write(packed.data)


def load_images(samples, probe, scratch):
    """The load images of the sample executables, in name order."""
    images = []
    for folder, _, names in sorted(os.walk(samples)):
        for name in sorted(names):
            path = os.path.join(folder, name)
            if not name.upper().endswith((".EXE", ".ORG")):
                continue
            with open(path, "rb") as f:
                data = f.read()
            if data[28:30] == b"LZ":
                if not probe:
                    continue
                out = os.path.join(scratch, "probe.out")
                done = subprocess.run([probe, "-q", path, out], cwd=scratch,
                                      stdout=subprocess.DEVNULL)
                if done.returncode != 0:
                    continue
                with open(out, "rb") as f:
                    data = f.read()
                os.remove(out)
            header = int.from_bytes(data[8:10], "little") * 16
            images.append(data[header:])
    return images


def make_real(folder, samples, probe, scratch):
    """50 packed files of 10 distinct 512 KiB images, each a stretch of the
    samples' load images one after the other, starting at 10 places spread
    over them: five files of each, the ten in turn, so that no decoding
    meets the input it just saw (a branch predictor learns a repeated
    input)."""
    os.makedirs(folder)
    images = load_images(samples, probe, scratch)
    if not images:
        print("bench: no sample executables in %s" % samples, file=sys.stderr)
        sys.exit(2)
    pool = b"".join(images)
    size = 512 * 1024
    ring = pool * (size // len(pool) + 2)
    packed = [lzpack.build_packed(image=ring[start:start + size], ss=0).data
              for start in (k * len(pool) // 10 for k in range(10))]
    for n in range(50):
        with open(os.path.join(folder, "r%02d.exe" % n), "wb") as f:
            f.write(packed[n % 10])


ARCHIVE_FILES = 1500


def make_archive(folder, samples, probe, scratch):
    """The packed samples, and as many plain programs: the originals of the
    packed ones where the samples hold them, and the others unpacked by the
    probe. Each copied in turn under a name of its own until the folder
    holds ARCHIVE_FILES files; the two kinds alternate, so that half are
    packed."""
    os.makedirs(folder)
    packed, plain = [], []
    for path in sorted(os.path.join(d, n) for d, _, names in os.walk(samples)
                       for n in names):
        if not path.upper().endswith((".EXE", ".ORG")):
            continue
        with open(path, "rb") as f:
            data = f.read()
        if data[28:30] != b"LZ":
            plain.append(data)
            continue
        packed.append(data)
        if os.path.exists(path[:-4] + ".ORG") or not probe:
            continue
        out = os.path.join(scratch, "probe.out")
        done = subprocess.run([probe, "-q", path, out], cwd=scratch,
                              stdout=subprocess.DEVNULL)
        if done.returncode == 0:
            with open(out, "rb") as f:
                plain.append(f.read())
            os.remove(out)
    if not packed or not plain:
        print("bench: no packed and plain samples in %s" % samples, file=sys.stderr)
        sys.exit(2)
    for n in range(ARCHIVE_FILES):
        kind, pool = ("p", packed) if n % 2 == 0 else ("u", plain)
        with open(os.path.join(folder, "%s%04d.exe" % (kind, n)), "wb") as f:
            f.write(pool[n // 2 % len(pool)])


def packed_strings(listing):
    """The keyword strings of the packed files (p*.exe) in a listing of
    kwpeek (a header line per file, each string on a line of its own after
    it) or of grep -o (file:string on each line)."""
    found = 0
    header = b""
    with open(listing, "rb") as f:
        for line in f:
            if line.startswith(b" $"):
                found += header.startswith(b"p")
            elif b":$" in line:
                found += line.startswith(b"p")
            else:
                header = line
    return found


def measure_archive(kw, scratch, rounds, runs, out):
    """kwpeek over the archive against cat and grep of the same files: the
    medians, and the strings each finds in the packed files."""
    folder = os.path.join(scratch, "archive")
    listings = os.path.join(out, "archive.kw"), os.path.join(out, "archive.grep")
    times = hyperfine(
        [kw + " '*.*' >" + listings[0], "cat -- * >/dev/null",
         GREP + " -- * >" + listings[1]], folder, rounds, runs, scratch)
    size = sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder))
    found = [packed_strings(l) for l in listings]
    return times, size, tuple(found)


# ---------------------------------------------------------------------------
# Measurement


def hyperfine(commands, cwd, rounds, runs, scratch):
    """Median wall time of each command over rounds of hyperfine runs that
    take the commands in turn."""
    times = [[] for _ in commands]
    report = os.path.join(scratch, "hyperfine.json")
    for _ in range(rounds):
        subprocess.run(["hyperfine", "--style", "none", "--warmup", "1",
                        "--runs", str(runs), "--export-json", report]
                       + commands, cwd=cwd, check=True,
                       stdout=subprocess.DEVNULL)
        with open(report) as f:
            results = json.load(f)["results"]
        for i, r in enumerate(results):
            times[i] += r["times"]
    return [statistics.median(t) for t in times]


def peak_memory(helper, argv, cwd, out):
    """Peak resident memory of one run, in KiB, taken by the small helper
    (bench/peak_memory.cpp): a child of this large process would count the
    memory it was forked with."""
    done = subprocess.run([helper, out] + argv, cwd=cwd, check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return int(done.stdout)


def system_calls(argv, cwd, out, scratch):
    """How many system calls one run makes."""
    report = os.path.join(scratch, "strace.txt")
    with open(out, "wb") as f:
        subprocess.run(["strace", "-c", "-o", report] + argv, cwd=cwd,
                       stdout=f, stderr=subprocess.DEVNULL)
    with open(report) as f:
        for line in f:
            fields = line.split()
            if fields and fields[-1] == "total":
                return int(fields[3])
    print("bench: no total in the system call count", file=sys.stderr)
    sys.exit(2)


def packed_calls(kwpeek, scratch, out):
    """System calls per packed file: kwpeek -q over the archive's first 200
    packed files named on its command line, less over 100 of them, per
    file."""
    folder = os.path.join(scratch, "archive")
    packed = sorted(n for n in os.listdir(folder) if n.startswith("p"))
    calls = [system_calls([kwpeek, "-q"] + packed[:n], folder, os.path.join(out, "c3"), scratch)
             for n in (100, 200)]
    return (calls[1] - calls[0]) / 100


def pair_search_times(timer, big, cwd, runs):
    """Each form's time for one pass of the pair search over the first
    64 MiB of big, in ms, then the copies' (named copy): the median of
    the runs' medians and the least and the greatest of them, the widest
    form first."""
    figures = {}
    for _ in range(runs):
        done = subprocess.run([timer, big], cwd=cwd, stdout=subprocess.PIPE, text=True)
        if done.returncode != 0:
            print("bench: the pair timer failed (status %d)" % done.returncode, file=sys.stderr)
            sys.exit(2)
        for line in done.stdout.splitlines():
            name, median = line.split()[:2]
            figures.setdefault(name, []).append(float(median))
    names = [name for name in figures if name != "copy"][::-1] + ["copy"]
    return [(name, statistics.median(figures[name]), min(figures[name]), max(figures[name]))
            for name in names]


def first_line(argv):
    """The first line a command prints, or "none" where it can't run."""
    try:
        done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    except OSError:
        return "none"
    lines = done.stdout.splitlines()
    return lines[0] if done.returncode == 0 and lines else "none"


def cpu_info():
    """The processor's model and the flags of FORM_FLAGS it has, from
    /proc/cpuinfo where there is one."""
    model, flags = platform.processor() or "unknown", []
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key.strip() == "model name":
                    model = value.strip()
                elif key.strip() == "flags":
                    flags = [flag for flag in FORM_FLAGS if flag in value.split()]
                    break
    except OSError:
        pass
    return model, flags


def run_header(forms):
    """The lines that say what was measured, where and when: the commit,
    the date, the machine and the tools."""
    commit = first_line(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"])
    if commit != "none" and first_line(["git", "-C", ROOT, "status", "--porcelain",
                                        "--untracked-files=no"]) != "none":
        commit += " with uncommitted changes"
    model, flags = cpu_info()
    return ["Commit %s, %s." % (commit, time.strftime("%Y-%m-%d %H:%M %Z")),
            "Machine: %s, %d processors, flags %s (the pair search's forms here: %s); "
            "%s %s; %s, %s."
            % (model, os.cpu_count() or 0, " ".join(flags) or "none", ", ".join(forms),
               platform.system(), platform.release(), first_line(["grep", "--version"]),
               first_line(["hyperfine", "--version"]))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kwpeek", default=os.path.join(ROOT, "build", "kwpeek"))
    parser.add_argument("--probe", default=os.path.join(ROOT, "build", "unpack_probe"))
    parser.add_argument("--timer", default=os.path.join(ROOT, "build", "pair_timer"))
    parser.add_argument("--samples", default=os.path.join(ROOT, "..", "shared", "samples"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--inputs", help="a folder to make the inputs in and keep "
                        "them for the next run, instead of a scratch folder")
    args = parser.parse_args()
    # The probe runs in the scratch folder: every path it gets is absolute.
    args.samples = os.path.abspath(args.samples)
    kwpeek = os.path.abspath(args.kwpeek)
    probe = os.path.abspath(args.probe) if os.path.exists(args.probe) else None
    for program in (kwpeek, os.path.abspath(args.timer)):
        if not os.access(program, os.X_OK):
            print("bench: no %s at %s (make first)" % (os.path.basename(program), program),
                  file=sys.stderr)
            return 2
    missing = missing_prerequisites(args.samples, probe)
    if missing:
        print("bench: missing " + ", ".join(missing), file=sys.stderr)
        return 2

    if args.inputs:
        os.makedirs(args.inputs, exist_ok=True)
        return measure(kwpeek, probe, args, os.path.abspath(args.inputs))
    scratch = tempfile.mkdtemp(prefix="kwpeek-bench-")
    try:
        return measure(kwpeek, probe, args, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def make_inputs(scratch, probe, samples):
    rng = random.Random(3000)
    make_big(os.path.join(scratch, "big.bin"))
    make_sources(os.path.join(scratch, "src3000"), 3000, rng)
    src300 = os.path.join(scratch, "src300")
    os.makedirs(src300)
    for n in range(300):
        shutil.copy(os.path.join(scratch, "src3000", "f%04d.c" % n), src300)
    make_packed64(os.path.join(scratch, "packed64.exe"))
    make_real(os.path.join(scratch, "real"), samples, probe, scratch)
    make_archive(os.path.join(scratch, "archive"), samples, probe, scratch)
    make_dense(os.path.join(scratch, "dense.txt"))
    with open(os.path.join(scratch, "nine.txt"), "wb") as f:
        f.write(b"$Id: x $\n")


def measure(kwpeek, probe, args, scratch):
    out = os.path.join(scratch, "out")
    if not os.path.exists(os.path.join(scratch, "nine.txt")):
        make_inputs(scratch, probe, args.samples)
    os.makedirs(out, exist_ok=True)

    def o(name):
        return " >%s" % os.path.join(out, name)

    kw = kwpeek + " -q"
    rounds, runs = args.rounds, args.runs
    # The scan against cat is the closest ratio and the quickest runs: four
    # times the rounds, so that the load of a shared machine moves the two
    # medians alike; grep, twenty times slower, in rounds of its own.
    big_kw, big_cat = hyperfine(
        [kw + " big.bin" + o("big.kw"), "cat big.bin >/dev/null"], scratch,
        4 * rounds, runs, scratch)
    forms = pair_search_times(os.path.abspath(args.timer), "big.bin", scratch, 5)
    (big_grep,) = hyperfine([GREP + " big.bin" + o("big.grep")], scratch,
                            rounds, runs, scratch)
    src = os.path.join(scratch, "src3000")
    src300 = os.path.join(scratch, "src300")
    many_kw, many_grep = hyperfine(
        [kw + " '*.*'" + o("many.kw"), GREP + " -- *" + o("many.grep")],
        src, rounds, runs, scratch)
    names = " ".join("f%04d.c" % n for n in range(300))
    from3000, from300 = hyperfine(
        ["cd %s && %s %s%s" % (src, kw, names, o("from3000")),
         "cd %s && %s %s%s" % (src300, kw, names, o("from300"))],
        scratch, rounds, runs, scratch)
    (packed,) = hyperfine([kw + " packed64.exe" + o("packed64")], scratch,
                          rounds, runs, scratch)
    (real,) = hyperfine([kw + " '*.*'" + o("real")],
                        os.path.join(scratch, "real"), rounds, runs, scratch)

    (archive_kw, archive_cat, archive_grep), archive_size, archive_found = \
        measure_archive(kw, scratch, 2 * rounds, runs, out)
    dense_kw, dense_grep = hyperfine(
        [kw + " dense.txt" + o("dense.kw"), GREP_COUNT + " dense.txt" + o("dense.grep")],
        scratch, rounds, runs, scratch)

    calls3000 = system_calls([kwpeek, "-q", "*.*"], src, os.path.join(out, "c1"), scratch)
    calls300 = system_calls([kwpeek, "-q", "*.*"], src300, os.path.join(out, "c2"), scratch)
    per_file = (calls3000 - calls300) / 2700
    per_packed = packed_calls(kwpeek, scratch, out)

    helper = os.path.join(scratch, "peak_memory")
    subprocess.run(["c++", "-O2", "-o", helper, os.path.join(HERE, "peak_memory.cpp")],
                   check=True)
    memory = {name: peak_memory(helper, [kwpeek, "-q", name], scratch, os.path.join(out, "m"))
              for name in ("nine.txt", "big.bin", "packed64.exe")}
    spread = max(memory.values()) - min(memory.values())

    rows = [
        ("512 MiB scan: kwpeek / cat", big_kw / big_cat, "<= 1.25", big_kw / big_cat <= 1.25),
        ("512 MiB scan: grep / kwpeek", big_grep / big_kw, ">= 8", big_grep / big_kw >= 8),
        ("3,000 files: kwpeek / grep", many_kw / many_grep, "<= 0.25", many_kw / many_grep <= 0.25),
        ("3,000 files: system calls per file", per_file, "<= 5", per_file <= 5),
        ("packed files: system calls per file", per_packed, "<= 12", per_packed <= 12),
        ("300 files: from 3,000 / from 300", from3000 / from300, "<= 1.2", from3000 / from300 <= 1.2),
        ("64 MiB image: MiB/s", 64 / packed, ">= 1000", 64 / packed >= 1000),
        ("50 real images: MiB/s", 25 / real, ">= 450", 25 / real >= 450),
        ("archive: kwpeek / cat (strings in its packed files: kwpeek %d, grep %d)"
         % archive_found, archive_kw / archive_cat, "<= 2.5", archive_kw / archive_cat <= 2.5),
        ("128 MiB of keyword-dense text: kwpeek / grep -c", dense_kw / dense_grep, "<= 0.25",
         dense_kw / dense_grep <= 0.25),
        ("peak memory: largest, MiB", max(memory.values()) / 1024, "<= 4",
         max(memory.values()) <= 4096),
        ("peak memory: spread over the three, MiB", spread / 1024, "<= 1", spread <= 1024),
    ]
    for line in run_header([name for name, *_ in forms if name != "copy"]):
        print(line)
    print()
    print("- times (medians, s): kwpeek 512 MiB %.3f, cat %.3f, grep %.3f; "
          "3,000 files kwpeek %.3f, grep %.3f; 300 files from 3,000 %.3f, "
          "from 300 %.3f; 64 MiB image %.3f; 50 real images %.3f"
          % (big_kw, big_cat, big_grep, many_kw, many_grep, from3000,
             from300, packed, real))
    print("- archive of %d files, %.1f MB: kwpeek %.3f, cat %.3f, grep %.3f"
          % (ARCHIVE_FILES, archive_size / 1e6, archive_kw, archive_cat, archive_grep))
    print("- keyword-dense text: kwpeek %.3f, grep -c %.3f" % (dense_kw, dense_grep))
    print("- peak memory (KiB): " + ", ".join("%s %d" % kv for kv in memory.items()))
    print("- system calls: %d for 3,000 files, %d for 300; %.1f per packed file"
          % (calls3000, calls300, per_packed))
    print()
    # What kwpeek adds to cat over the 512 MiB, per 64 MiB: the pair search
    # in the scan's form is nearly all of it.
    print("| the scan, per 64 MiB | ms | least to greatest |")
    print("|---|---|---|")
    print("| kwpeek's whole run less cat's (kwpeek / cat %.2f) | %.2f | |"
          % (big_kw / big_cat, (big_kw - big_cat) * 1000 / 8))
    for n, (name, median, least, greatest) in enumerate(forms):
        what = ("the copies into the input buffer" if name == "copy" else
                "pair search, %s%s" % (name, " (the scan's form)" if n == 0 else ""))
        print("| %s | %.2f | %.2f to %.2f |" % (what, median, least, greatest))
    print()
    print("| goal | measured | target | met |")
    print("|---|---|---|---|")
    for name, value, target, met in rows:
        print("| %s | %.2f | %s | %s |" % (name, value, target, "yes" if met else "NO"))
    return 0 if all(r[3] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
