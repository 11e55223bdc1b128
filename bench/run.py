#!/usr/bin/env python3
"""Cost of one jointbus bus transaction against the floor of this machine.

For each controller (XL-330 on protocol 2.0, MX on protocol 1.0, STS3215 on
the Feetech protocol, Tarvo2d Brisa on protocol 1.0, whose per-motor
registers are records) a native responder (jointbus-bench-responder) plays 18
devices on a pseudo-terminal. Three clients share that line:

* the floor (jointbus-bench-floor), a native loop that writes the same
  instruction bytes and reads the same status bytes with nothing else: one
  query of waiting bytes, one write(), then poll() and read() until the
  reply is in (and the bare floor: the same without the query);
* the floor from Python: that same transaction as a minimal extension
  function (jointbus_bench_floor.transact), called from this process;
* jointbus, called from this process as a user would.

They run the same transactions in batches, taking turns, the order rotated
every round, so that noise on the machine falls on all alike; once with the
caller sleeping before each transaction and once with it busy. Before timing,
the script checks that jointbus puts exactly the floor's instruction bytes on
the line and that every side gets the expected replies. Afterwards it counts
the system calls of each transaction under strace and the C++ heap
allocations of each call with a preloaded counter.

    /usr/bin/python3 bench/run.py [--build DIR] [--rounds R] [--batch B] [--out FILE]
"""

from __future__ import annotations

import argparse
import collections
import ctypes
import datetime
import json
import os
import platform
import re
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import tty

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEVICES = 18          # devices on each simulated bus
TIMEOUT_S = 1.0       # jointbus read time-out; nothing comes near it
CHECK_CALLS = 1000    # calls per case in the strace and allocation checks
KPI = 3.141592653589793
KTWOPI = 6.283185307179586


# ------------------------------------------------------------------ frames

sys.path.insert(0, os.path.join(ROOT, 'tests'))
from simbus import v1_frame  # noqa: E402  (the frame builders the tests use)
from simbus import v2_instruction as v2_frame  # noqa: E402


def le(value, width) -> bytes:
    return (value & ((1 << (8 * width)) - 1)).to_bytes(width, 'little')


# The library's unit conversions, step by step (one rounding per operation).
def position_to_radians(raw: int) -> float:
    x = float(raw) * KTWOPI
    x = x * 0.000244140625
    return x + (-KPI)


def radians_to_position(v: float) -> int:
    x = v + KPI
    x = x * 4096.0
    x = x / KTWOPI
    return int(x)


# ------------------------------------------------------------------ cases

class Model:
    def __init__(self, label, cls, proto, pos_addr, goal_addr, width, cases):
        self.label, self.cls, self.proto = label, cls, proto
        self.pos_addr, self.goal_addr, self.width = pos_addr, goal_addr, width
        self.cases = cases

    def frame(self, id_, instr, params):
        return v2_frame(id_, instr, params) if self.proto == 'v2' else v1_frame(id_, instr, params)

    def status(self, id_, data):
        return v2_frame(id_, 0x55, b'\x00' + data) if self.proto == 'v2' else v1_frame(id_, 0x00, data)

    def word(self, v):
        return le(v, 2 if self.proto == 'v2' else 1)


def present_raw(id_):
    return 2048 + 16 * id_    # what the responder holds


def goal_radians(id_):
    return position_to_radians(1000 + 97 * id_) + 1e-6


class Case:
    def __init__(self, label, method, args, instr, reply, expect):
        self.label, self.method, self.args = label, method, args
        self.instr, self.reply, self.expect = instr, reply, expect


