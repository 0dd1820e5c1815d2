"""Extractor host: yt-dlp loaded once for a whole run, behind the JSON-lines channel.

A request {"op": "run", "args": [...], "cwd": "..."} runs yt-dlp with exactly the arguments of its
command line, in this process. What it writes to standard output and standard error comes
back as events {"event": "out" | "err", "line": "..."}, then the answer {"code": n}, the exit
code the command would have had. Importing the extractor costs more than reading a page, so a
run's information, subtitle and media requests share one process.

{"op": "return_types", "urls": [...]} answers {"types": [...]}: for each link, what the extractor
that yt-dlp would choose for it declares it returns ("video", "playlist" or "any"), without asking
the site, so that a long list's single videos need no request before they run.

{"op": "components", "probe": bool} answers with the versions in use: yt-dlp, yt-dlp-ejs and the
JavaScript runtime that yt-dlp's own detection finds; with "probe", the runtime also runs a tiny
script, started as yt-dlp starts it for YouTube's challenges.

SERINOTA_EXTRACTOR_OVERLAY names the user's newer extractor (a pip --target folder): it comes first
on the import path and its programs (deno) first on PATH, since yt-dlp looks for its runtime
there; unless the installation's own yt-dlp is at least as new (a newer installer came since), or
the folder is damaged (a file missing or changed, a package that does not import from there, a
version its code does not state): then the installation's runs, and "components" says why.
The installation's embeddable Python on Windows ignores PYTHONPATH, hence this way.
"""
import io
import os
import sys

from host_protocol import Channel, serve



def version_key(version):
    try:
        from packaging.version import Version
        return Version(version)
    except Exception:  # a version packaging cannot read sorts by its numbers
        return tuple(int(part) for part in version.split(".") if part.isdigit())


def recorded_damage(dist, folder):
    """The first file of a distribution in `folder` that is not as pip recorded it (missing, or
    other bytes), or None. Its scripts, recorded outside the folder as pip --target made them, are
    not what an import reads."""
    import base64
    import hashlib
    inside = os.path.join(os.path.abspath(folder), "")
    for file in dist.files or []:
        if file.hash is None or not os.path.abspath(file.locate()).startswith(inside):
            continue  # the record itself, compiled files, scripts
        try:
            with open(file.locate(), "rb") as stream:
                digest = hashlib.new(file.hash.mode, stream.read()).digest()
        except OSError:
            return f"berkas hilang: {file}"
        if base64.urlsafe_b64encode(digest).rstrip(b"=").decode() != file.hash.value:
            return f"berkas rusak: {file}"
    return None


def forget_yt_dlp():
    for name in [name for name in sys.modules if name == "yt_dlp" or name.startswith("yt_dlp.")]:
        del sys.modules[name]


def overlay_damage(folder):
    """What keeps the overlay's yt-dlp from running as it says, or None: its metadata, every file
    pip recorded, the package a fresh import finds (from the folder, not the installation) and
    the version its code states."""
    from importlib import metadata
    dist = next(iter(metadata.distributions(name="yt-dlp", path=[folder])), None)
    if dist is None:
        return "metadata yt-dlp tidak ada"
    damage = recorded_damage(dist, folder)
    if damage:
        return damage
    try:
        import yt_dlp
        from yt_dlp.version import __version__ as stated
    except Exception as error:  # a syntax error, a missing module: anything an import can raise
        return f"yt-dlp tidak dapat dimuat: {error}"
    location = os.path.abspath(getattr(yt_dlp, "__file__", None) or "")
    if not location.startswith(os.path.join(os.path.abspath(folder), "")):
        return f"yt-dlp dimuat dari {os.path.dirname(location)}, bukan dari pembaruan"
    if stated != dist.version:
        return f"kode yt-dlp versi {stated}, metadata {dist.version}"
    return None


def use_overlay(folder):
    """Puts the user's newer extractor first; returns its folder and what is wrong with it. The
    folder is None when there is none, the installation has since brought one at least as new (a
    newer installer), or it is damaged: then the installation's extractor runs, and the damage
    says why."""
    if not folder or not os.path.isdir(folder):
        return None, None
    from importlib import metadata

    def yt_dlp_version(paths):
        return next((dist.version for dist in metadata.distributions(name="yt-dlp", path=paths)), None)

    own, mine = yt_dlp_version(sys.path), yt_dlp_version([folder])
    if own and mine and version_key(mine) <= version_key(own):
        return None, None
    sys.path.insert(0, folder)
    damage = overlay_damage(folder)
    if damage:
        sys.path.remove(folder)
        forget_yt_dlp()
        return None, damage
    programs = [os.path.join(folder, name) for name in ("bin", "Scripts")]
    programs = [path for path in programs if os.path.isdir(path)]
    if programs:
        os.environ["PATH"] = os.pathsep.join(programs + [os.environ.get("PATH", "")])
    return folder, None


class LineWriter(io.TextIOBase):
    """A text stream that sends each complete line as an event."""

    def __init__(self, channel, stream):
        super().__init__()
        self.channel, self.stream, self.pending = channel, stream, ""

    @property
    def encoding(self):
        return "utf-8"

    def writable(self):
        return True

    def isatty(self):
        return False

    def write(self, text):
        self.pending += text
        *lines, self.pending = self.pending.replace("\r\n", "\n").replace("\r", "\n").split("\n")
        for line in lines:
            self.channel.answer(event=self.stream, line=line)
        return len(text)

    def finish(self):
        if self.pending:
            self.channel.answer(event=self.stream, line=self.pending)
            self.pending = ""


