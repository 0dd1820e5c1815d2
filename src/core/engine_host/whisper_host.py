"""Speech-engine host: faster-whisper behind a JSON-lines protocol on stdin/stdout.

One request per line, one answer per line (host_protocol.Channel): {"ok": true, ...} or
{"ok": false, "error": "...", "kind": "media" | "model_unavailable" | "environment" | "disk_full" |
"cache_unwritable" | "memory", ...}. A long request may send {"ok": true, "event": "...", ...} lines before its
answer. Segments are produced one per "next" request, so the engine never runs ahead of its caller.
"""
import errno
import gc
import math
import os
import shutil
import threading

import batched
import gpu_libraries
import long_audio
from host_protocol import Channel, serve

# The hub client's progress bars would only clutter stderr, whose last line is an error message.
os.environ.setdefault("HF_HUB_DISABLE_PROGRESS_BARS", "1")
# On Windows the cache holds copies, not symbolic links: a user without Developer Mode may not make
# links, and where the client's probe is fooled (a link reported made and not there) the fetched
# snapshot would be empty. A model has one revision here, so copies cost no space.
if os.name == "nt":
    os.environ.setdefault("HF_HUB_DISABLE_SYMLINKS", "1")
    os.environ.setdefault("HF_HUB_DISABLE_SYMLINKS_WARNING", "1")

# What faster-whisper fetches of a model repository.
MODEL_FILES = ["config.json", "preprocessor_config.json", "model.bin", "tokenizer.json", "vocabulary.*"]


class EngineError(Exception):
    def __init__(self, kind, error, **fields):
        super().__init__(str(error) or type(error).__name__)
        self.kind = kind
        self.fields = fields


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
    that were there before the fetch (left by a fetch that was stopped) do not count. Without
    symbolic links a finished file moves out of the folder: it counts with its last size, so the
    progress never goes back.
    """

    def __init__(self, folder, total, send):
        super().__init__(daemon=True)
        self.folder, self.total, self.send = folder, total, send
        self.before = self.sizes()
        self.seen = {}
        self.stopped = threading.Event()

    def sizes(self):
        try:
            with os.scandir(self.folder) as entries:
                return {entry.name.removesuffix(".incomplete"): entry.stat().st_size
                        for entry in entries if entry.is_file()}
        except OSError:
            return {}

    def run(self):
        last = -1
        while not self.stopped.wait(0.5):
            for name, size in self.sizes().items():
                if name not in self.before:
                    self.seen[name] = max(size, self.seen.get(name, 0))
            done = min(sum(self.seen.values()), self.total)
            if done != last:
                self.send(event="fetch_progress", done=done, total=self.total)
                last = done

    def stop(self):
        self.stopped.set()
        self.join()


# Errors of the cache folder itself, which a better connection would not mend.
STORAGE_ERRORS = {errno.ENOSPC: "disk_full", errno.EDQUOT: "disk_full", errno.EACCES: "cache_unwritable",
                  errno.EPERM: "cache_unwritable", errno.EROFS: "cache_unwritable"}


def storage_error(error):
    """The kind of a cache-folder error anywhere in an exception's chain, else None."""
    seen = set()
    while error is not None and id(error) not in seen:
        seen.add(id(error))
        if isinstance(error, OSError) and error.errno in STORAGE_ERRORS:
            return STORAGE_ERRORS[error.errno]
        error = error.__cause__ or error.__context__
    return None


def fetch_model(name, send):
    """Fetches a model that is not in the cache, reporting its progress as events."""
    import huggingface_hub
    from faster_whisper import utils
    repo_id = name if "/" in name else utils._MODELS[name]
    plan = huggingface_hub.snapshot_download(repo_id, allow_patterns=MODEL_FILES, dry_run=True)
    total = sum(f.file_size or 0 for f in plan if f.will_download)
    if total == 0:  # every file is there, only the snapshot's record is missing
        return huggingface_hub.snapshot_download(repo_id, allow_patterns=MODEL_FILES)
    cache = huggingface_hub.constants.HF_HUB_CACHE
    where = {"folder": cache, "size": total}
    try:
        os.makedirs(cache, exist_ok=True)
        free = shutil.disk_usage(cache).free
    except OSError as error:
        raise EngineError(storage_error(error) or "model_unavailable", error, **where)
    if free < total:
        raise EngineError("disk_full", f"{free} bytes free in {cache}, {total} needed", **where)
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
    except EngineError:
        raise
    except Exception as error:  # hub down, hub failing, no network, repository gone; or a full disk
        kind = storage_error(error)
        if kind:
            import huggingface_hub
            raise EngineError(kind, error, folder=huggingface_hub.constants.HF_HUB_CACHE)
        raise EngineError("model_unavailable", error)


