# SPDX-License-Identifier: MIT
"""Differential tests of kwpeek's decoder against a plain model kept here,
which reads the compressed image stream one byte and one flag bit at a time
and copies matches one byte at a time, exactly as the stream and the decoder
are described: for random token streams dense in overlapping matches, for
the same streams cut short at every place near their end and at places all
through, for random bytes, and for real program content (the streams of
the packed samples and the samples' plain programs packed by the test-side
packer), the unpack probe must show the progress dots and the result the
model predicts and, on success, give the image byte for byte. The packed files hold their stream last, so that a cut stream meets
the end of the file."""

import os
import random
import unittest

import harness
import packharness as ph
from expected import READ_ERROR, RELOCATION_ERROR, progress
from packharness import Scratch, lzpack

FLUSH_ABOVE = 0x4000
BLOCK = 0x2000


def setUpModule():
    ph.require_programs()


def model_decode(stream):
    """(dots, image) for a stream followed by the end of the file; the
    image is None after a read error."""
    at = 0
    ended = False

    def byte():
        nonlocal at, ended
        if at < len(stream):
            at += 1
            return stream[at - 1]
        ended = True
        return 0xFF

    def word():
        low, high = byte(), byte()
        return 0xFFFF if ended else low | high << 8

    bits, left = word(), 16

    def bit():
        nonlocal bits, left
        b = bits & 1
        left -= 1
        if left == 0:
            bits, left = word(), 16
        else:
            bits >>= 1
        return b

    out = bytearray()
    held = dots = 0
    while True:
        if ended:
            return dots, None
        if held > FLUSH_ABOVE:
            held -= BLOCK
            dots += 1
        if bit():
            out.append(byte())
            held += 1
            continue
        if not bit():
            length = bit() << 1
            length += bit() + 2
            distance = 256 - byte()
        else:
            lo, hi = byte(), byte()
            distance = 0x2000 - ((hi >> 3) << 8 | lo)
            length = hi & 7
            if length:
                length += 2
            else:
                n = byte()
                if n == 0:
                    return dots, bytes(out)
                if n == 1:
                    continue
                length = n + 1
        if distance > len(out):
            return dots, None
        for _ in range(length):
            out.append(out[-distance])
        held += length


def random_tokens(seed, size):
    """Tokens for about size bytes: literal runs and matches of every form,
    most of them overlapping themselves, some at the greatest distances,
    with empty codes between."""
    r = random.Random(seed)
    tokens, produced = [], 0
    while produced < size:
        pick = r.random()
        if produced < 300 or pick < 0.2:
            run = r.randint(1, 40)
            tokens += [("lit", r.randrange(256)) for _ in range(run)]
            produced += run
            continue
        if pick < 0.25:
            tokens.append(("empty", r.randrange(256), r.randrange(32) << 3))
            continue
        near = r.random() < 0.6
        limit = min(produced, 8192)
        if pick < 0.5:
            length = r.randint(2, 5)
            distance = r.randint(1, min(length if near else 256, limit))
            tokens.append(("short", length, distance))
        elif pick < 0.7:
            length = r.randint(3, 9)
            distance = r.randint(1, min(length if near else 8192, limit))
            tokens.append(("long", length, distance))
        else:
            length = r.randint(3, 256)
            distance = r.randint(1, min(length if near else 8192, limit))
            if r.random() < 0.2:
                distance = limit
            tokens.append(("longn", length, distance))
        produced += length
    return tokens + [("end", r.randrange(256), r.randrange(32) << 3)]


def packed_with_stream_last(tokens):
    """The packed file, its stream at the end, and the stream without the
    padding behind it."""
    packed = lzpack.build_packed(tokens=tokens, image_after_stub=True)
    return packed, packed.data[packed.stream_start:
                               packed.stream_start + len(lzpack.encode_stream(tokens))]


def sample_files():
    """(path, bytes) of each executable of the samples folder: packed ones
    and the plain programs (*.ORG) of the packer's pairs."""
    found = []
    for folder, _, names in sorted(os.walk(ph.SAMPLES_DIR)):
        for name in sorted(names):
            if name.upper().endswith((".EXE", ".ORG")):
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    found.append((path, f.read()))
    return found


