# SPDX-License-Identifier: MIT
"""Collects one release's packages in one folder: the Debian package that
CPack made, a zip of the DOS programs, a zip of each Windows build given,
and SHA256SUMS over all of them. Packages of any version left there from
an earlier run are removed first, so the folder holds this release only.

The zips are written so that the unzippers of DOS read them: each member
deflated, under a plain ASCII name, marked as made on MS-DOS, with no extra
fields, no data descriptors and no UTF-8 flag; text members get CR LF. So
that two runs on the same files write the same bytes, the members come in a
fixed order and all bear one date, the one given (in seconds since 1970, as
SOURCE_DATE_EPOCH), as UTC."""

import argparse
import glob
import hashlib
import os
import shutil
import sys
import time
import zipfile

DOS_ARCHIVE_BIT = 0x20
# 1980-01-01 00:00:00 UTC: a zip holds no earlier date.
ZIP_EARLIEST = 315532800


def text_crlf(path):
    with open(path, "rb") as f:
        data = f.read()
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def binary(path):
    with open(path, "rb") as f:
        return f.read()


def write_zip(path, members, date):
    """Writes the members, (name, bytes), in order, each dated date."""
    stamp = time.gmtime(max(date, ZIP_EARLIEST))[:6]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in members:
            info = zipfile.ZipInfo(name, stamp)
            info.create_system = 0
            info.external_attr = DOS_ARCHIVE_BIT
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data, compresslevel=9)


def zip_members(folder, programs, readme, readme_name, licence, licence_name):
    """The programs of folder, then the README under readme_name and the
    licence under licence_name, both with CR LF line ends."""
    paths = [os.path.join(folder, name) for name in programs]
    for path in paths:
        if not os.path.isfile(path):
            sys.exit(f"dist: {path} is missing; its build makes it")
    found = [(name, binary(path)) for name, path in zip(programs, paths)]
    return found + [(readme_name, text_crlf(readme)),
                    (licence_name, text_crlf(licence))]


def clear_old(out):
    os.makedirs(out, exist_ok=True)
    for pattern in ("kwpeek_*.deb", "kwpeek-*.zip", "SHA256SUMS"):
        for path in glob.glob(os.path.join(out, pattern)):
            os.remove(path)


def copy_deb(deb_from, out):
    debs = glob.glob(os.path.join(deb_from, "*.deb"))
    if len(debs) != 1:
        sys.exit(f"dist: expected one .deb in {deb_from}, found {len(debs)}")
    shutil.copy2(debs[0], out)
    return os.path.basename(debs[0])


def write_sums(out, names):
    lines = []
    for name in sorted(names):
        with open(os.path.join(out, name), "rb") as f:
            lines.append(f"{hashlib.sha256(f.read()).hexdigest()}  {name}\n")
    with open(os.path.join(out, "SHA256SUMS"), "w", encoding="ascii") as f:
        f.writelines(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--date", required=True, type=int,
                        help="the members' date, in seconds since 1970")
    parser.add_argument("--out", required=True)
    parser.add_argument("--deb-from", required=True,
                        help="CPack's output folder")
    parser.add_argument("--dos", required=True, help="the DOS build's folder")
    parser.add_argument("--dos-readme", required=True)
    parser.add_argument("--win64", help="the x86-64 Windows build's folder")
    parser.add_argument("--win32", help="the i686 Windows build's folder")
    parser.add_argument("--windows-readme", required=True)
    parser.add_argument("--licence", required=True)
    args = parser.parse_args()

    zips = [("dos", zip_members(args.dos, ["KWPEEK.EXE", "ZEROSWEE.EXE"],
                                args.dos_readme, "README.TXT",
                                args.licence, "LICENSE.TXT"))]
    for arch, folder in (("win64", args.win64), ("win32", args.win32)):
        if folder:
            zips.append((arch, zip_members(
                folder, ["kwpeek.exe", "zerosweep.exe"], args.windows_readme,
                "README.txt", args.licence, "LICENSE.txt")))
    clear_old(args.out)
    names = [copy_deb(args.deb_from, args.out)]
    for suffix, contents in zips:
        name = f"kwpeek-{args.version}-{suffix}.zip"
        write_zip(os.path.join(args.out, name), contents, args.date)
        names.append(name)

    write_sums(args.out, names)
    for name in names + ["SHA256SUMS"]:
        print(os.path.join(args.out, name))


if __name__ == "__main__":
    main()
