"""Runs a command in windows on a screen of a given size and display scale, as a laptop has it:

    on_screen.py [--reader-bus] WIDTH HEIGHT PERCENT COMMAND [ARGUMENTS...]

A virtual display of WIDTH x HEIGHT pixels with a window manager (openbox), and the command's Qt
windows scaled to PERCENT (QT_SCALE_FACTOR: at 150, 1920 x 1080 is 1280 x 720 in the window's
units). With --reader-bus (under dbus-run-session), a screen reader's bus is up as well and the
command is told so by SERINOTA_TEST_READER_BUS. Exits with the command's status.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from reader_bus import PROGRAM_ENVIRONMENT, start_reader_bus, stop_reader_bus  # noqa: E402
from virtual_display import start_managed_display  # noqa: E402


def main():
    arguments = sys.argv[1:]
    reader = bool(arguments) and arguments[0] == "--reader-bus"
    if reader:
        arguments = arguments[1:]
    if len(arguments) < 4:
        sys.exit(__doc__)
    width, height, percent, command = int(arguments[0]), int(arguments[1]), int(arguments[2]), arguments[3:]
    bus = start_reader_bus() if reader else None
    server, manager, display = start_managed_display(width, height)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_SCALE_FACTOR=str(percent / 100))
    for name in ("QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING"):
        env.pop(name, None)
    if reader:
        env.update(PROGRAM_ENVIRONMENT, SERINOTA_TEST_READER_BUS="1")
    try:
        return subprocess.run(command, env=env, stdin=subprocess.DEVNULL, timeout=600).returncode
    finally:
        manager.kill()
        server.kill()
        if bus:
            stop_reader_bus(bus)


if __name__ == "__main__":
    sys.exit(main())
