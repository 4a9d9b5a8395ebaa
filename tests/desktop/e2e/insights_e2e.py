#!/usr/bin/env python3
"""Starts the real ostrel under Xvfb on a generated tree of known kinds and
ages, opens Storage Insights with Ctrl+I and reads each of its tabs through
the accessibility tree: the Overview's facts, the File Age rows and the
Categories rows. Then File → Export → Report (HTML)… shows its options and
saves the page through the save dialog, typed as a user does: one
self-contained page. Screenshots stay in the output folder."""

import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y import accessibility_bus, accessibles  # noqa: E402
from commands_e2e import gone, has, key, showing  # noqa: E402
from exports_e2e import answer_dialog, menu_item  # noqa: E402
from files_e2e import column_title  # noqa: E402
from scan_e2e import BUS_LAUNCHER, Ostrel, label_matching, under_xvfb_with_a_bus, window_named  # noqa: E402
from tree_e2e import click, extents  # noqa: E402
from window_e2e import wait_for  # noqa: E402

DAY = 86400


def make_tree(root):
    """Five files in three folders: two images, a log of 1.5 MB, and two files left alone for years."""
    now = time.time()
    layout = {
        "photos/beach.jpg": (300_000, 0),
        "photos/dunes.png": (200_000, 0),
        "logs/run.log": (1_500_000, 0),
        "notes.txt": (4_000, 2 * 365),
        "old/backup.zip": (50_000, 4 * 365),
    }
    for rel, (size, days) in layout.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"\1" * size)
        if days:
            t = now - days * DAY
            os.utime(path, (t, t))


def showing_accessible(role, name):
    for a in accessibles(showing_only=True):
        try:
            if a.get_role_name() == role and a.get_name() == name:
                return a
        except Exception:
            pass
    return None


def table_rows(first_column, columns):
    """The named columns of each row of the table on screen whose first column has that title."""
    from gi.repository import Atspi
    for t in accessibles(showing_only=True):
        try:
            if t.get_role_name() != "table" or Atspi.Table.get_n_columns(t) < 1:
                continue
            titles = [column_title(t, c) for c in range(Atspi.Table.get_n_columns(t))]
            if titles[0] != first_column:
                continue
            cols = [titles.index(c) for c in columns]
            return [tuple(Atspi.Table.get_accessible_at(t, r, c).get_name() for c in cols)
                    for r in range(Atspi.Table.get_n_rows(t))]
        except Exception:  # a table that changed while we looked
            return None
    return None


def rows_are(first_column, columns, want):
    return lambda: table_rows(first_column, columns) == want