def run(channel, args, cwd):
    """yt-dlp's command line in this process; its exit code.

    yt-dlp's own main() sorts its errors as the command line does (it has already written the
    cause, a cookie database that is missing say, before it raises a generic error), so the
    host ends it through main() and keeps only what main() would let escape."""
    import yt_dlp

    out, err = LineWriter(channel, "out"), LineWriter(channel, "err")
    saved = sys.stdout, sys.stderr, os.getcwd()
    sys.stdout, sys.stderr = out, err
    try:
        if cwd:
            os.chdir(cwd)
        yt_dlp.main(args)
        return 0
    except SystemExit as end:
        if isinstance(end.code, str):
            err.write(end.code + "\n")
            return 1
        return end.code or 0
    except Exception as error:  # anything else the command line would have ended with
        err.write(f"ERROR: {error}\n")
        return 1
    finally:
        out.finish()
        err.finish()
        sys.stdout, sys.stderr = saved[0], saved[1]
        os.chdir(saved[2])


def distribution_version(name):
    from importlib import metadata
    try:
        return metadata.version(name)  # the first on the import path: the overlay's when it has one
    except metadata.PackageNotFoundError:
        return None


def js_runtime(ydl, probe):
    """The first JavaScript runtime that yt-dlp enables and finds, as its -v line shows it."""
    for name, runtime in ydl._js_runtimes.items():
        info = runtime.info if runtime is not None else None
        if info is None:
            continue
        found = {"name": info.name, "version": info.version, "path": info.path, "supported": info.supported}
        if probe:
            found["probe"] = run_probe(info)
        return found
    return None


def run_probe(info):
    """The runtime's answer to a tiny script, or its failure, started as yt-dlp starts it."""
    import subprocess

    if info.name != "deno":
        return {"ok": False, "output": f"no probe for {info.name}"}
    try:
        from yt_dlp.extractor.youtube.jsc._builtin.deno import DenoJCP
        options = list(DenoJCP._DENO_BASE_OPTIONS)
    except Exception:  # an older layout: the options yt-dlp 2026 uses
        options = ["--ext=js", "--no-code-cache", "--no-prompt", "--no-remote", "--no-lock",
                   "--node-modules-dir=none", "--no-config"]
    command = [info.path, "run", *options, "--no-npm", "--cached-only", "-"]
    try:
        done = subprocess.run(command, input="console.log(JSON.stringify({sum: 6 * 7}))", capture_output=True,
                              text=True, encoding="utf-8", errors="replace", timeout=120)
    except (OSError, subprocess.TimeoutExpired) as error:
        return {"ok": False, "output": str(error)}
    output = (done.stdout.strip() or done.stderr.strip())[-500:]
    return {"ok": done.returncode == 0 and done.stdout.strip() == '{"sum":42}', "output": output}


def running_version():
    """The version of the yt-dlp that runs, as its code states it: a package's label may lie."""
    import yt_dlp.version
    return getattr(yt_dlp.version, "__version__", None) or distribution_version("yt-dlp")


OVERLAY = None  # the user's extractor folder in use, when there is one
OVERLAY_DAMAGE = None  # why the user's extractor folder is not used, when it is damaged


def components(probe):
    """What yt-dlp's own -v lines tell: its version, its challenge solver, its JavaScript runtime
    and its request handlers (curl_cffi among them when it can impersonate a browser)."""
    import yt_dlp

    with yt_dlp.YoutubeDL({"quiet": True, "no_warnings": True}) as ydl:
        return {
            "yt_dlp": running_version(),
            "yt_dlp_ejs": distribution_version("yt-dlp-ejs"),
            "yt_dlp_location": os.path.dirname(os.path.abspath(yt_dlp.__file__)),
            "overlay": OVERLAY,
            "overlay_damage": OVERLAY_DAMAGE,
            "runtime": js_runtime(ydl, probe),
            "request_handlers": sorted(handler.RH_NAME for handler in ydl._request_director.handlers.values()),
        }


EXTRACTORS = None


def return_types(urls):
    global EXTRACTORS
    if EXTRACTORS is None:
        from yt_dlp.extractor import gen_extractor_classes
        EXTRACTORS = gen_extractor_classes()  # in yt-dlp's own order, the generic one last
    types = []
    for url in urls:
        chosen = next((extractor for extractor in EXTRACTORS if extractor.suitable(url)), None)
        types.append(getattr(chosen, "_RETURN_TYPE", None) or "any")
    return {"types": types}


def main():
    global OVERLAY, OVERLAY_DAMAGE
    OVERLAY, OVERLAY_DAMAGE = use_overlay(os.environ.get("SERINOTA_EXTRACTOR_OVERLAY"))
    channel = Channel()
    serve(channel, {
        "run": lambda request: {"code": run(channel, request.get("args", []), request.get("cwd"))},
        # A broken extractor is an answer too: the update's check reads it.
        "components": lambda request: components(bool(request.get("probe"))),
        "return_types": lambda request: return_types([str(url) for url in request.get("urls", [])]),
    })


if __name__ == "__main__":
    main()
