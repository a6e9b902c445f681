# SPDX-License-Identifier: MIT
"""Checks the packages that make dist left in DIST against the builds they
came from: the folder holds exactly this release's files; SHA256SUMS holds
their checksums; the Debian package passes lintian, holds exactly what the
package build installs (programs stripped, manual pages compressed) and its
programs behave as the build's; each zip has the expected members, each
program the very file its build made, in a form its system reads; every
time in the packages is the one moment SOURCE_DATE_EPOCH names, else the
last commit's, else 1980's start; and a second make dist, from nothing in a scratch folder elsewhere, under another
umask and time zone, writes the same SHA256SUMS.

The version is CPack's, from the package build's configuration; the build's
own kwpeek must show the same one in its banner.

Environment: DIST, DIST_BUILD (the package build), KWPEEK and ZEROSWEEP
(the build's programs), DOS_BUILD, WIN64_BUILD, WIN32_BUILD (the folders of
the DOS and Windows programs), DIST_WINDOWS (0: the Windows zips were left
out, and their tests are skipped), JOBS (the second make dist's jobs)."""

import gzip
import hashlib
import io
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, os.pardir, os.pardir)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402

DIST = os.environ["DIST"]
DIST_BUILD = os.environ["DIST_BUILD"]
KWPEEK = os.environ["KWPEEK"]
ZEROSWEEP = os.environ["ZEROSWEEP"]
WINDOWS = os.environ.get("DIST_WINDOWS", "1") != "0"


def cpack_version():
    """The version CPack gives the package, from its configuration."""
    with open(os.path.join(DIST_BUILD, "CPackConfig.cmake"),
              encoding="utf-8") as f:
        config = f.read()
    return re.search(r'set\(CPACK_PACKAGE_VERSION "([^"]+)"\)',
                     config).group(1)


VERSION = cpack_version()
DEB_ARCH = subprocess.run(["dpkg", "--print-architecture"],
                          capture_output=True, text=True,
                          check=True).stdout.strip()
DEB = f"kwpeek_{VERSION}-1_{DEB_ARCH}.deb"

# Each zip: its name's suffix, the build folder its programs come from, its
# members in order (programs first, then the README and the licence), and
# the machine field its programs' PE header must carry (None: a DOS MZ
# program, no PE header).
WINDOWS_MEMBERS = ["kwpeek.exe", "zerosweep.exe", "README.txt", "LICENSE.txt"]
ZIPS = [
    ("dos", os.environ["DOS_BUILD"],
     ["KWPEEK.EXE", "ZEROSWEE.EXE", "README.TXT", "LICENSE.TXT"], None),
    ("win64", os.environ["WIN64_BUILD"], WINDOWS_MEMBERS, 0x8664),
    ("win32", os.environ["WIN32_BUILD"], WINDOWS_MEMBERS, 0x014C),
]
# The MinGW runtime libraries: a program that imports one of them does not
# run from its zip alone.
MINGW_RUNTIME = re.compile(r"^(libstdc\+\+|libgcc|libwinpthread)",
                           re.IGNORECASE)

DEB_FILES = {
    "usr/bin/kwpeek": 0o755,
    "usr/bin/zerosweep": 0o755,
    "usr/share/man/man1/kwpeek.1.gz": 0o644,
    "usr/share/man/man1/zerosweep.1.gz": 0o644,
    "usr/share/doc/kwpeek/copyright": 0o644,
    "usr/share/doc/kwpeek/changelog.Debian.gz": 0o644,
}


def zip_name(suffix):
    return f"kwpeek-{VERSION}-{suffix}.zip"


def built_zips():
    return [z for z in ZIPS if WINDOWS or z[0] == "dos"]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def require(test, tool):
    if shutil.which(tool) is None:
        test.skipTest(f"{tool} is not installed")


