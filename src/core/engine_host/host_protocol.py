"""The JSON-lines channel that both hosts speak with the program.

Standard output carries only protocol lines (never NaN or Infinity, which JSON does not have);
whatever the libraries print goes to standard error. Requests are read by a thread of their
own, so that a closed input ends the host at once, even in the middle of a request: its caller
is gone or has given up on it.
"""
import json
import os
import queue
import sys
import threading


class Channel:
    def __init__(self):
        self.answers = os.fdopen(os.dup(1), "w", encoding="utf-8", errors="replace", buffering=1)
        os.dup2(2, 1)  # stray prints of the libraries must not reach the protocol
        sys.stdout = sys.stderr
        self.lock = threading.Lock()  # events may come from a second thread

    def send(self, message):
        line = json.dumps(message, ensure_ascii=False, allow_nan=False) + "\n"
        with self.lock:
            self.answers.write(line)
            self.answers.flush()

    def answer(self, **fields):
        """An answer, or an event of a long request when the fields hold "event"."""
        self.send(dict(ok=True, **fields))

    def fail(self, message, **fields):
        self.send(dict(fields, ok=False, error=message))

    def requests(self):
        """Each request as a dict; a line that is not JSON is answered with an error here."""
        lines = queue.Queue()

        def read():
            for line in sys.stdin:
                lines.put(line)
            os._exit(0)

        threading.Thread(target=read, daemon=True).start()
        while True:
            line = lines.get()
            if not line.strip():
                continue
            try:
                request = json.loads(line)
            except ValueError as error:
                self.fail(f"unreadable request: {error}")
                continue
            yield request
