"""The hosts answer every line they read exactly once, and end when their input closes.

Run with the project's Python environment: host_protocol_check.py <engine_host folder>.
"""
import os
import select
import subprocess
import sys
import time
import unittest

HOSTS = sys.argv.pop(1)

# Lines a host must answer with an error and then go on.
BAD_LINES = [
    ("not UTF-8", b"\xff\xfe{\"op\": \"exit\"}\n"),
    ("cut UTF-8 sequence", b"{\"op\": \"\xe2\x82\"}\n"),
    ("array", b"[1]\n"),
    ("string", b"\"exit\"\n"),
    ("number", b"7\n"),
    ("blank", b"\n"),
    ("not JSON", b"{op: exit}\n"),
    ("unknown request", b"{\"op\": \"nope\"}\n"),
]


class Host:
    def __init__(self, script):
        self.process = subprocess.Popen([sys.executable, "-u", os.path.join(HOSTS, script)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=HOSTS,
                                        env=dict(os.environ, PYTHONIOENCODING="utf-8"))  # as the program starts it
        self.pending = b""

    def send(self, data):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def line(self, timeout=30):
        """The next answer line, or None when none comes in time."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                return None
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode("utf-8")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        for stream in (self.process.stdin, self.process.stdout):
            if not stream.closed:
                stream.close()


class EveryLineIsAnswered(unittest.TestCase):
    def check_host(self, script):
        import json
        host = Host(script)
        self.addCleanup(host.close)
        for name, data in BAD_LINES:
            with self.subTest(script=script, line=name):
                host.send(data)
                answer = host.line()
                self.assertIsNotNone(answer, "no answer: the host hangs")
                self.assertFalse(json.loads(answer)["ok"])
        host.send(b"{\"op\": \"exit\"}\n")  # still listening after all of them
        self.assertEqual(json.loads(host.line()), {"ok": True})
        host.process.wait(timeout=10)

    def test_speech_host(self):
        self.check_host("whisper_host.py")

    def test_extractor_host(self):
        self.check_host("extractor_host.py")

    def test_speaker_host(self):
        self.check_host("speaker_host.py")

    def test_a_host_ends_when_its_input_closes_whatever_came_before(self):
        for script in ("whisper_host.py", "extractor_host.py", "speaker_host.py"):
            for name, rest in (("a cut line", b"{\"op\": \"ne"), ("bytes that are not UTF-8", b"\xff\xfe\xfd")):
                with self.subTest(script=script, before=name):
                    host = Host(script)
                    self.addCleanup(host.close)
                    host.send(rest)
                    host.process.stdin.close()
                    self.assertIsNotNone(host.process.wait(timeout=10))


if __name__ == "__main__":
    unittest.main()
