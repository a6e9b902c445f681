# SPDX-License-Identifier: MIT
"""The unprivileged pass of .ci/run, the script copied into a scratch
tree and run on a PATH of fakes (tools/needs, make, id, useradd, chown,
runuser) with bash and a few file tools the only real ones: which user
it runs as, that it adds one only where CI is set, and that it skips the
pass, saying why, where there is no such user. No user is ever added and
nothing is built."""

import os
import re
import shutil
import subprocess
import sys
import unittest

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                     os.pardir, os.pardir))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402

REAL_TOOLS = ("bash", "dirname", "mktemp", "rm", "tar")
SYSTEM_PATH = "/usr/bin:/bin"
RECORD = '{ printf %s "${0##*/}"; printf "\\t%s" "$@"; printf "\\n"; } >>"$FAKE_LOG"\n'
# id answers from $FAKE_DIR/users, lines of "name uid", the caller being
# $FAKE_UID; useradd adds its user there; runuser reads what is piped in.
FAKES = {
    "id": """\
[ $# = 1 ] && { echo "$FAKE_UID"; exit 0; }
while read -r name uid; do [ "$name" = "$2" ] && { echo "$uid"; exit 0; }; done <"$FAKE_DIR/users"
exit 1
""",
    "useradd": RECORD + 'for user; do :; done\necho "$user 1001" >>"$FAKE_DIR/users"\n',
    "chown": RECORD,
    "runuser": RECORD + "cat >/dev/null\n",
    "make": RECORD,
}
SETUP_CALLS = [["needs", "--setup", "test", "lint"], ["make", "test"], ["make", "lint"]]
NO_USER = ("ci: no second pass as an unprivileged user: no user kwpeek-ci here,"
           " and only CI (CI set) adds it; KWPEEK_CI_USER names another\n")


def write_fake(path, body):
    """Makes path a shell script of body, on the system's PATH."""
    with open(path, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\nPATH=%s\n%s" % (SYSTEM_PATH, body))
    os.chmod(path, 0o755)


def second_pass(user):
    """The calls of the pass as user, the copy's folder written COPY."""
    return [
        ["chown", user + ":", "COPY"],
        ["runuser", "-u", user, "--", "mkdir", "-p", "COPY/kwpeek"],
        ["runuser", "-u", user, "--", "tar", "-xf", "-", "-C", "COPY/kwpeek"],
        ["runuser", "-u", user, "--", "env", "HOME=COPY", "SAMPLES_DIR=COPY/shared/samples",
         "make", "-C", "COPY/kwpeek", "WERROR=ON", "test-plain"],
    ]


class CiRunTest(unittest.TestCase):
    def ci_run(self, users="", **env):
        """Runs .ci/run in a scratch tree, the machine's users given as
        lines of "name uid"; returns the result and the recorded calls,
        the copy's folder written COPY."""
        missing = [tool for tool in REAL_TOOLS if shutil.which(tool) is None]
        if missing:
            self.skipTest("no %s on this machine" % " ".join(missing))
        scratch = os.fsdecode(harness.Scratch(self).path)
        tree, fake_bin, tmp = (os.path.join(scratch, name) for name in ("tree", "bin", "tmp"))
        for folder in (os.path.join(tree, ".ci"), os.path.join(tree, "tools"), fake_bin, tmp):
            os.makedirs(folder)
        shutil.copy(os.path.join(ROOT, ".ci", "run"), os.path.join(tree, ".ci", "run"))
        for tool in REAL_TOOLS:
            os.symlink(shutil.which(tool), os.path.join(fake_bin, tool))
        for name, body in FAKES.items():
            write_fake(os.path.join(fake_bin, name), body)
        write_fake(os.path.join(tree, "tools", "needs"), RECORD)
        with open(os.path.join(scratch, "users"), "w", encoding="utf-8") as f:
            f.write(users)
        log = os.path.join(scratch, "log")
        environment = dict({"PATH": fake_bin, "HOME": scratch, "LC_ALL": "C", "TMPDIR": tmp,
                            "FAKE_DIR": scratch, "FAKE_LOG": log, "FAKE_UID": "0"}, **env)
        result = subprocess.run(["bash", os.path.join(tree, ".ci", "run")], cwd=scratch,
                                env=environment, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                universal_newlines=True, timeout=60)
        self.assertEqual(os.listdir(tmp), [], "the copy's folder is left")
        calls = []
        if os.path.exists(log):
            with open(log, encoding="utf-8") as f:
                text = re.sub(re.escape(tmp) + r"/tmp\.\w+", "COPY", f.read())
            calls = [line.split("\t") for line in text.splitlines()]
        return result, calls

    def test_a_user_is_added_only_where_ci_is_set(self):
        result, calls = self.ci_run(CI="true")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(calls, SETUP_CALLS + [
            ["useradd", "--create-home", "--user-group", "kwpeek-ci"]] + second_pass("kwpeek-ci"))

    def test_the_pass_runs_as_a_user_already_there(self):
        cases = [
            ({}, "kwpeek-ci"),
            ({"KWPEEK_CI_USER": "builder"}, "builder"),
            ({"KWPEEK_CI_USER": "builder", "CI": "true"}, "builder"),
        ]
        for env, user in cases:
            with self.subTest(env=env):
                result, calls = self.ci_run("kwpeek-ci 1001\nbuilder 1000\n", **env)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(calls, SETUP_CALLS + second_pass(user))

    def test_the_pass_is_skipped_saying_why(self):
        cases = [
            ({}, "", 0, NO_USER),
            ({"CI": ""}, "", 0, NO_USER),
            ({"FAKE_UID": "1000"}, "", 0, "ci: not run as root, so no second pass as another user\n"),
            ({"KWPEEK_CI_USER": "root"}, "root 0\n", 1,
             "ci: root is root, not an unprivileged user\n"),
        ]
        for env, users, status, said in cases:
            with self.subTest(env=env):
                result, calls = self.ci_run(users, **env)
                self.assertEqual((result.returncode, result.stderr), (status, said))
                self.assertEqual(calls, SETUP_CALLS)


if __name__ == "__main__":
    harness.main()
