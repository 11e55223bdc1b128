"""Checks that the bus simulator speaks the protocols the library is tested against."""

import os
import select
import termios
import time

import pytest

from simbus import (PROTOCOLS, SimBus, SimBusError, checksum, crc16, make_raw, stuff,
                    unstuff, v1_frame, v2_instruction, v2_status)

READ, WRITE, PING, RESET, REBOOT, SYNC_READ, SYNC_WRITE = 0x02, 0x03, 0x01, 0x06, 0x08, 0x82, 0x83


def instr(proto, id_, code, params=b''):
    return v2_instruction(id_, code, params) if proto == 'v2' else v1_frame(id_, code, params)


def status(proto, id_, err, params=b''):
    return v2_status(id_, err, params) if proto == 'v2' else v1_frame(id_, err, params)


def fields(proto, *values):
    """Address/length fields: one byte each in 1.0 and Feetech, two LE in 2.0."""
    return b''.join(v.to_bytes(2 if proto == 'v2' else 1, 'little') for v in values)


class Line:
    """The client end, opened the way the library opens a port."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        make_raw(self.fd)
        termios.tcflush(self.fd, termios.TCIFLUSH)

    def send(self, data):
        os.write(self.fd, data)

    def read(self, n, timeout=2.0):
        out = bytearray()
        deadline = time.monotonic() + timeout
        while len(out) < n:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                break
            chunk = os.read(self.fd, n - len(out))
            if not chunk:
                break             # simulator gone: the slave reads as hung up
            out += chunk
        return bytes(out)

    def drain(self, wait=0.1):
        """Everything that arrives until the line stays quiet for `wait`."""
        out = bytearray()
        while select.select([self.fd], [], [], wait)[0]:
            chunk = os.read(self.fd, 65536)
            if not chunk:
                break
            out += chunk
        return bytes(out)

    def ask(self, frame, expect):
        """Send a frame and read exactly the reply expected, and nothing more."""
        self.send(frame)
        got = self.read(len(expect))
        return got + self.drain(0.05)

    def close(self):
        os.close(self.fd)


@pytest.fixture(params=PROTOCOLS)
def bus(request):
    with SimBus(request.param) as b:
        b.add_device(1)
        b.add_device(7)
        yield b


@pytest.fixture
def line(bus):
    ln = Line(bus.path)
    yield ln
    ln.close()


def test_frame_helpers_match_published_examples():
    assert crc16(b'123456789') == 0xFEE8
    assert v1_frame(1, PING) == bytes.fromhex('ffff010201fb')
    assert checksum(bytes.fromhex('0104022b01')) == 0xCC
    assert v2_instruction(1, PING) == bytes.fromhex('fffffd0001030001194e')
    assert v2_status(1, 0, bytes.fromhex('060426')) == bytes.fromhex('fffffd000107005500060426655d')
    for plain, wire in [('fffffd', 'fffffdfd'), ('fffffffd', 'fffffffdfd'),
                        ('fffffdfd', 'fffffdfdfd'), ('fffd', 'fffd'), ('fffffc', 'fffffc')]:
        assert stuff(bytes.fromhex(plain)).hex() == wire
        assert unstuff(bytes.fromhex(wire)).hex() == plain


def test_transactions(bus, line):
    p = bus.protocol
    assert line.ask(instr(p, 1, PING), status(p, 1, 0)) == status(p, 1, 0)
    assert line.ask(instr(p, 7, WRITE, fields(p, 10) + b'\x12\x34'), status(p, 7, 0)) == status(p, 7, 0)
    assert bus.get_mem(7, 10, 2) == b'\x12\x34'
    bus.set_mem(7, 12, b'\x56')
    want = status(p, 7, 0, b'\x12\x34\x56')
    assert line.ask(instr(p, 7, READ, fields(p, 10, 3)), want) == want
    assert bus.get_mem(1, 10, 3) == bytes(3)  # devices do not share memory
    assert line.ask(instr(p, 7, REBOOT), status(p, 7, 0)) == status(p, 7, 0)

    # Unknown ids and plain broadcasts stay silent; out of range is an error.
    line.send(instr(p, 3, PING) + instr(p, 0xFE, PING))
    bus.frames()
    assert line.drain() == b''
    err = 0x07 if p == 'v2' else 0x08
    assert line.ask(instr(p, 1, READ, fields(p, 250, 10)), status(p, 1, err)) == status(p, 1, err)
    bus.remove_device(1)
    line.send(instr(p, 1, PING))
    bus.frames()
    assert line.drain() == b''


@pytest.mark.parametrize('proto, param, kept', [
    ('v1', b'', {3: 0x11}),
    ('feetech', b'', {5: 0x11}),
    ('v2', b'\xff', {7: 0x11}),
    ('v2', b'\x02', {7: 0x11, 8: 0x11}),
])
def test_factory_reset_keeps_only_id_and_baud(proto, param, kept):
    with SimBus(proto) as bus:
        bus.add_device(4, memory=b'\x11' * 64, size=16)
        ln = Line(bus.path)
        assert ln.ask(instr(proto, 4, RESET, param), status(proto, 4, 0)) == status(proto, 4, 0)
        assert bus.get_mem(4, 0, 64) == bytes(kept.get(a, 0) for a in range(64))
        ln.close()


def test_sync_read_and_write(bus, line):
    p = bus.protocol
    bus.set_mem(1, 20, b'\xa1\xa2')
    bus.set_mem(7, 20, b'\x71\x72')
    want = status(p, 7, 0, b'\x71\x72') + status(p, 1, 0, b'\xa1\xa2') + status(p, 7, 0, b'\x71\x72')
    assert line.ask(instr(p, 0xFE, SYNC_READ, fields(p, 20, 2) + bytes([7, 3, 1, 7])), want) == want

    bus.clear()
    sw = instr(p, 0xFE, SYNC_WRITE, fields(p, 30, 2) + b'\x01\xb1\xb2' + b'\x09\x00\x00' + b'\x07\xc1\xc2')
    line.send(sw)
    assert bus.frames() == [sw]       # recorded even though nothing answers
    assert line.drain() == b''
    assert bus.get_mem(1, 30, 2) == b'\xb1\xb2'
    assert bus.get_mem(7, 30, 2) == b'\xc1\xc2'


def test_v2_stuffing_both_directions():
    with SimBus('v2') as bus:
        bus.add_device(2)
        ln = Line(bus.path)
        data = b'\xff\xff\xfd\x01'
        w = v2_instruction(2, WRITE, b'\x40\x00' + data)
        assert b'\xff\xff\xfd\xfd' in w
        assert ln.ask(w, v2_status(2, 0)) == v2_status(2, 0)
        assert bus.get_mem(2, 0x40, 4) == data
        want = v2_status(2, 0, data)
        assert ln.ask(v2_instruction(2, READ, b'\x40\x00\x04\x00'), want) == want
        assert want[5:7] == b'\x09\x00' and want[9:14] == b'\xff\xff\xfd\xfd\x01'
        ln.close()


def _v1_short_status(id_):
    # Status that lost its error byte: length 1, checksum still right.
    body = bytes([id_, 1])
    return b'\xff\xff' + body + bytes([checksum(body)])


@pytest.mark.parametrize('kind, params, expect', [
    ('silence', {}, lambda p, ok: b''),
    ('bad_checksum', {}, lambda p, ok: ok[:-1] + bytes([ok[-1] ^ 0xFF])),
    ('wrong_id', {'as_id': 5}, lambda p, ok: status(p, 5, 0, b'\xab\xcd')),
    ('wrong_id', {}, lambda p, ok: status(p, 2, 0, b'\xab\xcd')),
    ('wrong_length', {}, lambda p, ok: status(p, 1, 0, b'\xab\xcd\x00')),
    ('wrong_length', {'delta': -1}, lambda p, ok: status(p, 1, 0, b'\xab')),
    ('half_frame', {}, lambda p, ok: ok[:len(ok) // 2]),
    ('garbage', {}, lambda p, ok: b'\x00\x13\x37' + ok),
    ('garbage', {'data': b'\xff\xff'}, lambda p, ok: b'\xff\xff' + ok),
    ('status_error', {}, lambda p, ok: status(p, 1, 0x80, b'\xab\xcd')),
    ('status_error', {'error': 0x21}, lambda p, ok: status(p, 1, 0x21, b'\xab\xcd')),
    ('raw', {'data': '0102ff'}, lambda p, ok: b'\x01\x02\xff'),
])
def test_fault_alters_one_reply(bus, line, kind, params, expect):
    p = bus.protocol
    bus.set_mem(1, 0, b'\xab\xcd')
    read = instr(p, 1, READ, fields(p, 0, 2))
    ok = status(p, 1, 0, b'\xab\xcd')
    bus.fault(1, kind, **params)
    want = expect(p, ok)
    line.send(read)
    bus.frames()
    assert line.read(len(want)) + line.drain(0.05) == want
    assert line.ask(read, ok) == ok


def test_fault_edge_cases(bus, line):
    p = bus.protocol
    ping, ok = instr(p, 1, PING), status(p, 1, 0)
    # Shortening an empty status drops the error byte; the frame stays valid.
    bus.fault(1, 'wrong_length', delta=-1)
    # 2.0: same layout as an instruction 0x55 without parameters.
    short = v2_instruction(1, 0x55) if p == 'v2' else _v1_short_status(1)
    assert line.ask(ping, short) == short

    if p == 'v2':
        bus.fault(1, 'bad_instruction')
        bad = v2_instruction(1, 0x54, b'\x00')
        assert line.ask(ping, bad) == bad
    else:
        with pytest.raises(SimBusError):
            bus.fault(1, 'bad_instruction')

    # Counts, queueing, forever, clearing; other devices unaffected.
    bus.fault(1, 'silence', count=2)
    bus.fault(1, 'wrong_id', as_id=9)
    bus.fault(1, 'status_error', count=-1, error=1)
    got = []
    for _ in range(5):
        line.send(ping)
        bus.frames()              # returns once the simulator has answered
        got.append(line.drain(0.05))
    assert got == [b'', b'', status(p, 9, 0), status(p, 1, 1), status(p, 1, 1)]
    assert line.ask(instr(p, 7, PING), status(p, 7, 0)) == status(p, 7, 0)
    bus.clear_faults()
    assert line.ask(ping, ok) == ok

    for bad_call in [lambda: bus.fault(1, 'nonsense'), lambda: bus.fault(42, 'silence'),
                     lambda: bus.fault(1, 'silence', count=0), lambda: bus.get_mem(1, 250, 10),
                     lambda: bus.add_device(7), lambda: bus.remove_device(42)]:
        with pytest.raises(SimBusError):
            bad_call()


def test_noise_and_broken_frames_are_survived(bus, line):
    p = bus.protocol
    ping, ok = instr(p, 1, PING), status(p, 1, 0)
    corrupt = ping[:-1] + bytes([ping[-1] ^ 1])
    noise = b'\x00\xff\x13\xff\xff\xff'
    line.send(noise + corrupt + ping)
    assert line.read(len(ok)) == ok
    assert bus.frames() == [corrupt, ping]

    # A header whose length is never satisfied swallows what follows until
    # the line goes quiet; then the frames inside it are still answered.
    stalled = (b'\xff\xff\xfd\x00\x01\x00\x01' if p == 'v2' else b'\xff\xff\x01\xc8')
    line.send(stalled + ping)
    assert bus.frames() == [corrupt, ping, ping]
    assert line.read(len(ok), timeout=1.0) == ok
    bad_len = b'\xff\xff\xfd\x00\x01\x00\x00' if p == 'v2' else b'\xff\xff\x01\x00'
    for junk in [bad_len, b'\xff' * 300, bytes(range(256))]:
        line.send(junk)
    assert line.ask(ping, ok) == ok


def test_line_survives_client_settings_and_reopen(bus):
    p = bus.protocol
    ping, ok = instr(p, 7, PING), status(p, 7, 0)
    for speed in (termios.B9600, termios.B1000000, termios.B4000000):
        ln = Line(bus.path)
        a = termios.tcgetattr(ln.fd)
        a[4] = a[5] = speed
        a[2] |= termios.HUPCL
        termios.tcsetattr(ln.fd, termios.TCSANOW, a)
        assert ln.ask(ping, ok) == ok
        ln.close()

    # Bytes written while nobody has the port open wait for the next reader.
    bus.inject(b'stale')
    time.sleep(0.05)
    fd = os.open(bus.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        assert os.read(fd, 16) == b'stale'
    finally:
        os.close(fd)


def test_flood_streams_zeros_then_stops(bus, line):
    t = time.monotonic()
    bus.flood(0.3)
    assert time.monotonic() - t < 0.2
    got = line.read(2000, timeout=0.25)
    assert len(got) > 200 and got == bytes(len(got))
    time.sleep(0.2)
    line.drain(0.05)
    assert line.drain(0.1) == b''
    # The devices keep answering throughout.
    bus.flood(0.5)
    line.send(instr(bus.protocol, 1, PING))
    bus.flood(0)
    stream = line.drain(0.1)
    assert status(bus.protocol, 1, 0) in stream


def test_child_exits_with_its_parent():
    bus = SimBus('v1')
    proc = bus._proc
    proc.stdin.close()            # what the parent's death looks like
    assert proc.wait(timeout=2) == 0
    bus.close()
    bus.close()
    with pytest.raises(SimBusError):
        bus.add_device(1)
    with pytest.raises(ValueError):
        SimBus('v3')
