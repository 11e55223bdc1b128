"""Simulated servo bus for the Python tests.

``SimBus(protocol)`` starts a child process that owns a pseudo-terminal and
answers on it like a set of Dynamixel (protocol 1.0 or 2.0) or Feetech
servos. ``bus.path`` is the slave side; open it as you would a USB adapter.
The parent drives the child over JSON lines on the child's stdin/stdout,
one synchronous request and reply per call.

The child runs in a separate process rather than a thread so that the code
under test can block in read()/write() while holding the GIL, and so that a
crashed or stuck test cannot leave a half-served line behind.

Device model, per received instruction frame:

* Frames with a bad checksum/CRC are recorded by ``frames()`` (the declared
  length worth of bytes) and otherwise ignored; bytes that do not start a
  plausible header are skipped one at a time until the next header. An
  incomplete frame is dropped byte by byte (so anything behind it is still
  parsed) once the line has been quiet for ``QUIET`` seconds.
* Ping 0x01 and reboot 0x08: empty status. Read 0x02: status with the bytes.
  Write 0x03: store, empty status. Factory reset 0x06: the whole memory is
  zeroed except the id byte (``ID_ADDR``) and, for protocol 2.0 with the
  parameter 0x02, the baud byte (``BAUD_ADDR``); then an empty status. The
  device keeps answering on its id whatever the memory says.
* Sync read 0x82 / sync write 0x83 to 0xFE as in the protocol documents;
  a broadcast write 0x03 stores into every device, silently. Any other
  broadcast is ignored.
* Malformed parameters get a status with an error (instruction/length or
  range/access), no parameters. Unknown instructions: instruction error.
* Replies go out at once, one write() per frame, unless a 'hold' fault
  keeps the line busy: then that reply and everything after it wait.
* ``unplug()``, or an 'unplug' fault in place of a reply, closes the
  master side and the simulator's own slave descriptor, as when a USB
  adapter is pulled: the client sees a hang-up. The line stays gone; the
  control requests keep working (there is simply nothing on the line).
"""

from __future__ import annotations

import json
import os
import select
import signal
import subprocess
import sys
import termios
import threading
import time

PROTOCOLS = ('v1', 'v2', 'feetech')
BROADCAST = 0xFE

# A line counts as settled after this long without input.
QUIET = 0.03
# A flood writes this many zero bytes per tick: about 115200 baud.
FLOOD_CHUNK = 32
FLOOD_TICK = 0.003

# Register addresses that survive a factory reset.
ID_ADDR = {'v1': 3, 'feetech': 5, 'v2': 7}
BAUD_ADDR = {'v1': 4, 'feetech': 6, 'v2': 8}

FAULT_KINDS = ('silence', 'bad_checksum', 'wrong_id', 'wrong_length', 'half_frame',
               'garbage', 'status_error', 'bad_instruction', 'raw', 'hold', 'unplug')

V1_HEADER = b'\xff\xff'
V2_HEADER = b'\xff\xff\xfd\x00'
V2_STATUS = 0x55


class SimBusError(RuntimeError):
    """The simulator refused a request or went away."""


# ---------------------------------------------------------------- framing

def _crc_table():
    table = []
    for i in range(256):
        crc = i << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x8005) if crc & 0x8000 else (crc << 1)
        table.append(crc & 0xFFFF)
    return table


_CRC_TABLE = _crc_table()


def crc16(data) -> int:
    """CRC-16/BUYPASS as used by Dynamixel protocol 2.0."""
    crc = 0
    for b in data:
        crc = ((crc << 8) & 0xFFFF) ^ _CRC_TABLE[((crc >> 8) ^ b) & 0xFF]
    return crc


def checksum(data) -> int:
    """Protocol 1.0 checksum of the bytes from the id to the last parameter."""
    return ~sum(data) & 0xFF


def stuff(data) -> bytes:
    """Protocol 2.0 byte stuffing: FF FF FD -> FF FF FD FD."""
    out = bytearray()
    for b in data:
        out.append(b)
        if out[-3:] == b'\xff\xff\xfd':
            out.append(0xFD)
    return bytes(out)


def unstuff(data) -> bytes:
    """Inverse of stuff(): drop the FD that follows FF FF FD."""
    out = bytearray()
    skip = False
    for b in data:
        if skip:
            skip = False
            if b == 0xFD:
                continue
        out.append(b)
        if out[-3:] == b'\xff\xff\xfd':
            skip = True
    return bytes(out)


