"""Extractor update: the newest yt-dlp with its extras (Deno and browser impersonation included),
from the package index of the user's own pip configuration, into a folder of its own (pip
--target). The installation is never touched.

{"op": "update", "target": folder, "in_use": "2026.12.12"}:
- events {"event": "stage", "stage": "resolve" | "download"}, {"event": "download", "done": n,
  "total": m} (bytes, when this pip reports them) and {"event": "log", "line": "..."} (pip's words);
- the answer {"status": "current", "version": newest} when the index has nothing newer than
  "in_use", else {"status": "installed", "version": v, "packages": ["name==version", ...]} once the
  packages are in "target";
- a failure {"ok": false, "kind": "index" | "install" | "disk_full", "error": pip's last words}.

Only what the installation lacks at the wanted version goes into the folder: pip resolves against
the installation (a dry run), then installs exactly those files, pinned by the hashes the
resolution saw. Wheels only: building a source package would run code from the index.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

from extractor_host import version_key
from host_protocol import Channel, serve

# As scripts/python-requirements.txt names it (the test engine_pins_agree compares them).
REQUIREMENT = "yt-dlp[default,deno,curl-cffi]"
COMMON = ["--disable-pip-version-check", "--no-input", "--only-binary=:all:", "--retries", "2", "--timeout", "30"]
# pip's words for an index it could not reach or read.
INDEX_FAILURES = re.compile(
    r"Failed to establish a new connection|Connection refused|Max retries exceeded|Name or service not known|"
    r"Temporary failure in name resolution|getaddrinfo failed|Could not fetch URL|timed out|"
    r"No matching distribution found|Could not find a version that satisfies|HTTP error|ProxyError|SSLError",
    re.IGNORECASE)


# pip's (and the system's) words for a disk or quota that is full.
DISK_FULL = re.compile(r"No space left on device|\[Errno 28\]|Disk quota exceeded|\[Errno 122\]|"
                       r"not enough space on the disk|WinError 112", re.IGNORECASE)


class PipFailed(Exception):
    def __init__(self, kind, words):
        super().__init__(words)
        self.kind = kind


def pip_command():
    """pip of this Python; the Windows installation keeps pip as a wheel beside its runtime."""
    try:
        import pip  # noqa: F401
        return [sys.executable, "-m", "pip"]
    except ImportError:
        pass
    for folder in (sys.prefix, os.path.dirname(sys.executable)):
        wheel = os.path.join(folder, "pip.whl")
        if os.path.isfile(wheel):
            return [sys.executable, os.path.join(wheel, "pip")]
    raise PipFailed("install", "pip is not part of this installation")


def pip_version(pip):
    done = subprocess.run(pip + ["--version"], capture_output=True, text=True, encoding="utf-8", errors="replace")
    match = re.match(r"pip (\d+)\.(\d+)", done.stdout)
    return (int(match.group(1)), int(match.group(2))) if match else (0, 0)


def run_pip(channel, pip, arguments, on_line=None):
    """pip with `arguments`; its lines go to the log, the last ones make the failure's words."""
    process = subprocess.Popen(pip + arguments, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               encoding="utf-8", errors="replace", env=dict(os.environ, PYTHONIOENCODING="utf-8"))
    tail = []
    for line in process.stdout:
        line = line.rstrip()
        if not line:
            continue
        if on_line and on_line(line):
            continue
        channel.answer(event="log", line=line)
        tail = (tail + [line[-500:]])[-12:]
    if process.wait() != 0:
        words = "\n".join(tail) or f"pip ended with code {process.returncode}"
        kind = "disk_full" if DISK_FULL.search(words) else "index" if INDEX_FAILURES.search(words) else "install"
        raise PipFailed(kind, words)


def normalized(name):
    return re.sub(r"[-_.]+", "-", name).lower()


def newer(version, than):
    """Whether `version` is newer than `than`; anything is newer than an unknown version."""
    try:
        return not than or version_key(version) > version_key(than)
    except TypeError:  # one of them is no version that packaging reads
        return version != than


def dry_run(channel, pip, arguments):
    """The packages a pip installation with `arguments` would install, as pip's report lists them."""
    with tempfile.TemporaryDirectory(prefix="serinota-extractor-") as folder:
        report = os.path.join(folder, "report.json")
        run_pip(channel, pip, ["install", "--dry-run", "--quiet", "--report", report, *COMMON, *arguments])
        with open(report, encoding="utf-8") as stream:
            return json.load(stream).get("install", [])


def newest_on_index(channel, pip):
    """yt-dlp's newest version on the index, whatever is installed: an index that cannot be
    reached must not look like one with nothing newer."""
    for item in dry_run(channel, pip, ["--ignore-installed", "--no-deps", "yt-dlp"]):
        if normalized(item.get("metadata", {}).get("name", "")) == "yt-dlp":
            return item["metadata"].get("version")
    raise PipFailed("index", "the index offered no yt-dlp")


def resolve(channel, pip, version):
    """What pip would add to the installation for that version with its extras:
    [(name, version, sha256)]."""
    items = dry_run(channel, pip, ["--upgrade", REQUIREMENT.replace("]", f"]=={version}")])
    wanted = []
    for item in items:
        metadata = item.get("metadata", {})
        hashes = item.get("download_info", {}).get("archive_info", {}).get("hashes", {})
        wanted.append((metadata.get("name", ""), metadata.get("version", ""), hashes.get("sha256")))
    return wanted


def install(channel, pip, target, wanted):
    with tempfile.TemporaryDirectory(prefix="serinota-extractor-") as folder:
        requirements = os.path.join(folder, "requirements.txt")
        pinned = all(sha for _, _, sha in wanted)
        with open(requirements, "w", encoding="utf-8") as stream:
            for name, version, sha in wanted:
                stream.write(f"{name}=={version}" + (f" --hash=sha256:{sha}" if pinned else "") + "\n")

        # pip 24.1 and later count the bytes of each download as "Progress n of m".
        raw = pip_version(pip) >= (24, 1)

        def progress(line):
            match = re.match(r"Progress (\d+) of (\d+)$", line)
            if match:
                channel.answer(event="download", done=int(match.group(1)), total=int(match.group(2)))
            return bool(match)

        arguments = ["install", "--no-deps", "--target", target, "--no-warn-script-location", "--no-compile",
                     *COMMON, "-r", requirements]
        if raw:
            arguments[1:1] = ["--progress-bar", "raw"]
        run_pip(channel, pip, arguments, progress)


def update(channel, request):
    target, in_use = request.get("target"), request.get("in_use") or ""
    # pip's temporary folders (its unpacked wheels among them) go inside the update's own folder,
    # which goes however the update ends, a cancel that kills pip included.
    work = os.path.join(target, ".pip")
    os.makedirs(work, exist_ok=True)
    for name in ("TMPDIR", "TEMP", "TMP"):
        os.environ[name] = work
    tempfile.tempdir = work
    try:
        return update_with(channel, target, in_use)
    finally:
        import shutil
        shutil.rmtree(work, ignore_errors=True)


def update_with(channel, target, in_use):
    pip = pip_command()
    channel.answer(event="stage", stage="resolve")
    newest = newest_on_index(channel, pip)
    if not newer(newest, in_use):
        return {"status": "current", "version": newest}
    wanted = resolve(channel, pip, newest)
    channel.answer(event="stage", stage="download")
    install(channel, pip, target, wanted)
    return {"status": "installed", "version": newest, "packages": [f"{name}=={version}" for name, version, _ in wanted]}


def main():
    channel = Channel()
    serve(channel, {"update": lambda request: update(channel, request)})


if __name__ == "__main__":
    main()
