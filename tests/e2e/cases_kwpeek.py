# SPDX-License-Identifier: MIT
"""The tables of kwpeek's cases on plain files and the standard input that
the POSIX, DOS and Windows suites all run: each row an input, the arguments
and the bytes the run must give (without the banner where a table says so),
the same on every host, and the README's sample listing."""

import os

import harness
from expected import (NL, NO_INPUT_KEYWORDS, header, keyword_lines,
                      no_keywords, not_found, unknown_flag)

# Input bytes, and the keyword strings that kwpeek lists for them.
SCANNER_CASES = [
    ("empty", b"", []),
    ("no dollar sign", b"Id: x\nRevision: 2\n", []),
    ("unexpanded forms", b"$Id$ $Revision$\n$Author$$Date$\n", []),
    ("colon and no value", b"$Id:$", [b"$Id:$"]),
    ("value without spaces", b"x$Id:v$y", [b"$Id:v$"]),
    ("other letter case", b"$id: x $ $ID: x $ $iD: x $\n", []),
    ("space after the dollar sign", b"$ Id: x $\n", []),
    ("further letters before the colon", b"$Ids: x $ $Identity: x $\n", []),
    ("space before the colon", b"$Id : x $\n", []),
    ("colon before the name", b"$:Id x $\n", []),
    ("two dollar signs before", b"$$Id: x $", [b"$Id: x $"]),
    ("three dollar signs before", b"$$$Id: x $", [b"$Id: x $"]),
    ("stray dollar sign earlier on the line", b"cost $5, $Id: x $\n",
     [b"$Id: x $"]),
    ("shared dollar sign", b"$Id: a $Date: b $\n", [b"$Id: a $"]),
    ("two dollar signs between", b"$Id: a $$Date: b $\n",
     [b"$Id: a $", b"$Date: b $"]),
    ("line feed inside the value", b"$Id: a\nb $\n", []),
    ("scan goes on after the line feed", b"$Id: a\n$Id: b $\n", [b"$Id: b $"]),
    ("line feed before the name", b"$\nId: x $", []),
    ("173 bytes between the dollar signs",
     b"$Id:" + b"v" * 170 + b"$", [b"$Id:" + b"v" * 170 + b"$"]),
    ("174 bytes between the dollar signs",
     b"$Id:" + b"v" * 171 + b"$", []),
    ("scan goes on after the 174th byte",
     b"$Id:" + b"v" * 171 + b"$Id: y $", [b"$Id: y $"]),
    ("174 bytes end the attempt before a dollar sign",
     b"$Id:" + b"v" * 170 + b"w$Id: z $", [b"$Id: z $"]),
    ("long run without dollar signs before",
     b"x" * 1000 + b"$State: Exp $", [b"$State: Exp $"]),
    ("zero byte after the colon", b"$Id: ab\x00cd $\n", [b"$Id: ab"]),
    ("zero byte right after the colon", b"$Date:\x00 $", [b"$Date:"]),
    ("zero byte before the colon", b"$Id\x00: x $ $I\x00d: y $\n", []),
    ("zero byte right after the dollar sign", b"$\x00Id: x $", []),
    ("input ends inside a candidate", b"$Id: a $ $Date: b", [b"$Id: a $"]),
    ("input ends after the colon", b"$Id:", []),
    ("input ends after a dollar sign", b"$Id: a $$", [b"$Id: a $"]),
    ("bytes 0x80 to 0xFF",
     b"$Id: " + bytes(range(0x80, 0x100)) + b" $",
     [b"$Id: " + bytes(range(0x80, 0x100)) + b" $"]),
    ("control bytes in the value", b"$Id: \x01\x1b\x7f\x1a\t $",
     [b"$Id: \x01\x1b\x7f\x1a\t $"]),
    ("all ten keywords",
     b"$Author: ann $\n$Date: 1992/01/01 $\n$Header: h $\n$Id: i $\n"
     b"$Locker: lo $\n$Log: lg $\n$Tovfile: t $\n$Revision: 1.3 $\n"
     b"$Source: s $\n$State: Exp $\n",
     [b"$Author: ann $", b"$Date: 1992/01/01 $", b"$Header: h $", b"$Id: i $",
      b"$Locker: lo $", b"$Log: lg $", b"$Tovfile: t $",
      b"$Revision: 1.3 $", b"$Source: s $", b"$State: Exp $"]),
    ("near misses of the keywords",
     b"$Autho: a $ $Dat: d $ $Head: h $ $I: i $ $Lock: l $ $Lo: l $"
     b" $Tov: t $ $Rev: r $ $Src: s $ $Stat: s $ $Logs: l $", []),
    ("keyword string ends at the next dollar sign",
     b"$Revision: $Id: x $ $", [b"$Revision: $"]),
    ("carriage return in the value", b"$Id: a\rb $\r\n", [b"$Id: a\rb $"]),
    ("carriage return before the line feed", b"$Id: a\r\nb $", []),
]


