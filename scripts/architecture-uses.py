#!/usr/bin/env python3
"""Keeps the "Uses: ..." end of each folder's entry in docs/architecture.md
equal to what the folder's sources include: tests and what only tests use
(*_test.cc, *_testing.*, *_test.h, test_*, fake_*, test mains and helpers)
aside, since the map is of the program. The folders are named in the order of
their entries on the page; a note in brackets after a folder's name is kept
while the folder is still used. An entry that uses more than twice as many of
the folders below it (scripts/layers.txt) as it leaves out reads "all below
but ..." and names those left out.
Usage: architecture-uses.py [--write] [root]
Without --write it prints each entry that disagrees and exits 1."""
import os
import re
import sys

TEST_SUPPORT = re.compile(r"(^(test|fake)_|_test\.(h|cc)$|_testing\.(h|cc)$|_test_(main|helper)\.cc$)")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([A-Za-z0-9_.-]+)/', re.M)
ENTRY = re.compile(r"^- `(?:src/)?([A-Za-z0-9_-]+)/`")
ALL_BELOW = "all below but "


def read_ranks(root):
    """The layer of each folder, the lowest 0: the file lists the highest first."""
    layers = []
    with open(os.path.join(root, "scripts", "layers.txt")) as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if words:
                layers.append(words)
    return {folder: len(layers) - 1 - i for i, words in enumerate(layers) for folder in words}


def folder_of(rel):
    parts = rel.split("/")
    if parts[0] == "proto":
        return "proto"
    if parts[0] == "src" and len(parts) > 2:
        return parts[1]
    return None


def read_uses(root):
    """For each folder, the other folders its non-test sources include."""
    uses = {}
    for top in ("src", "proto"):
        for dirpath, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if not name.endswith((".h", ".cc")) or TEST_SUPPORT.search(name):
                    continue
                path = os.path.join(dirpath, name)
                folder = folder_of(os.path.relpath(path, root))
                if folder is None:
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    found = set(INCLUDE.findall(f.read()))
                found.discard(folder)
                uses.setdefault(folder, set()).update(found)
    return uses


def parse_items(text):
    """The folders of a "Uses" text with their notes: "a (note), b" -> {a: " (note)", b: ""}."""
    items, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        elif c == "," and depth == 0:
            items.append(text[start:i])
            start = i + 1
    items.append(text[start:])
    notes = {}
    for item in items:
        item = item.strip()
        m = re.match(r"([A-Za-z0-9_-]+)(.*)$", item)
        if m:
            notes[m.group(1)] = m.group(2).rstrip()
    return notes


def uses_text(folder, used, order, ranks, old):
    """The generated text after "Uses: ", without the closing full stop."""
    if not used:
        return "nothing"
    position = {name: i for i, name in enumerate(order)}
    # A folder with no entry goes last, by name: the layer check names it anyway.
    key = lambda name: (position.get(name, len(order)), name)
    below = [f for f in order if f in ranks and folder in ranks and ranks[f] < ranks[folder]]
    if used <= set(below):
        left_out = [f for f in below if f not in used]
        if left_out and 2 * len(left_out) < len(used):
            return ALL_BELOW + ", ".join(left_out)
    notes = {} if old.startswith("all below") else parse_items(old)
    return ", ".join(name + notes.get(name, "") for name in sorted(used, key=key))


def main(argv):
    write = "--write" in argv
    rest = [a for a in argv if a != "--write"]
    root = rest[0] if rest else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    page = os.path.join(root, "docs", "architecture.md")
    with open(page) as f:
        lines = f.read().split("\n")
    ranks = read_ranks(root)
    uses = read_uses(root)
    order = [m.group(1) for m in map(ENTRY.match, lines) if m]

    wrong = 0
    for n, line in enumerate(lines):
        m = ENTRY.match(line)
        at = line.rfind(" Uses: ")
        if not m or at < 0 or not line.endswith("."):
            continue
        folder = m.group(1)
        old = line[at + len(" Uses: "):-1]
        new = uses_text(folder, uses.get(folder, set()), order, ranks, old)
        if new == old:
            continue
        wrong += 1
        lines[n] = line[:at] + " Uses: " + new + "."
        if not write:
            print(f"docs/architecture.md:{n + 1}: {folder}/ Uses: {old}.\n  the includes say: {new}.", file=sys.stderr)
    if write:
        if wrong:
            with open(page, "w") as f:
                f.write("\n".join(lines))
        print(f"architecture uses: {wrong} entries rewritten")
        return 0
    if wrong:
        print(f"architecture uses: {wrong} entries disagree with the includes;"
              " run scripts/architecture-uses.py --write", file=sys.stderr)
        return 1
    print("architecture uses: every entry names what its folder includes")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
