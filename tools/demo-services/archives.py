"""Deterministic archives of the demo services: image archives, the Yocto
source-downloads package, synthetic blobs of any size and the update archive.

Every byte depends only on the names involved, so two runs of the server serve
identical blobs (and identical checksums)."""

import gzip
import hashlib
import io
import os
import random
import tarfile
import threading
import zipfile

FIXED_MTIME = 1_700_000_000  # 2023-11-14, any fixed moment will do

MD5_SUFFIXES = {
    "lower": ".md5",            # 32 lower-case digits, no line feed
    "upper-lf": ".MD5.txt",     # upper-case digits and a line feed
    "two-column": ".md5sum",    # "digest  file name\n" as md5sum writes it
}


def _rng(seed_text):
    return random.Random(hashlib.sha256(seed_text.encode()).digest())


_SYNTH_BLOCK = _rng("synthetic-block").randbytes(65536)
# Sixteen blocks in a row: any run of up to 15 blocks starting anywhere in a
# block is one slice of it.
_SYNTH_RUN = _SYNTH_BLOCK * 16


class Blob:
    """One blob of a container, held in memory (small ones)."""

    def __init__(self, name, data, content_type="application/octet-stream"):
        self.name = name            # last "/" part, the file name the app keeps
        self.data = data
        self.content_type = content_type
        self.md5 = hashlib.md5(data).hexdigest()
        self.etag = '"0x8DB' + self.md5[:12].upper() + '"'

    @property
    def size(self):
        return len(self.data)

    def chunks(self, start, end, chunk=65536):
        """The bytes start..end (inclusive) in pieces."""
        view = memoryview(self.data)
        pos = start
        while pos <= end:
            stop = min(end + 1, pos + chunk)
            yield view[pos:stop]
            pos = stop

    def file(self):
        """An open file holding the bytes (for sendfile), or None."""
        return None

    def md5_suffix(self, form):
        return MD5_SUFFIXES[form]

    def md5_document(self, form):
        if form == "lower":
            return self.md5
        if form == "upper-lf":
            return self.md5.upper() + "\n"
        if form == "two-column":
            return f"{self.md5}  {self.name}\n"
        raise KeyError(form)


class PatternBlob(Blob):
    """A blob of any size whose byte i is _SYNTH_BLOCK[i % 65536], streamed from
    that block: nothing of its size is ever held in memory. Its digest is
    computed when first asked for."""

    def __init__(self, name, size):
        self.name = name
        self._size = size
        self.content_type = "application/octet-stream"
        self._md5 = None
        self._lock = threading.Lock()
        self.etag = f'"0x8DB{size:012X}"'

    @property
    def size(self):
        return self._size

    @property
    def md5(self):
        with self._lock:
            if self._md5 is None:
                h = hashlib.md5()
                for piece in self.chunks(0, self._size - 1, len(_SYNTH_RUN)):
                    h.update(piece)
                self._md5 = h.hexdigest()
            return self._md5

    def chunks(self, start, end, chunk=len(_SYNTH_RUN)):
        run = memoryview(_SYNTH_RUN)
        block = len(_SYNTH_BLOCK)
        pos = start
        while pos <= end:
            phase = pos % block
            take = min(end + 1 - pos, chunk, len(_SYNTH_RUN) - phase)
            yield run[phase:phase + take]
            pos += take


class FileBlob(Blob):
    """A large blob made once into a file of the cache folder (by `make`, which
    writes to a file object) the first time it is needed, then served from that
    file with sendfile."""

    def __init__(self, name, path, make, content_type="application/gzip"):
        self.name = name
        self.path = path
        self._make = make
        self.content_type = content_type
        self._lock = threading.Lock()
        self._md5 = None
        self._size = None

    def _ensure(self):
        with self._lock:
            if self._size is not None:
                return
            digest_path = self.path + ".md5"
            if not (os.path.exists(self.path) and os.path.exists(digest_path)):
                os.makedirs(os.path.dirname(self.path), exist_ok=True)
                tmp = f"{self.path}.{os.getpid()}.{threading.get_ident()}.tmp"
                with open(tmp, "wb") as raw:
                    writer = _DigestWriter(raw)
                    self._make(writer)
                with open(digest_path + ".tmp", "w") as f:
                    f.write(writer.md5.hexdigest())
                os.replace(tmp, self.path)
                os.replace(digest_path + ".tmp", digest_path)
            with open(digest_path) as f:
                self._md5 = f.read().strip()
            self._size = os.path.getsize(self.path)

    @property
    def size(self):
        self._ensure()
        return self._size

    @property
    def md5(self):
        self._ensure()
        return self._md5

    @property
    def etag(self):
        return '"0x8DB' + self.md5[:12].upper() + '"'

    def chunks(self, start, end, chunk=1 << 20):
        self._ensure()
        with open(self.path, "rb") as f:
            f.seek(start)
            left = end + 1 - start
            while left > 0:
                piece = f.read(min(chunk, left))
                if not piece:
                    return
                left -= len(piece)
                yield piece

    def file(self):
        self._ensure()
        return open(self.path, "rb")


