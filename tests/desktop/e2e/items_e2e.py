#!/usr/bin/env python3
"""Starts the real ostrel under Xvfb on a generated tree, with scans remembered
and a Trash of its own, and changes the tree as a user does: a file renamed
with F2, two files moved to the Trash, a folder deleted for good, a folder read
again from the row's context menu after a file was added to it, a path copied
to the clipboard, then a second scan and the history panel's two bars. After
each change the root's totals on screen are those of the disk, and the window
closes cleanly. Screenshots stay in the output folder."""

import glob
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y import accessibility_bus, accessibles  # noqa: E402
from clipboard import clipboard  # noqa: E402
from commands_e2e import gone, has, key, showing  # noqa: E402
from scan_e2e import BUS_LAUNCHER, Ostrel, label_matching, texts, under_xvfb_with_a_bus, window_named  # noqa: E402
from tree_e2e import click, extents, named, tree_rows  # noqa: E402
from window_e2e import wait_for  # noqa: E402

LAYOUT = {
    "docs/a.txt": 3000,
    "docs/b.txt": 2000,
    "docs/c.txt": 1000,
    "media/m1.bin": 40_000,
    "media/raw/r1.bin": 20_000,
    "media/raw/r2.bin": 10_000,
    "src/main.c": 5000,
    "src/util.c": 4000,
}


def binary_size(n):
    if n < 1024:
        return f"{n} B"
    d, units = n / 1024, ["KiB", "MiB", "GiB"]
    u = 0
    while d >= 1024 and u + 1 < len(units):
        d /= 1024
        u += 1
    return f"{d:.1f} {units[u]}"


def on_disk(root):
    """The file count and the logical bytes under root."""
    files = size = 0
    for d, _, names in os.walk(root):
        for n in names:
            files += 1
            size += os.lstat(os.path.join(d, n)).st_size
    return files, size


def header_files():
    """The value beside the header's "Files"."""
    t = [name for role, name, _ in showing() if role == "label"]
    return next((t[i + 1] for i in range(len(t) - 1) if t[i] == "Files"), None)


def check_totals(o, wid, root, what):
    files, size = on_disk(root)
    want = f"{root}  ·  {binary_size(size)}  ·  {files} file{'s' if files != 1 else ''}"
    # The root's row, once any message has left the status line; a row under the pointer would take its place.
    subprocess.run(["xdotool", "mousemove", "--sync", "0", "0"], check=True)
    key(wid, "Home")
    try:
        wait_for(f"the root's totals after {what}: {want!r}", label_matching(re.escape(want)), 20)
        wait_for(f"the header's file count after {what}: {files}", lambda: header_files() == str(files), 10)
    except AssertionError:
        o.shot(f"totals-{what}-failed")
        print([n for r, n, _ in showing() if r == "label"])
        raise
    o.shot(f"totals-{what}")


def reveal(wid, path):
    """The entry selected through the location bar, as a typed path does it."""
    key(wid, "ctrl+l")
    wait_for("the location input", lambda: named("text", "Location") is not None and
             extents(named("text", "Location"))[2] > 0, 10)
    subprocess.run(["xdotool", "type", "--delay", "5", path], check=True)
    key(wid, "Return")
    wait_for(f"{path} in the status line", label_matching(re.escape(path) + r"  ·  .+"), 10)


def row_cell(name):
    from gi.repository import Atspi
    t = named("table", "Folder tree")
    for r in range(Atspi.Table.get_n_rows(t)):
        c = Atspi.Table.get_accessible_at(t, r, 0)
        if c.get_name() == name:
            return c
    return None


class FocusWatch:
    """The (role, name) of each object that took the focus, in order."""

    def __enter__(self):
        from gi.repository import Atspi
        self.names = []
        self.listener = Atspi.EventListener.new(self._focused)
        self.listener.register("object:state-changed:focused")
        return self

    def __exit__(self, *exc):
        self.listener.deregister("object:state-changed:focused")

    def _focused(self, e):
        if e.detail1 == 1:
            try:
                self.names.append((e.source.get_role_name(), e.source.get_name()))
            except Exception:  # an object that went while we looked
                pass

    def count(self):
        from gi.repository import GLib
        ctx = GLib.MainContext.default()
        while ctx.iteration(False):
            pass
        return len(self.names)

    def last(self):
        return self.names[-1] if self.count() else None