def press(role, name):
    a = wait_for(f"the {role} {name!r}", lambda: showing_accessible(role, name), 10)
    x, y, w, h = extents(a)
    click(x + w // 2, y + h // 2)


def text_field_holding(want):
    """A text field on screen whose text is want."""
    from gi.repository import Atspi
    for a in accessibles(showing_only=True):
        try:
            if a.get_role_name() == "text" and Atspi.Text.get_text(a, 0, -1) == want:
                return a
        except Exception:
            pass
    return None


def checked(name):
    from gi.repository import Atspi
    a = showing_accessible("check box", name)
    assert a is not None, f"no check box {name!r}"
    return a.get_state_set().contains(Atspi.StateType.CHECKED)


def insights(o, wid, tree):
    key(wid, "ctrl+i")
    wait_for("the Storage Insights dialog", has("label", "Storage Insights"), 20)
    assert has("label", tree)(), "the dialog does not name the scanned folder"
    # The facts come from a background pass; the Contents line is there once it has ended.
    wait_for("the contents fact", has("label", "5 files in 3 folders"), 30)
    o.shot("overview")
    for fact in ("Logs and temporary files · 1.4 MiB in 1 file",  # Mostly: the largest named kind
                 "3 files · 1.9 MiB",  # changed in the last 30 days
                 "1 file · 1.4 MiB"):  # worth a look: logs and temporary files of 1 MiB or more
        assert has("label", fact)(), f"the Overview shows no {fact!r}"
    for tab in ("Overview", "File Age", "Categories"):
        assert has("page tab", tab)(), f"no tab {tab!r}"

    press("page tab", "File Age")
    ages = [("Last 30 days", "3"), ("30 to 90 days", "0"), ("90 days to 1 year", "0"), ("1 to 3 years", "1"),
            ("Over 3 years", "1")]
    wait_for("the File Age rows", rows_are("Last changed", ("Last changed", "Files"), ages), 20)
    o.shot("file-age")
    summary = "5 files · 2.0 MiB in all. 2 files not changed for over a year (52.7 KiB)."
    assert has("label", summary)(), [n for r, n, _ in showing() if r == "label"]
    # Qt names a combo box by its choice on Linux; the size choice starts at its first option.
    assert has("combo box", "All files")(), "the size choice does not start at All files"

    press("page tab", "Categories")
    kinds = [("Logs and temporary files", "1", "1.4 MiB", ".log"), ("Images", "2", "488.3 KiB", ".jpg, .png"),
             ("Archives", "1", "48.8 KiB", ".zip"), ("Documents", "1", "3.9 KiB", ".txt")]
    wait_for("the Categories rows", rows_are("Category", ("Category", "Files", "Size", "Mostly"), kinds), 20)
    o.shot("categories")

    press("page tab", "Overview")
    wait_for("the Overview again", has("label", "5 files in 3 folders"), 10)
    press("push button", "Close")
    wait_for("the dialog to close", gone("label", "Storage Insights"), 10)


def report(o, wid, work, tree):
    menu_item(wid, "alt+f", "Export", "Report (HTML)…")
    wait_for("the report dialog", has("label", "Export Report (HTML)"), 20)
    assert has("label", tree)(), "the report dialog does not name the folder"
    options = {"Include the largest files": True, "Replace user names in paths": True,
               "Hide every file and folder name (keep sizes and extensions)": False}
    got = {name: checked(name) for name in options}
    assert got == options, got
    assert has("push button", "Cancel")()
    o.shot("report-options")
    press("push button", "Save Report…")
    wait_for("the report dialog to close", gone("label", "Export Report (HTML)"), 10)
    # With user names replaced the proposed name does not give the folder away.
    wait_for("the proposed file name", lambda: text_field_holding("Storage report.html"), 20)
    # No extension typed: the page's own is added.
    path = os.path.join(work, "shared")
    answer_dialog(o, "Export Report", path, "report")
    wait_for("the saved message", label_matching(re.escape(f"Saved {path}.html.")), 30)
    o.shot("report-saved")
    with open(path + ".html", encoding="utf-8") as f:
        page = f.read()
    assert page.startswith("<!DOCTYPE html>"), page[:80]
    assert "http://" not in page and "https://" not in page, "the page refers to something beyond itself"
    for part in ("<h2>Summary</h2>", "<h2>Largest files</h2>", "<td>Logs and temporary files</td>",
                 "<h2>By time since last change</h2>", " User names are replaced.</footer>"):
        assert part in page, f"the page holds no {part!r}"
    assert page.rstrip().endswith("</html>"), page[-80:]


def main():
    binary, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    under_xvfb_with_a_bus([os.path.abspath(__file__), binary, out])
    os.makedirs(out, exist_ok=True)
    with accessibility_bus(BUS_LAUNCHER), tempfile.TemporaryDirectory(prefix="ostrel-e2e-insights-") as work:
        tree = os.path.join(work, "tree")
        make_tree(tree)
        with Ostrel(binary, out, "insights", [tree]) as o:
            wid = wait_for("the scan's window title", lambda: window_named(f"{tree} - Ostrel"), 60)
            wait_for("the completion message", label_matching(r"Scan completed in .+\."), 20)
            insights(o, wid, tree)
            report(o, wid, work, tree)
            o.close(wid)
    print(f"screenshots in {out}")


if __name__ == "__main__":
    main()
