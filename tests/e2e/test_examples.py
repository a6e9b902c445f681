# SPDX-License-Identifier: MIT
"""The documents' examples, run as they are written: the README's sample
listing is what `make run` prints (kwpeek run on a copy of examples/ with
the pattern *.*), its table of package groups is what tools/needs lists,
and every command of the manual pages' EXAMPLES, taken from the pages as
the build configured them, prints what the page shows or does what it
says."""

import os
import re
import shutil
import subprocess
import unittest

import harness
from cases_kwpeek import readme_listing

ROOT = harness.ROOT
KWPEEK = os.environ["KWPEEK"]
ZEROSWEEP = os.environ["ZEROSWEEP"]
BUILD = os.path.dirname(os.path.abspath(KWPEEK))
# The build's own folder, of the configured manual pages: under an
# emulator, the one of the programs the launchers in BUILD start.
MANUALS = os.path.dirname(os.path.abspath(harness.program_file(KWPEEK)))


def readme_lines():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        return f.read().split("\n")


def readme_groups():
    """{group: [package]} of the README block that follows the words
    `tools/needs --list GROUP`; a group described as others "together" is
    their packages in turn, without repeats."""
    lines = readme_lines()
    start = next(i for i, line in enumerate(lines)
                 if "`tools/needs --list GROUP`" in line)
    first = lines.index("```", start) + 1
    groups = {}
    for line in lines[first:lines.index("```", first)]:
        group, rest = line.split(None, 1)
        rest = re.sub(r"\(.*\)", "", rest)
        if rest.strip().endswith("together"):
            packages = []
            for name in re.findall(r"[a-z0-9]+", rest.replace("together", "")):
                if name != "and":
                    packages += [p for p in groups[name] if p not in packages]
            groups[group] = packages
        else:
            groups[group] = rest.split()
    return groups


def unroff(line):
    """The text a man reader shows for a line of a no-fill block."""
    for escape, text in ((r"\-", "-"), (r"\(aq", "'"), (r"\fB", ""),
                         (r"\fR", ""), (r"\fI", ""), (r"\fP", ""),
                         (r"\e", "\\")):
        line = line.replace(escape, text)
    return line


def man_section(page):
    """The EXAMPLES section of the manual page as the build configured it."""
    with open(os.path.join(MANUALS, "man", page), encoding="utf-8") as f:
        text = f.read()
    return re.search(r"^\.SH EXAMPLES\n(.*?)^\.SH ", text, re.S | re.M).group(1)


def words_of(roff):
    """The words of filled text, one space between them."""
    return " ".join(re.sub(r"^\.[A-Z]+ ?", "", unroff(roff), flags=re.M).split())


def man_examples(page):
    """The examples of the configured manual page: (command, shown lines,
    the words before its block) for each line "$ command" of a no-fill
    block of EXAMPLES, the shown lines being those up to the next "$"."""
    examples = []
    words = ""
    for part in re.split(r"^\.nf\n(.*?)^\.fi\n", man_section(page), flags=re.S | re.M):
        if not part.startswith("$"):
            words = words_of(part)
            continue
        command, shown = None, []
        for line in [unroff(l) for l in part.rstrip("\n").split("\n")]:
            if line.startswith("$"):
                if command is not None:
                    examples.append((command, shown, words))
                command, shown = line[1:].strip(), []
            else:
                shown.append(line)
        if command:
            examples.append((command, shown, words))
    return examples


def shell(command, cwd):
    """Runs the command line in cwd by sh, the built programs first on the
    PATH, as a user runs an example."""
    env = dict(os.environ, PATH=BUILD + os.pathsep + os.environ["PATH"])
    return subprocess.run(["sh", "-c", command], cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)


def screen(output):
    """The lines a console shows for output: a carriage return goes back to
    the line's start, and what follows overwrites what was there."""
    lines = []
    for raw in output.decode().split("\n"):
        line = ""
        for piece in raw.split("\r"):
            line = piece + line[len(piece):]
        lines.append(line)
    return lines


# Files beside the examples whose names DOS can't have: the manual page's
# find example lists each of them once, and a hidden file and a
# subdirectory, which it leaves out.
ODD_NAMES = ["what?.txt", "whatX.txt", "a*b.txt", "back\\slash.txt", "-q"]


