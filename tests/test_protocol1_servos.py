"""MX and AX controllers (Dynamixel protocol 1.0) against the simulated bus,
and the protocol 1.0 fault cases, once for the protocol."""

import math
import struct

import pytest

import jointbus
from simbus import v1_frame

Mx = jointbus.MxPyController
Ax = jointbus.AxPyController
READ, WRITE, SYNC_READ, SYNC_WRITE = 0x02, 0x03, 0x82, 0x83
PI = 3.141592653589793

# name, address, width, signed, writable: checked independently of the
# native tables. The position registers are checked through their raw_
# methods.
MX_TABLE = [
    ("model_number", 0, 2, False, False), ("firmware_version", 2, 1, False, False), ("id", 3, 1, False, True),
    ("baudrate", 4, 1, False, True), ("return_delay_time", 5, 1, False, True),
    ("cw_angle_limit", 6, 2, True, True), ("ccw_angle_limit", 8, 2, True, True),
    ("temperature_limit", 11, 1, False, True), ("min_voltage_limit", 12, 1, False, True),
    ("max_voltage_limit", 13, 1, False, True), ("max_torque", 14, 2, False, True),
    ("status_return_level", 16, 1, False, True), ("alarm_led", 17, 1, False, True), ("shutdown", 18, 1, False, True),
    ("multi_turn_offset", 20, 2, True, True), ("resolution_divider", 22, 1, False, True),
    ("torque_enable", 24, 1, False, True), ("led", 25, 1, False, True), ("d_gain", 26, 1, False, True),
    ("i_gain", 27, 1, False, True), ("p_gain", 28, 1, False, True), ("goal_position", 30, 2, True, True),
    ("moving_speed", 32, 2, False, True), ("torque_limit", 34, 2, False, True),
    ("present_position", 36, 2, True, False), ("present_speed", 38, 2, False, False),
    ("present_load", 40, 2, False, False), ("present_voltage", 42, 1, False, False),
    ("present_temperature", 43, 1, False, False), ("registered", 44, 1, False, False),
    ("moving", 46, 1, False, False), ("lock", 47, 1, False, True), ("punch", 48, 2, False, True),
    ("realtime_tick", 50, 2, False, False), ("goal_acceleration", 73, 1, False, True),
]
AX_TABLE = [
    ("model_number", 0, 2, False, False), ("firmware_version", 2, 1, False, False), ("id", 3, 1, False, True),
    ("baudrate", 4, 1, False, True), ("return_delay_time", 5, 1, False, True),
    ("cw_angle_limit", 6, 2, False, True), ("ccw_angle_limit", 8, 2, False, True),
    ("temperature_limit", 11, 1, False, True), ("min_voltage_limit", 12, 1, False, True),
    ("max_voltage_limit", 13, 1, False, True), ("max_torque", 14, 2, False, True),
    ("status_return_level", 16, 1, False, True), ("alarm_led", 17, 1, False, True), ("shutdown", 18, 1, False, True),
    ("torque_enable", 24, 1, False, True), ("led", 25, 1, False, True),
    ("cw_compliance_margin", 26, 1, False, True), ("ccw_compliance_margin", 27, 1, False, True),
    ("cw_compliance_slope", 28, 1, False, True), ("ccw_compliance_slope", 29, 1, False, True),
    ("goal_position", 30, 2, False, True), ("moving_speed", 32, 2, False, True),
    ("torque_limit", 34, 2, False, True), ("present_position", 36, 2, False, False),
    ("present_speed", 38, 2, False, False), ("present_load", 40, 2, False, False),
    ("present_voltage", 42, 1, False, False), ("present_temperature", 43, 1, False, False),
    ("registered", 44, 1, False, False), ("moving", 46, 1, False, False), ("lock", 47, 1, False, True),
    ("punch", 48, 2, False, True),
]
POSITIONS = {"cw_angle_limit", "ccw_angle_limit", "goal_position", "present_position"}
CLASSES = {"mx": (Mx, MX_TABLE, 141), "ax": (Ax, AX_TABLE, 131)}
ROWS = [(k, *row) for k, (_c, table, _n) in CLASSES.items() for row in table]


@pytest.fixture
def mx(sim_v1):
    return Mx(sim_v1.path, 1_000_000, 0.25)


