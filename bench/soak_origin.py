#!/usr/bin/env python3
"""A bulk origin for the client's long run, on the far side of the bench's network.

usage: soak_origin.py ADDRESS PORT

GET /bytes/<n> answers n bytes (zeros, written in 64 KiB pieces, so nothing large is held
in memory); GET /bytes/<n>?rate=<r> paces them at r bytes per second, which holds a steady
rate where curl's own limit lets bursts through. POST of any path reads its whole body and
answers "ok". Anything else is 404. Every connection is served on a thread of its own and
closed after its request.
"""
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

PIECE = bytes(64 * 1024)
LARGEST = 1 << 30  # a bound on one answer, whatever a caller asks for


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass  # ten minutes of requests would fill the log for nothing

    def do_GET(self):
        target = urlsplit(self.path)
        if not target.path.startswith("/bytes/"):
            self.send_error(404)
            return
        try:
            count = min(int(target.path[len("/bytes/"):]), LARGEST)
            rate = float(parse_qs(target.query).get("rate", ["0"])[0])
        except ValueError:
            self.send_error(400)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(count))
        self.end_headers()
        began = time.monotonic()
        sent = 0
        try:
            while sent < count:
                piece = PIECE[:min(count - sent, len(PIECE))]
                self.wfile.write(piece)
                sent += len(piece)
                if rate > 0:
                    # On a schedule from the start, so a slow moment is made up, not added.
                    time.sleep(max(0.0, began + sent / rate - time.monotonic()))
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up (its time limit, a disconnect); nothing to tell

    def do_POST(self):
        remaining = int(self.headers.get("Content-Length") or 0)
        while remaining > 0:
            chunk = self.rfile.read(min(remaining, len(PIECE)))
            if not chunk:
                break
            remaining -= len(chunk)
        try:
            self.send_response(200)
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"ok")
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client went (a disconnect); nothing to tell


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    server = ThreadingHTTPServer((sys.argv[1], int(sys.argv[2])), Handler)
    server.daemon_threads = True
    server.serve_forever()


if __name__ == "__main__":
    main()
