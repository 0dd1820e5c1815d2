"""The installed program's speech engine under Wine, one phase per call, in the prefix that
installer_check.py install made:

    engine_phases.py engine STATE PRNG COMPLEX HOST_SEGMENTS ENGINE_HOST_SOURCE
    engine_phases.py gpu    STATE PRNG COMPLEX INDEX_SCRIPT
    engine_phases.py speakers STATE PRNG COMPLEX ENGINE_HOST_SOURCE VOICE_MODEL
    engine_phases.py hls    STATE PRNG COMPLEX CHECK_PROGRAM SITE_SCRIPT
    engine_phases.py extractor STATE PRNG COMPLEX COMPONENTS_CHECK INDEX_SCRIPT WHEELS
    engine_phases.py window STATE PRNG COMPLEX MODEL_HUB SCREENSHOT_FETCH SCREENSHOT_DONE SCREENSHOT_CANCELLED

engine transcribes an Indonesian clip (AAC in .mp4) with the installed engine host and with the
Linux one, the same model on both, and compares their segments; under Wine the C++ runtime is
the installation's own (Wine's copies of msvcp140, msvcp140_1, vcruntime140 and vcruntime140_1
switched off, as on a Windows that lacks them). gpu has the installed batch program install GPU
support from a loopback index serving NVIDIA's Windows wheels (the folder SERINOTA_WINDOWS_GPU_WHEELS
names; scripts/package-windows --test fetches them), asks the installed
engine host to load each library by the engine's name, and removes it; the installation unchanged. speakers labels a two-voice
Indonesian dialogue with the installed speaker host (its own voice model) and with the Linux one,
and compares their labels with each other and with the turns. hls runs the installed program's
link road on a live event that ends: the extractor hands it to the installation's own ffmpeg,
which must download it whole, and the engine transcribes it; the environment the program gives
its children is read back from both hosts. extractor asks the installed extractor host for its
components (yt-dlp-ejs, Deno, curl_cffi), then has the installed batch program update the extractor
from a loopback package index (the installer's own yt-dlp wheel from WHEELS, relabelled as newer)
into the user's own folder, uses it, and restores the installation's own. window does what a user does on first use, by keyboard
in the installed program's window: a local clip, Indonesian, the base model, which is fetched from
a loopback hub into the user's empty cache (photographed during the fetch); the document is read
with the Linux reader; then a longer clip, cancelled during its transcription: the engine's
Python must end at once and nothing of the run stays.

PRNG and COMPLEX are the stand-ins of wine_bridge/, for what Wine 8 lacks and Windows has. They
go into this prefix only: the first as the system's bcryptprimitives.dll, the second loaded into
the engine's Python by a start-up file of the test's own, and only where the test's environment
names it.
"""
import json
import os
import shutil
import subprocess
import sys
import threading
import time
import urllib.request
from pathlib import Path

import installer_check as ic

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from whisper_models import base_model  # noqa: E402

SPEECH = ("Selamat pagi semua. Hari ini kita akan membahas harga beras di pasar tradisional Jakarta. Harga beras naik "
          "sepuluh persen minggu lalu karena musim kemarau yang panjang. Pemerintah berencana menambah pasokan dari gudang.")

# Loaded by the engine's Python at start (site-packages' .pth files run even in the embeddable
# runtime, which ignores PYTHONPATH).
BRIDGE_MODULE = '''import json, os, sys
if os.environ.get("SERINOTA_TEST_WINE_COMPLEX"):
    import ctypes
    ctypes.CDLL(os.environ["SERINOTA_TEST_WINE_COMPLEX"])
if os.environ.get("SERINOTA_TEST_ENV_REPORT"):
    with open(os.environ["SERINOTA_TEST_ENV_REPORT"], "a", encoding="utf-8") as report:
        report.write(json.dumps({"command": sys.orig_argv, "PYTHONIOENCODING": os.environ.get("PYTHONIOENCODING"),
                                 "OPENAI_API_KEY": "OPENAI_API_KEY" in os.environ,
                                 "SERINOTA_TEST_MARK": os.environ.get("SERINOTA_TEST_MARK")}) + "\\n")
if os.environ.get("SERINOTA_TEST_STACKS"):  # where a stopped host stands, every 20 s
    import faulthandler
    _stacks = open(os.path.join(os.environ["SERINOTA_TEST_STACKS"], f"{os.getpid()}.txt"), "w", encoding="utf-8")
    faulthandler.dump_traceback_later(20, repeat=True, file=_stacks)
'''


