# SPDX-License-Identifier: MIT
"""The examples of the zips' READMEs, read as a user at a DOS or Windows
prompt reads them, for the DOS and Windows suites to run: an example is
an indented prompt line ("    D:\\>KWPEEK HELLO.EXE") and the lines that
follow it up to an empty line, what the program shows. Prompt lines that
SET a variable or cd into a folder change what the later examples run
with, as in one session. "and exit code N" right after an example gives
its exit code (else 0)."""

import os
import re

import harness

PROMPT = re.compile(r"^    ([A-Z]):(\\[^>]*)>(.*)$")


class Example:
    """drive: the prompt's drive letter; folder: the prompt's folder (as
    "\\My Archive", "\\" for the root); command: what follows the prompt;
    shown: the lines the program shows; status: its exit code; env: the
    variables SET before it ({name: value})."""

    def __init__(self, drive, folder, command, env):
        self.drive, self.folder, self.command = drive, folder, command
        self.env = dict(env)
        self.shown, self.status = [], 0

    def tail(self):
        """The command tail after the program's name, as bytes."""
        return self.command.split(" ", 1)[1].encode() if " " in self.command else b""


def readme_text(name):
    """The README of a zip as the packages hold it: packaging/<name>.in,
    the version filled in from the project() line."""
    with open(os.path.join(harness.ROOT, "packaging", name + ".in"), encoding="utf-8") as f:
        return f.read().replace("@PROJECT_VERSION@", harness.project_version())


def examples(text):
    """The examples of a README's text, in order."""
    found, env, current, showing = [], {}, None, False
    for line in text.split("\n"):
        prompt = PROMPT.match(line)
        if prompt:
            drive, folder, command = prompt.groups()
            current, showing = None, False
            word = command.split(" ", 1)[0].lower()
            if word == "set":
                name, value = command[4:].split("=", 1)
                env[name.upper()] = value
            elif word != "cd":
                current, showing = Example(drive, folder, command, env), True
                found.append(current)
        elif not line.strip():
            showing = False
        elif showing and line.startswith("    "):
            current.shown.append(line[4:])
        elif current is not None:
            said = re.match(r"\s*and exit code (\d+)", line)
            if said:
                current.status = int(said.group(1))
            current, showing = None, False
    return found
