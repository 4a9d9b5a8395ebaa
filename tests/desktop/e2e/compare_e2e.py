#!/usr/bin/env python3
"""Saves a scan of a generated tree from the command line, changes the tree,
starts the real ostrel on it under Xvfb and opens Tools → Compare with Saved
Scan as a user does, typing the saved file's path into the file dialog. The
dialog lists the changed entries by folder and by largest files, as a screen
reader has them. Screenshots stay in the output folder."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y import accessibility_bus, accessibles, objects  # noqa: E402
from commands_e2e import gone, has, key  # noqa: E402
from exports_e2e import answer_dialog  # noqa: E402
from scan_e2e import BUS_LAUNCHER, Ostrel, label_matching, make_tree, under_xvfb_with_a_bus, window_named  # noqa: E402
from tree_e2e import click, extents, named  # noqa: E402
from window_e2e import wait_for  # noqa: E402


STATUSES = ("New", "Only in previous scan", "Grown", "Shrunk", "Unchanged", "Modified")


def rows():
    """The comparison's rows as {name: status}: its status column is the last of five cells, and the
    views behind the dialog have no such cells."""
    cells = [n for r, n, _ in objects(showing_only=True) if r == "table cell"]
    return {cells[i - 4]: c for i, c in enumerate(cells) if i >= 4 and c in STATUSES}


def button(name):
    for a in accessibles(showing_only=True):
        try:
            # A segment of the mode control is a checkable button: a check box to a screen reader.
            if a.get_name() == name and a.get_role_name() in ("push button", "check box"):
                return a
        except Exception:  # a widget that went while we looked
            pass
    return None


def press(name):
    b = wait_for(f"the {name!r} button", lambda: button(name), 10)
    x, y, w, h = extents(b)
    click(x + w // 2, y + h // 2)


def main():
    binary, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    under_xvfb_with_a_bus([os.path.abspath(__file__), binary, out])
    os.makedirs(out, exist_ok=True)
    with accessibility_bus(BUS_LAUNCHER), tempfile.TemporaryDirectory(prefix="ostrel-e2e-compare-") as work:
        tree = os.path.join(work, "tree")
        make_tree(tree)
        saved = os.path.join(work, "before.ostrel")
        subprocess.run([binary, "-scan", tree, "-save", saved, "-quiet"], check=True, capture_output=True)
        assert os.path.getsize(saved) > 0
        # Between the scans: a file added, a folder removed, a file grown.
        with open(os.path.join(tree, "added.bin"), "wb") as f:
            f.write(b"y" * 50000)
        shutil.rmtree(os.path.join(tree, "src"))
        with open(os.path.join(tree, "docs", "file0.dat"), "ab") as f:
            f.write(b"z" * 20000)
        with Ostrel(binary, out, "compare", [tree]) as o:
            wid = wait_for("the scan's window title", lambda: window_named(f"{tree} - Ostrel"), 60)
            wait_for("the completion message", label_matching(r"Scan completed in .+\."), 20)
            key(wid, "alt+t")
            item = wait_for("the Compare item", lambda: named("menu item", "Compare with Saved Scan…"), 10)
            x, y, w, h = extents(item)
            click(x + w // 2, y + h // 2)
            answer_dialog(o, "Compare with Saved Scan", saved, "open")
            wait_for("the comparison", label_matching(r"Changes since before\.ostrel \(.+\)"), 20)
            want = {"added.bin": "New", "src": "Only in previous scan", "docs": "Grown"}
            wait_for("the changed folders", lambda: rows() == want, 20)
            o.shot("by-folder")
            press("Largest Changed Files")
            want = {os.path.join(tree, "added.bin"): "New", os.path.join(tree, "docs", "file0.dat"): "Grown"}
            want.update({os.path.join(tree, "src", f"file{i}.dat"): "Only in previous scan" for i in range(3)})
            wait_for("the changed files", lambda: rows() == want, 20)
            wait_for("the totals", label_matching(r"Files below this folder: 1 added .+ 3 removed .+ 1 grew .+"), 10)
            o.shot("largest-files")
            key(wid, "Escape")
            wait_for("the dialog to close", gone("push button", "Copy List"), 10)
            assert not has("label", "Comparing…")()
            o.close(wid)
    print(f"screenshots in {out}")


if __name__ == "__main__":
    main()
