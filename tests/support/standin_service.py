#!/usr/bin/env python3
"""Stand-in for the community service and its file hosts, for tests.

Listens on 127.0.0.1 on a port it picks and prints "PORT <n>" once it
answers. Speaks plain HTTP, or HTTPS with --cert/--key. Knows the accounts
given with --account TOKEN=USERID and checks the "X-VNT-Token" header of API
calls against them. Test routes under /test/ make it answer slowly, break a
connection, redirect or send large bodies.
"""
import argparse
import json
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

API_BASE = "/wp-json/vnt/v1/launcher/"


class Service:
    def __init__(self, accounts, root):
        self.accounts = accounts
        self.root = root
        self.lock = threading.Lock()
        self.log = []  # (method, path, headers, body) of every request


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "standin"

    def log_message(self, fmt, *args):
        pass

    # -- replies --------------------------------------------------------
    def reply(self, status, body=b"", content_type="application/json", headers=None):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def reply_json(self, status, value, headers=None):
        self.reply(status, json.dumps(value), "application/json", headers)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    # -- dispatch -------------------------------------------------------
    def handle_any(self):
        service = self.server.service
        parts = urlsplit(self.path)
        query = {k: v[-1] for k, v in parse_qs(parts.query, keep_blank_values=True).items()}
        body = self.read_body()
        with service.lock:
            service.log.append((self.command, self.path, dict(self.headers), body))
        path = parts.path
        if path.startswith("/test/"):
            return self.test_route(path[len("/test/"):], query, body)
        if path.startswith(API_BASE):
            return self.api(path[len(API_BASE):], query, body)
        if path.startswith("/files/") and service.root:
            return self.file(path[len("/files/"):])
        self.reply_json(404, {"message": "no such route"})

    def echo(self, query, body):
        return {
            "method": self.command,
            "path": urlsplit(self.path).path,
            "query": query,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        }

    def api(self, endpoint, query, body):
        token = self.headers.get("X-VNT-Token")
        user = 0
        if token is not None:
            if token not in self.server.service.accounts:
                return self.reply_json(403, {"code": "bad_token", "message": "Unknown session"})
            user = self.server.service.accounts[token]
        if endpoint == "_reply":
            # A reply of the test's choosing: status, body and a redirect.
            headers = {"Location": query["location"]} if "location" in query else None
            return self.reply(int(query.get("code", "200")), query.get("body", ""),
                              query.get("type", "application/json"), headers)
        if endpoint == "_bytes":
            return self.reply(200, b"{" + b" " * int(query.get("n", "0")) + b"}")
        reply = self.echo(query, body)
        reply["user"] = user
        reply["endpoint"] = endpoint
        self.reply_json(200, reply)

    def file(self, relative):
        root = os.path.realpath(self.server.service.root)
        full = os.path.realpath(os.path.join(root, relative))
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            return self.reply_json(404, {"message": "no such file"})
        with open(full, "rb") as f:
            data = f.read()
        self.reply(200, data, "application/octet-stream")

    def test_route(self, name, query, body):
        if name == "echo":
            return self.reply_json(200, self.echo(query, body))
        if name == "status":
            code = int(query.get("code", "200"))
            return self.reply(code, query.get("body", ""), query.get("type", "text/plain"))
        if name == "slow":
            time.sleep(float(query.get("seconds", "5")))
            return self.reply(200, "slow", "text/plain")
        if name == "stall":
            # Headers and a first part, then nothing for a long time.
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            self.wfile.write(b"x" * 1000)
            self.wfile.flush()
            time.sleep(float(query.get("seconds", "30")))
            return
        if name == "break":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"y" * 100)
            self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if name == "redirect":
            code = int(query.get("code", "302"))
            return self.reply(code, "moved", "text/plain", {"Location": query.get("to", "/test/echo")})
        if name == "bytes":
            n = int(query.get("n", "0"))
            block = bytes(range(256)) * 4096
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if query.get("chunked") == "1":
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Content-Length", str(n))
            self.end_headers()
            left = n
            while left > 0:
                part = block[: min(left, len(block))]
                if query.get("chunked") == "1":
                    self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
                else:
                    self.wfile.write(part)
                left -= len(part)
            if query.get("chunked") == "1":
                self.wfile.write(b"0\r\n\r\n")
            return
        if name == "log":
            with self.server.service.lock:
                entries = [{"method": m, "path": p, "headers": {k.lower(): v for k, v in h.items()}}
                           for m, p, h, _ in self.server.service.log]
            return self.reply_json(200, entries)
        self.reply_json(404, {"message": "no such test route"})

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--account", action="append", default=[], help="TOKEN=USERID")
    parser.add_argument("--root", help="folder served under /files/")
    args = parser.parse_args()
    accounts = {}
    for entry in args.account:
        token, _, user = entry.partition("=")
        accounts[token] = int(user or "1")
    server = Server(("127.0.0.1", args.port), Handler)
    server.service = Service(accounts, args.root)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
