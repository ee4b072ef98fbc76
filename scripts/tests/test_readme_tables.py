#!/usr/bin/env python3
"""Every table of the README renders: a header row, then a delimiter row of
as many cells, with a blank line before the table (a table right under a
line of text takes that line for its header)."""
import os
import re
import sys
import unittest

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
DELIMITER = re.compile(r"^\|(\s*:?-+:?\s*\|)+\s*$")


def cells(row):
    # A cell may hold an escaped bar or code with a bar in it.
    return len(re.split(r"(?<!\\)\|", re.sub(r"`[^`]*`", "x", row.strip()).strip("|")))


def tables(text):
    """(first line number, rows) of every table outside code blocks."""
    lines = text.split("\n")
    out, fenced, i = [], False, 0
    while i < len(lines):
        if lines[i].startswith("```"):
            fenced = not fenced
        if not fenced and lines[i].startswith("|"):
            j = i
            while j < len(lines) and lines[j].startswith("|"):
                j += 1
            out.append((i + 1, lines[i:j], lines[i - 1] if i > 0 else ""))
            i = j
            continue
        i += 1
    return out


def faults(text):
    found = []
    for line, rows, before in tables(text):
        if DELIMITER.match(rows[0]):
            found.append("line %d: a table without a header row" % line)
        elif len(rows) < 2 or not DELIMITER.match(rows[1]):
            found.append("line %d: a header row without a delimiter row under it" % line)
        elif cells(rows[0]) != cells(rows[1]):
            found.append("line %d: %d header cells over %d delimiter cells" % (line, cells(rows[0]), cells(rows[1])))
        elif before.strip():
            found.append("line %d: a table right under a line of text" % line)
    return found


class ReadmeTables(unittest.TestCase):
    def test_the_checker(self):
        cases = [
            ("| a | b |\n|---|---|\n| 1 | 2 |\n", []),
            ("text\n\n|---|---|\n| 1 | 2 |\n", ["without a header row"]),
            ("| a | b |\n| 1 | 2 |\n", ["without a delimiter row"]),
            ("| a | b | c |\n|---|---|\n", ["3 header cells over 2"]),
            ("text\n| a | b |\n|---|---|\n", ["right under a line of text"]),
            ("```\n|---|\n```\n", []),
            ("| a `x|y` | b |\n|---|---|\n", []),
        ]
        for text, words in cases:
            with self.subTest(text):
                found = faults(text)
                self.assertEqual(len(words), len(found), found)
                for w, f in zip(words, found):
                    self.assertIn(w, f)

    def test_every_readme_table_renders(self):
        with open(README) as f:
            self.assertEqual([], faults(f.read()))


if __name__ == "__main__":
    sys.exit(unittest.main())
