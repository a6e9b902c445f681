# SPDX-License-Identifier: MIT
"""The packed executables that the POSIX, DOS and Windows suites all run
kwpeek on, made by the test-side packer (tests/tools/lzpack.py), and what
kwpeek lists for them: fixtures that must unpack byte for byte, damaged
files with the message each brings, and a disk that fills while one is
unpacked. The real samples' facts are in cases_samples.py."""

import random

import packharness as ph
from expected import BANNER, RELOCATION_ERROR, header, no_keywords
from packharness import lzpack

KEYWORDS = [b"$Id: hello.c 1.3 1994/03/12 10:41:07 kwp Exp $",
            b"$Revision: 1.3 $",
            b"$Date: 1994/03/12 10:41:07 $",
            b"$Author: kwp $",
            b"$Header: /usr/src/hello/hello.c,v 1.3 1994/03/12 kwp Exp $"]
STUB_KEYWORD = b"$Id: lzstub.asm 0.91 1990/03/01 $"
STUB_FILL = b"\0" + STUB_KEYWORD + b"\0"


# ---------------------------------------------------------------------------
# Token lists for the edge cases of the stream


def lits(data):
    return [("lit", b) for b in data]


def control_word_tokens():
    """Every token kind with the sixteenth bit of a control word falling on
    each of its flag bits: runs of 0 to 15 literals before each kind."""
    tokens = lits(b"ABCDEFGHIJ")
    for run in range(16):
        tokens += lits(bytes(range(0x61, 0x61 + run)))
        tokens += [("short", 3, 2), ("long", 4, 9), ("longn", 12, 7),
                   ("empty", run, 8 * run), ("short", 5, 256 if run > 8 else 1)]
    return tokens + [("end", 0, 0)]


def far_tokens():
    """Matches at the greatest and the smallest distance of each form, every
    length byte from 2 to 255, empty codes with stray lo and hi bytes."""
    r = random.Random(5)
    tokens = lits(bytes(r.randrange(256) for _ in range(8192)))
    tokens += [("long", 9, 8192), ("longn", 256, 8192), ("long", 3, 1),
               ("longn", 3, 1), ("longn", 256, 1), ("short", 2, 256),
               ("short", 5, 1), ("short", 4, 255), ("empty", 0xAB, 0xF8),
               ("empty", 0, 0), ("long", 9, 4097), ("longn", 9, 8191)]
    tokens += [("longn", n + 1, 1 + (n * 31) % 8192) for n in range(2, 256)]
    return tokens + [("end", 0xFF, 0xF8)]


def after_window_move_tokens():
    """Matches reaching back 8192 bytes right after blocks were written."""
    r = random.Random(6)
    tokens = lits(bytes(r.randrange(256) for _ in range(16385)))
    tokens += [("long", 9, 8192), ("longn", 256, 8192), ("short", 2, 256)]
    tokens += lits(bytes(r.randrange(256) for _ in range(9000)))
    tokens += [("longn", 256, 8192)] * 40
    return tokens + [("end", 0, 0)]


def ascending(count, seed, largest_gap=300):
    r = random.Random(seed)
    addresses, a = [], 0
    for _ in range(count):
        a += r.randint(1, largest_gap)
        addresses.append(a)
    return addresses


# 0.91: byte deltas, word deltas, segment steps needed and at the limit.
WIDE_091 = [1, 2, 0x101, 0x10000, 0x1FFF0, 0x2FFFF, 0x40010, 0x5000F,
            0x6000E, 0xFFFFF]
# 0.90: an entry in each of the 16 groups, the last at the top of memory.
WIDE_090 = [g * 0x10000 + (g * 0x1111 & 0xFFFF) for g in range(16)] + [0xFFFFF]


