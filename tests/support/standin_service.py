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
Files of the --root folder are served under /files/; --cut NAME=BYTES
breaks off the reply of any file so named after that many bytes,
--hold NAME=BYTES sends that many and the rest after POST
/test/release?name=NAME, and
--redirect NAME=URL makes a file so named (here or under /mirror/; a
folder as NAME/) answer 302 with URL as its Location (/hop/N/PATH answers 302 to /hop/N-1/PATH,
and /hop/1/PATH to /PATH: a chain of N redirects), --pace NAME=BYTES sends a file so named in
pieces of that many bytes a quarter second apart. A folder
address ("/" at the end) answers with an HTML index; --mirror-root DIR is
served under /mirror/ the same way.
With --forum it also holds discussion boards and answers their endpoints;
with --sync as well, the sync reply carries those boards unless a test set
its own.
It answers the profile endpoints from the profiles POST /test/profile sets.
With --state-dir it keeps its tokens, users, posts, uploads and profiles
across runs (see the section "what is kept across runs").
With --sync it answers POST "sync" from a catalogue (--sync-catalog FILE)
and the parts that POST /test/sync puts in place.
GET /wp-json/vnt/v1/pelit/ID answers with the file array that POST
/test/pelit?id=ID set for that game (code, type, delay, pad, action=break,
location), else with the file ID.json of --pelit-dir.
An administrator is a token given with --admin TOKEN, or a --user whose
is_admin is true. POST "game/ID/terms" changes a game's categories for an
administrator and refuses anyone else with 403 and a text of its own; the
other administrator endpoints ("game/ID/files", ".../files/documents",
".../files/startup", "game/ID/pelaajalkm", "game/ID/screenshots") answer
403 "Not allowed" to anyone else. The file array saves change the game's
stored array and answer with it; a player count save answers with the range
it got; an administrator's screenshot upload is kept and answered with the
game's uploaded screenshot list.
"""
import argparse
import base64
import hashlib
import hmac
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
        self.cut = {}  # file name under /files/ -> bytes sent before the connection breaks
        self.signals = {}  # host user id -> join requests held for it
        self.holds = {}  # file name under /files/ -> bytes sent before it waits for /test/release
        self.released = {}  # file name -> threading.Event set by /test/release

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


# -- passwords ----------------------------------------------------------------
# A registered user's password is held only as a salted scrypt hash
# ("password_hash": scheme, n, r, p, salt and hash, the last two in hex), a
# salt of its own per user. A user given with --user, or kept in clear by an
# older state file ("password"), is hashed before the state is next written.
SCRYPT_N, SCRYPT_R, SCRYPT_P, SCRYPT_LENGTH = 2 ** 14, 8, 1, 32


def password_bytes(password):
    # Lone surrogates can come through JSON; they must hash, not fail.
    return password.encode("utf-8", "surrogatepass")


def password_hash(password):
    salt = secrets.token_bytes(16)
    digest = hashlib.scrypt(password_bytes(password), salt=salt, n=SCRYPT_N, r=SCRYPT_R, p=SCRYPT_P,
                            dklen=SCRYPT_LENGTH)
    return {"scheme": "scrypt", "n": SCRYPT_N, "r": SCRYPT_R, "p": SCRYPT_P, "salt": salt.hex(),
            "hash": digest.hex()}


def password_matches(user, password):
    record = user.get("password_hash")
    if record is not None:
        try:
            want = bytes.fromhex(record["hash"])
            got = hashlib.scrypt(password_bytes(password), salt=bytes.fromhex(record["salt"]), n=int(record["n"]),
                                 r=int(record["r"]), p=int(record["p"]), dklen=len(want))
        except (KeyError, TypeError, ValueError):  # a broken record (or costs past scrypt's memory bound)
            return False
        return record.get("scheme") == "scrypt" and hmac.compare_digest(got, want)
    clear = user.get("password")
    return isinstance(clear, str) and hmac.compare_digest(password_bytes(clear), password_bytes(password))


def password_hide(user):
    """Puts a hash in place of the user record's clear password, if it has one."""
    clear = user.pop("password", None)
    if isinstance(clear, str):
        user["password_hash"] = password_hash(clear)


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
        if path.startswith(PELIT_BASE):
            return self.pelit_route(path[len(PELIT_BASE):])
        if self.redirect_route(path):
            return
        if path.startswith("/mirror/") or (path.startswith("/files/") and (path.endswith("/") or "%" in path)):
            return self.host_route(path)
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
        admin_endpoint = ADMIN_ENDPOINT.match(endpoint)
        # The category route answers a refusal of its own.
        if admin_endpoint and admin_endpoint.group(2) != "terms" and not self.is_admin(token, user):
            return self.reply_json(403, {"code": "forbidden", "message": "Not allowed"})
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
        if self.command == "POST" and self.upload_route(endpoint, body):
            return
        if endpoint == "login" and self.command == "POST":
            return self.login(body)
        if endpoint == "register" and self.command == "POST":
            return self.register(body)
        if getattr(self.server, "forum", None) is not None and self.forum_route(endpoint, query, body, user):
            return
        if getattr(self.server, "sync", None) is not None and endpoint == "sync" and self.command == "POST":
            return self.sync_route(body, user, token)
        if endpoint == "signal" and self.command in ("GET", "POST"):
            return self.signal_route(body, user)
        if self.profile_route(endpoint, body, user):
            return
        terms = TERMS_ENDPOINT.fullmatch(endpoint)
        if terms and self.command == "POST":
            return self.terms_route(int(terms.group(1)), body, user)
        if self.command == "POST" and self.admin_route(endpoint, body):
            return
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
            user = dict(user) if user is not None else None
        # Checked outside the lock: the hash takes a moment on purpose.
        if user is None or not password_matches(user, password):
            return self.reply_json(401, {"code": "credentials", "error": "Wrong username or password"})
        with service.lock:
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
        kept = password_hash(password)
        with service.lock:
            if username in service.users:
                return self.reply_json(409, {"code": "existing_user_login", "error": "Username taken"})
            if any(u.get("email") == email for u in service.users.values()):
                return self.reply_json(409, {"code": "existing_user_email", "error": "Email taken"})
            user_id = 1 + max([int(u.get("user_id", 0)) for u in service.users.values()] + [100])
            user = {"username": username, "password_hash": kept, "user_id": user_id,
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
        cut = self.server.service.cut.get(os.path.basename(full))
        if cut is not None and cut < len(data):
            # The whole length announced, part of it sent, the connection broken.
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[:cut])
            self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        hold = self.server.service.holds.get(os.path.basename(full))
        if hold is not None and hold < len(data):
            # The whole length announced, part of it sent, the rest once the
            # test releases the file (or after two minutes).
            with self.server.service.lock:
                released = self.server.service.released.setdefault(os.path.basename(full), threading.Event())
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[:hold])
            self.wfile.flush()
            released.wait(120)
            self.wfile.write(data[hold:])
            self.wfile.flush()
            return
        pace = getattr(self.server.service, "pace", {}).get(os.path.basename(full))
        if pace:
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            for at in range(0, len(data), pace):
                self.wfile.write(data[at:at + pace])
                self.wfile.flush()
                time.sleep(0.25)
            return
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
        if name == "forum":
            return self.forum_test_route(query)
        if name == "sync":
            return self.sync_test_route(query, body)
        if name == "signal":
            return self.signal_test_route(query, body)
        if name == "pelit":
            return self.pelit_test_route(query, body)
        if name == "profile":
            return self.profile_test_route(query, body)
        if name == "release":
            # POST /test/release?name=NAME sends the rest of a held file.
            with self.server.service.lock:
                released = self.server.service.released.setdefault(query.get("name", ""), threading.Event())
            released.set()
            return self.reply_json(200, {"released": True})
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


