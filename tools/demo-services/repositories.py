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

# Every script of the folder is in every branch of every product repository,
# but for these: the application repository's own, and those a system offers
# only when its catalogue entry says so (with the values filled into them).
APP_SCRIPTS = ("flash_host_storage_capability.sh",)


def _offers_modules(system, develop):
    return bool(system.get("modular") or (develop and system.get("modular_develop_only")))


def _is_yocto(system, develop):
    return bool(system.get("yocto"))


def _yocto_values(system, base, blobs):
    s = sample_data.slug(system["name"])
    key = next(k for k in blobs if k.startswith(f"yocto/{s}/"))
    return {"@@YOCTO_URL@@": f"{base}/blob/{key}?sv=2024-05-04&sr=b&sp=r", "@@YOCTO_MD5@@": blobs[key].md5}


OFFERED_WHEN = {"modular_kernel_default_json.sh": _offers_modules, "yocto_downloads_url.sh": _is_yocto}
VALUES = {"yocto_downloads_url.sh": _yocto_values}


def product_scripts():
    """The scripts of the folder the product repositories serve, by name."""
    return sorted(n for n in os.listdir(SCRIPTS) if n.endswith(".sh") and n not in APP_SCRIPTS)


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
        files = {
            "/configuration.json": sample_data.render_catalogue(
                sample_data.catalogue_for(branch), base, blobs).encode(),
            "/gui_setting.json": sample_data.gui_settings(branch).encode(),
        }
        for name in APP_SCRIPTS:
            files["/" + name] = render_script(name, branch, base, pace)
        repos[sample_data.APP_REPO][branch] = files
    scripts = product_scripts()
    for platform, branches in sample_data.product_branches().items():
        repo = repos.setdefault(platform, {})
        for main_branch, system in branches.items():
            for branch in (main_branch, main_branch + "_develop"):
                develop = branch.endswith("_develop")
                files = {}
                for name in scripts:
                    if name in OFFERED_WHEN and not OFFERED_WHEN[name](system, develop):
                        continue
                    extra = VALUES[name](system, base, blobs) if name in VALUES else None
                    files["/" + name] = render_script(name, branch, base, pace, extra)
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
