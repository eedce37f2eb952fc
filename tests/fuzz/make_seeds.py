#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpus, one folder per target, from the demo
services' own data (catalogue, release notes, scripts and their output) and
the backend tests' fixtures.  usage: make_seeds.py OUT_DIR"""
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
DEMO = os.path.join(ROOT, "tools", "demo-services")
sys.path.insert(0, DEMO)
import sample_data  # noqa: E402

out = sys.argv[1]
SECRET = "a" * 64


def seeds(target, items):
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    for i, data in enumerate(items):
        if isinstance(data, str):
            data = data.encode()
        with open(os.path.join(folder, "seed-%03d" % i), "wb") as f:
            f.write(data)


def read(*parts):
    with open(os.path.join(*parts), encoding="utf-8") as f:
        return f.read()


scripts_dir = os.path.join(DEMO, "scripts")
script_texts = [read(scripts_dir, n) for n in sorted(os.listdir(scripts_dir))]
wget = read(ROOT, "tests", "backend", "fixtures", "wget_progress.txt")
# Lines the scripts print: their echo and printf texts, variables left in.
printed = []
for text in script_texts:
    printed += re.findall(r'(?:echo|printf)\s+(?:-e\s+)?"([^"\n]{1,200})"', text)
defaults = re.search(r"cat > \"\$dir/kernel-default.json\" <<JSON\n(.*?)\nJSON", read(scripts_dir, "modular_kernel_default_json.sh"), re.S)
catalogue = sample_data.catalogue_for("main")

seeds("fuzz_output_splitter", [chr(1 + i % 16) + t for i, t in enumerate(script_texts + [wget])] +
      ["\x03Building 10%\rBuilding 20%\r\n[SUCCESS] done\n", "\x05 \xe3\x80\x80x\xc2\x85\r\r\n\n"])
seeds("fuzz_line_classifiers", printed + [
    "[PATH] The kernel-default.json file at: /w/kernel_defaults/x/kernel-default.json",
    "[SUCCESS][HOST SD] [SUCCESS][HOST USB]", "Progress: 42%", "[ERROR] Build failed in stage: compile"])
seeds("fuzz_wget_progress", wget.splitlines() + ["  1024K ........ ........ 50% 1.23M 2m3s", "1.5M", "1h2m"])
seeds("fuzz_release_notes", ["v1.0.13\0" + sample_data.RELEASE_NOTES, "1.0.0\0" + sample_data.RELEASE_NOTES[:400]])
seeds("fuzz_version_compare", ["v1.0.13\0v1.1.0", "1.0.13\0v1.0.13", "v2\0v10.0.0", "v1.0.13-rc1\0v1.0.13"])
seeds("fuzz_catalogue", [json.dumps(catalogue), json.dumps(sample_data.catalogue_for("main_develop"))[:20000]])
seeds("fuzz_modular_selection", [defaults.group(1).replace("$experimental", "") if defaults else "{}",
                                 '{"b": {"z": 1, "a": [true, null, "<&>"]}, "a": 2.5e3}'])
call = {"secret": SECRET, "kind": "call", "name": "GetVersion", "args": []}
product = {"platform": "Aster", "chipSetName": "AS7", "boardName": "AS7-EVK", "systemVersion": "Yocto 4.0 Kirkstone",
           "distroVersion": "V1.1.0", "RAMSize": "2GB", "storageType": "eMMC", "storageTypeList": ["eMMC", "SD"],
           "workspace": "/home/dev/ws", "modular": True}
seeds("fuzz_page_message", [json.dumps(call),
                            json.dumps({"secret": SECRET, "kind": "call", "name": "BuildImage", "args": ["E", "L", product]}),
                            json.dumps({"secret": SECRET, "kind": "event", "name": "sendTranslationSetting", "data": ["ja-JP"]}),
                            json.dumps({"secret": "b" * 64, "kind": "call", "name": "GetVersion", "args": []})])
digest = "b638c493cfa4b25898b767513650c47e"
seeds("fuzz_checksum_document", [digest + "\0" + "x.tar.gz", "x.tar.gz\0" + digest.upper() + "\n",
                                 "x.tar.gz\0" + digest + "  x.tar.gz\n" + digest + " *y.tar.gz\n",
                                 "x.tar.gz\0" + digest + " *./x.tar.gz\r\n", "x.tar.gz\0<html>not found</html>\n"])
seeds("fuzz_arg_codecs", [json.dumps(product), '"text"', "12345678901234567890", "-1.5", "true", '["a", "b"]', "null",
                          json.dumps(dict(product, modular="yes"))])
