"""Speech-engine host: faster-whisper behind a JSON-lines protocol on stdin/stdout.

One request per line, one answer per line: {"ok": true, ...} or {"ok": false, "error": "..."}.
Segments are produced one per "next" request, so the engine never runs ahead of its caller.
Everything else the libraries print goes to stderr; stdout carries only answers.
"""
import gc
import json
import os
import sys


def main():
    answers = os.fdopen(os.dup(1), "w", encoding="utf-8", buffering=1)
    os.dup2(2, 1)  # stray prints of the libraries must not reach the protocol
    sys.stdout = sys.stderr

    model = None
    segments = None

    def answer(**fields):
        answers.write(json.dumps(dict(ok=True, **fields), ensure_ascii=False) + "\n")
        answers.flush()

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
                from faster_whisper import WhisperModel
                model = None
                gc.collect()
                model = WhisperModel(request["model"], device=request["device"],
                                     compute_type=request["compute_type"])
                answer()
            elif op == "transcribe":
                if model is None:
                    raise RuntimeError("Model belum dimuat.")
                segments, info = model.transcribe(request["path"], **request["settings"])
                answer(duration=getattr(info, "duration", None), language=getattr(info, "language", None))
            elif op == "next":
                segment = next(segments, None) if segments is not None else None
                if segment is None:
                    segments = None
                    answer(segment=None)
                else:
                    answer(segment={"start": float(segment.start), "end": float(segment.end),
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
        except Exception as error:  # the caller shows the engine's own message
            message = str(error) or type(error).__name__
            answers.write(json.dumps({"ok": False, "error": message}, ensure_ascii=False) + "\n")
            answers.flush()


if __name__ == "__main__":
    main()
