#!/usr/bin/env python3
"""The command line's figures, each beside a baseline measured in the same run.

download: `tarnwick-cli download` of a 1 GiB image blob against `curl -o` of the
          same blob, alternating, over loopback from the demo services' static
          folder (sent with sendfile). The blob is a valid image archive: a tar
          with one small member followed by 1 GiB of random bytes after the
          archive's end, so unpacking it costs nearly nothing and the figure is
          the transfer plus everything the command does around it (start, store,
          catalogue, records, marker). The catalogue's entry is pointed at it.
start:    `tarnwick-cli --version` and `tarnwick-cli jobs` (a whole start: store,
          migrations check, one query) against /bin/true, and the window
          program's start to its first paint (on an Xvfb display of its own),
          alternating.
Prints medians of the paired ratios beside the best runs, as Markdown.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

PRODUCT = ['--platform', 'Aster', '--chipset', 'AS7', '--system', 'Yocto 4.0 Kirkstone',
           '--release', 'V1.10.0', '--ram', '2GB', '--storage', 'SD']
FOLDER = 'Aster_AS7_AS7-EVK_Yocto 4.0 Kirkstone_V1.10.0_2gb_sd_download'
ITEMS = '/QOR-Linux/QOR_Linux_Tarnwick/_apis/git/repositories/QOR_Linux_Tarnwick/items'


def timed(argv, env=None, cwd=None):
    t0 = time.perf_counter()
    subprocess.run(argv, env=env, cwd=cwd, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t0


def start_server(root, work, static):
    portfile = os.path.join(work, 'port')
    server = subprocess.Popen([sys.executable, os.path.join(root, 'tools/demo-services/server.py'), '--port', '0',
                               '--port-file', portfile, '--pace', '0', '--static-dir', static],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(300):
        if os.path.exists(portfile) and os.path.getsize(portfile) > 0:
            break
        time.sleep(0.1)
    with open(portfile) as f:
        return server, f'http://127.0.0.1:{f.read().strip()}'


def point_catalogue_at(base, url):
    """The Yocto V1.10.0 2GB SD entry of the served catalogue downloads `url`, unchecked."""
    q = '?path=/configuration.json&version=main&api-version=7.1-preview.1'
    doc = json.load(urllib.request.urlopen(base + ITEMS + q))
    for p in doc['platform']:
        for c in p.get('chipset', []):
            for b in c.get('product', []):
                for s in b.get('osDistro', []):
                    for v in s.get('version', []):
                        for r in v.get('image', {}).get('ramSize', []):
                            for st in r.get('storage', []):
                                if (p['name'], s['name'], v['name'], r['name'], st['type']) == \
                                        ('Aster', 'Yocto 4.0 Kirkstone', 'V1.10.0', '2GB', 'SD'):
                                    st['image'] = url
                                    st['imageMD5'] = ''
    body = json.dumps({'repo': 'QOR_Linux_Tarnwick', 'branch': 'main', 'path': '/configuration.json',
                       'content': json.dumps(doc)}).encode()
    urllib.request.urlopen(urllib.request.Request(base + '/_control/file', body,
                                                  {'Content-Type': 'application/json'})).read()


def make_blob(path, mib):
    member = os.path.join(os.path.dirname(path), 'boot.img')
    with open(member, 'wb') as f:
        f.write(b'boot' * 1024)
    subprocess.run(['tar', '-cf', path, '-C', os.path.dirname(member), 'boot.img'], check=True)
    os.unlink(member)
    with open(path, 'ab') as out, open('/dev/urandom', 'rb') as rnd:
        for _ in range(mib):
            out.write(rnd.read(1 << 20))


def timed_download(argv, env, cwd):
    """Wall seconds of the command, and of its transfer: from its "Starting file
    download" log line to its "Download completed" record."""
    t0 = time.perf_counter()
    began = ended = None
    p = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True)
    for line in p.stdout:
        event = json.loads(line)
        if event.get('type') == 'log' and 'Starting file download' in event.get('text', ''):
            began = time.perf_counter()
        elif event.get('type') == 'progress' and event['record'].get('message') == 'Download completed':
            ended = time.perf_counter()
    if p.wait() != 0 or began is None or ended is None:
        sys.exit(f'the command line download failed (status {p.returncode})')
    return time.perf_counter() - t0, ended - began


def ratio_rows(pairs):
    ratios = sorted(a / b for a, b in pairs)
    return statistics.median(ratios)


