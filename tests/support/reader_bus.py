"""The bus a screen reader talks to programs on (AT-SPI), in the test's own D-Bus session.

Run inside a session of its own (dbus-run-session), so that nothing of the desktop's is touched.
Qt's bridge joins only a bus that is already there, and only while a reader is said to be on:
QT_LINUX_ACCESSIBILITY_ALWAYS_ON stands for that reader.
"""
import os
import signal
import subprocess
import sys
import time

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
PROGRAM_ENVIRONMENT = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}


def _bus_is_up():
    answer = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
                            capture_output=True, text=True)
    return "boolean true" in answer.stdout


def start_reader_bus():
    """Starts the AT-SPI bus in this D-Bus session; returns its launcher (stop it with stop_reader_bus)."""
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        sys.exit("FAIL: no D-Bus session (run this under dbus-run-session)")
    if not os.path.exists(LAUNCHER):
        sys.exit(f"FAIL: {LAUNCHER} is missing (Debian's at-spi2-core)")
    launcher = subprocess.Popen([LAUNCHER, "--launch-immediately"], start_new_session=True,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while not _bus_is_up():
        if time.monotonic() > deadline or launcher.poll() is not None:
            stop_reader_bus(launcher)
            sys.exit("FAIL: the AT-SPI bus did not start")
        time.sleep(0.1)
    return launcher


def stop_reader_bus(launcher):
    try:
        os.killpg(launcher.pid, signal.SIGKILL)  # the launcher and the bus it started
    except ProcessLookupError:
        pass
    launcher.wait()
