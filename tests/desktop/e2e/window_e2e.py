#!/usr/bin/env python3
"""Starts the real ostrel under Xvfb and checks what a user sees: the main
window with its toolbar and status bar in the chrome colour of the theme that
settings.json names, the window within the screen on a 1280 x 800 and a
1920 x 1080 screen, a clean close through the window manager's message, and
the settings written back with the target a start folder gives. Screenshots
stay in the output folder."""

import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
CHROME = {"Dark": (0x1F, 0x1F, 0x20), "Light": (0xF3, 0xF3, 0xF3)}
GRID = {"Dark": (0x16, 0x16, 0x16), "Light": (0xFF, 0xFF, 0xFF)}


def skip(why):
    print(f"skipped: {why}")
    sys.exit(SKIP)


def on_own_display(cmd, env, screen="1600x1000"):
    """Runs cmd on an Xvfb of its own and returns its exit code. The server says when it is ready on a
    pipe (-displayfd) and fails on a number in use, so tests side by side never share a display; the
    numbers are drawn from a wide range because a chroot shares the host's abstract socket names but
    not its lock files, where a server counting up from 0 could collide unseen."""
    for _ in range(20):
        r, w = os.pipe()
        number = random.randrange(100, 30000)
        # -noreset: a server resets when its last client leaves and refuses whoever connects in that
        # moment, and short-lived clients (xdotool, the accessibility bus's launcher) come and go often.
        xvfb = subprocess.Popen(["Xvfb", f":{number}", "-displayfd", str(w), "-screen", "0", screen + "x24",
                                 "-nolisten", "tcp", "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            ready = f.readline().strip()
        if ready:
            break
        xvfb.wait()
    else:
        print("Xvfb did not start", file=sys.stderr)
        return 1
    try:
        return subprocess.call(cmd, env=dict(env, DISPLAY=":" + ready))
    finally:
        xvfb.terminate()
        xvfb.wait()


SCREENS = ("1280x800", "1920x1080")


def under_xvfb(argv):
    """Runs argv once on a screen of each size, the size last on its command line."""
    if os.environ.get("OSTREL_E2E_DISPLAY") == "1":
        return
    for tool in ("Xvfb", "xdotool", "import"):
        if shutil.which(tool) is None:
            skip(f"{tool} is missing (scripts/deps.sh installs it)")
    try:
        import Xlib  # noqa: F401
    except ImportError:
        skip("python3-xlib is missing")
    env = dict(os.environ, OSTREL_E2E_DISPLAY="1")
    for screen in SCREENS:
        rc = on_own_display([sys.executable] + argv + [screen], env, screen)
        if rc != 0:
            sys.exit(rc)
    sys.exit(0)


def wait_for(what, check, timeout=20.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        got = check()
        if got:
            return got
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def visible_window():
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Ostrel$"], capture_output=True, text=True)
    ids = r.stdout.split()
    return ids[0] if ids else None


def geometry(wid):
    r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], capture_output=True, text=True, check=True)
    g = dict(line.split("=", 1) for line in r.stdout.split())
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


def pixel(png, x, y):
    r = subprocess.run(["convert", png, "-format", f"%[fx:int(255*p{{{x},{y}}}.r)],%[fx:int(255*p{{{x},{y}}}.g)],"
                        f"%[fx:int(255*p{{{x},{y}}}.b)]", "info:"], capture_output=True, text=True, check=True)
    return tuple(int(v) for v in r.stdout.strip().split(","))


def close_window(wid):
    from Xlib import X, display, protocol
    d = display.Display()
    w = d.create_resource_object("window", int(wid))
    proto, delete = d.intern_atom("WM_PROTOCOLS"), d.intern_atom("WM_DELETE_WINDOW")
    w.send_event(protocol.event.ClientMessage(window=w, client_type=proto, data=(32, [delete, X.CurrentTime, 0, 0, 0])),
                 event_mask=X.NoEventMask)
    # A round trip, not a flush: a request still unanswered when the connection closes can leave
    # the event in the server's buffer for the window, unsent until something else reaches it.
    d.sync()
    d.close()


def run_theme(binary, out, theme, start, screen):
    with tempfile.TemporaryDirectory(prefix="ostrel-e2e-") as tmp:
        config = os.path.join(tmp, "config")
        runtime = os.path.join(tmp, "runtime")
        home = os.path.join(tmp, "home")
        os.makedirs(config)
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump({"Theme": theme, "Target": "/srv/e2e"}, f)
        # No session bus: without an address libdbus would start one through dbus-launch, which notes it
        # in ~/.dbus and outlives the test.
        env = dict(os.environ, OSTREL_CONFIG_DIR=config, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb", HOME=home,
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(tmp, "no-bus"))
        log = open(os.path.join(out, f"ostrel-{theme}-{screen}.log"), "w")
        folder = os.path.join(tmp, "start here")
        os.makedirs(folder)
        # A folder given at start becomes the target; a saved scan leaves the last one.
        arg, target = {"folder": (folder, folder), "saved scan": (os.path.join(tmp, "old.OSTREL"), "/srv/e2e")}[start]
        proc = subprocess.Popen([binary, arg], env=env, stdout=log, stderr=subprocess.STDOUT)
        try:
            wid = wait_for("the main window", visible_window)
            sw, sh = (int(v) for v in screen.split("x"))

            def placed():
                g = geometry(wid)
                # Without a window manager the whole screen is the available area.
                return g if g[0] >= 0 and g[1] >= 0 and g[0] + g[2] <= sw and g[1] + g[3] <= sh else None

            x, y, w, h = wait_for(f"the window within the {screen} screen", placed, 10)
            shot = os.path.join(out, f"window-{theme}-{screen}.png")

            def toolbar_top():
                # The first row of the toolbar's colour below the menu bar, in the window's right margin.
                subprocess.run(["import", "-window", "root", shot], check=True)
                column = [pixel(shot, x + w - 4, y + b) for b in (12, 16, 20, 24, 28, 32, 36, 40, 44, 48)]
                rows = [b for b, c in zip((12, 16, 20, 24, 28, 32, 36, 40, 44, 48), column) if c == CHROME[theme]]
                return rows[0] if rows else None

            top = wait_for(f"the {theme} toolbar", toolbar_top, 10)
            if sh > 800 + 48:
                # The menu bar sits above the content, which keeps its 1280 x 800.
                bar = h - 800
                assert w == 1280 and 12 <= bar <= 48 and top - 4 < bar <= top, f"window is {w}x{h} on {screen}"
            else:
                # A screen without room for both: the window takes its whole height.
                assert (w, h) == (1280, sh), f"window is {w}x{h} on {screen}"
                bar = top
            y, h = y + bar, h - bar
            checks = {
                "toolbar": ((x + w - 4, y + 10), CHROME[theme]),  # right of the search box
                "status bar": ((x + w // 2, y + h - 8), CHROME[theme]),
                "workspace below the rows": ((x + w // 2, y + h // 2), GRID[theme]),
            }
            for name, ((px, py), want) in checks.items():
                got = pixel(shot, px, py)
                assert got == want, f"{theme}: {name} at {px},{py} is {got}, want {want}"
            # The toolbar's back button is drawn: some pixel of it differs from the chrome.
            assert any(pixel(shot, x + bx, y + 18) != CHROME[theme] for bx in range(24, 50)), "no toolbar buttons"
            close_window(wid)
            rc = proc.wait(timeout=20)
            assert rc == 0, f"ostrel exited with {rc}"
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            log.close()
        with open(os.path.join(config, "settings.json")) as f:
            saved = json.load(f)
        assert saved["Version"] == 3 and saved["Theme"] == theme and saved["Target"] == target, saved
        assert saved["Zoom"] == 1 and saved["TreemapPct"] == 62, saved
        left = [os.path.relpath(os.path.join(d, n), home) for d, ds, fs in os.walk(home) for n in ds + fs]
        assert not left, f"left in the home folder: {left}"


def main():
    binary, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    under_xvfb([os.path.abspath(__file__), binary, out])
    screen = sys.argv[3]
    os.makedirs(out, exist_ok=True)
    run_theme(binary, out, "Dark", "folder", screen)
    run_theme(binary, out, "Light", "saved scan", screen)
    print(f"screenshots in {out}")


if __name__ == "__main__":
    main()