class ExamplesTest(unittest.TestCase):
    def examples_copy(self):
        """A scratch copy of examples/: (scratch, its path)."""
        scratch = harness.Scratch(self)
        work = os.fsdecode(scratch.at("examples"))
        shutil.copytree(os.path.join(ROOT, "examples"), work)
        return scratch, work

    def test_make_run_prints_the_readme_listing(self):
        scratch, work = self.examples_copy()
        before = scratch.snapshot()
        run = harness.run([KWPEEK, "*.*"], work, timeout=60)
        lines = readme_listing()
        warnings = [l for l in lines if l.startswith("kwpeek warning:")]
        listing = [l for l in lines if not l.startswith("kwpeek warning:")]
        self.assertEqual(run.stdout, "".join(l + "\r\n" for l in listing).encode())
        self.assertEqual(run.stderr, "".join(l + "\r\n" for l in warnings).encode())
        self.assertEqual(run.returncode, 0)
        scratch.assert_holds(before)

    def test_readme_groups_are_what_tools_needs_lists(self):
        groups = readme_groups()
        self.assertIn("build", groups)
        for group, packages in groups.items():
            with self.subTest(group=group):
                run = harness.run([os.path.join(ROOT, "tools", "needs"), "--list", group],
                                  ROOT, timeout=60)
                self.assertEqual((run.returncode, run.stdout.decode().split()),
                                 (0, packages))

    def check_listing_of_every_file(self, run, work):
        """What the find example says: every file of the folder, whatever
        its name, listed once, its subdirectories and hidden files left
        out, with plain line ends, and the run to the end."""
        files = sorted("./" + n.lower() for n in os.listdir(work)
                       if not n.startswith(".")
                       and os.path.isfile(os.path.join(work, n)))
        headers = re.findall(r"^(\./.*?)(?: \(packed\))?:$", run.stdout.decode(), re.M)
        self.assertEqual(sorted(headers), files)
        self.assertNotIn(b"\r", run.stdout)
        self.assertEqual(run.returncode, 0)

    def test_kwpeek_manual_examples(self):
        examples = man_examples("kwpeek.1")
        self.assertGreaterEqual(len(examples), 3)
        for command, shown, words in examples:
            with self.subTest(command=command):
                scratch, work = self.examples_copy()
                for name in ODD_NAMES:
                    scratch.file(os.path.join("examples", name), b"$Id: %s $\n" % name.encode())
                scratch.file("examples/.hidden", b"$Id: hidden $\n")
                scratch.file("examples/sub/in.txt", b"$Id: in sub $\n")
                before = scratch.snapshot()
                run = shell(command, work)
                scratch.assert_holds(before)
                if shown:
                    self.assertEqual((run.stdout, run.stderr, run.returncode),
                                     ("".join(l + "\r\n" for l in shown).encode(), b"", 0))
                else:
                    self.assertIn("Every file of the current directory", words)
                    self.check_listing_of_every_file(run, work)

    def directory_in_order(self, files):
        """A scratch directory whose own order lists files ({name: bytes})
        in their order, made by creating them in each order in turn until
        the directory lists them so; None where none does."""
        names = list(files)
        orders = [names, names[::-1]] + [names[i:] + names[:i] for i in range(1, len(names))]
        for order in orders:
            scratch = harness.Scratch(self)
            for name in order:
                scratch.file(name, files[name])
            if os.listdir(scratch.path) == [n.encode() for n in names]:
                return scratch
        return None

    def test_zerosweep_manual_example(self):
        examples = man_examples("zerosweep.1")
        self.assertEqual([c for c, _, _ in examples], ["zerosweep"])
        _, shown, _ = examples[0]
        lines = re.findall(r"^File: +(\S+)( \.\. Removed)?$", "\n".join(shown), re.M)
        self.assertEqual(len(lines), len(shown), shown)
        files = {name: b"" if removed else b"some text\n" for name, removed in lines}
        scratch = self.directory_in_order(files)
        if scratch is None:
            self.skipTest("this file system lists no directory in the order made")
        run = harness.run([ZEROSWEEP], scratch.path, timeout=60)
        # The prompt comes back on a line of its own.
        self.assertEqual((screen(run.stderr), run.stdout, run.returncode),
                         (shown + [""], b"", 0))
        # "Sent to a file, the output holds every name, each behind its
        # carriage return."
        self.assertIn("each behind its carriage return", words_of(man_section("zerosweep.1")))
        self.assertEqual(re.findall(rb"\r(File: +\S+)", run.stderr),
                         [re.match(r"File: +\S+", l).group().encode() for l in shown])
        kept = [n for n, removed in lines if not removed]
        self.assertEqual(sorted(os.listdir(scratch.path)), sorted(n.encode() for n in kept))
        self.assertIn("Only %s is left." % " and ".join(kept), words_of(man_section("zerosweep.1")))


if __name__ == "__main__":
    harness.main()