def _v1_raw(id_, body) -> bytes:
    # body: instruction or error byte, then parameters (may be empty for faults)
    core = bytes([id_ & 0xFF, (len(body) + 1) & 0xFF]) + bytes(body)
    return V1_HEADER + core + bytes([checksum(core)])


def _v2_raw(id_, instr, body) -> bytes:
    # body: already stuffed bytes after the instruction byte
    n = len(body) + 3
    frame = V2_HEADER + bytes([id_ & 0xFF, n & 0xFF, n >> 8 & 0xFF, instr & 0xFF]) + bytes(body)
    crc = crc16(frame)
    return frame + bytes([crc & 0xFF, crc >> 8])


def v1_frame(id, instr_or_err, params=b'') -> bytes:
    """Protocol 1.0 / Feetech instruction or status frame."""
    return _v1_raw(id, bytes([instr_or_err]) + bytes(params))


def v2_instruction(id, instr, params=b'', stuffed=True) -> bytes:
    """Protocol 2.0 instruction frame; parameters are stuffed unless told not to."""
    params = bytes(params)
    return _v2_raw(id, instr, stuff(params) if stuffed else params)


def v2_status(id, err, params=b'') -> bytes:
    """Protocol 2.0 status frame, error byte and parameters stuffed."""
    return _v2_raw(id, V2_STATUS, stuff(bytes([err]) + bytes(params)))


# ----------------------------------------------------------------- parsing

class _Parser:
    """Splits the incoming byte stream into instruction frames.

    feed() returns (raw, ok, id, instr, params) tuples; params are unstuffed
    for protocol 2.0 and only meaningful when ok.
    """

    def __init__(self, v2: bool):
        self.v2 = v2
        self.header = V2_HEADER if v2 else V1_HEADER
        self.buf = bytearray()

    def feed(self, data=b''):
        self.buf += data
        out = []
        while True:
            i = self.buf.find(self.header)
            if i < 0:
                # Keep a tail that may be the start of a header.
                keep = 0
                for k in range(len(self.header) - 1, 0, -1):
                    if self.buf.endswith(self.header[:k]):
                        keep = k
                        break
                del self.buf[:len(self.buf) - keep]
                return out
            del self.buf[:i]
            n = self._frame_len()
            if n is None:
                return out           # wait for the rest
            if n == 0:
                del self.buf[:1]     # implausible header: resynchronise
                continue
            raw = bytes(self.buf[:n])
            del self.buf[:n]
            out.append(self._decode(raw))

    def expire(self):
        """The line went quiet: nothing more is coming for a partial frame."""
        out = []
        while self.buf:
            del self.buf[:1]
            out += self.feed()
        return out

    def _frame_len(self):
        b = self.buf
        if self.v2:
            if len(b) < 7:
                return None
            n = b[5] | b[6] << 8
            if n < 3 or b[4] == 0xFF:
                return 0
            n += 7
        else:
            if len(b) < 4:
                return None
            if b[2] == 0xFF or b[3] < 2:
                return 0
            n = b[3] + 4
        return n if len(b) >= n else None

    def _decode(self, raw):
        if self.v2:
            ok = crc16(raw[:-2]) == (raw[-2] | raw[-1] << 8)
            return raw, ok, raw[4], raw[7], unstuff(raw[8:-2]) if ok else b''
        ok = checksum(raw[2:-1]) == raw[-1]
        return raw, ok, raw[2], raw[4], raw[5:-1]


# ------------------------------------------------------------------- child

def make_raw(fd):
    """cfmakeraw() plus CLOCAL/CREAD; tty.setraw leaves IXOFF, INLCR and
    IGNCR alone, which would eat or rewrite bytes of binary frames."""
    a = termios.tcgetattr(fd)
    a[0] &= ~(termios.IGNBRK | termios.BRKINT | termios.PARMRK | termios.ISTRIP
              | termios.INLCR | termios.IGNCR | termios.ICRNL | termios.IXON
              | termios.IXOFF | termios.IXANY | termios.INPCK)
    a[1] &= ~termios.OPOST
    a[2] &= ~(termios.CSIZE | termios.PARENB | termios.CSTOPB)
    a[2] |= termios.CS8 | termios.CREAD | termios.CLOCAL
    a[3] &= ~(termios.ECHO | termios.ECHONL | termios.ICANON | termios.ISIG | termios.IEXTEN)
    a[6][termios.VMIN] = 1
    a[6][termios.VTIME] = 0
    termios.tcsetattr(fd, termios.TCSANOW, a)