def fixtures():
    """(name, packed file) for every case that must unpack byte for byte."""
    text = ph.program_image(6000, KEYWORDS, seed=1)
    large = ph.program_image(70000, KEYWORDS, seed=2)
    cases = []
    for fmt in (90, 91):
        f = str(fmt)
        wide = WIDE_090 if fmt == 90 else WIDE_091
        cases += [
            ("mixed " + f, lzpack.build_packed(text, [0x10, 0x25, 0x3000], fmt,
                                               mode="mixed")),
            ("greedy large " + f, lzpack.build_packed(large, wide, fmt)),
            ("literals " + f, lzpack.build_packed(text[:1000], [], fmt,
                                                  mode="literal")),
            ("empty image " + f, lzpack.build_packed(
                b"", [], fmt, tokens=[("end", 0, 0)])),
            ("six bytes from one literal " + f, lzpack.build_packed(
                b"", [], fmt, tokens=[("lit", 0x41), ("short", 5, 1),
                                      ("end", 0, 0)])),
            ("control word boundaries " + f, lzpack.build_packed(
                b"", [7], fmt, tokens=control_word_tokens())),
            ("far and near matches " + f, lzpack.build_packed(
                b"", [0x123], fmt, tokens=far_tokens())),
            ("matches after window moves " + f, lzpack.build_packed(
                b"", [], fmt, tokens=after_window_move_tokens())),
            ("16384 literals " + f, lzpack.build_packed(
                bytes(16384), [], fmt, mode="literal")),
            ("16385 literals " + f, lzpack.build_packed(
                bytes(16385), [], fmt, mode="literal")),
            ("120 entries " + f, lzpack.build_packed(text, ascending(120, 1),
                                                     fmt)),
            ("121 entries " + f, lzpack.build_packed(text, ascending(121, 2),
                                                     fmt)),
            ("122 entries " + f, lzpack.build_packed(text, ascending(122, 3),
                                                     fmt)),
            ("2000 entries " + f, lzpack.build_packed(
                text, ascending(2000, 4, 500), fmt)),
            ("e_maxalloc 0 " + f, lzpack.build_packed(
                text, [0x40], fmt, minalloc=0x123, maxalloc=0)),
            ("e_maxalloc 0xFFFF " + f, lzpack.build_packed(
                text, [0x40], fmt, minalloc=0x123, maxalloc=0xFFFF)),
            ("e_maxalloc other " + f, lzpack.build_packed(
                text, [0x40], fmt, minalloc=0x123, maxalloc=0x2345)),
            ("e_minalloc wraps " + f, lzpack.build_packed(
                bytes(40000), [], fmt, minalloc=0, maxalloc=0x100)),
            ("packed e_cblp 0 " + f, lzpack.build_packed(
                text, [0x40], fmt, minalloc=0x300, maxalloc=0x3000,
                page_aligned=True)),
            ("unpacked e_cblp 0 " + f, lzpack.build_packed(
                text[:1024], [], fmt)),
            ("stub words " + f, lzpack.build_packed(
                text, [0x40], fmt, ip=0x1234, cs=0xFFF0, sp=0xFFFE, ss=0xFFF1,
                csum=0xBEEF, stub_tail=(0xAAAA, 0x5555, 0xFFFF))),
            ("image after the stub " + f, lzpack.build_packed(
                text, [0x40, 0x44], fmt, mode="mixed", image_after_stub=True,
                lead=b"lead", gap_paragraphs=3, trailer=b"tail")),
            ("gaps around the image " + f, lzpack.build_packed(
                text, [0x40], fmt, lead=b"\xff" * 40, gap_paragraphs=5,
                stub_fill=STUB_FILL, trailer=b"\x01" * 300, unused_bits=0xFFFF)),
        ]
    cases += [
        ("0.91 segment steps taken early", lzpack.build_packed(
            text, WIDE_091, 91, eager_bump=True, word_deltas=True)),
        ("0.91 example codes", lzpack.build_packed(
            text, (), 91, table=lzpack.reloc_codes_091([0x10, 5, "bump", 1, "end"]),
            table_entries=[(0, 1), (5, 1), (6, 0x1000)])),
        ("0.90 offsets out of order", lzpack.build_packed(
            text, (), 90,
            table=lzpack.reloc_groups_090([[0x300, 0x100, 0x200]] + [[]] * 14
                                          + [[0xFFFF, 0]]),
            table_entries=[(0x300, 0), (0x100, 0), (0x200, 0), (0xFFFF, 0xF000),
                           (0, 0xF000)])),
        ("signature LZ90 read as 0.91", lzpack.build_packed(
            text, [0x40], 91, signature=b"LZ90")),
        ("zero signature read as 0.91", lzpack.build_packed(
            text, [0x40], 91, signature=b"\0\0\0\0")),
    ]
    return cases


FIXTURES = fixtures()


def hello(fmt):
    """A small packed program of format fmt holding KEYWORDS."""
    return lzpack.build_packed(ph.program_image(3000, KEYWORDS, seed=fmt), [0x10],
                               fmt, mode="mixed")


