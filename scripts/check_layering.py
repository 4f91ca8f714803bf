#!/usr/bin/env python3
"""Fails when a source file breaks the layering of the tree.

  scripts/check_layering.py [SOURCE_ROOT]

Each folder may include only its own headers and those of the folders
below it: platform < core < net, storage < peer < engine < shell < ui,
dialogs < apps. net and storage are siblings and never include each other.
tests/, bench/ and apps/ may include anything. The engine folders and shell/
never include a GUI toolkit header (wx/, gtk/, gdk/) nor the desktop
folders; the desktop folders (ui/, dialogs/) reach the engine only through
shell/, never including an engine folder's header (net/, storage/, peer/,
engine/); and conditional compilation (#if, #ifdef, #ifndef) lives only in
platform/. Every breach is printed as file:line: reason; the exit status is
1 when there is one.
"""
import os
import re
import sys

# Rank of each layer; folders of one rank are siblings.
RANKS = {
    "platform": 0,
    "core": 1,
    "net": 2,
    "storage": 2,
    "peer": 3,
    "engine": 4,
    "shell": 5,
    "ui": 6,
    "dialogs": 6,
}
# ui/ and dialogs/ are the desktop program's two window libraries over the
# same shell; the main frame opens the dialogs, so the two may share.
SIBLINGS_MAY_SHARE = {frozenset(("ui", "dialogs"))}
# Folders whose files may include anything.
FREE = {"tests", "bench", "apps"}
NO_GUI = {"platform", "core", "net", "storage", "peer", "engine", "shell"}
GUI_FOLDERS = {"ui", "dialogs"}
# What the desktop folders see of the engine is what shell/ gives them.
ENGINE_FOLDERS = {"net", "storage", "peer", "engine"}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
CONDITIONAL_RE = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif|elifdef|elifndef)\b")
GUI_HEADER_RE = re.compile(r"^(wx|gtk|gdk)/")


def source_files(root):
    for top in sorted(os.listdir(root)):
        path = os.path.join(root, top)
        if top.startswith(".") or not os.path.isdir(path):
            continue
        # Build folders (any folder CMake configured) are not sources.
        if top.startswith("build") or os.path.exists(os.path.join(path, "CMakeCache.txt")):
            continue
        for folder, dirs, files in os.walk(path):
            dirs[:] = sorted(
                d for d in dirs
                if not d.startswith(".") and
                not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield top, os.path.join(folder, name)


def included_folder(root, source, quote, target):
    """The top folder an include names, or None when it names none of ours."""
    if quote == '"' and (target.startswith("./") or target.startswith("../")):
        resolved = os.path.relpath(os.path.normpath(os.path.join(os.path.dirname(source), target)),
                                   root)
        first = resolved.split(os.sep)[0]
    else:
        first = target.split("/")[0] if "/" in target else None
    return first if first in RANKS or first in FREE else None


def may_include(folder, other):
    if folder == other or folder in FREE:
        return True
    if other in FREE:
        return False
    if folder not in RANKS:
        return True
    if RANKS[other] < RANKS[folder]:
        return True
    return RANKS[other] == RANKS[folder] and frozenset((folder, other)) in SIBLINGS_MAY_SHARE


def check_file(root, top, path):
    problems = []
    rel = os.path.relpath(path, root)
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    for number, line in enumerate(lines, 1):
        where = f"{rel}:{number}"
        if top != "platform" and CONDITIONAL_RE.match(line):
            problems.append(f"{where}: conditional compilation outside platform/: {line.strip()}")
        m = INCLUDE_RE.match(line)
        if not m:
            continue
        quote, target = m.groups()
        if top in NO_GUI and GUI_HEADER_RE.match(target):
            problems.append(f"{where}: GUI toolkit header in {top}/: {target}")
            continue
        other = included_folder(root, path, quote, target)
        if other is None:
            continue
        if top in NO_GUI and other in GUI_FOLDERS:
            problems.append(f"{where}: {top}/ includes the desktop folder {other}/: {target}")
        elif top in GUI_FOLDERS and other in ENGINE_FOLDERS:
            problems.append(
                f"{where}: {top}/ includes the engine folder {other}/ (reach it through shell/): {target}")
        elif not may_include(top, other):
            problems.append(f"{where}: {top}/ may not include {other}/ (it is not below): {target}")
    return problems


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    problems = []
    count = 0
    for top, path in source_files(root):
        count += 1
        problems.extend(check_file(root, top, path))
    for p in problems:
        print(p)
    print(f"layering: {count} files, {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
