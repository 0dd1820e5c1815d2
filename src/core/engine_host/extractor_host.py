"""Extractor host: yt-dlp loaded once for a whole run, behind the JSON-lines channel.

A request {"op": "run", "args": [...], "cwd": "..."} runs yt-dlp with exactly the arguments of its
command line, in this process. What it writes to standard output and standard error comes
back as events {"event": "out" | "err", "line": "..."}, then the answer {"code": n}, the exit
code the command would have had. Importing the extractor costs more than reading a page, so a
run's information, subtitle and media requests share one process.
"""
import io
import os
import sys

from host_protocol import Channel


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


def main():
    channel = Channel()
    for request in channel.requests():
        op = request.get("op")
        if op == "run":
            channel.answer(code=run(channel, request.get("args", []), request.get("cwd")))
        elif op == "exit":
            channel.answer()
            return
        else:
            channel.fail(f"unknown request {op!r}")


if __name__ == "__main__":
    main()
