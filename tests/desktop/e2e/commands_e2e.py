#!/usr/bin/env python3
"""Starts the real ostrel under Xvfb on a generated tree and works its menu bar
and dialogs as a user does: each menu opened with its Alt key, the dialogs
opened through their shortcuts and menus, their titles and fields read
through the accessibility tree. A screenshot of each stays in the output
folder."""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y import accessibility_bus, objects  # noqa: E402
from scan_e2e import BUS_LAUNCHER, Ostrel, label_matching, make_tree, under_xvfb_with_a_bus, window_named  # noqa: E402
from tree_e2e import click, extents, named  # noqa: E402
from window_e2e import wait_for  # noqa: E402


def showing():
    """(role, name, enabled) of everything of ostrel's that is on screen."""
    return objects(showing_only=True)


def has(role, name):
    return lambda: any(r == role and n == name for r, n, _ in showing())


def key(wid, *keys):
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
    for k in keys:
        subprocess.run(["xdotool", "key", k], check=True)


def gone(role, name):
    return lambda: not has(role, name)()


def check_menus(o, wid):
    menus = {
        "alt+f": ("File", "Scan Folder…\tCtrl+O"),
        "alt+e": ("Edit", "Copy Full Path\tCtrl+Alt+C"),
        "alt+v": ("View", "Tree View\tCtrl+1"),
        "alt+t": ("Tools", "Advanced Search…\tCtrl+Shift+F"),
        "alt+o": ("Options", "Skip During Scan…"),
        "alt+h": ("Help", "Keyboard Shortcuts\tF1"),
    }
    for k, (title, item) in menus.items():
        key(wid, k)
        wait_for(f"the {title} menu", has("menu item", item), 10)
        o.shot(f"menu-{title}")
        if title == "Edit":
            # The scan root is selected, and no one renames it: the item is there but disabled.
            rename = [e for r, n, e in showing() if r == "menu item" and n == "Rename…\tF2"]
            assert rename == [False], rename
        key(wid, "Escape", "Escape")
        wait_for(f"the {title} menu to close", gone("menu item", item), 10)


def open_dialog(o, wid, title, keys, shot):
    key(wid, *keys)
    wait_for(f"the {title} dialog", has("label", title), 10)
    o.shot(shot)


def close_dialog(wid, title):
    key(wid, "Escape")
    wait_for(f"the {title} dialog to close", gone("label", title), 10)


def check_dialogs(o, wid, tree):
    open_dialog(o, wid, "Advanced Search", ["ctrl+shift+f"], "advanced-search")
    for field in ("Name", "Path contains", "Extensions", "Minimum size", "Maximum size", "Modified on or after",
                  "Modified on or before"):
        assert has("text", field)(), f"Advanced Search has no field {field}"
    assert has("combo box", "Files")() and has("combo box", "Entire scan")()
    assert has("label", "type:file")()
    subprocess.run(["xdotool", "type", "--delay", "20", "report"], check=True)
    wait_for("the query as typed", has("label", "report type:file"), 10)
    o.shot("advanced-search-typed")
    close_dialog(wid, "Advanced Search")

    # The first item of the Options menu.
    open_dialog(o, wid, "Skip During Scan", ["alt+o", "Return"], "skip-during-scan")
    assert has("text", "Patterns to skip")(), "no pattern list"
    assert has("check box", "Skip these when scanning")()
    for button in ("Cancel", "Save", "Save and Rescan"):
        assert has("push button", button)(), f"Skip During Scan has no {button}"
    close_dialog(wid, "Skip During Scan")

    # The last item of the Tools menu.
    open_dialog(o, wid, "Scan Information", ["alt+t", "Up", "Return"], "scan-information")
    for label in ("Scan root", "Method", "Files / folders", "Logical size", "Allocated size", tree, "12 / 4"):
        assert has("label", label)(), f"Scan Information shows no {label!r}"
    close_dialog(wid, "Scan Information")

    open_dialog(o, wid, "Keyboard Shortcuts", ["F1"], "help-keyboard-shortcuts")
    assert has("label", "Ctrl+Shift+F")() and has("label", "Advanced Search")()
    close_dialog(wid, "Keyboard Shortcuts")
    open_dialog(o, wid, "Search Syntax", ["alt+h", "Down", "Return"], "help-search-syntax")
    assert has("label", "size:>500MB")()
    close_dialog(wid, "Search Syntax")
    open_dialog(o, wid, "Command Line", ["alt+h", "Down", "Down", "Return"], "help-command-line")
    assert has("push button", "Copy")() and has("push button", "Close")()
    close_dialog(wid, "Command Line")
    open_dialog(o, wid, "About Ostrel", ["alt+h", "Up", "Return"], "help-about")
    assert any(r == "label" and n.startswith("Ostrel ") for r, n, _ in showing()), "no version line"
    close_dialog(wid, "About Ostrel")

    # F2 on the scan root opens nothing.
    key(wid, "F2")
    assert not has("label", "Rename")(), "the scan root was offered for renaming"

    # On a child it opens Rename with the child's name to edit.
    from gi.repository import Atspi
    child = Atspi.Table.get_accessible_at(named("table", "Folder tree"), 1, 0)
    x, y, w, h = extents(child)
    click(x + w // 2, y + h // 2)
    wait_for("a child in the status line", label_matching(re.escape(tree) + r"/(docs|media|src)  ·  .+"), 10)
    open_dialog(o, wid, "Rename", ["F2"], "rename")
    assert has("text", "New name")(), "Rename has no name field"
    assert has("push button", "Cancel")() and has("push button", "Rename")()
    close_dialog(wid, "Rename")

    # The child's row as text, then the child itself for a file manager.
    key(wid, "ctrl+shift+c")
    wait_for("the row copied", has("label", "Copied 1 row."), 10)
    key(wid, "ctrl+c")
    wait_for("the item copied", has("label", "Copied 1 item to the clipboard. Paste in the file manager."), 10)
    o.shot("copied")


def main():
    binary, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    under_xvfb_with_a_bus([os.path.abspath(__file__), binary, out])
    os.makedirs(out, exist_ok=True)
    with accessibility_bus(BUS_LAUNCHER), tempfile.TemporaryDirectory(prefix="ostrel-e2e-tree-") as work:
        tree = os.path.join(work, "tree")
        make_tree(tree)
        with Ostrel(binary, out, "commands", [tree]) as o:
            wid = wait_for("the scan's window title", lambda: window_named(f"{tree} - Ostrel"), 60)
            check_menus(o, wid)
            check_dialogs(o, wid, tree)
            o.close(wid)
    print(f"screenshots in {out}")


if __name__ == "__main__":
    main()
