"""SCS0009 controller against the simulated Feetech bus: 2-byte values travel
big-endian (except `model`), raw_ methods take the register bytes as they stand."""

import ast
import math
import os

import pytest

import jointbus
from simbus import SimBus, v1_frame

C = jointbus.Scs0009PyController
READ, WRITE, SYNC_READ, SYNC_WRITE = 0x02, 0x03, 0x82, 0x83

PLAIN = [("id", 5), ("baudrate", 6), ("return_delay_time", 7), ("response_status_level", 8),
         ("max_temperature_limit", 13), ("max_voltage_limit", 14), ("min_voltage_limit", 15), ("phase", 18),
         ("unloading_condition", 19), ("led_alarm_condition", 20), ("p_coefficient", 21), ("d_coefficient", 22),
         ("i_coefficient", 23), ("cw_dead_zone", 26), ("ccw_dead_zone", 27), ("hysteresis_loop", 27),
         ("protective_torque", 37), ("protection_time", 38), ("overload_torque", 39), ("torque_enable", 40)]

# name, address, register bytes, their value, raw_ variants (raw value: the
# bytes little-endian), and for writable registers a value and the bytes it
# is sent as. Checked independently of the native table.
TABLE = [
    ("model", 3, "34 12", 4660, None, None),
    ("present_voltage", 62, "81", 0x81, None, None),
    ("present_temperature", 63, "81", 0x81, None, None),
    ("status", 65, "81", 0x81, None, None),
    *[(name, addr, "81", 0x81, None, (254, "FE")) for name, addr in PLAIN],
    ("min_angle_limit", 9, "02 00", 0.0051132692929521375, 2, (1.0, "02 C2")),
    ("max_angle_limit", 11, "01 FF", 0.0, -255, (-1.0, "01 3B")),
    ("max_torque_limit", 16, "02 26", 55.0, 9730, (55.9, "02 26")),
    ("minimum_startup_force", 24, "01 02", 258, 513, (258, "01 02")),
    ("goal_position", 42, "03 FF", 2.6179938779914944, -253, (0.0, "01 FF")),
    ("goal_time", 44, "03 E8", 1000, 59395, (0xFF00, "FF 00")),
    ("goal_speed", 46, "00 C3", 0.9970875121256668, 49920, (1.0, "00 C3")),
    ("lock", 48, "02", True, 2, (True, "01")),
    ("present_position", 56, "00 00", -2.6128806086985423, 0, None),
    ("present_speed", 58, "80 01", -0.0051132692929521375, 384, None),
    ("present_load", 60, "04 01", -1, 260, None),
    ("moving", 66, "FF", True, 255, None),
]


def hx(text):
    return bytes.fromhex(text)


@pytest.fixture
def sim():
    with SimBus("feetech") as bus:
        for i in (1, 2, 3):
            bus.add_device(i)
        yield bus


@pytest.fixture
def scs(sim):
    return C(sim.path, 1_000_000, 0.25)


@pytest.mark.parametrize("name,addr,data,value,raw,write", TABLE, ids=[t[0] for t in TABLE])
def test_register_on_the_wire(sim, scs, name, addr, data, value, raw, write):
    data = hx(data)
    width = len(data)
    sim.set_mem(2, addr, data)
    sim.clear()
    assert getattr(scs, f"read_{name}")(2) == [value]
    assert getattr(scs, f"sync_read_{name}")([2, 2]) == [value, value]
    assert type(getattr(scs, f"read_{name}")(2)[0]) is type(value)
    assert sim.frames()[:2] == [v1_frame(2, READ, [addr, width]), v1_frame(0xFE, SYNC_READ, [addr, width, 2, 2])]
    assert hasattr(scs, f"read_raw_{name}") == (raw is not None)
    if raw is not None:
        assert raw == int.from_bytes(data, "little", signed=raw < 0)
        assert getattr(scs, f"read_raw_{name}")(2) == [raw]
        assert getattr(scs, f"sync_read_raw_{name}")([2]) == [raw]
    assert hasattr(scs, f"write_{name}") == (write is not None)
    if write is None:
        assert not hasattr(scs, f"sync_write_{name}") and not hasattr(scs, f"write_raw_{name}")
        return
    wvalue, wdata = write[0], hx(write[1])
    sim.clear()
    getattr(scs, f"write_{name}")(3, wvalue)
    getattr(scs, f"sync_write_{name}")([1, 3], [wvalue, wvalue])
    assert sim.frames() == [v1_frame(3, WRITE, bytes([addr]) + wdata),
                            v1_frame(0xFE, SYNC_WRITE, bytes([addr, width, 1]) + wdata + b"\x03" + wdata)]
    if raw is not None:
        # A raw value read and written back reproduces the register bytes.
        getattr(scs, f"write_raw_{name}")(1, raw)
        getattr(scs, f"sync_write_raw_{name}")([3], [raw])
        assert sim.get_mem(1, addr, width) == data and sim.get_mem(3, addr, width) == data


