#!/usr/bin/python3
"""A web server for the tests: prints every request it receives as one JSON
line on standard output ({"method", "path", "body", "type"}) and answers as
the test tells it. Listens on 127.0.0.1 on a port the system picks and
prints "port N" first.

The answer for the requests that follow is set with a request to /_mode:
a POST whose body is "ok" (200), "refuse" (404), "fail" (500), "hang"
(no answer for a minute), "status N" (status N, its standard reason and
no body), "endless" (200, then a body that never ends) or "trickle" (200,
then a body of 100 bytes at one a second); "endless-chunked" and
"trickle-chunked" send the same as chunks, with no length said. Those
requests are not printed.

With --cert FILE --key FILE it speaks HTTPS."""

import argparse
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

mode = "ok"
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, text):
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        global mode
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        if self.path == "/_mode":
            with lock:
                mode = body.strip()
            self.answer(200, "mode " + mode)
            return
        with lock:
            current = mode
        record = {"method": self.command, "path": self.path, "body": body,
                  "type": self.headers.get("Content-Type") or ""}
        print(json.dumps(record), flush=True)
        if current == "hang":
            time.sleep(60)
            return
        if current.startswith("status "):
            self.send_response(int(current.split()[1]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if current in ("endless", "trickle", "endless-chunked", "trickle-chunked"):
            self.stream(current)
            return
        if current == "refuse":
            self.answer(404, "no such thing")
        elif current == "fail":
            self.answer(500, "broken")
        else:
            self.answer(200, "ok")

    def stream(self, how):
        chunked = how.endswith("-chunked")
        trickle = how.startswith("trickle")
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", "100" if trickle else str(1 << 40))
        self.end_headers()
        chunk = b"x" * (1 if trickle else 65536)
        if chunked:
            chunk = b"%x\r\n" % len(chunk) + chunk + b"\r\n"
        deadline = time.monotonic() + 120
        try:
            while time.monotonic() < deadline:
                self.wfile.write(chunk)
                self.wfile.flush()
                if trickle:
                    time.sleep(1)
        except OSError:
            pass
        self.close_connection = True

    do_GET = handle_any
    do_POST = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    options = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if options.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert, options.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
