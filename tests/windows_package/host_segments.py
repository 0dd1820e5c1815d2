"""Runs an engine host on one file and prints its segments as JSON, as the program would ask for
them (on the CPU, with the program's own transcription settings and Indonesian):

    host_segments.py MODEL COMPUTE_TYPE MEDIA -- PYTHON [ARGUMENTS...] WHISPER_HOST

The host command may be a Linux one or "wine python.exe ... whisper_host.py"; MEDIA is the path
as that host sees it.
"""
import json
import subprocess
import sys
import threading

SETTINGS = {"beam_size": 5, "vad_filter": True, "condition_on_previous_text": True, "word_timestamps": False,
            "task": "transcribe", "language": "id"}


def main():
    if len(sys.argv) < 6 or sys.argv[4] != "--":
        sys.exit(__doc__)
    model, compute_type, media, command = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[5:]
    # Wine's programs cannot write to a regular file handed over as their stderr: a pipe, read aside.
    host = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            encoding="utf-8", errors="replace")
    errors = []
    threading.Thread(target=lambda: errors.extend(host.stderr), daemon=True).start()

    def ask(**request):
        host.stdin.write(json.dumps(request) + "\n")
        host.stdin.flush()
        while True:
            line = host.stdout.readline()
            if not line:
                sys.exit(f"host_segments: the host ended during {request['op']} ({host.wait()}): {''.join(errors)[-3000:]}")
            answer = json.loads(line)
            if "event" in answer:
                continue
            if not answer.get("ok"):
                sys.exit(f"host_segments: {request['op']}: {answer}")
            return answer

    ask(op="load", model=model, device="cpu", compute_type=compute_type)
    ask(op="transcribe", path=media, settings=SETTINGS)
    segments = []
    while (segment := ask(op="next")["segment"]) is not None:
        segments.append(segment)
    ask(op="exit")
    host.stdin.close()
    host.wait(timeout=60)
    json.dump(segments, sys.stdout, ensure_ascii=False)
    print()


if __name__ == "__main__":
    main()
