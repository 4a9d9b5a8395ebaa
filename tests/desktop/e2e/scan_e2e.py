#!/usr/bin/env python3
"""Starts the real ostrel under Xvfb and follows a scan as a user sees it: the
window title and the status line (read through the accessibility tree) of a
finished scan of a generated tree; the same totals from the saved scan that
the command line made of it; and Escape stopping a long scan. Screenshots
stay in the output folder."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y import accessibility_bus, objects  # noqa: E402
from window_e2e import close_window, on_own_display, skip, wait_for  # noqa: E402

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def under_xvfb_with_a_bus(argv, screens=None):
    """Runs argv in a session of its own under Xvfb; with screens, once on a screen of each size, the size
    last on its command line."""
    if os.environ.get("OSTREL_E2E_SESSION") == "1":
        return
    for tool in ("Xvfb", "xdotool", "import", "dbus-run-session", BUS_LAUNCHER):
        if shutil.which(tool) is None:
            skip(f"{tool} is missing (scripts/deps.sh installs it)")
    try:
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi  # noqa: F401
    except (ImportError, ValueError):
        skip("the accessibility bindings (gir1.2-atspi-2.0) are missing")
    env = dict(os.environ, OSTREL_E2E_SESSION="1")
    if screens is None:
        sys.exit(on_own_display(["dbus-run-session", "--", sys.executable] + argv, env))
    for screen in screens:
        rc = on_own_display(["dbus-run-session", "--", sys.executable] + argv + [screen], env, screen)
        if rc != 0:
            sys.exit(rc)
    sys.exit(0)


def texts():
    """The names of every label of ostrel's windows, as a screen reader has them."""
    return [name for role, name, _ in objects() if role == "label"]


def label_matching(pattern):
    rx = re.compile(pattern)
    return lambda: next((t for t in texts() if rx.fullmatch(t)), None)


def window_named(title):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(title) + "$"],
                       capture_output=True, text=True)
    ids = r.stdout.split()
    return ids[0] if ids else None


class Ostrel:
    def __init__(self, binary, out, name, args, settings=None, env=None):
        self.tmp = tempfile.mkdtemp(prefix="ostrel-e2e-")
        self.config = os.path.join(self.tmp, "config")
        runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(self.config)
        os.makedirs(runtime, mode=0o700)
        if settings is not None:
            with open(os.path.join(self.config, "settings.json"), "w") as f:
                json.dump(settings, f)
        env = dict(os.environ, OSTREL_CONFIG_DIR=self.config, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", **(env or {}))
        self.out, self.name = out, name
        self.log = open(os.path.join(out, f"ostrel-{name}.log"), "w")
        self.proc = subprocess.Popen([binary] + args, env=env, stdout=self.log, stderr=subprocess.STDOUT)

    def shot(self, what):
        subprocess.run(["import", "-window", "root", os.path.join(self.out, f"{self.name}-{what}.png")], check=True)

    def close(self, wid):
        close_window(wid)
        rc = self.proc.wait(timeout=30)
        assert rc == 0, f"{self.name}: ostrel exited with {rc}"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


def make_tree(root):
    """A small tree whose totals are known: 12 files in three folders."""
    sizes = {}
    for d, count in (("docs", 3), ("media", 4), ("media/raw", 2), ("src", 3)):
        os.makedirs(os.path.join(root, d), exist_ok=True)
        for i in range(count):
            path = os.path.join(root, d, f"file{i}.dat")
            with open(path, "wb") as f:
                f.write(b"x" * (1000 * (i + 1) + len(d)))
            sizes[path] = os.path.getsize(path)
    assert len(sizes) == 12
    return sizes


def root_status(root):
    # The status line once the scan's message has gone: the root, its size, its files.
    return label_matching(re.escape(root) + r"  ·  [0-9.]+ (B|KiB|MiB)  ·  12 files")


def finished_scan(binary, out, tree):
    with Ostrel(binary, out, "scan", [tree]) as o:
        wid = wait_for("the scan's window title", lambda: window_named(f"{tree} - Ostrel"), 60)
        wait_for("the completion message", label_matching(r"Scan completed in .+\."), 10)
        o.shot("completed")
        status = wait_for("the root's totals in the status line", root_status(tree), 20)
        o.shot("totals")
        o.close(wid)
    return status


def saved_scan(binary, out, tree, live_status):
    saved = os.path.join(os.path.dirname(tree), "made.ostrel")
    subprocess.run([binary, "-scan", tree, "-save", saved, "-quiet"], check=True, capture_output=True)
    with Ostrel(binary, out, "saved", [saved]) as o:
        wid = wait_for("the saved scan's title", lambda: window_named("made.ostrel (saved scan) - Ostrel"), 60)
        wait_for("the opened message",
                 label_matching(r"Opened saved scan of " + re.escape(tree) + r" from .+\. This is historical data\."),
                 10)
        status = wait_for("the saved totals in the status line", root_status(tree), 20)
        o.shot("totals")
        assert status == live_status, f"saved scan shows {status!r}, the scan showed {live_status!r}"
        o.close(wid)


def stopped_scan(binary, out, root):
    # Enough entries, each tested against many exclusion patterns, to keep the scan busy for many seconds
    # even on all processors: a scan that ends before Escape reaches it proves nothing.
    for i in range(80):
        d = os.path.join(root, f"d{i:02}")
        os.makedirs(d)
        for j in range(1000):
            os.close(os.open(os.path.join(d, f"f{j:04}.dat"), os.O_CREAT | os.O_WRONLY, 0o644))
    patterns = [f"zz*q{i}?x" for i in range(20000)]
    with Ostrel(binary, out, "stopped", [root], {"Exclusions": patterns, "UseExclusions": True}) as o:
        wid = wait_for("the window", lambda: window_named("Ostrel"), 60)
        wait_for("the Stop button of the running scan",
                 lambda: any(r == "push button" and n == "Stop" for r, n, _ in objects()), 30)
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        wait_for("the stop message", label_matching(r"Scan stopped after .+\. Results are partial\."), 30)
        wait_for("the partial scan's title", lambda: window_named(f"{root} - Ostrel"), 10)
        o.shot("stopped")
        o.close(wid)


def main():
    binary, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    under_xvfb_with_a_bus([os.path.abspath(__file__), binary, out])
    os.makedirs(out, exist_ok=True)
    with accessibility_bus(BUS_LAUNCHER), tempfile.TemporaryDirectory(prefix="ostrel-e2e-tree-") as work:
        tree = os.path.join(work, "tree")
        make_tree(tree)
        status = finished_scan(binary, out, tree)
        saved_scan(binary, out, tree, status)
        stopped_scan(binary, out, os.path.join(work, "long"))
    print(f"screenshots in {out}")


if __name__ == "__main__":
    main()
