#!/usr/bin/env python3
"""Starts the real ostrel under Xvfb with scans remembered, scans a generated
tree twice, and opens Tools → Scan History from the menu as a user does: the
two records are on disk and the panel lists them with the kept full scans.
A screenshot of the panel stays in the output folder."""

import glob
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y import accessibility_bus, objects  # noqa: E402
from commands_e2e import gone, has, key  # noqa: E402
from scan_e2e import BUS_LAUNCHER, Ostrel, label_matching, make_tree, under_xvfb_with_a_bus, window_named  # noqa: E402
from tree_e2e import click, extents, named  # noqa: E402
from window_e2e import wait_for  # noqa: E402


def records(config, suffix):
    return glob.glob(os.path.join(config, "history", "scan-*" + suffix))


def main():
    binary, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    under_xvfb_with_a_bus([os.path.abspath(__file__), binary, out])
    os.makedirs(out, exist_ok=True)
    with accessibility_bus(BUS_LAUNCHER), tempfile.TemporaryDirectory(prefix="ostrel-e2e-tree-") as work:
        tree = os.path.join(work, "tree")
        make_tree(tree)
        with Ostrel(binary, out, "history", [tree], {"Version": 3, "KeepHistory": True, "KeepScans": 3}) as o:
            wid = wait_for("the scan's window title", lambda: window_named(f"{tree} - Ostrel"), 60)
            wait_for("the first record", lambda: len(records(o.config, ".json")) == 1, 20)
            # Records are named by the second a scan started.
            time.sleep(1.2)
            key(wid, "F5")
            wait_for("the second record", lambda: len(records(o.config, ".json")) == 2, 30)
            assert len(records(o.config, ".ostrel")) == 2, records(o.config, ".ostrel")
            wait_for("the completion message", label_matching(r"Scan completed in .+\."), 10)

            key(wid, "alt+t")
            item = wait_for("the Scan History item", lambda: named("menu item", "Scan History…"), 10)
            x, y, w, h = extents(item)
            click(x + w // 2, y + h // 2)
            wait_for("the Scan History panel", has("label", "Scan History"), 10)
            wait_for("the listing", has("label", "2 scans"), 10)
            o.shot("panel")
            assert has("label", tree)(), "the panel does not name the scanned folder"
            buttons = {n: e for r, n, e in objects(showing_only=True) if r == "push button"}
            for b in ("Compare with Current…", "Open", "Delete", "Delete All…", "Close"):
                assert buttons.get(b) is True, f"{b}: {buttons.get(b)}"
            key(wid, "Escape")
            wait_for("the panel to close", gone("label", "Scan History"), 10)
            o.close(wid)
    print(f"screenshots in {out}")


if __name__ == "__main__":
    main()
