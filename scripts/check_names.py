#!/usr/bin/env python3
"""Checks the names of the program's code against the house's rules.

Runs clang-tidy's readability-identifier-naming (configured in .clang-tidy
at the root, with the allow-list of names the system's design gives) over
every translation unit of the program's libraries and programs in the
build's compile database, in parallel, and prints each refused name once
(a header is seen by many units). The tests' own files are left out: they
cost most of the time and name little that the program uses.

    check_names.py SOURCE_DIR BUILD_DIR [--jobs N] [--only REGEX]

--only checks the units whose path matches REGEX (a quick look at one's own
change; the test checks them all).

Exit 0 when every name passes, 1 when one does not, 77 (skipped) when
clang-tidy is not installed.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import time

FOLDERS = ("platform", "core", "net", "storage", "peer", "engine", "shell", "ui", "dialogs",
           "apps", "bench")
# Names of the platform the system was first written for, which the case
# rules cannot tell from ours: each has a name of this platform (IsMinimised,
# OnCommandUpdate, StartTimer / StopTimer, OnUpdate, availableCommit).
OLD_PLATFORM_NAMES = re.compile(
    r"\b(IsIconic|OnUpdateUi|SetTimer|KillTimer|Refresh_|availablePageFile|\w*PageFile)\b")
DIAGNOSTIC = re.compile(r"^(/[^:]+):(\d+):(\d+): (warning|error): (.*?)(?: \[([\w.,-]+)\])?$")


def find_clang_tidy():
    for name in ("clang-tidy", "clang-tidy-14"):
        path = shutil.which(name)
        if path:
            return path
    return None


def units(source, build):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    prefixes = tuple(os.path.join(source, folder) + os.sep for folder in FOLDERS)
    return sorted({os.path.realpath(e["file"]) for e in entries
                   if os.path.realpath(e["file"]).startswith(prefixes)})


def old_platform_names(source):
    found = []
    for folder in FOLDERS + ("tests",):
        for root, _, files in os.walk(os.path.join(source, folder)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(root, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        for m in OLD_PLATFORM_NAMES.finditer(line):
                            found.append((path, number, m.start() + 1,
                                          f"a name of another platform '{m.group(1)}'"))
    return found


def header_filter(source):
    # Every header of the tree's folders, as the units see them; system and
    # toolkit headers are not ours to name.
    escaped = re.sub(r"([.\[\](){}*+?|^$\\])", r"\\\1", source)
    return "^" + escaped + "/(" + "|".join(FOLDERS) + "|tests)/"


def check(tidy, build, headers, unit):
    run = subprocess.run([tidy, "--quiet", "-p", build, "--header-filter=" + headers, unit],
                         capture_output=True, text=True)
    found = []
    for line in run.stdout.splitlines():
        m = DIAGNOSTIC.match(line)
        if m:
            found.append((m.group(1), int(m.group(2)), int(m.group(3)), m.group(5)))
    # A unit clang cannot parse is a fault of the check, not a pass.
    if run.returncode != 0 and not found:
        found.append((unit, 0, 0, "clang-tidy failed: " + run.stderr.strip()[-400:]))
    return found


def main(argv):
    parser = argparse.ArgumentParser(description="Checks the names of the program's code.")
    parser.add_argument("source")
    parser.add_argument("build")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--only", default="")
    args = parser.parse_args(argv[1:])
    source, build, jobs = os.path.realpath(args.source), os.path.realpath(args.build), args.jobs
    tidy = find_clang_tidy()
    if not tidy:
        print("clang-tidy is not installed (scripts/deps.sh test installs it): skipped")
        return 77
    todo = [unit for unit in units(source, build) if re.search(args.only, unit)]
    if not todo:
        print("no unit of the program in " + os.path.join(build, "compile_commands.json"))
        return 1
    start = time.monotonic()
    refused = set()

    def report(found):
        for path, line, column, text in sorted(set(found) - refused):
            print(f"{os.path.relpath(path, source)}:{line}:{column}: {text}", flush=True)
        refused.update(found)

    report(old_platform_names(source))
    headers = header_filter(source)
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for found in pool.map(lambda unit: check(tidy, build, headers, unit), todo):
            report(found)
    cpu = os.times()
    print(f"{len(todo)} units, {jobs} at a time: {time.monotonic() - start:.0f} s, "
          f"{cpu.children_user + cpu.children_system:.0f} s of CPU; "
          f"{len(refused)} names refused")
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