class StaticBlob(FileBlob):
    """A file that is there already (benchmarks), served with sendfile; its
    digest is computed when first asked for."""

    def __init__(self, name, path):
        super().__init__(name, path, None, "application/octet-stream")

    def _ensure(self):
        with self._lock:
            if self._size is None:
                self._size = os.path.getsize(self.path)

    @property
    def md5(self):
        self._ensure()
        with self._lock:
            if self._md5 is None:
                h = hashlib.md5()
                with open(self.path, "rb") as f:
                    for piece in iter(lambda: f.read(1 << 20), b""):
                        h.update(piece)
                self._md5 = h.hexdigest()
            return self._md5

    @property
    def etag(self):
        self._ensure()
        return f'"0x8DB{self._size:012X}"'


class _DigestWriter:
    """A write-only file object that also feeds MD5."""

    def __init__(self, raw):
        self.raw = raw
        self.md5 = hashlib.md5()

    def write(self, data):
        self.md5.update(data)
        return self.raw.write(data)

    def flush(self):
        self.raw.flush()


def _tar_gz(members):
    """members: list of (path, bytes or None for a folder, mode)."""
    raw = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=6) as gz:
        with tarfile.open(fileobj=gz, mode="w", format=tarfile.GNU_FORMAT) as tar:
            for path, data, mode in members:
                info = tarfile.TarInfo(path)
                info.mtime = FIXED_MTIME
                info.uid = info.gid = 0
                info.uname = info.gname = "root"
                info.mode = mode
                if data is None:
                    info.type = tarfile.DIRTYPE
                    tar.addfile(info)
                else:
                    info.size = len(data)
                    tar.addfile(info, io.BytesIO(data))
    return raw.getvalue()


