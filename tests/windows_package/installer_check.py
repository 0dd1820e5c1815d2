"""The Windows installer under Wine, one phase per call, in a Wine prefix of its own:

    installer_check.py install   INSTALLER STAGE STATE VERSION
    installer_check.py window    STATE VERSION SCREENSHOT SITE_SCRIPT RUN_SCREENSHOT
    installer_check.py link-run  STATE CHECK_PROGRAM SITE_SCRIPT
    installer_check.py uninstall STATE
    installer_check.py per-user  INSTALLER STAGE STATE VERSION
    installer_check.py damaged   PACKAGING STAGE STATE VERSION
    installer_check.py pages     INSTALLER STATE SCREENSHOT
    installer_check.py upgrade   PACKAGING STAGE INSTALLER STATE VERSION

install makes a fresh prefix, runs the installer silently for all users with the desktop
shortcut, and compares what it put in place with the staged files; window starts the installed
program on a virtual display, photographs its window, makes a document from a link typed into
it, photographs the result and closes it; link-run makes a document
on the subtitle road through the installed engine host and Python, against a loopback site, and
reads it with the Linux reader; uninstall removes the program and finds nothing of it left.
per-user does the installation for the current user only, and its removal through the command
that Windows' list of programs runs, in a prefix of its own. damaged builds the installer again
with one wheel changed, and expects it to stop with its error code, its log, and nothing
installed. pages opens the installer as a user would and photographs its first page. upgrade
installs an older version with a file that the new one no longer has, puts a model in the user's
cache, and runs the new installer (which must stop with code 3) and the old uninstaller while the
installation's Python runs, neither changing anything, then the new installer once it has ended:
the old file gone, the model kept.
"""
import contextlib
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import virtual_display  # noqa: E402

UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\Serinota"
# What may appear in the prefix between installation and removal without being the installer's:
# Wine's own files, temporary files, and the user's caches (downloaded models stay by design).
ALLOWED_AFTER_REMOVAL = [re.compile(p) for p in (
    r"^windows/", r"^users/[^/]+/AppData/Local/Temp(/|$)", r"^users/[^/]+/Temp(/|$)", r"^users/[^/]+/\.cache(/|$)",
    r"^users/[^/]+/AppData/Local/Serinota(/|$)",  # the user's own extractor updates
)]


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def wine_settings():
    """The project's Wine settings (cmake/wine-environment)."""
    lines = (Path(__file__).resolve().parents[2] / "cmake" / "wine-environment").read_text().splitlines()
    return dict(line.split("=", 1) for line in lines if line and not line.startswith("#"))


def wine_env(state):
    env = dict(os.environ)
    env.update(wine_settings(), WINEPREFIX=str(state / "prefix"))
    env.pop("DISPLAY", None)
    return env


def drive_c(state):
    return state / "prefix" / "drive_c"


def user_name(state):
    return next(p.name for p in (drive_c(state) / "users").iterdir() if p.name != "Public")


class Layout:
    """Where an installation for all users, or for the current user only, puts things."""

    def __init__(self, state, per_user=False):
        root = drive_c(state)
        if per_user:
            home = root / "users" / user_name(state)
            self.folder = home / "AppData" / "Local" / "Programs" / "Serinota"
            self.windows_folder = rf"C:\users\{user_name(state)}\AppData\Local\Programs\Serinota"
            self.shortcuts = [home / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Serinota.lnk",
                              home / "Desktop/Serinota.lnk"]
            self.key = "HKCU\\" + UNINSTALL_KEY
            self.option = "/CurrentUser"
        else:
            self.folder = root / "Program Files" / "Serinota"
            self.windows_folder = r"C:\Program Files\Serinota"
            self.shortcuts = [root / "ProgramData/Microsoft/Windows/Start Menu/Programs/Serinota.lnk",
                              root / "users/Public/Desktop/Serinota.lnk"]
            self.key = "HKLM\\" + UNINSTALL_KEY
            self.option = "/AllUsers"


def wine(state, *arguments, timeout=600, env=None):
    result = subprocess.run(["wine", *arguments], env=env or wine_env(state), stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, errors="replace", timeout=timeout)
    # The NSIS uninstaller hands over to a copy of itself: wait until the prefix is idle.
    subprocess.run(["wineserver", "-w"], env=env or wine_env(state), timeout=timeout)
    return result


