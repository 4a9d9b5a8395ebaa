#!/usr/bin/env python3
"""The storage report as a browser gets it: valid HTML (tidy), self-contained,
and drawn by headless Chromium with networking off. The screenshots stay in the
output folder. Skips (77) when tidy or chromium is missing."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def main():
    sample, out = sys.argv[1], sys.argv[2]
    tidy, chromium = shutil.which("tidy"), shutil.which("chromium")
    if not tidy or not chromium:
        print("SKIP: needs tidy and chromium (scripts/deps.sh test)")
        return SKIP
    os.makedirs(out, exist_ok=True)
    subprocess.run([sample, out], check=True)
    for name in ("shown", "hidden"):
        page = os.path.join(out, name + ".html")
        text = open(page, encoding="utf-8").read()
        # Nothing outside the page: no address, no linked resource.
        if re.search(r"(?i)https?:|\bsrc\s*=|\bhref\s*=|url\(|@import", text):
            fail(f"{name}: the page refers to something outside itself")
        # An empty span is valid HTML (the bars); tidy would only trim it.
        t = subprocess.run([tidy, "-q", "-e", "--gnu-emacs", "yes", "--drop-empty-elements", "no", page],
                           capture_output=True, text=True)
        if t.returncode != 0:
            fail(f"{name}: tidy reports problems:\n{t.stderr}")
        shot = os.path.join(out, name + ".png")
        if os.path.exists(shot):
            os.remove(shot)
        profile = tempfile.mkdtemp(prefix="chromium-", dir=out)
        args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--host-resolver-rules=MAP * ~NOTFOUND", "--user-data-dir=" + profile,
                "--screenshot=" + shot, "--window-size=1280,2000", "file://" + os.path.abspath(page)]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        try:
            r = subprocess.run(args, capture_output=True, text=True, timeout=120)
        finally:
            shutil.rmtree(profile, ignore_errors=True)
        if r.returncode != 0 or not os.path.exists(shot):
            fail(f"{name}: chromium drew nothing (rc {r.returncode}):\n{r.stderr[-2000:]}")
        with open(shot, "rb") as f:
            head = f.read(8)
        if head != b"\x89PNG\r\n\x1a\n" or os.path.getsize(shot) < 10000:
            fail(f"{name}: the screenshot is not a drawn page")
        print(f"{name}: valid, self-contained, drawn to {shot}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
