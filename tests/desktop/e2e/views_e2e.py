#!/usr/bin/env python3
"""Starts the real ostrel on a generated tree under Xvfb, on a 1280 x 800 and
a 1920 x 1080 screen, in the dark and in the light theme, and looks at each
view as a user does: the folder tree, the file list, duplicate mode, the
Extensions view and the Search Syntax help. What can be read is read through
the accessibility tree and measured with the window's fonts: every header
shown has room for its title, the Extensions context text is whole, the help
has room for its longest example, and the "Duplicates only"
box stands out from its row, ticked and not. Screenshots stay in the output
folder."""

import functools
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y import accessibility_bus, accessibles  # noqa: E402
from files_e2e import column_is, column_title, make_tree  # noqa: E402
from scan_e2e import BUS_LAUNCHER, Ostrel, label_matching, under_xvfb_with_a_bus, window_named  # noqa: E402
from tree_e2e import click, extents, key, named, tree_rows  # noqa: E402
from window_e2e import SCREENS, wait_for  # noqa: E402

CHROME = {"Dark": (0x1F, 0x1F, 0x20), "Light": (0xF3, 0xF3, 0xF3)}
CELL_PAD = 8  # the cells' padding at the default spacing, on each side of a title
REGEX = r"regex:^IMG_\d+\.jpe?g$"


@functools.cache
def text_width(text, family="Sans Serif", px=12):
    """The width of a line of the window's text, as the system's font of that family draws it."""
    font = subprocess.run(["fc-match", "-f", "%{file}", family], capture_output=True, text=True, check=True).stdout
    r = subprocess.run(["convert", "-font", font, "-pointsize", str(px), "-density", "72",
                        "label:" + text.replace("%", "%%"), "-format", "%w", "info:"],
                       capture_output=True, text=True, check=True)
    return int(r.stdout)


def luminance(c):
    def lin(v):
        v /= 255
        return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = (lin(v) for v in c)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def pixels(png, x, y, w, h):
    """The pixels of a rectangle of a screenshot, row by row."""
    r = subprocess.run(["convert", png, "-crop", f"{w}x{h}+{x}+{y}", "-depth", "8", "rgb:-"], capture_output=True,
                       check=True)
    d = r.stdout
    return [tuple(d[i:i + 3]) for i in range(0, len(d) - 2, 3)]


def headers_whole(table):
    """Each header shown within the table has room for its title and the cells' padding."""
    from gi.repository import Atspi
    t = named("table", table)
    tx, _, tw, _ = extents(t)
    cut = []
    for c in range(Atspi.Table.get_n_columns(t)):
        h = Atspi.Table.get_column_header(t, c)
        title = column_title(t, c)
        if h is None or not title:
            continue
        x, _, w, _ = extents(h)
        if w <= 0 or x + w > tx + tw:  # hidden, or scrolled out of sight
            continue
        # Two pixels spare for the rounding of another renderer of the same font.
        if w + 2 < text_width(title) + 2 * CELL_PAD:
            cut.append((title, w, text_width(title)))
    assert not cut, f"{table}: headers without room for their titles: {cut}"


def standing_out(png, box, theme):
    """How many pixels of the check box left of its text stand out from its row by 3:1: the outline of a
    box about 14 wide has some 40, a filled one near 200."""
    x, y, _, h = extents(box)
    return sum(contrast(p, CHROME[theme]) >= 3.0 for p in pixels(png, x, y, 18, h))


def look(binary, out, tree, theme, screen):
    with Ostrel(binary, out, f"{theme}-{screen}", [tree], {"Theme": theme}) as o:
        wid = wait_for("the scan's window title", lambda: window_named(f"{tree} - Ostrel"), 60)
        wait_for("the tree", lambda: (tree_rows() or [None])[0] == tree, 20)
        headers_whole("Folder tree")
        o.shot("tree")

        key(wid, "ctrl+2")
        wait_for("every file in the list", lambda: len(_names("File list")) == 8, 20)
        headers_whole("File list")
        o.shot("files")

        # The Duplicates only box is seen in its row, ticked and not.
        box = wait_for("the Duplicates only box", lambda: named("check box", "Duplicates"), 10)
        shot = os.path.join(out, f"{theme}-{screen}-files.png")
        share = standing_out(shot, box, theme)
        assert share >= 30, f"{theme}: {share} pixels of the unticked box stand out"
        x, y, _, h = extents(box)
        click(x + 8, y + h // 2)
        wait_for("the duplicate group", column_is("File list", "Group", ["1 · 2 files"]), 20)
        headers_whole("File list")
        o.shot("duplicates")
        share = standing_out(os.path.join(out, f"{theme}-{screen}-duplicates.png"), box, theme)
        assert share >= 120, f"{theme}: {share} pixels of the ticked box stand out"
        click(x + 8, y + h // 2)
        wait_for("duplicate mode off", lambda: len(_names("File list")) == 8, 10)

        key(wid, "ctrl+3")
        wait_for("the extensions", column_is("Extensions", "Extension", [".log", ".bin", ".txt", ".dat", ".md"]), 20)
        context = wait_for("the context text", label_matching(r"5 extensions · double-click one to list its files"), 10)
        label = next(a for a in accessibles() if a.get_role_name() == "label" and a.get_name() == context)
        lx, _, lw, _ = extents(label)
        wx, _, ww, _ = extents(named("frame", "Ostrel") or label)
        assert lw + 2 >= text_width(context) and lx + lw <= wx + ww, f"context text cut to {lw}: {context}"
        headers_whole("Extensions")
        o.shot("extensions")

        # The Search Syntax page, from the Help menu.
        key(wid, "alt+h")
        item = wait_for("the Search Syntax item", lambda: next(
            (a for a in accessibles(True) if a.get_role_name() == "menu item" and a.get_name() == "Search Syntax" and
             extents(a)[2] > 0), None), 10)
        ix, iy, iw, ih = extents(item)
        click(ix + iw // 2, iy + ih // 2)
        term = wait_for("the regular-expression example", lambda: next(
            (a for a in accessibles(True) if a.get_role_name() == "label" and a.get_name() == REGEX and
             extents(a)[2] > 0), None), 10)
        o.shot("search-syntax")
        # The fixed font's figures are as wide as its other characters.
        need = text_width("0" * len(REGEX), "Monospace")
        assert extents(term)[2] + 2 >= need, f"{theme}: the example has {extents(term)[2]} of the {need} it needs"
        key(wid, "Escape")
        o.close(wid)


def _names(table):
    from files_e2e import table_column
    return table_column(table, "Name") or []


def main():
    binary, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    under_xvfb_with_a_bus([os.path.abspath(__file__), binary, out], SCREENS)
    screen = sys.argv[3]
    os.makedirs(out, exist_ok=True)
    with accessibility_bus(BUS_LAUNCHER), tempfile.TemporaryDirectory(prefix="ostrel-e2e-views-") as work:
        tree = os.path.join(work, "tree")
        make_tree(tree)
        for theme in ("Dark", "Light"):
            look(binary, out, tree, theme, screen)
    print(f"screenshots in {out}")


if __name__ == "__main__":
    main()
