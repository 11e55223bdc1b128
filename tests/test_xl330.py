"""XL-330 controller against the simulated protocol 2.0 bus."""

import array
import ast
import collections
import gc
import math
import os
import struct
import time

import pytest

import jointbus
from simbus import v2_instruction

C = jointbus.Xl330PyController
READ, WRITE, SYNC_READ, SYNC_WRITE, RESET = 0x02, 0x03, 0x82, 0x83, 0x06

# name, address, width, signed: checked independently of the native table.
TABLE = [
    ("model_number", 0, 2, False), ("model_information", 2, 4, False), ("firmware_version", 6, 1, False),
    ("id", 7, 1, False), ("baud_rate", 8, 1, False), ("return_delay_time", 9, 1, False),
    ("drive_mode", 10, 1, False), ("operating_mode", 11, 1, False), ("secondary_id", 12, 1, False),
    ("protocol_type", 13, 1, False), ("homing_offset", 20, 4, True), ("moving_threshold", 24, 4, False),
    ("temperature_limit", 31, 1, False), ("max_voltage_limit", 32, 2, False), ("min_voltage_limit", 34, 2, False),
    ("pwm_limit", 36, 2, False), ("current_limit", 38, 2, False), ("torque_limit", 38, 2, False),
    ("acceleration_limit", 40, 4, False), ("moving_speed", 44, 4, False), ("velocity_limit", 44, 4, False),
    ("startup_configuration", 60, 1, False), ("pwm_slope", 62, 1, False), ("shutdown", 63, 1, False),
    ("led", 65, 1, False), ("status_return_level", 68, 1, False), ("registered_instruction", 69, 1, False),
    ("hardware_error_status", 70, 1, False), ("velocity_i_gain", 76, 2, False), ("velocity_p_gain", 78, 2, False),
    ("position_d_gain", 80, 2, False), ("position_i_gain", 82, 2, False), ("position_p_gain", 84, 2, False),
    ("feedforward_2nd_gain", 88, 2, False), ("feedforward_1st_gain", 90, 2, False), ("bus_watchdog", 98, 1, False),
    ("goal_pwm", 100, 2, False), ("goal_current", 102, 2, True), ("goal_velocity", 104, 4, True),
    ("profile_acceleration", 108, 4, False), ("profile_velocity", 112, 4, False), ("realtime_tick", 120, 2, False),
    ("moving", 122, 1, False), ("moving_status", 123, 1, False), ("present_pwm", 124, 2, False),
    ("present_current", 126, 2, True), ("present_velocity", 128, 4, True), ("velocity_trajectory", 136, 4, False),
    ("position_trajectory", 140, 4, False), ("present_input_voltage", 144, 2, False),
    ("present_temperature", 146, 1, False), ("backup_ready", 147, 1, False),
] + [(f"indirect_address_{i}", 166 + 2 * i, 2, False) for i in range(1, 7)] \
  + [(f"indirect_data_{i}", 223 + i, 1, False) for i in range(1, 7)]
READ_ONLY = {"model_number", "model_information", "realtime_tick", "moving", "moving_status", "present_pwm",
             "present_current", "present_velocity", "velocity_trajectory", "position_trajectory",
             "present_input_voltage", "present_temperature", "backup_ready"}


def fields(*values):
    return b"".join(v.to_bytes(2, "little") for v in values)


def le(value, width, signed):
    return value.to_bytes(width, "little", signed=signed)


@pytest.mark.parametrize("name,addr,width,signed", TABLE, ids=[t[0] for t in TABLE])
def test_register_on_the_wire(sim_v2, xl, name, addr, width, signed):
    # Top bit set, so that signedness shows.
    raw = bytes([0x81, 0x92, 0xA3, 0xB4][:width])
    sim_v2.set_mem(2, addr, raw)
    sim_v2.clear()
    assert getattr(xl, f"read_{name}")(2) == [int.from_bytes(raw, "little", signed=signed)]
    assert getattr(xl, f"sync_read_{name}")([2, 2]) == [int.from_bytes(raw, "little", signed=signed)] * 2
    assert sim_v2.frames() == [v2_instruction(2, READ, fields(addr, width)),
                               v2_instruction(0xFE, SYNC_READ, fields(addr, width) + bytes([2, 2]))]
    if name in READ_ONLY:
        assert not hasattr(xl, f"write_{name}") and not hasattr(xl, f"sync_write_{name}")
        return
    value = -2 if signed else (1 << (8 * width)) - 2
    sim_v2.clear()
    getattr(xl, f"write_{name}")(3, value)
    getattr(xl, f"sync_write_{name}")([1, 3], [5, value])
    data = le(value, width, signed)
    assert sim_v2.frames() == [v2_instruction(3, WRITE, fields(addr) + data),
                               v2_instruction(0xFE, SYNC_WRITE, fields(addr, width) + b"\x01" + le(5, width, signed)
                                              + b"\x03" + data)]
    assert sim_v2.get_mem(3, addr, width) == data
    assert sim_v2.get_mem(1, addr, width) == le(5, width, signed)


