"""Speech-engine host: faster-whisper behind a JSON-lines protocol on stdin/stdout.

One request per line, one answer per line: {"ok": true, ...} or
{"ok": false, "error": "...", "kind": "media" | "model_unavailable" | "environment"}.
A long request may send {"ok": true, "event": "...", ...} lines before its answer.
Segments are produced one per "next" request, so the engine never runs ahead of its caller.
Everything else the libraries print goes to stderr; stdout carries only protocol lines, and
never NaN or Infinity, which JSON does not have.
"""
import gc
import json
import math
import os
import sys
import threading

# The hub client's progress bars would only clutter stderr, whose last line is an error message.
os.environ.setdefault("HF_HUB_DISABLE_PROGRESS_BARS", "1")

# What faster-whisper fetches of a model repository.
MODEL_FILES = ["config.json", "preprocessor_config.json", "model.bin", "tokenizer.json", "vocabulary.*"]


class EngineError(Exception):
    def __init__(self, kind, error):
        super().__init__(str(error) or type(error).__name__)
        self.kind = kind


def finite(value):
    """A float JSON can carry, else None."""
    if value is None:
        return None
    value = float(value)
    return value if math.isfinite(value) else None


def media_path(request):
    # Paths come as their bytes, so a name that is not UTF-8 reaches the decoder unchanged.
    if "path_hex" in request:
        return os.fsdecode(bytes.fromhex(request["path_hex"]))
    return request["path"]


class FetchWatcher(threading.Thread):
    """Reports how much of a fetch is on disk, every half second.

    The hub client writes each file to a new ".incomplete" file beside the finished ones; files
    that were there before the fetch (left by a fetch that was stopped) do not count.
    """

    def __init__(self, folder, total, send):
        super().__init__(daemon=True)
        self.folder, self.total, self.send = folder, total, send
        self.before = self.sizes()
        self.stopped = threading.Event()

    def sizes(self):
        try:
            with os.scandir(self.folder) as entries:
                return {entry.name: entry.stat().st_size for entry in entries if entry.is_file()}
        except OSError:
            return {}

    def run(self):
        last = -1
        while not self.stopped.wait(0.5):
            done = sum(size for name, size in self.sizes().items() if name not in self.before)
            done = min(done, self.total)
            if done != last:
                self.send(event="fetch_progress", done=done, total=self.total)
                last = done

    def stop(self):
        self.stopped.set()
        self.join()


def fetch_model(name, send):
    """Fetches a model that is not in the cache, reporting its progress as events."""
    import huggingface_hub
    from faster_whisper import utils
    repo_id = name if "/" in name else utils._MODELS[name]
    plan = huggingface_hub.snapshot_download(repo_id, allow_patterns=MODEL_FILES, dry_run=True)
    total = sum(f.file_size or 0 for f in plan if f.will_download)
    if total == 0:  # every file is there, only the snapshot's record is missing
        return huggingface_hub.snapshot_download(repo_id, allow_patterns=MODEL_FILES)
    send(event="fetch_start", total=total)
    storage = os.path.join(huggingface_hub.constants.HF_HUB_CACHE,
                           huggingface_hub.file_download.repo_folder_name(repo_id=repo_id, repo_type="model"))
    watcher = FetchWatcher(os.path.join(storage, "blobs"), total, send)
    watcher.start()
    try:
        # By branch, not by the commit the plan found: only then does the client record which
        # commit the branch names, which the next run's lookup in the cache needs.
        path = huggingface_hub.snapshot_download(repo_id, allow_patterns=MODEL_FILES)
    finally:
        watcher.stop()
    send(event="fetch_progress", done=total, total=total)
    send(event="fetch_done")
    return path