def bench_download(args, env_base, work):
    static = os.path.join(work, 'static')
    os.makedirs(static)
    blob = os.path.join(static, 'cli.tar.gz')
    make_blob(blob, args.mib)
    size = os.path.getsize(blob)
    server, base = start_server(args.root, work, static)
    try:
        url = f'{base}/blob/static/cli.tar.gz'
        point_catalogue_at(base, url)
        env = dict(env_base, TARNWICK_DEVOPS_URL=base, TARNWICK_UPDATE_STORE_URL=base + '/update',
                   TARNWICK_ANALYTICS_URL=base)
        out = os.path.join(work, 'out')
        pairs = []
        print(f'==> Command-line download: {args.mib} MiB over loopback, {args.runs} alternating runs')
        for run in range(args.runs):
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            order = ['cli', 'curl'] if run % 2 == 0 else ['curl', 'cli']
            t = {}
            for kind in order:
                if kind == 'curl':
                    t[kind] = timed(['curl', '-s', '-o', os.path.join(out, 'curl.bin'), url])
                    os.unlink(os.path.join(out, 'curl.bin'))
                else:
                    t[kind], t['transfer'] = timed_download([args.cli, '--json', 'download', '--workspace', out] +
                                                            PRODUCT, env, out)
                    got = os.path.getsize(os.path.join(out, FOLDER, 'cli.tar.gz'))
                    if got != size or not os.path.exists(os.path.join(out, FOLDER + '.check')):
                        sys.exit(f'the command line downloaded {got} bytes of {size}, or wrote no marker')
                    shutil.rmtree(os.path.join(out, FOLDER))
            pairs.append((t['curl'], t['cli'], t['transfer']))
            print(f'   run {run + 1}: tarnwick-cli download {t["cli"]:.3f} s (its transfer {t["transfer"]:.3f} s), '
                  f'curl -o {t["curl"]:.3f} s')
    finally:
        server.terminate()
        server.wait()
    mb = size / 1e6
    best_cli = min(p[1] for p in pairs)
    best_curl = min(p[0] for p in pairs)
    best_transfer = min(p[2] for p in pairs)
    print(f'\n| Download of {args.mib} MiB, best of {len(pairs)} | seconds | MB/s | throughput vs curl -o |')
    print('| --- | ---: | ---: | ---: |')
    print(f'| curl -o into a file (baseline) | {best_curl:.3f} | {mb / best_curl:.1f} | 1.00 |')
    print(f'| tarnwick-cli download (the whole command) | {best_cli:.3f} | {mb / best_cli:.1f} | '
          f'{best_curl / best_cli:.2f} |')
    print(f'| its transfer (first to last byte, from its events) | {best_transfer:.3f} | {mb / best_transfer:.1f} | '
          f'{best_curl / best_transfer:.2f} |')
    print(f'\nMedian of the {len(pairs)} paired ratios: the whole command {ratio_rows([(a, b) for a, b, _ in pairs]):.2f} '
          f'of curl\'s throughput, its transfer {ratio_rows([(a, c) for a, _, c in pairs]):.2f} (goal: >= 0.9)')


def first_paint(program, env, timeout):
    t0 = time.perf_counter()
    p = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, start_new_session=True)
    took = None
    seen = []
    try:
        for line in p.stderr:
            if 'first paint' in line:
                took = time.perf_counter() - t0
                break
            seen = (seen + [line.rstrip()])[-5:]
            if time.perf_counter() - t0 > timeout:
                break
    finally:
        os.killpg(p.pid, 15)
        p.wait()
    if took is None:
        print('   the window did not report its first paint; its last lines:', *seen, sep='\n      ', file=sys.stderr)
    return took


def bench_start(args, env_base, work):
    env = dict(env_base, TARNWICK_DEVOPS_URL='http://127.0.0.1:9', TARNWICK_UPDATE_STORE_URL='http://127.0.0.1:9/u',
               TARNWICK_ANALYTICS_URL='http://127.0.0.1:9')
    # A first start makes the store; the runs then find it current, as every later start does.
    timed([args.cli, 'jobs'], env=env, cwd=work)
    window = None
    if args.window and shutil.which('Xvfb'):
        rfd, wfd = os.pipe()
        window = subprocess.Popen(['Xvfb', '-displayfd', str(wfd), '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
                                  pass_fds=(wfd,), stderr=subprocess.DEVNULL)
        os.close(wfd)
        display = os.read(rfd, 64).decode().strip()
        os.close(rfd)
        wenv = dict(env, DISPLAY=f':{display}', TARNWICK_PAINT_PROBE='1')
    rows = {'true': [], 'version': [], 'jobs': [], 'window': []}
    print(f'==> Command-line start: {args.start_runs} alternating runs')
    try:
        for run in range(args.start_runs):
            rows['true'].append(timed(['/bin/true']))
            rows['version'].append(timed([args.cli, '--version'], env=env, cwd=work))
            rows['jobs'].append(timed([args.cli, 'jobs'], env=env, cwd=work))
            if window:
                took = first_paint(args.window, wenv, 90)
                if took is not None:
                    rows['window'].append(took)
    finally:
        if window:
            window.terminate()
            window.wait()
    med = {k: statistics.median(v) * 1000 for k, v in rows.items() if v}
    best = {k: min(v) * 1000 for k, v in rows.items() if v}
    print(f'\n| Start, {args.start_runs} runs | median ms | best ms | median vs /bin/true |')
    print('| --- | ---: | ---: | ---: |')
    labels = [('true', '/bin/true'), ('version', 'tarnwick-cli --version'),
              ('jobs', 'tarnwick-cli jobs (store, migrations check, one query)'),
              ('window', 'tarnwick to its first paint (the window)')]
    for key, label in labels:
        if key in med:
            print(f'| {label} | {med[key]:.1f} | {best[key]:.1f} | {med[key] / med["true"]:.1f} |')
    if 'window' in med:
        print(f'\ntarnwick-cli jobs starts in {med["jobs"] / med["window"]:.3f} of the window\'s start '
              f'({med["window"] / med["jobs"]:.0f} times faster)')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', required=True)
    parser.add_argument('--cli', required=True)
    parser.add_argument('--bsp-dir', required=True)
    parser.add_argument('--window', help='the window program, for its start')
    parser.add_argument('--mib', type=int, default=1024)
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--start-runs', type=int, default=15)
    parser.add_argument('--only', choices=['download', 'start'])
    args = parser.parse_args()
    args.cli = os.path.abspath(args.cli)
    args.bsp_dir = os.path.abspath(args.bsp_dir)
    if args.window:
        args.window = os.path.abspath(args.window)
    work = tempfile.mkdtemp(prefix='tarnwick-cli-bench-')
    try:
        user_data = os.path.join(work, 'user-data')
        os.makedirs(user_data)
        env = dict(os.environ, BSP_USER_DATA=user_data, BSP_DIR=args.bsp_dir, TARNWICK_DEMO_PACE='0')
        if args.only != 'start':
            bench_download(args, env, work)
        if args.only != 'download':
            bench_start(args, env, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