NO_NAME_INPUT = b"$Id: in $\n"
NO_NAME_CASES = [
    # arguments, expected output without the banner, warning
    ([], keyword_lines(b"$Id: in $"), b""),
    ([b"-q"], keyword_lines(b"$Id: in $"), b""),
    ([b"-"], keyword_lines(b"$Id: in $"), b""),
    ([b"-", b"-"], keyword_lines(b"$Id: in $"), b""),
    ([b"-z"], unknown_flag(b"z") + keyword_lines(b"$Id: in $"), b""),
]

QUIET_INPUTS = (b"", b"$Id$ no keyword strings\r\n")
QUIET_CASES = [
    # arguments, expected output without the banner, warning
    ([], b"", NO_INPUT_KEYWORDS),
    ([b"-"], b"", NO_INPUT_KEYWORDS),
    ([b"-q"], b"", b""),
    ([b"-Q"], b"", b""),
    ([b"-qq"], b"", b""),
    ([b"-q", b"-q"], b"", b""),
    ([b"-xq"], unknown_flag(b"x"), b""),
    ([b"-X"], unknown_flag(b"X"), NO_INPUT_KEYWORDS),
]

TEXT_MODE_CASES = [
    # standard input, keyword strings listed
    (b"$Id: a $\r\n$Date: b $\r\n", [b"$Id: a $", b"$Date: b $"]),
    # A carriage return not before a line feed is kept.
    (b"$Id: a\rb $\r\n", [b"$Id: a\rb $"]),
    (b"$Id: a\r\rb $", [b"$Id: a\r\rb $"]),
    (b"$Id: a\r\r\n$Id: b\r $", [b"$Id: b\r $"]),
    (b"$Id: a $\r", [b"$Id: a $"]),
    # The first 0x1A ends the input for good.
    (b"$Id: a $\r\n\x1a$Id: b $\r\n", [b"$Id: a $"]),
    (b"$Id: a $\x1a\x1a$Id: b $\x1a", [b"$Id: a $"]),
    (b"$Id: a \x1a $Id: b $", []),
    (b"\x1a$Id: a $", []),
    # A candidate's closing dollar sign pushed back before the 0x1A is read
    # again, and the end stays where it was.
    (b"$x$\x1a$Id: b $", []),
    (b"$Id: a $x$\x1a$Id: b $", [b"$Id: a $"]),
    (b"$x$$Id: a $\x1a$Id: b $", [b"$Id: a $"]),
]

# The files of the options cases, and the listing of a.c.
OPTION_FILES = {b"a.c": b"/* $Id: a.c 1.1 $ */\n", b"none.c": b"int x;\n"}
A_LISTING = header(b"a.c") + keyword_lines(b"$Id: a.c 1.1 $")

HELP_CASES = [
    # arguments, lines before the help
    ([b"-?"], b""),
    ([b"-q?"], b""),
    ([b"-Q", b"-?"], b""),
    ([b"-?x"], b""),
    ([b"-x?"], unknown_flag(b"x")),
    ([b"-x?", b"missing.c"], unknown_flag(b"x")),
    ([b"-a", b"-B?c", b"-d"], unknown_flag(b"a") + unknown_flag(b"B")),
    ([b"-?", b"a.c", b"missing.c"], b""),
    ([b"-", b"-?"], b""),
]

