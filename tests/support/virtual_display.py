"""A virtual X display (Xvfb) for tests that start a real program in a window."""
import os
import subprocess
import sys
import time


def start_display(width=1280, height=900):
    """Xvfb of that size on a free display number; returns the server and the display (":N")."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            server.kill()
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return server, f":{number.decode().strip()}"


def start_managed_display(width, height):
    """Xvfb of that size with openbox on it, which frames windows as a desktop does; returns the
    two processes and the display."""
    server, display = start_display(width, height)
    env = dict(os.environ, DISPLAY=display)
    manager = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # A window mapped before the manager runs may never be framed.
    deadline = time.monotonic() + 60
    while "window id" not in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                            capture_output=True, text=True).stdout:
        if time.monotonic() > deadline:
            manager.kill()
            server.kill()
            sys.exit("FAIL: openbox did not start")
        time.sleep(0.2)
    return server, manager, display