def windows_path(path):
    """A Linux path as Wine's programs name it (Z: is the Linux root)."""
    return "Z:" + str(path).replace("/", "\\")


def bridged(state, prng, complex_library):
    """The prefix's environment with the stand-ins in place; also Intel OpenMP's processor
    affinity off, which asks Wine for a function it fails (GetNumaNodeProcessorMaskEx), and
    without the machine's model-hub time-outs."""
    shutil.copy(prng, ic.drive_c(state) / "windows" / "system32" / "bcryptprimitives.dll")
    site = ic.Layout(state).folder / "venv" / "Lib" / "site-packages"
    (site / "serinota_test_bridge.py").write_text(BRIDGE_MODULE)
    (site / "serinota_test_bridge.pth").write_text("import serinota_test_bridge\n")
    env = ic.wine_env(state)
    env.update(KMP_AFFINITY="disabled", SERINOTA_TEST_WINE_COMPLEX=windows_path(complex_library))
    # A machine's own model-hub time-outs are not the user's: one of 1.5e9 s (seen on a build
    # machine) overflows a Windows socket's time-out, and the tests' hub is on loopback.
    for name in ("HF_HUB_ETAG_TIMEOUT", "HF_HUB_DOWNLOAD_TIMEOUT"):
        env.pop(name, None)
    return env


# Wine's own C++ runtime off: only the DLLs the installation ships can serve.
NATIVE_RUNTIME = "msvcp140,msvcp140_1,vcruntime140,vcruntime140_1=n"


def without_wines_runtime(env):
    env = dict(env)
    env["WINEDLLOVERRIDES"] = ic.wine_settings()["WINEDLLOVERRIDES"] + ";" + NATIVE_RUNTIME
    return env


def speech_wav(folder, name="ucapan.wav"):
    folder.mkdir(parents=True, exist_ok=True)
    wav = folder / name
    subprocess.run(["espeak-ng", "-v", "id", "-s", "150", "-w", str(wav), SPEECH], check=True, timeout=60)
    return wav


def speech_clip(folder):
    """The speech as AAC in an .mp4, as a phone or a camera would give it."""
    clip = folder / "ucapan.mp4"
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", str(speech_wav(folder)), "-c:a", "aac", "-b:a", "96k",
                    str(clip)], check=True, timeout=60)
    return clip


def model_folder(state):
    """The multilingual base model, beside the prefix (the uninstall check finds nothing of it)."""
    root = state / "model"
    if not (root / "base" / "model.bin").is_file():
        shutil.rmtree(root, ignore_errors=True)
        base_model(str(root))
    return root / "base"


def host_segments(script, model, compute_type, media, command, env):
    started = time.monotonic()
    result = subprocess.run([sys.executable, str(script), model, compute_type, media, "--", *command], env=env,
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=900)
    if result.returncode != 0:
        ic.fail(f"{command[0]}'s host: {result.stdout[-2000:]}{result.stderr[-3000:]}")
    return json.loads(result.stdout), time.monotonic() - started