@pytest.fixture
def ax(sim_v1):
    return Ax(sim_v1.path, 1_000_000, 0.25)


def hx(text):
    return bytes.fromhex(text)


def le(value, width, signed):
    return value.to_bytes(width, "little", signed=signed)


@pytest.mark.parametrize("model,name,addr,width,signed,writable", ROWS, ids=[f"{r[0]}-{r[1]}" for r in ROWS])
def test_register_on_the_wire(sim_v1, model, name, addr, width, signed, writable):
    cls = CLASSES[model][0]
    bus = cls(sim_v1.path, 1_000_000, 0.25)
    raw = "raw_" if name in POSITIONS else ""
    data = bytes([0x81, 0x92][:width])  # top bit set, so that signedness shows
    sim_v1.set_mem(2, addr, data)
    sim_v1.clear()
    value = int.from_bytes(data, "little", signed=signed)
    assert getattr(bus, f"read_{raw}{name}")(2) == [value]
    assert getattr(bus, f"sync_read_{raw}{name}")([2, 2]) == [value, value]
    assert sim_v1.frames() == [v1_frame(2, READ, bytes([addr, width])),
                            v1_frame(0xFE, SYNC_READ, bytes([addr, width, 2, 2]))]
    if not writable:
        assert not hasattr(bus, f"write_{name}") and not hasattr(bus, f"sync_write_{name}")
        assert not hasattr(bus, f"write_raw_{name}") and not hasattr(bus, f"sync_write_raw_{name}")
        return
    value = -2 if signed else (1 << (8 * width)) - 2
    sim_v1.clear()
    getattr(bus, f"write_{raw}{name}")(3, value)
    getattr(bus, f"sync_write_{raw}{name}")([1, 3], [5, value])
    assert sim_v1.frames() == [v1_frame(3, WRITE, bytes([addr]) + le(value, width, signed)),
                            v1_frame(0xFE, SYNC_WRITE, bytes([addr, width, 1]) + le(5, width, signed)
                                     + b"\x03" + le(value, width, signed))]
    assert sim_v1.get_mem(1, addr, width) == le(5, width, signed)
    for bad in ((-(1 << 15) - 1, 1 << 15) if signed else (-1, 1 << (8 * width))):
        with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
            getattr(bus, f"write_{raw}{name}")(3, bad)


@pytest.mark.parametrize("model", CLASSES)
def test_method_set(model):
    cls, table, count = CLASSES[model]
    methods = {m for m in dir(cls) if not m.startswith("__")}
    assert len(methods) == count
    # Every register and no other; raw_ variants for the positions alone.
    assert {m[5:] for m in methods if m.startswith("read_") and not m.startswith("read_raw_")} == \
        {r[0] for r in table}
    assert {m[9:] for m in methods if m.startswith("read_raw_") and m != "read_raw_data"} == POSITIONS
    assert {m[10:] for m in methods if m.startswith("write_raw_") and m != "write_raw_data"} == \
        POSITIONS - {"present_position"}
    assert {m[6:] for m in methods if m.startswith("write_") and not m.startswith("write_raw_")} == \
        {r[0] for r in table if r[4]}
    assert not hasattr(cls, "read_baud_rate") and hasattr(cls, "write_baudrate")
    assert cls.factory_reset.__text_signature__ == \
        "($self, id, conserve_id_only=True, conserve_id_and_baudrate=True)"
    assert cls.__text_signature__ == "(serial_port, baudrate, timeout)" and cls.__module__ == "builtins"
    cls.note = "set by a program"  # the class object is not immutable
    del cls.note


