"""What a screen reader finds in the real window, asked over AT-SPI as a Linux reader asks:

    screen_reader_check.py PROGRAM

Run under dbus-run-session. The program starts on a virtual display with the reader's bus up. On
each tab, everything that takes the keyboard (and the status bar) is listed with its role and
the name a reader says: its own name, or for a drop-down, whose name is its value, the label it
is labelled by. The list must be the table below, in the window's order; it is printed either way.
"""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from reader_bus import PROGRAM_ENVIRONMENT, start_reader_bus, stop_reader_bus  # noqa: E402
from virtual_display import start_managed_display  # noqa: E402

SIDEBAR = [("push button", "Perbarui pengekstrak video"), ("push button", "Kembalikan versi bawaan"),
           ("combo box", "Tampilan"), ("filler", "Ekstraksi Teks Video ke DOCX")]
BELOW = [("page tab list", None), ("page tab", "Sumber Video"), ("page tab", "Pengaturan"),
         ("page tab", "Penyuntingan AI"), ("progress bar", "Kemajuan proses"), ("status bar", "Siap memproses video."),
         ("push button", "Mulai Ekstraksi"), ("push button", "Batalkan"), ("push button", "Buka Folder"),
         ("text", "Log Proses")]
TABS = {
    "Sumber Video": [("radio button", "Tautan video"), ("radio button", "Video lokal"), ("text", "Tautan video"),
                     ("push button", "Tempel"), ("text", "File video lokal"), ("push button", "Pilih File"),
                     ("text", "Folder keluaran"), ("push button", "Pilih Folder")],
    "Pengaturan": [("combo box", "Bahasa audio"), ("combo box", "Model Faster-Whisper"),
                   ("combo box", "Perangkat komputasi"), ("combo box", "Label pembicara"),
                   ("push button", "Unduh dukungan GPU NVIDIA"),
                   ("check box", "Utamakan subtitle yang tersedia pada platform"),
                   ("check box", "Simpan subtitle bersih sebagai file SRT"),
                   ("check box", "Simpan transkrip mentah sebagai TXT"),
                   ("combo box", "Ambil cookie dari browser (opsional)"),
                   ("combo box", "Mode transkripsi")],
    "Penyuntingan AI": [("check box", "Aktifkan penyuntingan AI lanjutan"), ("password text", "OpenAI API key"),
                        ("text", "Model API")],
}


def spoken(pyatspi, node):
    if node.getRoleName() == "combo box":
        labels = [r.getTarget(0).name for r in node.getRelationSet()
                  if r.getRelationType() == pyatspi.RELATION_LABELLED_BY]
        return labels[0] if labels else None
    return node.name


def heard(pyatspi, node, found):
    state = node.getState()
    if not state.contains(pyatspi.STATE_SHOWING):
        return
    role = node.getRoleName()
    if state.contains(pyatspi.STATE_FOCUSABLE) or role in ("status bar", "page tab list", "progress bar"):
        found.append((role, spoken(pyatspi, node), node))
    for i in range(node.childCount):
        heard(pyatspi, node.getChildAtIndex(i), found)


def heard_all(pyatspi, application):
    found = []
    heard(pyatspi, application, found)
    return found


def window_of(pyatspi, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            application = desktop.getChildAtIndex(i)
            if application is not None and application.name == "Serinota":
                return application
        time.sleep(0.3)
    return None


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    bus = start_reader_bus()
    server, manager, display = start_managed_display(1920, 1080)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", **PROGRAM_ENVIRONMENT)
    program = subprocess.Popen([sys.argv[1]], env=env, start_new_session=True, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    failures = []
    try:
        import pyatspi  # here: it asks the session for the reader's bus when it loads
        application = window_of(pyatspi)
        if application is None:
            failures.append("the window never appeared to the reader")
        for title, controls in TABS.items() if application else []:
            tab_list = [n for r, _, n in heard_all(pyatspi, application) if r == "page tab list"][0]
            tab = next(tab_list.getChildAtIndex(i) for i in range(tab_list.childCount)
                       if tab_list.getChildAtIndex(i).name == title)
            tab.queryAction().doAction(0)
            time.sleep(0.5)
            found = [(role, name) for role, name, _ in heard_all(pyatspi, application)]
            expected = SIDEBAR + controls + [(r, title if r == "page tab list" else n) for r, n in BELOW]
            print(f"--- {title}")
            for role, name in found:
                print(f"  [{role}] {name}")
            if found != expected:
                failures.append(f"{title}: the reader hears {found}, not {expected}")
    finally:
        os.killpg(program.pid, signal.SIGKILL)  # the program and every child it started
        program.wait()
        manager.kill()
        server.kill()
        stop_reader_bus(bus)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
