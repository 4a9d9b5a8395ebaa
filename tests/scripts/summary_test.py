#!/usr/bin/env python3
"""scripts/summary.py over the JUnit file of a real ctest run: a small project whose tests pass,
skip the way GoogleTest does, or skip the way the end-to-end tests do (exit code 77)."""

import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def gtest_skip(why):
    return f"[ RUN      ] A.B\nx_test.cpp:9: Skipped\n{why}\n[  SKIPPED ] A.B (0 ms)\n", 0


CASES = [
    ("nothing skipped", [("[       OK ] A.B\n", 0), ("[       OK ] A.C\n", 0)],
     ["test.sh: every stage passed (ASan+UBSan suite, TSan concurrent tests, fuzzers); no test skipped",
      "test.sh: 2 passed, 0 failed"]),
    ("skips of every kind", [
        ("[       OK ] A.B\n", 0),
        gtest_skip("needs root to drop to another user"),
        gtest_skip("bind mounts need root: Operation not permitted"),
        gtest_skip("FUSE mount unavailable: fusermount3 failed"),
        gtest_skip("run by A.Parent"),
        ("skipped: Xvfb is missing (scripts/deps.sh installs it)\n", 77),
    ], ["test.sh: every stage passed (ASan+UBSan suite, TSan concurrent tests, fuzzers); 5 tests skipped: "
        "3 need root or FUSE, 1: Xvfb is missing (scripts/deps.sh installs it), 1 run inside another test",
        "test.sh: 1 passed, 0 failed, 5 skipped"]),
]


def junit_of(tmp, tests):
    """Runs the tests under ctest, each printing its text and exiting with its code."""
    src, build = os.path.join(tmp, "src"), os.path.join(tmp, "build")
    os.makedirs(src)
    lines = ["cmake_minimum_required(VERSION 3.25)", "project(fixture LANGUAGES NONE)", "enable_testing()"]
    for i, (text, code) in enumerate(tests):
        out = os.path.join(src, f"t{i}.txt")
        with open(out, "w") as f:
            f.write(text)
        lines.append(f'add_test(NAME t{i} COMMAND sh -c "cat {out}; exit {code}")')
        # As gtest_discover_tests and the end-to-end tests mark theirs.
        lines.append(f'set_tests_properties(t{i} PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]" '
                     'SKIP_RETURN_CODE 77)')
    with open(os.path.join(src, "CMakeLists.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    subprocess.run(["cmake", "-S", src, "-B", build, "-G", "Ninja"], check=True, capture_output=True)
    junit = os.path.join(tmp, "junit.xml")
    subprocess.run(["ctest", "--test-dir", build, "--output-junit", junit], check=True, capture_output=True)
    return junit


def main():
    failures = 0
    for name, tests, want in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            junit = junit_of(tmp, tests)
            got = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "summary.py"), junit],
                                 check=True, capture_output=True, text=True).stdout.splitlines()
        if got != want:
            failures += 1
            print(f"{name}:\n  got  {got}\n  want {want}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
