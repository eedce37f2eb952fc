#!/usr/bin/env python3
"""Checks of the demo services themselves: starts the server on a free loopback
port and verifies what the app relies on (items service forms and errors,
ranges, checksum documents, update store, relay, control switches) and runs
every simulated script. Last line: "N passed, N failed"."""

import hashlib
import http.client
import io
import json
import os
import re
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import traceback
import zipfile
from urllib.parse import quote, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
ITEMS = "/QOR-Linux/QOR_Linux_Tarnwick/_apis/git/repositories/{repo}/items"
API = "7.1-preview.1"

results = {"passed": 0, "failed": 0}


class Server:
    def __init__(self, pace="0"):
        self.tmp = tempfile.TemporaryDirectory(prefix="demo-selftest-")
        port_file = os.path.join(self.tmp.name, "port")
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "server.py"), "--port", "0",
                                      "--port-file", port_file, "--pace", pace],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        for _ in range(300):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            if self.proc.poll() is not None:
                raise RuntimeError("server exited: " + self.proc.stdout.read())
            time.sleep(0.05)
        self.port = int(open(port_file).read())
        self.base = f"http://127.0.0.1:{self.port}"

    def request(self, method, target, headers=None, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        try:
            conn.request(method, target, body=body, headers=headers or {})
            resp = conn.getresponse()
            data = resp.read()
            return resp.status, dict((k.lower(), v) for k, v in resp.getheaders()), data
        finally:
            conn.close()

    def get(self, target, **kw):
        return self.request("GET", target, **kw)

    def control(self, sub, obj=None):
        status, _, data = self.request("POST" if obj is not None else "GET", "/_control/" + sub,
                                       headers={"Content-Type": "application/json"},
                                       body=json.dumps(obj).encode() if obj is not None else None)
        assert status == 200, (sub, status, data)
        return json.loads(data)

    def stop(self):
        self.proc.terminate()
        try:
            out, _ = self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, _ = self.proc.communicate()
        self.tmp.cleanup()
        return self.proc.returncode, out


def check(name):
    def wrap(fn):
        fn.check_name = name
        CHECKS.append(fn)
        return fn
    return wrap


CHECKS = []


def logged_when(srv, done, what):
    """The request log once `done(log)` holds: a request's end is written after
    its connection is closed, so the client can be ahead of the log."""
    deadline = time.monotonic() + 30
    while True:
        log = srv.control("requests")["requests"]
        if done(log):
            return log
        assert time.monotonic() < deadline, f"{what}: {log}"
        time.sleep(0.05)


def file_url(repo, path, branch, encode=True):
    q = (lambda v: quote(v, safe="/")) if encode else (lambda v: v)
    return ITEMS.format(repo=repo) + f"?path={q(path)}&version={q(branch)}&api-version={q(API)}"


def tree_url(repo, branch):
    return ITEMS.format(repo=repo) + f"?scopePath=%2F&recursionLevel=Full&versionDescriptor.version={quote(branch)}" \
                                     f"&api-version={API}"


def catalogue(srv, branch="main"):
    status, _, data = srv.get(file_url("QOR_Linux_Tarnwick", "/configuration.json", branch))
    assert status == 200, status
    return json.loads(data)


def storage_entries(cat):
    for p in cat["platform"]:
        for c in p.get("chipset", []):
            for b in c.get("product", []):
                for s in b.get("osDistro", []):
                    for v in s.get("version", []):
                        for r in v.get("image", {}).get("ramSize", []):
                            for st in r.get("storage", []):
                                yield p, c, b, s, v, r, st


# ---------------------------------------------------------------- items service
@check("catalogue and GUI settings parse; develop variants differ; blob links point back here")
def _(srv):
    main, dev = catalogue(srv), catalogue(srv, "main_develop")
    assert main != dev
    names = lambda cat: {v["name"] for *_, v, r, st in storage_entries(cat)}
    assert "V1.11.0" in names(dev) and "V1.11.0" not in names(main)
    entries = list(storage_entries(main))
    assert len(entries) >= 15
    for *_, st in entries:
        assert st["image"].startswith(srv.base + "/blob/"), st["image"]
    status, _, g = srv.get(file_url("QOR_Linux_Tarnwick", "/gui_setting.json", "main"))
    assert status == 200 and "image_dev_only" in json.loads(g)
    status, _, gd = srv.get(file_url("QOR_Linux_Tarnwick", "/gui_setting.json", "main_develop"))
    assert status == 200 and gd != g


@check("catalogue exercises locks, LATEST, V-numbers, Yocto, tokens, RAM sizes and storage types")
def _(srv):
    cat = catalogue(srv)
    assert cat["platform"][0].get("lock") is True
    locks = {"chipset": 0, "product": 0, "osDistro": 0}
    versions, rams, types, tokens, yocto, empty_md5 = set(), set(), set(), set(), False, 0
    for p in cat["platform"]:
        for c in p["chipset"]:
            locks["chipset"] += bool(c.get("lock"))
            for b in c["product"]:
                locks["product"] += bool(b.get("lock"))
                for s in b["osDistro"]:
                    locks["osDistro"] += bool(s.get("lock"))
                    tokens.add(s["azureToken"])
                    yocto |= "yocto" in s["name"].lower()
                    for v in s["version"]:
                        versions.add(v["name"])
                        for r in v.get("image", {}).get("ramSize", []):
                            rams.add(r["name"])
                            for st in r["storage"]:
                                types.add(st["type"])
                                empty_md5 += st["imageMD5"] == ""
    assert all(locks.values()), locks
    assert "LATEST" in versions and any(re.fullmatch(r"V\d+\.\d+\.\d+", v) for v in versions)
    assert tokens == {True, False} and yocto and empty_md5 >= 1
    assert len(rams) >= 3 and len(types) >= 4, (rams, types)


@check("whole-tree listing: value array, folders flagged, sub-folder files, modular script only where offered")
def _(srv):
    status, headers, data = srv.get(tree_url("Aster", "aster_as7_yocto"))
    assert status == 200 and headers["content-type"].startswith("application/json")
    items = json.loads(data)["value"]
    files = [i["path"] for i in items if not i.get("isFolder")]
    folders = [i["path"] for i in items if i.get("isFolder")]
    assert "/" in folders and "/docs" in folders and "/docs/README.md" in files
    for name in ("bsp_build.sh", "flash.sh", "flash_device_detection.sh", "host_capability_detection.sh",
                 "bsp_docker_container.sh", "modular_kernel_default_json.sh", "yocto_downloads_url.sh"):
        assert "/" + name in files, name
    status, _, data = srv.get(tree_url("Aster", "aster_as7_debian12"))
    assert status == 200
    files = [i["path"] for i in json.loads(data)["value"]]
    assert "/modular_kernel_default_json.sh" not in files and "/yocto_downloads_url.sh" not in files
    # kernel-module defaults only on the develop branch of this system
    assert srv.get(file_url("Birch", "/modular_kernel_default_json.sh", "birch_br2_ubuntu"))[0] == 404
    assert srv.get(file_url("Birch", "/modular_kernel_default_json.sh", "birch_br2_ubuntu_develop"))[0] == 200


@check("every script of the folder is served: all but the application's own on each product branch")
def _(srv):
    folder = {n for n in os.listdir(os.path.join(HERE, "scripts")) if n.endswith(".sh")}
    app_own = {"flash_host_storage_capability.sh"}
    offered_when = {"modular_kernel_default_json.sh", "yocto_downloads_url.sh"}

    def scripts_on(repo, branch):
        status, _, data = srv.get(tree_url(repo, branch))
        assert status == 200, (repo, branch, status)
        return {i["path"][1:] for i in json.loads(data)["value"] if i["path"].endswith(".sh")}

    assert scripts_on("QOR_Linux_Tarnwick", "main") == app_own
    branches = {(p["name"], s["branch"]) for p, _, _, s, *_ in storage_entries(catalogue(srv))}
    assert len(branches) >= 5, branches
    for platform, branch in sorted(branches):
        for b in (branch, branch + "_develop"):
            served = scripts_on(platform, b)
            assert served - offered_when == folder - app_own - offered_when, (platform, b, served)


@check("one-file request: percent-encoded values decoded; develop scripts carry their branch")
def _(srv):
    status, _, body = srv.get(ITEMS.format(repo="Aster") +
                              "?path=%2Fflash.sh&version=aster%5Fas7%5Fyocto%5Fdevelop&api-version=7.1%2Dpreview.1")
    assert status == 200 and b'DEMO_BRANCH="aster_as7_yocto_develop"' in body and b"DEMO_DEVELOP=1" in body
    status, _, main_body = srv.get(file_url("Aster", "/flash.sh", "aster_as7_yocto"))
    assert status == 200 and main_body != body


@check("404 bodies carry a message for a missing file, branch, repository and project")
def _(srv):
    cases = [
        (file_url("Aster", "/missing.sh", "aster_as7_yocto"), "/missing.sh"),
        (file_url("Aster", "/flash.sh", "_develop"), "_develop"),
        (file_url("Nowhere", "/flash.sh", "main"), "Nowhere"),
        (tree_url("Aster", "no_such_branch"), "no_such_branch"),
        ("/QOR-Linux/Other/_apis/git/repositories/Aster/items?path=/x&version=main&api-version=" + API, "Other"),
    ]
    for url, word in cases:
        status, headers, data = srv.get(url)
        assert status == 404, (url, status)
        assert headers["content-type"].startswith("application/json")
        assert word in json.loads(data)["message"], data


@check("malformed item queries are refused: unescaped '&' in a value, wrong api-version, duplicates, no path")
def _(srv):
    bad = [
        file_url("Aster", "/flash.sh", "a&b", encode=False),
        ITEMS.format(repo="Aster") + "?path=/flash.sh&version=aster_as7_yocto&api-version=6.0",
        ITEMS.format(repo="Aster") + "?path=/flash.sh&path=/x&version=aster_as7_yocto&api-version=" + API,
        ITEMS.format(repo="Aster") + "?version=aster_as7_yocto&api-version=" + API,
        ITEMS.format(repo="Aster") + "?scopePath=/&versionDescriptor.version=aster_as7_yocto&api-version=" + API,
    ]
    for url in bad:
        status, _, data = srv.get(url)
        assert status == 400 and json.loads(data)["message"], (url, status)
    # an encoded "&" and blank are part of the value: a branch of that name is simply missing
    status, _, data = srv.get(file_url("Aster", "/flash.sh", "a&b c"))
    assert status == 404 and "'a&b c'" in json.loads(data)["message"], data


# ---------------------------------------------------------------- blobs
@check("blob HEAD gives the size; Range bytes=N- gives 206 with the rest; past the end gives 416")
def _(srv):
    *_, st = next(storage_entries(catalogue(srv)))
    path = urlsplit(st["image"]).path
    status, headers, _ = srv.request("HEAD", path)
    size = int(headers["content-length"])
    assert status == 200 and size > 50_000
    status, headers, full = srv.get(path)
    assert status == 200 and len(full) == size
    for offset in (0, 1, size // 2, size - 1):
        status, headers, part = srv.get(path, headers={"Range": f"bytes={offset}-"})
        assert status == 206 and part == full[offset:], offset
        assert headers["content-range"] == f"bytes {offset}-{size - 1}/{size}"
        assert int(headers["content-length"]) == size - offset
    status, _, part = srv.get(path, headers={"x-ms-range": "bytes=10-19"})
    assert status == 206 and part == full[10:20]
    status, headers, _ = srv.get(path, headers={"Range": f"bytes={size}-"})
    assert status == 416 and headers["content-range"] == f"bytes */{size}"
    status, headers, _ = srv.get(path + "x")
    assert status == 404 and headers["x-ms-error-code"] == "BlobNotFound"


@check("every catalogue image is a tar.gz with one top folder; its MD5 document holds its digest")
def _(srv):
    forms = set()
    for cat in (catalogue(srv), catalogue(srv, "main_develop")):
        for *_, st in storage_entries(cat):
            status, _, data = srv.get(urlsplit(st["image"]).path)
            assert status == 200
            with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as tar:
                tops = {m.name.split("/")[0] for m in tar.getmembers()}
                assert len(tops) == 1 and all(not m.name.startswith(("/", "..")) for m in tar.getmembers())
            digest = hashlib.md5(data).hexdigest()
            if not st["imageMD5"]:
                forms.add("none")
                continue
            status, _, doc = srv.get(urlsplit(st["imageMD5"]).path)
            assert status == 200
            text = doc.decode()
            if text == digest:
                forms.add("lower")
            elif text == digest.upper() + "\n":
                forms.add("upper-lf")
            elif text == f"{digest}  {st['image'].rsplit('/', 1)[-1]}\n":
                forms.add("two-column")
            else:
                raise AssertionError(f"unexpected checksum document {text!r} for {st['image']}")
    assert forms == {"lower", "upper-lf", "two-column", "none"}, forms


@check("synthetic and empty blobs; archives are the same in a second server")
def _(srv):
    status, headers, data = srv.get("/blob/test/sized/100000.bin")
    assert status == 200 and len(data) == 100000
    status, _, doc = srv.get("/blob/test/sized/100000.bin.md5")
    assert doc.decode() == hashlib.md5(data).hexdigest()
    status, headers, data = srv.get("/blob/test/empty.bin")
    assert status == 200 and data == b"" and headers["content-length"] == "0"
    *_, st = next(storage_entries(catalogue(srv)))
    other = Server()
    try:
        path = urlsplit(st["image"]).path
        assert srv.get(path)[2] == other.get(path)[2]
    finally:
        other.stop()


# ---------------------------------------------------------------- update store and relay
@check("update store: version without line feed, 66-dash notes, archive with runnable scripts")
def _(srv):
    status, _, version = srv.get("/update/version.txt")
    assert status == 200 and re.fullmatch(rb"v?\d+\.\d+\.\d+", version), version
    status, _, notes = srv.get("/update/RELEASE_NOTE.txt")
    blocks = re.split("-{66}", notes.decode())
    assert status == 200 and len(blocks) >= 5 and "-" * 67 not in notes.decode()
    dated = [b for b in blocks if re.search(r"Version\s*:", b) and re.search(r"Release Date\s*:", b)]
    assert 0 < len(dated) < len(blocks)
    status, _, z = srv.get(f"/update/Tarnwick_{version.decode()}.zip")
    assert status == 200
    with zipfile.ZipFile(io.BytesIO(z)) as zf:
        assert (zf.getinfo("upgrade.sh").external_attr >> 16) & 0o111
        with tempfile.TemporaryDirectory() as d:
            zf.extractall(d)
            record = os.path.join(d, "record.txt")
            env = dict(os.environ, PASSWORD="pw", TARNWICK_DEMO_RECORD=record, TARNWICK_DEMO_PACE="0")
            out = subprocess.run(["/bin/bash", os.path.join(d, "upgrade.sh"), "1.1.0"], env=env,
                                 capture_output=True, text=True, timeout=30).stdout
            assert "Installation completed!" in out
            env.pop("PASSWORD")
            rc = subprocess.run(["/bin/bash", os.path.join(d, "restarter.sh")], env=env, capture_output=True,
                                timeout=30).returncode
            assert rc == 0
            lines = open(record).read().splitlines()
            assert lines == ["upgrade.sh argc=1 args=1.1.0 password=set", "restarter.sh argc=0 args="], lines
    assert srv.get("/update/Tarnwick_v9.9.9.zip")[0] == 404


@check("update control: version text, traversal and failing variants")
def _(srv):
    srv.control("update", {"version": "1.0.13\n", "variant": "traversal"})
    assert srv.get("/update/version.txt")[2] == b"1.0.13\n"
    status, _, z = srv.get("/update/Tarnwick_1.0.13%0A.zip")
    assert status == 200 and "../escaped.txt" in zipfile.ZipFile(io.BytesIO(z)).namelist()
    srv.control("update", {"version": "v2.0.0", "variant": "failing-restarter"})
    with zipfile.ZipFile(io.BytesIO(srv.get("/update/Tarnwick_v2.0.0.zip")[2])) as zf:
        assert b"exit 1" in zf.read("restarter.sh")
    srv.control("reset", {"update": True})
    assert srv.get("/update/version.txt")[2] == b"v1.1.0"


@check("analytics relay records bodies; its status can be switched")
def _(srv):
    body = json.dumps({"clientID": "unknown_user", "eventName": "flash_image", "params": {"debug_mode": 1}})
    status, _, _ = srv.request("POST", "/api/bsp-ga-relay", {"Content-Type": "application/json"}, body.encode())
    assert status == 200
    srv.control("relay", {"status": 500})
    status, _, _ = srv.request("POST", "/api/bsp-ga-relay", {"Content-Type": "application/json"}, b"{}")
    assert status == 500
    events = srv.control("relay")["events"]
    assert events[-2]["json"]["eventName"] == "flash_image" and events[-2]["content_type"] == "application/json"


# ---------------------------------------------------------------- control path
@check("request log counts requests (not control ones) and resets")
def _(srv):
    srv.control("reset", {})
    assert srv.control("requests")["count"] == 0
    srv.get(file_url("QOR_Linux_Tarnwick", "/configuration.json", "main_develop"))
    srv.get("/update/version.txt")
    log = srv.control("requests")
    assert log["count"] == 2 and log["requests"][0]["params"]["version"] == "main_develop"
    assert srv.control("requests?match=version\\.txt")["count"] == 1
    srv.control("reset", {"requests": True})
    assert srv.control("requests")["count"] == 0


@check("fault switches: status for a pattern (limited times), drop after N bytes, reset, delay")
def _(srv):
    srv.control("reset", {})
    path = "/blob/test/sized/200000.bin"
    fid = srv.control("faults", {"match": r"sized/200000\.bin$", "method": "GET", "status": 503, "times": 1})["id"]
    assert srv.get(path)[0] == 503
    assert srv.get(path)[0] == 200
    srv.control("faults", {"match": r"sized/200000\.bin$", "drop_after": 50_000, "times": 1})
    conn = http.client.HTTPConnection("127.0.0.1", srv.port, timeout=20)
    conn.request("GET", path)
    resp = conn.getresponse()
    assert resp.status == 200 and resp.getheader("Content-Length") == "200000"
    try:
        got = resp.read()
        raise AssertionError(f"read {len(got)} bytes without an error")
    except http.client.IncompleteRead as e:
        assert len(e.partial) == 50_000
    conn.close()
    srv.control("faults", {"match": "^/update/version", "reset": True, "times": 1})
    try:
        srv.get("/update/version.txt")
        raise AssertionError("answered despite the reset switch")
    except (ConnectionError, http.client.RemoteDisconnected, http.client.BadStatusLine):
        pass
    srv.control("faults", {"match": "^/update/version", "delay": 0.2, "times": 1})
    assert srv.get("/update/version.txt")[0] == 200
    log = srv.control("requests")["requests"]
    assert [r["fault"] is not None for r in log] == [True, False, True, True, True], log
    assert log[0]["status"] == 503 and log[2]["bytes"] == 50_000 and log[3]["status"] == 0
    assert srv.control("faults")["faults"][0]["id"] == fid
    status, _, _ = srv.request("POST", "/_control/faults", {"Content-Type": "application/json"}, b'{"match": "("}')
    assert status == 400
    srv.control("reset", {})


@check("lying servers: an announced length that is not the blob's, an answer that never ends")
def _(srv):
    srv.control("reset", {})
    path = "/blob/test/sized/200000.bin"
    srv.control("faults", {"match": r"sized/200000\.bin$", "method": "HEAD", "length": 1000})
    status, headers, _ = srv.request("HEAD", path)
    assert status == 200 and headers["content-length"] == "1000", headers
    status, headers, data = srv.get(path)
    assert status == 200 and headers["content-length"] == "200000" and len(data) == 200_000
    srv.control("faults", {"match": r"sized/200000\.bin$", "method": "GET", "endless": True})
    conn = http.client.HTTPConnection("127.0.0.1", srv.port, timeout=20)
    conn.request("GET", path)
    resp = conn.getresponse()
    assert resp.status == 200 and resp.getheader("Content-Length") is None
    got = 0
    while got < 1_000_000:
        piece = resp.read(65536)
        assert piece, f"ended after {got} bytes"
        got += len(piece)
    resp.close()
    conn.close()
    log = logged_when(srv, lambda log: len(log) == 3 and log[2]["status"] == 200 and log[2]["bytes"] >= 1_000_000,
                      "the endless answer's end")
    assert log[2]["fault"] is not None
    srv.control("reset", {})


@check("a blob rewritten under its name: other bytes, ETag, Last-Modified and checksum; reset brings it back")
def _(srv):
    srv.control("reset", {})
    path = "/blob/test/archive/100000.tar.gz"
    _, h1, d1 = srv.get(path)
    srv.control("blob", {"path": "test/archive/100000.tar.gz", "revision": 2})
    _, h2, d2 = srv.get(path)
    assert d1 != d2 and h1["etag"] != h2["etag"] and h1["last-modified"] != h2["last-modified"]
    assert srv.get(path + ".md5")[2].decode() == hashlib.md5(d2).hexdigest()
    assert tarfile.open(fileobj=io.BytesIO(d2)).getnames()[0] == "100000"
    status, headers, part = srv.get(path, headers={"Range": "bytes=1000-"})
    assert status == 206 and part == d2[1000:]
    status, _, _ = srv.request("POST", "/_control/blob", {"Content-Type": "application/json"},
                               json.dumps({"path": "test/sized/1000.bin", "revision": 2}).encode())
    assert status == 400
    srv.control("reset", {})
    assert srv.get(path)[2] == d1


@check("stall and rate switches; ranges are logged; streamed and file-made blobs of any size")
def _(srv):
    srv.control("reset", {})
    path = "/blob/test/sized/300000.bin"
    srv.control("faults", {"match": r"sized/300000\.bin$", "stall_after": 70_000, "times": 1})
    conn = http.client.HTTPConnection("127.0.0.1", srv.port, timeout=1.5)
    conn.request("GET", path, headers={"Range": "bytes=1000-"})
    resp = conn.getresponse()
    assert resp.status == 206 and resp.getheader("Content-Range") == "bytes 1000-299999/300000"
    got = b""
    try:
        while True:
            piece = resp.read1(65536)
            if not piece:
                break
            got += piece
        raise AssertionError("the stalled body ended")
    except TimeoutError:
        pass
    conn.close()
    assert len(got) == 70_000, len(got)
    srv.control("faults", {"match": r"sized/300000\.bin$", "rate": 1_000_000, "times": 1})
    t0 = time.monotonic()
    status, _, data = srv.get(path)
    assert status == 200 and len(data) == 300_000 and time.monotonic() - t0 >= 0.25
    whole = data
    # the stalled request's end is logged once the server saw the client go
    log = logged_when(srv, lambda log: len(log) == 2 and log[0]["status"] != 0, "the stalled request never ended")
    assert [r["range"] for r in log] == ["bytes=1000-", None], log
    assert log[0]["bytes"] == 70_000 and log[0]["fault"] is not None
    # a 5 GB blob is served from a 64 KiB pattern: its tail is the pattern's
    big = 5 * 1024 ** 3 + 17
    status, headers, tail = srv.get(f"/blob/test/sized/{big}.bin", headers={"Range": f"bytes={big - 100_000}-"})
    assert status == 206 and len(tail) == 100_000
    assert tail == (whole[:65536] * 3)[(big - 100_000) % 65536:][:100_000]
    # an archive larger than the in-memory bound is made in the cache folder and served whole or in part
    status, headers, data = srv.get("/blob/test/archive/9000000.tar.gz")
    assert status == 200 and len(data) > 9_000_000
    status, _, doc = srv.get("/blob/test/archive/9000000.tar.gz.md5")
    assert doc.decode() == hashlib.md5(data).hexdigest()
    status, _, part = srv.get("/blob/test/archive/9000000.tar.gz", headers={"Range": "bytes=4000000-"})
    assert status == 206 and part == data[4_000_000:]
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as tar:
        sizes = {m.name: m.size for m in tar.getmembers()}
    assert sizes["9000000/boot.img"] + sizes["9000000/rootfs.ext4"] == 9_000_000, sizes
    srv.control("reset", {})


@check("stall and hang switches: silence (after the headers and N body bytes) until the faults are reset")
def _(srv):
    import select
    import socket

    def open_request(target):
        sock = socket.create_connection(("127.0.0.1", srv.port), timeout=20)
        sock.sendall(f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
        return sock

    def read_until_closed(sock):
        got = b""
        try:
            while True:
                piece = sock.recv(65536)
                if not piece:
                    return got
                got += piece
        except ConnectionResetError:
            return got

    def silent(sock):
        return not select.select([sock], [], [], 0.3)[0]

    srv.control("reset", {})
    srv.control("faults", {"match": r"sized/100000\.bin$", "stall_after": 1000, "times": 1})
    sock = open_request("/blob/test/sized/100000.bin")
    got = b""
    while b"\r\n\r\n" not in got or len(got.split(b"\r\n\r\n", 1)[1]) < 1000:
        piece = sock.recv(65536)
        assert piece, "closed before the stall point"
        got += piece
    head, body = got.split(b"\r\n\r\n", 1)
    assert head.startswith(b"HTTP/1.1 200") and b"Content-Length: 100000" in head, head
    assert len(body) == 1000, len(body)
    assert silent(sock), "bytes came after the stall point"
    srv.control("reset", {"faults": True})
    assert read_until_closed(sock) == b"", "bytes came after the release"
    sock.close()

    srv.control("faults", {"match": "^/update/version", "hang": True, "times": 1})
    sock = open_request("/update/version.txt")
    assert silent(sock), "the held request was answered"
    srv.control("reset", {"faults": True})
    assert read_until_closed(sock) == b"", "the released request was answered"
    sock.close()
    assert srv.get("/update/version.txt")[0] == 200
    log = logged_when(srv, lambda log: len(log) == 3 and log[0]["status"] != 0 and log[1]["fault"] is not None,
                      "the released requests never ended")
    assert [(r["status"], r["bytes"]) for r in log] == [(200, 1000), (0, 0), (200, 6)], log
    srv.control("reset", {})


@check("file overrides replace and delete repository files until reset")
def _(srv):
    srv.control("file", {"repo": "QOR_Linux_Tarnwick", "branch": "main", "path": "/configuration.json",
                         "content": "{not json"})
    srv.control("file", {"repo": "Aster", "branch": "aster_as7_yocto", "path": "/flash.sh", "delete": True})
    assert srv.get(file_url("QOR_Linux_Tarnwick", "/configuration.json", "main"))[2] == b"{not json"
    assert srv.get(file_url("Aster", "/flash.sh", "aster_as7_yocto"))[0] == 404
    listing = json.loads(srv.get(tree_url("Aster", "aster_as7_yocto"))[2])["value"]
    assert "/flash.sh" not in [i["path"] for i in listing]
    srv.control("reset", {"files": True})
    assert srv.get(file_url("Aster", "/flash.sh", "aster_as7_yocto"))[0] == 200


# ---------------------------------------------------------------- simulated scripts
def fetch_scripts(srv, repo, branch, folder):
    listing = json.loads(srv.get(tree_url(repo, branch))[2])["value"]
    for item in listing:
        if item.get("isFolder"):
            continue
        status, _, data = srv.get(file_url(repo, item["path"], branch))
        assert status == 200
        with open(os.path.join(folder, item["path"].replace("/", "")), "wb") as f:
            f.write(data)


def run(folder, script, args, env=None, stdin=""):
    full = dict(os.environ, TARNWICK_DEMO_PACE="0")
    for k in ("PASSWORD", "TARNWICK_DEMO_FAIL", "TARNWICK_DEMO_BOARD", "TARNWICK_DEMO_HOST_STORAGE", "TARNWICK_DEMO_DISKS"):
        full.pop(k, None)
    full.update(env or {})
    # bytes, not text mode: text mode would turn carriage returns into line feeds
    p = subprocess.run(["/bin/bash", os.path.join(folder, script)] + args, cwd=folder, env=full,
                       capture_output=True, input=stdin.encode(), timeout=60)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


@check("build script: progress redraws, final image, success; token only as length and MD5 in the record")
def _(srv):
    with tempfile.TemporaryDirectory() as d:
        fetch_scripts(srv, "Aster", "aster_as7_yocto", d)
        record = os.path.join(d, "record.jsonl")
        modular = os.path.join(d, "modular.json")
        with open(modular, "w") as f:
            json.dump({"USB": {"CONFIG_USB_ACM": {"enabled": "1", "dependencies": []},
                               "CONFIG_X": {"enabled": "0", "dependencies": []}}}, f)
        rc, out, err = run(d, "bsp_build.sh", ["-m", "as7_evk_kirkstone_2g.xml", "-r", "2gb", "-c", modular,
                                               "-k", "s3cr3t-token", "-d", d],
                           {"PASSWORD": "pw", "TARNWICK_DEMO_RECORD": record})
        assert rc == 0, (out, err)
        assert "BSP Build Progress: 37% " in out and "\r" in out and "1 enabled, 1 disabled" in out
        final = re.search(r"Final image generated at:\s*(.*)", out).group(1)
        assert os.path.isfile(final) and out.index("Final image") < out.index("[SUCCESS]")
        assert "s3cr3t-token" not in out + err
        rec = json.loads(open(record).read())
        assert "s3cr3t-token" not in open(record).read()
        assert rec["password"] == "set" and rec["token_md5"] == hashlib.md5(b"s3cr3t-token").hexdigest()
        assert rec["args"][:4] == ["-m", "as7_evk_kirkstone_2g.xml", "-r", "2gb"] and rec["cwd"] == d


@check("build script failures: marker, bare exit, no marker, missing password, bad arguments, simfail manifest")
def _(srv):
    with tempfile.TemporaryDirectory() as d:
        fetch_scripts(srv, "Birch", "birch_br2_lab_yocto", d)
        args = ["-m", "br2_lab_debian12_2g.xml", "-r", "2gb"]
        pw = {"PASSWORD": "pw"}
        rc, out, _ = run(d, "bsp_build.sh", args, dict(pw, TARNWICK_DEMO_FAIL="flash,bsp_build"))
        assert rc == 1 and "[ERROR]" in out and "[SUCCESS]" not in out
        rc, out, _ = run(d, "bsp_build.sh", args, dict(pw, TARNWICK_DEMO_FAIL="bsp_build:exit"))
        assert rc == 2 and "[ERROR]" not in out and "[SUCCESS]" not in out
        rc, out, _ = run(d, "bsp_build.sh", args, dict(pw, TARNWICK_DEMO_FAIL="all:nomarker"))
        assert rc == 0 and "[ERROR]" not in out and "[SUCCESS]" not in out
        rc, out, _ = run(d, "bsp_build.sh", args)
        assert rc == 1 and "[ERROR] sudo" in out
        rc, out, _ = run(d, "bsp_build.sh", ["-m", "x.xml"], pw)
        assert rc == 2 and "-r" in out
        rc, out, _ = run(d, "bsp_build.sh", args + ["-z", "1"], pw)
        assert rc == 2 and "unknown option -z" in out
        rc, out, _ = run(d, "bsp_build.sh", ["-m", "br2_lab_simfail_2g.xml", "-r", "2gb"], pw)
        assert rc == 1 and "[ERROR]" in out


def _interrupt_as_default():
    # bash cannot trap a signal that was ignored when it started, and a run
    # started in the background of a shell passes SIGINT on ignored.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


@check("build script in hang mode stops on SIGINT")
def _(srv):
    with tempfile.TemporaryDirectory() as d:
        fetch_scripts(srv, "Aster", "aster_as7_debian12", d)
        env = dict(os.environ, TARNWICK_DEMO_PACE="0", PASSWORD="pw", TARNWICK_DEMO_FAIL="bsp_build:hang")
        p = subprocess.Popen(["/bin/bash", os.path.join(d, "bsp_build.sh"), "-m", "m.xml", "-r", "8gb"], cwd=d,
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                             start_new_session=True, preexec_fn=_interrupt_as_default)
        line = ""
        while "hang mode" not in line:
            line = p.stdout.readline()
            assert line, "script ended before hanging"
        os.killpg(p.pid, 2)
        rest = p.stdout.read()
        assert p.wait(timeout=10) == 130 and "received SIGINT" in rest


@check("flash script: argument checks, device targets, markers and failure")
def _(srv):
    with tempfile.TemporaryDirectory() as d:
        fetch_scripts(srv, "Aster", "aster_as7_yocto", d)
        img = os.path.join(d, "image")
        os.mkdir(img)
        base = ["-t", d, "-i", img, "-m", "as7.xml", "-r", "2gb", "-s", "emmc", "-o", "download+flash"]
        rc, out, _ = run(d, "flash.sh", base, {"PASSWORD": "pw"})
        assert rc == 0 and "Flash Progress: 50% " in out and "[SUCCESS]" in out and "on-board emmc" in out
        assert out.index("[SUCCESS]") < out.rindex("[INFO]")  # output goes on after the marker
        rc, out, _ = run(d, "flash.sh", base[:9] + ["/dev/sdz"] + base[10:], {"PASSWORD": "pw"})
        assert rc == 0 and "removable disk /dev/sdz (simulated" in out
        disks = os.path.join(d, "disks")
        os.mkdir(disks)
        with open(os.path.join(img, "boot.img"), "wb") as f:
            f.write(b"boot")
        with open(os.path.join(img, "rootfs.ext4"), "wb") as f:
            f.write(b"root")
        rc, out, _ = run(d, "flash.sh", base[:9] + ["/dev/sdz"] + base[10:], {"PASSWORD": "pw", "TARNWICK_DEMO_DISKS": disks})
        assert rc == 1 and "[ERROR] No such disk: /dev/sdz" in out
        open(os.path.join(disks, "sdz"), "wb").close()
        rc, out, _ = run(d, "flash.sh", base[:9] + ["/dev/sdz"] + base[10:], {"PASSWORD": "pw", "TARNWICK_DEMO_DISKS": disks})
        assert rc == 0 and "Wrote 8 bytes to /dev/sdz" in out and "[SUCCESS]" in out
        with open(os.path.join(disks, "sdz"), "rb") as f:
            assert f.read() == b"bootroot"
        rc, out, _ = run(d, "flash.sh", base, {"PASSWORD": "pw", "TARNWICK_DEMO_FAIL": "flash"})
        assert rc == 1 and "[ERROR] Flash failed" in out and "[SUCCESS]" not in out
        rc, out, _ = run(d, "flash.sh", base[:-1] + ["upload"], {"PASSWORD": "pw"})
        assert rc == 2 and "unknown operation" in out
        rc, out, _ = run(d, "flash.sh", base[:3] + [os.path.join(d, "missing")] + base[4:], {"PASSWORD": "pw"})
        assert rc == 1 and "[ERROR] Image not found" in out


@check("detection scripts: board after N polls, host storage flags, host check levels")
def _(srv):
    with tempfile.TemporaryDirectory() as d:
        fetch_scripts(srv, "Aster", "aster_as7_yocto", d)
        args = ["-t", d, "-m", "as7.xml", "-r", "2gb", "-s", "emmc"]
        outs = [run(d, "flash_device_detection.sh", args, {"TARNWICK_DEMO_BOARD": "2"})[1] for _ in range(3)]
        assert ["[SUCCESS]" in o for o in outs] == [False, False, True]
        assert "[SUCCESS]" not in run(d, "flash_device_detection.sh", args, {"TARNWICK_DEMO_BOARD": "absent"})[1]
        assert "[SUCCESS]" in run(d, "flash_device_detection.sh", args, {"TARNWICK_DEMO_BOARD": "connected"})[1]
        status, _, data = srv.get(file_url("QOR_Linux_Tarnwick", "/flash_host_storage_capability.sh", "main"))
        with open(os.path.join(d, "cap.sh"), "wb") as f:
            f.write(data)
        for manifest, env, sd, usb in [("br2_mini_ubuntu_1g.xml", {}, True, True), ("as7.xml", {}, False, False),
                                       ("as7.xml", {"TARNWICK_DEMO_HOST_STORAGE": "usb"}, False, True)]:
            out = run(d, "cap.sh", ["-m", manifest], env)[1]
            assert ("[SUCCESS][HOST SD]" in out, "[SUCCESS][HOST USB]" in out) == (sd, usb), (manifest, out)
        for fail, levels in [("", {"[INFO]"}), ("host_capability_detection:warn", {"[INFO]", "[WARNING]"}),
                             ("host_capability_detection", {"[INFO]", "[ERROR]"})]:
            out = run(d, "host_capability_detection.sh", ["-w", d, "-m", "as7.xml"], {"TARNWICK_DEMO_FAIL": fail})[1]
            assert {t for t in ("[INFO]", "[WARNING]", "[ERROR]") if t in out} == levels, out


@check("kernel defaults: path line with CR LF, JSON document in non-alphabetical order; develop adds a group")
def _(srv):
    for branch, extra in (("aster_as7_yocto", False), ("aster_as7_yocto_develop", True)):
        with tempfile.TemporaryDirectory() as d:
            fetch_scripts(srv, "Aster", branch, d)
            rc, out, _ = run(d, "modular_kernel_default_json.sh", ["-m", "as7_evk_kirkstone_2g.xml"])
            m = re.search(r"^\[PATH\] The kernel-default\.json file at: (.*)\r\n", out, re.M)
            assert rc == 0 and m, out
            doc = json.loads(open(os.path.join(m.group(1), "kernel-default.json")).read())
            keys = list(doc)
            assert keys != sorted(keys) and doc["USB"]["CONFIG_USB_ACM"]["dependencies"] == ["CONFIG_USB_SERIAL"]
            assert ("Experimental (develop)" in doc) == extra
            rc, out, _ = run(d, "modular_kernel_default_json.sh", ["-m", "x.xml"],
                             {"TARNWICK_DEMO_FAIL": "modular_kernel_default_json"})
            assert rc == 1 and "[PATH]" not in out


@check("container script: delete, simulated shell, empty mode; locator lines and package digest")
def _(srv):
    with tempfile.TemporaryDirectory() as d:
        fetch_scripts(srv, "Aster", "aster_as7_yocto", d)
        rc, out, _ = run(d, "bsp_docker_container.sh", ["-t", "delete", "-w", d], {"PASSWORD": "pw"})
        assert rc == 0 and "[SUCCESS] Container" in out
        rc, out, _ = run(d, "bsp_docker_container.sh", ["-t", "delete+enter", "-w", d], {"PASSWORD": "pw"},
                         stdin="ls -la\nexit\n")
        assert rc == 0 and "'ls -la' is not run" in out and "Left container" in out
        rc, out, _ = run(d, "bsp_docker_container.sh", ["-t", "", "-w", d], {"PASSWORD": "pw"})
        assert rc == 0 and "nothing to do" in out
        rc, out, _ = run(d, "bsp_docker_container.sh", ["-t", "delete", "-w", d],
                         {"PASSWORD": "pw", "TARNWICK_DEMO_FAIL": "bsp_docker_container"})
        assert rc == 1
        rc, out, _ = run(d, "yocto_downloads_url.sh", ["-m", "as7_evk_kirkstone_2g.xml"])
        url = re.search(r"^\[URL\] Yocto downloads url at: (.*)$", out, re.M).group(1)
        md5 = re.search(r"^\[MD5\] The md5sum of this file: (.*)$", out, re.M).group(1)
        assert re.search(r"^\[INFO\] The compressed file size of yocto downloads is \d+GB$", out, re.M)
        assert len([l for l in out.splitlines() if "[" in l]) == 3
        status, _, data = srv.get(urlsplit(url).path + "?" + urlsplit(url).query)
        assert status == 200 and hashlib.md5(data).hexdigest() == md5
        with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as tar:
            assert len({m.name.split("/")[0] for m in tar.getmembers()}) == 1


def main():
    srv = Server()
    try:
        for fn in CHECKS:
            try:
                fn(srv)
                results["passed"] += 1
                print(f"[ OK ] {fn.check_name}")
            except Exception:
                results["failed"] += 1
                print(f"[FAIL] {fn.check_name}")
                traceback.print_exc(file=sys.stdout)
        rc, out = srv.stop()
        srv = None
        if rc != 0:
            results["failed"] += 1
            print(f"[FAIL] server exit status on SIGTERM: {rc}\n{out[-2000:]}")
        else:
            results["passed"] += 1
            print("[ OK ] server ends with status 0 on SIGTERM and logged one line per request")
            assert re.search(r"^GET /update/version\.txt 200$", out, re.M)
    finally:
        if srv is not None:
            srv.stop()
    print(f"{results['passed']} passed, {results['failed']} failed")
    return 0 if results["failed"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