OPTION_CASES = [
    # arguments, output without the banner, standard error, status
    ([b"-q", b"none.c"], header(b"none.c"), b"", 0),
    ([b"-Q", b"none.c"], header(b"none.c"), b"", 0),
    ([b"-qq", b"none.c"], header(b"none.c"), b"", 0),
    ([b"-q", b"-q", b"none.c"], header(b"none.c"), b"", 0),
    ([b"none.c"], header(b"none.c"), no_keywords(b"none.c"), 0),
    ([b"-X", b"none.c"], unknown_flag(b"X") + header(b"none.c"),
     no_keywords(b"none.c"), 0),
    ([b"-q", b"-x", b"none.c"], unknown_flag(b"x") + header(b"none.c"),
     b"", 0),
    ([b"--", b"a.c"], unknown_flag(b"-") + A_LISTING, b"", 0),
    ([b"-1*", b"a.c"], unknown_flag(b"1") + unknown_flag(b"*") + A_LISTING,
     b"", 0),
    ([b"-", b"a.c"], A_LISTING, b"", 0),
    ([b"-", b"-q", b"-", b"none.c"], header(b"none.c"), b"", 0),
    # The first name ends the options.
    ([b"a.c", b"-q"], A_LISTING + NL + not_found(b"-q"), b"", 1),
    ([b"none.c", b"-q"], header(b"none.c") + NL + not_found(b"-q"),
     no_keywords(b"none.c"), 1),
    ([b"a.c", b"-"], A_LISTING + NL + not_found(b"-"), b"", 1),
    ([b"a.c", b"-?"], A_LISTING + NL + not_found(b"-?"), b"", 1),
    # Quiet leaves the not-found message alone.
    ([b"-q", b"missing.c"], not_found(b"missing.c"), b"", 1),
]

# The files of the list cases (None: a directory).
LIST_FILES = {b"a.c": b"$Id: a $Date: d $$Log: l $", b"b.h": b"nothing here",
              b"c.txt": b"$Source: c $", b"dir": None}
_A = header(b"a.c") + keyword_lines(b"$Id: a $", b"$Log: l $")
_B = header(b"b.h")
_C = header(b"c.txt") + keyword_lines(b"$Source: c $")
LIST_CASES = [
    # arguments, output without the banner, warnings, status
    ([b"a.c", b"b.h", b"c.txt"], _A + NL + _B + NL + _C, no_keywords(b"b.h"), 0),
    ([b"c.txt", b"a.c"], _C + NL + _A, b"", 0),
    ([b"a.c", b"a.c"], _A + NL + _A, b"", 0),
    ([b"b.h", b"b.h"], _B + NL + _B, no_keywords(b"b.h") + no_keywords(b"b.h"),
     0),
    ([b"-q", b"b.h", b"a.c"], _B + NL + _A, b"", 0),
    # A name that can't be opened ends the run; the empty line after the
    # file before it stands, and later names are not processed.
    ([b"a.c", b"missing.c"], _A + NL + not_found(b"missing.c"), b"", 1),
    ([b"a.c", b"MISSING", b"c.txt"], _A + NL + not_found(b"missing"), b"", 1),
    ([b"b.h", b"missing.c", b"nope.c"], _B + NL + not_found(b"missing.c"),
     no_keywords(b"b.h"), 1),
    ([b"missing.c", b"a.c"], not_found(b"missing.c"), b"", 1),
    ([b"a.c", b"dir", b"c.txt"], _A + NL + not_found(b"dir"), b"", 1),
    ([b"dir"], not_found(b"dir"), b"", 1),
    ([b"a.c", b"DIR\\"], _A + NL + not_found(b"dir\\"), b"", 1),
    ([b"a.c", b"."], _A + NL + not_found(b"."), b"", 1),
    ([b"a.c", b""], _A + NL + not_found(b""), b"", 1),
]


# Runs whose standard output fails: arguments, standard input, warnings
# before the error. The files are a.c, none.c and big.c (3000 strings).
OUTPUT_FAILURE_CASES = [
    ([b"a.c"], b"", b""),
    ([b"-q", b"a.c"], b"", b""),
    ([b"none.c", b"a.c"], b"", no_keywords(b"none.c")),
    ([b"big.c", b"a.c"], b"", b""),
    ([b"-?"], b"", b""),
    ([b"-x"], b"$Id: s $", b""),
    ([], b"", NO_INPUT_KEYWORDS),
    ([], b"$Id: s $\n" * 3000, b""),
]

# The keyword strings of a file whose listing outgrows a 4 KB output buffer
# but not a 64 KB one.
HELD_BACK_LINES = [b"$Id: f%04d.c 1.%d 1994/03/12 10:00:00 kwp Exp $" % (i, i % 97)
                   for i in range(150)]


def readme_listing():
    """The lines of the README block that starts with the `make run` prompt."""
    with open(os.path.join(harness.ROOT, "README.md"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("$ make run"))
    end = lines.index("```", start)
    return lines[start + 1:end]
