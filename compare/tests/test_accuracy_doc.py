#!/usr/bin/env python3
"""docs/accuracy.md against this build: every row a fresh zolcompare run
printed (the recordings CI compares) must stand in the document's table of
every recording as printed, cell for cell, so that a change that moves a
figure fails here until `scripts/compare --doc` writes the document again.

    test_accuracy_doc.py TABLE... DOC   compare (each TABLE: a zolcompare's output)
    test_accuracy_doc.py                the comparer's own cases
"""
import sys
import unittest

SECTION = "## Every recording"


def rows(lines):
    """{(recording, kind, program): cells} of a table's body rows."""
    out = {}
    for line in lines:
        if not line.startswith("| ") or line.startswith("| recording |"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split(" | ")]
        if len(cells) >= 4:
            out[tuple(cells[:3])] = cells
    return out


def document_rows(text):
    """The rows of the document's table of every recording (the section up to
    the next heading)."""
    lines = text.split("\n")
    if SECTION not in lines:
        return None
    body = []
    for line in lines[lines.index(SECTION) + 1:]:
        if line.startswith("#"):
            break
        body.append(line)
    return rows(body)


def faults(table, doc_text, doc_name="docs/accuracy.md"):
    fresh = rows(table.split("\n"))
    if not fresh:
        return ["the fresh run printed no rows"]
    written = document_rows(doc_text)
    if written is None:
        return ["%s has no \"%s\" section" % (doc_name, SECTION)]
    found = []
    for key, cells in fresh.items():
        if key not in written:
            found.append("%s has no row %s; this build gives | %s |" % (doc_name, " | ".join(key), " | ".join(cells)))
        elif written[key] != cells:
            found.append("%s says | %s |; this build gives | %s |" % (doc_name, " | ".join(written[key]),
                                                                      " | ".join(cells)))
    return found


class Comparer(unittest.TestCase):
    HEAD = "| recording | kind | program | epochs | solved | fixed | horizontal RMS (m) | vertical RMS (m) |\n" \
           "|---|---|---|---|---|---|---|---|\n"
    SPP = "| s | single point | receiver BESTPOSA | 301 | 301 | - | 0.695 | 0.566 |\n"
    RTK = "| s | RTK | rtkreplay | 301 | 301 | 100.0 % | 0.001 | 0.001 |\n"
    PEER = "## RTK through a peer\n\n| recording | base stream | rover | epochs |\n|---|---|---|---|\n" \
           "| s | RTK | rtkreplay | 1 |\n"

    def doc(self, body):
        return "# Accuracy\n\n- source: commit x\n\n" + SECTION + "\n\n" + self.HEAD + body + "\n" + self.PEER

    def test_cases(self):
        moved = self.SPP.replace("0.566", "0.559")
        cases = [
            ("the same rows", self.HEAD + self.SPP + self.RTK, self.doc(self.SPP + self.RTK), []),
            ("the document holds more rows", self.HEAD + self.RTK,
             self.doc(self.SPP + self.RTK + "| k | RTK | rtkreplay | 360 | 360 | 100.0 % | - | - |\n"), []),
            ("a figure moved", self.HEAD + self.SPP + self.RTK, self.doc(moved + self.RTK),
             ["says | s | single point | receiver BESTPOSA | 301 | 301 | - | 0.695 | 0.559 |; this build gives"
              " | s | single point | receiver BESTPOSA | 301 | 301 | - | 0.695 | 0.566 |"]),
            ("a row missing (the through-peer table does not count)", self.HEAD + self.SPP + self.RTK,
             self.doc(self.SPP), ["has no row s | RTK | rtkreplay"]),
            ("a note in place of figures", self.HEAD + "| s | RTK | - | the base position is unknown |\n",
             self.doc("| s | RTK | - | nothing to pair |\n"), ["says | s | RTK | - | nothing to pair |"]),
            ("no section", self.HEAD + self.SPP, "# Accuracy\n\n" + self.HEAD + self.SPP, ["no \"## Every recording\""]),
            ("no fresh rows", "zolcompare: cannot run\n", self.doc(self.SPP), ["printed no rows"]),
        ]
        for what, table, doc, words in cases:
            with self.subTest(what):
                found = faults(table, doc)
                self.assertEqual(len(words), len(found), found)
                for w, f in zip(words, found):
                    self.assertIn(w, f)


def main(argv):
    if len(argv) == 1:
        unittest.main(argv=argv[:1])
    if len(argv) < 3:
        print("usage: test_accuracy_doc.py [TABLE... DOC]", file=sys.stderr)
        return 2
    table = ""
    for path in argv[1:-1]:
        with open(path) as f:
            table += f.read()
    with open(argv[-1]) as f:
        doc = f.read()
    found = faults(table, doc)
    for line in found:
        print(line)
    if found:
        print("the figures of this build are not those of docs/accuracy.md: run scripts/compare --doc and commit "
              "the document with the change that moved them")
        return 1
    print("docs/accuracy.md holds this build's %d rows" % len(rows(table.split("\n"))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
