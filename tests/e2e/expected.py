# SPDX-License-Identifier: MIT
"""The texts the two programs write, byte for byte, as every suite expects
them (POSIX, DOS, Windows): kwpeek's banner, help, header, keyword and
message lines and its progress display; zerosweep's progress line. One
builder per text, so a suite that checks a text says it the way the others
do."""

import harness

NL = b"\r\n"  # a line end on the standard output and error

# kwpeek

# The first line of every run that gets past the start.
BANNER = b"kwpeek version: " + harness.project_version().encode() + NL
USAGE = (b"Usage: kwpeek [-q | -?] filename [ filename ... ]\r\n"
         b"    -q = 'quiet' operation\r\n"
         b"    -? = this help display\r\n"
         b"    multiple filenames and 'wildcards' accepted\r\n")
WRITE_FAILED = b"kwpeek error: can't write output" + NL
NO_INPUT_KEYWORDS = b"kwpeek warning: no id keywords in input" + NL
OUT_OF_MEMORY = b"kwpeek: not enough memory for the arguments" + NL
RELOCATION_ERROR = b"error at relocation table." + NL
READ_ERROR = NL + b"read error" + NL
CANT_MAKE = b"Can't make temporary file" + NL


def keyword_lines(*strings):
    """The keyword lines listing the given keyword strings, in order."""
    return b"".join(b" " + s + NL for s in strings)


def header(name, packed=False):
    """The header line of the file listed as name, unpacked or not."""
    return name + (b" (packed):" if packed else b":") + NL


def not_found(name):
    return b"'" + name + b"' :not found" + NL


def no_keywords(name):
    """The warning for a file listed as name that holds no keyword string."""
    return b"kwpeek warning: no id keywords in " + name + NL


def unknown_flag(flag):
    return b"unknown flag '" + flag + b"', ignored" + NL


def progress(dots):
    """The whole progress display of one unpacking that showed dots added
    blocks after the first dot."""
    return b"Unpacking ." + b"." * dots + NL


# zerosweep

END = NL  # the end of a sweep's output
REMOVED = b" .. Removed" + NL


def characters(name):
    """The characters of a name as the hosts whose names are UTF-8 count
    them: each well-formed UTF-8 sequence is one, and so is each byte
    outside one."""
    result, i = [], 0
    while i < len(name):
        n = next((n for n in (1, 2, 3, 4) if well_formed(name[i:i + n])), 1)
        result.append(name[i:i + n])
        i += n
    return result


def well_formed(sequence):
    try:
        return len(sequence.decode("utf-8")) == 1
    except UnicodeDecodeError:
        return False


def name_line(name):
    """The progress line of one entry: its name's first 12 characters,
    right-aligned in a field of 12 characters (as bytes, the DOS rule, for
    a name of single-byte characters)."""
    shown = characters(name)[:12]
    return b"\rFile: " + b" " * (12 - len(shown)) + b"".join(shown)
