"""A loopback "video site" for the extractor tests.

Serves the files of a folder. Paths under /slow/ are sent in small pieces with pauses, so a
download lasts long enough to be cancelled; paths under /silent/ are accepted and never
answered. /__requests lists the paths asked for so far.
Prints the port on its first line of output.
"""
import functools
import http.server
import json
import socketserver
import sys
import time

requested = []


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/__requests":
            body = json.dumps(requested).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        requested.append(self.path)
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
