"""Feetech classes (STS3215, STS3025BL, SM40BL) against the simulated Feetech bus."""

import math

import pytest

import jointbus
from simbus import SimBus

CLASSES = [jointbus.Sts3215PyController, jointbus.Sts3025BlPyController, jointbus.Sm40BlPyController]
Sts = jointbus.Sts3215PyController
PI = 3.141592653589793


@pytest.fixture
def sim():
    with SimBus("feetech") as bus:
        for i in (1, 2, 3, 7):
            bus.add_device(i)
        yield bus


@pytest.fixture
def sts(sim):
    return Sts(sim.path, 1_000_000, 0.25)


def hx(text):
    return bytes.fromhex(text)


# call, memory to set first (id, addr, bytes), frames expected on the wire, result
WIRE = [
    (lambda s: s.ping(1), None, ["FF FF 01 02 01 FB"], True),
    (lambda s: s.reboot(1), None, ["FF FF 01 02 08 F4"], True),
    (lambda s: s.factory_reset(1, False, False), None, ["FF FF 01 02 06 F6"], None),
    (lambda s: s.read_raw_data(1, 56, 2), (1, 56, "00 08"), ["FF FF 01 04 02 38 02 BE"], [0, 8]),
    (lambda s: s.write_raw_data(1, 42, [0, 8]), None, ["FF FF 01 05 03 2A 00 08 C4"], None),
    (lambda s: s.write_raw_data(1, 42, []), None, ["FF FF 01 03 03 2A CE"], None),
    (lambda s: s.sync_read_raw_data([], 56, 2), None, ["FF FF FE 04 82 38 02 41"], []),
    (lambda s: s.sync_read_raw_data([1, 2], 56, 2), (2, 56, "10 02"), ["FF FF FE 06 82 38 02 01 02 3C"],
     [b"\x00\x00", b"\x10\x02"]),
    (lambda s: s.sync_write_raw_data([1, 2], 42, [[0, 8], b"\x00\x04"]), None,
     ["FF FF FE 0A 83 2A 02 01 00 08 02 00 04 39"], None),
    (lambda s: s.read_model(1), (1, 3, "34 12"), ["FF FF 01 04 02 03 02 F3"], [4660]),
    (lambda s: s.read_goal_time(1), (1, 44, "E8 03"), ["FF FF 01 04 02 2C 02 CA"], [1000]),
    (lambda s: s.read_present_load(1), (1, 60, "00 80"), ["FF FF 01 04 02 3C 02 BA"], [32768]),
    (lambda s: s.write_id(1, 2), None, ["FF FF 01 04 03 05 02 F0"], None),
    (lambda s: s.write_goal_time(1, 1000), None, ["FF FF 01 05 03 2C E8 03 DF"], None),
    (lambda s: s.write_maximum_acceleration(3, 0x1234), None, ["FF FF 03 05 03 55 34 12 59"], None),
    (lambda s: s.sync_read_id([1, 1]), None, ["FF FF FE 06 82 05 01 01 01 71"], [0, 0]),
    (lambda s: s.sync_read_present_load([1, 7]), (7, 60, "FF FF"), ["FF FF FE 06 82 3C 02 01 07 33"], [0, 65535]),
    (lambda s: s.sync_write_acceleration([1, 2, 3], [10, 20, 30]), None,
     ["FF FF FE 0A 83 29 01 01 0A 02 14 03 1E 08"], None),
    (lambda s: s.sync_write_torque_limit([1, 2], [500, 1000]), None,
     ["FF FF FE 0A 83 30 02 01 F4 01 02 E8 03 5F"], None),
    (lambda s: s.read_goal_position(1), (1, 42, "FF 0F"), ["FF FF 01 04 02 2A 02 CC"], [3.1400586728019073]),
    (lambda s: s.read_present_position(1), (1, 56, "00 80"), ["FF FF 01 04 02 38 02 BE"], [-53.40707511102649]),
    (lambda s: s.read_raw_present_position(1), (1, 56, "FF FF"), ["FF FF 01 04 02 38 02 BE"], [-1]),
    (lambda s: s.write_goal_position(1, 3.2), None, ["FF FF 01 05 03 2A 26 10 96"], None),
    (lambda s: s.write_goal_position(1, PI), None, ["FF FF 01 05 03 2A 00 10 BC"], None),
    (lambda s: s.write_raw_min_angle_limit(3, -1), None, ["FF FF 03 05 03 09 FF FF ED"], None),
    (lambda s: s.sync_write_goal_position([1, 2], [0.0, 3.2]), None,
     ["FF FF FE 0A 83 2A 02 01 00 08 02 26 10 07"], None),
    (lambda s: s.sync_write_raw_goal_position([1, 2], [2048, 4096]), None,
     ["FF FF FE 0A 83 2A 02 01 00 08 02 00 10 2D"], None),
    (lambda s: s.read_goal_speed(1), (1, 46, "8B 82"), ["FF FF 01 04 02 2E 02 C8"], [-0.9988653565259855]),
    (lambda s: s.read_raw_goal_speed(1), (1, 46, "8B 82"), ["FF FF 01 04 02 2E 02 C8"], [33419]),
    (lambda s: s.write_goal_speed(1, -1.0), None, ["FF FF 01 05 03 2E 8B 82 BB"], None),
    (lambda s: s.write_goal_speed(1, 60.0), None, ["FF FF 01 05 03 2E FF 7F 4A"], None),
    (lambda s: s.sync_write_goal_speed([1, 2], [1.0, -1.0]), None,
     ["FF FF FE 0A 83 2E 02 01 8B 02 02 8B 82 A7"], None),
    (lambda s: s.read_present_speed(1), (1, 58, "00 80"), ["FF FF 01 04 02 3A 02 BC"], [-0.0]),
    (lambda s: s.write_offset(1, -0.1), None, ["FF FF 01 05 03 1F 41 08 8E"], None),
    (lambda s: s.write_offset(1, 3.2), None, ["FF FF 01 05 03 1F FF 07 D1"], None),
    (lambda s: s.sync_write_offset([1, 2], [1.0, -1.0]), None, ["FF FF FE 0A 83 1F 02 01 8B 02 02 8B 0A 2E"], None),
    (lambda s: s.read_offset(1), (1, 31, "00 08"), ["FF FF 01 04 02 1F 02 D7"], [-0.0]),
    (lambda s: s.read_torque_enable(1), (1, 40, "01"), ["FF FF 01 04 02 28 01 CF"], [True]),
    (lambda s: s.write_torque_enable(1, False), None, ["FF FF 01 04 03 28 00 CF"], None),
    (lambda s: s.write_lock(1, True), None, ["FF FF 01 04 03 37 01 BF"], None),
    (lambda s: s.write_raw_lock(1, 2), None, ["FF FF 01 04 03 37 02 BE"], None),
    (lambda s: s.sync_write_torque_enable([1, 2], [True, False]), None, ["FF FF FE 08 83 28 01 01 01 02 00 49"], None),
    (lambda s: s.sync_read_lock([1, 2]), (1, 55, "01"), ["FF FF FE 06 82 37 01 01 02 3E"], [True, False]),
    (lambda s: s.read_moving(3), (3, 66, "02"), ["FF FF 03 04 02 42 01 B3"], [True]),
]


