"""What a screen reader has of ostrel's windows: every accessible object with
its role, name and states."""

import contextlib
import subprocess


def objects(showing_only=False):
    """(role, name, enabled) of ostrel's accessible objects; with showing_only,
    only those on screen (and what lies inside them)."""
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    out = []

    def walk(a, depth):
        if depth > 40:
            return
        try:
            states = a.get_state_set()
            if showing_only and depth > 1 and not states.contains(Atspi.StateType.SHOWING):
                return
            out.append((a.get_role_name(), a.get_name(), states.contains(Atspi.StateType.ENABLED)))
            for i in range(a.get_child_count()):
                walk(a.get_child_at_index(i), depth + 1)
        except Exception:  # a widget that went while we looked
            pass

    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == "Ostrel":
            app.clear_cache()
            walk(app, 0)
    return out


@contextlib.contextmanager
def accessibility_bus(launcher):
    """The accessibility bus of this session, up before ostrel starts so that it registers."""
    p = subprocess.Popen([launcher, "--launch-immediately"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        yield
    finally:
        p.terminate()
        p.wait()
