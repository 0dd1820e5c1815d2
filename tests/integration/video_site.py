"""A loopback "video site" for the extractor tests.

Serves the files of a folder. Paths under /slow/ are sent in small pieces with pauses, so a
download lasts long enough to be cancelled; paths under /silent/ are accepted and never
answered; a path under /busy/ answers "429 Too Many Requests" the first time it is asked for,
then serves the path without /busy. /live/stream.m3u8 is a live HLS stream that never ends:
every two seconds one more segment (each the folder's live.ts). /event/stream.m3u8 is a live event
that ends: the folder's event.m3u8, a finished playlist, shown one segment more at each reading by
ffmpeg (known by the "Icy-MetaData" header it sends) and without its end until every segment is
shown, so the extractor takes it for live and hands it to ffmpeg, which downloads it whole.
/__requests lists the paths asked for so far.
Prints the port on its first line of output.
"""
import functools
import http.server
import json
import socketserver
import sys
import time

requested = []
refused = set()
started = time.monotonic()

LIVE_SEGMENT_SECONDS = 2


def live_playlist():
    """The last three segments of a stream that began when the site started, without an end."""
    newest = int((time.monotonic() - started) / LIVE_SEGMENT_SECONDS)
    first = max(0, newest - 2)
    lines = ["#EXTM3U", "#EXT-X-VERSION:3", f"#EXT-X-TARGETDURATION:{LIVE_SEGMENT_SECONDS}",
             f"#EXT-X-MEDIA-SEQUENCE:{first}"]
    for number in range(first, newest + 1):
        lines += [f"#EXTINF:{LIVE_SEGMENT_SECONDS}.0,", f"segment{number}.ts"]
    return ("\n".join(lines) + "\n").encode()


event_readings = 0


def event_playlist(folder, from_ffmpeg):
    global event_readings
    with open(f"{folder}/event.m3u8", encoding="utf-8") as f:
        lines = [line.strip() for line in f if line.strip() and line.strip() != "#EXT-X-ENDLIST"]
    header = [line for line in lines if line.startswith("#") and not line.startswith("#EXTINF")]
    segments = [(lines[i], lines[i + 1]) for i, line in enumerate(lines) if line.startswith("#EXTINF")]
    if from_ffmpeg:
        event_readings += 1
    shown = min(max(event_readings, 1), len(segments))
    body = header + [line for segment in segments[:shown] for line in segment]
    if shown == len(segments) and from_ffmpeg:
        body.append("#EXT-X-ENDLIST")
    return ("\n".join(body) + "\n").encode()


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send_bytes(self, body, content_type):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/__requests":
            self.send_bytes(json.dumps(requested).encode(), "application/json")
            return
        requested.append(self.path)
        if self.path.startswith("/busy/"):
            if self.path not in refused:
                refused.add(self.path)
                self.send_error(429, "Too Many Requests")
                return
            self.path = self.path[len("/busy"):]
        if self.path.startswith("/live/"):
            if self.path.endswith(".m3u8"):
                self.send_bytes(live_playlist(), "application/vnd.apple.mpegurl")
                return
            self.path = "/live.ts"
        if self.path.startswith("/event/"):
            if self.path.endswith(".m3u8"):
                self.send_bytes(event_playlist(self.directory, "Icy-MetaData" in self.headers),
                                "application/vnd.apple.mpegurl")
                return
            self.path = self.path[len("/event"):]
        if self.path.startswith("/silent/"):
            time.sleep(3600)
            return
        if self.path.startswith("/slow/"):
            self.path = self.path[len("/slow"):]
            path = self.translate_path(self.path)
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "audio/mp4")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            try:
                for i in range(0, len(data), 8192):
                    self.wfile.write(data[i:i + 8192])
                    self.wfile.flush()
                    time.sleep(0.05)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        super().do_GET()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    handler = functools.partial(Handler, directory=sys.argv[1])
    with Server(("127.0.0.1", 0), handler) as server:
        print(server.server_address[1], flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main()
