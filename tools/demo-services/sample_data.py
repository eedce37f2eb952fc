"""Sample catalogue, GUI settings and update-store texts of the demo services.

Everything here is invented. The catalogue is shaped to exercise every rule the
app and the page apply to it: locked entries on every level that can carry a lock
(including a locked first platform and a board whose systems are all locked),
"LATEST" next to "V"-numbered releases in an order the page must re-sort, releases
without prebuilt images, a Yocto system, systems that need a repository token,
branches with and without kernel-module defaults, several RAM sizes and storage
types, and checksum documents in every form the download job meets.
"""

import copy
import json

APP_REPO = "QOR_Linux_Tarnwick"
APP_BRANCHES = ("main", "main_develop")

# Checksum document forms (see archives.Blob.md5_document).
MD5_LOWER = "lower"          # 32 lower-case digits, nothing else
MD5_UPPER_LF = "upper-lf"    # upper-case digits followed by a line feed
MD5_TWO_COLUMN = "two-column"  # "digest  file name" as md5sum writes it (never matches)
MD5_NONE = "none"            # the storage entry has an empty imageMD5

# One row per storage entry that has a prebuilt image:
# (storage type, approximate payload bytes, checksum form, with sbom/release pages)
def _st(kind, size=100_000, md5=MD5_LOWER, pages=True):
    return {"type": kind, "size": size, "md5": md5, "pages": pages}


def _ver(name, image=None, bsp=None):
    v = {"name": name}
    if image is not None:
        v["image"] = image          # list of (ram name, [storage rows])
    if bsp is not None:
        v["bsp"] = bsp              # list of (ram name, manifest)
    return v


# The catalogue of the "main" branch. Names are as the document spells them.
CATALOGUE = {
    "lock": False,
    "platform": [
        {
            # A locked first platform: the page must skip it and choose the next one.
            "name": "Dune", "lock": True,
            "chipset": [{"name": "DN1", "product": [{"name": "DN1-Ref", "osDistro": [
                {"name": "Debian 12", "branch": "dune_dn1_debian12", "azureToken": False,
                 "version": [_ver("V1.0.0", image=[("2GB", [_st("eMMC")])],
                                  bsp=[("2GB", "dn1_ref_debian12_2g.xml")])]}]}]}],
        },
        {
            "name": "Aster",
            "chipset": [
                {"name": "AS7", "product": [
                    {"name": "AS7-EVK", "osDistro": [
                        {
                            # Yocto system: source-downloads cache offered; modular branch.
                            # Release order in the document is deliberately unsorted.
                            "name": "Yocto 4.0 Kirkstone", "branch": "aster_as7_yocto", "azureToken": False,
                            "modular": True, "yocto": True,
                            "version": [
                                _ver("V1.0.0", bsp=[("2GB", "as7_evk_kirkstone_2g.xml"),
                                                    ("4GB", "as7_evk_kirkstone_4g.xml")]),
                                _ver("LATEST",
                                     image=[("2GB", [_st("eMMC"), _st("SD", md5=MD5_UPPER_LF)]),
                                            ("4GB", [_st("eMMC", size=1_000_000)])],
                                     bsp=[("2GB", "as7_evk_kirkstone_2g.xml"),
                                          ("4GB", "as7_evk_kirkstone_4g.xml")]),
                                _ver("V1.10.0",
                                     image=[("2GB", [_st("eMMC"), _st("SD")]),
                                            ("4GB", [_st("eMMC", md5=MD5_NONE)])],
                                     bsp=[("2GB", "as7_evk_kirkstone_2g.xml"),
                                          ("4GB", "as7_evk_kirkstone_4g.xml")]),
                                _ver("V1.2.3",
                                     image=[("2GB", [_st("eMMC", md5=MD5_TWO_COLUMN), _st("SD", pages=False)])],
                                     bsp=[("2GB", "as7_evk_kirkstone_2g.xml")]),
                            ],
                        },
                        {
                            # Token-required system without kernel-module defaults.
                            "name": "Debian 12", "branch": "aster_as7_debian12", "azureToken": True,
                            "version": [
                                _ver("V2.1.0", image=[("8GB", [_st("eMMC"), _st("NVMe"), _st("USB")])],
                                     bsp=[("8GB", "as7_evk_debian12_8g.xml")]),
                                _ver("V2.0.0", image=[("4GB", [_st("eMMC")]), ("8GB", [_st("eMMC")])],
                                     bsp=[("4GB", "as7_evk_debian12_4g.xml"),
                                          ("8GB", "as7_evk_debian12_8g.xml")]),
                            ],
                        },
                    ]},
                    {"name": "AS7-SOM", "lock": True, "osDistro": [
                        {"name": "Debian 12", "branch": "aster_as7_debian12", "azureToken": True,
                         "version": [_ver("V2.1.0", image=[("8GB", [_st("eMMC")])],
                                          bsp=[("8GB", "as7_som_debian12_8g.xml")])]}]},
                ]},
                {"name": "AS9", "lock": True, "product": [
                    {"name": "AS9-EVK", "osDistro": [
                        {"name": "Debian 12", "branch": "aster_as9_debian12", "azureToken": True,
                         "version": [_ver("V0.9.0", bsp=[("16GB", "as9_evk_debian12_16g.xml")])]}]}]},
            ],
        },
        {
            "name": "Birch",
            "chipset": [{"name": "BR2", "product": [
                {"name": "BR2-Mini", "osDistro": [
                    {
                        # Development-only images (warning from gui_setting.json);
                        # kernel-module defaults only on the develop branch.
                        "name": "Ubuntu 22.04 Desktop", "branch": "birch_br2_ubuntu", "azureToken": False,
                        "modular_develop_only": True,
                        "version": [
                            _ver("LATEST", image=[("1GB", [_st("SD")])], bsp=[("1GB", "br2_mini_ubuntu_1g.xml")]),
                            _ver("V3.0.0", image=[("1GB", [_st("SD"), _st("USB")]),
                                                  ("2GB", [_st("SD"), _st("eMMC")])],
                                 bsp=[("1GB", "br2_mini_ubuntu_1g.xml"), ("2GB", "br2_mini_ubuntu_2g.xml")]),
                        ],
                    },
                    {"name": "Android 13", "lock": True, "branch": "birch_br2_android", "azureToken": True,
                     "version": [_ver("V1.0.0", image=[("2GB", [_st("eMMC")])],
                                      bsp=[("2GB", "br2_mini_android_2g.xml")])]},
                ]},
                {"name": "BR2-Lab", "osDistro": [
                    {
                        # Its manifests carry "simfail": the simulated build and flash fail there.
                        "name": "Yocto 5.0 Scarthgap", "branch": "birch_br2_lab_yocto", "azureToken": False,
                        "yocto": True,
                        "version": [_ver("V0.1.0", image=[("2GB", [_st("SD")])],
                                         bsp=[("2GB", "br2_lab_simfail_2g.xml")])],
                    },
                    {
                        # A release with only "LATEST": the download flow offers nothing here.
                        "name": "Debian 12", "branch": "birch_br2_lab_debian12", "azureToken": False,
                        "version": [_ver("LATEST", image=[("2GB", [_st("SD")])],
                                         bsp=[("2GB", "br2_lab_debian12_2g.xml")])],
                    },
                ]},
            ]}],
        },
        {
            # Every system of this board is locked: selection shows none available.
            "name": "Cobalt",
            "chipset": [{"name": "CB1", "product": [{"name": "CB1-Gateway", "osDistro": [
                {"name": "OpenWrt 23.05", "lock": True, "branch": "cobalt_cb1_openwrt", "azureToken": False,
                 "version": [_ver("V1.0.0", image=[("512MB", [_st("SPI-NOR", size=60_000)])],
                                  bsp=[("512MB", "cb1_gateway_openwrt_512m.xml")])]}]}]}],
        },
    ],
}