def engine(state, prng, complex_library, script, host_source):
    env = without_wines_runtime(bridged(state, prng, complex_library))
    installed = ic.Layout(state).windows_folder
    imported = ic.wine(state, installed + r"\venv\python.exe", "-c",
                       "import ctranslate2, onnxruntime; print(ctranslate2.__version__, onnxruntime.__version__)", env=env)
    if imported.returncode != 0:
        ic.fail(f"the engine does not load with the installation's C++ runtime: {imported.stdout}{imported.stderr[-3000:]}")
    print(f"CTranslate2 and ONNX Runtime {imported.stdout.strip()} loaded with Wine's C++ runtime off")
    folder = ic.drive_c(state) / "ucapan"
    clip = speech_clip(folder)
    model = model_folder(state)
    # float32 on both: int8 takes other rounding paths in the Windows build of the engine.
    linux, linux_seconds = host_segments(script, str(model), "float32", str(clip),
                                         [sys.executable, "-u", str(Path(host_source) / "whisper_host.py")], os.environ)
    windows, windows_seconds = host_segments(
        script, windows_path(model), "float32", r"C:\ucapan\ucapan.mp4",
        ["wine", installed + r"\venv\python.exe", "-u", installed + r"\bin\engine_host\whisper_host.py"], env)
    shutil.rmtree(folder, ignore_errors=True)
    # The next phase gets a Wine session of its own: straight after this one in the same session,
    # the extractor host's version probe of ffmpeg (yt-dlp's) never saw the end of ffmpeg's
    # output under Wine 8 in three runs of five; in a fresh session it always has.
    subprocess.run(["wineserver", "-k"], env=env, timeout=60)

    def outline(segments):
        return [(round(s["start"], 3), round(s["end"], 3), s["text"]) for s in segments]
    if not linux or outline(linux) != outline(windows):
        ic.fail(f"the segments differ:\nLinux:   {outline(linux)}\nWindows: {outline(windows)}")
    print("segments:", json.dumps(outline(windows), ensure_ascii=False))
    print(f"the installed engine host under Wine gave the Linux host's {len(linux)} segments, text and times; "
          f"the clip took {windows_seconds:.0f} s under Wine and {linux_seconds:.0f} s on Linux "
          f"(each with the host's start and the model's load)")


DIALOGUE = [("id+m3", "Selamat pagi, hari ini kita akan membahas rencana pembangunan jembatan di desa kami."),
            ("id+f2", "Baik, terima kasih. Berapa lama waktu yang dibutuhkan untuk menyelesaikan proyek itu?"),
            ("id+m3", "Menurut perkiraan kami sekitar delapan bulan, tergantung cuaca dan bahan bangunan."),
            ("id+f2", "Apakah warga sudah diajak berbicara tentang rencana ini sebelumnya?"),
            ("id+m3", "Sudah, kami mengadakan pertemuan dua kali di balai desa bulan lalu."),
            ("id+f2", "Bagus sekali. Lalu dari mana dana pembangunannya berasal?")]


def dialogue(folder):
    """The dialogue as AAC in an .mp4, and each turn's span with its speaker (0, 1 by first turn)."""
    folder.mkdir(parents=True, exist_ok=True)
    parts, turns, at = [], [], 0.0
    for k, (voice, text) in enumerate(DIALOGUE):
        wav = folder / f"giliran{k}.wav"
        subprocess.run(["espeak-ng", "-v", voice, "-s", "150", "-w", str(wav), text], check=True, timeout=60)
        seconds = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                        str(wav)], check=True, capture_output=True, text=True).stdout)
        turns.append([at, at + seconds, k % 2])
        parts += ["-i", str(wav)]
        at += seconds
    clip = folder / "dialog.mp4"
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *parts, "-filter_complex",
                    f"concat=n={len(DIALOGUE)}:v=0:a=1", "-c:a", "aac", "-b:a", "96k", str(clip)],
                   check=True, timeout=120)
    return clip, turns


def host_labels(command, media, turns, model, env):
    """The speaker host's answer to one labelling of `turns` in `media`."""
    request = {"op": "label", "path": media, "track": 0, "segments": [[s, e] for s, e, _ in turns],
               "speakers": None, "model": model}
    return host_answer(command, request, env)