@pytest.mark.parametrize("name,width,signed,values", [
    ("homing_offset", 4, True, [0, 1, -1, 2**30 - 1, 2**30, -(2**30), -(2**30) - 1, 2**31 - 1, -(2**31)]),
    ("profile_velocity", 4, False, [0, 2**15, 2**30 - 1, 2**30, 2**32 - 1]),
])
def test_integers_of_any_size_reach_the_wire(sim_v2, xl, name, width, signed, values):
    # Small ints are read in place, larger ones through the general path:
    # both must give the same bytes, single and sync.
    addr = dict((t[0], t[1]) for t in TABLE)[name]
    for v in values:
        getattr(xl, f"write_{name}")(1, v)
        assert sim_v2.get_mem(1, addr, width) == le(v, width, signed), v
        getattr(xl, f"sync_write_{name}")([2], [v])
        assert sim_v2.get_mem(2, addr, width) == le(v, width, signed), v
    too_big = 2**31 if signed else 2**32
    for v in (too_big, -too_big - 1 if signed else -1):
        with pytest.raises(OverflowError):
            getattr(xl, f"write_{name}")(1, v)


def test_method_set_and_docs():
    methods = {m for m in dir(C) if not m.startswith("__")}
    assert len(methods) == 273
    assert C.read_id.__text_signature__ == "($self, id)" and C.read_id.__doc__ is None
    assert C.write_id.__doc__ == "Write register *id* (addr: 7, type: u8)"
    assert C.sync_write_goal_current.__doc__ == "Sync write register *goal_current* (addr: 102, type: i16)"
    assert C.read_raw_goal_position.__doc__ == "Read raw register *goal_position* (addr: 116, type: i32)"
    assert C.sync_read_torque_enable.__doc__ == "Sync read register *torque_enable* (addr: 64, type: u8)"
    assert C.read_present_temperature.__doc__ is None
    assert C.factory_reset.__text_signature__ == \
        "($self, id, conserve_id_only=True, conserve_id_and_baudrate=True)"
    for conv in ("goal_position", "max_position_limit", "min_position_limit", "torque_enable"):
        for fam in ("read_", "sync_read_", "write_", "sync_write_"):
            assert hasattr(C, fam + conv) and hasattr(C, fam[:-1] + "_raw_" + conv)
    assert hasattr(C, "read_raw_present_position") and not hasattr(C, "write_raw_present_position")


POSITIONS = [(0, -3.141592653589793), (1, -3.1400586728019073), (2048, 0.0), (4095, 3.1400586728019073),
             (4096, 3.141592653589793), (-1, -3.143126634377679), (-4096, -9.42477796076938)]


def test_positions_in_radians(sim_v2, xl):
    for raw, rad in POSITIONS:
        sim_v2.set_mem(1, 132, struct.pack("<i", raw))
        assert xl.read_present_position(1) == [rad]
        assert xl.read_raw_present_position(1) == [raw]
    sim_v2.set_mem(1, 132, struct.pack("<i", 2048))
    sim_v2.set_mem(2, 132, struct.pack("<i", 4096))
    assert xl.sync_read_present_position([1, 2]) == [0.0, 3.141592653589793]
    for rad, raw in [(0.0, 2048), (1.0, 2699), (-1.0, 1396), (-10.0, -4470), (-3.2, -38), (-3.1431, 0),
                     (1e10, 2**31 - 1), (math.inf, 2**31 - 1), (-math.inf, -2**31), (0, 2048)]:
        xl.write_goal_position(1, rad)
        assert struct.unpack("<i", sim_v2.get_mem(1, 116, 4))[0] == raw, rad
    xl.sync_write_goal_position([1, 2], [0.0, -1.0])
    assert sim_v2.get_mem(1, 116, 4) == b"\x00\x08\x00\x00" and sim_v2.get_mem(2, 116, 4) == b"\x74\x05\x00\x00"
    # A read written back may come out one step lower: truncation, not rounding.
    sim_v2.set_mem(1, 116, struct.pack("<i", 2))
    xl.write_goal_position(1, xl.read_goal_position(1)[0])
    assert struct.unpack("<i", sim_v2.get_mem(1, 116, 4))[0] == 1


