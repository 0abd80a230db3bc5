#!/usr/bin/env python3
"""Checks the direction of every include between tarvik-app's subsystems.

Usage: check_includes.py <tarvik-app folder>

A subsystem is a folder of src/ (and of include/tarvik/app/). A file may
include its own subsystem and those before it in ORDER; the start-up and
the command-line modes do not include one another; the self-test builds on the start-up. The window shell is
apart: only the start-up, the self-test and the shell's own probe reach it,
and it reaches nothing of the application but the call types (calls/),
which it shares with the commands.
Prints each offending include as file:line and exits 1; also refuses source
files loose at the top of src/ and any cycle between folders.
"""
import re
import sys
from pathlib import Path

# Lowest first. Each step may include every step before it.
ORDER = [
    ["calls"],  # the window's call types, which the shell shares
    ["runtime"],
    ["engine"],
    ["release"],
    ["model"],
    ["json"],  # the payload records' readers and writers: after the model they describe
    ["readout"],
    ["commands"],
    ["startup", "headless"],
    ["selftest"],  # fills in the start-up's self-test hooks and drives its windows
]
SHELL = "shell"
# Who may include the shell, besides the shell itself.
SHELL_USERS = {"startup", "selftest", "shell_probe"}
# What the shell may include of the application (header-only).
SHELL_REACHES = ("calls/",)

LEVEL = {name: i for i, names in enumerate(ORDER) for name in names}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]tarvik/app/([^">]+)[">]')


def subsystem_of(app: Path, path: Path):
    rel = path.relative_to(app).parts
    if rel[0] == "src" and len(rel) > 2:
        return rel[1]
    if rel[:3] == ("include", "tarvik", "app") and len(rel) > 4:
        return rel[3]
    if rel[0] in ("shell_probe", "page_probe", "web_extension"):
        return rel[0]
    if rel == ("main.cpp",):
        return "main"
    return None


def allowed(source: str, target_path: str):
    """None when `source` may include tarvik/app/`target_path`, else why not."""
    target = target_path.split("/")[0] if "/" in target_path else None
    if target is None:
        return "a header loose at the top of include/tarvik/app"
    if source in ("main", "shell_probe", "page_probe"):
        # The program and the shell's test program join everything.
        return None
    if target == SHELL:
        if source == SHELL or source in SHELL_USERS:
            return None
        return f"only {', '.join(sorted(SHELL_USERS))} reach the shell"
    if source == SHELL:
        return None if target_path.startswith(SHELL_REACHES) else "the shell reaches nothing of the application but calls/"
    if target not in LEVEL:
        return f"unknown subsystem {target}"
    if source not in LEVEL:
        return f"unknown subsystem {source}"
    if source == target:
        return None
    if LEVEL[target] < LEVEL[source]:
        return None
    if LEVEL[target] == LEVEL[source]:
        return f"{source} and {target} stand side by side and do not include each other"
    return f"{source} comes before {target} (order: {' <- '.join('/'.join(n) for n in ORDER)})"


def find_cycle(edges):
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    app = Path(sys.argv[1]).resolve()
    faults = []
    for loose in sorted((app / "src").glob("*.cpp")):
        faults.append(f"{loose.relative_to(app)}:1: a source file loose at the top of src/")
    for loose in sorted((app / "include/tarvik/app").glob("*.hpp")):
        faults.append(f"{loose.relative_to(app)}:1: a header loose at the top of include/tarvik/app/")
    edges = {}
    files = [p for p in app.rglob("*") if p.suffix in (".cpp", ".hpp") and "tests" not in p.relative_to(app).parts]
    for path in sorted(files):
        source = subsystem_of(app, path)
        if source is None:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target_path = match.group(1)
            why = allowed(source, target_path)
            if why:
                faults.append(f"{path.relative_to(app)}:{number}: includes tarvik/app/{target_path}: {why}")
            target = target_path.split("/")[0]
            if "/" in target_path and target != source:
                edges.setdefault(source, set()).add(target)
    cycle = find_cycle(edges)
    if cycle:
        faults.append("a cycle between folders: " + " -> ".join(cycle))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the direction of the subsystems")
        return 1
    print(f"include direction: {len(files)} files checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