def host_answer(command, request, env):
    """A host's answer to one request (its events passed over); its standard error goes into the
    failure's words."""
    host = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    errors = []
    threading.Thread(target=lambda: errors.extend(host.stderr), daemon=True).start()
    try:
        host.stdin.write((json.dumps(request) + "\n").encode())
        host.stdin.flush()
        while True:
            line = host.stdout.readline()
            if not line:
                ic.fail(f"{command[-1]} ended without an answer to {request['op']} ({host.wait()}): "
                        f"{b''.join(errors)[-3000:]!r}")
            answer = json.loads(line)
            if "event" not in answer:
                return answer
    finally:
        host.stdin.close()
        host.wait(timeout=120)


def speakers(state, prng, complex_library, host_source, voice_model):
    env = bridged(state, prng, complex_library)
    folder = ic.drive_c(state) / "dialog"
    installed = ic.Layout(state).windows_folder
    try:
        clip, turns = dialogue(folder)
        started = time.monotonic()
        linux = host_labels([sys.executable, "-u", str(Path(host_source) / "speaker_host.py")], str(clip), turns,
                            str(voice_model), os.environ)
        linux_seconds = time.monotonic() - started
        started = time.monotonic()
        windows = host_labels(
            ["wine", installed + r"\venv\python.exe", "-u", installed + r"\bin\engine_host\speaker_host.py"],
            r"C:\dialog\dialog.mp4", turns, installed + r"\bin\engine_host\voice\voice_encoder.bin", env)
        windows_seconds = time.monotonic() - started
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        subprocess.run(["wineserver", "-k"], env=env, timeout=60)
    truth = [speaker for _, _, speaker in turns]
    if not linux.get("ok") or not windows.get("ok"):
        ic.fail(f"a host failed:\nLinux:   {linux}\nWindows: {windows}")
    if windows["labels"] != linux["labels"] or windows["count"] != linux["count"]:
        ic.fail(f"the labels differ:\nLinux:   {linux}\nWindows: {windows}")
    if linux["labels"] != truth or linux["count"] != 2:
        ic.fail(f"the labels are not the turns' {truth}: {linux}")
    print(f"the installed speaker host under Wine gave the Linux host's labels {windows['labels']} "
          f"({windows_seconds:.0f} s under Wine, {linux_seconds:.0f} s on Linux, each with the host's start)")


def event_site(folder):
    """The speech as a finished HLS playlist of four-second segments, which the video site shows
    as a live event that ends."""
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", str(speech_wav(folder)), "-c:a", "aac", "-b:a", "64k",
                    "-f", "hls", "-hls_time", "4", "-hls_list_size", "0", "-hls_segment_filename",
                    str(folder / "event%d.ts"), str(folder / "event.m3u8")], check=True, timeout=60)
    return sorted(p.name for p in folder.glob("event*.ts"))


