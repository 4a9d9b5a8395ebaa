#!/usr/bin/env python3
"""Starts the real ostrel on a generated tree under Xvfb and looks at its
treemap as a user does: tiles in several palette colours, a hover card over
the tile under the pointer (its name and size in the status line), a double
click on a folder's header making it the location (the breadcrumbs and the
tree's top row change), and a search fading the tiles that do not match.
Screenshots stay in the output folder."""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y import accessibility_bus, accessibles  # noqa: E402
from scan_e2e import BUS_LAUNCHER, Ostrel, label_matching, under_xvfb_with_a_bus, window_named  # noqa: E402
from tree_e2e import extents, key, tree_rows  # noqa: E402
from window_e2e import wait_for  # noqa: E402


def make_tree(root):
    """videos holds most of the bytes, so its frame starts at the pane's top left."""
    layout = {}
    for i in range(4):
        layout[f"videos/clip{i}.mp4"] = 900_000 - i * 50_000
    for i in range(6):
        layout[f"photos/img{i}.jpg"] = 160_000 - i * 10_000
    for i in range(5):
        layout[f"docs/paper{i}.pdf"] = 90_000 - i * 8_000
        layout[f"docs/note{i}.txt"] = 40_000 - i * 5_000
    for i in range(4):
        layout[f"code/m{i}.c"] = 30_000 - i * 4_000
    layout["archive.zip"] = 250_000
    for rel, size in layout.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"\1" * size)


def shot_pixels(png, box, step):
    """The screenshot's pixels in box (x, y, w, h), every step-th in each direction."""
    x, y, w, h = box
    r = subprocess.run(["convert", png, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-sample",
                        f"{max(1, w // step)}x{max(1, h // step)}!", "-depth", "8", "rgb:-"],
                       capture_output=True, check=True)
    data = r.stdout
    return [tuple(data[i:i + 3]) for i in range(0, len(data) - 2, 3)]


def pixel_at(png, x, y):
    return shot_pixels(png, (x, y, 1, 1), 1)[0]


def treemap_box():
    """The treemap widget's extents on screen."""
    best = None
    for a in accessibles():
        try:
            if a.get_name() == "Treemap" and a.get_role_name() != "label":
                e = extents(a)
                if e[2] * e[3] > 0 and (best is None or e[2] * e[3] > best[2] * best[3]):
                    best = e
        except Exception:
            pass
    return best


def crumbs_box():
    for a in accessibles():
        try:
            if a.get_role_name() == "filler" and a.get_name() == "Location" and extents(a)[2] > 0:
                return extents(a)
        except Exception:
            pass
    return None


def saturated_colours(pixels):
    """Distinct colours (quantised) that are clearly coloured, not grey."""
    out = set()
    for r, g, b in pixels:
        if max(r, g, b) - min(r, g, b) > 40:
            out.add((r // 24, g // 24, b // 24))
    return out


def saturated_share(pixels):
    return sum(1 for p in pixels if max(p) - min(p) > 40) / max(1, len(pixels))


def move(x, y):
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)


def status_names(pattern):
    return label_matching(pattern)


def browse(binary, out, tree):
    settings = {"ShowTypes": False, "TreemapPct": 30, "Theme": "Light"}
    with Ostrel(binary, out, "treemap", [tree], settings) as o:
        wid = wait_for("the scan's window title", lambda: window_named(f"{tree} - Ostrel"), 60)
        wait_for("the root in the folder tree", lambda: (tree_rows() or [None])[0] == tree, 30)
        box = wait_for("the treemap on screen", treemap_box, 20)
        x, y, w, h = box

        # Tiles in several palette colours.
        def coloured():
            o.shot("tiles")
            return len(saturated_colours(shot_pixels(os.path.join(out, "treemap-tiles.png"), box, 8))) >= 4
        wait_for("tiles in several colours", coloured, 20)

        # The pointer over a tile: its card and its name and size in the status line.
        hx, hy = x + w // 4, y + h // 3
        move(hx, hy)
        hovered = wait_for("the hovered tile in the status line",
                           status_names(re.escape(tree) + r"/\w+/\w+\.\w+  ·  [0-9.]+ (B|KiB|MiB)"), 20)
        png = os.path.join(out, "treemap-hover.png")

        def card():
            o.shot("hover")
            return pixel_at(png, hx + 16 + 6, hy + 18 + 4) == (255, 255, 255)
        wait_for("the hover card", card, 10)
        # Its title and rows are dark text on the white card.
        text = [p for p in shot_pixels(png, (hx + 26, hy + 26, 180, 60), 1) if max(p) < 120]
        assert len(text) > 30, f"no text on the hover card ({len(text)} dark pixels); status: {hovered}"

        # A double click on videos' header strip opens it.
        crumbs_before = crumbs_box()
        o.shot("before-open")
        header = None
        for dy in range(2, 15, 2):
            move(x + 40, y + dy)
            try:
                header = wait_for("videos under the pointer",
                                  status_names(re.escape(tree) + r"/videos  ·  .+  ·  4 files"), 2)
                break
            except AssertionError:
                continue
        assert header, "the videos frame's header is not at the treemap's top left"
        subprocess.run(["xdotool", "click", "--repeat", "2", "--delay", "80", "1"], check=True)
        wait_for("videos as the tree's top row", lambda: (tree_rows() or [None])[0] == "videos", 20)
        wait_for("longer breadcrumbs", lambda: crumbs_box() and crumbs_box()[2] > crumbs_before[2], 10)
        o.shot("opened-videos")

        # Back at the root, a search for the photos fades every other tile.
        key(wid, "BackSpace")
        wait_for("the root again", lambda: (tree_rows() or [None])[0] == tree, 20)
        # The pointer off the treemap, so that no card covers the tiles.
        move(x + w // 2, y + h + 12)
        png = os.path.join(out, "treemap-root-again.png")

        def no_card():
            o.shot("root-again")
            return pixel_at(png, hx + 16 + 6, hy + 18 + 4) != (255, 255, 255)
        wait_for("the card gone", no_card, 10)
        before = saturated_share(shot_pixels(png, box, 6))
        search = wait_for("the search box", lambda: next(
            (a for a in accessibles() if a.get_role_name() == "text" and a.get_name() == "Search"), None), 10)
        sx, sy, sw, sh = extents(search)
        subprocess.run(["xdotool", "mousemove", "--sync", str(sx + sw // 2), str(sy + sh // 2), "click", "1"],
                       check=True)
        subprocess.run(["xdotool", "type", "--delay", "20", ".jpg"], check=True)
        png = os.path.join(out, "treemap-search.png")

        def faded():
            o.shot("search")
            return saturated_share(shot_pixels(png, box, 6)) < 0.6 * before
        wait_for("the tiles that do not match faded", faded, 20)
        # Closed by File > Exit, as a user who keeps to the keyboard does.
        key(wid, "Escape", "alt+f", "Up", "Return")
        rc = o.proc.wait(timeout=30)
        assert rc == 0, f"ostrel exited with {rc}"


def main():
    binary, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    under_xvfb_with_a_bus([os.path.abspath(__file__), binary, out])
    os.makedirs(out, exist_ok=True)
    with accessibility_bus(BUS_LAUNCHER), tempfile.TemporaryDirectory(prefix="ostrel-e2e-treemap-") as work:
        tree = os.path.join(work, "tree")
        make_tree(tree)
        browse(binary, out, tree)
    print(f"screenshots in {out}")


if __name__ == "__main__":
    main()
