#!/usr/bin/env python3
"""Every table of the README, CHANGELOG.md and docs/ renders: a header row,
then a delimiter row of as many cells, with a blank line before the table (a
table right under a line of text takes that line for its header). The README
stays a front page: at most 250 lines, the first command to type within its
first 60, no date, commit id or load figure. Dated runs live in the
documents the tools write and in CHANGELOG.md only: the hand-written ones
in docs/ carry none either. Every link of the README and docs/ to a file of
the tree leads to one."""
import os
import re
import sys
import unittest

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
README = os.path.join(TOP, "README.md")
DOCS = os.path.join(TOP, "docs")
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


# A calendar date, a commit id (seven or more hex digits with a digit and a
# letter among them), a clock time or a load figure.
DATED = [
    (re.compile(r"\b(19|20)\d\d-[01]\d-[0-3]\d\b"), "a date"),
    (re.compile(r"\b\d{1,2} (January|February|March|April|May|June|July|August|September|October|November|December) (19|20)\d\d\b"), "a date"),
    (re.compile(r"\b(?=[0-9a-f]*[0-9])(?=[0-9a-f]*[a-f])[0-9a-f]{7,40}\b"), "a commit id"),
    (re.compile(r"\b[0-2]?\d:[0-5]\d( ?UTC)\b"), "a clock time"),
    (re.compile(r"load average|\bload \d"), "a load figure"),
]
FIRST_COMMAND = re.compile(r"^    \$ nc -C ")
LINK = re.compile(r"\]\(([^)#\s]+)(#[^)]*)?\)")


def dated_faults(lines):
    found = []
    for n, line in enumerate(lines, 1):
        for pattern, what in DATED:
            # A checksum in an example's output is no commit id.
            if what == "a commit id" and line.startswith("    "):
                continue
            if pattern.search(line):
                found.append("line %d: %s: %s" % (n, what, line.strip()))
    return found


def front_page_faults(text):
    found = []
    lines = text.split("\n")
    if len(lines) > 251 or (len(lines) == 251 and lines[-1] != ""):
        found.append("%d lines: a front page of at most 250" % (len(lines) - (lines[-1] == "")))
    first = next((i + 1 for i, l in enumerate(lines) if FIRST_COMMAND.match(l)), None)
    if first is None or first > 60:
        found.append("the first command to type (\"    $ nc -C ...\") is not within the first 60 lines")
    return found + dated_faults(lines)


def link_faults(path, text):
    found, fenced = [], False
    for n, line in enumerate(text.split("\n"), 1):
        if line.startswith("```"):
            fenced = not fenced
        if fenced or line.startswith("    "):
            continue
        for target, _ in LINK.findall(line):
            if "://" in target or target.startswith("mailto:"):
                continue
            if not os.path.exists(os.path.join(os.path.dirname(path), target)):
                found.append("%s line %d: a link to %s, which is not there" % (os.path.relpath(path, TOP), n, target))
    return found


def documents():
    paths = [README, os.path.join(TOP, "CHANGELOG.md")]
    if os.path.isdir(DOCS):
        paths += sorted(os.path.join(DOCS, f) for f in os.listdir(DOCS) if f.endswith(".md"))
    return paths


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

    def test_the_front_page_checker(self):
        short = "# T\n\n    $ nc -C 127.0.0.1 3001\n"
        cases = [
            (short, []),
            ("x\n" * 251, ["251 lines", "not within the first 60"]),
            ("x\n" * 70 + short, ["not within the first 60"]),
            (short + "run of 2026-12-16\n", ["a date"]),
            (short + "run of 17 December 2026\n", ["a date"]),
            (short + "commit 6ec8b0a\n", ["a commit id"]),
            (short + "from 03:05 UTC\n", ["a clock time"]),
            (short + "at load average 0.5\n", ["a load figure"]),
            (short + "the rover's 35.13469901 N and RTCM1005, cafe deadbeef\n", []),
        ]
        for text, words in cases:
            with self.subTest(text[-40:]):
                found = front_page_faults(text)
                self.assertEqual(len(words), len(found), found)
                for w, f in zip(words, found):
                    self.assertIn(w, f)

    def test_every_table_renders(self):
        for path in documents():
            with self.subTest(os.path.relpath(path, TOP)):
                with open(path) as f:
                    self.assertEqual([], faults(f.read()))

    def test_the_readme_is_a_front_page(self):
        with open(README) as f:
            self.assertEqual([], front_page_faults(f.read()))

    def test_dated_runs_live_in_the_changelog_and_the_generated_documents(self):
        # The documents the tools write carry their run's date, commit and
        # load in their header; the hand-written ones carry none.
        generated = {"accuracy.md", "benchmarks.md"}
        for path in documents()[2:]:
            if os.path.basename(path) in generated:
                continue
            with self.subTest(os.path.relpath(path, TOP)):
                with open(path) as f:
                    self.assertEqual([], dated_faults(f.read().split("\n")))

    def test_every_link_leads_to_a_file(self):
        found = []
        for path in documents():
            with open(path) as f:
                found += link_faults(path, f.read())
        self.assertEqual([], found)


if __name__ == "__main__":
    sys.exit(unittest.main())
