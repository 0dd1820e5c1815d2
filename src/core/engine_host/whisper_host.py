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


def resolve_model(name):
    """A local model folder: the name itself, the engine's cache, or a fetch from the hub."""
    if os.path.isdir(name):
        return name
    from faster_whisper.utils import download_model
    try:
        return download_model(name, local_files_only=True)
    except ValueError:
        raise  # not a model name the engine knows
    except Exception:
        pass  # not cached (or only partly): fetch it
    try:
        return download_model(name)
    except ValueError:
        raise
    except Exception as error:
        raise EngineError("model_unavailable", error)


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

    def send(message):
        answers.write(json.dumps(message, ensure_ascii=False, allow_nan=False) + "\n")
        answers.flush()

    def answer(**fields):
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
                path = resolve_model(request["model"])
                model = WhisperModel(path, device=request["device"], compute_type=request["compute_type"])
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