class Forum:
    """Discussion boards held in memory (enabled with --forum): the boards
    "pelit" and "vnt-ruvva", their threads and the messages of each."""

    BOARDS = ("pelit", "vnt-ruvva")

    def __init__(self, page_size):
        self.page_size = page_size
        self.threads = {}  # id -> thread record with its messages
        self.next_id = 100
        self.lock = threading.Lock()
        self.people = {}  # user id -> (name, avatar address) of the service's users

    def author(self, user):
        return self.people.get(user, ("user %d" % user, ""))

    def row(self, t):
        last = t["messages"][-1]
        return {"id": t["id"], "game_id": t["game_id"], "messages": len(t["messages"]), "locked": t["locked"],
                "pinned": False, "title": t["title"], "author": t["author"], "last_author": last["author"],
                "last_date": last["date"]}

    def add_message(self, t, user, content, reply_to):
        self.next_id += 1
        name, avatar = self.author(user)
        message = {"id": self.next_id, "author_id": user, "author": name,
                   "avatar_url": avatar, "date": time.strftime("%Y-%m-%dT%H:%M:%S"), "content": content,
                   "quote": None}
        if reply_to:
            quoted = [m for m in t["messages"] if m["id"] == reply_to]
            if quoted:
                message["quote"] = {"author": quoted[0]["author"], "excerpt": quoted[0]["content"][:120]}
        t["messages"].append(message)
        return message

    def page(self, t, page):
        pages = max(1, (len(t["messages"]) + self.page_size - 1) // self.page_size)
        page = min(max(page, 1), pages)
        start = (page - 1) * self.page_size
        return {"id": t["id"], "title": t["title"], "forum": t["board"], "url": "/keskustelu/%d" % t["id"],
                "locked": t["locked"], "page": page, "game_id": t["game_id"], "pages": pages,
                "total": len(t["messages"]), "messages": t["messages"][start:start + self.page_size]}


def forum_route(self, endpoint, query, body, user):
    """Answers the discussion endpoints; False when endpoint is none of them."""
    forum = self.server.forum
    parts = endpoint.split("/")
    with forum.lock:
        if self.command == "GET" and len(parts) == 3 and parts[0] == "game" and parts[2] == "threads":
            if not parts[1].isdigit():
                return False
            game = int(parts[1])
            rows = [forum.row(t) for t in forum.threads.values() if t["game_id"] == game]
            self.reply_json(200, {"threads": rows})
            return True
        if len(parts) == 3 and parts[0] == "forum" and parts[2] == "threads":
            board = parts[1]
            if board not in Forum.BOARDS:
                self.reply_json(404, {"code": "no_board", "message": "No such board"})
                return True
            if self.command == "GET":
                rows = [forum.row(t) for t in forum.threads.values() if t["board"] == board]
                self.reply_json(200, {"threads": rows})
                return True
            if self.command == "POST":
                if not user:
                    self.reply_json(401, {"code": "signed_out", "error": "Sign in to post"})
                    return True
                data = self.json_object(body) or {}
                title, content = data.get("title"), data.get("content")
                if not isinstance(title, str) or not title.strip():
                    self.reply_json(400, {"code": "title", "error": "A title is required"})
                    return True
                if not isinstance(content, str) or not content.strip():
                    self.reply_json(400, {"code": "content", "error": "A message is required"})
                    return True
                game = data.get("game_id") if isinstance(data.get("game_id"), int) else 0
                forum.next_id += 1
                t = {"id": forum.next_id, "board": board, "game_id": game if board == "pelit" else 0,
                     "title": title, "author": forum.author(user)[0], "locked": False, "messages": []}
                forum.add_message(t, user, content, 0)
                forum.threads[t["id"]] = t
                self.reply_json(201, {"id": t["id"]})
                return True
            return False
        if parts[0] == "thread" and len(parts) in (2, 3) and parts[1].isdigit():
            t = forum.threads.get(int(parts[1]))
            if len(parts) == 2 and self.command == "GET":
                if t is None:
                    self.reply_json(404, {"code": "no_thread", "message": "No such thread"})
                    return True
                page = int(query.get("page", "1")) if query.get("page", "1").isdigit() else 1
                self.reply_json(200, forum.page(t, page))
                return True
            if len(parts) == 3 and parts[2] == "reply" and self.command == "POST":
                if not user:
                    self.reply_json(401, {"code": "signed_out", "error": "Sign in to reply"})
                    return True
                if t is None:
                    self.reply_json(404, {"code": "no_thread", "message": "No such thread"})
                    return True
                if t["locked"]:
                    self.reply_json(403, {"code": "locked", "error": "The thread is locked"})
                    return True
                data = self.json_object(body) or {}
                content = data.get("content")
                if not isinstance(content, str) or not content.strip():
                    self.reply_json(400, {"code": "content", "error": "A message is required"})
                    return True
                reply_to = data.get("reply_to") if isinstance(data.get("reply_to"), int) else 0
                message = forum.add_message(t, user, content, reply_to)
                self.reply_json(200, {"message": message})
                return True
    return False


def forum_test_route(self, query):
    """POST /test/forum?lock=ID locks a thread."""
    forum = self.server.forum
    if forum is None:
        return self.reply_json(404, {"message": "no forum"})
    with forum.lock:
        t = forum.threads.get(int(query.get("lock", "0")))
        if t is not None:
            t["locked"] = True
    return self.reply_json(200, {"locked": t is not None})


Handler.forum_route = forum_route
Handler.forum_test_route = forum_test_route


PELIT_BASE = "/wp-json/vnt/v1/pelit/"


class PelitStore:
    """Per-game file arrays: the reply each game's GET answers with."""

    def __init__(self):
        self.lock = threading.Lock()
        self.replies = {}  # game id -> {"code", "type", "body", "delay", "action"}


PELIT_STORE = PelitStore()


def pelit_route(self, rest):
    """GET /wp-json/vnt/v1/pelit/ID answers with what the test set for ID."""
    if self.command != "GET" or not rest.isdigit():
        return self.reply_json(404, {"code": "rest_no_route", "message": "No route was found"})
    with PELIT_STORE.lock:
        entry = PELIT_STORE.replies.get(int(rest))
    if entry is None:
        entry = pelit_from_folder(int(rest))
    if entry is None:
        return self.reply_json(404, {"code": "rest_post_invalid_id", "message": "Invalid game ID."})
    if entry["delay"] > 0:
        time.sleep(entry["delay"])
    if entry.get("hold"):
        service = self.server.service
        with service.lock:
            released = service.released.setdefault("pelit-" + rest, threading.Event())
        released.wait(120)
    if entry.get("location"):
        return self.reply(entry["code"], entry["body"], entry["type"], {"Location": entry["location"]})
    if entry["action"] == "break":
        # Headers promise more than is sent, then the connection goes.
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", "100000")
        self.end_headers()
        self.wfile.write(b'{"data":{"files":[')
        self.wfile.flush()
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        return
    self.reply(entry["code"], entry["body"] + b" " * entry["pad"], entry["type"])


def pelit_test_route(self, query, body):
    """POST /test/pelit?id=ID[&code=C&type=T&delay=S&pad=N&action=break] sets
    the reply of game ID to the request body (followed by N blanks); &clear=1
    forgets it; &location=URL sends that Location header with the reply;
    &hold=1 keeps each request waiting until POST /test/release?name=pelit-ID
    (or two minutes)."""
    game = int(query.get("id", "0"))
    with PELIT_STORE.lock:
        if query.get("clear") == "1":
            PELIT_STORE.replies.pop(game, None)
        else:
            PELIT_STORE.replies[game] = {
                "code": int(query.get("code", "200")),
                "type": query.get("type", "application/json"),
                "body": body,
                "delay": float(query.get("delay", "0")),
                "pad": int(query.get("pad", "0")),
                "action": query.get("action", ""),
                "location": query.get("location", ""),
                "hold": query.get("hold") == "1",
            }
    return self.reply_json(200, {"set": game})


Handler.pelit_route = pelit_route
Handler.pelit_test_route = pelit_test_route


# -- administrators' saves -------------------------------------------------
# The saves of the game page's editors change the game's stored file array
# (the one GET pelit/ID answers with) and answer with the whole array.
ADMIN_ENDPOINT = re.compile(r"^game/(\d+)/(files|files/documents|files/startup|pelaajalkm|terms|screenshots)$")
START_ROLES = ("game", "installer", "configurator", "editor", "utility")
DOCUMENT_ROLES = ("manual", "guide", "instructions", "reference", "readme", "keys", "copy_protection", "hints")


def stored_files(game):
    """The game's stored reply as (document, files list), or None."""
    with PELIT_STORE.lock:
        entry = PELIT_STORE.replies.get(game)
    if entry is None:
        entry = pelit_from_folder(game)
    if entry is None:
        return None
    try:
        doc = json.loads(entry["body"].decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None
    if not isinstance(doc, dict):
        return None
    holder = doc.get("data") if isinstance(doc.get("data"), dict) else doc
    files = holder.get("files")
    if not isinstance(files, list):
        files = holder["files"] = []
    return doc, files


def store_files(game, doc):
    with PELIT_STORE.lock:
        PELIT_STORE.replies[game] = {"code": 200, "type": "application/json", "body": json.dumps(doc).encode(),
                                     "delay": 0, "pad": 0, "action": "", "location": ""}


def same_name(a, b):
    return isinstance(a, str) and isinstance(b, str) and a.lower() == b.lower()


def save_default(files, change):
    for f in files:
        if f.get("role") == "archive":
            f["default"] = f.get("version") == change.get("version") and f.get("name") == change.get("name")


def save_documents(files, change):
    version, ripple = change.get("version"), change.get("ripple") is True
    for order, row in enumerate(change.get("files") or []):
        for f in files:
            if f.get("role") not in DOCUMENT_ROLES or not same_name(f.get("name"), row.get("name")):
                continue
            if f.get("version") == version:
                f["order"] = order + 1
            elif not ripple:
                continue
            f["label"] = row.get("label", "")
            f["visible"] = bool(row.get("visible"))


def start_place(f, place, order):
    if place == "main":
        f["role"] = "game"
        f.pop("menu", None)
    else:
        if f.get("role") == "game":
            f["role"] = "utility"
        f["menu"] = place
    f["order"] = order


def save_startup(files, change):
    version, ripple = change.get("version"), change.get("ripple") is True
    for order, row in enumerate(change.get("files") or []):
        name, place = row.get("name"), row.get("place")
        mine = [f for f in files if f.get("role") in START_ROLES and same_name(f.get("name"), name)]
        if not any(f.get("version") == version for f in mine):
            added = {"type": "file", "role": "utility", "name": name, "version": version}
            files.append(added)
            mine.append(added)
        for f in mine:
            if f.get("version") == version:
                f["arguments"] = row.get("arguments", "")
            elif not ripple:
                continue
            f["label"] = row.get("label", "")
            start_place(f, place, order + 1)


def is_admin(self, token, user):
    """An administrator: a token given with --admin, or the token of a --user
    whose is_admin is true (or whose roles hold "administrator")."""
    service = self.server.service
    if token is not None and token in service.admins:
        return True
    with service.lock:
        return bool(user) and any(int(u.get("user_id", 0)) == user and
                                  (u.get("is_admin") is True or "administrator" in u.get("roles", []))
                                  for u in service.users.values())


Handler.is_admin = is_admin


def admin_route(self, endpoint, body):
    match = ADMIN_ENDPOINT.match(endpoint)
    if not match:
        return False
    game, what = int(match.group(1)), match.group(2)
    change = self.json_object(body)
    if what == "pelaajalkm":
        if change is None:
            self.reply_json(400, {"code": "bad_body", "error": "Bad body"})
            return True
        counts = {"min": change.get("min"), "max": change.get("max")}
        # The saved counts reach the sync catalogue (with a fresh stamp), as
        # they would the service's own store.
        sync = getattr(self.server, "sync", None)
        if sync is not None:
            with sync.lock:
                record = sync.games.get(game)
                if record is not None:
                    sync.now += 1
                    sync.games[game] = dict(record, changed=sync.now, pelaajalkm=counts)
        self.reply_json(200, {"pelaajalkm": counts})
        return True
    if not what.startswith("files"):
        return False
    if change is None:
        self.reply_json(400, {"code": "bad_body", "error": "Bad body"})
        return True
    stored = stored_files(game)
    if stored is None:
        self.reply_json(404, {"code": "no_game", "error": "No such game"})
        return True
    doc, files = stored
    {"files": save_default, "files/documents": save_documents, "files/startup": save_startup}[what](files, change)
    store_files(game, doc)
    reply = {"files": files}
    if isinstance(doc.get("data"), dict):
        reply["data"] = doc["data"]
    self.reply_json(200, reply)
    return True


Handler.admin_route = admin_route


# -- file arrays from a folder --------------------------------------------
# --pelit-dir DIR: a game that no test reply was set for answers with the
# file DIR/ID.json as it stands (the demo service keeps its arrays there).
PELIT_FOLDER = {"path": None}


def pelit_from_folder(game):
    folder = PELIT_FOLDER["path"]
    if not folder:
        return None
    try:
        with open(os.path.join(folder, "%d.json" % game), "rb") as f:
            body = f.read()
    except OSError:
        return None
    return {"code": 200, "type": "application/json", "body": body, "delay": 0, "pad": 0, "action": "",
            "location": ""}


class Sync:
    """The sync exchange (enabled with --sync): a catalogue (from
    --sync-catalog FILE) whose games carry "changed" stamps, the parts that
    replies carry when the request's hash differs (boards, downloads, the
    players online, per-user profiles), per-game file arrays for "details",
    the reply's "next", and tokens that get "auth": false."""

    def __init__(self, catalog):
        self.lock = threading.Lock()
        doc = catalog or {}
        self.list_version = int(doc.get("list_version", 1))
        self.parts = {k: doc.get(k) for k in ("ids", "terms", "front")}
        if self.parts["ids"] is None:
            self.parts["ids"] = {"dos": [], "windows": []}
        self.games = {g["id"]: g for g in doc.get("data", []) if isinstance(g, dict) and "id" in g}
        self.now = max([int(doc.get("now", 1766318400))] + [int(g.get("changed", 0)) for g in self.games.values()])
        self.values = {"boards": None, "downloads": None, "online": None}
        self.profiles = {}  # user id -> profile object
        self.details = {}  # game id -> file array entry {"data": {...}}
        self.next = None
        self.revoked = set()
        self.byes = 0
        self.presence = None  # user id -> online entry, with --presence
        self.names = {}  # user id -> name shown to others, with --presence

    @staticmethod
    def hash_of(value):
        return hashlib.sha1(json.dumps(value, sort_keys=True).encode()).hexdigest()[:32]

    def catalog_delta(self, request):
        since = request.get("since")
        since = since if isinstance(since, int) else 0
        changed = [g for g in self.games.values() if since < 1 or int(g.get("changed", 0)) > since]
        delta = {"success": True, "now": self.now, "list_version": self.list_version, "data": changed}
        for name, value in self.parts.items():
            digest = self.hash_of(value)
            if since < 1 or request.get(name) != digest:
                delta[name] = value
                delta[name + "_hash"] = digest
        if since >= 1 and not changed and len(delta) == 4:
            return None
        return delta

    def reply_for(self, request, user, token, forum_boards=None):
        reply = {"success": True}
        if self.next is not None:
            reply["next"] = self.next
        if token is not None and token in self.revoked:
            reply["auth"] = False
            user = 0
        delta = self.catalog_delta(request)
        if delta is not None:
            reply["catalog"] = delta
        for name in ("boards", "downloads"):
            value = self.values[name]
            if name == "boards" and value is None:
                value = forum_boards
            if value is not None and request.get(name) != self.hash_of(value):
                reply[name] = value
                reply[name + "_hash"] = self.hash_of(value)
        if user:
            online = self.values["online"]
            if online is not None:
                marked = [dict(u, self=True) if isinstance(u, dict) and u.get("user_id") == user else u
                          for u in online]
                if request.get("online") != self.hash_of(marked):
                    reply["online"] = marked
                    reply["online_hash"] = self.hash_of(marked)
            profile = self.profiles.get(user)
            if profile is not None and request.get("profile") != self.hash_of(profile):
                reply["profile"] = profile
                reply["profile_hash"] = self.hash_of(profile)
        details = []
        for pair in request.get("library", []) if isinstance(request.get("library"), list) else []:
            if isinstance(pair, list) and len(pair) == 2:
                entry = self.details.get(pair[0])
                if entry is not None and entry["data"].get("changed") != pair[1]:
                    details.append(entry)
        if details:
            reply["details"] = details
        return reply

    def edit(self, commands):
        """Applies a test's edit: "games" (records upserted with a fresh
        stamp), "remove" (ids), "ids", "terms", "front", "list_version",
        "boards", "downloads", "online", "profiles" ({user: profile}),
        "details" (entries), "next" (null drops it), "revoke" (a token)."""
        for record in commands.get("games", []):
            self.now += 1
            record = dict(record, changed=self.now)
            self.games[record["id"]] = record
            ids = self.parts["ids"]
            if record["id"] not in ids.get("dos", []) + ids.get("windows", []):
                ids.setdefault("dos", []).append(record["id"])
        for game in commands.get("remove", []):
            self.now += 1
            self.games.pop(game, None)
            for name in ("dos", "windows"):
                if game in self.parts["ids"].get(name, []):
                    self.parts["ids"][name].remove(game)
        for name in ("ids", "terms", "front"):
            if name in commands:
                self.parts[name] = commands[name]
        if "list_version" in commands:
            self.list_version = int(commands["list_version"])
        for name in ("boards", "downloads", "online"):
            if name in commands:
                self.values[name] = commands[name]
        for user, profile in commands.get("profiles", {}).items():
            self.profiles[int(user)] = profile
        for entry in commands.get("details", []):
            self.details[entry["data"]["id"]] = entry
        if "next" in commands:
            self.next = commands["next"]
        if "revoke" in commands:
            self.revoked.add(commands["revoke"])


def presence_take(sync, user, presence, client_ip):
    """With --presence the players online are the signed-in users whose
    syncs sent a presence, as the service would list them: a session's or
    chat's address is where the service sees the user from, here the first
    published address that is not loopback (the machine's own LAN address)."""
    if user and isinstance(presence, dict):
        if presence.get("hidden") is True:
            sync.presence.pop(user, None)
        else:
            entry = {"user_id": user, "name": sync.names.get(user, "Pelaaja %d" % user),
                     "status": presence.get("status", ""), "game_id": presence.get("game_id", 0)}
            game = sync.games.get(presence.get("game_id"))
            if game is not None:
                entry["game_title"] = game.get("title", "")
            for part in ("session", "chat"):
                value = presence.get(part)
                if isinstance(value, dict):
                    value = dict(value)
                    outside = [c for c in value.get("candidates", [])
                               if isinstance(c, str) and not c.startswith("127.")]
                    value["address"] = outside[0].rpartition(":")[0] if outside else client_ip
                    entry[part] = value
            sync.presence[user] = entry
    sync.values["online"] = sorted(sync.presence.values(), key=lambda u: u["user_id"])


def sync_route(self, body, user, token):
    """POST "sync": a bye is counted; anything else gets the changes."""
    sync = self.server.sync
    request = self.json_object(body)
    if request is None:
        return self.reply_json(400, {"code": "bad_request", "message": "The request is not a JSON object"})
    # With --forum and no boards a test set, the boards are the forum's own.
    forum = getattr(self.server, "forum", None)
    forum_boards = None
    if forum is not None:
        with forum.lock:
            forum_boards = {key: {"threads": [forum.row(t) for t in forum.threads.values() if t["board"] == board]}
                            for key, board in (("pelit", "pelit"), ("ruvva", "vnt-ruvva"))}
    with sync.lock:
        if request.get("bye") is True:
            sync.byes += 1
            if sync.presence is not None:
                sync.presence.pop(user, None)
                sync.values["online"] = list(sync.presence.values())
            return self.reply_json(200, {"success": True})
        if sync.presence is not None:
            presence_take(sync, user, request.get("presence"), self.client_address[0])
        reply = sync.reply_for(request, user, token, forum_boards)
    self.reply_json(200, reply)


def sync_test_route(self, query, body):
    """POST /test/sync edits the service's side (Sync.edit, the body a JSON
    object); GET /test/sync tells the stamp now and the byes seen."""
    sync = getattr(self.server, "sync", None)
    if sync is None:
        return self.reply_json(404, {"message": "no sync"})
    with sync.lock:
        if self.command == "POST":
            commands = self.json_object(body)
            if commands is None:
                return self.reply_json(400, {"message": "the edit is not a JSON object"})
            sync.edit(commands)
        return self.reply_json(200, {"now": sync.now, "byes": sync.byes, "list_version": sync.list_version})


Handler.sync_route = sync_route
Handler.sync_test_route = sync_test_route


# -- category changes -------------------------------------------------------
# POST "game/ID/terms" {"list", "term", "action": "add"|"remove"}: only a
# user given with --user whose is_admin is true (or whose roles hold
# "administrator") may change a game's categories; anyone else gets 403 with
# the service's text. With --sync the change is made in the catalogue (the
# game gets a fresh stamp) and the reply lists the game's categories.
TERMS_ENDPOINT = re.compile(r"game/(\d+)/terms")
TERM_LISTS = ("genres", "themes", "tags", "languages")


def terms_route(self, game_id, body, user):
    service = self.server.service
    if not user or not self.is_admin(self.headers.get("X-VNT-Token"), user):
        return self.reply_json(403, {"code": "rest_forbidden", "error": "Vain ylläpitäjä voi muuttaa luokkia"})
    change = self.json_object(body) or {}
    kind, term, action = change.get("list"), change.get("term"), change.get("action")
    if kind not in TERM_LISTS or not isinstance(term, int) or action not in ("add", "remove"):
        return self.reply_json(400, {"code": "bad_request", "error": "Virheellinen muutos"})
    sync = getattr(self.server, "sync", None)
    if sync is None:
        return self.reply_json(404, {"code": "no_game", "error": "Peliä ei löydy"})
    with sync.lock:
        game = sync.games.get(game_id)
        name = next((t.get("name") for t in sync.parts.get("terms") or []
                     if isinstance(t, dict) and t.get("type") == kind and t.get("id") == term), None)
        if game is None or name is None:
            return self.reply_json(404, {"code": "no_term", "error": "Peliä tai luokkaa ei löydy"})
        names = [n for n in game.get(kind, []) if n != name] + ([name] if action == "add" else [])
        sync.now += 1
        game = dict(game, changed=sync.now)
        game[kind] = names
        sync.games[game_id] = game
        lists = {k: [{"name": n} for n in game.get(k, [])] for k in TERM_LISTS}
    return self.reply_json(200, {"success": True, "terms": lists})


Handler.terms_route = terms_route


# -- join signalling ------------------------------------------------------
# POST "signal" from a signed-in guest holds a join request for the user it
# names; GET "signal" hands the signed-in host the requests held for it and
# forgets them. POST /test/signal?to=ID adds the body (a JSON array of
# request objects, taken as they are) to that user's requests; GET
# /test/signal tells every user's held requests.
def signal_route(self, body, user):
    service = self.server.service
    if not user:
        return self.reply_json(401, {"code": "not_logged_in", "message": "Sign in first"})
    if self.command == "GET":
        with service.lock:
            held = service.signals.pop(user, [])
        return self.reply_json(200, {"requests": held})
    request = self.json_object(body)
    if request is None:
        return self.reply_json(400, {"code": "bad_request", "message": "The request is not a JSON object"})
    to, ticket, candidates = request.get("user_id"), request.get("ticket"), request.get("candidates")
    if not isinstance(to, int) or isinstance(to, bool) or to <= 0 or to == user:
        return self.reply_json(400, {"code": "bad_user", "error": "No such host"})
    if not isinstance(ticket, str) or not re.fullmatch(r"[0-9a-f]{32}", ticket):
        return self.reply_json(400, {"code": "bad_ticket", "error": "Bad ticket"})
    if not isinstance(candidates, list) or not all(isinstance(c, str) for c in candidates):
        return self.reply_json(400, {"code": "bad_candidates", "error": "Bad candidates"})
    with service.lock:
        held = service.signals.setdefault(to, [])
        held[:] = [r for r in held if not (r["from"] == user and r["ticket"] == ticket)]
        held.append({"from": user, "ticket": ticket, "candidates": candidates})
    self.reply_json(200, {"success": True})


def signal_test_route(self, query, body):
    service = self.server.service
    with service.lock:
        if self.command == "POST":
            try:
                entries = json.loads(body.decode("utf-8"))
            except (UnicodeDecodeError, ValueError):
                return self.reply_json(400, {"message": "the requests are not JSON"})
            service.signals.setdefault(int(query.get("to", "0")), []).extend(entries)
        return self.reply_json(200, {str(k): v for k, v in service.signals.items()})


Handler.signal_route = signal_route
Handler.signal_test_route = signal_test_route


# -- profiles -------------------------------------------------------------
# GET "profile" answers the signed-in user's profile, GET "profile/ID" that
# user's, each with the bytes POST /test/profile?user=ID set (a user without
# one gets the echo, which is no profile). POST "profile/comment/ID/remove" removes a comment whose
# "can_remove" is true from the signed-in user's profile (403 otherwise).
class ProfileStore:
    def __init__(self):
        self.lock = threading.Lock()
        self.bodies = {}  # user id -> the profile's JSON bytes


PROFILE_STORE = ProfileStore()


def profile_route(self, endpoint, body, user):
    parts = endpoint.split("/")
    if parts[0] != "profile":
        return False
    if self.command == "GET" and len(parts) <= 2:
        if len(parts) == 2 and not parts[1].isdigit():
            return False
        whose = int(parts[1]) if len(parts) == 2 else user
        with PROFILE_STORE.lock:
            data = PROFILE_STORE.bodies.get(whose) if whose else None
        if data is None:
            return False  # the echo answers, as for any other endpoint
        self.reply(200, data)
        return True
    if self.command == "POST" and len(parts) == 4 and parts[1] == "comment" and parts[3] == "remove":
        if not user or not parts[2].isdigit():
            self.reply_json(403, {"code": "not_allowed", "error": "Not allowed"})
            return True
        comment = int(parts[2])
        with PROFILE_STORE.lock:
            data = PROFILE_STORE.bodies.get(user)
            profile = json.loads(data.decode("utf-8")) if data else {}
            comments = profile.get("comments") if isinstance(profile.get("comments"), list) else []
            kept = [c for c in comments if not (isinstance(c, dict) and c.get("id") == comment
                                                and c.get("can_remove") is True)]
            if len(kept) == len(comments):
                self.reply_json(403, {"code": "not_allowed", "error": "Not allowed"})
                return True
            profile["comments"] = kept
            PROFILE_STORE.bodies[user] = json.dumps(profile).encode()
        self.reply_json(200, {"success": True})
        return True
    return False


def profile_test_route(self, query, body):
    """POST /test/profile?user=ID sets that user's profile to the body as it
    is; &clear=1 forgets it. GET /test/profile?user=ID tells it."""
    user = int(query.get("user", "0"))
    with PROFILE_STORE.lock:
        if self.command == "POST":
            if query.get("clear") == "1":
                PROFILE_STORE.bodies.pop(user, None)
            else:
                PROFILE_STORE.bodies[user] = body
        data = PROFILE_STORE.bodies.get(user)
    return self.reply(200, data if data is not None else b"null")


Handler.profile_route = profile_route
Handler.profile_test_route = profile_test_route


# -- file host folder listings and the mirror -------------------------------
# A folder under /files/ (the address ends in "/") answers with an HTML index
# in the common web-server form: a link per file, then its date as
# "DD-Mon-YYYY HH:MM" and its size in bytes; a file address with %xx in it
# is decoded here (without --cut). /mirror/ serves --mirror-root the same
# way, files and folders, so a mirror can hold other files than the host.
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def folder_listing(self, folder, shown):
    from urllib.parse import quote
    rows = ['<html><head><title>Index of %s</title></head><body>' % shown,
            '<h1>Index of %s</h1><hr><pre><a href="../">../</a>' % shown]
    for name in sorted(os.listdir(folder)):
        full = os.path.join(folder, name)
        st = os.stat(full)
        t = time.gmtime(st.st_mtime)
        stamp = "%02d-%s-%04d %02d:%02d" % (t.tm_mday, MONTHS[t.tm_mon - 1], t.tm_year, t.tm_hour, t.tm_min)
        if os.path.isdir(full):
            rows.append('<a href="%s/">%s/</a>  %s       -' % (quote(name), name, stamp))
        else:
            rows.append('<a href="%s">%s</a>  %s  %d' % (quote(name), name, stamp, st.st_size))
    rows.append("</pre><hr></body></html>")
    self.reply(200, "\n".join(rows) + "\n", "text/html")


def host_route(self, path):
    from urllib.parse import unquote
    service = self.server.service
    if path.startswith("/mirror/"):
        base, relative = getattr(service, "mirror_root", None), path[len("/mirror/"):]
    else:
        base, relative = service.root, path[len("/files/"):]
    if not base:
        return self.reply_json(404, {"message": "no such route"})
    root = os.path.realpath(base)
    full = os.path.realpath(os.path.join(root, unquote(relative)))
    if full != root and not full.startswith(root + os.sep):
        return self.reply_json(404, {"message": "no such file"})
    if os.path.isdir(full):
        return self.folder_listing(full, path)
    if not os.path.isfile(full):
        return self.reply_json(404, {"message": "no such file"})
    with open(full, "rb") as f:
        data = f.read()
    self.reply(200, data, "application/octet-stream")


Handler.folder_listing = folder_listing
Handler.host_route = host_route


# -- administrators' screenshot uploads ----------------------------------------
def upload_route(self, endpoint, body):
    """An administrator's screenshot (the guard in api refused everyone
    else) is kept; the reply lists the game's uploads."""
    match = ADMIN_ENDPOINT.fullmatch(endpoint)
    if match is None or match.group(2) != "screenshots":
        return False
    game = int(match.group(1))
    service = self.server.service
    with service.lock:
        shots = service.uploads.setdefault(game, [])
        shots.append(body)
        names = ["/kuvat/%d-upload-%d.png" % (game, i + 1) for i in range(len(shots))]
    self.reply_json(200, {"success": True, "screenshots": names})
    return True


Handler.upload_route = upload_route


# -- redirected files ---------------------------------------------------------
# --redirect NAME=URL: a file of that name under /files/ or /mirror/ answers
# 302 with URL as its Location, whether or not the file is there.
def redirect_route(self, path):
    hop = re.fullmatch(r"/hop/(\d+)/(.*)", path)
    if hop:
        left = int(hop.group(1))
        target = "/hop/%d/%s" % (left - 1, hop.group(2)) if left > 1 else "/" + hop.group(2)
        self.reply(302, "moved", "text/plain", {"Location": target})
        return True
    if not (path.startswith("/files/") or path.startswith("/mirror/")):
        return False
    # A folder address ("/" at the end) is matched as "NAME/".
    last = path.rstrip("/").rsplit("/", 1)[-1] + ("/" if path.endswith("/") else "")
    target = getattr(self.server.service, "redirects", {}).get(last)
    if target is None:
        return False
    self.reply(302, "moved", "text/plain", {"Location": target})
    return True


Handler.redirect_route = redirect_route


# -- what is kept across runs (--state-dir) -----------------------------------
# With --state-dir DIR the service keeps its tokens, users (registered ones
# too), discussion threads, uploaded screenshots and profiles in
# DIR/state.json (the owner's alone), written after every request that may
# have changed them and read at start, so that a saved sign-in and the posts
# outlive a restart. Passwords are kept as salted hashes only; a clear one an
# older state file holds is hashed when the state is first written again.
# With --profiles-from-users a user no test gave a profile gets one made of
# the user's name, login and picture, which the sync reply carries.
STATE_FILE = "state.json"
STATE_LOCK = threading.Lock()


def state_snapshot(server):
    service = server.service
    with service.lock:
        for user in service.users.values():
            password_hide(user)
        state = {"tokens": dict(service.accounts), "users": list(service.users.values()),
                 "uploads": {str(game): [base64.b64encode(b).decode() for b in bodies]
                             for game, bodies in service.uploads.items()}}
    forum = getattr(server, "forum", None)
    if forum is not None:
        with forum.lock:
            state["forum"] = {"next_id": forum.next_id, "threads": list(forum.threads.values())}
    sync = getattr(server, "sync", None)
    if sync is not None:
        with sync.lock:
            made = getattr(server, "profiles_made", {})
            state["profiles"] = {str(user): profile for user, profile in sync.profiles.items()
                                 if profile != made.get(user)}
    return state


def state_save(server):
    folder = getattr(server, "state_dir", None)
    if not folder:
        return
    with STATE_LOCK:
        # Taken under the lock, so that a later request never writes older state.
        text = json.dumps(state_snapshot(server), sort_keys=True)
        if text == getattr(server, "state_text", None):
            return
        os.makedirs(folder, mode=0o700, exist_ok=True)
        path = os.path.join(folder, STATE_FILE)
        made = os.open(path + ".tmp", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with open(made, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(path + ".tmp", path)
        server.state_text = text


def state_load(server, folder, given_users):
    """Takes what an earlier run kept; the users given on the command line
    win over kept ones of the same name."""
    server.state_dir = folder
    try:
        with open(os.path.join(folder, STATE_FILE), encoding="utf-8") as f:
            state = json.load(f)
    except (OSError, ValueError):
        return
    service = server.service
    service.accounts.update({k: int(v) for k, v in state.get("tokens", {}).items()})
    for user in state.get("users", []):
        if isinstance(user, dict) and user.get("username") not in given_users:
            service.users[user["username"]] = user
    for game, bodies in state.get("uploads", {}).items():
        service.uploads[int(game)] = [base64.b64decode(b) for b in bodies]
    forum = getattr(server, "forum", None)
    if forum is not None and isinstance(state.get("forum"), dict):
        forum.next_id = max(forum.next_id, int(state["forum"].get("next_id", 0)))
        for t in state["forum"].get("threads", []):
            forum.threads[int(t["id"])] = t
    sync = getattr(server, "sync", None)
    if sync is not None:
        for user, profile in state.get("profiles", {}).items():
            sync.profiles.setdefault(int(user), profile)


def people_refresh(server):
    """The users' names and pictures for the posts, and with
    --profiles-from-users a profile for each user who has none."""
    service = server.service
    with service.lock:
        users = [dict(u) for u in service.users.values()]
    forum = getattr(server, "forum", None)
    if forum is not None:
        with forum.lock:
            for u in users:
                forum.people[int(u.get("user_id", 1))] = (u.get("display_name", u["username"]),
                                                          u.get("avatar_url", ""))
    sync = getattr(server, "sync", None)
    if sync is not None and getattr(server, "profiles_from_users", False):
        # Made anew each time (the picture's address names this run's port)
        # and not kept; a profile a test set stays as it was set.
        made = server.__dict__.setdefault("profiles_made", {})  # user id -> the profile made
        with sync.lock:
            for u in users:
                user = int(u.get("user_id", 1))
                if user in sync.profiles and sync.profiles[user] != made.get(user):
                    continue
                made[user] = sync.profiles[user] = ({
                    "name": u.get("display_name", u["username"]), "login": u["username"],
                    "avatar_url": u.get("avatar_url", ""), "level": 1, "xp": 0, "xp_next": 100,
                    "top_class": "Aloittelija", "joined": int(time.strftime("%Y")), "topics": 0, "replies": 0,
                    "projects": [], "comments": []})


def handle_kept(self):
    handle_unkept(self)
    if self.command not in ("GET", "HEAD"):
        people_refresh(self.server)
        state_save(self.server)


handle_unkept = Handler.handle_any
Handler.do_POST = Handler.do_PUT = Handler.do_PATCH = Handler.do_DELETE = handle_kept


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
    parser.add_argument("--mirror-root", help="folder served under /mirror/, folders as listings")
    parser.add_argument("--user", action="append", default=[], help="a user as a JSON object")
    parser.add_argument("--no-register", action="store_true", help="answer register with 404")
    parser.add_argument("--cut", action="append", default=[],
                        help="NAME=BYTES: a file of that name under /files/ breaks off after BYTES")
    parser.add_argument("--redirect", action="append", default=[],
                        help="NAME=URL: a file of that name under /files/ or /mirror/ redirects to URL")
    parser.add_argument("--hold", action="append", default=[],
                        help="NAME=BYTES: a file of that name under /files/ waits after BYTES for /test/release")
    parser.add_argument("--pace", action="append", default=[],
                        help="NAME=BYTES: a file of that name under /files/ comes in pieces of BYTES")
    parser.add_argument("--forum", action="store_true", help="answer the discussion endpoints")
    parser.add_argument("--forum-page-size", type=int, default=20, help="messages per thread page")
    parser.add_argument("--sync", action="store_true", help="answer the sync endpoint")
    parser.add_argument("--sync-catalog", help="the catalogue document the sync answers from")
    parser.add_argument("--admin", action="append", default=[], help="a token of an administrator")
    parser.add_argument("--pelit-dir", help="folder of file arrays ID.json for games no test reply was set for")
    parser.add_argument("--presence", action="store_true",
                        help="the players online are the users whose syncs sent a presence")
    parser.add_argument("--name", action="append", default=[], help="USERID=NAME: a user's name in the online list")
    parser.add_argument("--state-dir", help="folder where tokens, users, posts, uploads and profiles are kept")
    parser.add_argument("--profiles-from-users", action="store_true",
                        help="the sync sends each user a profile made of the user's record")
    args = parser.parse_args()
    accounts = {}
    for entry in args.account:
        token, _, user = entry.partition("=")
        accounts[token] = int(user or "1")
    server = Server(("127.0.0.1", args.port), Handler)
    users = [json.loads(u) for u in args.user]
    server.service = Service(accounts, args.root, users, not args.no_register)
    server.service.mirror_root = args.mirror_root
    for entry in args.cut:
        name, _, count = entry.partition("=")
        server.service.cut[name] = int(count or "0")
    for entry in args.hold:
        name, _, count = entry.partition("=")
        server.service.holds[name] = int(count or "0")
    server.service.redirects = dict(entry.partition("=")[::2] for entry in args.redirect)
    server.service.pace = {name: int(count or "1") for name, _, count in (e.partition("=") for e in args.pace)}
    server.service.admins = set(args.admin)
    server.service.uploads = {}  # game id -> uploaded screenshot bodies
    server.forum = Forum(args.forum_page_size) if args.forum else None
    PELIT_FOLDER["path"] = args.pelit_dir
    server.sync = None
    if args.sync:
        catalog = None
        if args.sync_catalog:
            with open(args.sync_catalog, encoding="utf-8") as f:
                catalog = json.load(f)
        server.sync = Sync(catalog)
        if args.presence:
            server.sync.presence = {}
            server.sync.names = {int(k): v for k, _, v in (e.partition("=") for e in args.name)}
    server.profiles_from_users = args.profiles_from_users
    if args.state_dir:
        state_load(server, args.state_dir, {u["username"] for u in users})
    people_refresh(server)
    state_save(server)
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