@pytest.mark.parametrize("method,doc", [
    (Mx.read_id, None), (Mx.read_moving_speed, None), (Mx.ping, None),
    (Mx.read_goal_position, "Read register *goal_position* (addr: 30, type: i16)"),
    (Mx.read_raw_goal_position, "Read raw register *goal_position* (addr: 30, type: i16)"),
    (Mx.sync_read_present_position, "Sync read register *present_position* (addr: 36, type: i16)"),
    (Mx.sync_read_raw_present_position, "Sync read raw register *present_position* (addr: 36, type: i16)"),
    (Mx.write_goal_position, "Write register *goal_position* (addr: 30, type: i16)"),
    (Mx.write_punch, "Write register *punch* (addr: 48, type: u16)"),
    (Mx.write_led, "Write register *led* (addr: 25, type: u8)"),
    (Mx.sync_write_multi_turn_offset, "Sync write register *multi_turn_offset* (addr: 20, type: i16)"),
    (Ax.read_id, None), (Ax.write_raw_data, None),
    (Ax.write_punch, "Write register *punch* (addr: 48, type: u16)"),
    (Ax.write_goal_position, "Write register *goal_position* (addr: 30, type: u16)"),
    (Ax.read_present_position, "Read register *present_position* (addr: 36, type: u16)"),
    (Ax.sync_write_raw_cw_angle_limit, "Sync write raw register *cw_angle_limit* (addr: 6, type: u16)"),
])
def test_doc_lines(method, doc):
    assert method.__doc__ == doc


# Worked values of the two position codecs: raw step -> radians on a read,
# radians -> raw step on a write (truncated toward zero, saturated).
MX_READS = [(0, -PI), (1, -3.1400586728019073), (1024, -1.5707963267948966), (2048, 0.0),
            (3072, 1.5707963267948966), (4095, 3.1400586728019073), (4096, PI), (-1, -3.143126634377679),
            (2, -3.138524692014022), (32767, 47.12235582305901), (-32768, -53.40707511102649)]
MX_WRITES = [(0.0, 2048), (PI, 4096), (-PI, 0), (1.0, 2699), (-1.0, 1396), (-4.0, -559), (100.0, 32767),
             (-100.0, -32768), (math.inf, 32767), (-math.inf, -32768), (1, 2699), (-3.138524692014022, 1)]
AX_READS = [(0, -2.6179938779914944), (1, -2.6128806086985423), (511, -0.005113269292952083), (512, 0.0),
            (1023, 2.6128806086985423), (1024, 2.6179938779914944), (61, -2.3060844511214142),
            (65535, 332.48010923562686)]
AX_WRITES = [(0.0, 512), (-0.0, 512), (0, 512), (2.6179938779914944, 1024), (PI, 1126), (-3.0, 0),
             (-math.inf, 0), (1000.0, 65535), (math.inf, 65535), (-2.6128806086985423, 0), (-2.612880608698542, 1)]
CODECS = {"mx": ("<h", MX_READS, MX_WRITES), "ax": ("<H", AX_READS, AX_WRITES)}


@pytest.mark.parametrize("model", CODECS)
def test_positions_in_radians(sim_v1, model):
    bus = CLASSES[model][0](sim_v1.path, 1_000_000, 0.25)
    fmt, reads, writes = CODECS[model]
    for raw, rad in reads:
        sim_v1.set_mem(1, 36, struct.pack(fmt, raw))
        sim_v1.set_mem(2, 30, struct.pack(fmt, raw))
        assert bus.read_present_position(1) == [rad], raw
        assert bus.sync_read_goal_position([2, 2]) == [rad, rad], raw
        assert bus.read_raw_present_position(1) == [raw]
    for rad, raw in writes:
        bus.write_goal_position(1, rad)
        bus.sync_write_ccw_angle_limit([2, 3], [rad, rad])
        assert struct.unpack(fmt, sim_v1.get_mem(1, 30, 2))[0] == raw, rad
        assert sim_v1.get_mem(2, 8, 2) == sim_v1.get_mem(3, 8, 2) == struct.pack(fmt, raw), rad


