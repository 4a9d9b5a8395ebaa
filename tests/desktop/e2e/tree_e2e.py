#!/usr/bin/env python3
"""Starts the real ostrel on a generated tree under Xvfb and browses it as a
user does, reading the folder tree's rows and the status line through the
accessibility tree: the root and its children sorted by size, Right and Left
and Shift+Right and Shift+Left opening and closing folders, a click on the
Name header sorting by name, the selection summary of two rows, and the
breadcrumb of a deep folder leading back to the root. A second tree holds a
name with line breaks and one with a right-to-left override: each shows every
character in place. Screenshots stay in the output folder."""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y import accessibility_bus, accessibles  # noqa: E402
from scan_e2e import BUS_LAUNCHER, Ostrel, label_matching, under_xvfb_with_a_bus, window_named  # noqa: E402
from window_e2e import wait_for  # noqa: E402


def make_tree(root):
    """Folders whose order by size differs from their order by name."""
    layout = {
        "alpha/a.txt": 1_000,
        "bravo/b1.bin": 60_000,
        "bravo/b2.bin": 50_000,
        "bravo/deep1/deep2/deep3/bottom.dat": 40_000,
        "charlie/c.bin": 20_000,
        "charlie/inner/i.bin": 10_000,
        "zulu.bin": 15_000,
    }
    for rel, size in layout.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"\0" * size)


def named(role, name):
    for a in accessibles():
        try:
            if a.get_role_name() == role and a.get_name() == name:
                return a
        except Exception:
            pass
    return None


def extents(a):
    from gi.repository import Atspi
    e = a.get_extents(Atspi.CoordType.SCREEN)
    return e.x, e.y, e.width, e.height


def tree_rows():
    """The Name column of the folder tree, top to bottom."""
    from gi.repository import Atspi
    t = named("table", "Folder tree")
    if t is None:
        return None
    return [Atspi.Table.get_accessible_at(t, r, 0).get_name() for r in range(Atspi.Table.get_n_rows(t))]


def rows_are(want):
    return lambda: tree_rows() == want


def key(wid, *keys):
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
    subprocess.run(["xdotool", "key", "--delay", "60"] + list(keys), check=True)


def click(x, y):
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True)


def browse(binary, out, tree):
    # No treemap, no types panel: the tree has the window to itself.
    with Ostrel(binary, out, "tree", [tree], {"ShowTreemap": False, "ShowTypes": False}) as o:
        wid = wait_for("the scan's window title", lambda: window_named(f"{tree} - Ostrel"), 60)
        by_size = [tree, "bravo", "charlie", "zulu.bin", "alpha"]
        wait_for("the root and its children by size", rows_are(by_size), 20)
        o.shot("sorted-by-size")

        # The root is open, so Right moves to its first child; the status line names it.
        key(wid, "Right")
        wait_for("bravo in the status line", label_matching(re.escape(tree) + r"/bravo  ·  .+  ·  3 files"), 20)
        key(wid, "Right")
        opened = [tree, "bravo", "b1.bin", "b2.bin", "deep1", "charlie", "zulu.bin", "alpha"]
        wait_for("bravo opened by Right", rows_are(opened), 10)
        o.shot("right")
        key(wid, "Left")
        wait_for("bravo closed by Left", rows_are(by_size), 10)
        key(wid, "shift+Right")
        subtree = [tree, "bravo", "b1.bin", "b2.bin", "deep1", "deep2", "deep3", "bottom.dat", "charlie", "zulu.bin",
                   "alpha"]
        wait_for("bravo's whole subtree opened by Shift+Right", rows_are(subtree), 10)
        o.shot("shift-right")
        key(wid, "shift+Left")
        wait_for("the subtree closed by Shift+Left", rows_are(by_size), 10)
        key(wid, "Right")
        wait_for("bravo opened again, the folders below it closed", rows_are(opened), 10)
        key(wid, "Left")
        wait_for("bravo closed again", rows_are(by_size), 10)

        # A click on the Name header sorts by name.
        from gi.repository import Atspi
        table = named("table", "Folder tree")
        cell = Atspi.Table.get_accessible_at(table, 0, 0)
        tx, ty, _, _ = extents(table)
        cx, cy, _, _ = extents(cell)
        click(cx + 30, ty + (cy - ty) // 2)
        wait_for("the children by name", rows_are([tree, "alpha", "bravo", "charlie", "zulu.bin"]), 10)
        o.shot("sorted-by-name")

        # Two rows selected: the status line sums them up.
        key(wid, "Home", "Down", "shift+Down")
        summary = wait_for("the selection summary", label_matching(r"2 selected · [0-9.]+ (B|KiB|MiB)"), 10)
        assert summary == "2 selected · 147.5 KiB", summary  # alpha's 1,000 and bravo's 150,000 bytes
        o.shot("selection")

        # Into a deep folder by its typed path, then back up by the root's breadcrumb.
        deep = os.path.join(tree, "bravo", "deep1", "deep2")
        key(wid, "ctrl+l")
        wait_for("the location input", lambda: named("text", "Location") is not None and
                 extents(named("text", "Location"))[2] > 0, 10)
        subprocess.run(["xdotool", "type", "--delay", "5", deep], check=True)
        key(wid, "Return")
        wait_for("the deep folder as the tree's top row", rows_are(["deep2", "deep3"]), 10)
        o.shot("deep-folder")
        crumbs = wait_for("the breadcrumbs", lambda: next(
            (a for a in accessibles() if a.get_role_name() == "filler" and a.get_name() == "Location" and
             extents(a)[2] > 0), None), 10)
        x, y, _, h = extents(crumbs)
        click(x + 6, y + h // 2)
        wait_for("the root again, after its breadcrumb", rows_are([tree, "alpha", "bravo", "charlie", "zulu.bin"]),
                 10)
        o.shot("back-at-root")
        o.close(wid)


def odd_names(binary, out, tree):
    """Control and direction characters in names are shown, not obeyed."""
    os.makedirs(os.path.join(tree, "dir\nwith\nnewlines"))
    with open(os.path.join(tree, "dir\nwith\nnewlines", "inner.bin"), "wb") as f:
        f.write(b"\0" * 30_000)
    with open(os.path.join(tree, "rtl_\u202eexe.txt"), "wb") as f:
        f.write(b"\0" * 10_000)
    with Ostrel(binary, out, "tree-names", [tree], {"ShowTreemap": False, "ShowTypes": False}) as o:
        wid = wait_for("the scan's window title", lambda: window_named(f"{tree} - Ostrel"), 60)
        wait_for("both names with their characters shown",
                 rows_are([tree, "dir\u240awith\u240anewlines", "rtl_\ufffdexe.txt"]), 20)
        o.shot("control-and-direction-characters")
        o.close(wid)


def main():
    binary, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    under_xvfb_with_a_bus([os.path.abspath(__file__), binary, out])
    os.makedirs(out, exist_ok=True)
    with accessibility_bus(BUS_LAUNCHER), tempfile.TemporaryDirectory(prefix="ostrel-e2e-tree-") as work:
        tree = os.path.join(work, "tree")
        make_tree(tree)
        browse(binary, out, tree)
        odd_names(binary, out, os.path.join(work, "names"))
    print(f"screenshots in {out}")


if __name__ == "__main__":
    main()