def tree(root):
    """The files below root, by their path relative to it: (mode, bytes)."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            mode = os.stat(path).st_mode & 0o7777
            files[os.path.relpath(path, root)] = (mode, read(path))
    return files


class FolderTest(unittest.TestCase):
    def test_folder_holds_this_release_only(self):
        expected = [DEB, "SHA256SUMS"] + [zip_name(z[0])
                                          for z in built_zips()]
        self.assertEqual(sorted(os.listdir(DIST)), sorted(expected))

    def test_banner_shows_the_package_version(self):
        run = harness.run([KWPEEK], DIST, timeout=30, stdin=b"")
        banner = f"kwpeek version: {VERSION}\r\n".encode()
        self.assertTrue(run.stdout.startswith(banner), run.stdout[:40])

    def test_sha256sums_lists_every_package(self):
        names = sorted(n for n in os.listdir(DIST) if n != "SHA256SUMS")
        expected = "".join(
            f"{hashlib.sha256(read(os.path.join(DIST, n))).hexdigest()}  {n}\n"
            for n in names)
        sums = read(os.path.join(DIST, "SHA256SUMS")).decode("ascii")
        self.assertEqual(sums, expected)
        require(self, "sha256sum")
        check = subprocess.run(["sha256sum", "--check", "--strict",
                                "SHA256SUMS"], cwd=DIST,
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)


class DebTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = os.path.join(DIST, DEB)

    def setUp(self):
        require(self, "dpkg-deb")

    def extracted(self):
        """The package's files, extracted into a fresh scratch folder."""
        scratch = harness.Scratch(self)
        root = os.fsdecode(scratch.at("root"))
        subprocess.run(["dpkg-deb", "-x", self.deb, root], check=True)
        return root

    def field(self, name):
        return subprocess.run(["dpkg-deb", "--field", self.deb, name],
                              capture_output=True, text=True,
                              check=True).stdout.strip()

    def test_lintian_finds_no_error_and_each_warning_is_explained(self):
        require(self, "lintian")
        # lintian leaves its caches of the programs' symbols in the
        # temporary folder: it gets one of its own, removed after.
        with tempfile.TemporaryDirectory() as scratch:
            run = subprocess.run(["lintian", self.deb], capture_output=True,
                                 text=True, env=dict(os.environ, TMPDIR=scratch))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        tags = re.findall(r"^([EW]): kwpeek: (\S+)", run.stdout, re.MULTILINE)
        self.assertEqual([t for kind, t in tags if kind == "E"], [],
                         run.stdout)
        readme = read(os.path.join(ROOT, "README.md")).decode("utf-8")
        unexplained = [t for kind, t in tags
                       if kind == "W" and f"`{t}`" not in readme]
        self.assertEqual(unexplained, [],
                         "lintian warnings the README does not explain")

    def test_control_names_the_release_and_computed_dependencies(self):
        self.assertEqual(self.field("Package"), "kwpeek")
        self.assertEqual(self.field("Version"), f"{VERSION}-1")
        self.assertEqual(self.field("Architecture"), DEB_ARCH)
        self.assertRegex(self.field("Depends"), r"^libc6 \(>= [0-9.]+\)")

    def test_package_holds_the_stripped_install(self):
        files = tree(self.extracted())
        self.assertEqual({name: mode for name, (mode, _) in files.items()},
                         DEB_FILES)
        unpacked = {}
        for name, (_, data) in files.items():
            if name.startswith("usr/share/man/"):
                self.assertEqual(data[3] & 0x08, 0, f"{name}: a file name")
                self.assertEqual(data[4:8], b"\0\0\0\0", f"{name}: a time")
                name, data = name[:-len(".gz")], gzip.decompress(data)
            unpacked[name] = data
        install = os.fsdecode(harness.Scratch(self).at("usr"))
        subprocess.run(["cmake", "--install", DIST_BUILD, "--prefix",
                        install, "--strip"],
                       check=True, stdout=subprocess.DEVNULL)
        installed = {os.path.join("usr", name): data
                     for name, (_, data) in tree(install).items()}
        self.assertEqual(sorted(unpacked), sorted(installed))
        for name, data in unpacked.items():
            self.assertTrue(data == installed[name],
                            f"{name} differs from the install")

    def test_programs_are_stripped(self):
        require(self, "readelf")
        root = self.extracted()
        for program in ("kwpeek", "zerosweep"):
            path = os.path.join(root, "usr/bin", program)
            sections = subprocess.run(["readelf", "-S", "-W", path],
                                      capture_output=True, text=True,
                                      check=True).stdout
            self.assertNotRegex(sections, r"\.symtab|\.debug_", program)

    def test_documents_name_the_release(self):
        root = self.extracted()
        doc = os.path.join(root, "usr/share/doc/kwpeek")
        changelog = gzip.decompress(
            read(os.path.join(doc, "changelog.Debian.gz"))).decode()
        self.assertTrue(changelog.startswith(f"kwpeek ({VERSION}-1) "),
                        changelog)
        copyright = read(os.path.join(doc, "copyright")).decode()
        self.assertTrue(copyright.startswith("Format: https://www.debian.org/"
                                             "doc/packaging-manuals/copyright-format/1.0/\n"),
                        copyright)
        self.assertIn("\nLicense: MIT\n", copyright)
        for page in ("kwpeek", "zerosweep"):
            text = gzip.decompress(read(os.path.join(
                root, f"usr/share/man/man1/{page}.1.gz"))).decode()
            self.assertRegex(text, rf'(?m)^\.TH {page.upper()} 1 "[^"]*" '
                             rf'"{page} {re.escape(VERSION)}"')

    def test_programs_behave_as_the_build_does(self):
        root = self.extracted()
        packaged = {"kwpeek": os.path.join(root, "usr/bin/kwpeek"),
                    "zerosweep": os.path.join(root, "usr/bin/zerosweep")}
        built = {"kwpeek": KWPEEK, "zerosweep": ZEROSWEEP}
        empties = {"empty.txt": b"", "kept.txt": b"$Id: kept 1.1 $\n",
                   "zero.dat": b""}
        # label, program, its arguments, the folder's files (None: examples/)
        cases = [
            ("examples listed", "kwpeek", ["*.*"], None),
            ("examples quietly", "kwpeek", ["-q", "*.*"], None),
            ("help", "kwpeek", ["-?"], None),
            ("missing name", "kwpeek", ["readme.txt", "absent.c"], None),
            ("empty files swept", "zerosweep", [], empties),
        ]
        for label, program, args, files in cases:
            with self.subTest(label):
                outcomes = []
                for side, programs in (("build", built),
                                       ("package", packaged)):
                    scratch = harness.Scratch(self)
                    work = os.fsdecode(scratch.at(side))
                    if files is None:
                        shutil.copytree(os.path.join(ROOT, "examples"), work)
                    else:
                        for name, data in files.items():
                            scratch.file(os.path.join(side, name), data)
                    run = harness.run([programs[program]] + args, work,
                                      timeout=60)
                    outcomes.append((run.stdout, run.stderr, run.returncode,
                                     tree(work)))
                self.assertEqual(outcomes[1], outcomes[0])
                self.assertTrue(outcomes[0][0] or outcomes[0][1],
                                "the build's run showed nothing")


