#!/usr/bin/env python3
"""Loopback simulator of every outside service Tarnwick talks to.

    python3 server.py --port 0 --port-file FILE --pace FACTOR

Serves, on 127.0.0.1, the Git items service (application and product
repositories), blob containers with image archives and checksum documents, the
update store, the analytics relay and a control path for tests (request log,
fault switches, overrides). See README.md beside this file for the URL shapes.
"""

import argparse
import base64
import hashlib
import json
import os
import re
import select
import shutil
import signal
import socket
import struct
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import archives  # noqa: E402
import repositories  # noqa: E402
import sample_data  # noqa: E402

ORGANISATION = "QOR-Linux"
PROJECT = "QOR_Linux_Tarnwick"
API_VERSION = "7.1-preview.1"
RELAY_PATH = "/api/bsp-ga-relay"
MAX_SYNTHETIC = 16 * 1024 * 1024 * 1024
# An endless answer stops by itself after this many bytes.
ENDLESS_CAP = 1024 * 1024 * 1024
# Test archives up to this payload are made in memory; larger ones in the cache folder.
MAX_MEMORY_ARCHIVE = 8 * 1024 * 1024
# Transfer rates at pace 1 (bytes per second), slow enough that progress shows.
RATE_SMALL_IMAGE = 384 * 1024
RATE_LARGE_IMAGE = 8 * 1024 * 1024
RATE_YOCTO = 128 * 1024

ITEMS_RE = re.compile(r"^/([^/]+)/([^/]+)/_apis/git/repositories/([^/]+)/items$")


class Stopping(Exception):
    pass


class State:
    """Everything tests can see or change through the control path."""

    def __init__(self, world):
        self.world = world
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.release = threading.Event()
        self.reset()

    def reset(self, what=None):
        every = what is None
        with self.lock:
            if every or what.get("requests"):
                self.requests = []
                self.seq = 0
                self.generation = getattr(self, "generation", 0) + 1
            if every or what.get("faults"):
                self.faults = []
                self.fault_seq = 0
                # requests held by "hang" or "stall_after" end now, their connections closed
                self.release.set()
                self.release = threading.Event()
            if every or what.get("relay"):
                self.relay = []
            if every or what.get("relay_status"):
                self.relay_status = 200
            if every or what.get("update"):
                self.update_version = sample_data.DEFAULT_UPDATE_VERSION
                self.update_variant = "normal"
                self.release_notes = sample_data.RELEASE_NOTES
            if every or what.get("files"):
                self.overrides = {}   # (repo, branch, path) -> bytes or None (deleted)
            if every or what.get("blobs"):
                self.revisions = {}   # blob path -> revision (1 when absent)

    # -- request log -------------------------------------------------------
    def log_request(self, entry, generation):
        with self.lock:
            if generation != self.generation:
                return  # the log was reset while the request was being read: it belongs to the old log
            self.seq += 1
            entry["seq"] = self.seq
            self.requests.append(entry)
            if len(self.requests) > 10000:
                del self.requests[:1000]

    def finish_request(self, entry, status, sent, fault):
        """Fills in how a logged request ended (0 while it runs, or when dropped)."""
        with self.lock:
            entry.update(status=status, bytes=sent, fault=fault, done=True)

    def requests_view(self):
        with self.lock:
            return [dict(r) for r in self.requests]

    # -- faults ------------------------------------------------------------
    def add_fault(self, fault):
        pattern = fault.get("match", "")
        if not isinstance(pattern, str):
            raise ValueError("match must be a regular expression text")
        compiled = re.compile(pattern)
        fault = {
            "match": pattern,
            "method": fault.get("method"),
            "times": fault.get("times"),
            "delay": float(fault.get("delay", 0) or 0),
            "hang": bool(fault.get("hang", False)),
            "status": fault.get("status"),
            "body": fault.get("body"),
            "drop_after": fault.get("drop_after"),
            "stall_after": fault.get("stall_after"),
            "rate": fault.get("rate"),
            "reset": bool(fault.get("reset", False)),
            "length": fault.get("length"),
            "endless": bool(fault.get("endless", False)),
            "hits": 0,
        }
        for key in ("times", "status", "drop_after", "stall_after", "rate", "length"):
            if fault[key] is not None and not isinstance(fault[key], int):
                raise ValueError(f"{key} must be an integer")
        with self.lock:
            self.fault_seq += 1
            fault["id"] = self.fault_seq
            fault["_re"] = compiled
            self.faults.append(fault)
        return fault["id"]

    def take_fault(self, method, target):
        with self.lock:
            for f in self.faults:
                if f["method"] and f["method"].upper() != method:
                    continue
                if f["times"] is not None and f["hits"] >= f["times"]:
                    continue
                if not f["_re"].search(target):
                    continue
                f["hits"] += 1
                taken = dict(f)
                taken["_release"] = self.release
                return taken
        return None

    def faults_view(self):
        with self.lock:
            return [{k: v for k, v in f.items() if not k.startswith("_")} for f in self.faults]

    def nap(self, seconds):
        if seconds > 0 and self.stop.wait(seconds):
            raise Stopping()


