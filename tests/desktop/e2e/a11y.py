"""What a screen reader has of ostrel's windows: every accessible object with
its role, name and states."""

import contextlib
import subprocess


def accessibles(showing_only=False):
    """ostrel's accessible objects, windows first; with showing_only, only those on screen (and what
    lies inside them)."""
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    found = []

    def walk(a, depth):
        if depth > 40:
            return
        try:
            if showing_only and depth > 1 and not a.get_state_set().contains(Atspi.StateType.SHOWING):
                return
            found.append(a)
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
    return found


def objects(showing_only=False):
    """(role, name, enabled) of ostrel's accessible objects, as accessibles() has them."""
    from gi.repository import Atspi
    out = []
    for a in accessibles(showing_only):
        try:
            out.append((a.get_role_name(), a.get_name(), a.get_state_set().contains(Atspi.StateType.ENABLED)))
        except Exception:  # a widget that went while we looked
            pass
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