def pe_machine(data):
    """The machine field of a PE program's header, None for a plain MZ one."""
    if data[:2] != b"MZ" or len(data) < 0x40:
        raise AssertionError("not an MZ executable")
    (offset,) = struct.unpack_from("<I", data, 0x3C)
    if data[offset:offset + 4] != b"PE\0\0":
        return None
    return struct.unpack_from("<H", data, offset + 4)[0]


class ZipTest(unittest.TestCase):
    def test_zips(self):
        for suffix, build, members, machine in ZIPS:
            with self.subTest(suffix):
                if suffix != "dos" and not WINDOWS:
                    self.skipTest("DIST_WINDOWS=0: the Windows zips were "
                                  "left out")
                self.check_zip(os.path.join(DIST, zip_name(suffix)), build,
                               members, machine)

    def check_zip(self, path, build, members, machine):
        with zipfile.ZipFile(path) as archive:
            self.assertEqual(archive.namelist(), members)
            self.assertIsNone(archive.testzip())
            self.assertEqual(archive.comment, b"")
            for info in archive.infolist():
                self.check_readable_by_old_unzippers(info, dos=machine is None)
            programs, readme, licence = members[:-2], members[-2], members[-1]
            for name in programs:
                data = archive.read(name)
                self.assertTrue(data == read(os.path.join(build, name)),
                                f"{name} is not the build's")
                self.assertEqual(pe_machine(data), machine, name)
                if machine is not None:
                    self.check_imports(os.path.join(build, name))
            self.check_readme(archive.read(readme))
            self.assertEqual(archive.read(licence),
                             read(os.path.join(ROOT, "LICENSE")).replace(b"\n", b"\r\n"),
                             "the licence, with CR LF line ends")

    def check_readable_by_old_unzippers(self, info, dos):
        name = info.filename
        self.assertIn(info.compress_type,
                      (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED), name)
        self.assertEqual(info.create_system, 0, f"{name}: not made on DOS")
        self.assertEqual(info.flag_bits & 0x0809, 0,
                         f"{name}: encrypted, data descriptor or UTF-8 name")
        self.assertEqual(info.extra, b"", name)
        self.assertGreaterEqual(info.date_time[0], 1980, name)
        if dos:
            self.assertRegex(name, r"^[A-Z0-9_-]{1,8}(\.[A-Z0-9_-]{1,3})?$")

    def check_imports(self, program):
        require(self, "objdump")
        dump = subprocess.run(["objdump", "-p", program],
                              capture_output=True, text=True,
                              check=True).stdout
        dlls = re.findall(r"DLL Name: (\S+)", dump)
        self.assertNotEqual(dlls, [], f"{program}: no imports found")
        self.assertEqual([d for d in dlls if MINGW_RUNTIME.match(d)], [],
                         f"{program} needs a library the zip lacks")

    def check_readme(self, data):
        text = data.decode("ascii")
        lines = text.split("\r\n")
        self.assertEqual(lines[-1], "", "the README's last line has no CR LF")
        for line in lines:
            self.assertNotIn("\n", line, "a line end without CR")
            self.assertNotIn("\r", line, "a CR without LF")
            self.assertLessEqual(len(line), 79, line)
        self.assertIn(VERSION, lines[0])