class World:
    """The served content, built once the server knows its own address."""

    def __init__(self, base, pace, cache_dir, realistic=False, static_dir=None):
        self.static_dir = static_dir
        self.base = base
        self.pace = pace
        self.cache_dir = cache_dir
        self.realistic = realistic
        self.blobs = {}      # "container/name" -> archives.Blob (or a subclass)
        self.pages = {}      # "/pages/..." -> html text
        for p, c, b, s, v, ram, row in self._all_storage_rows():
            path = "images/" + sample_data.blob_name(p, b, s, v, ram, row)
            if path not in self.blobs:
                desc = f"{p['name']} / {c['name']} / {b['name']} / {s['name']} / {v['name']} / {ram} / {row['type']}"
                if realistic:
                    self.blobs[path] = self._large_archive(path, archives.realistic_size(path), desc)
                else:
                    self.blobs[path] = archives.image_archive(path, row["size"], desc)
                if row["pages"]:
                    page_id = sample_data.slug(f"{b['name']} {s['name']} {v['name']} {ram} {row['type']}")
                    self.pages[f"/pages/sbom/{page_id}.html"] = _page(
                        f"SBOM vulnerability report: {desc}",
                        "<p>Scanned 1,284 packages. No known critical vulnerabilities.</p>"
                        "<table><tr><th>Package</th><th>CVE</th><th>Severity</th></tr>"
                        "<tr><td>openssl 3.0.13</td><td>CVE-0000-0001 (sample)</td><td>Low</td></tr></table>")
                    self.pages[f"/pages/release/{page_id}.html"] = _page(
                        f"Release notes: {desc}", "<ul><li>Sample release of the demo catalogue.</li></ul>")
        for system_slug in repositories.yocto_systems():
            blob = archives.yocto_package(system_slug)
            self.blobs[f"yocto/{system_slug}/{blob.name}"] = blob
        self.blobs["test/empty.bin"] = archives.Blob("empty.bin", b"")
        self.repos = repositories.build(base, pace, self.blobs)
        self._synthetic = {}
        self._synthetic_lock = threading.Lock()

    def _large_archive(self, path, payload, desc):
        """An image archive of `payload` bytes, made in the cache folder when first asked for."""
        key = hashlib.sha256(f"v1 {path} {payload}".encode()).hexdigest()[:24]
        name = path.rsplit("/", 1)[-1]
        return archives.FileBlob(name, os.path.join(self.cache_dir, f"{key}-{name}"),
                                 lambda out: archives.write_large_image_archive(out, path, payload, desc))

    @staticmethod
    def _all_storage_rows():
        for cat in sample_data.all_catalogues():
            yield from sample_data.walk_storage(cat)

    def blob(self, path, revision=1):
        if revision != 1:
            m = re.fullmatch(r"test/archive/(\d{1,10})\.tar\.gz", path)
            if m and int(m.group(1)) <= MAX_MEMORY_ARCHIVE:
                payload = int(m.group(1))
                return self._remembered(f"{path}@{revision}", lambda: archives.image_archive(
                    path, payload, f"test archive of {payload} bytes, revision {revision}", revision))
        if path in self.blobs:
            return self.blobs[path]
        m = re.fullmatch(r"static/([A-Za-z0-9._-]+)", path)
        if m and self.static_dir and not m.group(1).startswith("."):
            file_path = os.path.join(self.static_dir, m.group(1))
            if os.path.isfile(file_path):
                return self._remembered(path, lambda: archives.StaticBlob(m.group(1), file_path))
            return None
        m = re.fullmatch(r"test/sized/(\d{1,11})\.bin", path)
        if m and int(m.group(1)) <= MAX_SYNTHETIC:
            return self._remembered(path, lambda: archives.synthetic_blob(int(m.group(1))))
        m = re.fullmatch(r"test/archive/(\d{1,10})\.tar\.gz", path)
        if m and int(m.group(1)) <= MAX_SYNTHETIC:
            payload = int(m.group(1))
            desc = f"test archive of {payload} bytes"
            if payload <= MAX_MEMORY_ARCHIVE:
                return self._remembered(path, lambda: archives.image_archive(path, payload, desc))
            return self._remembered(path, lambda: self._large_archive(path, payload, desc))
        return None

    def _remembered(self, path, make):
        with self._synthetic_lock:
            if path not in self._synthetic:
                if len(self._synthetic) > 16:
                    self._synthetic.clear()
                self._synthetic[path] = make()
            return self._synthetic[path]