def cases_for(m: Model):
    out = []
    pos = lambda i: le(present_raw(i), m.width)
    out.append(Case('read present position', 'read_present_position', (1,),
                    m.frame(1, 0x02, m.word(m.pos_addr) + m.word(m.width)),
                    m.status(1, pos(1)), [position_to_radians(present_raw(1))]))
    for n in (6, 18):
        ids = list(range(1, n + 1))
        out.append(Case(f'sync read present position x{n}', 'sync_read_present_position', (ids,),
                        m.frame(0xFE, 0x82, m.word(m.pos_addr) + m.word(m.width) + bytes(ids)),
                        b''.join(m.status(i, pos(i)) for i in ids),
                        [position_to_radians(present_raw(i)) for i in ids]))
    for n in (6, 18):
        ids = list(range(1, n + 1))
        values = [goal_radians(i) for i in ids]
        params = m.word(m.goal_addr) + m.word(m.width) + b''.join(
            bytes([i]) + le(radians_to_position(v), m.width) for i, v in zip(ids, values))
        out.append(Case(f'sync write goal position x{n}', 'sync_write_goal_position', (ids, values),
                        m.frame(0xFE, 0x83, params), b'', None))
    return out


def record_cases_for(m: Model):
    """A sync read of a per-motor record register: the Tarvo2d Brisa's present
    positions (register 50, two floats), which the responder holds at zero."""
    ids = list(range(1, DEVICES + 1))
    record = lambda i: bytes(8)
    expect = [dict(zip(('motor_a', 'motor_b'), struct.unpack('<2f', record(i)))) for i in ids]
    return [Case(f'sync read current position x{len(ids)} (records)', 'sync_read_current_position', (ids,),
                 m.frame(0xFE, 0x82, bytes([m.pos_addr, 8]) + bytes(ids)),
                 b''.join(m.status(i, record(i)) for i in ids), expect)]


MODELS = [
    Model('XL-330', 'Xl330PyController', 'v2', 132, 116, 4, cases_for),
    Model('MX', 'MxPyController', 'v1', 36, 30, 2, cases_for),
    Model('STS3215', 'Sts3215PyController', 'feetech', 56, 42, 2, cases_for),
    Model('Tarvo2d Brisa', 'Tarvo2dBrisaPyController', 'v1', 50, None, 8, record_cases_for),
]


# ------------------------------------------------------------------ processes

