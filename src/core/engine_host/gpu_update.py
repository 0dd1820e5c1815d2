"""GPU support: NVIDIA's libraries that the engine loads on a GPU (gpu_libraries.LIBRARIES), from
NVIDIA's wheels on the package index of the user's own pip configuration, into a folder of their
own. The installation is never touched.

{"op": "install", "target": folder}:
- events {"event": "stage", "stage": "resolve" | "download" | "unpack"}, {"event": "download",
  "done": n, "total": m, "file": k, "files": count} (bytes of the k-th wheel, from 1, when this pip
  reports them) and {"event": "log", "line": "..."} (pip's words);
- the answer {"version": v, "packages": ["name==version", ...], "bytes": n, "libraries": [...]}
  once the libraries are in "target", with serinota-gpu.json beside them;
- a failure {"ok": false, "kind": "index" | "install" | "disk_full", "error": "..."}.

Wheels only, pinned by the hashes the resolution saw; only the libraries the engine loads are
kept (the wheels hold headers and other libraries too). pip's downloads and its temporary files
stay inside "target", so that removing the folder removes everything an install left.
"""
import errno
import json
import os
import re
import shutil
import sys
import tempfile
import zipfile

import gpu_libraries
from extractor_update import COMMON, PipFailed, dry_run, pip_command, pip_version, run_pip
from host_protocol import Channel, serve

# CUDA 12 is what the engine (CTranslate2 4.x) is built for. On Windows cuDNN's sub-libraries
# must be the version of the front library that the engine's wheel ships (cudnn64_9.dll
# 9.10.2.21); Linux's engine uses no cuDNN.
REQUIREMENTS = ["nvidia-cublas-cu12>=12.1,<13"]
if gpu_libraries.WINDOWS:
    REQUIREMENTS.append("nvidia-cudnn-cu12==9.10.2.21")
RECORD = "serinota-gpu.json"


def resolve(channel, pip):
    """[(name, version, sha256)] of the wheels for this platform."""
    wanted = []
    for item in dry_run(channel, pip, ["--ignore-installed", "--no-deps", *REQUIREMENTS]):
        metadata = item.get("metadata", {})
        hashes = item.get("download_info", {}).get("archive_info", {}).get("hashes", {})
        wanted.append((metadata.get("name", ""), metadata.get("version", ""), hashes.get("sha256")))
    if not wanted:
        raise PipFailed("index", "the index offered no NVIDIA libraries")
    return wanted


def download(channel, pip, wanted, folder):
    requirements = os.path.join(folder, "requirements.txt")
    with open(requirements, "w", encoding="utf-8") as stream:
        for name, version, sha in wanted:
            stream.write(f"{name}=={version}" + (f" --hash=sha256:{sha}" if sha else "") + "\n")
    place = {"file": 0, "done": 0}

    def progress(line):
        match = re.match(r"Progress (\d+) of (\d+)$", line)
        if not match:
            return False
        done, total = int(match.group(1)), int(match.group(2))
        if place["file"] == 0 or done < place["done"]:  # the next wheel's first bytes
            place["file"] += 1
        place["done"] = done
        channel.answer(event="download", done=done, total=total, file=place["file"], files=len(wanted))
        return True

    arguments = ["download", "--no-deps", "-d", os.path.join(folder, "wheels"), *COMMON, "-r", requirements]
    if pip_version(pip) >= (24, 1):
        arguments[1:1] = ["--progress-bar", "raw"]
    if all(sha for _, _, sha in wanted):
        arguments.append("--require-hashes")
    run_pip(channel, pip, arguments, progress)
    return sorted(os.path.join(folder, "wheels", name) for name in os.listdir(os.path.join(folder, "wheels")))


def unpack(wheels, target):
    """Only the libraries the engine loads, and the wheels' licences."""
    kept, size = [], 0
    for wheel in wheels:
        with zipfile.ZipFile(wheel) as archive:
            for member in archive.infolist():
                name = member.filename.rsplit("/", 1)[-1]
                if name in gpu_libraries.LIBRARIES:
                    destination = os.path.join(target, name)
                elif re.match(r"[^/]+\.dist-info/(licenses/)?License\.txt$", member.filename, re.IGNORECASE):
                    destination = os.path.join(target, "licenses", member.filename.split("/", 1)[0] + ".txt")
                else:
                    continue
                os.makedirs(os.path.dirname(destination), exist_ok=True)
                with archive.open(member) as source, open(destination, "wb") as sink:
                    shutil.copyfileobj(source, sink, 1 << 20)
                if name in gpu_libraries.LIBRARIES:
                    kept.append(name)
                    size += member.file_size
    return kept, size


def install(channel, request):
    target = request["target"]
    work = os.path.join(target, ".pip")
    os.makedirs(work, exist_ok=True)
    # pip's own temporary folders go there too: a cancel that kills pip leaves nothing elsewhere.
    for name in ("TMPDIR", "TEMP", "TMP"):
        os.environ[name] = work
    tempfile.tempdir = work
    pip = pip_command()
    channel.answer(event="stage", stage="resolve")
    wanted = resolve(channel, pip)
    channel.answer(event="stage", stage="download")
    wheels = download(channel, pip, wanted, work)
    channel.answer(event="stage", stage="unpack")
    try:
        kept, size = unpack(wheels, target)
    except OSError as error:
        if error.errno in (errno.ENOSPC, errno.EDQUOT):
            raise PipFailed("disk_full", str(error))
        raise
    finally:
        shutil.rmtree(work, ignore_errors=True)
    absent = [name for name in gpu_libraries.LIBRARIES if name not in kept]
    if absent:
        raise PipFailed("install", "the wheels hold no " + ", ".join(absent))
    version = next((v for name, v, _ in wanted if "cublas" in name), wanted[0][1])
    answer = {"version": version, "packages": [f"{name}=={v}" for name, v, _ in wanted], "bytes": size,
              "libraries": kept}
    with open(os.path.join(target, RECORD), "w", encoding="utf-8") as stream:
        json.dump(answer, stream)
    return answer


def main():
    channel = Channel()
    serve(channel, {"install": lambda request: install(channel, request)})


if __name__ == "__main__":
    sys.exit(main())
