#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The DOS benchmark: KWPEEK.EXE's work measured in the emulated machine's
own time, in DOSBox at a fixed number of cycles a millisecond.

    python3 bench/bench_dos.py [--dos-build DIR] [--samples DIR]
                               [--cycles N] [--rounds N] [--repeat N]

DOS file services cost no emulated time in DOSBox, so what is measured is
the programs' own work on the processor. A batch file reads the BIOS tick
counter (18.2 ticks a second) with TICKS.COM before and after each timed
step, a step being one command run --repeat times; --rounds rounds take
the steps in turn, and each step's figure is its median. The yardsticks,
small programs in 16-bit assembly built here from bench/*.s:

- LZREF.COM decodes a packed program's image in memory, in registers, as
  the program's own start-up code does: what running that program costs
  before its own work begins;
- SUM.COM reads a file and adds up its bytes, three instructions a byte.

Goals: KWPEEK -q on a packed program at most 4 times LZREF on it and at
most 2.5 times SUM on the program it unpacks to (the samples' pairs hold
both; the packed programs are data and never run), and on 300 KB of text
with a dollar sign every 40 bytes, and on the same with a keyword string
every 100 bytes or so, at most 3 times SUM on it. Prints the table; exits
with status 1 when a goal is missed, 2 when the benchmark could not run.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TOOLS = ("ticks", "sum", "lzref")
sys.path.insert(0, os.path.join(ROOT, "tests", "dos"))

import dosharness as dh  # noqa: E402  (the DOSBox setup the DOS suite uses)


# The sample pairs timed against the read and sum of their originals: the
# packed program, its original, the name each has in the benchmark and the
# samples' folder that holds them.
PAIRS = [("T60K.EXE", "T60K.ORG", "PROGRAM", "packer-pairs"),
         ("T5R.EXE", "T5R.ORG", "SMALL", "packer-pairs"),
         ("T100K.EXE", "T100K.ORG", "LARGE", "realpacked")]


def pair_steps(d, samples):
    """Copies each pair in and gives the steps that time it: KWPEEK on the
    packed program and SUM on its original."""
    steps = []
    for packed, original, name, folder in PAIRS:
        for sample, ext in ((packed, ".EXE"), (original, ".ORG")):
            shutil.copy(os.path.join(samples, folder, sample),
                        os.path.join(d, name + ext))
        steps += [("SUM.COM %s.ORG" % name, "sum " + original, 4),
                  ("KWPEEK.EXE -q %s.EXE" % name, "kwpeek " + packed, 1)]
    return steps


def pair_rows(t):
    return [("DOS: KWPEEK -q on %s / read and sum of %s" % (packed, original),
             t["kwpeek " + packed] / t["sum " + original], "<= 2.5")
            for packed, original, _, _ in PAIRS]


def build_tools(out):
    for tool in TOOLS:
        dh.assemble_com(os.path.join(HERE, tool + ".s"),
                        os.path.join(out, tool.upper() + ".COM"), include=HERE)


def dollar_text(size, every, strings_every=100):
    """size bytes of text lines of `every` bytes, each with a dollar sign
    before a word, most of them the start of a keyword's name that is not
    followed by what a keyword string needs; and after every strings_every
    lines a keyword string."""
    words = [b"Id of", b"HOME/bin", b"Date due", b"Revision 2", b"Log in",
             b"Source", b"name here", b"State of"]
    out = bytearray()
    n = 0
    while len(out) < size:
        text = b"line %d: $%s" % (n, words[n % len(words)])
        out += text + b" " * (every - 2 - len(text)) + b"\r\n"
        n += 1
        if n % strings_every == 0:
            out += b"$Id: notes.txt 1.%d 1994/03/12 kwp Exp $\r\n" % n
    return bytes(out[:size])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dos-build", default=os.path.join(ROOT, "build", "dos"))
    parser.add_argument("--samples", default=os.path.join(ROOT, "..", "shared", "samples"))
    parser.add_argument("--cycles", type=int, default=3000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    kwpeek = os.path.join(args.dos_build, "KWPEEK.EXE")
    for path, what in [(kwpeek, "KWPEEK.EXE (make dos first)")] + [
            (os.path.join(args.samples, pair[3], name), "the sample " + name)
            for pair in PAIRS for name in pair[:2]]:
        if not os.path.exists(path):
            print("bench-dos: no %s at %s" % (what, path), file=sys.stderr)
            return 2
    for tool in ("dosbox", "as", "ld"):
        if not shutil.which(tool):
            print("bench-dos: %s is not installed" % tool, file=sys.stderr)
            return 2
    work = tempfile.mkdtemp(prefix="kwpeek-bench-dos-")
    try:
        return measure(work, kwpeek, args)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def measure(work, kwpeek, args):
    d = os.path.join(work, "d")
    os.makedirs(d)
    build_tools(d)
    shutil.copy(kwpeek, os.path.join(d, "KWPEEK.EXE"))
    with open(os.path.join(d, "DOLLARS.TXT"), "wb") as f:
        f.write(dollar_text(300 * 1000, 40))
    with open(os.path.join(d, "KEYWORDS.TXT"), "wb") as f:
        f.write(dollar_text(300 * 1000, 40, strings_every=2))
    with open(os.path.join(d, "PLAIN.TXT"), "wb") as f:
        f.write(dollar_text(300 * 1000, 40).replace(b"$", b"#"))
    # command, name, runs in a step (times --repeat): the short ones run
    # more often, so that each step lasts many ticks.
    # PROGRAM.ORG, the first pair's original: the scan alone.
    steps = pair_steps(d, args.samples) + [
             ("LZREF.COM PROGRAM.EXE", "decode", 16),
             ("KWPEEK.EXE -q PROGRAM.ORG", "kwpeek unpacked", 2),
             ("SUM.COM DOLLARS.TXT", "sum", 2),
             ("KWPEEK.EXE -q DOLLARS.TXT", "kwpeek dollars", 1),
             ("SUM.COM KEYWORDS.TXT", "sum keywords", 2),
             ("KWPEEK.EXE -q KEYWORDS.TXT", "kwpeek keywords", 1),
             ("SUM.COM PLAIN.TXT", "sum plain", 2),
             ("KWPEEK.EXE -q PLAIN.TXT", "kwpeek plain", 1)]
    lines = []
    for _ in range(args.rounds):
        for command, _, runs in steps:
            lines.append("TICKS.COM >> TICKS.TXT")
            lines += ["%s >> %s.OUT" % (command, command[:3])] * (runs * args.repeat)
            lines.append("TICKS.COM >> TICKS.TXT")
    with open(os.path.join(d, "BENCH.BAT"), "wb") as f:
        f.write("".join(l + "\r\n" for l in lines).encode())
    conf = os.path.join(work, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(dh.dosbox_conf("core=normal\ncputype=386\ncycles=fixed %d" % args.cycles,
                               'mount d "%s"\nd:\ncall bench.bat' % d))
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
               HOME=work)
    subprocess.run(["dosbox", "-conf", conf, "-noconsole", "-exit"], cwd=work,
                   env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=3600)
    try:
        with open(os.path.join(d, "TICKS.TXT")) as f:
            ticks = [int(t, 16) for t in f.read().split()]
    except OSError:
        ticks = []
    expected = 2 * args.rounds * len(steps)
    if len(ticks) != expected:
        print("bench-dos: DOSBox recorded %d tick counts of %d"
              % (len(ticks), expected), file=sys.stderr)
        return 2
    spans = {}
    for i in range(0, len(ticks), 2):
        _, name, runs = steps[(i // 2) % len(steps)]
        # The counter starts again at midnight, after 0x1800B0 ticks.
        spans.setdefault(name, []).append(
            (ticks[i + 1] - ticks[i]) % 0x1800B0 / 18.2065 / (runs * args.repeat))
    t = {name: statistics.median(v) for name, v in spans.items()}
    with open(os.path.join(d, "LZR.OUT"), "rb") as f:
        said = f.read()
    print("emulated seconds per run (medians, %d cycles/ms): " % args.cycles
          + ", ".join("%s %.2f" % kv for kv in t.items()))
    print("bytes decoded by LZREF: %s"
          % ", ".join(sorted(set("%d" % int(w, 16) for w in said.split()))))
    rows = [
        ("DOS: KWPEEK -q on a packed program / its decoding in memory",
         t["kwpeek T60K.EXE"] / t["decode"], "<= 4"),
        ("DOS: KWPEEK -q on the program unpacked / its decoding in memory",
         t["kwpeek unpacked"] / t["decode"], "(none)"),
        ("DOS: KWPEEK -q on dollar-dense text / read and sum",
         t["kwpeek dollars"] / t["sum"], "<= 3"),
        ("DOS: KWPEEK -q on the same, a keyword string every ~100 bytes / read and sum",
         t["kwpeek keywords"] / t["sum keywords"], "<= 3"),
        ("DOS: KWPEEK -q on the same text without dollars / read and sum",
         t["kwpeek plain"] / t["sum plain"], "(none)"),
    ] + pair_rows(t)
    print()
    print("| goal | measured | target | met |")
    print("|---|---|---|---|")
    met_all = True
    for name, value, target in rows:
        met = target == "(none)" or value <= float(target.split()[1])
        met_all &= met
        print("| %s | %.2f | %s | %s |" % (name, value, target,
                                          "yes" if met else "NO"))
    return 0 if met_all else 1


if __name__ == "__main__":
    sys.exit(main())