# 1980-01-01 00:00:00 UTC: the packages' moment where the sources are no
# git checkout.
FIXED_DATE = 315532800


def source_date():
    """The moment make dist gives every time in the packages."""
    if "SOURCE_DATE_EPOCH" in os.environ:
        return int(os.environ["SOURCE_DATE_EPOCH"])
    if shutil.which("git") is None:
        return FIXED_DATE
    git = ["git", "-C", ROOT]
    top = subprocess.run(git + ["rev-parse", "--show-prefix"],
                         capture_output=True, text=True)
    if top.returncode != 0 or top.stdout.strip() != "":
        return FIXED_DATE
    log = subprocess.run(git + ["log", "-1", "--format=%ct"],
                         capture_output=True, text=True)
    return int(log.stdout) if log.returncode == 0 else FIXED_DATE


class DateTest(unittest.TestCase):
    def test_every_time_in_the_packages_is_the_source_date(self):
        date = source_date()
        deb = package_members(os.path.join(DIST, DEB))
        self.assertEqual({name: when for name, (when, _, _) in deb.items()
                          if when != date}, {})
        changelog = gzip.decompress(deb[
            "data.tar.gz:./usr/share/doc/kwpeek/changelog.Debian.gz"][2])
        stamp = time.strftime("%a, %d %b %Y %H:%M:%S +0000",
                              time.gmtime(date))
        self.assertTrue(changelog.decode().endswith(f"  {stamp}\n"),
                        changelog)
        # A zip holds no earlier date, and its seconds in twos.
        zip_date = time.gmtime(max(date, FIXED_DATE))[:6]
        zip_date = zip_date[:5] + (zip_date[5] - zip_date[5] % 2,)
        for suffix, _, _, _ in built_zips():
            members = package_members(os.path.join(DIST, zip_name(suffix)))
            self.assertEqual({name: when for name, (when, _, _)
                              in members.items() if when != zip_date}, {},
                             suffix)


