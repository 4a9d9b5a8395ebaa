#!/usr/bin/env python3
"""Starts the real ostrel under Xvfb on a generated tree, collects three files
in the cleanup basket with Ctrl+B (each revealed through the location bar),
opens the basket with Ctrl+Shift+B and moves them to a Trash of its own. The
status line's totals fall and the files are in that Trash. Screenshots stay in
the output folder."""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y import accessibility_bus  # noqa: E402
from scan_e2e import BUS_LAUNCHER, Ostrel, label_matching, make_tree, under_xvfb_with_a_bus, window_named  # noqa: E402
from tree_e2e import click, extents, key, named  # noqa: E402
from window_e2e import wait_for  # noqa: E402


def enabled(name):
    from gi.repository import Atspi
    b = named("push button", name)
    return b if b is not None and b.get_state_set().contains(Atspi.StateType.ENABLED) else None


def press(button):
    x, y, w, h = extents(button)
    click(x + w // 2, y + h // 2)


def main():
    binary, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    under_xvfb_with_a_bus([os.path.abspath(__file__), binary, out])
    os.makedirs(out, exist_ok=True)
    with accessibility_bus(BUS_LAUNCHER), tempfile.TemporaryDirectory(prefix="ostrel-e2e-basket-") as work:
        tree = os.path.join(work, "tree")
        sizes = make_tree(tree)
        data = os.path.join(work, "data")
        os.makedirs(data)
        os.environ["XDG_DATA_HOME"] = data
        picked = [os.path.join(tree, p) for p in ("docs/file0.dat", "media/file3.dat", "src/file1.dat")]
        with Ostrel(binary, out, "basket", [tree], {"ShowTreemap": False}) as o:
            wid = wait_for("the scan's window title", lambda: window_named(f"{tree} - Ostrel"), 60)
            wait_for("the root's totals", label_matching(re.escape(tree) + r"  ·  .+  ·  12 files"), 30)
            o.shot("scanned")
            for n, path in enumerate(picked, 1):
                key(wid, "ctrl+l")
                wait_for("the location input", lambda: named("text", "Location") is not None and
                         extents(named("text", "Location"))[2] > 0, 10)
                subprocess.run(["xdotool", "type", "--delay", "5", path], check=True)
                key(wid, "Return")
                wait_for(f"{path} selected", label_matching(re.escape(path) + r"  ·  .+"), 10)
                key(wid, "ctrl+b")
                wait_for("the added message", label_matching(
                    re.escape(f"Added 1 item to the cleanup basket ({n} item{'s' if n > 1 else ''} in all).") +
                    ".*"), 10)
            o.shot("collected")
            key(wid, "ctrl+shift+b")
            trash = wait_for("the checked basket's Trash button", lambda: enabled("Move to Trash…"), 20)
            o.shot("basket")
            press(trash)
            box = wait_for("the question", lambda: window_named("Cleanup Basket"), 20)
            o.shot("question")
            key(box, "Return")
            freed = sum(sizes[p] for p in picked)
            wait_for("the clean-up report", label_matching(
                re.escape("Moved 3 items (") + r"[0-9.]+ (B|KiB)" +
                re.escape(") to the Trash. They still take disk space until the Trash is emptied.")), 30)
            o.shot("cleaned")
            for p in picked:
                assert not os.path.exists(p), p
                assert os.path.exists(os.path.join(data, "Trash", "files", os.path.basename(p))), p
            press(wait_for("the Close button", lambda: named("push button", "Close"), 10))
            status = wait_for("the root's totals after", label_matching(
                re.escape(tree) + r"  ·  .+  ·  9 files"), 30)
            o.shot("after")
            assert freed > 0 and "9 files" in status, status
            o.close(wid)
    print(f"screenshots in {out}")


if __name__ == "__main__":
    main()
