# SPDX-License-Identifier: MIT
"""The real packed executables of the samples folder (SAMPLES_DIR,
../shared/samples by default) that the POSIX, DOS and Windows suites all
run kwpeek on, and the facts each must unpack to."""

import os
import re

import packharness as ph
from expected import BANNER

# file, signature, relocation entries, load image bytes, SHA-256 of the load
# image (bytes from e_cparhdr * 16 to the end of the unpacked executable)
SAMPLE_FACTS = [
    ("wild/ASICC.EXE", b"LZ91", 10092, 294782,
     "7b471f1bf039d13f72dcccb66212892077302a4d990fee56d30c1c469847fe3a"),
    ("wild/GFABAS.EXE", b"LZ91", 1142, 235034,
     "6faa9c5f79b7bea54ca55334313d3085924faa6571772d3b63f99c49328b1df7"),
    ("wild/IP.EXE", b"LZ91", 3, 5120,
     "6d32fa4c3687f0cc2a317ef84f5a21589de04e122bfd098e3a213cb7c9530699"),
    ("wild/OUTSIDE.EXE", b"LZ91", 0, 19331,
     "373d3a8325ce7f7a9e90b7eff8c7bb4115edc9fedbb99c26375047907e4b49dd"),
    ("wild/long.exe", b"LZ09", 1037, 64464,
     "b2e32ece003c77be0b2b32c6c7bdf3460a117eda9af8a7877d54406734650fc5"),
    ("wild/turbo.exe", b"LZ09", 1042, 43632,
     "423e8207d29a042e0ae5e96280983e392ae5f6eb42d05d0fe109c4b5b2cf8850"),
    ("wild/vshield.exe", b"LZ09", 6, 59629,
     "d7161cd6855918dda95cf6d9e9eabf454b47b668bee57ddad77165a0fabc6704"),
    ("packer-pairs/T5R.EXE", b"LZ91", 5, 40000,
     "ccbdf001d7a3731281b97da68bd9fcfcd1310125dad96dcc50de2bed2e7ee914"),
    ("packer-pairs/T60K.EXE", b"LZ91", 12, 60000,
     "60afc39d156d246861780eba926f4bef83da615ecf1382693b3534ad24621c51"),
]
PAIRS = ["T5R", "T60K"]
# The progress dots and the SHA-256 of the whole unpacked executable of
# each sample (header, relocation table, zero fill and image), as the
# byte-at-a-time decoder gave them.
SAMPLE_OUTPUTS = [
    ("wild/ASICC.EXE", 34, "b7eeb210f3c379cab529736833100e47010645228f2b468801034403e03c920b"),
    ("wild/GFABAS.EXE", 27, "d351b15170c89fbbcaa0028476aadfc726395d82a45c7f78ae9f1bcdd8dfc034"),
    ("wild/IP.EXE", 0, "42498fe558bcb7f68ca186e53abaedab2e79434df796c31b675498f064253d95"),
    ("wild/OUTSIDE.EXE", 1, "d14c2409d7645513c61daceeb3d0e0ffe082f9da2d7e67f256832faf6cf1d17f"),
    ("wild/long.exe", 6, "f427faf34add17ae98901e7ed54ab1cebfa15fd42cc2afd1a3433c203801456e"),
    ("wild/turbo.exe", 4, "529bc41ee94dce0b4bceece9ee7c8f95115a5fc6b66328ebbdd922f751e94c99"),
    ("wild/vshield.exe", 6, "6e1a812081a1acd73647e403c5690b817752a149dd34e5a857cbe1582bf4e25e"),
    ("packer-pairs/T5R.EXE", 3, "5e487725c409aab44bd7ff0bacf0385d694d4cfac75af7fa8f695a04af18323c"),
    ("packer-pairs/T60K.EXE", 6, "552ecfeed879411c8a2368112c31764cca8737e765b55ede43973f340218be10"),
]
PACKED_LISTING = re.compile(rb"\A" + re.escape(BANNER) + rb"Unpacking \.+\r\n")


def sample(name):
    return os.path.abspath(os.path.join(ph.SAMPLES_DIR, name))


def read_sample(name):
    with open(sample(name), "rb") as f:
        return f.read()
