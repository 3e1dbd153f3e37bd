#!/usr/bin/env python3
"""A computer's /config.json for the probe tests, on one address and port,
plain HTTP and TLS on the same port (told apart by the first byte). Every TLS
hello and every request goes to the log, so a test sees what was tried and in
which order. Prints "ready" once listening."""
import argparse
import http.server
import socket
import socketserver
import ssl
import sys
import threading

parser = argparse.ArgumentParser()
parser.add_argument("--bind", required=True)
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--body", required=True)
parser.add_argument("--log", required=True)
parser.add_argument("--cert")
parser.add_argument("--key")
args = parser.parse_args()
lock = threading.Lock()


def record(line):
    with lock, open(args.log, "a") as log:
        log.write(line + "\n")


context = None
if args.cert:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)

    def hello(sock, name, _context):
        record(f"tls {args.port} {name}")

    context.sni_callback = hello


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
        record(f"{scheme} {self.headers.get('Host', '')} {self.path}")
        if self.path != "/config.json":
            self.send_error(404)
            return
        with open(args.body, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *_):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def get_request(self):
        sock, address = self.socket.accept()
        sock.settimeout(10)
        try:
            first = sock.recv(1, socket.MSG_PEEK)
        except OSError:
            sock.close()
            raise
        if first == b"\x16":
            if context is None:
                record(f"tls {args.port} (no certificate)")
                sock.close()
                raise OSError("TLS without a certificate")
            sock = context.wrap_socket(sock, server_side=True)
        return sock, address


server = Server((args.bind, args.port), Handler)
print("ready", flush=True)
server.serve_forever()
