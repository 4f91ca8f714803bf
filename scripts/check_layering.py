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
engine/) nor naming the engine's task objects (they go by task id); the
task manager's global (g_taskManager) and class are named only in engine/
and apps/ (shell/ reaches tasks through engine/task_api.h; tests/ may still
install a manager to build a task); no other global the engine declares is
named above it (shell/ reaches the engine through engine/engine_api.h and
engine/task_api.h); and conditional compilation (#if, #ifdef, #ifndef) lives only in
platform/. No two units include each other, directly or through others (a
unit is a header with its .cpp files; a .cpp without a header of its own
belongs to the headers that declare the classes it defines members of).
Every breach is printed as file:line: reason; the exit status is 1 when
there is one.
"""
import os
import re
import sys
from collections import deque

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
# The engine's task objects, which the desktop folders reach by task id
# through shell/ and never hold (not even declared ahead).
ENGINE_TASK_RE = re.compile(r"\b(CTask|CMakerTask|CTaskManager|CPreparedAdd)\b")
# The task manager is the engine's own: the folders above it go through the
# engine's operations by task id (engine/task_api.h), the programs make it.
# tests/ may still install one to build a task.
TASK_MANAGER_RE = re.compile(r"\b(g_taskManager|CTaskManager)\b")
TASK_MANAGER_FOLDERS = {"engine", "apps", "tests"}
# The engine's other globals (each `extern ... g_name;` in a header of
# engine/) are its own as well: the folders above it call engine/engine_api.h.
ABOVE_ENGINE = {"shell", "ui", "dialogs"}
ENGINE_GLOBAL_RE = re.compile(r"^\s*extern\b[^;(]*\b(g_\w+)\s*;")
# Files older than that rule that name it still, each to be moved or
# changed; let pass only while they do. None is left.
KNOWN_TASK_MANAGER_USES = set()
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
HEADER_SUFFIXES = (".h", ".hpp")
# Include cycles older than their check, each to be broken; a cycle is let
# pass only while all its units are those of one of these. None is left.
KNOWN_CYCLES = []

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
CONDITIONAL_RE = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif|elifdef|elifndef)\b")
GUI_HEADER_RE = re.compile(r"^(wx|gtk|gdk)/")
# A member defined at the start of a line: "void CTask::Start(", "CTask::~CTask(".
MEMBER_DEFINITION_RE = re.compile(r"^[A-Za-z_][\w:<>,\s*&]*?\b(\w+)::~?\w+\s*\(")
CLASS_RE = re.compile(r"^\s*(?:class|struct)\s+(\w+)\b[^;]*$")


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


def engine_globals(sources):
    """The globals the engine's headers declare, but the task manager's."""
    names = set()
    for rel, lines in sources.items():
        if rel.startswith("engine" + os.sep) and rel.endswith(HEADER_SUFFIXES):
            for line in lines:
                m = ENGINE_GLOBAL_RE.match(line)
                if m and not TASK_MANAGER_RE.search(m.group(1)):
                    names.add(m.group(1))
    return names


def check_file(root, top, path, lines, globals_re=None):
    problems = []
    rel = os.path.relpath(path, root)
    for number, line in enumerate(lines, 1):
        where = f"{rel}:{number}"
        if top != "platform" and CONDITIONAL_RE.match(line):
            problems.append(f"{where}: conditional compilation outside platform/: {line.strip()}")
        named = ENGINE_TASK_RE.search(line) if top in GUI_FOLDERS else None
        if named:
            problems.append(f"{where}: {top}/ names the engine's {named.group(1)} "
                            f"(reach tasks by id through shell/): {line.strip()}")
        elif top not in TASK_MANAGER_FOLDERS and rel not in KNOWN_TASK_MANAGER_USES:
            named = TASK_MANAGER_RE.search(line)
            if named:
                door = "shell/" if top in GUI_FOLDERS else "engine/task_api.h"
                problems.append(f"{where}: {top}/ names the engine's {named.group(1)} "
                                f"(reach tasks by id through {door}): {line.strip()}")
        named = globals_re.search(line) if globals_re and top in ABOVE_ENGINE else None
        if named:
            problems.append(f"{where}: {top}/ names the engine's global {named.group(1)} "
                            f"(reach the engine through engine/engine_api.h): {line.strip()}")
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


def included_file(sources, rel, target):
    """The tree file a quoted include names, or None."""
    here = os.path.dirname(rel)
    if target.startswith("./") or target.startswith("../"):
        candidates = [os.path.normpath(os.path.join(here, target))]
    else:
        candidates = [os.path.normpath(target), os.path.normpath(os.path.join(here, target))]
    for candidate in candidates:
        if candidate in sources:
            return candidate
    return None


def units_of_files(sources):
    """The unit (path without suffix) of each file; a .cpp may join several."""
    stem = lambda rel: os.path.splitext(rel)[0]
    header_stems = {stem(r) for r in sources if r.endswith(HEADER_SUFFIXES)}
    declared = {}
    for rel, lines in sources.items():
        if rel.endswith(HEADER_SUFFIXES):
            for line in lines:
                m = CLASS_RE.match(line)
                if m:
                    declared.setdefault((os.path.dirname(rel), m.group(1)), stem(rel))
    units = {}
    for rel, lines in sources.items():
        if stem(rel) in header_stems:
            units[rel] = {stem(rel)}
            continue
        owners = set()
        for line in lines:
            m = MEMBER_DEFINITION_RE.match(line)
            if m and (os.path.dirname(rel), m.group(1)) in declared:
                owners.add(declared[(os.path.dirname(rel), m.group(1))])
        units[rel] = owners or {stem(rel)}
    return units


def unit_graph(sources):
    """unit -> {included unit: "file:line" of the first include found}."""
    units = units_of_files(sources)
    graph = {}
    for rel, lines in sources.items():
        for number, line in enumerate(lines, 1):
            m = INCLUDE_RE.match(line)
            if not m or m.group(1) != '"':
                continue
            target = included_file(sources, rel, m.group(2))
            if target is None:
                continue
            for unit in units[rel]:
                for other in units[target]:
                    if other != unit:
                        graph.setdefault(unit, {}).setdefault(other, f"{rel}:{number}")
    return graph


def strong_components(graph):
    """The groups of two or more units that reach each other (Tarjan, without recursion)."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    nodes = sorted(set(graph) | {w for edges in graph.values() for w in edges})
    for start in nodes:
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, {}))))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = len(index)
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, {})))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = set()
                while True:
                    unit = stack.pop()
                    on_stack.discard(unit)
                    group.add(unit)
                    if unit == node:
                        break
                if len(group) > 1:
                    groups.append(group)
    return groups


