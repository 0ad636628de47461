#!/usr/bin/env python3
"""Loopback HTTP server for the tests: serves a folder plus a few misbehaving routes.

Usage: loopback_server.py <folder> [--forever]
Binds 127.0.0.1 on a free port and prints that port as its first stdout line.

Special routes (everything else is a plain file under <folder>):
  /__404                      404 Not Found
  /__500                      500 Internal Server Error
  /__empty                    200 with an empty body
  /__redirect/<n>/<path>      302 chain of <n> hops ending at /<path>
  /__endless                  200, no Content-Length, a body that never ends
  /__huge/<bytes>             200 with Content-Length <bytes> of filler
  /__slow/<ms>/<path>         the file <path>, one chunk every <ms> milliseconds
  /__nolength/<path>          the file <path> without a Content-Length, closed at the end
  /__status/<code>/<path>     the file <path> with the given status code
  /__stall/<anything>         reads the request and never answers (until the client hangs up)
  /__trickle/<ms>/<anything>  200 with a long Content-Length, then 25 bytes every <ms> milliseconds
  /__count?path=<path>        how many requests reached <path> (plain text number)
  /__reset                    forget all counts
Exits when stdin closes (unless --forever), so a test that dies never leaves it running.
"""

import http.server
import os
import socketserver
import sys
import threading
import time
import urllib.parse

ARGS = [a for a in sys.argv[1:] if not a.startswith("--")]
FOREVER = "--forever" in sys.argv[1:]
ROOT = os.path.abspath(ARGS[0] if ARGS else ".")
counts = {}
counts_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(parsed.path)
        if path == "/__count":
            query = urllib.parse.parse_qs(parsed.query)
            wanted = query.get("path", [""])[0]
            with counts_lock:
                number = counts.get(wanted, 0)
            return self.send_body(200, str(number).encode())
        if path == "/__reset":
            with counts_lock:
                counts.clear()
            return self.send_body(200, b"ok")
        with counts_lock:
            counts[path] = counts.get(path, 0) + 1
        parts = path.lstrip("/").split("/")
        head = parts[0]
        if head == "__404":
            return self.send_body(404, b"not found")
        if head == "__500":
            return self.send_body(500, b"server error")
        if head == "__empty":
            return self.send_body(200, b"")
        if head == "__redirect" and len(parts) >= 2:
            hops = int(parts[1])
            rest = "/".join(parts[2:])
            target = "/" + rest if hops <= 1 else "/__redirect/%d/%s" % (hops - 1, rest)
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        if head == "__endless":
            return self.endless()
        if head == "__huge" and len(parts) >= 2:
            return self.huge(int(parts[1]))
        if head == "__slow" and len(parts) >= 3:
            return self.slow(int(parts[1]) / 1000.0, "/".join(parts[2:]))
        if head == "__nolength" and len(parts) >= 2:
            return self.no_length("/".join(parts[1:]))
        if head == "__stall":
            return self.stall()
        if head == "__trickle" and len(parts) >= 3:
            return self.trickle(int(parts[1]) / 1000.0)
        if head == "__status" and len(parts) >= 3:
            data = self.read_file("/".join(parts[2:]))
            return self.send_body(int(parts[1]), data if data is not None else b"")
        data = self.read_file("/".join(parts))
        if data is None:
            return self.send_body(404, b"not found")
        return self.send_body(200, data)

    def read_file(self, relative):
        full = os.path.abspath(os.path.join(ROOT, relative))
        if not full.startswith(ROOT + os.sep) or not os.path.isfile(full):
            return None
        with open(full, "rb") as f:
            return f.read()

    def send_body(self, code, data):
        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def endless(self):
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        chunk = b"x" * 65536
        try:
            while True:
                self.wfile.write(chunk)
        except (BrokenPipeError, ConnectionResetError, OSError):
            pass

    def huge(self, size):
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        chunk = b"x" * 65536
        try:
            while size > 0:
                piece = chunk[:min(size, len(chunk))]
                self.wfile.write(piece)
                size -= len(piece)
        except (BrokenPipeError, ConnectionResetError, OSError):
            pass

    def slow(self, delay, relative):
        data = self.read_file(relative)
        if data is None:
            return self.send_body(404, b"not found")
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        step = max(1, len(data) // 8)
        try:
            for start in range(0, len(data), step):
                time.sleep(delay)
                self.wfile.write(data[start:start + step])
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, OSError):
            pass
        return None

    def stall(self):
        self.close_connection = True
        try:
            while self.rfile.read(1):
                pass
        except (ConnectionResetError, OSError):
            pass

    def trickle(self, delay):
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", "10000000")
        self.end_headers()
        try:
            while True:
                self.wfile.write(b"x" * 25)
                self.wfile.flush()
                time.sleep(delay)
        except (BrokenPipeError, ConnectionResetError, OSError):
            pass

    def no_length(self, relative):
        data = self.read_file(relative)
        if data is None:
            return self.send_body(404, b"not found")
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        return None


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    if FOREVER:
        server.serve_forever()
        return
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        # Stop when the parent closes our stdin (or dies).
        while sys.stdin.read(1):
            pass
    except (KeyboardInterrupt, OSError):
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
