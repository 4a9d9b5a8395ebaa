#!/usr/bin/env python3
"""Lists the functions, types and enumerators declared in one package's headers
(src/<package>/...) whose names differ only in the case of the first letter;
exits 1 on a pair that is not in KNOWN. Usage: case_pairs.py SOURCE_DIR"""
import pathlib, re, sys, collections

# Pairs kept on purpose, by package and capitalised name: a public name beside
# a std-like member of another class (size, empty, close, run, ...) or an
# accessor named after the type it returns.
KNOWN = {
    "base/Cancel", "base/Cancelled", "base/Field", "base/Handle", "base/Status",
    "desktop/Color", "desktop/Run",
    "index/Add", "index/Close", "index/Empty", "index/Open", "index/Path", "index/Record", "index/Shared",
    "index/Size", "index/Snapshot",
    "ntfs/Bytes",
    "scan/Handle", "scan/Run",
}

KEYWORDS = {"return", "if", "while", "for", "switch", "sizeof", "alignof", "decltype", "noexcept", "static_assert",
            "operator", "requires", "throw", "co_return", "new", "delete", "case", "else", "do"}
root = pathlib.Path(sys.argv[1]) / "src"

def strip(text):
    text = re.sub(r'//[^\n]*|/\*.*?\*/', ' ', text, flags=re.S)
    text = re.sub(r'R"(\w*)\(.*?\)\1"', '""', text, flags=re.S)
    text = re.sub(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', '""', text)
    return re.sub(r'template\s*<[^;{}]*?>\s*(?=\w)', ' ', text)  # template parameters are local

TYPE = re.compile(r'\b(?:struct|class|union|enum(?:\s+class)?)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)\s*(?:final\s*)?[:{;]'
                  r'|\busing\s+(\w+)\s*=')
FUNC = re.compile(r'(?:[\w>&*]|::)\s+[&*]*(?:~?)(\w+)\s*\(')
ENUM = re.compile(r'\benum(?:\s+class)?\s+\w+\s*(?::\s*[\w:]+\s*)?\{([^}]*)\}')

declared = collections.defaultdict(set)  # (package, name) -> headers
for header in sorted(root.rglob("*.h")):
    text = strip(header.read_text())
    rel = str(header.relative_to(root))
    names = {a or b for a, b in TYPE.findall(text)}
    for m in FUNC.finditer(text):
        before = text[:m.start(1)].split()[-1:] or [""]
        if m.group(1) not in KEYWORDS and before[0] not in KEYWORDS:
            names.add(m.group(1))
    for body in ENUM.findall(text):
        names.update(re.findall(r'(?:^|,)\s*(\w+)', body))
    for n in names:
        declared[(rel.split("/")[0], n)].add(rel)

bad = 0
for pkg, name in sorted(declared):
    other = name[0].lower() + name[1:]
    if name[0].isupper() and (pkg, other) in declared:
        known = f"{pkg}/{name}" in KNOWN
        bad += not known
        where = lambda n: ", ".join(sorted(declared[(pkg, n)]))
        print(f"{'' if known else 'NEW '}{name} ({where(name)}) / {other} ({where(other)})")
sys.exit(1 if bad else 0)