def snapshot(state):
    root = drive_c(state)
    return {str(p.relative_to(root)) + ("/" if p.is_dir() and not p.is_symlink() else "")
            for p in root.rglob("*")}


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def same_tree(source, target, what):
    missing, different = [], []
    for path in source.rglob("*"):
        if path.is_dir():
            continue
        relative = path.relative_to(source)
        copy = target / relative
        if not copy.is_file():
            missing.append(str(relative))
        elif sha256(copy) != sha256(path):
            different.append(str(relative))
    if missing or different:
        fail(f"{what}: missing {missing[:10]}, different {different[:10]}")


def registry_value(state, key, name):
    result = wine(state, "reg", "query", key, "/v", name, timeout=120)
    match = re.search(rf"{name}\s+REG_\w+\s+(.*)", result.stdout)
    return match.group(1).strip() if match else None


def version_resource(path):
    """The ProductVersion string of a Windows program's version resource."""
    data = path.read_bytes()
    key = "ProductVersion".encode("utf-16-le")
    at = data.rfind(key)
    if at < 0:
        return None
    rest = data[at + len(key):at + len(key) + 80].decode("utf-16-le", errors="ignore")
    return rest.strip("\x00").split("\x00")[0]


def fresh_prefix(state):
    shutil.rmtree(state / "prefix", ignore_errors=True)
    state.mkdir(parents=True, exist_ok=True)
    subprocess.run(["wineboot", "-i"], env=wine_env(state), stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    subprocess.run(["wineserver", "-w"], env=wine_env(state), timeout=300)
    (state / "before.txt").write_text("\n".join(sorted(snapshot(state))))


def install(installer, stage, state, version, per_user=False):
    fresh_prefix(state)
    if version_resource(installer) != version:
        fail(f"the installer's file properties give version {version_resource(installer)!r}, not {version}")
    started = time.monotonic()
    layout = Layout(state, per_user)
    result = wine(state, str(installer), "/S", layout.option, "/DESKTOP", timeout=1200)
    if result.returncode != 0:
        fail(f"the installer ended with {result.returncode}: {result.stdout[-2000:]}{result.stderr[-2000:]}")
    target = layout.folder
    same_tree(stage / "bin", target / "bin", "the program")
    same_tree(stage / "runtime", target / "venv", "the Python runtime")
    site = target / "venv" / "Lib" / "site-packages"
    present = {p.name.lower() for p in site.glob("*.dist-info")} if site.is_dir() else set()
    for line in (stage / "wheels" / "requirements.txt").read_text().splitlines():
        match = re.match(r"([A-Za-z0-9_.-]+)==(\S+)", line)
        if match:
            name = re.sub(r"[-_.]+", "_", match.group(1)).lower()
            if f"{name}-{match.group(2)}.dist-info".lower() not in present:
                fail(f"{match.group(1)} {match.group(2)} is not installed in the engine's environment")
    # pip stays as its wheel, identical to the staged one: the extractor's update runs it.
    kept_pip = layout.folder / "venv" / "pip.whl"
    if not kept_pip.is_file() or sha256(kept_pip) != sha256(stage / "pip.whl"):
        fail(f"pip's wheel is not kept beside the runtime for the extractor's update: {kept_pip}")
    leftovers = [str(p) for p in target.rglob("*.whl") if p != kept_pip]
    if leftovers:
        fail(f"wheels left in the installation: {leftovers}")
    for shortcut in layout.shortcuts:
        if not shortcut.is_file():
            fail(f"no shortcut {shortcut}")
    if not (target / "uninstall.exe").is_file():
        fail("no uninstaller")
    if registry_value(state, layout.key, "DisplayVersion") != version:
        fail(f"the uninstall entry's version is {registry_value(state, layout.key, 'DisplayVersion')!r}")
    if registry_value(state, layout.key, "InstallLocation") != layout.windows_folder:
        fail(f"the uninstall entry names {registry_value(state, layout.key, 'InstallLocation')!r}")
    if version_resource(target / "bin" / "serinota.exe") != version:
        fail("serinota.exe carries no version in its file properties")
    check_listed_size(state, layout)
    print(f"installed {'for the current user' if per_user else 'for all users'} in {time.monotonic() - started:.0f} s "
          f"into {layout.windows_folder}; program, runtime, {len(present)} packages, shortcuts and uninstall entry in place")


def check_listed_size(state, layout):
    """Windows' list of programs shows the uninstall entry's size (KiB): the installation's."""
    listed = registry_value(state, layout.key, "EstimatedSize")
    actual = sum(p.stat().st_size for p in layout.folder.rglob("*") if p.is_file()) // 1024
    if listed is None or abs(int(listed, 16) - actual) > actual // 20:
        fail(f"the uninstall entry gives the size {listed}, the installation has {actual} KiB")
    if registry_value(state, layout.key, "Publisher") != "Serinota":
        fail(f"the uninstall entry names the publisher {registry_value(state, layout.key, 'Publisher')!r}")


def start_display():
    try:
        return virtual_display.start_display()
    except RuntimeError as error:
        fail(str(error))


# Wine has none of Windows' fonts: its stand-in for the dialog font is a math font whose line box
# is four times too tall, which pushes the text of single-line fields out of sight. DejaVu Sans
# stands in for Windows' own sans-serif, as on the Linux side.
WINDOWS_UI_FONTS = ("MS Shell Dlg", "MS Shell Dlg 2")
FONT_SUBSTITUTES = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes"


def find_window(env, pattern, program, seconds=120):
    """The first visible window whose title matches the pattern, or "" when none came in time."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and program.poll() is None:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern], env=env,
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.5)
    return ""


def photograph(env, display, screenshot):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "1280x900", "-i", display,
                    "-frames:v", "1", str(screenshot)], env=env, check=True, timeout=60)


def close(env, window_id):
    subprocess.run([sys.executable, str(Path(__file__).parent.parent / "gui" / "close_window.py"), window_id], env=env,
                   check=True, timeout=30)


def window(state, version, screenshot, site_script, run_screenshot):
    for name in WINDOWS_UI_FONTS:
        wine(state, "reg", "add", FONT_SUBSTITUTES, "/v", name, "/d", "DejaVu Sans", "/f", timeout=120)
    server, display = start_display()
    env = wine_env(state)
    env["DISPLAY"] = display
    output = drive_c(state) / "users" / user_name(state) / "Documents" / "Transkrip Video"
    program = subprocess.Popen(["wine", str(Layout(state).folder / "bin" / "serinota.exe")], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        main = find_window(env, "Serinota", program)
        if not main:
            fail(f"no window appeared (program: {program.poll()})")
        title = subprocess.run(["xdotool", "getwindowname", main], env=env, capture_output=True, text=True).stdout.strip()
        if title != f"Serinota — v{version}":
            fail(f"the window's title is {title!r}")
        time.sleep(3)  # first paint under Wine
        photograph(env, display, screenshot)

        # A run through the window itself: the link field has the keyboard when the window opens.
        with video_site(state, site_script) as port:
            started = time.monotonic()
            subprocess.run(["xdotool", "windowfocus", "--sync", main], env=env, timeout=30)
            subprocess.run(["xdotool", "type", "--delay", "20", f"http://127.0.0.1:{port}/sub.html"], env=env, timeout=60)
            subprocess.run(["xdotool", "key", "Return"], env=env, timeout=30)
            box = find_window(env, "^Serinota$", program, seconds=300)
            if not box:
                fail("the run through the window ended with no message within 300 s")
            time.sleep(1)
            photograph(env, display, run_screenshot)
            documents = list(output.glob("*.docx"))
            if len(documents) != 1:
                fail(f"the run through the window wrote {documents} (see {run_screenshot})")
            read_document(documents[0])
            print(f"a link run through the window took {time.monotonic() - started:.0f} s and wrote {documents[0].name}, "
                  f"read by the Linux reader ({run_screenshot})")
            close(env, box)
            time.sleep(1)

        close(env, main)
        try:
            status = program.wait(timeout=60)
        except subprocess.TimeoutExpired:
            fail("the program did not end within 60 s of its window's close")
        if status != 0:
            fail(f"the program ended with {status}")
        print(f"window {title!r} appeared, photographed ({screenshot}) and closed cleanly")
    finally:
        if program.poll() is None:
            program.kill()
        subprocess.run(["wineserver", "-k"], env=env)
        server.kill()
        shutil.rmtree(output, ignore_errors=True)


SUBTITLES = ("WEBVTT\n\n00:00.000 --> 00:03.000\nHalo semua, selamat datang.\n\n"
             "00:03.500 --> 00:06.000\nHari ini kita membahas cuaca di Jakarta.\n")


@contextlib.contextmanager
def video_site(state, site_script):
    """The loopback video site with one page whose video has Indonesian subtitles; yields its port."""
    site = state / "site"
    site.mkdir(exist_ok=True)
    (site / "id.vtt").write_text(SUBTITLES)
    (site / "sub.html").write_text('<!DOCTYPE html><html><head><title>Video Uji</title></head><body>'
                                   '<video controls src="speech.m4a"><track kind="subtitles" srclang="id" src="id.vtt">'
                                   '</video></body></html>')
    server = subprocess.Popen([sys.executable, str(site_script), str(site)], stdout=subprocess.PIPE, text=True)
    try:
        yield server.stdout.readline().strip()
    finally:
        server.kill()


def read_document(path):
    import docx  # the Linux-side reader
    text = "\n".join(p.text for p in docx.Document(str(path)).paragraphs)
    for expected in ("Halo semua", "Jakarta"):
        if expected not in text:
            fail(f"{expected!r} is not in {path.name}: {text[:500]!r}")


def link_run(state, check_program, site_script):
    output = drive_c(state) / "hasil"
    with video_site(state, site_script) as port:
        try:
            started = time.monotonic()
            result = wine(state, str(check_program), Layout(state).windows_folder + r"\bin", "tiny",
                          f"http://127.0.0.1:{port}/sub.html", r"C:\hasil", timeout=600)
            if result.returncode != 0:
                fail(f"the run ended with {result.returncode}: {result.stdout[-3000:]}{result.stderr[-3000:]}")
            if any(path.endswith(".m4a") for path in _requests(port)):
                fail("the subtitle road downloaded the media")
            documents = list(output.glob("*.docx"))
            if len(documents) != 1:
                fail(f"documents written: {documents}; {result.stdout[-2000:]}")
            read_document(documents[0])
            print("written:", ", ".join(sorted(p.name for p in output.iterdir())))
            print(result.stdout)
            print(f"run on the subtitle road under Wine in {time.monotonic() - started:.0f} s: "
                  f"{documents[0].name} read by the Linux reader; {result.stdout.strip().splitlines()[-2]}")
        finally:
            shutil.rmtree(output, ignore_errors=True)


def batch_run(state, site_script):
    """The installed serinota-batch.exe: two workers, each a process of its own under Wine, on the
    subtitle road; then its status table, and a second run that has nothing left to do."""
    output = drive_c(state) / "hasil-batch"
    with video_site(state, site_script) as port:
        try:
            (drive_c(state) / "daftar.txt").write_text(
                f"# uji\nhttp://127.0.0.1:{port}/sub.html\nhttp://127.0.0.1:{port}/sub.html?kedua\n")
            program = Layout(state).windows_folder + r"\bin\serinota-batch.exe"
            started = time.monotonic()
            result = wine(state, program, "run", r"C:\batch", "--input", r"C:\daftar.txt", "--output", r"C:\hasil-batch",
                          "--workers", "2", timeout=900)
            if result.returncode != 0:
                fail(f"the batch ended with {result.returncode}: {result.stdout[-3000:]}{result.stderr[-3000:]}")
            documents = sorted(output.glob("*.docx"))
            if len(documents) != 2:
                fail(f"documents written: {documents}; {result.stdout[-2000:]}")
            for document in documents:
                read_document(document)
            status = wine(state, program, "status", r"C:\batch")
            if "Jumlah: 2 tugas, 2 selesai." not in status.stdout:
                fail(f"status: {status.stdout}{status.stderr}")
            again = wine(state, program, "run", r"C:\batch")
            if again.returncode != 0 or "Semua 2 tugas sudah selesai" not in again.stdout:
                fail(f"the second run: {again.returncode} {again.stdout}{again.stderr}")
            print(result.stdout)
            print(f"two jobs through the installed batch program under Wine in {time.monotonic() - started:.0f} s")
        finally:
            shutil.rmtree(output, ignore_errors=True)
            shutil.rmtree(drive_c(state) / "batch", ignore_errors=True)
            (drive_c(state) / "daftar.txt").unlink(missing_ok=True)


def _requests(port):
    import json
    import urllib.request
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/__requests", timeout=10) as answer:
        return json.load(answer)


def uninstall(state, per_user=False):
    layout = Layout(state, per_user)
    if not (layout.folder / "uninstall.exe").is_file():
        fail("no uninstaller to run")
    # What Windows' list of programs runs.
    command = registry_value(state, layout.key, "QuietUninstallString")
    match = re.fullmatch(r'"([^"]+)" (.*)', command or "")
    if not match:
        fail(f"the uninstall entry's command is {command!r}")
    result = wine(state, match.group(1), *match.group(2).split(), timeout=600)
    if result.returncode != 0:
        fail(f"the uninstaller ended with {result.returncode}")
    if registry_value(state, layout.key, "DisplayVersion") is not None:
        fail("the uninstall entry is still in the registry")
    before = set((state / "before.txt").read_text().splitlines())
    left = sorted(p for p in snapshot(state) - before
                  if not any(pattern.match(p) for pattern in ALLOWED_AFTER_REMOVAL))
    if left:
        fail(f"left behind: {left[:20]}")
    print(f"removed with {command}; nothing of the installation is left")


def per_user(installer, stage, state, version):
    install(installer, stage, state, version, per_user=True)
    uninstall(state, per_user=True)


def damaged(packaging, stage, state, version):
    copy = state / "stage"
    if state.exists():
        shutil.rmtree(state)
    shutil.copytree(stage, copy, copy_function=os.link)
    wheel = next(copy.glob("wheels/colorama-*.whl"))
    data = bytearray(wheel.read_bytes())
    wheel.unlink()  # a link to the staged wheel: the original must stay as it is
    data[len(data) // 2] ^= 0xFF
    wheel.write_bytes(bytes(data))
    installer = state / "damaged-setup.exe"
    subprocess.run(["makensis", "-V1", "-XSetCompressor /FINAL zlib", f"-DVERSION={version}", f"-DSTAGE={copy}",
                    f"-DOUTFILE={installer}", str(packaging / "serinota.nsi")], check=True, timeout=600)
    shutil.rmtree(copy)
    fresh_prefix(state)
    layout = Layout(state)
    result = wine(state, str(installer), "/S", "/AllUsers", "/DESKTOP", timeout=1200)
    if result.returncode != 2:
        fail(f"the installer with a damaged wheel ended with {result.returncode}, not 2")
    logs = list((drive_c(state) / "users").rglob("serinota-pemasangan.log"))  # in the user's TEMP
    if not logs or "hash" not in logs[0].read_text(errors="replace").lower():
        fail(f"no log naming the hash mismatch: {logs}")
    if registry_value(state, layout.key, "DisplayVersion") is not None:
        fail("a failed installation left its uninstall entry")
    before = set((state / "before.txt").read_text().splitlines())
    left = sorted(p for p in snapshot(state) - before if not any(pattern.match(p) for pattern in ALLOWED_AFTER_REMOVAL))
    if left:
        fail(f"a failed installation left: {left[:20]}")
    print("a damaged wheel stops the installation with code 2 and its log; nothing is installed")


def pages(installer, state, screenshot):
    fresh_prefix(state)
    server, display = start_display()
    env = wine_env(state)
    env["DISPLAY"] = display
    setup = subprocess.Popen(["wine", str(installer)], env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # NSIS's Indonesian caption: "Instalasi Program <name>".
        found = find_window(env, "^Instalasi Program Serinota", setup)
        if not found:
            fail("no Indonesian installer window appeared")
        title = subprocess.run(["xdotool", "getwindowname", found], env=env, capture_output=True, text=True).stdout.strip()
        time.sleep(2)
        photograph(env, display, screenshot)
        print(f"installer window {title!r} photographed ({screenshot})")
    finally:
        setup.kill()
        subprocess.run(["wineserver", "-k"], env=env)
        server.kill()


def prefix_processes(state, name):
    """The processes of this Wine prefix whose command names the program."""
    prefix = f"WINEPREFIX={state / 'prefix'}".encode()
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if prefix in (entry / "environ").read_bytes().split(b"\0") and \
                    name.encode() in (entry / "cmdline").read_bytes().lower():
                found.append(int(entry.name))
        except (OSError, ValueError):
            pass
    return found


def listing(folder):
    return {str(p.relative_to(folder)): (p.stat().st_size, p.stat().st_mtime_ns) for p in folder.rglob("*") if p.is_file()}


def upgrade(packaging, stage, installer, state, version):
    old_version = "0.9.0"
    shutil.rmtree(state, ignore_errors=True)
    state.mkdir(parents=True)
    old_stage = state / "stage"
    shutil.copytree(stage, old_stage, copy_function=os.link)
    (old_stage / "bin" / "lama.dll").write_bytes(b"berkas versi lama")
    old_installer = state / f"serinota-setup-{old_version}.exe"
    subprocess.run(["makensis", "-V1", "-XSetCompressor /FINAL zlib", f"-DVERSION={old_version}", f"-DSTAGE={old_stage}",
                    f"-DOUTFILE={old_installer}", str(packaging / "serinota.nsi")], check=True, timeout=900)
    shutil.rmtree(old_stage)
    fresh_prefix(state)
    layout = Layout(state)
    if wine(state, str(old_installer), "/S", "/AllUsers", timeout=1200).returncode != 0:
        fail("the older version did not install")
    model = (drive_c(state) / "users" / user_name(state) / ".cache" / "huggingface" / "hub" /
             "models--Systran--faster-whisper-base" / "snapshots" / "uji" / "model.bin")
    model.parent.mkdir(parents=True)
    model.write_bytes(b"model milik pengguna")

    # The installation's Python, as a transcription would hold it.
    env = wine_env(state)
    python = subprocess.Popen(["wine", layout.windows_folder + r"\venv\python.exe", "-c",
                               "import time; print('berjalan', flush=True); time.sleep(900)"],
                              env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        if python.stdout.readline().strip() != "berjalan":
            fail("the installation's Python did not start")
        before = listing(layout.folder)
        # Not wine(): it waits for the prefix to be idle, and the Python runs on.
        ended = subprocess.run(["wine", str(installer), "/S", "/AllUsers"], env=env, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=600)
        if ended.returncode != 3:
            fail(f"the new installer ended with {ended.returncode} while the program's Python ran, not 3")
        if listing(layout.folder) != before:
            fail("the new installer changed the installation while its Python ran")
        # The uninstaller hands over to a copy of itself in TEMP and ends at once: the copy's
        # end is awaited, its code is not seen.
        subprocess.run(["wine", layout.windows_folder + r"\uninstall.exe", "/AllUsers", "/S"], env=env,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
        for present, seconds in ((False, 20), (True, 300)):  # the copy's start, then its end
            deadline = time.monotonic() + seconds
            while bool(prefix_processes(state, "un_a.exe")) == present and time.monotonic() < deadline:
                time.sleep(0.2)
        if listing(layout.folder) != before:
            fail("the uninstaller changed the installation while its Python ran")
    finally:
        python.kill()
        subprocess.run(["wineserver", "-k"], env=env, timeout=60)
    if registry_value(state, layout.key, "DisplayVersion") != old_version:
        fail("the refused installation or removal changed the uninstall entry")

    result = wine(state, str(installer), "/S", "/AllUsers", timeout=1200)
    if result.returncode != 0:
        fail(f"the upgrade ended with {result.returncode}")
    if (layout.folder / "bin" / "lama.dll").exists():
        fail("the older version's file stayed behind")
    same_tree(stage / "bin", layout.folder / "bin", "the upgraded program")
    if registry_value(state, layout.key, "DisplayVersion") != version or version_resource(layout.folder / "bin" / "serinota.exe") != version:
        fail("the upgrade did not bring the new version")
    if not model.is_file() or model.read_bytes() != b"model milik pengguna":
        fail("the upgrade lost the user's model")
    check_listed_size(state, layout)
    print(f"{old_version} to {version}: while the installation's Python ran, the installer stopped with code 3 and "
          f"the uninstaller changed nothing; then upgraded, no file of {old_version} left, the user's model kept")
    shutil.rmtree(state, ignore_errors=True)


PHASES = {"install": install, "window": window, "link-run": link_run, "batch-run": batch_run, "uninstall": uninstall,
          "per-user": per_user, "damaged": damaged, "pages": pages, "upgrade": upgrade}


def main(phases=PHASES, usage=__doc__):
    phase = phases.get(sys.argv[1]) if len(sys.argv) > 1 else None
    if phase is None:
        sys.exit(usage)
    phase(*[Path(a) if "/" in a else a for a in sys.argv[2:]])


if __name__ == "__main__":
    main()