def hls(state, prng, complex_library, check_program, site_script):
    env = bridged(state, prng, complex_library)
    site = state / "site-event"
    shutil.rmtree(site, ignore_errors=True)
    segments = event_site(site)
    report = state / "children.jsonl"
    report.unlink(missing_ok=True)
    stacks = state / "host-stacks"
    shutil.rmtree(stacks, ignore_errors=True)
    stacks.mkdir()
    env.update(SERINOTA_TEST_ENV_REPORT=windows_path(report), SERINOTA_TEST_MARK="hadir",
               OPENAI_API_KEY="sk-uji-jangan-diteruskan", SERINOTA_TEST_STACKS=windows_path(stacks))
    model = windows_path(model_folder(state))
    output = ic.drive_c(state) / "hasil-hls"
    server = subprocess.Popen([sys.executable, str(site_script), str(site)], stdout=subprocess.PIPE, text=True)
    try:
        port = server.stdout.readline().strip()
        started = time.monotonic()
        try:
            # Half a minute as a rule; a run still going after five has stopped.
            result = ic.wine(state, str(check_program), ic.Layout(state).windows_folder + r"\bin", model,
                             f"http://127.0.0.1:{port}/event/stream.m3u8", r"C:\hasil-hls", "id", env=env, timeout=300)
        except subprocess.TimeoutExpired:
            where = "\n".join(f"--- {f.name}\n{f.read_text(errors='replace')[-4000:]}" for f in sorted(stacks.iterdir()))
            ic.fail(f"the run stopped; the site was asked for {ic._requests(port)}; the hosts' threads:\n{where}")
        seconds = time.monotonic() - started
        if result.returncode != 0:
            ic.fail(f"the run ended with {result.returncode}: {result.stdout[-3000:]}{result.stderr[-3000:]}")
        asked = ic._requests(port)
        missing = [name for name in segments if f"/event/{name}" not in asked]
        if missing:
            ic.fail(f"segments never downloaded: {missing}; asked {asked}")
        documents = list(output.glob("*.docx"))
        if len(documents) != 1:
            ic.fail(f"documents written: {documents}; {result.stdout[-2000:]}")
        import docx
        text = " ".join(p.text for p in docx.Document(str(documents[0])).paragraphs).lower()
        # The first words and the last: the whole event, not its live tail.
        for expected in ("selamat pagi", "gudang"):
            if expected not in text:
                ic.fail(f"{expected!r} is not in {documents[0].name}: {text[:800]!r}")
        children = [json.loads(line) for line in report.read_text(encoding="utf-8").splitlines()]
        for host in ("extractor_host.py", "whisper_host.py"):
            seen = [c for c in children if any(part.endswith(host) for part in c["command"])]
            if not seen:
                ic.fail(f"no {host} reported its environment: {children}")
            for child in seen:
                if (child["PYTHONIOENCODING"], child["OPENAI_API_KEY"], child["SERINOTA_TEST_MARK"]) != ("utf-8", False, "hadir"):
                    ic.fail(f"{host} was given {child}")
        print(result.stdout)
        print(f"a live event of {len(segments)} segments downloaded whole by the installation's ffmpeg and transcribed "
              f"under Wine in {seconds:.0f} s; both hosts had the program's environment, without the API key")
    finally:
        server.kill()
        subprocess.run(["wineserver", "-k"], env=env)
        shutil.rmtree(output, ignore_errors=True)
        shutil.rmtree(stacks, ignore_errors=True)
        report.unlink(missing_ok=True)


def gpu(state, prng, complex_library, index_script):
    """GPU support as a user installs it with the installed batch program, then the installed
    engine host loading every library by the name the engine uses, then its removal."""
    gpu_wheels = os.environ.get("SERINOTA_WINDOWS_GPU_WHEELS")
    if not gpu_wheels or not list(Path(gpu_wheels).glob("nvidia_cudnn_cu12-*.whl")):
        ic.fail("SERINOTA_WINDOWS_GPU_WHEELS names no folder with NVIDIA's Windows wheels (scripts/package-windows --test)")
    env = bridged(state, prng, complex_library)
    layout = ic.Layout(state)
    program = layout.windows_folder + r"\bin\serinota-batch.exe"
    installation_before = installed_files(layout)
    server = subprocess.Popen([sys.executable, str(index_script), "serve", str(gpu_wheels)], stdout=subprocess.PIPE,
                              text=True)
    try:
        env.update(PIP_INDEX_URL=f"http://127.0.0.1:{server.stdout.readline().strip()}/simple/", PIP_CONFIG_FILE="NUL")
        env.pop("PIP_FIND_LINKS", None)
        started = time.monotonic()
        done = ic.wine(state, program, "gpu", "--install", env=env, timeout=1200)
        seconds = time.monotonic() - started
        if done.returncode != 0 or "Dukungan GPU NVIDIA terpasang: cuBLAS" not in done.stdout:
            ic.fail(f"gpu --install ended with {done.returncode}: {done.stdout[-3000:]}{done.stderr[-3000:]}")
        print(done.stdout.strip().splitlines()[-1], f"({seconds:.0f} s from the loopback index under Wine)")
    finally:
        server.kill()
    root = ic.drive_c(state) / "users" / ic.user_name(state) / "AppData" / "Local" / "Serinota" / "gpu"
    folder = root / (root / "current").read_text().strip()
    size = sum(p.stat().st_size for p in folder.rglob("*") if p.is_file())
    print(f"the component holds {sorted(p.name for p in folder.iterdir())}, {size / 1e6:.0f} MB")
    answer = host_answer(["wine", layout.windows_folder + r"\venv\python.exe", "-u",
                          layout.windows_folder + r"\bin\engine_host\whisper_host.py"],
                         {"op": "gpu_libraries"}, dict(env, SERINOTA_GPU_LIBRARIES=windows_path(folder)))
    if answer.get("missing") != [] or len(answer.get("loaded_from", {})) != len(answer.get("libraries", [1])):
        ic.fail(f"the installed host does not load the libraries by name: {answer}")
    wrong = {name: path for name, path in answer["loaded_from"].items() if folder.name.lower() not in path.lower()}
    if wrong:
        ic.fail(f"libraries loaded from elsewhere: {wrong}")
    print(f"the installed engine host loaded {', '.join(answer['loaded_from'])} by name from the component")
    removed = ic.wine(state, program, "gpu", "--remove", env=env, timeout=300)
    status = ic.wine(state, program, "gpu", env=env, timeout=300)
    if removed.returncode != 0 or "belum terpasang" not in status.stdout or folder.exists():
        ic.fail(f"the removal left {folder.exists() and folder}: {removed.stdout}{removed.stderr[-2000:]}{status.stdout}")
    if installed_files(layout) != installation_before:
        ic.fail("GPU support changed the installation")
    subprocess.run(["wineserver", "-k"], env=env, timeout=60)