def image_archive(blob_path, payload_size, description, revision=1):
    """A prebuilt image archive: one top folder with a partition image, a boot
    image and a flash layout text. The random payload keeps its size after gzip.
    Another revision is the blob rewritten under the same name: other bytes."""
    file_name = blob_path.rsplit("/", 1)[-1]
    stem = file_name[: -len(".tar.gz")] if file_name.endswith(".tar.gz") else file_name
    rng = _rng(blob_path if revision == 1 else f"{blob_path}@{revision}")
    boot = rng.randbytes(max(1024, payload_size // 8))
    rootfs = rng.randbytes(max(1024, payload_size - len(boot)))
    layout = (
        f"# Flash layout of {stem}\n"
        f"# {description}\n"
        "partition  offset      file\n"
        f"boot       0x00100000  boot.img ({len(boot)} bytes)\n"
        f"rootfs     0x04000000  rootfs.ext4 ({len(rootfs)} bytes)\n"
    ).encode()
    members = [
        (f"{stem}/", None, 0o755),
        (f"{stem}/boot.img", boot, 0o644),
        (f"{stem}/rootfs.ext4", rootfs, 0o644),
        (f"{stem}/flash_layout.txt", layout, 0o644),
    ]
    return Blob(file_name, _tar_gz(members), "application/gzip")


def yocto_package(system_slug, payload_size=500_000):
    """The source-downloads package: a top folder (dropped when unpacked with
    --strip-components=1) holding what a Yocto "downloads" folder holds."""
    file_name = f"yocto-downloads-{system_slug}.tar.gz"
    top = f"yocto-downloads-{system_slug}"
    rng = _rng(file_name)
    names = ["busybox-1.36.1.tar.bz2", "linux-firmware-20240220.tar.xz", "openssl-3.0.13.tar.gz",
             "zlib-1.3.1.tar.xz", "u-boot-2024.01.tar.bz2"]
    per = payload_size // len(names)
    members = [(f"{top}/", None, 0o755), (f"{top}/git2/", None, 0o755)]
    for n in names:
        members.append((f"{top}/{n}", rng.randbytes(per), 0o644))
        members.append((f"{top}/{n}.done", b"", 0o644))
    members.append((f"{top}/git2/example.org.kernel.linux-stable.git.tar.gz", rng.randbytes(per // 2), 0o644))
    return Blob(file_name, _tar_gz(members), "application/gzip")


def synthetic_blob(size):
    """A blob of exactly `size` bytes whose byte i is _SYNTH_BLOCK[i % 65536]."""
    return PatternBlob(f"{size}.bin", size)


class _PatternReader:
    """A read-only file object over `size` bytes of a seeded random stream."""

    def __init__(self, seed_text, size):
        self._rng = _rng(seed_text)
        self._left = size

    def read(self, n=-1):
        if n is None or n < 0 or n > self._left:
            n = self._left
        self._left -= n
        return self._rng.randbytes(n)


def write_large_image_archive(out, blob_path, payload_size, description):
    """A prebuilt image archive of a realistic size written to `out`: the same
    members as image_archive, with a payload of `payload_size` random bytes from
    a seed (never held in memory whole). gzip stores rather than compresses:
    random bytes would not shrink, and making it takes seconds, not minutes."""
    file_name = blob_path.rsplit("/", 1)[-1]
    stem = file_name[: -len(".tar.gz")] if file_name.endswith(".tar.gz") else file_name
    boot_size = payload_size // 8
    rootfs_size = payload_size - boot_size
    layout = (
        f"# Flash layout of {stem}\n"
        f"# {description}\n"
        "partition  offset      file\n"
        f"boot       0x00100000  boot.img ({boot_size} bytes)\n"
        f"rootfs     0x04000000  rootfs.ext4 ({rootfs_size} bytes)\n"
    ).encode()
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=0, compresslevel=0) as gz:
        with tarfile.open(fileobj=gz, mode="w", format=tarfile.GNU_FORMAT, bufsize=1 << 20) as tar:
            def member(path, size, mode, fileobj=None):
                info = tarfile.TarInfo(path)
                info.mtime = FIXED_MTIME
                info.uid = info.gid = 0
                info.uname = info.gname = "root"
                info.mode = mode
                if size is None:
                    info.type = tarfile.DIRTYPE
                    tar.addfile(info)
                else:
                    info.size = size
                    tar.addfile(info, fileobj)
            member(f"{stem}/", None, 0o755)
            member(f"{stem}/boot.img", boot_size, 0o644, _PatternReader(blob_path + "/boot", boot_size))
            member(f"{stem}/rootfs.ext4", rootfs_size, 0o644, _PatternReader(blob_path + "/rootfs", rootfs_size))
            member(f"{stem}/flash_layout.txt", len(layout), 0o644, io.BytesIO(layout))


def realistic_size(blob_path):
    """A payload size between 200 and 600 MB, fixed for each blob name."""
    return 200_000_000 + _rng(blob_path + "/size").randrange(400_000_000)


UPGRADE_SH = r"""#!/bin/bash
# Simulated installer of the demo update store. It installs nothing: it prints
# what an installer prints and records how it was called.
version="${1:-}"
pace="${TARNWICK_DEMO_PACE:-0}"
nap() { [ "$pace" = 0 ] || sleep "$(awk -v s="$1" -v p="$pace" 'BEGIN{printf "%.3f", s*p}')"; }
if [ -n "${TARNWICK_DEMO_RECORD:-}" ]; then
  if [ -n "${PASSWORD+x}" ] && [ -n "$PASSWORD" ]; then pw=set; else pw=unset; fi
  printf 'upgrade.sh argc=%d args=%s password=%s\n' "$#" "$*" "$pw" >> "$TARNWICK_DEMO_RECORD"
fi
echo "Installing Tarnwick ${version} (simulated, nothing is changed)"
for step in "Checking package" "Stopping services" "Copying files" "Updating desktop entry"; do
  echo "[INFO] ${step}..."
  nap 0.4
done
@@COMPLETION@@
exit 0
"""

RESTARTER_SH = r"""#!/bin/bash
# Simulated restart script of the demo update store: it starts nothing.
if [ -n "${TARNWICK_DEMO_RECORD:-}" ]; then
  printf 'restarter.sh argc=%d args=%s\n' "$#" "$*" >> "$TARNWICK_DEMO_RECORD"
fi
echo "Restarting Tarnwick (simulated: no program is started)"
exit @@EXIT@@
"""


def update_zip(variant):
    """The update archive. Variants: "normal"; "no-completion" (the installer never
    prints the completion line); "failing-restarter" (the restart script exits 1);
    "traversal" (an extra entry "../escaped.txt" that must never be written)."""
    completion = 'echo "Installation completed!"' if variant != "no-completion" else 'echo "[WARN] finished without confirmation"'
    upgrade = UPGRADE_SH.replace("@@COMPLETION@@", completion).encode()
    restarter = RESTARTER_SH.replace("@@EXIT@@", "1" if variant == "failing-restarter" else "0").encode()
    raw = io.BytesIO()
    with zipfile.ZipFile(raw, "w", zipfile.ZIP_DEFLATED) as z:
        def add(name, data, mode):
            info = zipfile.ZipInfo(name, date_time=(2025, 3, 18, 12, 0, 0))
            info.external_attr = (0o100000 | mode) << 16
            info.create_system = 3  # Unix, so the mode bits are read
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
        if variant == "traversal":
            add("../escaped.txt", b"this file must not be written outside the destination\n", 0o644)
        add("upgrade.sh", upgrade, 0o755)
        add("restarter.sh", restarter, 0o755)
        add("README.txt", b"Tarnwick update package (demo services)\n", 0o644)
        folder = zipfile.ZipInfo("share/", date_time=(2025, 3, 18, 12, 0, 0))
        folder.external_attr = (0o040000 | 0o755) << 16 | 0x10
        folder.create_system = 3
        z.writestr(folder, b"")
        add("share/tarnwick.desktop", b"[Desktop Entry]\nName=Tarnwick\nExec=tarnwick\nType=Application\n", 0o644)
    return raw.getvalue()
