#!/usr/bin/env python3
"""Starts the real ostrel on a generated tree under Xvfb and uses the file
list as a user does: a query typed into the search box lists the matching
files, the Extensions view sorts by a header click, duplicate mode shows the
group of a known copy, and a Show/Hide filter changes the tree's totals.
Rows are read through the accessibility tree; screenshots stay in the output
folder."""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y import accessibility_bus  # noqa: E402
from scan_e2e import BUS_LAUNCHER, Ostrel, under_xvfb_with_a_bus, window_named  # noqa: E402
from tree_e2e import click, extents, key, named, tree_rows  # noqa: E402
from window_e2e import wait_for  # noqa: E402


def make_tree(root):
    layout = {
        "logs/app.log": 2_000_000,
        "logs/huge.log": 3_000_000,
        "logs/small.log": 1_000,
        "data/big.bin": 5_000_000,
        "data/other.txt": 2_000_000,
        "dupA/copy.dat": 50_000,
        "dupB/copy.dat": 50_000,
        "notes.md": 500,
    }
    for rel, size in layout.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"\1" * size)


def column_title(t, c):
    from gi.repository import Atspi
    title = Atspi.Table.get_column_description(t, c) or ""
    if not title:
        h = Atspi.Table.get_column_header(t, c)
        title = h.get_name() if h is not None else ""
    return title


def table_column(name, want_col):
    """The texts of one column of a table, by its header title."""
    from gi.repository import Atspi
    t = named("table", name)
    if t is None:
        return None
    cols = Atspi.Table.get_n_columns(t)
    col = next((c for c in range(cols) if column_title(t, c) == want_col), None)
    if col is None:
        return None
    return [Atspi.Table.get_accessible_at(t, r, col).get_name() for r in range(Atspi.Table.get_n_rows(t))]


def showing(a):
    from gi.repository import Atspi
    try:
        return a is not None and a.get_state_set().contains(Atspi.StateType.SHOWING)
    except Exception:
        return False


def column_is(table, col, want):
    return lambda: table_column(table, col) == want


def header_click(table, title):
    from gi.repository import Atspi
    t = named("table", table)
    cols = Atspi.Table.get_n_columns(t)
    col = next(c for c in range(cols) if column_title(t, c) == title)
    cell = Atspi.Table.get_accessible_at(t, 0, col)
    _, ty, _, _ = extents(t)
    cx, cy, cw, _ = extents(cell)
    click(cx + cw // 2, ty + (cy - ty) // 2)


def use(binary, out, tree):
    with Ostrel(binary, out, "files", [tree], {"ShowTreemap": False, "ShowTypes": False}) as o:
        wid = wait_for("the scan's window title", lambda: window_named(f"{tree} - Ostrel"), 60)
        wait_for("the tree", lambda: (tree_rows() or [None])[0] == tree, 20)

        # A query typed into the search box: the matching files, largest first.
        box = next((a for a in __import__("tree_e2e").accessibles() if a.get_role_name() == "text" and
                    a.get_name() != "Location" and extents(a)[2] > 0), None)
        bx, by, bw, bh = extents(box)
        click(bx + bw // 2, by + bh // 2)
        time.sleep(0.3)
        subprocess.run(["xdotool", "type", "--delay", "40", "size:>1MB ext:log"], check=True)
        try:
            wait_for("the matching files", column_is("File list", "Name", ["huge.log", "app.log"]), 20)
        finally:
            o.shot("search-size-ext")
            print("file list:", table_column("File list", "Name"), file=sys.stderr)
        o.shot("search-size-ext")

        # A partly typed operator offers its completions under the box; Tab takes the first.
        subprocess.run(["xdotool", "type", "--delay", "40", " ty"], check=True)
        wait_for("the suggestions", lambda: showing(named("push button", "type:file, files only")), 10)
        o.shot("search-suggestions")
        subprocess.run(["xdotool", "key", "Tab"], check=True)
        from gi.repository import Atspi
        wait_for("the completed term", lambda: Atspi.Text.get_text(box, 0, -1) == "size:>1MB ext:log type:file", 10)
        wait_for("the suggestions gone", lambda: not showing(named("push button", "type:file, files only")), 10)
        wait_for("the same files", column_is("File list", "Name", ["huge.log", "app.log"]), 20)

        # The Extensions view, sorted by a click on its Extension header.
        key(wid, "Escape", "ctrl+3")
        wait_for("the extensions by size", column_is("Extensions", "Extension", [".log", ".bin", ".txt", ".dat", ".md"]),
                 20)
        header_click("Extensions", "Extension")
        wait_for("the extensions by name", column_is("Extensions", "Extension", [".bin", ".dat", ".log", ".md", ".txt"]),
                 10)
        o.shot("extensions-sorted")

        # Duplicate mode: one group of two copies, closed, then opened by Right.
        key(wid, "ctrl+2")
        box = wait_for("the Duplicates only box", lambda: named("check box", "Duplicates"), 10)
        x, y, w, h = extents(box)
        click(x + 8, y + h // 2)
        wait_for("the duplicate group", column_is("File list", "Group", ["1 · 2 files"]), 20)
        names = table_column("File list", "Name")
        assert names == ["copy.dat"], names
        from gi.repository import Atspi
        ft = named("table", "File list")
        nx, ny, nw, nh = extents(Atspi.Table.get_accessible_at(ft, 0, 1))
        click(nx + nw // 2, ny + nh // 2)  # the row, and the focus on the list
        key(wid, "Right")
        wait_for("the group opened", column_is("File list", "Name", ["copy.dat", "copy.dat"]), 10)
        o.shot("duplicates")
        click(x + 8, y + h // 2)
        wait_for("duplicate mode off: every file", lambda: len(table_column("File list", "Name") or []) == 8, 10)

        # A Show/Hide filter: the tree keeps only the logs and its total drops.
        key(wid, "ctrl+1")
        wait_for("the tree again", lambda: (tree_rows() or [None])[0] == tree, 10)
        before = table_column("Folder tree", "Size")[0]
        key(wid, "ctrl+shift+l")
        wait_for("the filter dialog", lambda: named("text", "Show only") is not None, 10)
        subprocess.run(["xdotool", "type", "--delay", "20", "ext:log"], check=True)
        ax, ay, aw, ah = extents(named("push button", "Apply"))
        click(ax + aw // 2, ay + ah // 2)
        try:
            wait_for("only the logs folder", lambda: tree_rows() == [tree, "logs"], 20)
        finally:
            o.shot("filtered-tree")
            print("tree:", tree_rows(), file=sys.stderr)
        after = table_column("Folder tree", "Size")[0]
        assert after != before, (before, after)
        o.shot("filtered-tree")
        o.close(wid)


def main():
    binary, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    under_xvfb_with_a_bus([os.path.abspath(__file__), binary, out])
    os.makedirs(out, exist_ok=True)
    with accessibility_bus(BUS_LAUNCHER), tempfile.TemporaryDirectory(prefix="ostrel-e2e-files-") as work:
        tree = os.path.join(work, "tree")
        make_tree(tree)
        use(binary, out, tree)
    print(f"screenshots in {out}")


if __name__ == "__main__":
    main()
