"""Deterministic archives of the demo services: image archives, the Yocto
source-downloads package, synthetic blobs of any size and the update archive.

Every byte depends only on the names involved, so two runs of the server serve
identical blobs (and identical checksums)."""

import gzip
import hashlib
import io
import random
import tarfile
import zipfile

FIXED_MTIME = 1_700_000_000  # 2023-11-14, any fixed moment will do

MD5_SUFFIXES = {
    "lower": ".md5",            # 32 lower-case digits, no line feed
    "upper-lf": ".MD5.txt",     # upper-case digits and a line feed
    "two-column": ".md5sum",    # "digest  file name\n" as md5sum writes it
}


class Blob:
    """One blob of a container, held in memory."""

    def __init__(self, name, data, content_type="application/octet-stream"):
        self.name = name            # last "/" part, the file name the app keeps
        self.data = data
        self.content_type = content_type
        self.md5 = hashlib.md5(data).hexdigest()
        self.etag = '"0x8DB' + self.md5[:12].upper() + '"'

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


def _rng(seed_text):
    return random.Random(hashlib.sha256(seed_text.encode()).digest())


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


def image_archive(blob_path, payload_size, description):
    """A prebuilt image archive: one top folder with a partition image, a boot
    image and a flash layout text. The random payload keeps its size after gzip."""
    file_name = blob_path.rsplit("/", 1)[-1]
    stem = file_name[: -len(".tar.gz")] if file_name.endswith(".tar.gz") else file_name
    rng = _rng(blob_path)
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


_SYNTH_BLOCK = _rng("synthetic-block").randbytes(65536)


def synthetic_blob(size):
    """A blob of exactly `size` bytes whose byte i is _SYNTH_BLOCK[i % 65536]."""
    reps, rest = divmod(size, len(_SYNTH_BLOCK))
    return Blob(f"{size}.bin", _SYNTH_BLOCK * reps + _SYNTH_BLOCK[:rest])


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