def _develop_variant(cat):
    """The develop branch's catalogue: a pre-release on top, so the two are told apart."""
    dev = copy.deepcopy(cat)
    aster_yocto = dev["platform"][1]["chipset"][0]["product"][0]["osDistro"][0]
    aster_yocto["version"].insert(1, _ver(
        "V1.11.0", image=[("2GB", [_st("eMMC")])], bsp=[("2GB", "as7_evk_kirkstone_2g.xml")]))
    debian = dev["platform"][1]["chipset"][0]["product"][0]["osDistro"][1]
    debian["version"].insert(0, _ver("V2.2.0", image=[("8GB", [_st("eMMC")])],
                                     bsp=[("8GB", "as7_evk_debian12_8g.xml")]))
    return dev


def slug(text):
    out = []
    for ch in text.lower():
        out.append(ch if ch.isalnum() else "-")
    s = "".join(out)
    while "--" in s:
        s = s.replace("--", "-")
    return s.strip("-")


def walk_storage(cat):
    """Yields (platform, chipset, product, system, version, ram, storage row) for every image."""
    for p in cat["platform"]:
        for c in p.get("chipset", []):
            for b in c.get("product", []):
                for s in b.get("osDistro", []):
                    for v in s.get("version", []):
                        for ram, rows in v.get("image", []):
                            for row in rows:
                                yield p, c, b, s, v, ram, row


def blob_name(p, b, s, v, ram, row):
    """Blob path inside the "images" container, and the archive's file name."""
    fname = f"{slug(b['name'])}_{v['name']}_{ram.lower()}_{slug(row['type'])}.tar.gz"
    return f"{slug(p['name'])}/{slug(b['name'])}/{slug(s['name'])}/{v['name']}/{ram.lower()}/{fname}"