def cpu_threads():
    """0 (the engine's own default of four) when this process may use every CPU: on two cores
    that measured a third faster than two threads when idle, and as fast with a busy process
    beside it. When its affinity confines it to fewer CPUs (taskset, a container's cpuset), one
    thread per physical core of those: more would only fight over them."""
    usable = usable_cpus()
    if len(usable) >= (os.cpu_count() or 0):
        return 0
    return physical_cores(usable) or len(usable)


def usable_cpus():
    """The CPUs of this process's affinity."""
    try:
        return sorted(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return list(range(os.cpu_count() or 0))


def physical_cores(cpus):
    """How many cores the given CPUs sit on (Linux's /proc/cpuinfo), else 0."""
    wanted = set(cpus)
    cores = set()
    try:
        with open("/proc/cpuinfo", encoding="ascii", errors="replace") as f:
            processor, physical = None, "0"
            for line in f:
                key, _, value = line.partition(":")
                key, value = key.strip(), value.strip()
                if key == "processor":
                    processor, physical = int(value) if value.isdigit() else None, "0"
                elif key == "physical id":
                    physical = value
                elif key == "core id" and processor in wanted:
                    cores.add((physical, value))
    except OSError:
        return 0
    return len(cores)


def check_media(path):
    """The file's outline (long_audio.Outline); a file that cannot be opened or holds no audio
    stream is a media error, found before a model is loaded or fetched for it."""
    try:
        outline = long_audio.media_outline(path)
    except MemoryError:
        raise
    except Exception as error:
        raise EngineError("media", error)
    if not outline.tracks:
        raise EngineError("media", "no audio stream")
    return outline


class Progress:
    """Preparation reports, only when the whole percent changes: decoding is the first half,
    finding the speech the next 30 %, the spectrogram the rest."""

    STAGES = {"decode": (0.0, 0.5), "speech": (0.5, 0.8), "features": (0.8, 1.0)}

    def __init__(self, send):
        self.send, self.last = send, -1

    def reporter(self, stage):
        start, end = self.STAGES[stage]

        def report(fraction):
            percent = int((start + (end - start) * fraction) * 100)
            if percent != self.last:
                self.last = percent
                self.send(event="prepare", done=percent / 100)
        return report


def decode_speech(path, outline, vad_filter, progress, vad_options=None):
    """The samples of the first track that holds speech (in the outline's order) with its speech
    chunks and its place in that order; a file of one track is read exactly as the library reads it."""
    for place, track in enumerate(outline.tracks):
        try:
            audio = long_audio.decode(path, progress.reporter("decode"), outline.guess, track)
        except MemoryError:
            raise  # not the file's fault
        except Exception as error:  # the container or its audio stream cannot be read
            raise EngineError("media", error)
        chunks = long_audio.speech_chunks(audio, progress.reporter("speech"), vad_options) if vad_filter else None
        if chunks or not vad_filter or place == len(outline.tracks) - 1:
            return audio, chunks, place
        del audio  # silent: the next track
        gc.collect()


def transcribe(model, path, settings, send, batch=0):
    """faster-whisper's transcription with its preparation done in bounded memory (long_audio);
    the segments and the information are those of model.transcribe(path, **settings), or with
    `batch` windows at a time those of the fast road (batched.py). Returns the segments and what
    the answer tells: the decoded and the stated length of the track used, the language, and
    which track of how many."""
    from faster_whisper.transcribe import restore_speech_timestamps
    outline = check_media(path)
    progress = Progress(send)
    settings = dict(settings)
    audio, chunks, place = decode_speech(path, outline, settings.pop("vad_filter", False), progress,
                                         batched.VAD_FOR_WINDOWS if batch else None)
    decoded = audio.size / long_audio.SAMPLING_RATE
    if chunks is not None:
        audio = long_audio.gather_speech(audio, chunks)
    if batch:
        # Each batch makes its own spectrograms from the gathered samples as it is decoded.
        segments, language = batched.segments(model, audio, chunks or [{"start": 0, "end": audio.size}], settings,
                                              batch)
        progress.reporter("features")(1.0)
    else:
        extractor = model.feature_extractor
        model.feature_extractor = long_audio.PiecewiseFeatures(extractor, progress.reporter("features"))
        try:
            segments, info = model.transcribe(audio, vad_filter=False, **settings)
        finally:
            model.feature_extractor = extractor
        language = getattr(info, "language", None)
        del audio  # the spectrogram is all the segments need from here
        gc.collect()
    if chunks:
        segments = restore_speech_timestamps(segments, chunks, long_audio.SAMPLING_RATE)
    return segments, {"duration": finite(decoded), "announced": finite(outline.stated[place]),
                      "language": language, "track": outline.tracks[place] + 1, "tracks": len(outline.tracks)}


class Engine:
    """What the host keeps between requests: the loaded model and the segments being handed out.
    Each operation answers through `answer` or raises."""

    def __init__(self, answer):
        self.answer = answer
        self.model = None
        self.model_name = ""
        self.segments = None
        self.duration = None  # of the audio being transcribed, seconds

    def operations(self):
        return {"cuda_device_count": self.count_cuda_devices, "gpu_libraries": self.gpu_libraries, "load": self.load,
                "check_media": self.media_duration, "transcribe": self.transcribe, "next": self.next_segment,
                "release": self.release, "set_random_seed": self.set_random_seed}

    def count_cuda_devices(self, request):
        """The GPUs and, when there are any, whether the libraries the engine needs on them load:
        a driver is all the count needs, the libraries are another matter."""
        import ctranslate2
        count = int(ctranslate2.get_cuda_device_count())
        if count == 0:
            self.answer(count=0)
            return
        absent = gpu_libraries.missing()
        self.answer(count=count, libraries=not absent, missing=gpu_libraries.missing_message(absent) if absent else None)

    def gpu_libraries(self, request):
        absent = gpu_libraries.missing()
        self.answer(missing=[name for name, _ in absent], reasons=[reason for _, reason in absent],
                    folder=gpu_libraries.folder(), libraries=gpu_libraries.LIBRARIES,
                    loaded_from=gpu_libraries.loaded_paths())

    def load(self, request):
        try:
            from faster_whisper import WhisperModel
        except ImportError as error:
            raise EngineError("environment", error)
        self.model = None
        gc.collect()
        if request["device"] == "cuda":
            absent = gpu_libraries.missing()
            if absent:  # the engine would fail only at its first window, or end the process
                raise RuntimeError(gpu_libraries.missing_message(absent))
        path = resolve_model(request["model"], self.answer)
        threads = cpu_threads() if request["device"] == "cpu" else 0
        self.model = WhisperModel(path, device=request["device"], compute_type=request["compute_type"],
                                  cpu_threads=threads)
        self.model_name = request["model"]
        self.answer()

    def media_duration(self, request):
        self.answer(duration=finite(check_media(media_path(request)).stated[0]))

    def transcribe(self, request):
        if self.model is None:
            raise RuntimeError("Model belum dimuat.")
        settings = dict(request["settings"])
        batch = batched.batch_size(self.model_name) if settings.pop("mode", "accurate") == "fast" else 0
        self.segments, told = transcribe(self.model, media_path(request), settings, self.answer, batch)
        self.duration = told["duration"]
        self.answer(**told)

    def next_segment(self, request):
        segment = next(self.segments, None) if self.segments is not None else None
        if segment is None:
            self.segments = None
            self.answer(segment=None)
        else:
            # The decoder's last time token may lie past the samples; a cue ends with the audio.
            end = finite(segment.end)
            if end is not None and self.duration is not None:
                end = min(end, self.duration)
            start = finite(segment.start)
            if start is not None and end is not None:
                start = min(start, end)
            self.answer(segment={"start": start, "end": end, "text": segment.text})

    def release(self, request):
        self.segments = None
        self.model = None
        gc.collect()
        self.answer()

    def set_random_seed(self, request):
        import ctranslate2
        ctranslate2.set_random_seed(int(request["seed"]))
        self.answer()


def main():
    gpu_libraries.add_folder()
    channel = Channel()
    serve(channel, Engine(channel.answer).operations())


if __name__ == "__main__":
    main()
