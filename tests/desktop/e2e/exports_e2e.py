#!/usr/bin/env python3
"""Starts the real ostrel under Xvfb on a generated tree, exports the tree view
through Ctrl+E and saves the scan through Ctrl+S, typing the file names into
the save dialogs as a user does. The export holds the bytes that the command
line's -csv writes for the same tree; an existing file is replaced with its
mode kept. The saved scan then comes back through File → Open Saved Scan…
with the totals of the scan. Screenshots stay in the output folder."""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y import accessibility_bus  # noqa: E402
from commands_e2e import key  # noqa: E402
from scan_e2e import (BUS_LAUNCHER, Ostrel, label_matching, make_tree, root_status, texts,  # noqa: E402
                      under_xvfb_with_a_bus, window_named)
from tree_e2e import click, extents, named  # noqa: E402
from window_e2e import wait_for  # noqa: E402


def second_window(title):
    """The newer of two visible windows of that title (a question over its dialog)."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(title) + "$"],
                       capture_output=True, text=True)
    ids = r.stdout.split()
    return ids[-1] if len(ids) >= 2 else None


def visible_titles():
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], capture_output=True, text=True)
    names = (subprocess.run(["xdotool", "getwindowname", w], capture_output=True, text=True).stdout.strip()
             for w in r.stdout.split())
    return sorted(n for n in names if n)


def what_shows(o):
    """What a failure message needs: the windows on the screen, ostrel's labels and its log's end."""
    o.log.flush()
    with open(o.log.name, errors="replace") as f:
        tail = f.read()[-2000:]
    return f"windows {visible_titles()}, labels {texts()}, log:\n{tail}"


def answer_dialog(o, title, path, what, closes=True):
    dlg = wait_for(f"the {title!r} dialog", lambda: window_named(title), 20)
    o.shot(f"{what}-dialog")
    key(dlg, "ctrl+a")
    subprocess.run(["xdotool", "type", "--delay", "5", path], check=True)
    key(dlg, "Return")
    if not closes:
        return
    # An Enter that reaches the completion list under the file name only closes the list; a user presses
    # it again.
    for attempt in range(3):
        try:
            wait_for(f"the {title!r} dialog to close", lambda: not window_named(title), 10)
            return
        except AssertionError:
            o.shot(f"{what}-still-open-{attempt}")
            if window_named(title):
                subprocess.run(["xdotool", "key", "--window", dlg, "Return"])
    raise AssertionError(f"the {title!r} dialog stayed open: {what_shows(o)}")


def menu_item(wid, keys, *path):
    """Opens a menu by its Alt key and clicks through the items of path (a submenu, then its item)."""
    key(wid, keys)
    for name in path:
        item = wait_for(f"the menu item {name!r}", lambda: named("menu item", name), 10)
        x, y, w, h = extents(item)
        click(x + w // 2, y + h // 2)
    # Off the window: the status line describes whatever row the pointer rests on.
    subprocess.run(["xdotool", "mousemove", "--sync", "1590", "990"], check=True)


def main():
    binary, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    under_xvfb_with_a_bus([os.path.abspath(__file__), binary, out])
    os.makedirs(out, exist_ok=True)
    with accessibility_bus(BUS_LAUNCHER), tempfile.TemporaryDirectory(prefix="ostrel-e2e-exports-") as work:
        tree = os.path.join(work, "tree")
        make_tree(tree)
        reference = os.path.join(work, "reference.csv")
        subprocess.run([binary, "-scan", tree, "-csv", reference, "-quiet"], check=True, capture_output=True)
        target = os.path.join(work, "view.csv")
        with open(target, "w") as f:
            f.write("old bytes")
        os.chmod(target, 0o640)
        with Ostrel(binary, out, "exports", [tree]) as o:
            wid = wait_for("the scan's window title", lambda: window_named(f"{tree} - Ostrel"), 60)
            wait_for("the completion message", label_matching(r"Scan completed in .+\."), 20)
            live = wait_for("the root's totals in the status line", root_status(tree), 30)
            key(wid, "ctrl+e")
            answer_dialog(o, f"Export {tree}", target, "export", closes=False)
            # The file dialog asks before it replaces a file.
            confirm = wait_for("the replace question", lambda: second_window(f"Export {tree}"), 20)
            o.shot("replace-question")
            key(confirm, "alt+y")
            wait_for("the saved message", label_matching(re.escape(f"Saved {target}.")), 20)
            o.shot("exported")
            with open(target, "rb") as f, open(reference, "rb") as g:
                assert f.read() == g.read(), "the export differs from the command line's CSV"
            assert os.stat(target).st_mode & 0o7777 == 0o640, oct(os.stat(target).st_mode)
            saved = os.path.join(work, "kept")
            key(wid, "ctrl+s")
            answer_dialog(o, "Save Scan", saved, "save")
            wait_for("the saved-scan message", label_matching(re.escape(f"Saved scan to {saved}.ostrel.")), 20)
            assert os.path.getsize(saved + ".ostrel") > 0
            o.shot("saved")

            # Back through the menu and the open dialog, the path typed as a user does.
            menu_item(wid, "alt+f", "Open Saved Scan…")
            answer_dialog(o, "Open Saved Scan", saved + ".ostrel", "open")
            try:
                wid = wait_for("the saved scan's title", lambda: window_named("kept.ostrel (saved scan) - Ostrel"), 60)
            except AssertionError as e:
                raise AssertionError(f"{e}: {what_shows(o)}") from None
            opened = r"Opened saved scan of " + re.escape(tree) + r" from .+\. This is historical data\."
            wait_for("the opened message", label_matching(opened), 20)
            o.shot("opened")
            status = wait_for("the saved totals in the status line", root_status(tree), 30)
            assert status == live, f"the saved scan shows {status!r}, the scan showed {live!r}"
            o.shot("opened-totals")
            o.close(wid)
    print(f"screenshots in {out}")


if __name__ == "__main__":
    main()