def render_catalogue(cat, base, blobs):
    """The JSON document as the app receives it; `blobs` maps a blob path to its Blob."""
    def storage_entry(p, b, s, v, ram, row):
        name = blob_name(p, b, s, v, ram, row)
        blob = blobs[f"images/{name}"]
        entry = {"type": row["type"], "image": f"{base}/blob/images/{name}"}
        entry["imageMD5"] = "" if row["md5"] == MD5_NONE else f"{base}/blob/images/{name}{blob.md5_suffix(row['md5'])}"
        if row["pages"]:
            page_id = slug(f"{b['name']} {s['name']} {v['name']} {ram} {row['type']}")
            entry["sbom"] = f"{base}/pages/sbom/{page_id}.html"
            entry["release"] = f"{base}/pages/release/{page_id}.html"
        else:
            entry["sbom"] = ""
            entry["release"] = ""
        return entry

    doc = {"lock": cat.get("lock", False), "platform": []}
    for p in cat["platform"]:
        pd = {"name": p["name"]}
        if "lock" in p:
            pd["lock"] = p["lock"]
        pd["chipset"] = []
        for c in p.get("chipset", []):
            cd = {"name": c["name"]}
            if "lock" in c:
                cd["lock"] = c["lock"]
            cd["product"] = []
            for b in c.get("product", []):
                bd = {"name": b["name"]}
                if "lock" in b:
                    bd["lock"] = b["lock"]
                bd["osDistro"] = []
                for s in b.get("osDistro", []):
                    sd = {"name": s["name"]}
                    if "lock" in s:
                        sd["lock"] = s["lock"]
                    sd["branch"] = s["branch"]
                    sd["azureToken"] = s["azureToken"]
                    sd["version"] = []
                    for v in s.get("version", []):
                        vd = {"name": v["name"]}
                        if "image" in v:
                            vd["image"] = {"ramSize": [
                                {"name": ram, "storage": [storage_entry(p, b, s, v, ram, row) for row in rows]}
                                for ram, rows in v["image"]]}
                        if "bsp" in v:
                            vd["bsp"] = {"ramSize": [{"name": ram, "manifestXML": m} for ram, m in v["bsp"]]}
                        sd["version"].append(vd)
                    bd["osDistro"].append(sd)
                cd["product"].append(bd)
            pd["chipset"].append(cd)
        doc["platform"].append(pd)
    return json.dumps(doc, indent=2, ensure_ascii=False) + "\n"


def catalogue_for(branch):
    return _develop_variant(CATALOGUE) if branch.endswith("_develop") else CATALOGUE


def all_catalogues():
    return [CATALOGUE, _develop_variant(CATALOGUE)]


def product_branches():
    """{platform name: {branch: system record}} over the main and develop catalogues."""
    out = {}
    for cat in all_catalogues():
        for p in cat["platform"]:
            for c in p.get("chipset", []):
                for b in c.get("product", []):
                    for s in b.get("osDistro", []):
                        out.setdefault(p["name"], {})[s["branch"]] = s
    return out


def gui_settings(branch):
    dev = branch.endswith("_develop")
    tag = "[develop] " if dev else ""
    doc = {
        "image_dev_only": {
            "ubuntu": {
                "en-US": tag + "Images of Ubuntu systems are meant for development and evaluation only. "
                               "Do not ship them in products.",
                "zh-TW": tag + "Ubuntu 系統的映像僅供開發與評估使用，請勿用於量產產品。",
                "zh-CN": tag + "Ubuntu 系统的镜像仅供开发与评估使用，请勿用于量产产品。",
                "ja-JP": tag + "Ubuntu システムのイメージは開発・評価専用です。製品には使用しないでください。",
            },
            # Matches "Yocto 5.0 Scarthgap" only; has no Korean text, so ko-KR shows nothing.
            "scarthgap": {
                "en-US": tag + "Scarthgap images are preview builds.",
                "zh-TW": tag + "Scarthgap 映像為預覽版本。",
            },
            # Never matches a system of the sample catalogue.
            "rtos": {"en-US": "RTOS images are for lab use only."},
        },
        "channel": "develop" if dev else "main",
    }
    return json.dumps(doc, indent=2, ensure_ascii=False) + "\n"


DASHES = "-" * 66

RELEASE_NOTES = f"""Version: 1.1.0
Release Date: 2025-03-18

**New Features**
1. Kernel module selection for customised builds.
2. Pre-fetched Yocto source downloads for faster first builds.

**Enhancement**
1. Resumable image downloads retry with growing pauses.

**Bug Fix**
1. The flash page keeps the chosen removable disk after a refresh.
{DASHES}
Version: 1.0.15
Release Date: 2025-02-03
**Bug Fix**
1.   Release labels sort numerically (V1.10.0 after V1.2.3).
**New Features**
1. Notification panel for newly published images.
**Bug Fix**
2. Cancelled builds no longer stay "Processing" on the dashboard.
{DASHES}
Version: 1.0.14
Internal candidate without a release date; not published.

**Enhancement**
1. This block must not be listed.
{DASHES}
Maintenance notes for the update store. No version here.
{DASHES}
Version: 1.0.13
Release Date: 2024-12-09

**New Features**
1. First public release.
{DASHES}
Version: 1.0.12
Release Date: 2024-11-20

**Bug Fix**
1. Older than the running version; never listed.
"""

DEFAULT_UPDATE_VERSION = "v1.1.0"
