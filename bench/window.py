#!/usr/bin/env python3
"""Start-up time and idle memory of the program's window against a bare window.

Both programs run alternately (A B, then B A, ...) on one Xvfb display of their
own, with the same environment. For each run:
  start-up: from just before the program is started to the "first paint" line
            on its standard error (both programs log it when the page reports
            its first contentful paint);
  memory:   PSS (and private and anonymous memory) of the program and every
            process under it (UI, web and network processes), summed, SETTLE
            seconds after the first paint. PSS and private memory depend on
            what else maps the same libraries at that moment (other WebKit
            programs on the machine); anonymous memory does not. Then the
            program's dashboard is opened from the keyboard (Tab, Return) and
            measured the same way SETTLE seconds after its address shows.
  idle CPU: the CPU time (user and system) each kind of process used over
            IDLE seconds (15 by default: five of the dashboard's 3 s polls),
            as a share of one core: the program's shell right
            after its memory measurement, then, after the last memory
            measurement, the bare window's page, the program's dashboard (which polls
            every 3 s and has its password prompt open), then the dashboard
            again once the password has been typed into that prompt from the
            keyboard and accepted (a stand-in `sudo` on the program's PATH
            knows it), SETTLE seconds later: the idle dashboard a user sees.
The CPU time (user and system) of all its processes until the first paint
is also given, by process: unlike the wall time, it hardly depends on the load
of the machine. Where the start-up went comes from the page's own record at
its first paint (see backend/shell/gtk/paint_probe.h): until the page's
navigation began (the UI process's start and the web process's launch), until
its document was parsed, until its scripts had been evaluated and until its
first screen was rendered and live (marks of the program's page; with its
first screen prerendered into the page both come after the paint, and the
page reports them in a second record, "page marks"), until the paint.
Each run ends with every process of the program gone before the next starts,
so no two runs share pages. Prints medians and ratios as Markdown.
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def children_of():
    """Map of parent pid to child pids over every process of the machine."""
    tree = {}
    for name in os.listdir('/proc'):
        if not name.isdigit():
            continue
        try:
            with open(f'/proc/{name}/stat') as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold blanks and parentheses: the fields follow the last ')'.
        ppid = int(stat[stat.rindex(')') + 2:].split()[1])
        tree.setdefault(ppid, []).append(int(name))
    return tree


def process_tree(root):
    tree = children_of()
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(tree.get(pid, []))
    return out


CLOCK_TICKS = os.sysconf('SC_CLK_TCK')


def cpu_seconds(pids):
    """User and system CPU time of the processes, summed."""
    total = 0
    for pid in pids:
        try:
            with open(f'/proc/{pid}/stat') as f:
                fields = f.read().rsplit(')', 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / CLOCK_TICKS


def reaped_cpu_seconds(pid):
    """User and system CPU time of the children the process has waited for."""
    try:
        with open(f'/proc/{pid}/stat') as f:
            fields = f.read().rsplit(')', 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[13]) + int(fields[14])) / CLOCK_TICKS  # cutime, cstime


def kind_of(pid):
    """'ui', 'web' or 'network' (or the command name of another process); None when it is gone."""
    try:
        with open(f'/proc/{pid}/comm') as f:
            comm = f.read().strip()
    except OSError:
        return None
    # Command names are cut at 15 characters ("WebKitWebProces").
    if comm.startswith('WebKitWebProc'):
        return 'web'
    if comm.startswith('WebKitNetwork'):
        return 'network'
    return 'ui' if comm in ('tarnwick', 'bench_bare_wind') else comm


def cpu_by_kind(pids):
    """CPU seconds (user and system) of the processes, summed by kind."""
    out = {}
    for pid in pids:
        kind = kind_of(pid)
        if kind:
            out[kind] = out.get(kind, 0.0) + cpu_seconds([pid])
    return out


def memory_of(pid):
    """(kind, PSS KiB, private KiB, anonymous KiB) of one process, or None when it is gone."""
    kind = kind_of(pid)
    if not kind:
        return None
    try:
        values = {}
        with open(f'/proc/{pid}/smaps_rollup') as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2 and parts[0].endswith(':') and parts[1].isdigit():
                    values[parts[0][:-1]] = int(parts[1])
    except OSError:
        return None
    return (kind, values.get('Pss', 0), values.get('Private_Clean', 0) + values.get('Private_Dirty', 0),
            values.get('Anonymous', 0))


# The password the bench's stand-in sudo knows; typed into the dashboard's prompt.
BENCH_PASSWORD = 'bench-password'
SUDO_STUB = '''#!/bin/sh
case "$1" in -k) exit 0;; -n) echo 'sudo: a password is required' >&2; exit 1;; esac
IFS= read -r given || exit 1
[ "$given" = '{password}' ] || {{ echo 'Sorry, try again.' >&2; exit 1; }}
: > '{accepted}'
while [ $# -gt 0 ]; do
  case "$1" in
    -S) shift;;
    -p) shift 2;;
    -v) exit 0;;
    *) break;;
  esac
done
exec "$@"
'''


class Run:
    """One start of a program: waits for its first paint, measures, ends it."""

    def __init__(self, argv, env, cwd, timeout):
        self.lines = []
        self.changed = threading.Condition()
        self.painted = threading.Event()
        self.paint_ns = 0
        self.cpu_s = 0.0
        self.cpu_kinds = {}
        self.phases = {}
        self.start_unix_ms = time.time() * 1000
        start = time.monotonic_ns()
        self.proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        if not self.painted.wait(timeout):
            self.stop()
            raise RuntimeError(f'{argv[0]}: no first paint within {timeout} s:\n' + ''.join(self.lines[-30:]))
        self.startup_ms = (self.paint_ns - start) / 1e6

    def read(self):
        for raw in self.proc.stderr:
            line = raw.decode(errors='replace')
            if not self.painted.is_set() and 'first paint' in line:
                self.paint_ns = time.monotonic_ns()
                self.cpu_kinds = cpu_by_kind(process_tree(self.proc.pid))
                self.cpu_s = sum(self.cpu_kinds.values())
                self.phases = self.phases_of(line)
                self.painted.set()
            elif 'page marks' in line and 'navigation' in self.phases:
                self.phases.update(self.marks_of(line))
            with self.changed:
                self.lines.append(line)
                self.changed.notify_all()

    def phases_of(self, line):
        """Milliseconds from the program's start to each moment of the page's record."""
        try:
            record = json.loads(line[line.index('first paint') + len('first paint'):])
        except ValueError:
            return {}
        navigation = record['origin'] - self.start_unix_ms
        moments = {k: record[k] for k in ('interactive', 'ready', 'fcp')}
        moments.update(record.get('marks', {}))
        return {'navigation': navigation, **{k: navigation + v for k, v in moments.items()}}

    def marks_of(self, line):
        """The later marks of a page whose start went on after its first paint
        (milliseconds from the program's start)."""
        try:
            marks = json.loads(line[line.index('page marks') + len('page marks'):])['marks']
        except (ValueError, KeyError):
            return {}
        return {k: self.phases['navigation'] + v for k, v in marks.items()}

    def wait_for_line(self, text, timeout):
        with self.changed:
            if not self.changed.wait_for(lambda: any(text in line for line in self.lines), timeout):
                raise RuntimeError(f'no "{text}" within {timeout} s:\n' + ''.join(self.lines[-30:]))

    def open_dashboard(self, display, timeout):
        """Opens the dashboard as a user does from the keyboard: the first Tab reaches
        the tool bar's dashboard button, Return presses it. Returns once the page's
        address is the dashboard's (its chunk has arrived)."""
        on_display = dict(os.environ, DISPLAY=display)
        window = subprocess.run(['xdotool', 'search', '--sync', '--onlyvisible', '--pid', str(self.proc.pid)],
                                env=on_display, capture_output=True, text=True, timeout=timeout,
                                check=True).stdout.split()[0]
        subprocess.run(['xdotool', 'windowfocus', '--sync', window, 'key', '--delay', '100', 'Tab', 'Return'],
                       env=on_display, timeout=timeout, check=True)
        self.wait_for_line('page #/overview', timeout)

    def give_password(self, display, password, accepted, timeout):
        """Types the password into the dashboard's focused prompt and presses Return;
        returns once the stand-in sudo has accepted it (it creates `accepted`)."""
        on_display = dict(os.environ, DISPLAY=display)
        window = subprocess.run(['xdotool', 'search', '--sync', '--onlyvisible', '--pid', str(self.proc.pid)],
                                env=on_display, capture_output=True, text=True, timeout=timeout,
                                check=True).stdout.split()[0]
        deadline = time.monotonic() + timeout
        # The prompt takes the focus a moment after it opens; typing is repeated
        # until an answer is accepted.
        while not os.path.exists(accepted):
            if time.monotonic() > deadline:
                raise RuntimeError('the password was not accepted:\n' + ''.join(self.lines[-30:]))
            subprocess.run(['xdotool', 'windowfocus', '--sync', window, 'key', 'ctrl+a', 'BackSpace'],
                           env=on_display, timeout=timeout, check=True)
            # From standard input, so the password is in no command line.
            subprocess.run(['xdotool', 'type', '--delay', '20', '--file', '-'], input=password,
                           text=True, env=on_display, timeout=timeout, check=True)
            subprocess.run(['xdotool', 'key', 'Return'], env=on_display, timeout=timeout, check=True)
            for _ in range(50):
                if os.path.exists(accepted):
                    break
                time.sleep(0.1)

    def measure(self):
        per_kind = {}
        total_pss = total_private = total_anon = 0
        for pid in process_tree(self.proc.pid):
            m = memory_of(pid)
            if not m:
                continue
            kind, pss, private, anon = m
            per_kind[kind] = per_kind.get(kind, 0) + pss
            total_pss += pss
            total_private += private
            total_anon += anon
        return total_pss, total_private, total_anon, per_kind

    def idle_cpu(self, seconds):
        """Percent of one core the UI, web and network processes each used over the
        next `seconds`, and the program's other children ('commands': the
        commands the UI process ran meanwhile, the Docker card's probe for one,
        those it has waited for and those still running)."""
        def sample():
            kinds = {'commands': reaped_cpu_seconds(self.proc.pid)}
            for kind, cpu in cpu_by_kind(process_tree(self.proc.pid)).items():
                key = kind if kind in ('ui', 'web', 'network') else 'commands'
                kinds[key] = kinds.get(key, 0.0) + cpu
            return kinds
        before = sample()
        time.sleep(seconds)
        after = sample()
        return {kind: (after[kind] - before.get(kind, 0.0)) / seconds * 100 for kind in after}

    def stop(self):
        pids = process_tree(self.proc.pid)
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        # The web and network processes end once their program is gone; wait
        # for them, so the next run shares no pages with this one.
        deadline = time.monotonic() + 30
        for pid in pids[1:]:
            while time.monotonic() < deadline:
                try:
                    os.kill(pid, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.05)
            else:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(['Xvfb', '-displayfd', str(write_fd), '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b''
    while not number.endswith(b'\n'):
        chunk = os.read(read_fd, 16)
        if not chunk:
            raise RuntimeError('Xvfb did not start')
        number += chunk
    os.close(read_fd)
    return xvfb, ':' + number.decode().strip()


def start_demo_services(work):
    port_file = os.path.join(work, 'demo.port')
    demo = subprocess.Popen([sys.executable, os.path.join(ROOT, 'tools/demo-services/server.py'), '--port', '0',
                             '--port-file', port_file, '--pace', '0'],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        if os.path.exists(port_file) and open(port_file).read().strip():
            return demo, 'http://127.0.0.1:' + open(port_file).read().strip()
        time.sleep(0.05)
    raise RuntimeError('the demo services did not start')


def demo_control(demo_url, path, body):
    request = urllib.request.Request(f'{demo_url}/_control/{path}', data=json.dumps(body).encode(),
                                     headers={'content-type': 'application/json'}, method='POST')
    with urllib.request.urlopen(request, timeout=10) as answer:
        answer.read()


def median(values):
    return statistics.median(values) if values else float('nan')


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--program', required=True)
    parser.add_argument('--bsp-dir', required=True)
    parser.add_argument('--bare', required=True)
    parser.add_argument('--runs', type=int, default=7)
    parser.add_argument('--settle', type=float, default=5.0)
    # The dashboard polls every 3 s and most of its idle CPU comes with the polls:
    # over 5 s a run saw one or two of them, at the 10 ms resolution of the
    # processes' CPU times (0.2 % of a core). 15 s holds five polls whatever the
    # phase, at 0.07 %.
    parser.add_argument('--idle', type=float, default=15.0,
                        help='seconds over which idle CPU is measured (best a multiple of the 3 s poll)')
    parser.add_argument('--timeout', type=float, default=90.0)
    parser.add_argument('--no-compositing', action='store_true', help='WEBKIT_DISABLE_COMPOSITING_MODE=1 for both')
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix='tarnwick-bench-window-')
    xvfb = demo = None
    try:
        xvfb, display = start_xvfb()
        demo, demo_url = start_demo_services(work)
        home = os.path.join(work, 'home')
        user_data = os.path.join(work, 'user-data')
        for d in (home, user_data):
            os.makedirs(d)
        # The page as a returning user meets it: the agreement accepted and no
        # newer version on offer, so no dialog stands over the shell.
        with open(os.path.join(user_data, 'eula_acceptance.json'), 'w') as f:
            json.dump({'accepted': True, 'acceptedAt': '2026-01-01T00:00:00Z', 'version': 'v1.0.13'}, f)
        demo_control(demo_url, 'update', {'version': 'v0.0.1'})
        # The same environment for both; the program's settings on top for it.
        env = {k: v for k, v in os.environ.items() if not k.startswith(('BSP_', 'TARNWICK_', 'WEBKIT_', 'XDG_'))}
        env.update(DISPLAY=display, HOME=home, XDG_DATA_HOME=os.path.join(home, 'data'),
                   XDG_CACHE_HOME=os.path.join(home, 'cache'), XDG_CONFIG_HOME=os.path.join(home, 'config'),
                   XDG_RUNTIME_DIR=work, GSETTINGS_BACKEND='memory', NO_AT_BRIDGE='1',
                   TARNWICK_PAINT_PROBE='1')
        if args.no_compositing:
            env['WEBKIT_DISABLE_COMPOSITING_MODE'] = '1'
        # A stand-in sudo that knows one password, reads it as `sudo -S` does and
        # runs the command as the same user; `sudo -n` fails as without a stored
        # password. It marks the first accepted answer for give_password.
        stub_bin = os.path.join(work, 'bin')
        os.makedirs(stub_bin)
        accepted = os.path.join(work, 'password-accepted')
        with open(os.path.join(stub_bin, 'sudo'), 'w') as f:
            f.write(SUDO_STUB.format(password=BENCH_PASSWORD, accepted=accepted))
        os.chmod(os.path.join(stub_bin, 'sudo'), 0o755)
        tarnwick_env = dict(env, PATH=stub_bin + os.pathsep + env.get('PATH', os.defpath), BSP_DIR=os.path.abspath(args.bsp_dir), BSP_USER_DATA=user_data, TARNWICK_DEVOPS_URL=demo_url,
                            TARNWICK_UPDATE_STORE_URL=demo_url + '/update', TARNWICK_ANALYTICS_URL=demo_url,
                            TARNWICK_DEMO_PACE='0')
        programs = {
            'bare': ([os.path.abspath(args.bare)], env),
            'tarnwick': ([os.path.abspath(args.program)], tarnwick_env),
        }
        results = {name: {'startup': [], 'cpu': [], 'pss': [], 'private': [], 'anon': [], 'kinds': {},
                          'cpu_kinds': {}, 'phases': {}, 'dashboard_pss': [], 'dashboard_anon': [], 'idle': {},
                          'idle_given': {}, 'idle_shell': {}}
                   for name in programs}

        def once(name, record):
            argv, program_env = programs[name]
            run = Run(argv, program_env, user_data if name == 'tarnwick' else home, args.timeout)
            try:
                time.sleep(args.settle)
                pss, private, anon, kinds = run.measure()
                dashboard = shell_idle = None
                if name == 'tarnwick':
                    shell_idle = run.idle_cpu(args.idle)
                    run.open_dashboard(display, args.timeout)
                    time.sleep(args.settle)
                    dashboard = run.measure()
                idle = run.idle_cpu(args.idle)
                given = None
                if name == 'tarnwick':
                    if os.path.exists(accepted):
                        os.remove(accepted)
                    run.give_password(display, BENCH_PASSWORD, accepted, args.timeout)
                    time.sleep(args.settle)
                    given = run.idle_cpu(args.idle)
            finally:
                run.stop()
            if record:
                r = results[name]
                r['startup'].append(run.startup_ms)
                r['cpu'].append(run.cpu_s * 1000)
                r['pss'].append(pss / 1024)
                r['private'].append(private / 1024)
                r['anon'].append(anon / 1024)
                for kind, kib in kinds.items():
                    r['kinds'].setdefault(kind, []).append(kib / 1024)
                for kind, seconds in run.cpu_kinds.items():
                    r['cpu_kinds'].setdefault(kind, []).append(seconds * 1000)
                for phase, ms in run.phases.items():
                    r['phases'].setdefault(phase, []).append(ms)
                if dashboard:
                    r['dashboard_pss'].append(dashboard[0] / 1024)
                    r['dashboard_anon'].append(dashboard[2] / 1024)
                for kind, percent in idle.items():
                    r['idle'].setdefault(kind, []).append(percent)
                r['idle'].setdefault('all', []).append(sum(idle.values()))
                for key, figures in (('idle_given', given), ('idle_shell', shell_idle)):
                    for kind, percent in (figures or {}).items():
                        r[key].setdefault(kind, []).append(percent)
                    if figures:
                        r[key].setdefault('all', []).append(sum(figures.values()))
                phases = ' '.join(f'{k} {v:.0f}' for k, v in run.phases.items())
                cpu = ' '.join(f'{k} {v * 1000:.0f}' for k, v in sorted(run.cpu_kinds.items()))
                print(f'   {name:8s} start-up {run.startup_ms:6.0f} ms [{phases}] (CPU {run.cpu_s * 1000:5.0f} ms: {cpu})   PSS {pss / 1024:6.1f} MiB   '
                      f'private {private / 1024:6.1f} MiB   anonymous {anon / 1024:6.1f} MiB   ' +
                      '  '.join(f'{k} {v / 1024:.1f}' for k, v in sorted(kinds.items())) +
                      (f'   dashboard: PSS {dashboard[0] / 1024:6.1f} MiB  anonymous {dashboard[2] / 1024:6.1f} MiB'
                       if dashboard else '') +
                      ('   shell idle CPU % ' + ' '.join(f'{k} {v:.1f}' for k, v in sorted(shell_idle.items()))
                       if shell_idle else '') +
                      '   idle CPU % ' + ' '.join(f'{k} {v:.1f}' for k, v in sorted(idle.items())) +
                      ('   password given: ' + ' '.join(f'{k} {v:.1f}' for k, v in sorted(given.items())) if given else ''),
                      flush=True)

        # Warm-up: the program's first start creates its database and the
        # caches both share (fonts, shaders); not counted.
        once('bare', False)
        once('tarnwick', False)
        for i in range(args.runs):
            order = ['bare', 'tarnwick'] if i % 2 == 0 else ['tarnwick', 'bare']
            for name in order:
                once(name, True)

        b, t = results['bare'], results['tarnwick']
        mode = 'compositing off' if args.no_compositing else 'compositing on (the default)'
        print(f'\nWindow start-up and idle memory, {mode}, medians of {args.runs} alternating runs:\n')
        print('| Figure | bare window | Tarnwick | ratio |')
        print('| --- | ---: | ---: | ---: |')
        for label, key, unit in (('start-up to first paint', 'startup', 'ms'),
                                 ('CPU time of all its processes until then', 'cpu', 'ms'),
                                 (f'PSS {args.settle:g} s after first paint', 'pss', 'MiB'),
                                 ('private memory (same moment)', 'private', 'MiB'),
                                 ('anonymous memory (same moment)', 'anon', 'MiB')):
            mb, mt = median(b[key]), median(t[key])
            fmt = '.0f' if unit == 'ms' else '.1f'
            print(f'| {label} | {mb:{fmt}} {unit} | {mt:{fmt}} {unit} | {mt / mb:.2f} |')
        # The bare window has one page: the dashboard is set against it too.
        for label, key, base in ((f'PSS on the dashboard {args.settle:g} s after it opened', 'dashboard_pss', 'pss'),
                                 ('anonymous memory (same moment)', 'dashboard_anon', 'anon')):
            mb, mt = median(b[base]), median(t[key])
            print(f'| {label} | {mb:.1f} MiB | {mt:.1f} MiB | {mt / mb:.2f} |')
        # The bare window has one page: each of the program's screens is set against it.
        for title, key in (('', 'idle_shell'), ('', 'idle'), (', password given', 'idle_given')):
            screen = 'the shell' if key == 'idle_shell' else 'the dashboard'
            print(f'\n| Idle CPU over {args.idle:g} s{title}, % of one core | bare window (its page) | Tarnwick ({screen}) | difference |')
            print('| --- | ---: | ---: | ---: |')
            for kind in ['all'] + sorted((set(b['idle']) | set(t[key])) - {'all'}):
                mb, mt = median(b['idle'].get(kind, [0])), median(t[key].get(kind, [0]))
                label = {'all': 'all its processes', 'commands': 'other children (the commands it ran)'}.get(kind, f'{kind} process')
                print(f'| {label} | {mb:.1f} | {mt:.1f} | {mt - mb:+.1f} |')
        print('\n| Start-up, from the start to | bare window | Tarnwick | difference |')
        print('| --- | ---: | ---: | ---: |')
        for label, phase in (("the page's navigation start", 'navigation'),
                             ('its document parsed', 'interactive'),
                             ('its scripts evaluated, the mount begins', 'mount'),
                             ('its first screen rendered and live', 'shown'),
                             ('its first contentful paint', 'fcp')):
            mb, mt = median(b['phases'].get(phase, [])), median(t['phases'].get(phase, []))
            cells = [f'{v:.0f} ms' if v == v else '-' for v in (mb, mt)]
            print(f'| {label} | {cells[0]} | {cells[1]} | ' + (f'{mt - mb:+.0f} ms |' if mb == mb else '- |'))
        print('\n| CPU time until the first paint, by process | bare window | Tarnwick | difference |')
        print('| --- | ---: | ---: | ---: |')
        for kind in sorted(set(b['cpu_kinds']) | set(t['cpu_kinds'])):
            mb, mt = median(b['cpu_kinds'].get(kind, [0])), median(t['cpu_kinds'].get(kind, [0]))
            print(f'| {kind} | {mb:.0f} ms | {mt:.0f} ms | {mt - mb:+.0f} ms |')
        print('\n| PSS by process | bare window | Tarnwick | difference |')
        print('| --- | ---: | ---: | ---: |')
        for kind in sorted(set(b['kinds']) | set(t['kinds'])):
            mb, mt = median(b['kinds'].get(kind, [0])), median(t['kinds'].get(kind, [0]))
            print(f'| {kind} | {mb:.1f} MiB | {mt:.1f} MiB | {mt - mb:+.1f} MiB |')
    finally:
        for p in (demo, xvfb):
            if p:
                p.terminate()
                p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
