#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Recreates examples/hello.exe: a small DOS program that prints a greeting,
carrying the identification strings of its modules, packed in format 0.91 by
lzpack so that kwpeek lists it under a "(packed):" header.

    python3 tests/tools/make_example.py [OUT]    (default: examples/hello.exe)
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lzpack  # noqa: E402

DATA_SEGMENT = 2   # paragraph of the message, behind the code

CODE = bytes([
    0xB8, DATA_SEGMENT, 0x00,   # mov ax, seg message   (relocated)
    0x8E, 0xD8,                 # mov ds, ax
    0xBA, 0x00, 0x00,           # mov dx, offset message
    0xB4, 0x09,                 # mov ah, 9             print up to '$'
    0xCD, 0x21,                 # int 21h
    0xB8, 0x00, 0x4C,           # mov ax, 4C00h         exit, status 0
    0xCD, 0x21,                 # int 21h
])
RELOCATIONS = [1]  # linear address of the segment word of the first mov

MESSAGE = b"Hello, world!\r\n$"
KEYWORDS = [
    b"$Id: hello.c 1.3 1994/03/12 10:41:07 kwp Exp $",
    b"$Header: /usr/src/hello/hello.c,v 1.3 1994/03/12 10:41:07 kwp Exp $",
    b"$Id: dosio.c 1.7 1994/02/27 18:02:55 kwp Exp $",
    b"$Id: dosio.h 1.2 1994/02/27 18:02:55 kwp Exp $",
    b"$Revision: 1.3 $",
]


def image():
    code = CODE.ljust(16 * DATA_SEGMENT, b"\x90")
    return code + MESSAGE + b"\0" + b"\0".join(KEYWORDS) + b"\0"


def main(argv):
    out = argv[1] if len(argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
        "examples", "hello.exe")
    load = image()
    stack = (len(load) + 15) // 16
    packed = lzpack.build_packed(load, RELOCATIONS, 91, mode="mixed", ss=stack,
                                 sp=0x100, unpacked_minalloc=0x10)
    with open(out, "wb") as f:
        f.write(packed.data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