def cycle_through(graph, group):
    """One shortest cycle inside a group, as (unit, "file:line" of its include of the next)."""
    start = min(group)
    came_from = {}
    queue = deque([start])
    while queue:
        unit = queue.popleft()
        for other in sorted(graph.get(unit, {})):
            if other not in group:
                continue
            if other == start:
                path = [(unit, graph[unit][start])]
                while unit != start:
                    previous = came_from[unit]
                    path.append((previous, graph[previous][unit]))
                    unit = previous
                return list(reversed(path))
            if other not in came_from:
                came_from[other] = unit
                queue.append(other)
    return []


def check_cycles(sources):
    problems = []
    graph = unit_graph(sources)
    groups = strong_components(graph)
    for group in groups:
        if any(group <= known for known in KNOWN_CYCLES):
            continue
        path = cycle_through(graph, group)
        hops = [f"{where}: {unit} includes {path[(i + 1) % len(path)][0]}"
                for i, (unit, where) in enumerate(path)]
        problems.append(f"include cycle of {len(group)} units ({', '.join(sorted(group))}):\n  " +
                        "\n  ".join(hops))
    for known in KNOWN_CYCLES:
        if not any(group <= known for group in groups):
            print(f"note: the known include cycle {', '.join(sorted(known))} is gone: "
                  "drop it from KNOWN_CYCLES")
        elif not any(group == known for group in groups):
            print(f"note: the known include cycle {', '.join(sorted(known))} has shrunk: "
                  "narrow it in KNOWN_CYCLES")
    return problems


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    problems = []
    sources = {}
    files = list(source_files(root))
    for top, path in files:
        with open(path, encoding="utf-8", errors="replace") as f:
            sources[os.path.relpath(path, root)] = f.read().splitlines()
    names = engine_globals(sources)
    globals_re = re.compile(r"\b(" + "|".join(sorted(names)) + r")\b") if names else None
    for top, path in files:
        problems.extend(check_file(root, top, path, sources[os.path.relpath(path, root)],
                                   globals_re))
    count = len(sources)
    for rel in sorted(KNOWN_TASK_MANAGER_USES):
        if not any(TASK_MANAGER_RE.search(line) for line in sources.get(rel, [])):
            print(f"note: {rel} no longer names the task manager: "
                  "drop it from KNOWN_TASK_MANAGER_USES")
    problems.extend(check_cycles(sources))
    for p in problems:
        print(p)
    print(f"layering: {count} files, {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
