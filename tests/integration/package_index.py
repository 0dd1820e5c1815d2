"""A loopback Python package index for the extractor's update, and the wheels it serves.

  package_index.py serve FOLDER [--bytes-per-second N]
      Serves the wheels of FOLDER as pip reads an index: /simple/<project>/ lists a project's
      files with their sha256 and their metadata (PEP 658, as the public index does, so a dry run
      reads no whole wheel). With --bytes-per-second, wheels are sent that slowly, so a download
      lasts long enough to be cancelled. Prints the port on its first line.
  package_index.py relabel WHEEL FOLDER VERSION [--broken]
      Writes WHEEL into FOLDER as VERSION: its metadata and its name changed, its code unchanged;
      with --broken, its package raises on import.
  package_index.py cut WHEEL FOLDER VERSION
      The same, with every file of over a megabyte cut to its first 64 KB (a damaged library).
"""
import base64
import functools
import hashlib
import html
import http.server
import os
import re
import socketserver
import sys
import time
import zipfile


def normalized(name):
    return re.sub(r"[-_.]+", "-", name).lower()


def wheel_metadata(path):
    with zipfile.ZipFile(path) as wheel:
        name = next(n for n in wheel.namelist() if re.match(r"[^/]+\.dist-info/METADATA$", n))
        return wheel.read(name)


class Index(http.server.BaseHTTPRequestHandler):
    def __init__(self, *args, folder, rate, **kwargs):
        self.folder, self.rate = folder, rate
        super().__init__(*args, **kwargs)

    def log_message(self, *args):
        pass

    def send(self, status, body, kind="text/html"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        return body

    def wheels(self):
        return sorted(name for name in os.listdir(self.folder) if name.endswith(".whl"))

    def do_GET(self):
        path = self.path.split("?")[0]
        match = re.fullmatch(r"/simple/([^/]+)/?", path)
        if match:
            project = normalized(match.group(1))
            links = []
            for name in self.wheels():
                if normalized(name.split("-")[0]) != project:
                    continue
                status = os.stat(os.path.join(self.folder, name))
                digest = file_digest(os.path.join(self.folder, name), status.st_mtime, status.st_size)
                meta = hashlib.sha256(wheel_metadata(os.path.join(self.folder, name))).hexdigest()
                links.append(f'<a href="/files/{html.escape(name)}#sha256={digest}" data-core-metadata="sha256={meta}" '
                             f'data-dist-info-metadata="sha256={meta}">{html.escape(name)}</a>')
            if not links:
                self.wfile.write(self.send(404, b"not here"))
                return
            body = ("<!DOCTYPE html><html><body>" + "<br>".join(links) + "</body></html>").encode()
            self.wfile.write(self.send(200, body))
            return
        match = re.fullmatch(r"/files/([^/]+)", path)
        if not match or not os.path.isfile(os.path.join(self.folder, match.group(1).removesuffix(".metadata"))):
            self.wfile.write(self.send(404, b"not here"))
            return
        name = match.group(1)
        if name.endswith(".metadata"):
            self.wfile.write(self.send(200, wheel_metadata(os.path.join(self.folder, name[:-9])), "text/plain"))
            return
        with open(os.path.join(self.folder, name), "rb") as stream:
            body = self.send(200, stream.read(), "application/octet-stream")
        piece = max(1, self.rate // 10) if self.rate else len(body)
        for start in range(0, len(body), piece):
            self.wfile.write(body[start:start + piece])
            if self.rate:
                time.sleep(0.1)


def serve(folder, rate):
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), functools.partial(Index, folder=folder, rate=rate))
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


@functools.lru_cache(maxsize=64)
def file_digest(path, mtime, size):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def relabel(source, folder, version, broken, cut=False, keep_code_version=False):
    with zipfile.ZipFile(source) as wheel:
        entries = [(info.filename, wheel.read(info.filename)) for info in wheel.infolist()]
    old_info = next(name for name, _ in entries if name.endswith(".dist-info/METADATA")).split("/")[0]
    project, old_version = old_info[:-len(".dist-info")].rsplit("-", 1)
    new_info = f"{project}-{version}.dist-info"
    package = project.lower()
    files = []
    for name, data in entries:
        if name.startswith(old_info + "/"):
            name = new_info + name[len(old_info):]
        if name == f"{new_info}/METADATA":
            data = re.sub(rb"(?m)^Version: .*$", f"Version: {version}".encode(), data, count=1)
        if name == f"{package}/version.py" and not keep_code_version:  # the code states its version too
            data = re.sub(rb"(?m)^__version__ = .*$", f"__version__ = '{version}'".encode(), data, count=1)
        if cut and len(data) > 1 << 20:
            data = data[:64 << 10]
        if broken and name == f"{package}/__init__.py":
            data = b"raise ImportError('this build of the extractor is broken on purpose')\n"
        if name != f"{new_info}/RECORD":
            files.append((name, data))
    record = "\n".join([record_line(n, d) for n, d in files] + [f"{new_info}/RECORD,,"]) + "\n"
    files.append((f"{new_info}/RECORD", record.encode()))
    target = os.path.join(folder, os.path.basename(source).replace(f"-{old_version}-", f"-{version}-"))
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files:
            wheel.writestr(name, data)
    print(target)


if __name__ == "__main__":
    command, arguments = sys.argv[1], sys.argv[2:]
    if command == "serve":
        rate = int(arguments[2]) if len(arguments) > 2 and arguments[1] == "--bytes-per-second" else 0
        serve(arguments[0], rate)
    elif command == "relabel":
        relabel(arguments[0], arguments[1], arguments[2], "--broken" in arguments[3:],
                keep_code_version="--label-only" in arguments[3:])
    elif command == "cut":
        relabel(arguments[0], arguments[1], arguments[2], False, cut=True)
    else:
        sys.exit(f"unknown command {command}")