def resolve_model(name, send):
    """A local model folder: the name itself, the engine's cache, or a fetch from the hub.

    The cache is asked first and alone: loading by name would ask the hub for the revision on
    every load. A partly fetched snapshot counts as absent, so it is fetched again.
    """
    if os.path.isdir(name):
        return name
    from faster_whisper.utils import download_model
    try:
        return download_model(name, local_files_only=True)
    except ValueError:
        raise  # not a model name the engine knows
    except Exception:
        pass
    try:
        return fetch_model(name, send)
    except Exception as error:  # hub down, hub failing, no network, repository gone
        raise EngineError("model_unavailable", error)


def cpu_threads():
    """Every physical core, and never fewer threads than the engine's own default of four, which
    measured a little faster than two threads on a two-core machine."""
    return max(physical_cores(), 4)


def physical_cores():
    """Cores, not hardware threads: the engine's matrix work gains nothing from the second thread of a core."""
    try:
        with open("/proc/cpuinfo", encoding="ascii", errors="replace") as f:
            cores, physical = set(), "0"
            for line in f:
                key, _, value = line.partition(":")
                key, value = key.strip(), value.strip()
                if key == "physical id":
                    physical = value
                elif key == "core id":
                    cores.add((physical, value))
            if cores:
                return len(cores)
    except OSError:
        pass
    return os.cpu_count() or 0


def decode(path, sampling_rate):
    from faster_whisper.audio import decode_audio
    try:
        return decode_audio(path, sampling_rate=sampling_rate)
    except Exception as error:  # the container or its audio stream cannot be read
        raise EngineError("media", error)


def main():
    answers = os.fdopen(os.dup(1), "w", encoding="utf-8", errors="replace", buffering=1)
    os.dup2(2, 1)  # stray prints of the libraries must not reach the protocol
    sys.stdout = sys.stderr

    model = None
    segments = None

    lock = threading.Lock()  # events of a fetch come from a second thread

    def send(message):
        line = json.dumps(message, ensure_ascii=False, allow_nan=False) + "\n"
        with lock:
            answers.write(line)
            answers.flush()

    def answer(**fields):  # also the events of a long request, which carry an "event" field
        send(dict(ok=True, **fields))

    while True:
        line = sys.stdin.readline()
        if not line:
            return
        if not line.strip():
            continue
        try:
            request = json.loads(line)
            op = request.get("op")
            if op == "cuda_device_count":
                import ctranslate2
                answer(count=int(ctranslate2.get_cuda_device_count()))
            elif op == "load":
                try:
                    from faster_whisper import WhisperModel
                except ImportError as error:
                    raise EngineError("environment", error)
                model = None
                gc.collect()
                path = resolve_model(request["model"], answer)
                threads = cpu_threads() if request["device"] == "cpu" else 0
                model = WhisperModel(path, device=request["device"], compute_type=request["compute_type"],
                                     cpu_threads=threads)
                answer()
            elif op == "transcribe":
                if model is None:
                    raise RuntimeError("Model belum dimuat.")
                audio = decode(media_path(request), model.feature_extractor.sampling_rate)
                segments, info = model.transcribe(audio, **request["settings"])
                answer(duration=finite(getattr(info, "duration", None)), language=getattr(info, "language", None))
            elif op == "next":
                segment = next(segments, None) if segments is not None else None
                if segment is None:
                    segments = None
                    answer(segment=None)
                else:
                    answer(segment={"start": finite(segment.start), "end": finite(segment.end),
                                    "text": segment.text})
            elif op == "release":
                segments = None
                model = None
                gc.collect()
                answer()
            elif op == "set_random_seed":
                import ctranslate2
                ctranslate2.set_random_seed(int(request["seed"]))
                answer()
            elif op == "exit":
                answer()
                return
            else:
                raise ValueError(f"unknown request {op!r}")
        except EngineError as error:
            send({"ok": False, "error": str(error), "kind": error.kind})
        except Exception as error:  # the caller shows the engine's own message
            send({"ok": False, "error": str(error) or type(error).__name__})


if __name__ == "__main__":
    main()