@pytest.mark.parametrize("cls,call,frame", [
    (Mx, lambda b: b.write_goal_position(1, 0.0), "FF FF 01 05 03 1E 00 08 D0"),
    (Mx, lambda b: b.sync_write_goal_position([1, 2], [0.0, 1.0]), "FF FF FE 0A 83 1E 02 01 00 08 02 8B 0A B4"),
    (Mx, lambda b: b.sync_write_raw_cw_angle_limit([3], [-1]), "FF FF FE 07 83 06 02 03 FF FF 6E"),
    (Mx, lambda b: b.write_multi_turn_offset(1, -2), "FF FF 01 05 03 14 FE FF E5"),
    (Mx, lambda b: b.sync_write_torque_enable([1, 2], [True, 2]), "FF FF FE 08 83 18 01 01 01 02 02 57"),
    (Mx, lambda b: b.write_goal_acceleration(1, 10), "FF FF 01 04 03 49 0A A4"),
    (Ax, lambda b: b.write_goal_position(1, 2.6179938779914944), "FF FF 01 05 03 1E 00 04 D4"),
    (Ax, lambda b: b.sync_write_goal_position([1, 2], [0.0, 2.6179938779914944]),
     "FF FF FE 0A 83 1E 02 01 00 02 02 00 04 4B"),
    (Ax, lambda b: b.sync_write_raw_goal_position([1, 2], [512, 1024]), "FF FF FE 0A 83 1E 02 01 00 02 02 00 04 4B"),
    (Ax, lambda b: b.write_torque_limit(1, 1023), "FF FF 01 05 03 22 FF 03 D2"),
    (Ax, lambda b: b.sync_write_moving_speed([1, 2], [512, 1023]), "FF FF FE 0A 83 20 02 01 00 02 02 FF 03 4B"),
])
def test_worked_frames(sim_v1, cls, call, frame):
    bus = cls(sim_v1.path, 1_000_000, 0.25)
    sim_v1.clear()
    assert call(bus) is None
    assert sim_v1.frames() == [hx(frame)]


@pytest.mark.parametrize("cls,step", [(Mx, 2), (Ax, 1)])
def test_a_read_written_back_may_come_back_one_step_lower(sim_v1, cls, step):
    bus = cls(sim_v1.path, 1_000_000, 0.25)
    sim_v1.set_mem(1, 30, struct.pack("<H", step))
    bus.write_goal_position(1, bus.read_goal_position(1)[0])
    assert sim_v1.get_mem(1, 30, 2) == struct.pack("<H", step - 1)


@pytest.mark.parametrize("cls", [Mx, Ax])
@pytest.mark.parametrize("call", [
    lambda b: b.write_goal_position(1, math.nan), lambda b: b.sync_write_cw_angle_limit([1], [math.nan]),
    lambda b: b.sync_write_goal_position([1, 2], [0.0, math.nan]),
])
def test_nan_is_refused_before_sending(sim_v1, cls, call):
    bus = cls(sim_v1.path, 1_000_000, 0.25)
    sim_v1.clear()
    with pytest.raises(ValueError, match="^cannot convert float NaN to integer$"):
        call(bus)
    assert sim_v1.frames() == []


# The fixed methods on protocol 1.0: the frames they send and what they give.
@pytest.mark.parametrize("call,memory,frames,result", [
    (lambda b: b.ping(1), None, ["FF FF 01 02 01 FB"], True),
    (lambda b: b.ping(9), None, ["FF FF 09 02 01 F3"], False),
    (lambda b: b.reboot(1), None, ["FF FF 01 02 08 F4"], True),
    (lambda b: b.factory_reset(1, False, False), None, ["FF FF 01 02 06 F6"], None),
    (lambda b: b.read_raw_data(1, 36, 2), (1, 36, "00 08"), ["FF FF 01 04 02 24 02 D2"], [0, 8]),
    (lambda b: b.write_raw_data(1, 30, [0, 8]), None, ["FF FF 01 05 03 1E 00 08 D0"], None),
    (lambda b: b.sync_read_raw_data([1, 2], 36, 2), (2, 36, "FF 0F"), ["FF FF FE 06 82 24 02 01 02 50"],
     [b"\x00\x00", b"\xff\x0f"]),
    (lambda b: b.sync_read_led([]), None, ["FF FF FE 04 82 19 01 61"], []),
    (lambda b: b.sync_write_raw_data([1, 2], 30, [[0, 8], bytearray(b"\xff\x07")]), None,
     ["FF FF FE 0A 83 1E 02 01 00 08 02 FF 07 43"], None),
])
@pytest.mark.parametrize("cls", [Mx, Ax])
def test_device_operations(sim_v1, cls, call, memory, frames, result):
    bus = cls(sim_v1.path, 1_000_000, 0.1)
    if memory:
        sim_v1.set_mem(memory[0], memory[1], hx(memory[2]))
    sim_v1.clear()
    assert call(bus) == result
    assert sim_v1.frames() == [hx(f) for f in frames]


@pytest.mark.parametrize("flags", [(), (True,), (False, True)])
def test_factory_reset_with_a_flag_is_refused(sim_v1, ax, flags):
    sim_v1.clear()
    with pytest.raises(RuntimeError, match="^Operation not supported$"):
        ax.factory_reset(1, *flags)
    assert sim_v1.frames() == []