def _page(title, body):
    esc = title.replace("&", "&amp;").replace("<", "&lt;")
    return (f"<!doctype html><html><head><meta charset=\"utf-8\"><title>{esc}</title></head>"
            f"<body><h1>{esc}</h1>{body}<p><small>Served by the Tarnwick demo services.</small></p>"
            "</body></html>\n")


def parse_query(raw):
    """Decodes a query the way the service does: split at "&" and "=", then
    percent-decode each key and value ("+" stays a plus sign). Returns a list of
    (key, value) in order, so duplicates can be noticed."""
    pairs = []
    if not raw:
        return pairs
    for part in raw.split("&"):
        if part == "":
            continue
        key, sep, value = part.partition("=")
        pairs.append((unquote(key, errors="strict"), unquote(value, errors="strict")))
    return pairs


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def version_string(self):
        return "TarnwickDemo/1.0"

    # quiet default logging; we print our own line per request
    def log_message(self, fmt, *args):
        pass

    @property
    def state(self):
        return self.server.state

    @property
    def world(self):
        return self.server.state.world

    # -- plumbing ---------------------------------------------------------
    def do_GET(self):
        self._dispatch("GET")

    def do_HEAD(self):
        self._dispatch("HEAD")

    def do_POST(self):
        self._dispatch("POST")

    def do_PUT(self):
        self._dispatch("PUT")

    def do_DELETE(self):
        self._dispatch("DELETE")

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            while True:
                line = self.rfile.readline(1024).strip()
                size = int(line.split(b";")[0] or b"0", 16)
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass
                    break
                chunks.append(self.rfile.read(size))
                self.rfile.readline(8)
            return b"".join(chunks)
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _dispatch(self, method):
        self._status = 0
        self._sent = 0
        self._fault = None
        self._drop_after = None
        self._stall_after = None
        self._rate = None
        self._length = None
        self._endless = False
        self._release = None
        target = self.path
        with self.state.lock:
            generation = self.state.generation
        path, _, query = target.partition("?")
        self._path, self._query = path, query
        try:
            self._body = self._read_body()
        except (ValueError, OSError):
            self._body = b""
        control = path == "/_control" or path.startswith("/_control/")
        # Logged as soon as it is read, before any answer: a client that has its
        # answer and then asks for the log always finds its request there.
        entry = None
        if not control:
            params = {}
            try:
                for k, v in parse_query(query):
                    params[k] = v
            except UnicodeDecodeError:
                pass
            entry = {
                "method": method, "target": target, "path": unquote(path), "params": params,
                "status": 0, "bytes": 0, "fault": None, "done": False,
                "range": self.headers.get("x-ms-range") or self.headers.get("Range"),
                "body": self._body.decode("utf-8", "replace") if method == "POST" else None,
                "time": time.time(),
            }
            self.state.log_request(entry, generation)
        try:
            if not control:
                fault = self.state.take_fault(method, target)
                if fault:
                    self._fault = fault["id"]
                    self._release = fault["_release"]
                    self.state.nap(fault["delay"])
                    if fault["hang"]:
                        self._hold()
                        self._abort()
                        return
                    if fault["reset"]:
                        self._abort()
                        return
                    if fault["status"] is not None:
                        body = fault["body"]
                        if body is None:
                            body = json.dumps({"message": f"Injected failure (status {fault['status']})."})
                        self._respond(fault["status"], body.encode(), "application/json; charset=utf-8",
                                      head=(method == "HEAD"))
                        return
                    self._drop_after = fault["drop_after"]
                    self._stall_after = fault["stall_after"]
                    self._rate = fault["rate"]
                    self._length = fault["length"]
                    self._endless = fault["endless"]
            self._route(method, path, query, control)
        except Stopping:
            self.close_connection = True
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        except Exception as e:  # a fault of the simulator itself: say so, keep serving
            try:
                self._respond(500, json.dumps({"message": f"demo services error: {e!r}"}).encode(),
                              "application/json")
            except OSError:
                pass
        finally:
            status = self._status
            print(f"{method} {target} {status if status else 'dropped'}", flush=True)
            if entry is not None:
                self.state.finish_request(entry, status, self._sent, self._fault)

    def _abort(self):
        """Closes the connection at once without an answer (a reset, not a clean end)."""
        self.close_connection = True
        try:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
        except OSError:
            pass

    def _respond(self, status, body=b"", content_type="text/plain; charset=utf-8", headers=None,
                 head=False, throttle=0.0):
        self._send_head(status, content_type, len(body), headers)
        if head:
            return
        blob = archives.Blob("", body)
        self._write_blob(blob, 0, len(body) - 1, throttle)

    def _send_head(self, status, content_type, length, headers=None):
        self._status = status
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        # a lying server announces another length than it sends
        self.send_header("Content-Length", str(length if self._length is None else self._length))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()

    def _write_blob(self, blob, start, end, throttle):
        """Sends bytes start..end of the blob, obeying the request's fault
        switches (drop, stall, rate) and the demo throttle."""
        rate = self._rate if self._rate else throttle
        limit = self._drop_after
        stall = self._stall_after
        if end < start:
            if stall is not None:
                self._stall()
            return
        if limit is None and stall is None and not rate:
            f = blob.file()
            if f is not None:
                with f:  # the kernel copies: the server is never the slow end
                    self._sent += self.connection.sendfile(f, start, end + 1 - start)
                return
        chunk = 16384 if rate else 1 << 20
        pos = 0
        for piece in blob.chunks(start, end, chunk):
            view = memoryview(piece)
            while len(view):
                take = len(view)
                if rate:
                    take = min(take, 16384)
                for cut in (limit, stall):
                    if cut is not None:
                        take = min(take, max(0, cut - pos))
                if take:
                    self.wfile.write(view[:take])
                    self._sent += take
                    pos += take
                    view = view[take:]
                if limit is not None and pos >= limit:
                    self._close_now()
                    return
                if stall is not None and pos >= stall:
                    self._stall()
                    return
                if rate and take:
                    self.state.nap(take / rate)

    def _send_endless(self, blob, headers):
        """A 200 without a length whose body repeats the blob until the client
        closes its end (or ENDLESS_CAP bytes have gone, or the server stops)."""
        self._status = 200
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", blob.content_type)
        self.send_header("Connection", "close")
        for k, v in headers.items():
            self.send_header(k, v)
        self.end_headers()
        while self._sent < ENDLESS_CAP and blob.size > 0:
            for piece in blob.chunks(0, blob.size - 1, 65536):
                if self.state.stop.is_set():
                    raise Stopping()
                self.wfile.write(piece)
                self._sent += len(piece)
        self._close_now()

    def _stall(self):
        """Sends nothing more; the connection stays open until the client gives
        up, the faults are reset or the server stops, and is then closed."""
        self._hold()
        self._close_now()

    def _hold(self):
        """Waits without a word until the client closes its end, the faults are
        reset (the switch's release is set) or the server stops (Stopping)."""
        conn = self.connection
        while not self._release.is_set():
            if self.state.stop.is_set():
                raise Stopping()
            if select.select([conn], [], [], 0.2)[0]:
                try:
                    if not conn.recv(4096):
                        return  # the client went
                except OSError:
                    return

    def _close_now(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def _json(self, status, obj, head=False):
        self._respond(status, (json.dumps(obj, indent=2, ensure_ascii=False) + "\n").encode(),
                      "application/json; charset=utf-8", head=head)

    def _not_found(self, message):
        self._json(404, {"$id": "1", "innerException": None, "message": message,
                         "typeName": "DemoServices.NotFound", "typeKey": "NotFound", "errorCode": 0})

    # -- routing ----------------------------------------------------------
    def _route(self, method, path, query, control):
        if control:
            return self._control(method, path, query)
        if path == RELAY_PATH:
            return self._relay(method)
        m = ITEMS_RE.match(path)
        if m:
            if method not in ("GET", "HEAD"):
                return self._json(405, {"message": f"Method {method} is not allowed here."})
            return self._items(method, unquote(m.group(1)), unquote(m.group(2)), unquote(m.group(3)), query)
        if path.startswith("/blob/"):
            if method not in ("GET", "HEAD"):
                return self._blob_error(405, "UnsupportedHttpVerb", "The resource doesn't support the verb.", method)
            return self._blob(method, unquote(path[len("/blob/"):]))
        if path.startswith("/update/"):
            if method not in ("GET", "HEAD"):
                return self._blob_error(405, "UnsupportedHttpVerb", "The resource doesn't support the verb.", method)
            return self._update(method, unquote(path[len("/update/"):]))
        if path.startswith("/pages/") and path in self.world.pages:
            return self._respond(200, self.world.pages[path].encode(), "text/html; charset=utf-8",
                                 head=(method == "HEAD"))
        if path == "/":
            return self._respond(200, _page("Tarnwick demo services",
                                            "<p>See tools/demo-services/README.md for what is served.</p>").encode(),
                                 "text/html; charset=utf-8", head=(method == "HEAD"))
        return self._not_found(f"Nothing is served at {path}.")

    # -- Git items service -----------------------------------------------
    def _items(self, method, organisation, project, repo, query):
        head = method == "HEAD"
        if organisation != ORGANISATION:
            return self._not_found(f"The organisation '{organisation}' does not exist.")
        if project != PROJECT:
            return self._not_found(f"The project '{project}' does not exist or you do not have access to it.")
        try:
            pairs = parse_query(query)
        except UnicodeDecodeError:
            return self._json(400, {"message": "A query value is not valid percent-encoded UTF-8."}, head)
        params = {}
        for k, v in pairs:
            if k in params:
                return self._json(400, {"message": f"The query parameter '{k}' is given more than once."}, head)
            params[k] = v
        if "scopePath" in params:
            expected = {"scopePath", "recursionLevel", "versionDescriptor.version", "api-version"}
            kind = "tree"
        elif "path" in params:
            expected = {"path", "version", "api-version"}
            kind = "file"
        else:
            return self._json(400, {"message": "Either 'path' or 'scopePath' must be given."}, head)
        unknown = sorted(set(params) - expected)
        missing = sorted(expected - set(params))
        if unknown:
            return self._json(400, {"message": f"Unexpected query parameter(s): {', '.join(unknown)}."}, head)
        if missing:
            return self._json(400, {"message": f"Missing query parameter(s): {', '.join(missing)}."}, head)
        if params["api-version"] != API_VERSION:
            return self._json(400, {"message": f"The api-version '{params['api-version']}' is not supported; "
                                               f"use '{API_VERSION}'."}, head)
        branches = self.world.repos.get(repo)
        if branches is None:
            return self._not_found(f"The repository '{repo}' does not exist in project '{PROJECT}'.")
        branch = params["version"] if kind == "file" else params["versionDescriptor.version"]
        files = self._branch_files(repo, branch)
        if files is None:
            return self._not_found(f"The branch '{branch}' does not exist in repository '{repo}'.")
        if kind == "tree":
            if params["scopePath"] != "/":
                return self._json(400, {"message": "Only the scope path '/' is served."}, head)
            if params["recursionLevel"] != "Full":
                return self._json(400, {"message": "Only the recursion level 'Full' is served."}, head)
            return self._json(200, repositories.listing(self.world.base, repo, branch, files), head)
        item = params["path"]
        if not item.startswith("/"):
            item = "/" + item
        content = files.get(item)
        if content is None:
            return self._not_found(f"The item '{item}' could not be found in repository '{repo}' "
                                   f"on branch '{branch}'.")
        return self._respond(200, content, "application/octet-stream", head=head)

    def _branch_files(self, repo, branch):
        base = self.world.repos.get(repo, {}).get(branch)
        with self.state.lock:
            extra = {(p, c) for (r, b, p), c in ((k, v) for k, v in self.state.overrides.items())
                     if r == repo and b == branch}
        if base is None and not extra:
            return None
        files = dict(base or {})
        for p, c in extra:
            if c is None:
                files.pop(p, None)
            else:
                files[p] = c
        return files

    # -- blob containers ---------------------------------------------------
    def _blob_error(self, status, code, message, method):
        body = (f'<?xml version="1.0" encoding="utf-8"?><Error><Code>{code}</Code>'
                f"<Message>{message}</Message></Error>").encode()
        self._respond(status, body, "application/xml", {"x-ms-error-code": code}, head=(method == "HEAD"))

    def _revision(self, name):
        with self.state.lock:
            return self.state.revisions.get(name, 1)

    def _blob(self, method, name):
        for form, suffix in archives.MD5_SUFFIXES.items():
            if name.endswith(suffix):
                stem = name[: -len(suffix)]
                blob = self.world.blob(stem, self._revision(stem))
                if blob is not None:
                    return self._serve_bytes(method, blob.md5_document(form).encode(), "text/plain")
        revision = self._revision(name)
        blob = self.world.blob(name, revision)
        if blob is None:
            return self._blob_error(404, "BlobNotFound", "The specified blob does not exist.", method)
        throttle = 0.0
        if self.world.pace > 0:
            if name.startswith("yocto/"):
                rate = RATE_YOCTO
            elif isinstance(blob, archives.FileBlob):
                rate = RATE_LARGE_IMAGE
            else:
                rate = RATE_SMALL_IMAGE
            throttle = rate / self.world.pace
        return self._serve_blob(method, blob, throttle, revision=revision)

    def _serve_bytes(self, method, data, content_type):
        return self._serve_blob(method, archives.Blob("", data, content_type), 0.0, digest_header=False)

    def _serve_blob(self, method, blob, throttle=0.0, digest_header=True, revision=1):
        size = blob.size
        headers = {
            "Accept-Ranges": "bytes",
            # a blob rewritten later: a later day
            "Last-Modified": time.strftime("%a, %d %b %Y %H:%M:%S GMT",
                                           time.gmtime(archives.FIXED_MTIME + 86400 * (revision - 1))),
            "ETag": blob.etag,
            "x-ms-blob-type": "BlockBlob",
            "x-ms-version": "2023-11-03",
        }
        rng = self.headers.get("x-ms-range") or self.headers.get("Range")
        head = method == "HEAD"
        if self._endless and not head:
            return self._send_endless(blob, headers)
        if rng and not head:
            m = re.fullmatch(r"\s*bytes=(\d*)-(\d*)\s*", rng)
            if m and (m.group(1) or m.group(2)):
                if m.group(1):
                    start = int(m.group(1))
                    end = int(m.group(2)) if m.group(2) else size - 1
                else:  # suffix range: the last N bytes
                    start = max(0, size - int(m.group(2)))
                    end = size - 1
                end = min(end, size - 1)
                if start >= size or start > end:
                    headers["Content-Range"] = f"bytes */{size}"
                    headers["x-ms-error-code"] = "InvalidRange"
                    body = (b'<?xml version="1.0" encoding="utf-8"?><Error><Code>InvalidRange</Code>'
                            b"<Message>The range specified is invalid for the current size of the resource."
                            b"</Message></Error>")
                    return self._respond(416, body, "application/xml", headers)
                headers["Content-Range"] = f"bytes {start}-{end}/{size}"
                self._send_head(206, blob.content_type, end + 1 - start, headers)
                return self._write_blob(blob, start, end, throttle)
        if digest_header and type(blob) in (archives.Blob, archives.FileBlob):
            headers["Content-MD5"] = base64.b64encode(bytes.fromhex(blob.md5)).decode()
        self._send_head(200, blob.content_type, size, headers)
        if not head:
            self._write_blob(blob, 0, size - 1, throttle)

    # -- update store ---------------------------------------------------------
    def _update(self, method, name):
        with self.state.lock:
            version, variant, notes = self.state.update_version, self.state.update_variant, self.state.release_notes
        if name == "version.txt":
            return self._serve_bytes(method, version.encode(), "text/plain")
        if name == "RELEASE_NOTE.txt":
            return self._serve_bytes(method, notes.encode(), "text/plain; charset=utf-8")
        if name == f"Tarnwick_{version}.zip":
            return self._serve_bytes(method, archives.update_zip(variant), "application/zip")
        return self._blob_error(404, "BlobNotFound", "The specified blob does not exist.", method)

    # -- analytics relay ------------------------------------------------------
    def _relay(self, method):
        if method != "POST":
            return self._json(405, {"message": "Use POST."})
        text = self._body.decode("utf-8", "replace")
        try:
            parsed = json.loads(text)
        except ValueError:
            parsed = None
        with self.state.lock:
            status = self.state.relay_status
            self.state.relay.append({
                "time": time.time(), "content_type": self.headers.get("Content-Type"),
                "body": text, "json": parsed,
            })
        if status == 200:
            return self._json(200, {"forwarded": parsed is not None})
        return self._json(status, {"message": f"relay answers {status}"})

    # -- control path ---------------------------------------------------------
    def _control(self, method, path, query):
        st = self.state
        try:
            req = json.loads(self._body.decode() or "{}") if method == "POST" else {}
        except ValueError as e:
            return self._json(400, {"message": f"invalid JSON: {e}"})
        if not isinstance(req, dict):
            return self._json(400, {"message": "the body must be a JSON object"})
        sub = path[len("/_control"):] or "/"
        if method == "GET" and sub in ("/", "/state"):
            with st.lock:
                info = {"base": self.world.base, "pace": self.world.pace, "requests": st.seq,
                        "relay": len(st.relay), "update": {"version": st.update_version,
                                                           "variant": st.update_variant},
                        "overrides": [{"repo": r, "branch": b, "path": p, "deleted": c is None}
                                      for (r, b, p), c in st.overrides.items()]}
            info["faults"] = st.faults_view()
            return self._json(200, info)
        if method == "GET" and sub == "/requests":
            pattern = dict(parse_query(query)).get("match")
            items = st.requests_view()
            if pattern:
                rx = re.compile(pattern)
                items = [r for r in items if rx.search(r["target"])]
            return self._json(200, {"count": len(items), "requests": items})
        if method == "GET" and sub == "/relay":
            with st.lock:
                items = list(st.relay)
            return self._json(200, {"count": len(items), "events": items})
        if method == "GET" and sub == "/faults":
            return self._json(200, {"faults": st.faults_view()})
        if method != "POST":
            return self._json(404, {"message": f"unknown control request {method} {path}"})
        if sub == "/reset":
            st.reset(req or None)
            return self._json(200, {"reset": sorted(req) if req else "all"})
        if sub == "/faults":
            try:
                fid = st.add_fault(req)
            except (ValueError, re.error, TypeError) as e:
                return self._json(400, {"message": str(e)})
            return self._json(200, {"id": fid})
        if sub == "/update":
            with st.lock:
                if "version" in req:
                    st.update_version = str(req["version"])
                if "variant" in req:
                    if req["variant"] not in ("normal", "no-completion", "failing-restarter", "traversal"):
                        return self._json(400, {"message": f"unknown variant {req['variant']!r}"})
                    st.update_variant = req["variant"]
                if "release_notes" in req:
                    st.release_notes = str(req["release_notes"])
            return self._json(200, {"ok": True})
        if sub == "/blob":
            if not isinstance(req.get("path"), str) or not isinstance(req.get("revision"), int) \
                    or req["revision"] < 1:
                return self._json(400, {"message": "give 'path' (text) and 'revision' (an integer from 1)"})
            if req["revision"] != 1 and not re.fullmatch(r"test/archive/\d{1,7}\.tar\.gz", req["path"]):
                return self._json(400, {"message": "only test archives of up to 8 MiB have other revisions"})
            with st.lock:
                st.revisions[req["path"]] = req["revision"]
            return self._json(200, {"ok": True})
        if sub == "/relay":
            with st.lock:
                if "status" in req:
                    st.relay_status = int(req["status"])
            return self._json(200, {"ok": True})
        if sub == "/file":
            for key in ("repo", "branch", "path"):
                if not isinstance(req.get(key), str):
                    return self._json(400, {"message": f"'{key}' (text) is required"})
            item = req["path"] if req["path"].startswith("/") else "/" + req["path"]
            if req.get("delete"):
                content = None
            elif isinstance(req.get("content"), str):
                content = req["content"].encode()
            else:
                return self._json(400, {"message": "give 'content' (text) or 'delete': true"})
            if req["repo"] not in self.world.repos:
                return self._json(400, {"message": f"unknown repository {req['repo']!r}"})
            with st.lock:
                st.overrides[(req["repo"], req["branch"], item)] = content
            return self._json(200, {"ok": True})
        return self._json(404, {"message": f"unknown control request {method} {path}"})


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--pace", type=float, default=1.0,
                    help="factor on simulated durations: 0 = instant (tests), 1 = realistic (demo)")
    ap.add_argument("--cache-dir",
                    help="folder for large blobs made on first use (kept); default: a temporary folder removed at exit")
    ap.add_argument("--static-dir", help="serve the files of this folder as /blob/static/<name> (benchmarks)")
    ap.add_argument("--realistic-images", action="store_true",
                    help="catalogue image archives of 200 to 600 MB, made on first use in the cache folder")
    args = ap.parse_args()
    if args.pace < 0:
        ap.error("--pace must not be negative")

    httpd = Server(("127.0.0.1", args.port), Handler)
    port = httpd.server_address[1]
    base = f"http://127.0.0.1:{port}"
    temp_cache = None
    cache_dir = args.cache_dir
    if not cache_dir:
        temp_cache = tempfile.mkdtemp(prefix="tarnwick-demo-cache-")
        cache_dir = temp_cache
    world = World(base, args.pace, cache_dir, args.realistic_images, args.static_dir)
    httpd.state = State(world)

    stop = threading.Event()

    def on_signal(signum, frame):
        stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    thread = threading.Thread(target=httpd.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)
    thread.start()
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.replace(tmp, args.port_file)
    print(f"demo services listening on {base} (pace {args.pace:g})", flush=True)
    while not stop.wait(0.5):
        pass
    httpd.state.stop.set()
    httpd.shutdown()
    httpd.server_close()
    if temp_cache:
        shutil.rmtree(temp_cache, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
