# SPDX-License-Identifier: MIT
"""A wine session for the Windows suite: a fresh prefix inside the build
folder, made once per run, one persistent wine server for every case (its
socket folder, which wine makes under TMPDIR, kept in the build folder too
and removed with the server), and the loader that runs each program."""

import os
import shutil
import struct
import subprocess

I386, AMD64 = 0x14C, 0x8664

# Wine's loaders by the programs they run. The one command "wine" is the
# 32-bit loader wherever wine32 is installed (Debian's usual set-up), and
# that starts a 64-bit program as a process of its own, behind start.exe:
# the suite would watch the loader, not the program. So each program is
# started by the loader of its own kind, where there is one.
LOADERS = {
    AMD64: ("/usr/lib/wine/wine64", "wine64"),
    I386: ("/usr/lib/wine/wine",),
}


def pe_machine(path):
    """The machine field of a PE file's headers (I386, AMD64, ...)."""
    with open(path, "rb") as f:
        data = f.read(4096)
    at = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<H", data, at + 4)[0]


def loader(machine):
    """The command that runs a program for machine in-process, or plain
    "wine" where no loader of that kind is installed (a wine of one kind
    only, where "wine" is that loader)."""
    for candidate in LOADERS.get(machine, ()):
        found = shutil.which(candidate)
        if found:
            return found
    return "wine"


def argv(program, *args):
    """The command line that runs the Windows program at path program, its
    own process the one that runs it."""
    return [loader(pe_machine(program)), program, *args]


def has_32_bit_loader():
    return loader(I386) != "wine"


class Session:
    """The wine session in build/wine, its wrappers in build/run."""

    def __init__(self, build):
        self.build = build
        self.prefix = os.path.join(build, "wine")
        self.server_folder = os.path.join(build, "wine-server")
        self.settings = dict(WINEPREFIX=self.prefix, WINEDEBUG="-all",
                             WINEDLLOVERRIDES="mscoree,mshtml=",
                             TMPDIR=self.server_folder)
        self.env = dict(os.environ, **self.settings)

    def start(self):
        """Makes the prefix afresh and starts the server; wine's own
        services start here, so they don't inherit a test's pipes."""
        if os.path.isdir(self.prefix):
            self.stop()  # a server left by a run that was killed
        shutil.rmtree(self.prefix, ignore_errors=True)
        os.makedirs(self.server_folder, exist_ok=True)
        quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
                 "stderr": subprocess.DEVNULL, "env": self.env}
        os.makedirs(self.prefix)
        subprocess.run(["wineserver", "-p"], check=True, timeout=60, **quiet)
        subprocess.run(["wineboot", "-i"], check=True, timeout=300, **quiet)
        subprocess.run([loader(AMD64), "cmd", "/c", "exit"], timeout=120,
                       **quiet)
        os.environ.update(self.settings)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(self.server_folder, ignore_errors=True)