def test_hysteresis_loop_is_ccw_dead_zone(sim, scs):
    scs.write_hysteresis_loop(1, 3)
    assert scs.read_ccw_dead_zone(1) == [3]
    scs.sync_write_ccw_dead_zone([1], [9])
    assert scs.sync_read_hysteresis_loop([1]) == [9]
    sim.clear()
    scs.write_ccw_dead_zone(1, 3)
    scs.write_hysteresis_loop(1, 3)
    assert sim.frames() == [hx("FF FF 01 04 03 1B 03 D9")] * 2


@pytest.mark.parametrize("call,frame", [
    # Beyond the arc an angle is held at its end, never sent to the other one.
    (lambda s: s.write_goal_position(1, 3.0), "FF FF 01 05 03 2A 03 FF CA"),
    (lambda s: s.write_goal_position(1, -3.0), "FF FF 01 05 03 2A 00 00 CC"),
    (lambda s: s.write_goal_position(1, -2.6179938779914944), "FF FF 01 05 03 2A 00 00 CC"),
    (lambda s: s.sync_write_min_angle_limit([1], [math.inf]), "FF FF FE 07 83 09 02 01 03 FF 69"),
    # A speed is held at 0x3FF, the largest that reads back as itself.
    (lambda s: s.write_goal_speed(1, 5.3), "FF FF 01 05 03 2E 03 FF C6"),
    (lambda s: s.write_goal_speed(1, 200.0), "FF FF 01 05 03 2E 03 FF C6"),
    (lambda s: s.write_goal_speed(1, -1.0), "FF FF 01 05 03 2E 00 00 C8"),
    (lambda s: s.write_max_torque_limit(1, 150.0), "FF FF 01 05 03 10 03 E8 FB"),
    (lambda s: s.write_goal_time(1, 1000), "FF FF 01 05 03 2C 03 E8 DF"),
    (lambda s: s.write_raw_goal_time(1, 1000), "FF FF 01 05 03 2C E8 03 DF"),
    (lambda s: s.sync_write_goal_time([1, 2], [1000, 1]), "FF FF FE 0A 83 2C 02 01 03 E8 02 00 01 57"),
    (lambda s: s.sync_write_raw_goal_time([1, 2], [59395, 256]), "FF FF FE 0A 83 2C 02 01 03 E8 02 00 01 57"),
    (lambda s: s.sync_write_lock([1, 2], [True, False]), "FF FF FE 08 83 30 01 01 01 02 00 41"),
    (lambda s: s.write_torque_enable(1, 2), "FF FF 01 04 03 28 02 CD"),
])
def test_writes_on_the_wire(sim, scs, call, frame):
    sim.clear()
    call(scs)
    assert sim.frames() == [hx(frame)]


def test_speeds_read_back_as_written(sim, scs):
    scs.write_goal_speed(1, 100.0)
    assert scs.read_goal_speed(1) == [5.230874486690037]
    sim.set_mem(1, 58, hx("84 00"))
    assert math.copysign(1, scs.read_present_speed(1)[0]) == -1.0