class Floor:
    def __init__(self, exe, path, wrap=()):
        self.p = subprocess.Popen([*wrap, exe, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def _send(self, line):
        self.p.stdin.write(line.encode() + b'\n')
        self.p.stdin.flush()

    def check(self, case):
        self._send(f'check {case.instr.hex()} {len(case.reply)}')
        return bytes.fromhex(self.p.stdout.readline().decode().strip())

    def run(self, case, count, gap_ns, spin=False, query=True):
        instr = case.instr.hex() if case else '-'
        reply = len(case.reply) if case else 0
        self._send(f'run {instr} {reply} {count} {-gap_ns if spin else gap_ns} {int(query)}')
        raw = self.p.stdout.read(16 * count)
        if len(raw) != 16 * count:
            raise RuntimeError('floor process failed')
        vals = struct.unpack(f'{2 * count}q', raw)
        return list(vals[0::2]), list(vals[1::2])

    def close(self):
        self.p.stdin.close()
        self.p.wait(timeout=30)


class Line:
    """A responder on a fresh pty; a context manager that stops it."""

    def __init__(self, exe_dir, model):
        self.p = subprocess.Popen([os.path.join(exe_dir, 'jointbus-bench-responder'), model.proto, str(DEVICES)],
                                  stdout=subprocess.PIPE)
        self.path = self.p.stdout.readline().decode().strip()
        if not self.path:
            raise RuntimeError('responder did not start')

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.p.terminate()
        self.p.wait(timeout=10)


def run_python(fn, args, count, gap_ns, spin=False):
    """One batch of calls fn(*args) from Python, each after a pause of gap_ns
    (slept, or busy-waited from the end of the previous call): per-call wall
    and process CPU times. fn None measures the stopwatch alone."""
    pc = time.perf_counter_ns
    cpu = time.process_time_ns
    sleep = time.sleep
    gap_s = gap_ns / 1e9
    wall = [0] * count
    used = [0] * count
    nothing = fn is None
    end = pc()
    for i in range(count):
        if spin:
            while pc() - end < gap_ns:
                pass
        elif gap_ns:
            sleep(gap_s)
        c0 = cpu()
        t0 = pc()
        if not nothing:
            fn(*args)
        end = pc()
        used[i] = cpu() - c0
        wall[i] = end - t0
    return wall, used


def captured_bytes(jointbus, model, case):
    """The bytes jointbus puts on a line for `case`, read off a bare pty."""
    master, slave = os.openpty()
    try:
        tty.setraw(master)
        bus = getattr(jointbus, model.cls)(os.ttyname(slave), 1_000_000, 0.02)
        try:
            getattr(bus, case.method)(*case.args)
        except RuntimeError:
            pass    # no device on this line: reads time out
        del bus
        got = b''
        while select.select([master], [], [], 0.05)[0]:
            got += os.read(master, 4096)
        return got
    finally:
        os.close(master)
        os.close(slave)


# ------------------------------------------------------------------ statistics

def pct(sorted_vals, q):
    k = (len(sorted_vals) - 1) * q
    lo = int(k)
    hi = min(lo + 1, len(sorted_vals) - 1)
    return sorted_vals[lo] + (sorted_vals[hi] - sorted_vals[lo]) * (k - lo)


def trimmed_mean(vals, cut=0.05):
    s = sorted(vals)
    k = int(len(s) * cut)
    return statistics.fmean(s[k:len(s) - k])


class Side:
    def __init__(self):
        self.wall = []
        self.cpu = []

    def add(self, wall, cpu):
        self.wall += wall
        self.cpu += cpu

    def summary(self):
        w = sorted(self.wall)
        return pct(w, 0.5), pct(w, 0.99), trimmed_mean(self.cpu)


def wire_us(nbytes, baud):
    return nbytes * 10 / baud * 1e6


# ------------------------------------------------------------------ timing

SIDES = ('bare', 'floor', 'call', 'jointbus')


def interleaved(args, run, sync):
    """Batches of each side in turn, the order rotated every round: the
    summary of each side."""
    sides = {name: Side() for name in SIDES}
    for name in SIDES:      # warm-up, discarded
        run[name](args.batch)
        sync()
    for r in range(args.rounds):
        for k in range(len(SIDES)):
            name = SIDES[(r + k) % len(SIDES)]
            sides[name].add(*run[name](args.batch))
            sync()
    return {name: side.summary() for name, side in sides.items()}


def measure(args, jointbus, exe_dir, spin):
    rows = []
    stopwatch = None
    gap = args.gap_us * 1000
    import jointbus_bench_floor as native
    for model in MODELS:
        with Line(exe_dir, model) as line:
            # Both floors open first: jointbus takes the line exclusively.
            floor = Floor(os.path.join(exe_dir, 'jointbus-bench-floor'), line.path)
            fd = native.open(line.path)
            bus = getattr(jointbus, model.cls)(line.path, 1_000_000, TIMEOUT_S)
            # A sync write has no reply: a ping after each batch lets the
            # responder catch up, so no backlog carries into the next batch.
            sync = lambda: bus.ping(1)
            if stopwatch is None:
                stopwatch = interleaved(args, {
                    'bare': lambda n: floor.run(None, n, gap, spin),
                    'floor': lambda n: floor.run(None, n, gap, spin),
                    'call': lambda n: run_python(None, (), n, gap, spin),
                    'jointbus': lambda n: run_python(None, (), n, gap, spin),
                }, sync)
            for case in model.cases(model):
                sent = captured_bytes(jointbus, model, case)
                if sent != case.instr:
                    raise SystemExit(f'{model.label} {case.label}: jointbus sent {sent.hex()}, '
                                     f'expected {case.instr.hex()}')
                fn = getattr(bus, case.method)
                reply = bytearray(len(case.reply))
                call = native.transact
                call_args = (fd, case.instr, reply)
                if case.reply:
                    got = floor.check(case)
                    if got != case.reply:
                        raise SystemExit(f'{model.label} {case.label}: floor got {got.hex()}')
                    call(*call_args)
                    if reply != case.reply:
                        raise SystemExit(f'{model.label} {case.label}: floor from Python got {reply.hex()}')
                    result = fn(*case.args)
                    if result != case.expect:
                        raise SystemExit(f'{model.label} {case.label}: jointbus returned {result}')
                res = interleaved(args, {
                    'bare': lambda n: floor.run(case, n, gap, spin, query=False),
                    'floor': lambda n: floor.run(case, n, gap, spin),
                    'call': lambda n: run_python(call, call_args, n, gap, spin),
                    'jointbus': lambda n: run_python(fn, case.args, n, gap, spin),
                }, sync)
                rows.append((model, case, res))
                b, f, c, j = res['bare'], res['floor'], res['call'], res['jointbus']
                print(f'{model.label:8} {case.label:34} wall {b[0] / 1e3:7.2f} {f[0] / 1e3:7.2f} {c[0] / 1e3:7.2f} '
                      f'{j[0] / 1e3:7.2f} us ({j[0] / f[0]:.2f})  cpu {b[2] / 1e3:6.2f} {f[2] / 1e3:6.2f} '
                      f'{c[2] / 1e3:6.2f} {j[2] / 1e3:6.2f} us ({j[2] / f[2]:.2f})', flush=True)
            del bus
            os.close(fd)
            floor.close()
    return rows, stopwatch


# ------------------------------------------------------------------ checks

MARK = '/jointbus-bench-mark'


def child_calls(jointbus, exe_dir, body):
    """For every case: warm up, then body(model, index, case, call)."""
    index = 0
    for model in MODELS:
        with Line(exe_dir, model) as line:
            bus = getattr(jointbus, model.cls)(line.path, 1_000_000, TIMEOUT_S)
            for case in model.cases(model):
                fn = getattr(bus, case.method)
                call = lambda: fn(*case.args)
                for _ in range(20):
                    call()
                body(model, index, case, call)
                bus.ping(1)
                index += 1
            del bus


def child_syscalls(jointbus, exe_dir):
    def body(model, index, case, call):
        os.access(f'{MARK}/begin/{index}', os.F_OK)
        for _ in range(CHECK_CALLS):
            call()
        os.access(f'{MARK}/end/{index}', os.F_OK)
    child_calls(jointbus, exe_dir, body)


def child_allocs(jointbus, exe_dir):
    counter = ctypes.CDLL(None).jointbus_bench_allocs
    counter.restype = ctypes.c_ulong
    out = []

    def body(model, index, case, call):
        before = counter()
        for _ in range(CHECK_CALLS):
            call()
        out.append((counter() - before) / CHECK_CALLS)
    child_calls(jointbus, exe_dir, body)
    print(json.dumps(out))


SYSCALL = re.compile(r'^(\w+)\((?:\[\{fd=)?(\d+)?')


def jointbus_syscalls(args, build):
    """Per case: system calls per transaction of jointbus, by name."""
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, 'trace')
        subprocess.run(['strace', '-qq', '-o', trace, sys.executable, os.path.abspath(__file__),
                        '--build', build, '--child', 'syscalls'], check=True)
        counts, current = {}, None
        with open(trace) as f:
            for line in f:
                if MARK in line:
                    kind, index = line.split(MARK + '/', 1)[1].split('"', 1)[0].split('/')
                    current = counts.setdefault(int(index), collections.Counter()) if kind == 'begin' else None
                    continue
                m = SYSCALL.match(line)
                if current is not None and m:
                    current[m.group(1)] += 1
    return [{k: v / CHECK_CALLS for k, v in counts[i].items()} for i in sorted(counts)]


def floor_syscalls(exe_dir):
    """Per case: system calls per transaction of the floor on the line."""
    out = []
    with tempfile.TemporaryDirectory() as tmp:
        for model in MODELS:
            with Line(exe_dir, model) as line:
                trace = os.path.join(tmp, model.proto)
                floor = Floor(os.path.join(exe_dir, 'jointbus-bench-floor'), line.path,
                              wrap=('strace', '-qq', '-o', trace))
                cases = model.cases(model)
                for case in cases:
                    floor.run(case, CHECK_CALLS, 0)
                floor.close()
                # The line is the floor's first descriptor after the standard
                # ones; its other calls (stdin, stdout, the CPU clock) are the
                # harness's.
                counts, segment = [], None
                with open(trace) as f:
                    for line_ in f:
                        m = SYSCALL.match(line_)
                        if not m:
                            continue
                        if m.group(1) == 'read' and line_.startswith('read(0, "run'):
                            segment = collections.Counter()
                            counts.append(segment)
                        elif segment is not None and m.group(2) == '3':
                            segment[m.group(1)] += 1
                out += [{k: v / CHECK_CALLS for k, v in c.items()} for c in counts]
    return out


def allocations(build):
    lib = os.path.join(build, 'libjointbus-bench-alloc-count.so')
    env = dict(os.environ, LD_PRELOAD=lib)
    res = subprocess.run([sys.executable, os.path.abspath(__file__), '--build', build, '--child', 'allocs'],
                         env=env, check=True, stdout=subprocess.PIPE)
    return json.loads(res.stdout)


# ------------------------------------------------------------------ report

def cpu_model():
    try:
        with open('/proc/cpuinfo') as f:
            for line in f:
                if line.startswith('model name'):
                    return line.split(':', 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or 'unknown'


def fmt_calls(counts):
    order = ['ioctl', 'write', 'poll', 'read']
    names = sorted(counts, key=lambda n: (order.index(n) if n in order else len(order), n))
    return ', '.join(f'{n} {counts[n]:.2f}'.rstrip('0').rstrip('.') for n in names) or 'none'


REGIMES = (
    (False, 'Caller waking from sleep',
     'Each transaction starts right after the caller slept {gap} µs, as a control loop does at the top of '
     'its period.'),
    (True, 'Caller busy before the call',
     'Each transaction starts after the caller busy-waited {gap} µs since the previous one, as a control '
     'loop does when it computes between transactions.'),
)


def regime_section(title, intro, rows, stopwatch):
    us = lambda ns: f'{ns / 1e3:.2f}'
    L = [
        f'## {title}',
        '',
        intro + ' Microseconds per transaction; ratio = jointbus / floor.',
        '',
        '| controller | transaction | bytes out + in | floor median | jointbus median | ratio '
        '| floor p99 | jointbus p99 | ratio | floor CPU | jointbus CPU | ratio | wire 1 Mbps | wire 4 Mbps |',
        '|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|',
    ]
    for model, case, res in rows:
        f, j = res['floor'], res['jointbus']
        nbytes = len(case.instr) + len(case.reply)
        L.append(f'| {model.label} | {case.label} | {len(case.instr)} + {len(case.reply)} '
                 f'| {us(f[0])} | {us(j[0])} | {j[0] / f[0]:.2f} '
                 f'| {us(f[1])} | {us(j[1])} | {j[1] / f[1]:.2f} '
                 f'| {us(f[2])} | {us(j[2])} | {j[2] / f[2]:.2f} '
                 f'| {wire_us(nbytes, 1_000_000):.0f} | {wire_us(nbytes, 4_000_000):.0f} |')
    wall = max(r['jointbus'][0] / r['floor'][0] for _m, _c, r in rows)
    cpu = max(r['jointbus'][2] / r['floor'][2] for _m, _c, r in rows)
    f, c, j = stopwatch['floor'], stopwatch['call'], stopwatch['jointbus']
    L += [
        '',
        f'Worst ratios: median wall {wall:.2f} (target at most 1.15), CPU {cpu:.2f} (target at most 1.3). '
        f'The stopwatch alone reads {us(f[0])} wall and {us(f[2])} CPU in the floor, {us(j[0])} and '
        f'{us(j[2])} in Python; it is inside every figure.',
        '',
        'Where the difference comes from. The bare floor is the floor without its query of waiting '
        'bytes: the query\'s price is what that one system call costs. The floor\'s own transaction as '
        'a Python module function (`jointbus_bench_floor.transact`), called once per transaction like '
        'jointbus, prices the call from Python before any library work. '
        '"+" = difference of medians (wall) or of CPU figures.',
        '',
        '| controller | transaction | bare floor, median | CPU | the query: + wall | CPU '
        '| floor from Python, median | CPU | its + over the floor, wall | CPU '
        '| jointbus + over it, wall | CPU |',
        '|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|',
    ]
    for model, case, res in rows:
        b, f, c, j = res['bare'], res['floor'], res['call'], res['jointbus']
        L.append(f'| {model.label} | {case.label} | {us(b[0])} | {us(b[2])} | {us(f[0] - b[0])} | {us(f[2] - b[2])} '
                 f'| {us(c[0])} | {us(c[2])} | {us(c[0] - f[0])} | {us(c[2] - f[2])} '
                 f'| {us(j[0] - c[0])} | {us(j[2] - c[2])} |')
    return L + ['']


def report(results, sys_jb, sys_floor, allocs, args):
    rows0 = results[0][1]
    L = [
        '# Bus transaction cost: jointbus against the floor',
        '',
        f'Produced by `{args.command}` on {datetime.date.today().isoformat()}, on a machine with '
        f'{os.cpu_count()} cores ({cpu_model()}), Linux {platform.release()}, Python {platform.python_version()}. '
        f'Per side, case and caller state: {args.rounds} rounds of {args.batch} transactions, the sides '
        'taking turns batch by batch in this one run. All figures come from this run on a shared, noisy '
        'machine: compare within the tables, not with absolute times from other runs. How each figure is '
        'measured is described at the end.',
        '',
    ]
    for (spin, title, intro), rows, stopwatch in results:
        L += regime_section(title, intro.format(gap=args.gap_us), rows, stopwatch)
    if sys_jb is not None:
        L += [
            '## System calls per transaction',
            '',
            f'Counted with strace over {CHECK_CALLS} transactions per case after a warm-up; jointbus: every '
            'system call of the process between two markers; floor: its calls on the line. How many '
            'poll/read pairs a sync read takes depends on how the status frames arrive (a frame can '
            'arrive while the previous one is being read); strace slows the caller, so here they '
            'mostly arrive together.',
            '',
            '| controller | transaction | jointbus | floor |',
            '|---|---|---|---|',
        ]
        for (model, case, _r), jb, fl in zip(rows0, sys_jb, sys_floor):
            L.append(f'| {model.label} | {case.label} | {fmt_calls(jb)} | {fmt_calls(fl)} |')
        L.append('')
    else:
        L += ['strace was not found: system calls were not counted.', '']
    L += [
        '## Heap allocations per call',
        '',
        f'C++ heap allocations (operator new, counted by a preloaded counter) per call over '
        f'{CHECK_CALLS} calls per case after a warm-up; the Python result comes from the '
        'interpreter\'s allocator and is not counted.',
        '',
        '| controller | transaction | allocations per call |',
        '|---|---|--:|',
    ]
    for (model, case, _r), a in zip(rows0, allocs):
        L.append(f'| {model.label} | {case.label} | {a:g} |')
    L += ['', METHOD]
    return '\n'.join(L)


METHOD = '''## How it is measured

- Line: a pseudo-terminal whose master end belongs to `jointbus-bench-responder`, which
  plays devices 1 to 18 and answers every instruction at once, one `write()` per status
  frame (a sync read of N devices: N writes). It checks each frame's checksum or CRC;
  sync writes store and answer nothing. After each batch a ping lets it catch up.
- Floor: `jointbus-bench-floor` opens the same line the way the library does (raw 8N1,
  VMIN = VTIME = 0, blocking descriptor) and, per transaction, makes the system calls that
  the exchange needs on a quiet line: one `ioctl(FIONREAD)`, the query of waiting bytes by
  which an exchange finds stale input before it writes; one `write()` of the instruction
  bytes; then `poll()` and `read()` until the expected number of status bytes is in, each
  read asking for all that is missing. It encodes, checks and decodes nothing: its bytes
  are precomputed. A sync write is the query and the `write()` alone.
- Bare floor: the same process and transaction without the query, measured alongside
  so that the query's own price shows.
- Floor from Python: the same transaction (`bench/line.hpp`) in a minimal extension
  module (`bench/floor_module.cpp`: one fast-call function taking the descriptor, the
  instruction bytes and a bytearray for the reply, returning None), called once per
  transaction on its own descriptor of the line: the cheapest call from Python into
  native code that makes the same system calls.
- jointbus: the method a user calls (`read_present_position(1)`,
  `sync_read_present_position(ids)`, `sync_write_goal_position(ids, radians)`; on the
  Tarvo2d Brisa `sync_read_current_position(ids)`, one dict per device), so its
  figures include the Python call, the argument conversion and the Python result. The
  script checks beforehand that it sends exactly the floor's bytes and returns the
  values the responder holds.
- Pauses: no side issues transactions back to back. A control loop never does, and a
  write issued back to back finds the kernel's tty worker still running and costs a
  fraction of one issued after a pause, which would reward a caller for being quick to
  come back rather than for doing less. Both caller states are measured because on this
  virtual machine they cost differently: after a sleep the caller's virtual CPU and
  caches are cold and the first instructions of a call are expensive, the more so the
  more code the call runs; a busy caller is warm but each transaction then wakes the
  responder's and the tty worker's idle virtual CPUs, which costs the writer more.
- Wall time: `CLOCK_MONOTONIC` around each transaction (`perf_counter_ns` in Python);
  median and 99th percentile over all transactions of the side.
- CPU time: `CLOCK_PROCESS_CPUTIME_ID` of the calling process around each transaction
  (`process_time_ns` in Python), averaged after dropping the 5% highest and 5% lowest
  values. A transaction's CPU time here is bimodal (waking an idle virtual CPU costs
  the waker about 10 µs, or nothing when it is awake) with rare large outliers (the
  host descheduling the virtual CPU mid-call), so a median would jump between modes and
  a plain mean would follow the outliers. The CPU clock reads are system calls; their
  cost is in every column (see the stopwatch line).
- Wire: what the same bytes (instruction + status) take on a real line at 8N1, ten bits
  per byte, without the devices' return delay.
'''


# ------------------------------------------------------------------ main

def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--build', default=os.path.join(ROOT, 'build'), help='meson build directory')
    ap.add_argument('--rounds', type=int, default=20)
    ap.add_argument('--batch', type=int, default=150)
    ap.add_argument('--gap-us', type=int, default=1000,
                    help='pause before each transaction, outside the timing (default 1000)')
    ap.add_argument('--caller', choices=('both', 'sleeping', 'busy'), default='both',
                    help='caller states to measure (default both)')
    ap.add_argument('--out', help='write the Markdown report here')
    ap.add_argument('--command', default='make bench', help='command named in the report')
    ap.add_argument('--child', choices=('syscalls', 'allocs'), help=argparse.SUPPRESS)
    args = ap.parse_args()

    build = os.path.abspath(args.build)
    sys.path.insert(0, build)
    import jointbus

    if args.child == 'syscalls':
        return child_syscalls(jointbus, build)
    if args.child == 'allocs':
        return child_allocs(jointbus, build)

    results = []
    for regime in REGIMES:
        if args.caller in ('both', 'busy' if regime[0] else 'sleeping'):
            print(f'-- {regime[1]}: floor, floor from Python, jointbus', flush=True)
            results.append((regime, *measure(args, jointbus, build, regime[0])))
    if shutil.which('strace'):
        sys_jb, sys_floor = jointbus_syscalls(args, build), floor_syscalls(build)
    else:
        sys_jb = sys_floor = None
    allocs = allocations(build)
    text = report(results, sys_jb, sys_floor, allocs, args)
    print()
    print(text)
    if args.out:
        with open(args.out, 'w') as f:
            f.write(text)


if __name__ == '__main__':
    main()
