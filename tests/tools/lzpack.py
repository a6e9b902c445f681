#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""lzpack: builds DOS executables packed in the LZEXE formats 0.90 ("LZ09")
and 0.91 ("LZ91") from a load image and a relocation list, for the tests of
kwpeek's unpacking.

It is an encoder of its own, written from the file layout and the stream
format; it shares nothing with kwpeek's decoder, so that the tests compare two
independent readings of the format. The stub of the files it makes holds no
code: they are fixtures for kwpeek, not programs to run.

Command line
------------
    python3 lzpack.py [options] IMAGE OUT.EXE

IMAGE is the load image (raw bytes); OUT.EXE is written. Options:

    --format 90|91        packed format (default 91)
    --relocs LIST         relocation entries OFF:SEG,OFF:SEG,... (numbers in
                          C notation: 0x10, 16); sorted by linear address
                          SEG*16+OFF for the packed formats, kept as given
                          with --plain
    --tokens MODE         literal | greedy | mixed (default greedy); mixed
                          uses every token kind: short matches, long matches
                          in both forms, empty codes
    --minalloc N          e_minalloc of OUT.EXE (default: worked out so that
                          the unpacked program gets --unpacked-minalloc)
    --unpacked-minalloc N e_minalloc wanted after unpacking (default 0x10)
    --maxalloc N          e_maxalloc (default 0xFFFF)
    --ip N --cs N --sp N --ss N
                          entry point and stack of the unpacked program
    --csum N              e_csum
    --expected FILE       also write the unpacked executable that kwpeek
                          must make of OUT.EXE
    --plain               write a plain MZ executable of IMAGE and the
                          relocations instead of a packed one

Example:
    python3 lzpack.py --format 91 --relocs 0x10:0,0x20:0x1000 --tokens mixed \\
        image.bin out.exe

Module interface
----------------
Tokens are tuples:
    ("lit", byte)                    literal
    ("short", length, distance)      length 2..5, distance 1..256
    ("long", length, distance)       3-bit length form, length 3..9,
                                     distance 1..8192
    ("longn", length, distance)      length byte form, length 3..256
    ("empty", lo, hi)                empty code (hi & 7 must be 0)
    ("end", lo, hi)                  end code (hi & 7 must be 0)

    compress(image, mode)            -> tokens, ending with an end code
    encode_stream(tokens)            -> the compressed image stream
    expand_tokens(tokens)            -> the bytes the tokens stand for
    progress_dots(tokens)            -> dots the unpacking shows for them
    reloc_table_090(addresses)       -> (table bytes, decoded entries)
    reloc_groups_090(groups)         -> table bytes from 16 offset lists
    reloc_table_091(addresses, ...)  -> (table bytes, decoded entries)
    reloc_codes_091(codes)           -> table bytes from explicit codes
    build_packed(...)                -> Packed (bytes, layout, expectation)
    build_plain(image, relocations)  -> a plain MZ executable
    unpacked_executable(...)         -> what unpacking a packed file gives

