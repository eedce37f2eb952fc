"""Repositories of the simulated Git items service.

The application repository holds the catalogue, the GUI settings and the host
storage capability script; each platform has a product repository whose
branches (one per system branch of the catalogue, plus its "_develop" twin)
hold the simulated provisioning scripts. Develop branches differ visibly: their
scripts announce the branch, and their catalogue carries extra releases."""

import hashlib
import os

import sample_data

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "scripts")

PRODUCT_SCRIPTS = ("bsp_build.sh", "flash.sh", "flash_device_detection.sh", "host_capability_detection.sh",
                   "bsp_docker_container.sh")


def yocto_systems():
    """Slugs of the Yocto systems, each with its own source-downloads package."""
    out = []
    for branches in sample_data.product_branches().values():
        for system in branches.values():
            if system.get("yocto"):
                s = sample_data.slug(system["name"])
                if s not in out:
                    out.append(s)
    return out


def _template(name):
    with open(os.path.join(SCRIPTS, name), encoding="utf-8") as f:
        return f.read()


def render_script(name, branch, base, pace, extra=None):
    text = _template(name)
    prelude = _template("prelude.bash")
    text = text.replace("# @@PRELUDE@@\n", prelude, 1)
    values = {
        "@@SCRIPT@@": name,
        "@@BRANCH@@": branch,
        "@@DEVELOP@@": "1" if branch.endswith("_develop") else "0",
        "@@BASE_URL@@": base,
        "@@PACE@@": f"{pace:g}",
    }
    values.update(extra or {})
    for k, v in values.items():
        text = text.replace(k, v)
    return text.encode()


def _readme(platform, branch):
    return (f"# {platform} provisioning scripts ({branch})\n\n"
            "Simulated scripts of the Tarnwick demo services. They print what the real scripts\n"
            "print and never touch disks, containers or sudo.\n").encode()


def build(base, pace, blobs):
    repos = {sample_data.APP_REPO: {}}
    for branch in sample_data.APP_BRANCHES:
        repos[sample_data.APP_REPO][branch] = {
            "/configuration.json": sample_data.render_catalogue(
                sample_data.catalogue_for(branch), base, blobs).encode(),
            "/gui_setting.json": sample_data.gui_settings(branch).encode(),
            "/flash_host_storage_capability.sh": render_script("flash_host_storage_capability.sh", branch, base, pace),
        }
    for platform, branches in sample_data.product_branches().items():
        repo = repos.setdefault(platform, {})
        for main_branch, system in branches.items():
            for branch in (main_branch, main_branch + "_develop"):
                develop = branch.endswith("_develop")
                files = {}
                for name in PRODUCT_SCRIPTS:
                    files["/" + name] = render_script(name, branch, base, pace)
                if system.get("modular") or (develop and system.get("modular_develop_only")):
                    files["/modular_kernel_default_json.sh"] = render_script(
                        "modular_kernel_default_json.sh", branch, base, pace)
                if system.get("yocto"):
                    s = sample_data.slug(system["name"])
                    key = next(k for k in blobs if k.startswith(f"yocto/{s}/"))
                    blob = blobs[key]
                    files["/yocto_downloads_url.sh"] = render_script(
                        "yocto_downloads_url.sh", branch, base, pace,
                        {"@@YOCTO_URL@@": f"{base}/blob/{key}?sv=2024-05-04&sr=b&sp=r",
                         "@@YOCTO_MD5@@": blob.md5})
                files["/docs/README.md"] = _readme(platform, branch)
                repo[branch] = files
    return repos


def _object_id(content):
    return hashlib.sha1(b"blob %d\0" % len(content) + content).hexdigest()


def listing(base, repo, branch, files):
    """The whole-tree answer: the root folder, every folder and every file."""
    commit = hashlib.sha1(f"{repo}@{branch}".encode()).hexdigest()
    url = f"{base}/{'QOR-Linux'}/{sample_data.APP_REPO}/_apis/git/repositories/{repo}/items"
    items = [{"objectId": hashlib.sha1(f"tree {repo} {branch}".encode()).hexdigest(), "gitObjectType": "tree",
              "commitId": commit, "path": "/", "isFolder": True, "url": f"{url}?path=/"}]
    folders = set()
    for path in files:
        parts = path.strip("/").split("/")[:-1]
        for i in range(1, len(parts) + 1):
            folders.add("/" + "/".join(parts[:i]))
    entries = [(p, True) for p in folders] + [(p, False) for p in files]
    for path, is_folder in sorted(entries):
        item = {"objectId": hashlib.sha1(path.encode()).hexdigest() if is_folder else _object_id(files[path]),
                "gitObjectType": "tree" if is_folder else "blob", "commitId": commit, "path": path}
        if is_folder:
            item["isFolder"] = True  # the service leaves the key out for files
        item["url"] = f"{url}?path={path}"
        items.append(item)
    return {"count": len(items), "value": items}