def image_stream(data):
    """The compressed image stream of a packed file and all behind it: from
    the paragraph that the stub's fifth word counts back from the stub."""
    h = lzpack.header_words(data)
    stub = ((h["e_cs"] + h["e_cparhdr"]) & 0xFFFF) * 16
    back = int.from_bytes(data[stub + 8:stub + 10], "little")
    return data[((h["e_cs"] - back + h["e_cparhdr"]) & 0xFFFF) * 16:]


class DecoderAgreesWithTheModel(unittest.TestCase):

    def check_probe(self, data, stream, what):
        dots, image = model_decode(stream)
        s = Scratch(self, {"in.exe": data})
        result, unpacked = s.probe("in.exe")
        if image is None:
            self.assertEqual((result.returncode, result.stdout),
                             (1, b"Unpacking ." + b"." * dots + READ_ERROR), what)
        else:
            self.assertEqual((result.returncode, result.stdout),
                             (0, progress(dots)), what)
            self.assertEqual(ph.mz_parts(unpacked)[2], image, what)
        return image

    def test_model_agrees_with_the_packer(self):
        for seed, size in ((1, 3000), (2, 70000)):
            tokens = random_tokens(seed, size)
            packed, stream = packed_with_stream_last(tokens)
            dots, image = model_decode(stream)
            self.assertEqual(image, lzpack.expand_tokens(tokens))
            self.assertEqual(dots, lzpack.progress_dots(tokens))

    def test_random_streams_whole(self):
        for seed, size in ((11, 100), (12, 5000), (13, 20000), (14, 90000)):
            packed, stream = packed_with_stream_last(random_tokens(seed, size))
            s = Scratch(self, {"in.exe": packed.data})
            result, unpacked = s.probe("in.exe")
            self.assertEqual(result.returncode, 0, seed)
            self.assertEqual(unpacked, packed.expected_unpacked(), seed)
            self.check_probe(packed.data, stream, "seed %d" % seed)

    def test_streams_cut_short(self):
        for seed, size in ((21, 2000), (22, 40000)):
            packed, stream = packed_with_stream_last(random_tokens(seed, size))
            start = packed.stream_start
            r = random.Random(seed)
            cuts = set(range(max(0, len(stream) - 48), len(stream)))
            cuts |= {r.randrange(len(stream)) for _ in range(24)}
            cuts |= {0, 1, 2, 3}
            for cut in sorted(cuts):
                image = self.check_probe(packed.data[:start + cut], stream[:cut],
                                         "seed %d, cut at %d" % (seed, cut))
                self.assertIsNone(image, "a cut stream never completes")

    def test_real_program_content(self):
        samples = sample_files()
        if not samples:
            self.skipTest("no samples folder at %s" % ph.SAMPLES_DIR)
        for path, data in samples:
            with self.subTest(os.path.basename(path)):
                if data[28:30] == b"LZ":
                    s = Scratch(self, {"in.exe": data})
                    result, _ = s.probe("in.exe")
                    if result.stdout == RELOCATION_ERROR:
                        continue
                    self.assertIsNotNone(self.check_probe(
                        data, image_stream(data), path))
                else:
                    image = ph.mz_parts(data)[2]
                    for mode in ("greedy", "mixed"):
                        packed = lzpack.build_packed(image, mode=mode,
                                                     image_after_stub=True)
                        stream = packed.data[packed.stream_start:]
                        self.assertEqual(self.check_probe(
                            packed.data, stream, mode), image)

    def test_random_bytes(self):
        r = random.Random(31)
        base, _ = packed_with_stream_last([("end", 0, 0)])
        start = base.stream_start
        for round in range(40):
            stream = bytes(r.randrange(256) for _ in range(r.randint(1, 3000)))
            if round % 2:
                # Mostly literals and matches: runs on further before failing.
                stream = bytes(b | 0x01 if i % 3 else b for i, b in enumerate(stream))
            self.check_probe(base.data[:start] + stream, stream, "round %d" % round)


if __name__ == "__main__":
    harness.main()