@pytest.mark.parametrize("call,memory,frames,result", WIRE)
def test_wire(sim, sts, call, memory, frames, result):
    if memory:
        sim.set_mem(memory[0], memory[1], hx(memory[2]))
    sim.clear()
    got = call(sts)
    assert sim.frames() == [hx(f) for f in frames]
    assert got == result
    if isinstance(result, list) and result and isinstance(result[0], float):
        assert [math.copysign(1, v) for v in got] == [math.copysign(1, v) for v in result]


def test_the_three_classes_share_one_interface():
    names = [sorted(m for m in dir(c) if not m.startswith("__")) for c in CLASSES]
    assert names[0] == names[1] == names[2]
    assert len(names[0]) == 207
    assert Sts.write_goal_speed.__doc__ == "Write register *goal_speed* (addr: 46, type: u16)"
    assert Sts.read_goal_position.__doc__ == "Read register *goal_position* (addr: 42, type: i16)"
    assert Sts.sync_write_lock.__doc__ == "Sync write register *lock* (addr: 55, type: u8)"
    assert Sts.read_model.__doc__ is None
    for absent in ("write_moving", "write_raw_present_position", "write_present_speed", "read_raw_id", "write_model"):
        assert not hasattr(Sts, absent)


@pytest.mark.parametrize("cls", CLASSES[1:])
def test_other_classes_speak_the_same_frames(sim, cls):
    c = cls(sim.path, 1_000_000, 0.25)
    sim.set_mem(2, 56, hx("00 08"))
    sim.clear()
    assert c.sync_read_present_position([2]) == [0.0]
    c.write_goal_speed(2, 100.0)  # saturates to the largest forward speed
    assert sim.frames() == [hx("FF FF FE 05 82 38 02 02 3E"), hx("FF FF 02 05 03 2E FF 7F 49")]