def click_row(name, button="1"):
    x, y, w, h = extents(wait_for(f"the row {name}", lambda: row_cell(name), 10))
    subprocess.run(["xdotool", "mousemove", "--sync", str(x + min(w // 2, 60)), str(y + h // 2), "click", button],
                   check=True)


def on_screen(roles, name):
    """The accessible on screen with the name and one of the roles (any role for None)."""
    def find():
        for a in accessibles(showing_only=True):
            try:
                if (roles is None or a.get_role_name() in roles) and a.get_name() == name and extents(a)[2] > 0:
                    return a
            except Exception:  # a widget that went while we looked
                pass
        return None
    return find


def click_named(role, name):
    roles = (role,) if isinstance(role, str) else role
    x, y, w, h = extents(wait_for(f"the {role} {name!r}", on_screen(roles, name), 10))
    click(x + w // 2, y + h // 2)


def rename(o, wid, root):
    old, new = os.path.join(root, "docs", "c.txt"), os.path.join(root, "docs", "notes.txt")
    reveal(wid, old)
    key(wid, "F2")
    wait_for("the Rename dialog", has("text", "New name"), 10)
    key(wid, "ctrl+a")
    subprocess.run(["xdotool", "type", "--delay", "20", "notes.txt"], check=True)
    o.shot("rename-typed")
    key(wid, "Return")
    wait_for("the rename's message", label_matching(re.escape("Renamed to notes.txt.")), 10)
    wait_for("the renamed row", lambda: "notes.txt" in (tree_rows() or []) and "c.txt" not in tree_rows(), 10)
    o.shot("renamed")
    assert os.path.isfile(new) and not os.path.exists(old)
    check_totals(o, wid, root, "rename")


def trash(o, wid, root, data):
    # a.txt and b.txt are the docs folder's two largest, next to each other in the tree.
    a, b = os.path.join(root, "docs", "a.txt"), os.path.join(root, "docs", "b.txt")
    reveal(wid, a)
    key(wid, "shift+Down")
    wait_for("two selected", label_matching(re.escape("2 selected · " + binary_size(5000))), 10)
    o.shot("two-selected")
    key(wid, "Delete")
    wait_for("the question", has("label", "Move 2 items to the Trash?"), 10)
    assert has("label", f"2 files, {binary_size(5000)}.")(), texts()
    o.shot("trash-question")
    click_named("push button", "Move to Trash")
    wait_for("the trash's message", label_matching(re.escape(
        f"Moved 2 items ({binary_size(5000)}) to the Trash. They still take disk space until the Trash is emptied.")),
        20)
    wait_for("both rows gone", lambda: not {"a.txt", "b.txt"} & set(tree_rows() or ["a.txt"]), 10)
    o.shot("trashed")
    files = os.path.join(data, "Trash", "files")
    for p in (a, b):
        n = os.path.basename(p)
        assert not os.path.exists(p), p
        assert os.path.getsize(os.path.join(files, n)) == LAYOUT["docs/" + n], n
        with open(os.path.join(data, "Trash", "info", n + ".trashinfo")) as f:
            info = f.read()
        assert f"Path={p}\n" in info and "DeletionDate=" in info, info
    check_totals(o, wid, root, "trash")


def delete_for_good(o, wid, root):
    raw = os.path.join(root, "media", "raw")
    reveal(wid, os.path.join(raw, "r1.bin"))
    click_row("raw")
    wait_for("raw in the status line", label_matching(re.escape(raw) + r"  ·  .+  ·  2 files"), 10)
    key(wid, "shift+Delete")
    wait_for("the question", has("label", "Permanently delete raw?"), 10)
    o.shot("delete-question")
    click_named("push button", "Delete Permanently")
    wait_for("the delete's message", label_matching(re.escape(
        f"Deleted 1 item ({binary_size(30_000)}) permanently. The space is free now.")), 20)
    wait_for("the folder's rows gone", lambda: not {"raw", "r1.bin", "r2.bin"} & set(tree_rows() or ["raw"]), 10)
    o.shot("deleted")
    assert not os.path.exists(raw)
    check_totals(o, wid, root, "delete")


def refresh(o, wid, root):
    src = os.path.join(root, "src")
    with open(os.path.join(src, "new.dat"), "wb") as f:
        f.write(b"n" * 7000)
    click_row("src")
    wait_for("src in the status line", label_matching(re.escape(src) + r"  ·  .+  ·  2 files"), 10)
    # A context menu is a popup of its own, outside the application's accessible children: what it
    # highlights is heard through focus events, as a screen reader has it.
    with FocusWatch() as focus:
        click_row("src", "3")
        o.shot("context-menu")
        subprocess.run(["xdotool", "key", "Up"], check=True)  # from the top, the last item
        wait_for("More highlighted", lambda: focus.last() == ("menu item", "More"), 10)
        subprocess.run(["xdotool", "key", "Right"], check=True)
        wait_for("the More submenu", lambda: focus.last() not in (None, ("menu item", "More")), 10)
        for _ in range(20):
            if focus.last() == ("menu item", "Refresh This Folder"):
                break
            seen = focus.count()
            subprocess.run(["xdotool", "key", "Down"], check=True)
            wait_for("the next item", lambda: focus.count() > seen, 10)
        assert focus.last() == ("menu item", "Refresh This Folder"), focus.names
        o.shot("refresh-menu")
        subprocess.run(["xdotool", "key", "Return"], check=True)
    wait_for("the refresh's message", label_matching(re.escape(
        "Refreshed src in ") + r".+" + re.escape(f": {binary_size(16_000)} now (+{binary_size(7000)}).")), 20)
    key(wid, "Right")
    wait_for("the new file's row", lambda: "new.dat" in (tree_rows() or []), 10)
    o.shot("refreshed")
    check_totals(o, wid, root, "refresh")


def copy_path(o, wid, root):
    path = os.path.join(root, "src", "new.dat")
    reveal(wid, path)
    key(wid, "ctrl+alt+c")
    wait_for("the copy's message", has("label", "Copied 1 path."), 10)
    got = clipboard("UTF8_STRING")
    assert got == path.encode(), got


def history(o, wid, root):
    records = lambda: glob.glob(os.path.join(o.config, "history", "scan-*.json"))  # noqa: E731
    wait_for("the first scan's record", lambda: len(records()) == 1, 20)
    key(wid, "F5")
    wait_for("the second scan's record", lambda: len(records()) == 2, 30)
    wait_for("the completion message", label_matching(r"Scan completed in .+\."), 10)
    key(wid, "alt+t")
    click_named("menu item", "Scan History…")
    wait_for("the Scan History panel", has("label", "Scan History"), 10)
    wait_for("the listing", has("label", "2 scans"), 10)
    name = "Size of each remembered scan, oldest on the left"
    chart = wait_for("the chart", on_screen(None, name), 10)
    x, y, w, h = extents(chart)
    shot = os.path.join(o.out, f"{o.name}-history.png")
    o.shot("history")
    bars = count_bars(shot, x, y, w, h)
    assert bars == 2, f"the chart shows {bars} bars"
    key(wid, "Escape")
    wait_for("the panel to close", gone("label", "Scan History"), 10)


def count_bars(png, x, y, w, h):
    """Runs of the focus colour along a row near the chart's bottom edge: pixels far from grey, as the
    chart's frame and the panel behind it are, at full strength or faded."""
    row = subprocess.run(["convert", png, "-crop", f"{w}x1+{x}+{y + h - 3}", "+repage", "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
    coloured = [max(row[i:i + 3]) - min(row[i:i + 3]) > 50 for i in range(0, len(row), 3)]
    runs = re.findall(r"1{3,}", "".join("1" if c else "0" for c in coloured))
    return len(runs)


def main():
    binary, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    under_xvfb_with_a_bus([os.path.abspath(__file__), binary, out])
    os.makedirs(out, exist_ok=True)
    with accessibility_bus(BUS_LAUNCHER), tempfile.TemporaryDirectory(prefix="ostrel-e2e-tree-") as work:
        root, data = os.path.join(work, "tree"), os.path.join(work, "data")
        for rel, size in LAYOUT.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), "wb") as f:
                f.write(b"x" * size)
        os.makedirs(data)
        with Ostrel(binary, out, "items", [root], {"KeepHistory": True}, {"XDG_DATA_HOME": data}) as o:
            wid = wait_for("the scan's window title", lambda: window_named(f"{root} - Ostrel"), 60)
            wait_for("the completion message", label_matching(r"Scan completed in .+\."), 20)
            check_totals(o, wid, root, "scan")
            rename(o, wid, root)
            trash(o, wid, root, data)
            delete_for_good(o, wid, root)
            refresh(o, wid, root)
            copy_path(o, wid, root)
            history(o, wid, root)
            o.close(wid)
    print(f"screenshots in {out}")


if __name__ == "__main__":
    main()