class _Device:
    def __init__(self, id_, mem):
        self.id = id_
        self.mem = mem
        self.faults = []   # [kind, remaining (-1 = forever), params], first applies


class _Sim:
    def __init__(self, protocol):
        self.protocol = protocol
        self.v2 = protocol == 'v2'
        self.devices = {}
        self.record = []
        self.line_in = bytearray()   # every byte received since clear()
        self.parser = _Parser(self.v2)
        self.master, self.slave = os.openpty()
        # Raw before anyone can open it: a cooked slave echoes our input
        # straight back and holds bytes until a newline.
        make_raw(self.slave)
        os.set_blocking(self.master, False)
        self.path = os.ttyname(self.slave)
        self.out = bytearray()       # bytes the line would not take yet
        self.last_rx = 0.0
        self.flood_until = 0.0
        self.next_flood = 0.0
        self.flood_fill = False
        self.hold_until = 0.0        # nothing goes out before this
        self.paced = bytearray()     # sent one byte per `pace` seconds
        self.pace = 0.0
        self.next_paced = 0.0
        self.unplug_at = None        # when a scheduled unplug happens
        if self.v2:
            self.err_instr, self.err_len, self.err_range = 0x02, 0x05, 0x07
        else:
            self.err_instr, self.err_len, self.err_range = 0x40, 0x40, 0x08

    # -- line I/O

    def send(self, data):
        if not data or self.master is None:
            return
        if self.out or time.monotonic() < self.hold_until:
            self.out += data
            return
        try:
            n = os.write(self.master, data)
        except BlockingIOError:
            n = 0
        self.out += data[n:]

    def _flush_out(self):
        if time.monotonic() < self.hold_until:
            return
        try:
            n = os.write(self.master, self.out)
        except BlockingIOError:
            return
        del self.out[:n]

    def _flood_tick(self, now):
        if now >= self.flood_until or self.master is None:
            return
        if now >= self.next_flood:
            self.next_flood = now + FLOOD_TICK
            if self.out:
                pass  # a reply is waiting for room: zeros must not jump ahead of it
            elif self.flood_fill:
                self._fill()
            else:
                try:
                    os.write(self.master, bytes(FLOOD_CHUNK))
                except BlockingIOError:
                    pass  # nobody reading: the line is full of zeros already

    def _fill(self):
        # Until the pty refuses more: the backlog sits in the kernel, so the
        # client keeps finding bytes even while this process is not running.
        for _ in range(64):
            try:
                if os.write(self.master, bytes(4096)) == 0:
                    return
            except BlockingIOError:
                return

    def step(self, timeout, ctrl=None):
        """One select round on the line (and the control fd if given).
        Returns (got line input, control fd readable)."""
        now = time.monotonic()
        line = self.master is not None
        if line and self.flood_until > now:
            timeout = min(timeout, max(0.0, self.next_flood - now))
        if self.parser.buf:
            timeout = min(timeout, max(0.0, self.last_rx + QUIET - now))
        held = bool(line and self.out and now < self.hold_until)
        if held:
            timeout = min(timeout, self.hold_until - now)
        if self.unplug_at is not None:
            timeout = min(timeout, max(0.0, self.unplug_at - now))
        if line and self.paced:
            timeout = min(timeout, max(0.0, self.next_paced - now))
        rl = ([self.master] if line else []) + ([ctrl] if ctrl is not None else [])
        wl = [self.master] if line and self.out and not held else []
        if rl or wl:
            r, w, _ = select.select(rl, wl, [], timeout)
        else:
            time.sleep(timeout)
            r = w = []
        got = False
        if line and self.master in w:
            self._flush_out()
        if line and self.master in r:
            try:
                data = os.read(self.master, 65536)
            except BlockingIOError:
                data = b''
            except OSError as e:
                # Cannot happen while we hold the slave; do not spin if it does.
                print(f'simbus: read error {e}', file=sys.stderr)
                time.sleep(0.01)
                data = b''
            if data:
                got = True
                self.last_rx = time.monotonic()
                self.line_in += data
                self.handle_all(self.parser.feed(data))
        now = time.monotonic()
        if self.parser.buf and not got and now - self.last_rx >= QUIET:
            self.handle_all(self.parser.expire())
        if self.paced and now >= self.next_paced:
            self.next_paced = now + self.pace
            self.send(self.paced[:1])
            del self.paced[:1]
        if self.unplug_at is not None and now >= self.unplug_at:
            self.unplug()
        self._flood_tick(now)
        return got, ctrl is not None and ctrl in r

    def unplug(self):
        """Close both sides we hold: the client's descriptor hangs up."""
        self.unplug_at = None
        if self.master is None:
            return
        os.close(self.master)
        os.close(self.slave)
        self.master = self.slave = None
        self.out.clear()
        self.paced.clear()
        self.flood_until = 0.0

    def settle(self):
        """Process everything the client has written until the line is quiet."""
        deadline = time.monotonic() + QUIET
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            got, _ = self.step(left)
            if got:
                deadline = time.monotonic() + QUIET
        self.handle_all(self.parser.expire())

    # -- devices

    def handle_all(self, frames):
        for f in frames:
            try:
                self.handle(*f)
            except Exception as e:  # a bad frame must never stop the bus
                print(f'simbus: error handling {f[0].hex()}: {e!r}', file=sys.stderr)

    def _field(self, params, pos):
        """Address/length field: 1 byte (v1) or 2 bytes LE (v2)."""
        if self.v2:
            return params[pos] | params[pos + 1] << 8
        return params[pos]

    def handle(self, raw, ok, id_, instr, params):
        self.record.append(raw)
        if not ok:
            return
        if id_ == BROADCAST:
            self.broadcast(instr, params)
            return
        dev = self.devices.get(id_)
        if dev is None:
            return
        err, out = self.execute(dev, instr, params)
        self.reply(dev, err, out)

    def execute(self, dev, instr, params):
        w = 2 if self.v2 else 1
        mem = dev.mem
        if instr in (0x01, 0x08):                       # ping, reboot
            return 0, b''
        if instr == 0x02:                               # read
            if len(params) != 2 * w:
                return self.err_len, b''
            addr, n = self._field(params, 0), self._field(params, w)
            if addr + n > len(mem):
                return self.err_range, b''
            return 0, bytes(mem[addr:addr + n])
        if instr == 0x03:                               # write
            if len(params) < w:
                return self.err_len, b''
            addr, data = self._field(params, 0), params[w:]
            if addr + len(data) > len(mem):
                return self.err_range, b''
            mem[addr:addr + len(data)] = data
            return 0, b''
        if instr == 0x06:                               # factory reset
            keep = [ID_ADDR[self.protocol]]
            if self.v2 and params[:1] == b'\x02':
                keep.append(BAUD_ADDR[self.protocol])
            saved = {a: mem[a] for a in keep if a < len(mem)}
            mem[:] = bytes(len(mem))
            for a, v in saved.items():
                mem[a] = v
            return 0, b''
        return self.err_instr, b''

    def broadcast(self, instr, params):
        w = 2 if self.v2 else 1
        if len(params) < 2 * w and instr in (0x82, 0x83):
            return
        if instr == 0x82:                               # sync read
            addr, n = self._field(params, 0), self._field(params, w)
            for i in params[2 * w:]:
                dev = self.devices.get(i)
                if dev is None:
                    continue
                if addr + n > len(dev.mem):
                    self.reply(dev, self.err_range, b'')
                else:
                    self.reply(dev, 0, bytes(dev.mem[addr:addr + n]))
        elif instr == 0x83:                             # sync write
            addr, n = self._field(params, 0), self._field(params, w)
            rest = params[2 * w:]
            while len(rest) >= n + 1:
                dev = self.devices.get(rest[0])
                if dev is not None and addr + n <= len(dev.mem):
                    dev.mem[addr:addr + n] = rest[1:1 + n]
                rest = rest[1 + n:]
        elif instr == 0x03:                             # broadcast write
            for dev in self.devices.values():
                self.execute(dev, instr, params)

    def reply(self, dev, err, params):
        kind, p = None, {}
        if dev.faults:
            f = dev.faults[0]
            kind, p = f[0], f[2]
            if f[1] > 0:
                f[1] -= 1
                if f[1] == 0:
                    dev.faults.pop(0)
        if kind == 'silence':
            return
        if kind == 'raw':
            data = bytes.fromhex(p.get('data', ''))
            if p.get('pace', 0) > 0:
                self.pace = p['pace'] / 1000
                self.next_paced = time.monotonic()
                self.paced += data
            else:
                self.send(data)
            return
        if kind == 'unplug':
            self.send(bytes.fromhex(p.get('data', '')))
            if p.get('ms', 0) > 0:
                self.unplug_at = time.monotonic() + p['ms'] / 1000
            else:
                self.unplug()
            return
        if kind == 'hold':
            self.hold_until = max(self.hold_until, time.monotonic() + p.get('ms', 0) / 1000)
        id_ = dev.id
        body = bytes([err]) + params
        if kind == 'wrong_id':
            id_ = p.get('as_id', dev.id + 1)
        elif kind == 'status_error':
            body = bytes([p.get('error', 0x80)]) + params
        elif kind == 'wrong_length':
            delta = p.get('delta', 1)
            # May eat into the error byte: a status too short to hold one.
            body = body + bytes(delta) if delta >= 0 else body[:max(0, len(body) + delta)]
        if self.v2:
            instr = 0x54 if kind == 'bad_instruction' else V2_STATUS
            frame = _v2_raw(id_, instr, stuff(body))
        else:
            frame = _v1_raw(id_, body)
        if kind == 'bad_checksum':
            frame = frame[:-1] + bytes([frame[-1] ^ 0xFF])
        elif kind == 'half_frame':
            frame = frame[:len(frame) // 2]
        elif kind == 'garbage':
            frame = bytes.fromhex(p.get('data', '001337')) + frame
        self.send(frame)

    # -- control requests

    def _dev(self, req):
        try:
            return self.devices[req['id']]
        except KeyError:
            raise ValueError(f"no device {req['id']}") from None

    def request(self, req):
        op = req['op']
        if op == 'add_device':
            id_ = req['id']
            limit = 252 if self.v2 else 253
            if not 0 <= id_ <= limit:
                raise ValueError(f'bad device id {id_}')
            if id_ in self.devices:
                raise ValueError(f'device {id_} exists')
            init = bytes.fromhex(req.get('memory') or '')
            mem = bytearray(max(req.get('size', 256), len(init)))
            mem[:len(init)] = init
            self.devices[id_] = _Device(id_, mem)
        elif op == 'remove_device':
            self._dev(req)
            del self.devices[req['id']]
        elif op == 'set_mem':
            mem, addr, data = self._dev(req).mem, req['addr'], bytes.fromhex(req['data'])
            if addr < 0 or addr + len(data) > len(mem):
                raise ValueError('outside device memory')
            mem[addr:addr + len(data)] = data
        elif op == 'get_mem':
            # A write the client has just sent may not have been read yet.
            self.settle()
            mem, addr, n = self._dev(req).mem, req['addr'], req['n']
            if addr < 0 or n < 0 or addr + n > len(mem):
                raise ValueError('outside device memory')
            return mem[addr:addr + n].hex()
        elif op == 'fault':
            dev, kind = self._dev(req), req['kind']
            if kind not in FAULT_KINDS:
                raise ValueError(f'unknown fault {kind}')
            if kind == 'bad_instruction' and not self.v2:
                raise ValueError('bad_instruction needs protocol 2.0')
            count = req.get('count', 1)
            if count == 0 or count < -1:
                raise ValueError('count must be positive or -1')
            dev.faults.append([kind, count, req.get('params', {})])
        elif op == 'clear_faults':
            for dev in self.devices.values():
                dev.faults.clear()
        elif op == 'frames':
            self.settle()
            return [f.hex() for f in self.record]
        elif op == 'line_in':
            self.settle()
            return self.line_in.hex()
        elif op == 'clear':
            self.settle()
            self.record.clear()
            self.line_in.clear()
        elif op == 'inject':
            self.send(bytes.fromhex(req['data']))
        elif op == 'unplug':
            self.unplug()
        elif op == 'flood':
            now = time.monotonic()
            self.flood_until = now + req['seconds']
            self.flood_fill = req.get('fill', False)
            self.next_flood = now
            self._flood_tick(now)
        else:
            raise ValueError(f'unknown request {op}')
        return None

    def run(self, ctrl_in, ctrl_out):
        def put(obj):
            data = (json.dumps(obj) + '\n').encode()
            while data:
                data = data[os.write(ctrl_out, data):]

        put({'path': self.path})
        pending = bytearray()
        while True:
            _, readable = self.step(3600.0, ctrl_in)
            if not readable:
                continue
            chunk = os.read(ctrl_in, 65536)
            if not chunk:
                return  # the parent is gone
            pending += chunk
            while b'\n' in pending:
                line, _, rest = pending.partition(b'\n')
                pending = bytearray(rest)
                try:
                    put({'result': self.request(json.loads(line))})
                except Exception as e:
                    put({'error': f'{type(e).__name__}: {e}'})


def _child_main(protocol):
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the parent decides when we stop
    _Sim(protocol).run(0, 1)


# ------------------------------------------------------------------ parent

class SimBus:
    """Handle on a simulator child process. See the module docstring."""

    def __init__(self, protocol='v2'):
        if protocol not in PROTOCOLS:
            raise ValueError(f'protocol must be one of {PROTOCOLS}')
        self.protocol = protocol
        self._lock = threading.Lock()
        self._buf = bytearray()
        self._proc = None
        self._proc = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), '--child', protocol],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0,
            close_fds=True, start_new_session=True)
        try:
            self.path = self._recv()['path']
        except BaseException:
            self.close()
            raise

    def _recv(self, timeout=10.0):
        fd = self._proc.stdout.fileno()
        deadline = time.monotonic() + timeout
        while b'\n' not in self._buf:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise SimBusError('simulator did not answer')
            chunk = os.read(fd, 65536)
            if not chunk:
                raise SimBusError(f'simulator exited (status {self._proc.poll()})')
            self._buf += chunk
        line, _, rest = self._buf.partition(b'\n')
        self._buf = bytearray(rest)
        return json.loads(line)

    def _call(self, op, **kw):
        with self._lock:
            if self._proc is None or self._proc.stdin is None or self._proc.stdin.closed:
                raise SimBusError('simulator is closed')
            data = (json.dumps(dict(op=op, **kw)) + '\n').encode()
            try:
                while data:
                    data = data[self._proc.stdin.write(data):]
            except BrokenPipeError:
                raise SimBusError('simulator exited') from None
            reply = self._recv()
        if 'error' in reply:
            raise SimBusError(reply['error'])
        return reply['result']

    def add_device(self, id, memory=None, size=256):
        """New device; memory is zero-filled to max(size, len(memory))."""
        self._call('add_device', id=id, size=size,
                   memory=bytes(memory).hex() if memory is not None else None)

    def remove_device(self, id):
        self._call('remove_device', id=id)

    def set_mem(self, id, addr, data):
        self._call('set_mem', id=id, addr=addr, data=bytes(data).hex())

    def get_mem(self, id, addr, n) -> bytes:
        """Memory after everything the client has sent so far was processed."""
        return bytes.fromhex(self._call('get_mem', id=id, addr=addr, n=n))

    def fault(self, id, kind, count=1, **params):
        """Alter the next `count` replies of device `id` (-1: all of them).

        Faults queue up: a second call takes effect when the first is used up.
        'garbage', 'raw' and 'unplug' take data as bytes or a hex string;
        'raw' with `pace` sends it one byte every `pace` milliseconds.
        'hold' sends the normal reply `ms` milliseconds late, and nothing
        else goes out before it. 'unplug' sends `data` (default nothing),
        then `ms` milliseconds later (default at once) does what unplug()
        does.
        """
        if 'data' in params and not isinstance(params['data'], str):
            params['data'] = bytes(params['data']).hex()
        self._call('fault', id=id, kind=kind, count=count, params=params)

    def clear_faults(self):
        self._call('clear_faults')

    def frames(self):
        """Instruction frames received since clear(), as sent on the wire."""
        return [bytes.fromhex(h) for h in self._call('frames')]

    def line_in(self):
        """Every byte received since clear(), frames or not."""
        return bytes.fromhex(self._call('line_in'))

    def clear(self):
        self._call('clear')

    def inject(self, data):
        """Write bytes to the client now."""
        self._call('inject', data=bytes(data).hex())

    def unplug(self):
        """Pull the adapter: close the master side and our slave descriptor.
        The client's open descriptor sees a hang-up; there is no way back."""
        self._call('unplug')

    def flood(self, seconds, fill=False):
        """Stream zero bytes for `seconds` (0 stops a running flood); returns at once.

        With `fill`, keep the line's buffers full instead (about 12 KiB
        waiting in the kernel, topped up before this returns and then every
        tick), so that the client still finds bytes waiting while this
        process is briefly not scheduled; what is left when the flood stops
        stays on the line.
        """
        self._call('flood', seconds=float(seconds), fill=bool(fill))

    def close(self):
        proc, self._proc = self._proc, None
        if proc is None:
            return
        for f in (proc.stdin, proc.stdout):
            try:
                f.close()
            except Exception:
                pass
        try:
            proc.wait(timeout=2)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass


if __name__ == '__main__' and len(sys.argv) == 3 and sys.argv[1] == '--child':
    _child_main(sys.argv[2])
