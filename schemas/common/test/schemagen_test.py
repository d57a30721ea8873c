#!/usr/bin/env python3
"""Checks that the schema generator refuses faulty descriptions with a
message naming the line, and accepts a small good one."""

import os
import subprocess
import sys
import tempfile
import unittest

GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "schemagen.py")

GOOD = """namespace demo
sequence Outer both
0 name string
1 inner Inner nullable
2 node Node owned
choice Inner decode
0 number int
1 register string cpp=registerValue
choice Node both
0 leaf int
1 next Outer owned
"""

# (description, text the error must contain)
BAD = [
    ("namespace d\nsequence A both\n1 x int\n", ":3: id 1 where 0 was expected"),
    ("namespace d\nsequence A both\n0 x int\n2 y int\n", ":4: id 2 where 1 was expected"),
    ("namespace d\nsequence A both\n0 x int\n0 y int\n", ":4: id 0 where 1 was expected"),
    ("namespace d\nsequence A both\n0 x Missing\n", ":3: unknown type 'Missing'"),
    ("namespace d\nsequence A both\n0 x int\n1 x int\n", ":4: member 'x' named twice"),
    ("namespace d\nsequence A both\n0 register int\n", ":3: 'register' is a C++ keyword"),
    ("namespace d\nsequence A sideways\n", ":2: expected: sequence <Name>"),
    ("namespace d\nsequence A both\nsequence A both\n", ":3: type 'A' declared twice"),
    ("namespace d\nchoice A both\n", ":2: choice 'A' has no selections"),
    ("namespace d\nsequence A both\n0 x int owned\n", ":3: only a type of this schema can be owned"),
    ("namespace d\nsequence A both\n0 x int array nullable\n", ":3: at most one of"),
    ("namespace d\nsequence A both\n0 a B\nsequence B both\n0 b A array\n",
     "holds itself by value"),
    ("namespace d\nsequence A both\n0 a A owned\n", ":2: building 'A' would build itself"),
    ("sequence A both\n", ":1: missing namespace line"),
    ("namespace d\n0 x int\n", ":2: member line before any type line"),
    ("namespace d\nsequence A both\n0 reset int\n", ":3: accessor name 'reset' is taken"),
]


def run(description):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "demo.schema")
        with open(path, "w") as f:
            f.write(description)
        result = subprocess.run([sys.executable, GENERATOR, path, "demo", folder],
                                capture_output=True, text=True)
        outputs = sorted(name for name in os.listdir(folder) if name != "demo.schema")
        return result.returncode, result.stderr, outputs


class GeneratorTest(unittest.TestCase):
    def test_good_description_gives_three_files(self):
        code, errors, outputs = run(GOOD)
        self.assertEqual(0, code, errors)
        self.assertEqual(["demo_messages.cpp", "demo_messages.h", "demo_typelist.h"], outputs)

    def test_bad_descriptions_are_refused_with_their_line(self):
        for description, expected in BAD:
            with self.subTest(expected=expected):
                code, errors, outputs = run(description)
                self.assertEqual(1, code)
                self.assertIn(expected, errors)
                self.assertEqual([], outputs)


if __name__ == "__main__":
    unittest.main()