def installed_files(layout):
    """The installation's environment, file by file, but for the byte code Python caches as it imports."""
    return {str(p.relative_to(layout.folder)): ic.sha256(p) for p in (layout.folder / "venv").rglob("*")
            if p.is_file() and "__pycache__" not in p.parts}


def extractor(state, prng, complex_library, components_check, index_script, wheels):
    """The installed extractor's components as its host reports them, then the installed batch
    program's update from a loopback index into the user's own folder, its use, and the restore;
    the installation unchanged throughout. Deno needs ProcessPrng (the PRNG stand-in) to start at
    all under Wine, and even then its V8 cannot reserve its address space under Wine 8: it is
    found and tells its version, but runs no script here."""
    env = bridged(state, prng, complex_library)
    # Where the program points Deno's own cache (its per-user files, beside the user's extractor).
    env["DENO_DIR"] = rf"C:\users\{ic.user_name(state)}\AppData\Local\Serinota\deno"
    layout = ic.Layout(state)
    python = layout.windows_folder + r"\venv\python.exe"
    check = subprocess.run([sys.executable, str(components_check), "--runtime-found", python,
                            layout.windows_folder + r"\bin\engine_host", "wine"], env=env, capture_output=True, text=True,
                           errors="replace", timeout=600)
    print(check.stdout.strip())
    if check.returncode != 0:
        ic.fail(f"the installation's extractor is incomplete: {check.stdout}{check.stderr[-2000:]}")

    index = state / "index"
    shutil.rmtree(index, ignore_errors=True)
    index.mkdir()
    wheel = next(Path(wheels).glob("yt_dlp-*.whl"))
    subprocess.run([sys.executable, str(index_script), "relabel", str(wheel), str(index), "2099.1.1"], check=True,
                   capture_output=True)
    installation_before = installed_files(layout)
    server = subprocess.Popen([sys.executable, str(index_script), "serve", str(index)], stdout=subprocess.PIPE, text=True)
    try:
        env.update(PIP_INDEX_URL=f"http://127.0.0.1:{server.stdout.readline().strip()}/simple/", PIP_CONFIG_FILE="NUL")
        env.pop("PIP_FIND_LINKS", None)
        program = layout.windows_folder + r"\bin\serinota-batch.exe"
        started = time.monotonic()
        update = ic.wine(state, program, "update-extractor", env=env, timeout=900)
        took = time.monotonic() - started
        if update.returncode != 0:
            ic.fail(f"the update ended with {update.returncode}: {update.stdout[-3000:]}{update.stderr[-3000:]}")
        version = ic.wine(state, program, "--version", env=env)
        if "Pengekstrak: yt-dlp 2099.1.1" not in version.stdout or "(diperbarui pengguna)" not in version.stdout:
            ic.fail(f"the update is not in use: {version.stdout}{version.stderr}{update.stdout}{update.stderr}")
        overlay = ic.drive_c(state) / "users" / ic.user_name(state) / "AppData" / "Local" / "Serinota" / "extractor"
        if not (overlay / "current").is_file():
            ic.fail(f"no overlay in the user's folder: {list(overlay.parent.rglob('*'))[:20]}")
        restore = ic.wine(state, program, "update-extractor", "--restore", env=env)
        again = ic.wine(state, program, "--version", env=env)
        if restore.returncode != 0 or "(diperbarui pengguna)" in again.stdout:
            ic.fail(f"the restore: {restore.stdout}{restore.stderr}{again.stdout}")
        installation_after = installed_files(layout)
        if installation_after != installation_before:
            changed = sorted(set(installation_after.items()) ^ set(installation_before.items()))[:10]
            ic.fail(f"the update changed the installation: {changed}")
        print(update.stdout)
        print(f"updated to 2099.1.1 in {took:.0f} s under Wine into the user's own folder, used and restored; "
              f"the installation unchanged: {again.stdout.strip().splitlines()[1]}")
    finally:
        server.kill()
        shutil.rmtree(index, ignore_errors=True)


