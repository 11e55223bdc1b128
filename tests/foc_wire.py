"""Wire checks shared by the tests of the Tarvo FOC controllers (protocol 1.0,
raw float registers, records): one register of a table against the wire, and
the longest sync transaction that one frame carries."""

import struct

import pytest

from simbus import v1_frame

READ, WRITE, SYNC_READ, SYNC_WRITE = 0x02, 0x03, 0x82, 0x83


def f32(*values):
    return struct.pack(f"<{len(values)}f", *values)


def check_register(bus, ctl, name, addr, width, access, type_word, decode, samples):
    """Reads give `decode(register bytes)` (None: an opaque record, known by
    its class name, the type word); writes carry their doc lines and send
    what `samples()` gives: (value, its bytes, another value, its bytes).
    Devices 1 to 3 must be on the bus."""
    raw = bytes(range(0x81, 0x81 + width))
    bus.set_mem(1, addr, raw)
    bus.set_mem(2, addr, bytes(width))
    bus.clear()
    if access == "W":
        assert not hasattr(ctl, f"read_{name}") and not hasattr(ctl, f"sync_read_{name}")
    else:
        single, both = getattr(ctl, f"read_{name}")(1), getattr(ctl, f"sync_read_{name}")([1, 2])
        assert len(single) == 1 and len(both) == 2
        if decode is None:
            assert type(single[0]).__name__ == type_word and type(both[0]) is type(single[0])
        else:
            assert single == [decode(raw)] and both == [single[0], decode(bytes(width))]
            assert type(single[0]) is type(decode(raw))
        assert bus.frames() == [v1_frame(1, READ, [addr, width]), v1_frame(0xFE, SYNC_READ, [addr, width, 1, 2])]
    if access == "R":
        assert not hasattr(ctl, f"write_{name}") and not hasattr(ctl, f"sync_write_{name}")
        return
    cls = type(ctl)
    assert getattr(cls, f"write_{name}").__doc__ == f"Write register *{name}* (addr: {addr}, type: {type_word})"
    assert getattr(cls, f"sync_write_{name}").__doc__ == \
        f"Sync write register *{name}* (addr: {addr}, type: {type_word})"
    value, data, other, other_data = samples()
    bus.clear()
    getattr(ctl, f"write_{name}")(3, value)
    getattr(ctl, f"sync_write_{name}")([2, 3], [other, value])
    assert bus.frames() == [v1_frame(3, WRITE, bytes([addr]) + data),
                            v1_frame(0xFE, SYNC_WRITE, bytes([addr, width, 2]) + other_data + b"\x03" + data)]
    assert bus.get_mem(3, addr, width) == data and bus.get_mem(2, addr, width) == other_data


def check_frame_limit(bus, ctl, method, most, value, length):
    """`most` entries (ids, and as many values unless `value` is None) go
    out in one frame whose length byte is `length`; one more is refused
    before anything is sent. Nobody answers for the id used."""
    call = getattr(ctl, method)

    def args(n):
        return ([0xFD] * n,) if value is None else ([0xFD] * n, [value] * n)
    bus.clear()
    with pytest.raises(RuntimeError, match="^Instruction too long"):
        call(*args(most + 1))
    assert bus.frames() == []
    if value is None:
        with pytest.raises(RuntimeError, match="timed out"):
            call(*args(most))
    else:
        call(*args(most))
    assert [f[3] for f in bus.frames()] == [length]
    assert ctl.ping(1)