# Protocol 1.0 faults, once for the protocol: each surfaces as its text and
# the object stays usable. A status packet from another id is a parsing
# error under protocol 1.0.
# A reply of the wrong width is a valid status packet, which a ping accepts.
@pytest.mark.parametrize("kind,params,text,pings", [
    ("silence", {}, "Operation timed out", False),
    ("bad_checksum", {}, "Checksum error", False),
    ("wrong_id", {"as_id": 3}, "Parsing error", False),
    ("wrong_length", {"delta": 1}, "Parsing error", True),
    ("wrong_length", {"delta": -1}, "Parsing error", False),
    ("half_frame", {}, "Operation timed out", False),
    ("garbage", {}, "Parsing error", False),
])
def test_faults_surface_and_the_object_stays_usable(sim_v1, mx, capfd, kind, params, text, pings):
    sim_v1.set_mem(1, 43, b"\x21")
    sim_v1.fault(1, kind, **params)
    with pytest.raises(RuntimeError) as info:
        mx.read_present_temperature(1)
    assert str(info.value) == text
    if kind == "bad_checksum":
        assert capfd.readouterr().out.startswith("read crc: ")
    assert mx.read_present_temperature(1) == [0x21]
    sim_v1.fault(1, kind, **params)
    assert mx.ping(1) is pings
    assert mx.ping(1) is True


@pytest.mark.parametrize("kind,params,text", [
    ("silence", {}, "Parsing error"),  # device 3's reply comes where device 2's was awaited
    ("wrong_length", {"delta": 1}, "Parsing error"),
    ("bad_checksum", {}, "Checksum error"),
])
def test_one_faulty_reply_fails_a_whole_sync_read(sim_v1, ax, kind, params, text):
    sim_v1.set_mem(2, 30, b"\x00\x02")
    sim_v1.fault(2, kind, **params)
    with pytest.raises(RuntimeError) as info:
        ax.sync_read_goal_position([1, 2, 3])
    assert str(info.value) == text
    assert ax.sync_read_raw_goal_position([1, 2, 3]) == [0, 512, 0]


def test_status_error_byte_never_fails(sim_v1, mx):
    sim_v1.fault(1, "status_error", count=3)
    assert mx.ping(1) is True
    mx.write_led(1, 1)
    assert mx.read_led(1) == [1]


@pytest.mark.parametrize("call,text", [
    (lambda b: b.sync_write_led([], []), "Sync write needs at least one id"),
    (lambda b: b.sync_write_led([1, 2], [1]), "Sync write needs exactly one value per id: 2 ids, 1 values"),
    (lambda b: b.sync_write_led([1], [1, 0]), "Sync write needs exactly one value per id: 1 ids, 2 values"),
    (lambda b: b.sync_write_goal_position([], [0.0]), "Sync write needs at least one id"),
    (lambda b: b.sync_write_raw_data([1, 2], 30, [[0, 8], [1]]), "Sync write values must all have the same length"),
    (lambda b: b.sync_write_led(list(range(126)), [0] * 126), None),
    (lambda b: b.sync_write_punch(list(range(84)), [0] * 84), None),
    (lambda b: b.sync_read_led(list(range(252))), None),
    (lambda b: b.write_raw_data(1, 0, [0] * 253), None),
])
@pytest.mark.parametrize("cls", [Mx, Ax])
def test_refusals_send_nothing(sim_v1, cls, call, text):
    bus = cls(sim_v1.path, 1_000_000, 0.25)
    sim_v1.clear()
    with pytest.raises(RuntimeError) as info:
        call(bus)
    if text:
        assert str(info.value) == text
    assert sim_v1.frames() == []
    assert bus.ping(1)


def test_frame_limits_are_exact(sim_v1, mx):
    sim_v1.clear()
    mx.sync_write_led(list(range(125)), [0] * 125)  # 2 + 125 * 2 = 252 parameter bytes
    mx.sync_write_punch(list(range(83)), [0] * 83)  # 2 + 83 * 3 = 251
    mx.write_raw_data(1, 0, [0] * 252)
    assert [len(f) for f in sim_v1.frames()] == [258, 257, 259]