@pytest.mark.parametrize("call,exc,text", [
    (lambda s: s.write_goal_position(1, math.nan), ValueError, "cannot convert float NaN to integer"),
    (lambda s: s.write_goal_speed(1, math.nan), ValueError, "cannot convert float NaN to integer"),
    (lambda s: s.write_max_torque_limit(1, math.nan), ValueError, "cannot convert float NaN to integer"),
    (lambda s: s.sync_write_goal_position([1, 2], [0.0, math.nan]), ValueError, "cannot convert float NaN to integer"),
    (lambda s: s.write_lock(1, 1), TypeError, "argument 'value': 'int' object is not an instance of 'bool'"),
    (lambda s: s.write_goal_time(1, 65536), OverflowError, "out of range integral type conversion attempted"),
    (lambda s: s.write_goal_time(1, 1.5), TypeError, None),
    (lambda s: s.write_raw_goal_position(1, 32768), OverflowError, "out of range integral type conversion attempted"),
    (lambda s: s.sync_write_goal_time([1], [5, 70000]), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda s: s.sync_write_goal_time([1, 2, 3], [7]), RuntimeError,
     "Sync write needs exactly one value per id: 3 ids, 1 values"),
    (lambda s: s.sync_write_goal_time([1, 2], [1000, 1, 7]), RuntimeError,
     "Sync write needs exactly one value per id: 2 ids, 3 values"),
    (lambda s: s.sync_write_lock([], []), RuntimeError, None),
    (lambda s: s.sync_write_goal_position(list(range(84)), [0.0] * 84), RuntimeError, None),
    (lambda s: s.sync_write_lock(list(range(126)), [True] * 126), RuntimeError, None),
    (lambda s: s.sync_read_present_load(list(range(252))), RuntimeError, None),
])
def test_refusals_send_nothing(sim, scs, call, exc, text):
    sim.clear()
    with pytest.raises(exc) as info:
        call(scs)
    if text:
        assert str(info.value) == text
    assert sim.frames() == []
    assert scs.ping(1)


def test_frame_limits_are_exact(sim, scs):
    sim.clear()
    scs.sync_write_goal_position(list(range(83)), [0.0] * 83)
    scs.sync_write_lock(list(range(125)), [False] * 125)
    assert [len(f) for f in sim.frames()] == [257, 258]


@pytest.mark.parametrize("call", [lambda s: s.read_goal_time(1), lambda s: s.read_lock(1),
                                  lambda s: s.sync_read_present_position([2, 1])])
def test_wrong_width_reply(sim, scs, call):
    sim.fault(1, "wrong_length", delta=1)
    with pytest.raises(RuntimeError, match="^Parsing error$"):
        call(scs)
    call(scs)


def test_method_set_docs_and_stubs():
    methods = {m for m in dir(C) if not m.startswith("__")}
    assert len(methods) == 175  # and __new__
    assert C.read_id.__text_signature__ == "($self, id)" and C.read_id.__doc__ is None
    assert C.write_id.__doc__ == "Write register *id* (addr: 5, type: u8)"
    assert C.write_goal_position.__doc__ == "Write register *goal_position* (addr: 42, type: i16)"
    assert C.sync_read_raw_goal_time.__doc__ == "Sync read raw register *goal_time* (addr: 44, type: u16)"
    assert C.read_moving.__doc__ == "Read register *moving* (addr: 66, type: u8)"
    assert C.factory_reset.__text_signature__ == "($self, id, conserve_id_only=True, conserve_id_and_baudrate=True)"
    path = os.path.join(os.path.dirname(jointbus.__file__), "jointbus.pyi")
    stub = next(n for n in ast.parse(open(path).read()).body if isinstance(n, ast.ClassDef) and n.name == C.__name__)
    value_types = {f.name: ast.unparse(f.args.args[2].annotation) for f in stub.body
                   if isinstance(f, ast.FunctionDef) and f.name.startswith("write_")}
    assert {n for n, t in value_types.items() if t == "float"} == {
        "write_goal_position", "write_min_angle_limit", "write_max_angle_limit", "write_goal_speed",
        "write_max_torque_limit"}
    assert [n for n, t in value_types.items() if t == "bool"] == ["write_lock"]