def ar_members(data):
    """The members of an ar archive, a .deb: (name, time, mode, bytes)."""
    if not data.startswith(b"!<arch>\n"):
        raise AssertionError("not an ar archive")
    at = 8
    while at < len(data):
        header = data[at:at + 60]
        name = header[:16].decode("ascii").rstrip().rstrip("/")
        size = int(header[48:58])
        yield (name, int(header[16:28]), header[40:48].decode().strip(),
               data[at + 60:at + 60 + size])
        at += 60 + size + size % 2


def package_members(path):
    """What a package holds, by member: its time, its mode and its bytes;
    the archives inside a .deb are opened in turn."""
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            return {info.filename: (info.date_time, info.external_attr,
                                    archive.read(info))
                    for info in archive.infolist()}
    members = {}
    for name, mtime, mode, data in ar_members(read(path)):
        members[name] = (mtime, mode, data)
        if ".tar" in name:
            with tarfile.open(fileobj=io.BytesIO(data)) as tar:
                for entry in tar.getmembers():
                    content = tar.extractfile(entry)
                    members[f"{name}:{entry.name}"] = (
                        entry.mtime, oct(entry.mode),
                        content.read() if content else b"")
    return members


def package_differences(first, second):
    """Lines that say how the package second differs from first."""
    old, new = package_members(first), package_members(second)
    lines = []
    for name in sorted(set(old) | set(new)):
        if name not in old or name not in new:
            lines.append(f"  {name}: in one of them only")
            continue
        (when, mode, data), (when_again, mode_again, data_again) = \
            old[name], new[name]
        if when != when_again:
            lines.append(f"  {name}: dated {when}, then {when_again}")
        if mode != mode_again:
            lines.append(f"  {name}: mode {mode}, then {mode_again}")
        if data != data_again:
            lines.append(f"  {name}: other bytes")
    return lines or ["  the same members, times, modes and bytes, "
                     "archived otherwise"]


class ReproducibleTest(unittest.TestCase):
    # The second build's folder, named unlike the first's, so that neither
    # its place nor its name can hide in the packages; its umask and time
    # zone, unlike any a build would be likely to have.
    UMASK = 0o077
    TIME_ZONE = "KWPEEK-13:45"
    FOLDERS = {"BUILD": "again-build"}

    def test_a_second_build_elsewhere_gives_the_same_packages(self):
        require(self, "make")
        with tempfile.TemporaryDirectory(prefix="kwpeek-dist-") as scratch:
            folders = {variable: os.path.join(scratch, name)
                       for variable, name in self.FOLDERS.items()}
            # The variables given to the make that runs this test stay out
            # of the second one.
            env = {name: value for name, value in os.environ.items()
                   if name not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
            env["TZ"] = self.TIME_ZONE
            run = subprocess.run(
                ["make", "-C", ROOT, "--no-print-directory", "dist",
                 f"JOBS={os.environ.get('JOBS', os.cpu_count() or 2)}",
                 f"DIST_WINDOWS={1 if WINDOWS else 0}"]
                + [f"{variable}={path}" for variable, path in folders.items()],
                env=env, umask=self.UMASK, capture_output=True, text=True,
                timeout=1800)
            self.assertEqual(run.returncode, 0,
                             run.stdout[-4000:] + run.stderr[-4000:])
            again = os.path.join(folders["BUILD"], "dist")
            sums = read(os.path.join(DIST, "SHA256SUMS"))
            if read(os.path.join(again, "SHA256SUMS")) != sums:
                report = []
                for name in sorted(os.listdir(DIST)):
                    first = os.path.join(DIST, name)
                    second = os.path.join(again, name)
                    if name != "SHA256SUMS" and read(first) != read(second):
                        report.append(f"{name} differs:")
                        report += package_differences(first, second)
                self.fail("a second make dist wrote other packages\n"
                          + "\n".join(report))


if __name__ == "__main__":
    unittest.main()
