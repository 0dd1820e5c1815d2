"""The JSON-lines channel that both hosts speak with the program.

Standard output carries only protocol lines (never NaN or Infinity, which JSON does not have);
whatever the libraries print goes to standard error. Requests are read by a thread of their
own, so that a closed input ends the host at once, even in the middle of a request: its caller
is gone or has given up on it.
"""
import io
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
                for line in input_lines():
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


def answer_stream(fd):
    """A text stream of lines to the program, on a descriptor of the protocol's output."""
    if os.name != "nt":
        return os.fdopen(fd, "w", encoding="utf-8", errors="replace", buffering=1)
    raw = WindowsPipe(fd)
    return io.TextIOWrapper(io.BufferedWriter(raw), encoding="utf-8", errors="replace", line_buffering=True)


def input_lines():
    """The raw lines of standard input, until it ends."""
    if os.name != "nt":
        yield from sys.stdin.buffer
        return
    pipe, pending = WindowsPipe(0), b""
    while chunk := pipe.read_some():
        pending += chunk
        *whole, pending = pending.split(b"\n")
        for line in whole:
            yield line + b"\n"
    if pending:
        yield pending


class WindowsPipe(io.RawIOBase):
    """A pipe of the program's, read and written as Windows allows for any pipe.

    The program's pipes are opened for overlapped I/O (Qt's QProcess does so on Windows). Plain
    blocking reads and writes of such a handle are not defined once they have to wait: Wine
    fails them with "Invalid argument" (a read while a model loads) or loses the data (a long
    answer), Windows may report them done early. Each transfer here has its own OVERLAPPED
    record and waits for its result, which is right for both kinds of handle."""

    IO_PENDING, ENDED = 997, {38, 109}  # ERROR_IO_PENDING; ERROR_HANDLE_EOF, ERROR_BROKEN_PIPE

    def __init__(self, fd):
        super().__init__()
        import ctypes
        import msvcrt
        from ctypes import wintypes

        class Overlapped(ctypes.Structure):
            _fields_ = [("internal", ctypes.c_void_p), ("internal_high", ctypes.c_void_p),
                        ("offset", wintypes.DWORD), ("offset_high", wintypes.DWORD), ("event", wintypes.HANDLE)]

        kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
        kernel32.CreateEventW.restype = wintypes.HANDLE
        kernel32.CreateEventW.argtypes = [ctypes.c_void_p, wintypes.BOOL, wintypes.BOOL, wintypes.LPCWSTR]
        for name in ("ReadFile", "WriteFile"):
            getattr(kernel32, name).argtypes = [wintypes.HANDLE, ctypes.c_void_p, wintypes.DWORD,
                                                ctypes.POINTER(wintypes.DWORD), ctypes.POINTER(Overlapped)]
        kernel32.GetOverlappedResult.argtypes = [wintypes.HANDLE, ctypes.POINTER(Overlapped),
                                                 ctypes.POINTER(wintypes.DWORD), wintypes.BOOL]
        self.ctypes, self.kernel32, self.Overlapped, self.DWORD = ctypes, kernel32, Overlapped, wintypes.DWORD
        self.handle = wintypes.HANDLE(msvcrt.get_osfhandle(fd))
        self.event = kernel32.CreateEventW(None, True, False, None)
        self.buffer = ctypes.create_string_buffer(1 << 16)

    def transfer(self, call, data, size):
        """Bytes moved by one read or write; 0 at the pipe's end."""
        ctypes = self.ctypes
        record, done = self.Overlapped(event=self.event), self.DWORD(0)
        if not call(self.handle, data, size, ctypes.byref(done), ctypes.byref(record)):
            error = ctypes.get_last_error()
            if error == self.IO_PENDING:
                ok = self.kernel32.GetOverlappedResult(self.handle, ctypes.byref(record), ctypes.byref(done), True)
                error = 0 if ok else ctypes.get_last_error()
            if error in self.ENDED:
                return 0
            if error:
                raise ctypes.WinError(error)
        return done.value

    def read_some(self):
        got = self.transfer(self.kernel32.ReadFile, self.buffer, len(self.buffer))
        return self.buffer.raw[:got]

    def writable(self):
        return True

    def write(self, data):
        data = bytes(data)
        written = self.transfer(self.kernel32.WriteFile, data, len(data))
        if written == 0 and data:
            raise BrokenPipeError("the program has closed the pipe")
        return written


def parse_request(line):
    """A request line's object and None, or None and what is wrong with the line."""
    try:
        request = json.loads(line.decode("utf-8"))
    except ValueError as error:  # UnicodeDecodeError is one too
        return None, str(error)
    if not isinstance(request, dict):
        return None, "not a JSON object"
    return request, None
