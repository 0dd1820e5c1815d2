"""The whole window, title bar and borders included, on small laptop screens with a window manager:

    window_frame_check.py SCREENSHOT_FOLDER PROGRAM [ARGUMENTS...]

For each screen size, a virtual display with openbox, the program started on it, and its frame
(the window manager's _NET_FRAME_EXTENTS around the client area) inside the screen. PROGRAM may
be "wine" and an installed program. Screenshots: SCREENSHOT_FOLDER/serinota-frame-WxH.png.
"""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from virtual_display import start_display  # noqa: E402

SCREENS = [(1366, 700), (1366, 768)]


def start_screen(width, height):
    """Xvfb of that size with openbox on it; returns the two processes and the display."""
    server, display = start_display(width, height)
    env = dict(os.environ, DISPLAY=display)
    manager = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # A window mapped before the manager runs may never be framed.
    deadline = time.monotonic() + 60
    while "window id" not in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                            capture_output=True, text=True).stdout:
        if time.monotonic() > deadline:
            sys.exit("FAIL: openbox did not start")
        time.sleep(0.2)
    return server, manager, display


def framed_window(env, program, seconds=120):
    """The program's window once the window manager has framed it: (id, outer rectangle)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and program.poll() is None:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Serinota"], env=env,
                               capture_output=True, text=True).stdout.split()
        for window in found:
            extents = subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], env=env, capture_output=True,
                                     text=True).stdout
            match = re.search(r"= (\d+), (\d+), (\d+), (\d+)", extents)
            if match:
                time.sleep(2)  # the program's own fitting after the frame came
                left, right, top, bottom = map(int, match.groups())
                info = subprocess.run(["xwininfo", "-id", window], env=env, capture_output=True, text=True).stdout
                value = {k: int(v) for k, v in re.findall(r"(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)", info)}
                x, y = value["Absolute upper-left X"] - left, value["Absolute upper-left Y"] - top
                return window, (x, y, value["Width"] + left + right, value["Height"] + top + bottom)
        time.sleep(0.5)
    return None, None


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    folder, command = sys.argv[1], sys.argv[2:]
    failures = []
    for width, height in SCREENS:
        if command[0] == "wine":  # the prefix's desktop process must start on this display
            subprocess.run(["wineserver", "-k"], timeout=60)
        server, manager, display = start_screen(width, height)
        env = dict(os.environ, DISPLAY=display)
        program = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            window, outer = framed_window(env, program)
            if window is None:
                failures.append(f"{width}x{height}: no framed window")
                continue
            x, y, w, h = outer
            screenshot = os.path.join(folder, f"serinota-frame-{width}x{height}.png")
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", f"{width}x{height}",
                            "-i", display, "-frames:v", "1", screenshot], env=env, check=True, timeout=60)
            inside = x >= 0 and y >= 0 and x + w <= width and y + h <= height
            print(f"{width}x{height}: the window with its frame at {x},{y}, {w}x{h}: "
                  f"{'inside the screen' if inside else 'NOT inside the screen'} ({screenshot})")
            if not inside:
                failures.append(f"{width}x{height}: the frame {x},{y} {w}x{h} leaves the screen")
        finally:
            program.kill()
            manager.kill()
            server.kill()
    if failures:
        print("FAIL:", "; ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
