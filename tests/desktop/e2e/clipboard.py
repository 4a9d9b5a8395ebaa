"""What the X clipboard holds, read as a pasting program reads it."""

import time


def clipboard(target="UTF8_STRING", timeout=5.0):
    """The bytes of the CLIPBOARD selection in the target's form, or None when its owner offers none."""
    from Xlib import X, display
    d = display.Display()
    try:
        w = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        sel, tgt, prop = (d.intern_atom(n) for n in ("CLIPBOARD", target, "OSTREL_E2E_PASTE"))
        w.convert_selection(sel, tgt, prop, X.CurrentTime)
        d.flush()
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if d.pending_events() == 0:
                time.sleep(0.02)
                continue
            e = d.next_event()
            if e.type != X.SelectionNotify:
                continue
            if e.property == X.NONE:
                return None
            reply = w.get_full_property(prop, X.AnyPropertyType)
            return None if reply is None else bytes(reply.value)
        raise TimeoutError(f"no answer for the clipboard's {target}")
    finally:
        d.close()