def test_nan_is_refused_before_sending(sim_v2, xl):
    sim_v2.clear()
    for call in (lambda: xl.write_goal_position(1, math.nan), lambda: xl.write_min_position_limit(1, math.nan),
                 lambda: xl.sync_write_goal_position([1, 2], [0.0, math.nan])):
        with pytest.raises(ValueError, match="cannot convert float NaN to integer"):
            call()
    assert sim_v2.frames() == []


def test_torque_enable_is_a_bool(sim_v2, xl):
    for byte, value in [(0, False), (1, True), (2, True)]:
        sim_v2.set_mem(1, 64, bytes([byte]))
        assert xl.read_torque_enable(1) == [value]
        assert xl.read_raw_torque_enable(1) == [byte]
    xl.sync_write_torque_enable([1, 2, 3], [True, False, True])
    assert [sim_v2.get_mem(i, 64, 1) for i in (1, 2, 3)] == [b"\x01", b"\x00", b"\x01"]
    xl.write_raw_torque_enable(2, 2)
    assert xl.sync_read_torque_enable([2, 1]) == [True, True]


def test_sync_transactions_keep_order_and_repeats(sim_v2, xl):
    for i in (1, 2, 3):
        sim_v2.set_mem(i, 65, bytes([10 * i]))
    assert xl.sync_read_led([3, 1, 3, 2]) == [30, 10, 30, 20]
    assert xl.sync_read_led([]) == []
    sim_v2.clear()
    xl.sync_write_goal_pwm([1, 2], [10, 20])
    assert sim_v2.frames() == [v2_instruction(0xFE, SYNC_WRITE, bytes.fromhex("64 00 02 00 01 0A 00 02 14 00"))]


@pytest.mark.parametrize("call,text", [
    (lambda xl: xl.sync_write_led([], []), "Sync write needs at least one id"),
    (lambda xl: xl.sync_write_led([1, 2, 3], [1]), "Sync write needs exactly one value per id: 3 ids, 1 values"),
    (lambda xl: xl.sync_write_goal_position([1], [0.0, 1.0]),
     "Sync write needs exactly one value per id: 1 ids, 2 values"),
    (lambda xl: xl.sync_write_raw_data([1, 2], 116, [b"\x00\x08", b"\x00"]),
     "Sync write values must all have the same length"),
    (lambda xl: xl.sync_write_raw_data([1, 2], 116, []), "Sync write needs exactly one value per id: 2 ids, 0 values"),
    (lambda xl: xl.write_raw_data(1, 0, [0] * 65531), None),
])
def test_refused_sync_writes_send_nothing(sim_v2, xl, call, text):
    sim_v2.clear()
    with pytest.raises(RuntimeError) as info:
        call(xl)
    if text:
        assert str(info.value) == text
    assert sim_v2.frames() == []
    assert xl.ping(1) is True  # still usable


def test_device_and_raw_data_methods(sim_v2, xl):
    assert xl.ping(1) is True and xl.ping(9) is False
    assert xl.reboot(2) is True
    sim_v2.set_mem(1, 132, bytes([1, 2, 3, 4]))
    assert xl.read_raw_data(1, 132, 4) == [1, 2, 3, 4]
    xl.write_raw_data(1, 65, [1])
    xl.write_raw_data(1, 65, [])
    assert sim_v2.get_mem(1, 65, 1) == b"\x01"
    assert xl.sync_read_raw_data([1, 2], 132, 4) == [bytes([1, 2, 3, 4]), bytes(4)]
    assert xl.sync_read_raw_data([], 132, 4) == []
    xl.sync_write_raw_data([1, 2], 116, [b"\x00\x08\x00\x00", [0, 8, 0, 0]])
    xl.sync_write_raw_data([3], 116, [bytearray(b"\x01\x02\x03\x04")])
    assert sim_v2.get_mem(2, 116, 4) == b"\x00\x08\x00\x00" and sim_v2.get_mem(3, 116, 4) == b"\x01\x02\x03\x04"
    sim_v2.clear()
    xl.factory_reset(1)
    xl.factory_reset(1, False, False)
    xl.factory_reset(1, True, False)
    xl.factory_reset(1, conserve_id_and_baudrate=False)
    assert [f[8] for f in sim_v2.frames()] == [0x02, 0xFF, 0x01, 0x01]


