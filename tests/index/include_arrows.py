#!/usr/bin/env python3
"""Lists the include arrows between src/index and its subfolders; exits 1 when
they include each other in a circle. Usage: include_arrows.py SOURCE_DIR"""
import pathlib, re, sys
root = pathlib.Path(sys.argv[1]) / "src" / "index"
inc = re.compile(r'^\s*#\s*include\s+"index/([^"]+)"', re.M)
def room(rel):  # "" for the package root, else the subfolder
    parts = pathlib.PurePosixPath(rel).parts
    return parts[0] if len(parts) > 1 else ""
arrows = {}
for f in sorted(root.rglob("*")):
    if f.suffix not in (".h", ".cpp"): continue
    src = room(f.relative_to(root).as_posix())
    for target in inc.findall(f.read_text()):
        dst = room(target)
        if dst != src:
            arrows.setdefault((src, dst), []).append(f"{f.relative_to(root)} -> index/{target}")
name = lambda r: r or "index"
for (a, b), why in sorted(arrows.items()):
    print(f"{name(a)} -> {name(b)}: {len(why)}")
# Rooms on a cycle of arrows: those that reach themselves again.
graph = {}
for a, b in arrows:
    graph.setdefault(a, set()).add(b)
def reaches(start):
    seen, todo = set(), list(graph.get(start, ()))
    while todo:
        r = todo.pop()
        if r not in seen:
            seen.add(r)
            todo.extend(graph.get(r, ()))
    return seen
looped = sorted(r for r in graph if r in reaches(r))
for (a, b), why in sorted(arrows.items()):
    if a in looped and b in looped:
        for w in why: print(f"CYCLE {name(a)} -> {name(b)}: {w}")
sys.exit(1 if looped else 0)
