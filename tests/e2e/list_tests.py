# SPDX-License-Identifier: MIT
"""Prints the test methods of an end-to-end script, one Class.method a line,
as its main program takes them, without importing it (the script needs the
programs' environment): every test_ method of each class, inherited ones
from classes of the same script included. The build registers each with
ctest on its own.

    python3 tests/e2e/list_tests.py tests/e2e/test_NAME.py"""

import ast
import sys


def test_methods(source):
    classes = {node.name: node for node in ast.parse(source).body
               if isinstance(node, ast.ClassDef)}

    def methods(name):
        node = classes[name]
        own = [f.name for f in node.body
               if isinstance(f, ast.FunctionDef) and f.name.startswith("test")]
        for base in node.bases:
            if isinstance(base, ast.Name) and base.id in classes:
                own += [m for m in methods(base.id) if m not in own]
        return own

    return ["%s.%s" % (name, m) for name in classes for m in methods(name)]


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as f:
        print("\n".join(test_methods(f.read())))
