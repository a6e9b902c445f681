"""A wine session for the Windows suite: a fresh prefix inside the build
folder, made once per run, one persistent wine server for every case (its
socket folder, which wine makes under TMPDIR, kept in the build folder too
and removed with the server), and a wrapper per program that starts it
under wine with no standard descriptor closed (a closed one wedges the
server: the wrapper reopens it on /dev/null)."""

import os
import shutil
import stat
import subprocess

WRAPPER = """#!/bin/sh
{ true <&0; } 2>/dev/null || exec 0</dev/null
{ true >&1; } 2>/dev/null || exec 1>/dev/null
{ true >&2; } 2>/dev/null || exec 2>/dev/null
exec wine %s "$@"
"""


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
        subprocess.run(["wine", "cmd", "/c", "exit"], timeout=120, **quiet)
        os.environ.update(self.settings)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(self.server_folder, ignore_errors=True)

    def wrapper(self, program):
        """The path of a script that runs build/program under wine."""
        folder = os.path.join(self.build, "run")
        os.makedirs(folder, exist_ok=True)
        name = os.path.splitext(program)[0]
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(WRAPPER % os.path.join(self.build, program))
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        return path
