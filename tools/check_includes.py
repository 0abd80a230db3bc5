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

Also checks that each header of include/tarvik/app/<folder>/ declares its
own entities in namespace tarvik::app::<folder> (or one nested in it), so
that a name's namespace says which folder it lives in. A block in another
namespace may hold only forward declarations of that namespace's types.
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

# Headers whose declarations stand in another namespace, and why.
NAMESPACE_EXCEPTIONS = {
    # The writer's overloads of `write` for the payload records (json/) and
    # the readout (readout/) are found through the writer's namespace, so the
    # writer lives in the namespace of the JSON records it writes.
    "runtime/json_writer.hpp": "tarvik::app::json",
}
NAMESPACE_OPEN = re.compile(r'^\s*namespace\s*([\w:]*)\s*\{')
FORWARD = re.compile(r'^\s*(template\s*<[^>]*>\s*)?(struct|class|union|enum\s+class|enum)\s+\w+(\s*:\s*[\w:]+)?\s*;\s*(//.*)?$')
def code_lines(text: str):
    """(number, line) of the code: comments, literals and preprocessor lines taken out."""
    in_block = False
    for number, raw in enumerate(text.splitlines(), 1):
        out = []
        quote = None
        i = 0
        while i < len(raw):
            ch = raw[i]
            if in_block:
                if raw.startswith("*/", i):
                    in_block = False
                    i += 1
            elif quote:
                if ch == "\\":
                    i += 1
                elif ch == quote:
                    quote = None
                    out.append(ch)
            elif raw.startswith("//", i):
                break
            elif raw.startswith("/*", i):
                in_block = True
                i += 1
            else:
                if ch in "\"'":
                    quote = ch
                out.append(ch)
            i += 1
        line = "".join(out)
        if not line.strip().startswith("#"):
            yield number, line


def namespace_faults(app: Path):
    """Declarations of each app header that stand outside its folder's namespace."""
    faults = []
    for header in sorted((app / "include/tarvik/app").glob("*/*.hpp")):
        rel = header.relative_to(app / "include/tarvik/app")
        own = NAMESPACE_EXCEPTIONS.get(rel.as_posix(), f"tarvik::app::{rel.parts[0]}")
        stack = []  # (name, brace depth outside it)
        depth = 0
        for number, line in code_lines(header.read_text(encoding="utf-8")):
            opened = NAMESPACE_OPEN.match(line)
            if opened:
                stack.append((opened.group(1), depth))
                depth += 1
                continue
            where = "::".join(name for name, _ in stack if name)
            if line.strip() and depth == (stack[-1][1] + 1 if stack else 0) and line.strip() != "}":
                # a declaration directly in the innermost namespace
                inside = where == own or where.startswith(own + "::")
                if not inside and not (stack and FORWARD.match(line)):
                    shown = where or "the global namespace"
                    faults.append(f"include/tarvik/app/{rel}:{number}: declares in {shown}, not {own}: {line.strip()}")
                    stack.clear()
                    break  # one line per header is enough to find it
            for ch in line:
                if ch == "{":
                    depth += 1
                elif ch == "}":
                    depth -= 1
                    if stack and depth == stack[-1][1]:
                        stack.pop()
    return faults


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
    faults += namespace_faults(app)
    cycle = find_cycle(edges)
    if cycle:
        faults.append("a cycle between folders: " + " -> ".join(cycle))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} fault(s): includes against the direction of the subsystems, or declarations outside their folder's namespace")
        return 1
    print(f"include direction: {len(files)} files checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