def damaged_files():
    """(name, file, message, stub kept): files that are not unpacked, the
    message printed before the unchanged listing (None: before it, the
    decoding started, so the progress display is shown too)."""
    text = ph.program_image(5000, KEYWORDS, seed=4)
    cases = []
    for fmt in (90, 91):
        f = str(fmt)
        many = lzpack.build_packed(text, ascending(300, 7), fmt,
                                   stub_fill=STUB_FILL)
        after = lzpack.build_packed(text, [0x40], fmt, stub_fill=STUB_FILL,
                                    image_after_stub=True)
        cut_stream = lzpack.build_packed(
            b"", [0x40], fmt, stub_fill=STUB_FILL, image_after_stub=True,
            tokens=lzpack.compress(text)[:-1])
        before_start = lzpack.build_packed(
            b"", [0x40], fmt, stub_fill=STUB_FILL,
            tokens=lits(b"ab") + [("short", 3, 10), ("end", 0, 0)])
        far_before_start = lzpack.build_packed(
            b"", [0x40], fmt, stub_fill=STUB_FILL,
            tokens=lits(text[:100]) + [("long", 5, 8192), ("end", 0, 0)])
        beyond = bytearray(many.data)
        far = (many.header["e_cs"] + 2 - 0x8000) & 0xFFFF
        beyond[many.stub + 8:many.stub + 10] = far.to_bytes(2, "little")
        cases += [
            ("image start beyond the end " + f, bytes(beyond), None, True),
            ("cut in the table " + f, many.data[:(many.table_start + many.table_end) // 2],
             RELOCATION_ERROR, True),
            ("cut after the first group's count " + f, many.data[:many.table_start + 5],
             RELOCATION_ERROR, True),
            ("cut in the stub block " + f, many.data[:many.stub + 9],
             RELOCATION_ERROR, False),
            ("cut in the image, table gone " + f,
             many.data[:(many.stream_start + many.stream_end) // 2],
             RELOCATION_ERROR, False),
            ("cut in the image " + f,
             after.data[:(after.stream_start + after.stream_end) // 2], None, True),
            ("stream without end code " + f, cut_stream.data, None, True),
            ("match before the start " + f, before_start.data, None, True),
            ("long match before the start " + f, far_before_start.data, None, True),
            ("31 bytes " + f, many.data[:31], b"", False),
        ]
    # Cut inside the last entry of a group before the last: the next
    # group's start finds the input ended.
    groups = lzpack.build_packed(text, [0x10, 0x20, 0x10010], 90,
                                 stub_fill=STUB_FILL)
    cases.append(("cut in the last entry of the first group 90",
                  groups.data[:groups.table_start + 5], RELOCATION_ERROR, True))
    only_header = lzpack.build_plain(text[:300], [])
    cases.append(("plain executable with a packed-like header", only_header,
                  RELOCATION_ERROR, False))
    return cases


# 48 MB of image from long matches: about six thousand progress dots, far
# more than the output buffer (4 KB for a pipe) holds before it is written
# to the pipe.
HUGE_TOKENS = [("lit", 0x41)] + [("longn", 256, 1)] * (48 << 12) + [("end", 0, 0)]


# A disk that fills while the temporary file is written, its free space
# given as a file-size limit here and as the free space of a small disk in
# the DOS suite: the temporary file's writes go out 16 KB at a time on every
# host, so the dots stop where the failing write is and the listing is the
# same on both. The unpacked file is 512 + 60000 bytes; a write error is
# noticed before the next token, or, when the stream still holds the image's
# end, only when the header is written, after the display's line end. The
# image holds no keyword string, so both listings end in the warning. The
# least free space is one cluster: DOSBox's FAT driver reports the writes to
# a file that gets no cluster at all as done.
FULL_DISK = lzpack.build_packed(ph.program_image(60000, seed=14), [0x10], 91,
                                mode="mixed").data
FULL_DISK_CASES = [
    # free bytes, blocks shown, whether the display ended ("write error"
    # after its line end), None for "unpacked"
    (512, 2, False), (16896, 4, False), (32768, 6, False), (49152, 6, True),
    (61440, 6, None),
]


def full_disk_listing(blocks, ended, quiet):
    """(stdout, stderr) of kwpeek [-q] full.exe where the disk fills."""
    shown = b"" if quiet else b"Unpacking ." + b"." * blocks
    if ended is not None:
        shown += (b"\r\n" if ended and not quiet else b"") + b"\r\nwrite error"
    return (BANNER + shown + (b"" if quiet and ended is None else b"\r\n")
            + header(b"full.exe", ended is None),
            b"" if quiet else no_keywords(b"full.exe"))