@pytest.mark.parametrize("kind,params,text", [
    ("silence", {}, "Operation timed out"),
    ("bad_checksum", {}, "Checksum error"),
    ("wrong_id", {"as_id": 2}, "Parsing error"),
    ("wrong_length", {"delta": 1}, "Parsing error"),
    ("half_frame", {}, "Operation timed out"),
])
def test_faults(sim, sts, capfd, kind, params, text):
    sim.fault(1, kind, **params)
    with pytest.raises(RuntimeError) as info:
        sts.read_goal_time(1)
    assert str(info.value) == text
    if kind == "bad_checksum":
        assert capfd.readouterr().out.startswith("read crc: ")
    assert sts.read_goal_time(1) == [0]
    sim.fault(1, "silence")
    assert sts.ping(1) is False


@pytest.mark.parametrize("flags", [(), (True,), (True, False), (False, True), (True, True)])
def test_factory_reset_with_a_flag_is_refused(sim, sts, flags):
    sim.clear()
    with pytest.raises(RuntimeError, match="^Operation not supported$"):
        sts.factory_reset(1, *flags)
    assert sim.frames() == []


@pytest.mark.parametrize("call,exc,text", [
    (lambda s: s.write_goal_speed(1, math.nan), ValueError, "cannot convert float NaN to integer"),
    (lambda s: s.sync_write_offset([1], [math.nan]), ValueError, "cannot convert float NaN to integer"),
    (lambda s: s.write_goal_position(1, "1.0"), TypeError, "argument 'value': must be real number, not str"),
    (lambda s: s.write_lock(1, 1), TypeError, "argument 'value': 'int' object is not an instance of 'bool'"),
    (lambda s: s.write_raw_goal_speed(1, 65536), OverflowError, "out of range integral type conversion attempted"),
    (lambda s: s.write_raw_goal_position(1, 32768), OverflowError, "out of range integral type conversion attempted"),
    (lambda s: s.sync_write_goal_position([1, 2, 3], [0.0, 3.2]), RuntimeError,
     "Sync write needs exactly one value per id: 3 ids, 2 values"),
    (lambda s: s.sync_write_raw_data([1, 2, 3], 42, [[5], [6]]), RuntimeError,
     "Sync write needs exactly one value per id: 3 ids, 2 values"),
    (lambda s: s.sync_write_acceleration(list(range(126)), [0] * 126), RuntimeError, None),
    (lambda s: s.sync_read_id(list(range(252))), RuntimeError, None),
    (lambda s: s.write_raw_data(1, 0, [0] * 253), RuntimeError, None),
])
def test_refusals_send_nothing(sim, sts, call, exc, text):
    sim.clear()
    with pytest.raises(exc) as info:
        call(sts)
    if text:
        assert str(info.value) == text
    assert sim.frames() == []
    assert sts.ping(1)


def test_frame_limits_are_exact(sim, sts):
    sim.clear()
    sts.sync_write_acceleration(list(range(125)), [0] * 125)  # 2 + 125 * 2 = 252 parameter bytes
    sts.write_raw_data(1, 0, [0] * 252)
    assert [len(f) for f in sim.frames()] == [258, 259]