def keys(env, *arguments):
    subprocess.run(["xdotool", "key", "--delay", "150", *arguments], env=env, check=True, timeout=60)


def type_text(env, text):
    subprocess.run(["xdotool", "type", "--delay", "40", text], env=env, check=True, timeout=60)


def wait_for(what, condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.1)
    ic.fail(f"{what} did not happen within {seconds} s")


def choose_file_and_settings(env, path):
    """From the link field, which has the keyboard when the window opens: Indonesian and the base
    model on the settings page, round the pages back to the link field, then the local file.
    Ctrl+Tab changes pages from a field, a button or a check box, not from a menu (which keeps the key)."""
    # The settings page, where the language menu has the keyboard: "Bahasa Indonesia" comes
    # after "Otomatis" (typed, its space would open the menu), then the model by its name.
    keys(env, "ctrl+Tab", "Down", "Tab")
    type_text(env, "base")
    keys(env, "Tab", "Tab", "Tab", "ctrl+Tab", "ctrl+Tab")  # the device and speaker menus, the GPU button, two pages on
    # The source choice before the link field is one stop, at "Tautan video"; the arrow chooses
    # "Video lokal", and Tab goes on to its field.
    keys(env, "shift+Tab", "Right", "Tab")
    type_text(env, path)


def window(state, prng, complex_library, model_hub, fetch_screenshot, done_screenshot, cancelled_screenshot):
    env = bridged(state, prng, complex_library)
    for name in ic.WINDOWS_UI_FONTS:
        ic.wine(state, "reg", "add", ic.FONT_SUBSTITUTES, "/v", name, "/d", "DejaVu Sans", "/f", timeout=120)
    home = ic.drive_c(state) / "users" / ic.user_name(state)
    shutil.rmtree(home / ".cache" / "huggingface", ignore_errors=True)  # first use: nothing cached
    output = home / "Documents" / "Transkrip Video"
    shutil.rmtree(output, ignore_errors=True)
    folder = ic.drive_c(state) / "ucapan"
    speech_clip(folder)
    # Thirty times the speech (8½ minutes): still being transcribed when Batalkan is pressed, on
    # any machine (the clip itself takes a few seconds under Wine).
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-stream_loop", "29", "-i", str(folder / "ucapan.wav"), "-c:a", "aac",
                    str(folder / "panjang.mp4")], check=True, timeout=120)

    hub = subprocess.Popen([sys.executable, str(model_hub), "--slow", "6000000"], stdout=subprocess.PIPE, text=True)
    server, display = ic.start_display()
    env.update(DISPLAY=display, HF_ENDPOINT="http://127.0.0.1:" + hub.stdout.readline().split()[1])
    program = subprocess.Popen(["wine", str(ic.Layout(state).folder / "bin" / "serinota.exe")], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        main = ic.find_window(env, "Serinota", program)
        if not main:
            ic.fail(f"no window appeared (program: {program.poll()})")
        time.sleep(3)  # first paint under Wine
        subprocess.run(["xdotool", "windowfocus", "--sync", main], env=env, timeout=30)
        choose_file_and_settings(env, r"C:\ucapan\ucapan.mp4")
        started = time.monotonic()
        keys(env, "Return")

        def hub_asked_for_model():
            with urllib.request.urlopen(env["HF_ENDPOINT"] + "/__requests", timeout=10) as answer:
                return any("model.bin" in request for request in json.load(answer))
        wait_for("the fetch of the model", hub_asked_for_model, 300)
        time.sleep(4)
        ic.photograph(env, display, fetch_screenshot)
        box = ic.find_window(env, "^Serinota$", program, seconds=900)
        if not box:
            ic.fail(f"the run ended with no message within 900 s (see {fetch_screenshot})")
        seconds = time.monotonic() - started
        time.sleep(1)
        ic.photograph(env, display, done_screenshot)
        documents = list(output.glob("*.docx"))
        if len(documents) != 1:
            ic.fail(f"the run wrote {documents} (see {done_screenshot})")
        import docx
        document = docx.Document(str(documents[0]))
        cells = [cell.text for table in document.tables for row in table.rows for cell in row.cells]
        text = " ".join([p.text for p in document.paragraphs] + cells).lower()
        for expected in ("selamat pagi", "bahasa indonesia", "pasokan"):  # the language in the details table
            if expected not in text:
                ic.fail(f"{expected!r} is not in {documents[0].name}: {text[:800]!r}")
        cached = list((home / ".cache" / "huggingface").rglob("model.bin"))
        if len(cached) != 1 or cached[0].is_symlink() or cached[0].stat().st_size < 100_000_000:
            ic.fail(f"the user's cache holds {cached}")
        print(f"first use through the window: the base model fetched into the user's cache, the clip transcribed, "
              f"{documents[0].name} written in {seconds:.0f} s ({fetch_screenshot}, {done_screenshot})")
        ic.close(env, box)
        time.sleep(1)

        # The longer clip, cancelled while the engine transcribes it.
        keys(env, "ctrl+a")
        type_text(env, r"C:\ucapan\panjang.mp4")
        keys(env, "Return")
        wait_for("the engine's start", lambda: ic.prefix_processes(state, "python.exe"), 120)
        time.sleep(25)  # its model loaded, transcribing
        if not ic.prefix_processes(state, "python.exe") or list(output.glob("panjang.*")):
            ic.fail(f"the run ended before it could be cancelled: {list(output.iterdir())}")
        keys(env, "Tab", "Tab", "Tab", "Tab")  # the file's button, the output's field and button, Batalkan
        pressed = time.monotonic()
        keys(env, "space")
        wait_for("the end of the engine's Python after Batalkan", lambda: not ic.prefix_processes(state, "python.exe"), 30)
        ended = time.monotonic() - pressed
        time.sleep(1)
        ic.photograph(env, display, cancelled_screenshot)
        if len(list(output.glob("*.docx"))) != 1:
            ic.fail(f"the cancelled run left a document: {list(output.iterdir())}")
        print(f"Batalkan during the transcription: the engine's Python ended {ended:.1f} s after the key "
              f"(the key's own delay included), nothing written ({cancelled_screenshot})")
        ic.close(env, main)
        program.wait(timeout=60)
    finally:
        if program.poll() is None:
            program.kill()
        subprocess.run(["wineserver", "-k"], env=env)
        server.kill()
        hub.kill()
        shutil.rmtree(output, ignore_errors=True)
        shutil.rmtree(folder, ignore_errors=True)


PHASES = {"engine": engine, "gpu": gpu, "speakers": speakers, "hls": hls, "extractor": extractor, "window": window}


if __name__ == "__main__":
    ic.main(PHASES, __doc__)
