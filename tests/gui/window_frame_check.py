"""The whole window, title bar and borders included, on the screens laptops have, with a window manager:

    window_frame_check.py SCREENSHOT_FOLDER PROGRAM [ARGUMENTS...]

For each screen (its pixels and its display scale), a virtual display with openbox, the program
started on it at that scale (QT_SCALE_FACTOR; under Wine the display's DPI), and its frame (the window manager's
_NET_FRAME_EXTENTS around the client area) inside the screen. PROGRAM may be "wine" and an
installed program. Screenshots: SCREENSHOT_FOLDER/serinota-frame-WxH-SCALE.png.
"""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from virtual_display import start_managed_display  # noqa: E402

# Width, height, scale: laptops below the design's size, and the usual scales of larger screens.
SCREENS = [(1366, 700, 1), (1366, 768, 1), (1366, 768, 1.25), (1920, 1080, 1.5), (1920, 1080, 1.75),
           (2560, 1440, 2), (3840, 2160, 2.5)]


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
    for width, height, scale in SCREENS:
        if command[0] == "wine":  # the prefix's desktop process must start on this display
            subprocess.run(["wineserver", "-k"], timeout=60)
            # Windows scales by the display's DPI, which is where a user sets 150 %; Wine does not
            # hand QT_SCALE_FACTOR to its programs.
            subprocess.run(["wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t",
                            "REG_DWORD", "/d", str(round(96 * scale)), "/f"], capture_output=True, timeout=120)
            subprocess.run(["wineserver", "-k"], timeout=60)
        server, manager, display = start_managed_display(width, height)
        env = dict(os.environ, DISPLAY=display, QT_SCALE_FACTOR=str(scale))
        screen = f"{width}x{height} at {round(scale * 100)} %"
        program = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            window, outer = framed_window(env, program)
            if window is None:
                failures.append(f"{screen}: no framed window")
                continue
            x, y, w, h = outer
            screenshot = os.path.join(folder, f"serinota-frame-{width}x{height}-{round(scale * 100)}.png")
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", f"{width}x{height}",
                            "-i", display, "-frames:v", "1", screenshot], env=env, check=True, timeout=60)
            inside = x >= 0 and y >= 0 and x + w <= width and y + h <= height
            print(f"{screen}: the window with its frame at {x},{y}, {w}x{h} pixels: "
                  f"{'inside the screen' if inside else 'NOT inside the screen'} ({screenshot})")
            if not inside:
                failures.append(f"{screen}: the frame {x},{y} {w}x{h} leaves the screen")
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
