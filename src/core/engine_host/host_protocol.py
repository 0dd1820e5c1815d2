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
        self.answers = answer_stream(os.dup(1))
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
        """Each request as a dict. Every line read gets exactly one answer: a line that is not a
        JSON object in UTF-8 is answered with an error here, and the host goes on."""
        lines = queue.Queue()

        def read():
            try:
                for line in sys.stdin.buffer:
                    lines.put(line)
            finally:
                os._exit(0)

        threading.Thread(target=read, daemon=True).start()
        while True:
            request, error = parse_request(lines.get())
            if error:
                self.fail(f"unreadable request: {error}")
            else:
                yield request


def serve(channel, operations):
    """Answers each request through its operation until "exit": with the fields the operation
    returns, or none when it answered itself. An exception is its request's failure, with the
    exception's own `kind` and `fields` when it has them."""
    for request in channel.requests():
        op = request.get("op")
        if op == "exit":
            channel.answer()
            return
        operation = operations.get(op) if isinstance(op, str) else None
        if operation is None:
            channel.fail(f"unknown request {op!r}")
            continue
        try:
            fields = operation(request)
            if fields is not None:
                channel.answer(**fields)
        except MemoryError as error:
            channel.fail(str(error) or "MemoryError", kind="memory")
        except Exception as error:  # the caller shows the host's own words
            kind = getattr(error, "kind", None)
            channel.fail(str(error) or type(error).__name__, **getattr(error, "fields", {}), **({"kind": kind} if kind else {}))


def answer_stream(fd):
    """A text stream of lines to the program, on a descriptor of the protocol's output."""
    return os.fdopen(fd, "w", encoding="utf-8", errors="replace", newline="\n", buffering=1)


def parse_request(line):
    """A request line's object and None, or None and what is wrong with the line."""
    try:
        request = json.loads(line.decode("utf-8"))
    except ValueError as error:  # UnicodeDecodeError is one too
        return None, str(error)
    if not isinstance(request, dict):
        return None, "not a JSON object"
    return request, None