Addresses are linear (segment * 16 + offset); entries are (offset, segment).
"""

import argparse
import sys
from dataclasses import dataclass, field

WINDOW = 8192          # greatest distance of a long match
SHORT_WINDOW = 256     # greatest distance of a short match
MAX_MATCH = 256
BLOCK = 0x2000         # bytes the unpacking writes out per progress dot
FLUSH_ABOVE = 0x4000   # window fill above which a block is written

OFFSET_091 = 344       # table positions relative to the stub
OFFSET_090 = 413
STUB_WORDS = 8


def _word(value):
    return (value & 0xFFFF).to_bytes(2, "little")


def _words(values):
    return b"".join(_word(v) for v in values)


def _pad(data, unit, fill=0):
    """data extended with fill bytes to a multiple of unit."""
    return bytes(data) + bytes([fill]) * (-len(data) % unit)


# ---------------------------------------------------------------------------
# The compressed image stream


class _BitWriter:
    """Lays out flag bits and data bytes in the order a reader takes them.

    A control word's place is reserved when the previous control word's
    sixteenth bit is written (the reader loads the next word at the moment
    it takes that bit), so every data byte written afterwards lands behind
    it; the first control word takes the first two bytes."""

    def __init__(self):
        self.out = bytearray(2)
        self.control = 0       # where the current control word goes
        self.value = 0
        self.count = 0

    def bit(self, b):
        self.value |= (b & 1) << self.count
        self.count += 1
        if self.count == 16:
            self.out[self.control:self.control + 2] = _word(self.value)
            self.control = len(self.out)
            self.out += b"\0\0"
            self.value = 0
            self.count = 0

    def byte(self, b):
        if not 0 <= b <= 0xFF:
            raise ValueError("data byte out of range: %r" % (b,))
        self.out.append(b)

    def finish(self, unused_bits):
        """The stream, the last control word's untaken bits set from
        unused_bits."""
        spare = unused_bits & ~((1 << self.count) - 1) & 0xFFFF
        self.out[self.control:self.control + 2] = _word(self.value | spare)
        return bytes(self.out)


def _check(condition, token):
    if not condition:
        raise ValueError("token out of range: %r" % (token,))


def _long_fields(distance):
    """lo and the top five bits of hi for a long match distance."""
    f = WINDOW - distance
    return f & 0xFF, (f >> 8) << 3


def _put_token(w, token):
    kind = token[0]
    if kind == "lit":
        w.bit(1)
        w.byte(token[1])
    elif kind == "short":
        _, length, distance = token
        _check(2 <= length <= 5 and 1 <= distance <= SHORT_WINDOW, token)
        w.bit(0)
        w.bit(0)
        w.bit((length - 2) >> 1)
        w.bit((length - 2) & 1)
        w.byte((SHORT_WINDOW - distance) & 0xFF)
    elif kind in ("long", "longn"):
        _, length, distance = token
        _check(1 <= distance <= WINDOW, token)
        lo, hi = _long_fields(distance)
        w.bit(0)
        w.bit(1)
        w.byte(lo)
        if kind == "long":
            _check(3 <= length <= 9, token)
            w.byte(hi | (length - 2))
        else:
            _check(3 <= length <= MAX_MATCH, token)
            w.byte(hi)
            w.byte(length - 1)
    elif kind in ("empty", "end"):
        _, lo, hi = token
        _check(0 <= lo <= 0xFF and 0 <= hi <= 0xFF and hi & 7 == 0, token)
        w.bit(0)
        w.bit(1)
        w.byte(lo)
        w.byte(hi)
        w.byte(1 if kind == "empty" else 0)
    else:
        raise ValueError("unknown token: %r" % (token,))


def encode_stream(tokens, unused_bits=0):
    """The compressed image stream of tokens, in the order given; nothing is
    added, so a list without an end code makes a stream cut before its end.
    unused_bits fills the flag bits of the last control word that no token
    takes."""
    w = _BitWriter()
    for token in tokens:
        _put_token(w, token)
    return w.finish(unused_bits)


def _match_length(token):
    return token[1] if token[0] in ("short", "long", "longn") else 0


def expand_tokens(tokens):
    """The bytes that tokens produce, up to the end code. Raises ValueError
    when a match reaches before the first byte."""
    out = bytearray()
    for token in tokens:
        kind = token[0]
        if kind == "lit":
            out.append(token[1])
        elif kind in ("short", "long", "longn"):
            _, length, distance = token
            if distance > len(out):
                raise ValueError("match before the start: %r" % (token,))
            # Byte by byte the copy repeats the last distance bytes.
            start = len(out) - distance
            whole, part = divmod(length, distance)
            out += out[start:] * whole + out[start:start + part]
        elif kind == "end":
            break
    return bytes(out)


def progress_dots(tokens):
    """How many dots the unpacking adds for tokens: before every token, the
    end code included, a window holding more than 16 KB writes one 8 KB
    block."""
    held = 0
    dots = 0
    for token in tokens:
        if held > FLUSH_ABOVE:
            held -= BLOCK
            dots += 1
        if token[0] == "end":
            break
        held += 1 if token[0] == "lit" else _match_length(token)
    return dots


# ---------------------------------------------------------------------------
# The compressor


def _common_length(image, a, b, limit):
    """Length of the common prefix of image[a:] and image[b:], at most
    limit."""
    if image[a:a + limit] == image[b:b + limit]:
        return limit
    lo, hi = 0, limit          # prefix of lo bytes matches, of hi does not
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if image[a:a + mid] == image[b:b + mid]:
            lo = mid
        else:
            hi = mid
    return lo


class _Chooser:
    """Picks the token form of each match; mixed mode varies the forms so
    that every kind occurs and sprinkles empty codes."""

    def __init__(self, mode):
        self.mixed = mode == "mixed"
        self.matches = 0
        self.tokens = 0

    def match(self, length, distance):
        self.matches += 1
        k = self.matches
        if length <= 5 and distance <= SHORT_WINDOW:
            if self.mixed and length >= 3 and k % 4 == 1:
                return ("long", length, distance)
            if self.mixed and length >= 3 and k % 4 == 3:
                return ("longn", length, distance)
            return ("short", length, distance)
        if length <= 9 and not (self.mixed and k % 3 == 0):
            return ("long", length, distance)
        return ("longn", length, distance)

    def extra(self):
        """An empty code to put before the next token, or None."""
        self.tokens += 1
        k = self.tokens
        if self.mixed and k % 23 == 7:
            return ("empty", (k * 37) & 0xFF, (k * 73) & 0xF8)
        return None

    def end(self):
        return ("end", 0x5A, 0xA0) if self.mixed else ("end", 0, 0)


def compress(image, mode="greedy"):
    """Tokens for image, ending with an end code.

    literal: literals only. greedy: the longest match over the last 8192
    bytes at each position (the nearest of equal length), in the shortest
    form. mixed: like greedy, with long forms chosen for some short matches,
    the length byte form for some lengths up to 9, and empty codes between
    tokens."""
    image = bytes(image)
    if mode == "literal":
        return [("lit", b) for b in image] + [("end", 0, 0)]
    if mode not in ("greedy", "mixed"):
        raise ValueError("unknown mode: %r" % (mode,))
    chooser = _Chooser(mode)
    chains = {}      # 3-byte string -> positions, ascending
    last_pair = {}   # 2-byte string -> latest position
    n = len(image)
    tokens = []

    def remember(p):
        if p + 3 <= n:
            chains.setdefault(image[p:p + 3], []).append(p)
        if p + 2 <= n:
            last_pair[image[p:p + 2]] = p

    i = 0
    while i < n:
        extra = chooser.extra()
        if extra:
            tokens.append(extra)
        best, best_distance = 0, 0
        limit = min(MAX_MATCH, n - i)
        if limit >= 3:
            tried = 0
            for p in reversed(chains.get(image[i:i + 3], ())):
                distance = i - p
                if distance > WINDOW or tried == 64:
                    break
                tried += 1
                length = _common_length(image, p, i, limit)
                if length > best:
                    best, best_distance = length, distance
                    if length == limit:
                        break
        if best < 3 and limit >= 2:
            p = last_pair.get(image[i:i + 2])
            if p is not None and i - p <= SHORT_WINDOW:
                best, best_distance = 2, i - p
        if best >= 2:
            tokens.append(chooser.match(best, best_distance))
            step = best
        else:
            tokens.append(("lit", image[i]))
            step = 1
        for p in range(i, i + step):
            remember(p)
        i += step
    tokens.append(chooser.end())
    return tokens


# ---------------------------------------------------------------------------
# Relocation tables


def reloc_groups_090(groups):
    """The 0.90 table from 16 lists of offsets, one per segment 0x0000,
    0x1000, ... 0xF000."""
    if len(groups) != 16:
        raise ValueError("a 0.90 table has 16 groups")
    return b"".join(_word(len(g)) + _words(g) for g in groups)


def reloc_table_090(addresses):
    """(table, entries) for linear addresses below 0x100000, in the order
    given within each 64 KB group; entries as they come out of the table."""
    groups = [[] for _ in range(16)]
    for a in addresses:
        if not 0 <= a < 0x100000:
            raise ValueError("address out of range: %#x" % a)
        groups[a >> 16].append(a & 0xFFFF)
    entries = [(o, g << 12) for g, offsets in enumerate(groups) for o in offsets]
    return reloc_groups_090(groups), entries


def reloc_codes_091(codes):
    """The 0.91 table from explicit codes: an int d is a delta (one byte when
    1..255, else 00 and a word), ("word", d) a delta as 00 and a word (d >= 2),
    "bump" the code 00 00 00 (segment + 0x0FFF, no entry), "end" the code
    00 01 00. The end is not added."""
    out = bytearray()
    for code in codes:
        if code == "bump":
            out += b"\0\0\0"
        elif code == "end":
            out += b"\0\1\0"
        elif isinstance(code, tuple) and code[0] == "word":
            if not 2 <= code[1] <= 0xFFFF:
                raise ValueError("word delta out of range: %r" % (code,))
            out += b"\0" + _word(code[1])
        elif 1 <= code <= 0xFF:
            out.append(code)
        elif 0x100 <= code <= 0xFFFF:
            out += b"\0" + _word(code)
        else:
            raise ValueError("delta out of range: %r" % (code,))
    return bytes(out)


def reloc_table_091(addresses, eager_bump=False, word_deltas=False):
    """(table, entries) for strictly ascending linear addresses above 0.

    Each entry lies a delta beyond the one before (the first beyond 0); a
    delta that the offset word can't take after the last entry's offset
    (0..15) is shortened by segment steps of 0xFFF0 bytes. eager_bump takes a
    segment step for every delta above 0xFFF0; word_deltas writes deltas of
    2..255 in word form. Entries come out normalised: offset 0..15."""
    codes = []
    entries = []
    last = 0
    for a in addresses:
        delta = a - last
        if delta < 1 or a >= 0x100000:
            raise ValueError("addresses must ascend from above 0: %#x" % a)
        offset = last & 15
        while delta > 0xFFFF - offset or (eager_bump and delta > 0xFFF0):
            codes.append("bump")
            delta -= 0xFFF0
        codes.append(("word", delta) if word_deltas and delta >= 2 else delta)
        entries.append((a & 15, a >> 4))
        last = a
    codes.append("end")
    return reloc_codes_091(codes), entries


# ---------------------------------------------------------------------------
# Executables

HEADER_FIELDS = ("e_magic", "e_cblp", "e_cp", "e_crlc", "e_cparhdr",
                 "e_minalloc", "e_maxalloc", "e_ss", "e_sp", "e_csum", "e_ip",
                 "e_cs", "e_lfarlc", "e_ovno")
MZ = 0x5A4D


def header_words(data):
    """The 14 header words of an MZ executable, by field name."""
    return dict(zip(HEADER_FIELDS,
                    (int.from_bytes(data[2 * i:2 * i + 2], "little")
                     for i in range(14))))


def build_plain(image, relocations=(), *, minalloc=0x10, maxalloc=0xFFFF,
                ss=0, sp=0x200, ip=0, cs=0, csum=0, ovno=0, lfarlc=0x1C,
                header_align=16, extra=b""):
    """A plain MZ executable: 28 header bytes, extra bytes, the relocation
    table (offset word, segment word) at lfarlc, the header area padded
    with zeros to a multiple of header_align, then image."""
    table = b"".join(_word(o) + _word(s) for o, s in relocations)
    head = bytearray(28) + bytes(extra)
    if lfarlc < len(head):
        raise ValueError("relocation table overlaps the header")
    head += bytes(lfarlc - len(head))
    head = bytearray(_pad(head + table, header_align))
    total = len(head) + len(image)
    fields = [MZ, total % 512, ((total + 511) // 512) & 0xFFFF,
              len(relocations) & 0xFFFF, (len(head) // 16) & 0xFFFF,
              minalloc, maxalloc, ss, sp, csum, ip, cs, lfarlc, ovno]
    head[0:28] = _words(fields)
    return bytes(head) + bytes(image)


def _load_size(cblp, cp, cparhdr, minalloc):
    """Paragraphs a packed program asks for: its load image and e_minalloc."""
    last_page = 32 if cblp == 0 else (cblp + 15) >> 4
    return (last_page + (cp - 1) * 32 - cparhdr + minalloc) & 0xFFFF


def unpacked_executable(image, relocations, packed_header, stub_info):
    """The unpacked executable of a packed file whose header words are
    packed_header (by field name), whose stub information block is
    stub_info, whose relocation table yields relocations (in table order)
    and whose compressed image stands for image."""
    h = packed_header
    load = _load_size(h["e_cblp"], h["e_cp"], h["e_cparhdr"], h["e_minalloc"])
    paragraphs = ((len(image) + 15) >> 4) & 0xFFFF
    if h["e_maxalloc"] == 0:
        minalloc, maxalloc = h["e_minalloc"], 0
    else:
        minalloc = (load - paragraphs) & 0xFFFF
        maxalloc = 0xFFFF if h["e_maxalloc"] == 0xFFFF else \
            (h["e_maxalloc"] + minalloc - h["e_minalloc"]) & 0xFFFF
    out = bytearray(build_plain(image, relocations, minalloc=minalloc,
                                maxalloc=maxalloc, ip=stub_info[0],
                                cs=stub_info[1], sp=stub_info[2],
                                ss=stub_info[3], csum=h["e_csum"],
                                ovno=h["e_ovno"], header_align=512))
    out[0:2] = _word(h["e_magic"])
    return bytes(out)


@dataclass
class Packed:
    """A packed executable and what it is made of."""
    data: bytes
    fmt: int
    image: bytes            # what the compressed image stands for, or None
    relocations: list       # entries as the table yields them
    tokens: list
    stub_info: list
    stream_start: int       # byte positions in data
    stream_end: int
    stub: int
    table_start: int
    table_end: int
    header: dict = field(default_factory=dict)

    def expected_unpacked(self):
        """The unpacked executable kwpeek must make of this file."""
        if self.image is None:
            raise ValueError("this file's image does not unpack")
        return unpacked_executable(self.image, self.relocations, self.header,
                                   self.stub_info)

    def expected_dots(self):
        return progress_dots(self.tokens)


def build_packed(image=b"", relocs=(), fmt=91, *, mode="greedy", tokens=None,
                 table=None, table_entries=(), eager_bump=False,
                 word_deltas=False, minalloc=None, unpacked_minalloc=0x10,
                 maxalloc=0xFFFF, csum=0, ip=0, cs=0, sp=0x200, ss=None,
                 stub_tail=(0, 0, 0), signature=None, stub_fill=b"",
                 lead=b"", gap_paragraphs=0, image_after_stub=False,
                 trailer=b"", page_aligned=False, unused_bits=0,
                 overrides=None):
    """A packed executable of format fmt (90 or 91).

    image is compressed in mode (see compress) unless tokens gives the token
    list itself (then the image is what they stand for, or None when they
    don't expand). relocs are linear addresses, ascending; table (bytes) and
    table_entries replace the table made from them. ip, cs, sp, ss are the
    unpacked program's (ss defaults to the paragraph after the image);
    stub_tail are stub words 5..7. minalloc None works out e_minalloc so
    that the unpacked program gets unpacked_minalloc.

    Layout: the 32-byte header; lead (padded to a paragraph); the stream
    (padded to a paragraph); gap_paragraphs of zeros; the stub: 8 words,
    stub_fill, zeros up to the table at stub + 344 (0.91) or + 413 (0.90);
    the table; trailer. image_after_stub puts the stub right after the lead
    and the stream behind the table, so that stub word 4 wraps.
    page_aligned pads the file to a multiple of 512 (e_cblp 0). overrides
    sets header words by field name after everything else."""
    if fmt not in (90, 91):
        raise ValueError("format is 90 or 91")
    if tokens is None:
        tokens = compress(image, mode)
        expected_image = bytes(image)
    else:
        try:
            expected_image = expand_tokens(tokens)
        except ValueError:
            expected_image = None
    stream = _pad(encode_stream(tokens, unused_bits), 16)
    if table is None:
        encoder = reloc_table_090 if fmt == 90 else \
            lambda a: reloc_table_091(a, eager_bump, word_deltas)
        table, entries = encoder(list(relocs))
    else:
        entries = list(table_entries)
    table_offset = OFFSET_090 if fmt == 90 else OFFSET_091
    if len(stub_fill) > table_offset - 2 * STUB_WORDS:
        raise ValueError("stub_fill reaches the table")

    head = 32 + len(_pad(lead, 16))
    if image_after_stub:
        stub = head
        stream_start = stub + len(_pad(bytes(table_offset) + table, 16)) \
            + 16 * gap_paragraphs
    else:
        stream_start = head
        stub = stream_start + len(stream) + 16 * gap_paragraphs
    cs_packed = stub // 16 - 2
    paragraphs = len(image if expected_image is None else expected_image)
    paragraphs = (paragraphs + 15) // 16
    stub_info = [ip, cs, sp, paragraphs if ss is None else ss,
                 (cs_packed + 2 - stream_start // 16) & 0xFFFF] + list(stub_tail)
    stub_area = _words(stub_info) + bytes(stub_fill)
    stub_area += bytes(table_offset - len(stub_area)) + table

    data = bytearray(32) + _pad(lead, 16)
    if image_after_stub:
        data += _pad(stub_area, 16) + bytes(16 * gap_paragraphs) + stream
    else:
        data += stream + bytes(16 * gap_paragraphs) + stub_area
    data += trailer
    if page_aligned:
        data = bytearray(_pad(data, 512))
    total = len(data)
    cblp, cp = total % 512, ((total + 511) // 512) & 0xFFFF
    if minalloc is None:
        m = ((len(expected_image or b"") + 15) >> 4)
        minalloc = (unpacked_minalloc + m - _load_size(cblp, cp, 2, 0)) & 0xFFFF
    header = dict(e_magic=MZ, e_cblp=cblp, e_cp=cp, e_crlc=0, e_cparhdr=2,
                  e_minalloc=minalloc, e_maxalloc=maxalloc,
                  e_ss=cs_packed + 0x40, e_sp=0x80, e_csum=csum,
                  e_ip=0x12 if fmt == 90 else 0x0E, e_cs=cs_packed,
                  e_lfarlc=0x1C, e_ovno=0)
    header.update(overrides or {})
    if signature is None:
        signature = b"LZ09" if fmt == 90 else b"LZ91"
    data[0:32] = _words(header[f] for f in HEADER_FIELDS) + signature
    table_start = stub + table_offset
    return Packed(bytes(data), fmt, expected_image, entries, tokens,
                  stub_info, stream_start, stream_start + len(stream), stub,
                  table_start, table_start + len(table), header)


# ---------------------------------------------------------------------------
# Command line


def _number(text):
    return int(text, 0)


def _relocations(text):
    entries = []
    for item in filter(None, text.split(",")):
        offset, segment = item.split(":")
        entries.append((_number(offset), _number(segment)))
    return entries


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Build an LZEXE-packed (or plain) DOS executable.")
    parser.add_argument("--format", type=int, choices=(90, 91), default=91)
    parser.add_argument("--relocs", type=_relocations, default=[])
    parser.add_argument("--tokens", choices=("literal", "greedy", "mixed"),
                        default="greedy")
    parser.add_argument("--minalloc", type=_number)
    parser.add_argument("--unpacked-minalloc", type=_number, default=0x10)
    parser.add_argument("--maxalloc", type=_number, default=0xFFFF)
    for name, default in (("ip", 0), ("cs", 0), ("sp", 0x200), ("ss", None),
                          ("csum", 0)):
        parser.add_argument("--" + name, type=_number, default=default)
    parser.add_argument("--expected", metavar="FILE")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("image")
    parser.add_argument("out")
    args = parser.parse_args(argv)

    with open(args.image, "rb") as f:
        image = f.read()
    ss = (len(image) + 15) // 16 if args.ss is None else args.ss
    if args.plain:
        data = build_plain(image, args.relocs,
                           minalloc=args.unpacked_minalloc,
                           maxalloc=args.maxalloc, ss=ss, sp=args.sp,
                           ip=args.ip, cs=args.cs, csum=args.csum)
        expected = None
    else:
        addresses = sorted(s * 16 + o for o, s in args.relocs)
        packed = build_packed(image, addresses, args.format, mode=args.tokens,
                              minalloc=args.minalloc,
                              unpacked_minalloc=args.unpacked_minalloc,
                              maxalloc=args.maxalloc, csum=args.csum,
                              ip=args.ip, cs=args.cs, sp=args.sp, ss=ss)
        data = packed.data
        expected = packed.expected_unpacked()
    with open(args.out, "wb") as f:
        f.write(data)
    if args.expected:
        with open(args.expected, "wb") as f:
            f.write(data if expected is None else expected)
    return 0


if __name__ == "__main__":
    sys.exit(main())
