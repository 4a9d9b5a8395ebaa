#!/usr/bin/env python3
"""Closing lines of scripts/test.sh from the JUnit files of its ctest stages: which tests were
skipped and why, then the counts. A skipped test says why in its output: GoogleTest's line after
"Skipped", or the end-to-end tests' "skipped: <why>"."""

import re
import sys
import xml.etree.ElementTree as ET


def reason(output):
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped") and i + 1 < len(lines):
            return lines[i + 1].strip()
        if line.startswith("skipped: "):
            return line[len("skipped: "):].strip()
    return "no reason given"


NEEDS = (("root", r"\broot\b|cannot mount"), ("FUSE", r"\bFUSE\b"))


def needs(why):
    """What a skipped test lacked that the machine could give it."""
    return {n for n, rx in NEEDS if re.search(rx, why)}


def main(files):
    passed = failed = 0
    lacking, lacked = 0, set()  # tests that needed root or FUSE, and which of the two
    others = {}
    for f in files:
        for case in ET.parse(f).getroot().iter("testcase"):
            if case.find("skipped") is not None or case.get("status") in ("notrun", "disabled"):
                why = reason(case.findtext("system-out") or "")
                if n := needs(why):
                    lacking += 1
                    lacked |= n
                else:
                    k = "run inside another test" if why.startswith("run by ") else why
                    others[k] = others.get(k, 0) + 1
            elif case.find("failure") is not None or case.get("status") == "fail":
                failed += 1
            else:
                passed += 1
    skipped = lacking + sum(others.values())
    stages = "every stage passed (ASan+UBSan suite, TSan concurrent tests, fuzzers)"
    if skipped:
        parts = [(lacking, "need " + " or ".join(n for n, _ in NEEDS if n in lacked))] if lacking else []
        parts += sorted(((n, k) for k, n in others.items()), key=lambda p: (-p[0], p[1]))
        why = ", ".join(f"{n} {k}" if k.startswith(("need ", "run ")) else f"{n}: {k}" for n, k in parts)
        print(f"test.sh: {stages}; {skipped} test{'s' if skipped != 1 else ''} skipped: {why}")
    else:
        print(f"test.sh: {stages}; no test skipped")
    print(f"test.sh: {passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))


if __name__ == "__main__":
    main(sys.argv[1:])