def test_raw_entries_of_every_sequence_kind(sim_v2, xl):
    entries = [(1, 2), range(1, 3), array.array("B", [1, 2]), memoryview(b"\x01\x02"), collections.deque([1, 2])]
    sim_v2.clear()
    xl.sync_write_raw_data([1, 2, 3, 4, 5], 116, entries)
    params = bytes.fromhex("74 00 02 00") + b"".join(bytes([i, 1, 2]) for i in range(1, 6))
    assert sim_v2.frames() == [v2_instruction(0xFE, SYNC_WRITE, params)]


def test_stuffed_payloads_round_trip(sim_v2, xl):
    xl.write_raw_data(1, 100, [0xFF, 0xFF, 0xFD, 0x07])
    assert sim_v2.get_mem(1, 100, 4) == bytes([0xFF, 0xFF, 0xFD, 0x07])
    assert xl.read_raw_data(1, 100, 4) == [0xFF, 0xFF, 0xFD, 0x07]
    assert xl.sync_read_raw_data([1], 100, 4) == [bytes([0xFF, 0xFF, 0xFD, 0x07])]


@pytest.mark.parametrize("kind,params,text", [
    ("silence", {}, "Operation timed out"),
    ("bad_checksum", {}, "Checksum error"),
    ("wrong_id", {"as_id": 3}, "Incorrect id (3 instead of 1)"),
    ("wrong_length", {"delta": 1}, "Parsing error"),
    ("wrong_length", {"delta": -1}, "Parsing error"),
    ("half_frame", {}, "Operation timed out"),
    ("garbage", {}, "Parsing error"),
    ("bad_instruction", {}, "Parsing error"),
])
def test_faults_surface_and_the_object_stays_usable(sim_v2, xl, kind, params, text):
    sim_v2.set_mem(1, 146, b"\x21")
    sim_v2.fault(1, kind, **params)
    with pytest.raises(RuntimeError) as info:
        xl.read_present_temperature(1)
    assert str(info.value) == text
    assert xl.read_present_temperature(1) == [0x21]


def test_status_error_byte_never_fails(sim_v2, xl):
    sim_v2.fault(1, "status_error", count=3)
    assert xl.ping(1) is True
    xl.write_led(1, 1)
    assert xl.read_led(1) == [1]


def test_sync_read_fault_fails_whole_call(sim_v2, xl):
    sim_v2.fault(2, "silence")
    with pytest.raises(RuntimeError, match=r"Incorrect id \(3 instead of 2\)"):
        xl.sync_read_led([1, 2, 3])
    assert xl.sync_read_led([1, 2, 3]) == [0, 0, 0]


def test_stale_input_is_drained(sim_v2, xl):
    sim_v2.inject(b"\x00\x01\x02 stale bytes")
    time.sleep(0.05)  # stale: already on the line, not still in flight
    assert xl.ping(1) is True


def test_exclusive_access_and_release(sim_v2):
    first = C(sim_v2.path, 1_000_000, 0.25)
    with pytest.raises(OSError) as info:
        C(sim_v2.path, 1_000_000, 0.25)
    assert str(info.value) in ("Device or resource busy", "Unable to acquire exclusive lock on serial port")
    del first
    gc.collect()
    again = C(sim_v2.path, 1_000_000, 0.25)
    assert again.ping(1)


def test_constructor_sends_nothing(sim_v2):
    sim_v2.clear()
    C(sim_v2.path, 57600, 0.05)
    assert sim_v2.frames() == []


def test_type_stubs_name_every_method():
    path = os.path.join(os.path.dirname(jointbus.__file__), "jointbus.pyi")
    tree = ast.parse(open(path).read())
    classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
    assert set(jointbus.__all__) <= set(classes)
    # The other classes are the records that methods take: no methods but
    # read-only fields, and no module attributes either.
    for name in set(classes) - set(jointbus.__all__):
        assert not hasattr(jointbus, name)
        assert all([ast.unparse(d) for d in f.decorator_list] == ["property"]
                   for f in classes[name].body if isinstance(f, ast.FunctionDef)), name
    for name in jointbus.__all__:
        node = classes[name]
        stubbed = {f.name for f in node.body if isinstance(f, ast.FunctionDef)}
        real = {m for m in dir(getattr(jointbus, name)) if not m.startswith("__")} | {"__new__"}
        assert stubbed == real, name
