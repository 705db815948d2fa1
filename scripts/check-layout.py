#!/usr/bin/env python3
"""Holds the tree to the map in docs/architecture.md ("Layout"): every folder
of the tree is in the map and every folder of the map is in the tree; a
folder of the program includes only its own headers and those of the folders
its row says it may include; the named rules below hold whatever the rows
say; system socket headers appear under ui/system/ alone; the core includes
neither Qt nor a system header. Prints each fault and exits 1 when there is
one.

    check-layout.py [SOURCE_DIR]
"""

import os
import re
import sys

# The folders whose sources are checked, and the top-level folders that are
# no part of the map: git's and the build's own.
PROGRAM_ROOTS = ("core", "ui", "resources")
NOT_MAPPED = re.compile(r"^(\.git|build.*)$")

# Headers that make system socket calls possible.
SOCKET_HEADERS = re.compile(r"^(sys/socket\.h|netinet/.*|arpa/inet\.h|netdb\.h|ifaddrs\.h|net/if\.h|"
                            r"linux/.*|winsock2?\.h|ws2tcpip\.h|iphlpapi\.h)$")
# What the core may not include: the toolkit and the system's own headers.
NOT_IN_CORE = re.compile(r"^(Q[A-Za-z]*|Qt.*/.*|unistd\.h|fcntl\.h|poll\.h|signal\.h|sys/.*|netinet/.*|"
                         r"arpa/.*|netdb\.h|ifaddrs\.h|net/.*|linux/.*|windows\.h|winsock2?\.h|ws2tcpip\.h)$")

# The map, relative to the source folder.
MAP = os.path.join("docs", "architecture.md")

# Folders that never include another, each with its reason, so that a row
# widened by mistake does not undo a split that matters.
NEVER_INCLUDES = (
    ("ui/cli", "ui/dialogkit", "the command line opens no dialog"),
    ("ui/cli", "ui/terminal",
     "the command line stands on ui/endpoint, beside the window: a change for the window must not break a command"),
)

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.MULTILINE)
SOURCE = re.compile(r"\.(cpp|h)$")


def read_map(path):
    """The map's rows: folder -> the folders it may include."""
    text = open(path, encoding="utf-8").read()
    section = re.search(r"^## Layout\n(.*?)(?=^## |\Z)", text, re.MULTILINE | re.DOTALL)
    if not section:
        sys.exit(f"{path}: no '## Layout' section")
    rows = {}
    for line in section.group(1).splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) < 4 or not cells[0].startswith("`"):
            continue
        allowed = re.findall(r"`([^`]+)`", cells[-1])
        for folder in re.findall(r"`([^`]+)`", cells[0]):
            rows[folder.rstrip("/")] = [name.rstrip("/") for name in allowed]
    return rows


def tree_folders(root):
    """The top-level folders, and every folder below core/, ui/ and
    resources/ that holds a source file."""
    folders = set()
    for entry in os.listdir(root):
        if os.path.isdir(os.path.join(root, entry)) and not NOT_MAPPED.match(entry):
            folders.add(entry)
    for top in PROGRAM_ROOTS:
        for directory, _, files in os.walk(os.path.join(root, top)):
            if any(SOURCE.search(name) for name in files):
                folders.add(os.path.relpath(directory, root))
    return folders


def may_include(folder, rows, mapped):
    """The folders a folder's row allows, a trailing /* standing for every
    mapped folder below it."""
    allowed = {folder}
    for name in rows.get(folder, []):
        if name.endswith("/*"):
            allowed |= {other for other in mapped if other.startswith(name[:-1])}
        else:
            allowed.add(name)
    return allowed


def check_sources(root, rows):
    faults = []
    mapped = set(rows)
    for top in PROGRAM_ROOTS:
        for directory, _, files in os.walk(os.path.join(root, top)):
            folder = os.path.relpath(directory, root)
            allowed = may_include(folder, rows, mapped)
            for name in sorted(files):
                if not SOURCE.search(name):
                    continue
                path = os.path.join(folder, name)
                text = open(os.path.join(root, path), encoding="utf-8").read()
                for kind, header in INCLUDE.findall(text):
                    faults += check_include(root, folder, path, kind, header, allowed)
    return faults


def check_include(root, folder, path, kind, header, allowed):
    if kind == "<":
        if SOCKET_HEADERS.match(header) and not folder.startswith("ui/system"):
            return [f"{path}: <{header}> outside ui/system/"]
        if folder.startswith("core") and NOT_IN_CORE.match(header):
            return [f"{path}: the core includes <{header}>"]
        return []
    if os.path.exists(os.path.join(root, folder, header)):
        target = os.path.normpath(os.path.join(folder, os.path.dirname(header)))
    else:
        target = os.path.dirname(header)
    for includer, included, reason in NEVER_INCLUDES:
        if folder == includer and (target == included or target.startswith(included + "/")):
            return [f'{path}: "{header}": {includer}/ never includes {included}/: {reason}']
    if target not in allowed:
        return [f'{path}: "{header}": {folder}/ may not include {target}/']
    return []


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    rows = read_map(os.path.join(root, MAP))
    faults = []
    tree = tree_folders(root)
    faults += [f"{MAP}: the map has no row for {folder}/" for folder in sorted(tree - set(rows))]
    faults += [f"{MAP}: the map names {folder}/, which is not in the tree" for folder in sorted(set(rows) - tree)]
    faults += check_sources(root, rows)
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"layout: {len(rows)} folders in the map, includes downwards only")
    return 0


if __name__ == "__main__":
    sys.exit(main())
