# SPDX-License-Identifier: MIT
"""End-to-end tests of kwpeek on real packed executables from the wild, read
from the samples folder (SAMPLES_DIR, ../shared/samples by default): each must
unpack to the facts recorded for it, list the keyword strings of its
unpacked program, and the packer pairs must unpack to their originals. When
the folder is missing every test is skipped, with the folder looked for."""

import hashlib
import os
import unittest

import harness
import packharness as ph
from cases_samples import (PACKED_LISTING, PAIRS, SAMPLE_FACTS, SAMPLE_OUTPUTS,
                           read_sample, sample)
from expected import BANNER, RELOCATION_ERROR, header, progress
from packharness import Scratch


def setUpModule():
    if not os.path.isdir(ph.SAMPLES_DIR):
        raise unittest.SkipTest("no samples folder at %s" % ph.SAMPLES_DIR)
    ph.require_programs()


class RealSamples(unittest.TestCase):

    def listing(self, name, link, packed):
        """The keyword lines kwpeek lists for the sample name, linked into a
        scratch directory as link."""
        s = Scratch(self, links={link: sample(name)})
        r = s.kwpeek(link)
        self.assertEqual(r.returncode, 0)
        head = header(link.encode(), packed)
        if packed:
            start = PACKED_LISTING.match(r.stdout)
            self.assertIsNotNone(start, r.stdout[:80])
            at = start.end()
        else:
            self.assertTrue(r.stdout.startswith(BANNER))
            at = len(BANNER)
        self.assertEqual(r.stdout[at:at + len(head)], head, name)
        return r.stdout[at + len(head):]

    def unpack(self, name):
        s = Scratch(self)
        result, unpacked = s.probe(sample(name))
        self.assertEqual(result.returncode, 0, name)
        self.assertIsNotNone(unpacked)
        return unpacked

    def test_samples_unpack_to_their_recorded_facts(self):
        for name, signature, entries, size, digest in SAMPLE_FACTS:
            with self.subTest(name):
                self.assertEqual(read_sample(name)[28:32], signature)
                header, relocations, image = ph.mz_parts(self.unpack(name))
                self.assertEqual(header["e_crlc"], entries)
                self.assertEqual(len(relocations), entries)
                self.assertEqual(len(image), size)
                self.assertEqual(hashlib.sha256(image).hexdigest(), digest)

    def test_samples_show_their_dots_and_unpack_whole(self):
        for name, dots, digest in SAMPLE_OUTPUTS:
            with self.subTest(name):
                s = Scratch(self)
                result, unpacked = s.probe(sample(name))
                self.assertEqual((result.returncode, result.stdout),
                                 (0, progress(dots)))
                self.assertEqual(hashlib.sha256(unpacked).hexdigest(), digest)

    def test_packed_listing_is_the_unpacked_programs(self):
        for name, *_ in SAMPLE_FACTS:
            with self.subTest(name):
                unpacked = self.unpack(name)
                s = Scratch(self, {"plain.exe": unpacked})
                r = s.kwpeek("-q", "plain.exe")
                head = BANNER + header(b"plain.exe", False)
                self.assertTrue(r.stdout.startswith(head))
                self.assertEqual(self.listing(name, "x.exe", True),
                                 r.stdout[len(head):])

    def test_editenv_fails_at_its_relocation_table(self):
        s = Scratch(self)
        result, unpacked = s.probe(sample("wild/editenv.exe"))
        self.assertEqual((result.returncode, result.stdout, unpacked),
                         (1, RELOCATION_ERROR, None))
        ref = Scratch(self, {"ref.exe": ph.neutralised(read_sample("wild/editenv.exe"))})
        expected = ref.kwpeek("ref.exe")
        s = Scratch(self, links={"editenv.exe": sample("wild/editenv.exe")})
        r = s.kwpeek("editenv.exe")
        self.assertEqual(r.stdout, BANNER + RELOCATION_ERROR + expected.stdout[
            len(BANNER):].replace(b"ref.exe", b"editenv.exe", 1))
        self.assertEqual(r.stderr, expected.stderr.replace(b"ref.exe", b"editenv.exe"))
        self.assertEqual(r.returncode, 0)

    def test_pairs_unpack_to_their_originals(self):
        for pair in PAIRS:
            with self.subTest(pair):
                _, packed_relocs, packed_image = ph.mz_parts(
                    self.unpack("packer-pairs/%s.EXE" % pair))
                _, original_relocs, original_image = ph.mz_parts(
                    read_sample("packer-pairs/%s.ORG" % pair))
                self.assertEqual(packed_image, original_image)
                self.assertEqual(ph.linear(packed_relocs),
                                 ph.linear(original_relocs))
                lines = self.listing("packer-pairs/%s.EXE" % pair, "x.exe", True)
                self.assertEqual(lines, self.listing(
                    "packer-pairs/%s.ORG" % pair, "x.org", False))
                self.assertIn(b" $Id: ", lines)


if __name__ == "__main__":
    harness.main()
