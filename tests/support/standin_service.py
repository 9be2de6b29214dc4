#!/usr/bin/env python3
"""Stand-in for the community service and its file hosts, for tests.

Listens on 127.0.0.1 on a port it picks and prints "PORT <n>" once it
answers. Speaks plain HTTP, or HTTPS with --cert/--key. Knows the accounts
given with --account TOKEN=USERID and checks the "X-VNT-Token" header of API
calls against them. Users given with --user JSON (username, password,
user_id, display_name, email, avatar_url, roles, is_admin) can sign in
through "login"; "register" creates users unless --no-register is given.
Test routes under /test/ make it answer slowly, break a connection,
redirect or send large bodies; POST /test/next?endpoint=E queues the next
reply of endpoint E (code, type, action=break|stall, the body as given).
"""
import argparse
import json
import os
import re
import secrets
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

API_BASE = "/wp-json/vnt/v1/launcher/"


class Service:
    def __init__(self, accounts, root, users=None, register=True):
        self.accounts = accounts
        self.root = root
        self.lock = threading.Lock()
        self.log = []  # (method, path, headers, body) of every request
        self.users = {u["username"]: u for u in (users or [])}
        self.register = register
        self.next = {}  # endpoint -> queued replies

    def session_for(self, user):
        token = secrets.token_hex(20)
        self.accounts[token] = int(user.get("user_id", 1))
        reply = {
            "success": True,
            "token": token,
            "user_id": int(user.get("user_id", 1)),
            "display_name": user.get("display_name", user["username"]),
            "avatar_url": user.get("avatar_url", ""),
            "roles": user.get("roles", ["subscriber"]),
        }
        if "is_admin" in user:
            reply["is_admin"] = user["is_admin"]
        return reply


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
        with self.server.service.lock:
            queued = self.server.service.next.get(endpoint)
            scripted = queued.pop(0) if queued else None
        if scripted:
            return self.scripted(scripted)
        if endpoint == "login" and self.command == "POST":
            return self.login(body)
        if endpoint == "register" and self.command == "POST":
            return self.register(body)
        reply = self.echo(query, body)
        reply["user"] = user
        reply["endpoint"] = endpoint
        self.reply_json(200, reply)

    def scripted(self, entry):
        if entry["action"] == "break":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b'{"token":"')
            self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if entry["action"] == "stall":
            time.sleep(entry["seconds"])
            self.close_connection = True
            return
        return self.reply(entry["code"], entry["body"], entry["type"])

    @staticmethod
    def json_object(body):
        try:
            value = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return None
        return value if isinstance(value, dict) else None

    def login(self, body):
        data = self.json_object(body) or {}
        username, password = data.get("username"), data.get("password")
        if not isinstance(username, str) or not isinstance(password, str) or not username or not password:
            return self.reply_json(400, {"code": "empty", "error": "Username and password are required"})
        service = self.server.service
        with service.lock:
            user = service.users.get(username)
            if user is None or user.get("password") != password:
                return self.reply_json(401, {"code": "credentials", "error": "Wrong username or password"})
            reply = service.session_for(user)
        self.reply_json(200, reply)

    def register(self, body):
        service = self.server.service
        if not service.register:
            return self.reply_json(404, {"code": "rest_no_route", "message": "No route was found"})
        data = self.json_object(body) or {}
        texts = [data.get(k) for k in ("username", "name", "email", "password")]
        if not all(isinstance(t, str) and t for t in texts):
            return self.reply_json(400, {"code": "empty", "error": "All fields are required"})
        username, name, email, password = texts
        if data.get("age_ok") is not True or data.get("privacy_ok") is not True:
            return self.reply_json(400, {"code": "consent", "error": "Consent is required"})
        if len(username) > 60 or not re.fullmatch(r"[A-Za-z0-9 _.@-]+", username):
            return self.reply_json(400, {"code": "username", "error": "Invalid username"})
        if not re.fullmatch(r"[^@\s]+@[^@\s]+\.[^@\s]+", email):
            return self.reply_json(400, {"code": "email", "error": "Invalid email"})
        if email.endswith("@blocked.example"):
            return self.reply_json(400, {"code": "email_blocked", "error": "Email not allowed"})
        if len(password) < 8:
            return self.reply_json(400, {"code": "password", "error": "Password too short"})
        with service.lock:
            if username in service.users:
                return self.reply_json(409, {"code": "existing_user_login", "error": "Username taken"})
            if any(u.get("email") == email for u in service.users.values()):
                return self.reply_json(409, {"code": "existing_user_email", "error": "Email taken"})
            user_id = 1 + max([int(u.get("user_id", 0)) for u in service.users.values()] + [100])
            user = {"username": username, "password": password, "user_id": user_id,
                    "display_name": name, "email": email}
            service.users[username] = user
            reply = service.session_for(user)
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
                entries = [{"method": m, "path": p, "headers": {k.lower(): v for k, v in h.items()},
                            "body": b.decode("utf-8", "replace")}
                           for m, p, h, b in self.server.service.log]
            return self.reply_json(200, entries)
        if name == "next":
            entry = {
                "code": int(query.get("code", "200")),
                "type": query.get("type", "application/json"),
                "action": query.get("action", ""),
                "seconds": float(query.get("seconds", "30")),
                "body": body,
            }
            with self.server.service.lock:
                self.server.service.next.setdefault(query.get("endpoint", ""), []).append(entry)
            return self.reply_json(200, {"queued": True})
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
    parser.add_argument("--user", action="append", default=[], help="a user as a JSON object")
    parser.add_argument("--no-register", action="store_true", help="answer register with 404")
    args = parser.parse_args()
    accounts = {}
    for entry in args.account:
        token, _, user = entry.partition("=")
        accounts[token] = int(user or "1")
    server = Server(("127.0.0.1", args.port), Handler)
    users = [json.loads(u) for u in args.user]
    server.service = Service(accounts, args.root, users, not args.no_register)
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
