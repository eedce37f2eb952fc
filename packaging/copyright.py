#!/usr/bin/env python3
"""Writes the package's copyright file: Tarnwick's own notice, then every
library that the embedded page is built from (the production dependencies in
frontend/package-lock.json) with its version, its licence and its own licence
and notice files, as installed in frontend/node_modules. Libraries that share
one licence text word for word are listed together above it.

usage: copyright.py FRONTEND_DIR OUTPUT
"""
import json
import os
import re
import sys

OWN = """\
Tarnwick

Copyright (C) 2025 Tarnwick Systems Ltd. All rights reserved.

Tarnwick is proprietary software. Its use is governed by the End-User Licence
Agreement for Tarnwick, which the program shows at its first start and which
must be accepted before the program is used.

The program embeds a web page built from the open-source libraries listed
below, each under its own licence, reproduced with it.
"""

NOTICE_NAMES = ('LICENSE', 'LICENSE.md', 'LICENSE.txt', 'LICENCE', 'LICENSE-MIT', 'COPYING', 'NOTICE',
                'NOTICE.txt', 'CopyrightNotice.txt')


# The Apache licence's own text (with its appendix), which Debian systems carry
# as a common licence: the copyright file names it instead of repeating it.
APACHE_TEXT = re.compile(r'^[ \t]*Apache License\s*\n[ \t]*Version 2\.0, January 2004.*?'
                         r'^[ \t]*limitations under the License\.[ \t]*$', re.S | re.M)
APACHE_REFERENCE = ('Apache License, Version 2.0. On Debian systems, the complete text of the Apache License,\n'
                    'Version 2.0 can be found in "/usr/share/common-licenses/Apache-2.0".')


def licence_files(folder):
    """The package's licence and notice files, then those in its licenses/ folder."""
    paths = [os.path.join(folder, n) for n in NOTICE_NAMES if os.path.isfile(os.path.join(folder, n))]
    extra = os.path.join(folder, 'licenses')
    if os.path.isdir(extra):
        paths += sorted(os.path.join(extra, n) for n in os.listdir(extra) if os.path.isfile(os.path.join(extra, n)))
    texts = []
    for path in paths:
        with open(path, encoding='utf-8', errors='replace') as f:
            texts.append(APACHE_TEXT.sub(APACHE_REFERENCE, f.read()).strip())
    return texts


def indent(text):
    """Debian's copyright form: no empty lines inside a block, so they become ' .'"""
    text = re.sub(r'\n[ \t]*\n(?:[ \t]*\n)+', '\n\n', text.replace('\t', '    ').rstrip())
    lines = text.splitlines()
    return '\n'.join(('  ' + line.rstrip()) if line.strip() else '  .' for line in lines)


def main():
    frontend, output = sys.argv[1], sys.argv[2]
    with open(os.path.join(frontend, 'package-lock.json')) as f:
        lock = json.load(f)
    groups = {}  # licence texts -> [(name, version, licence)]
    for path, entry in sorted(lock.get('packages', {}).items()):
        if not path or entry.get('dev') or entry.get('devOptional'):
            continue
        name = path.split('node_modules/')[-1]
        folder = os.path.join(frontend, path)
        texts = licence_files(folder)
        if not texts:
            manifest = os.path.join(folder, 'package.json')
            if not os.path.isfile(manifest):
                sys.exit(f'copyright.py: {name} is not installed in {folder} (run npm ci in the page)')
            with open(manifest) as f:
                meta = json.load(f)
            author = meta.get('author', '')
            if isinstance(author, dict):
                author = author.get('name', '')
            licence = meta.get('license', entry.get('license', 'unknown'))
            texts.append(f'This package carries no licence file; its package.json declares the {licence} licence'
                         + (f' and the author {author}' if author else '') + '. The terms of that licence are'
                         ' reproduced above or below with the other libraries under it.')
        key = '\n\n'.join(texts)
        groups.setdefault(key, []).append((name, entry.get('version', '?'), entry.get('license', 'see below')))

    out = [OWN]
    for text, members in sorted(groups.items(), key=lambda item: item[1][0][0]):
        out.append('-' * 78)
        for name, version, licence in members:
            out.append(f'{name} {version} ({licence})')
        out.append('')
        out.append(indent(text))
        out.append('')
    with open(output, 'w', encoding='utf-8') as f:
        f.write('\n'.join(out).rstrip() + '\n')


if __name__ == '__main__':
    main()
