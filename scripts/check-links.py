#!/usr/bin/env python3
"""Checks that every relative link in README.md and docs/*.md names a file
that exists, pictures included, and that a link to a heading of a Markdown
file (file.md#heading, or #heading within the page) names a heading that is
there, as GitHub makes its anchors. Links to http(s) and mailto addresses are
not followed. Prints each broken link with its file and line and exits 1 when
there is one.

    check-links.py [SOURCE_DIR]
"""

import os
import re
import sys
import urllib.parse

# [text](target) and ![alt](target), the target optionally in <>, optionally
# followed by a title; and reference definitions, [name]: target.
INLINE_LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*(<[^>]*>|[^)\s]+)(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)")
FENCE = re.compile(r"^\s{0,3}(```|~~~)")
CODE_SPAN = re.compile(r"`+[^`]*`+")
EXTERNAL = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")
HEADING = re.compile(r"^\s{0,3}#{1,6}\s+(.*?)\s*#*\s*$")


def documents(root):
    """README.md and every .md file under docs/, as paths from the root."""
    found = ["README.md"]
    for directory, _, files in os.walk(os.path.join(root, "docs")):
        found += [os.path.relpath(os.path.join(directory, name), root) for name in sorted(files) if name.endswith(".md")]
    return found


def outside_fences(text):
    """The lines outside fenced code blocks, with their numbers."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
        elif not fenced:
            yield number, line


def links(text):
    for number, line in outside_fences(text):
        # A link written as code is no link.
        line = CODE_SPAN.sub("", line)
        for match in INLINE_LINK.finditer(line):
            yield number, match.group(1)
        reference = REFERENCE.match(line)
        if reference:
            yield number, reference.group(1)


def anchor(heading):
    """The anchor GitHub gives a heading: lower case, punctuation but hyphens
    and underscores dropped, spaces made hyphens."""
    heading = re.sub(r"`|\*\*|__|\[([^\]]*)\]\([^)]*\)", lambda match: match.group(1) or "", heading)
    heading = heading.strip().lower()
    heading = re.sub(r"[^\w\- ]", "", heading)
    return heading.replace(" ", "-")


def anchors(path):
    """Every heading's anchor in a Markdown file; a second heading of the
    same text gets -1, a third -2, as GitHub numbers them."""
    seen = {}
    result = set()
    text = open(path, encoding="utf-8").read()
    for _, line in outside_fences(text):
        heading = HEADING.match(line)
        if not heading:
            continue
        name = anchor(heading.group(1))
        count = seen.get(name, 0)
        seen[name] = count + 1
        result.add(name if count == 0 else f"{name}-{count}")
    return result


def check(root, document):
    faults = []
    source = os.path.join(root, document)
    text = open(source, encoding="utf-8").read()
    for number, target in links(text):
        target = target.strip("<>")
        if EXTERNAL.match(target):
            continue
        path, _, fragment = target.partition("#")
        path = urllib.parse.unquote(path)
        where = os.path.normpath(os.path.join(os.path.dirname(source), path)) if path else source
        if not os.path.exists(where):
            faults.append(f"{document}:{number}: {target}: no file {os.path.relpath(where, root)}")
            continue
        if fragment and where.endswith(".md") and urllib.parse.unquote(fragment) not in anchors(where):
            faults.append(f"{document}:{number}: {target}: no heading #{fragment} in {os.path.relpath(where, root)}")
    return faults


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    faults = []
    checked = 0
    for document in documents(root):
        faults += check(root, document)
        checked += 1
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"links: every relative link of {checked} documents names what is there")
    return 0


if __name__ == "__main__":
    sys.exit(main())
