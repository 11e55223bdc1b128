"""Tarvo2d FOC controller against the simulated protocol 1.0 bus."""

import ast
import copy
import math
import os
import pickle
import struct

import pytest

import jointbus
from foc_wire import READ, WRITE, check_frame_limit, check_register, f32
from simbus import SimBus, v1_frame

C = jointbus.Tarvo2dFocPyController

# name, address, kind, access: checked independently of the native table.
TABLE = [
    ("model_number", 0, "u16", "R"), ("firmware_version", 6, "u8", "R"), ("id", 7, "u8", "RW"),
    ("system_check", 8, "u8", "W"), ("voltage_limit", 10, "f32", "RW"), ("intensity_limit", 14, "f32", "RW"),
    ("velocity_pid", 18, "pid", "RW"), ("velocity_p_gain", 18, "f32", "RW"), ("velocity_i_gain", 22, "f32", "RW"),
    ("velocity_d_gain", 26, "f32", "RW"), ("velocity_out_ramp", 30, "f32", "RW"),
    ("velocity_low_pass_filter", 34, "f32", "RW"), ("angle_pid", 38, "pid", "RW"), ("angle_p_gain", 38, "f32", "RW"),
    ("angle_i_gain", 42, "f32", "RW"), ("angle_d_gain", 46, "f32", "RW"), ("angle_velocity_limit", 50, "f32", "RW"),
    ("temperature_limit", 54, "f32", "RW"), ("torque_enable", 58, "u8", "RW"),
    ("ring_sensor_goal_position", 59, "f32", "RW"), ("center_sensor_goal_position", 63, "f32", "RW"),
    ("sensor_ring_present_position", 67, "f32", "R"), ("sensor_center_present_position", 71, "f32", "R"),
    ("motor_a_goal_position", 75, "f32", "RW"), ("motor_b_goal_position", 79, "f32", "RW"),
    ("motor_a_present_position", 83, "f32", "R"), ("motor_b_present_position", 87, "f32", "R"),
    ("motor_a_present_velocity", 91, "f32", "R"), ("motor_b_present_velocity", 95, "f32", "R"),
    ("motor_a_present_load", 99, "f32", "R"), ("motor_b_present_load", 103, "f32", "R"),
    ("motor_a_present_temperature", 107, "f32", "R"), ("motor_b_present_temperature", 111, "f32", "R"),
    ("imu_acc", 119, "vec3d", "R"), ("imu_acc_x", 119, "f32", "R"), ("imu_acc_y", 123, "f32", "R"),
    ("imu_acc_z", 127, "f32", "R"), ("imu_gyro", 131, "vec3d", "R"), ("imu_gyro_x", 131, "f32", "R"),
    ("imu_gyro_y", 135, "f32", "R"), ("imu_gyro_z", 139, "f32", "R"), ("imu_temperature", 143, "f32", "R"),
    ("motor_a_current_phase_u", 143, "f32", "R"), ("motor_a_current_phase_v", 147, "f32", "R"),
    ("motor_a_current_phase_w", 151, "f32", "R"), ("motor_a_dc_current", 155, "f32", "R"),
    ("debug_float_1", 159, "f32", "RW"), ("motors_drivers_states", 159, "u8", "R"),
    ("debug_float_2", 163, "f32", "RW"), ("debug_float_3", 167, "f32", "RW"),
]
WIDTH = {"u8": 1, "u16": 2, "f32": 4, "pid": 12, "vec3d": 12}
TYPE_WORD = {"u8": "u8", "f32": "f32", "pid": "Pid"}


@pytest.fixture(scope="module")
def bus():
    with SimBus("v1") as sim:
        for i in (1, 2, 3):
            sim.add_device(i)
        yield sim


@pytest.fixture(scope="module")
def foc(bus):
    return C(bus.path, 1_000_000, 0.25)


def python_value(kind, raw):
    """What a read gives for these register bytes (a Pid is opaque: None)."""
    if kind in ("u8", "u16"):
        return int.from_bytes(raw, "little")
    if kind == "f32":
        return struct.unpack("<f", raw)[0]
    if kind == "vec3d":
        return dict(zip("xyz", struct.unpack("<3f", raw)))
    return None


@pytest.mark.parametrize("name,addr,kind,access", TABLE, ids=[t[0] for t in TABLE])
def test_register_on_the_wire(bus, foc, name, addr, kind, access):
    def samples():
        # Values whose bytes the device then holds: a Pid only comes from a read.
        if kind == "pid":
            return foc.read_velocity_pid(1)[0], bus.get_mem(1, 18, 12), foc.read_angle_pid(2)[0], \
                bus.get_mem(2, 38, 12)
        if kind == "f32":
            return -2.5, f32(-2.5), 0.1, bytes.fromhex("cdcccc3d")
        return 254, b"\xfe", 5, b"\x05"
    check_register(bus, foc, name, addr, WIDTH[kind], access, TYPE_WORD.get(kind),
                   None if kind == "pid" else lambda raw: python_value(kind, raw), samples)


def test_overlapping_registers_read_the_same_bytes(bus, foc):
    bus.set_mem(1, 18, f32(1.0, 0.5, 0.25))
    bus.set_mem(1, 119, f32(1.0, -2.0, 0.0))
    bus.set_mem(1, 143, f32(36.5))
    bus.set_mem(1, 159, f32(1.0))
    assert foc.read_velocity_p_gain(1) + foc.read_velocity_i_gain(1) + foc.read_velocity_d_gain(1) == [1.0, 0.5, 0.25]
    acc = foc.read_imu_acc(1)[0]
    assert acc == {"x": 1.0, "y": -2.0, "z": 0.0} and list(acc) == ["x", "y", "z"]
    assert foc.read_imu_acc_y(1) == [-2.0]
    assert foc.read_imu_temperature(1) == foc.read_motor_a_current_phase_u(1) == [36.5]
    assert foc.read_motors_drivers_states(1) == [0]  # the low byte of 1.0f
    # Every call gives new dicts.
    acc["x"] = 9.0
    assert foc.read_imu_acc(1)[0]["x"] == 1.0


@pytest.mark.parametrize("value,data", [
    (1.0, "0000803f"), (3, "00004040"), (True, "0000803f"), (0.1, "cdcccc3d"), (12.5, "00004841"),
    (1e39, "0000807f"), (-1e39, "000080ff"), (math.inf, "0000807f"), (-0.0, "00000080"), (math.nan, "0000c07f"),
    (3.4028235e38, "ffff7f7f"), (3.4028235677973366e38, "0000807f"), (1.401298464324817e-45, "01000000"),
])
def test_floats_are_written_rounded_to_single_precision(bus, foc, value, data):
    foc.write_voltage_limit(1, value)
    foc.sync_write_debug_float_2([2], [value])
    assert bus.get_mem(1, 10, 4).hex() == data and bus.get_mem(2, 163, 4).hex() == data


@pytest.mark.parametrize("data,value", [
    ("cdcccc3d", 0.10000000149011612), ("000080ff", -math.inf), ("00000080", -0.0), ("01000000", 1.401298464324817e-45),
])
def test_floats_are_read_exactly(bus, foc, data, value):
    bus.set_mem(1, 67, bytes.fromhex(data))
    got = foc.read_sensor_ring_present_position(1)[0]
    assert got == value and math.copysign(1, got) == math.copysign(1, value)
    bus.set_mem(1, 67, bytes.fromhex("0000c07f"))
    assert math.isnan(foc.sync_read_sensor_ring_present_position([1])[0])


@pytest.mark.parametrize("data", ["0100807f", "ffffbfff", "0000c07f", "0100c0ff"])
def test_nan_bits_pass_both_ways(bus, foc, data):
    # A signalling NaN must not come back quiet, nor any payload change.
    bus.set_mem(1, 67, bytes.fromhex(data))
    foc.write_debug_float_2(1, foc.read_sensor_ring_present_position(1)[0])
    foc.sync_write_debug_float_3([2], foc.sync_read_sensor_ring_present_position([1]))
    assert bus.get_mem(1, 163, 4).hex() == data and bus.get_mem(2, 167, 4).hex() == data


@pytest.mark.parametrize("call,exc,message", [
    (lambda c: c.write_voltage_limit(1, "1.0"), TypeError, "argument 'value': must be real number, not str"),
    (lambda c: c.write_voltage_limit(1, 2**1024), OverflowError, "int too large to convert to float"),
    (lambda c: c.sync_write_voltage_limit([1, 2], [1.0, "x"]), TypeError, "must be real number, not str"),
    (lambda c: c.write_torque_enable(1, 1.0), TypeError, None),
    (lambda c: c.write_torque_enable(1, 256), OverflowError, "out of range integral type conversion attempted"),
    (lambda c: c.write_id("a", 300), TypeError, None),
])
def test_value_errors_send_nothing(bus, foc, call, exc, message):
    bus.clear()
    with pytest.raises(exc) as info:
        call(foc)
    if message:
        assert str(info.value) == message
    assert bus.frames() == []


def test_pid_round_trip(bus, foc):
    bus.set_mem(1, 18, f32(1.0, 0.5, 0.0))
    pid = foc.read_velocity_pid(1)[0]
    bus.clear()
    foc.write_velocity_pid(1, pid)
    assert bus.frames() == [v1_frame(1, WRITE, bytes.fromhex("12 0000803f 0000003f 00000000"))]
    # Device 1's velocity gains become device 2's angle gains, bit for bit
    # (a signalling NaN's payload included).
    bus.set_mem(1, 18, bytes.fromhex("0100807f") + f32(-0.0, 1e-40))
    foc.write_angle_pid(value=foc.read_velocity_pid(id=1)[0], id=2)
    assert bus.get_mem(2, 38, 12) == bus.get_mem(1, 18, 12)
    first, second = foc.sync_read_angle_pid([2, 2])
    assert first is not second and first != second
    foc.sync_write_velocity_pid([3, 1], [first, pid])
    assert bus.get_mem(3, 18, 12) == bus.get_mem(2, 38, 12) and bus.get_mem(1, 18, 12) == f32(1.0, 0.5, 0.0)


def test_pid_is_opaque_and_cannot_be_made(bus, foc):
    pid = foc.read_angle_pid(1)[0]
    cls = type(pid)
    assert cls.__name__ == "Pid" and cls.__module__ == "builtins" and cls.__doc__ == "Wrapper for PID gains."
    assert not hasattr(jointbus, "Pid")
    assert [n for n in dir(pid) if not n.startswith("__")] == []
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        object.__new__(cls)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    for make in (copy.copy, copy.deepcopy, pickle.dumps):
        with pytest.raises(TypeError):
            make(pid)
    with pytest.raises(AttributeError):
        pid.p = 1.0


@pytest.mark.parametrize("value,message", [
    ({"p": 1.0, "i": 0.0, "d": 0.0}, "argument 'value': 'dict' object is not an instance of 'Pid'"),
    (None, "argument 'value': 'NoneType' object is not an instance of 'Pid'"),
    ([1.0, 0.0, 0.0], "argument 'value': 'list' object is not an instance of 'Pid'"),
])
def test_anything_but_a_pid_is_refused(bus, foc, value, message):
    bus.clear()
    with pytest.raises(TypeError) as info:
        foc.write_angle_pid(1, value)
    assert str(info.value) == message
    with pytest.raises(TypeError) as info:
        foc.sync_write_angle_pid([1, 2], [foc.read_angle_pid(1)[0], value])
    assert str(info.value) == message[len("argument 'value': "):]
    assert bus.frames() == [v1_frame(1, READ, [38, 12])]


# The longest list each kind of sync transaction carries, and the length
# byte of its frame; one more is refused before anything is sent.
@pytest.mark.parametrize("method,most,value,length", [
    ("sync_write_velocity_pid", 19, "pid", 251), ("sync_write_debug_float_1", 50, 1.0, 254),
    ("sync_write_torque_enable", 125, 1, 254), ("sync_read_id", 251, None, 255), ("sync_read_imu_gyro", 251, None, 255),
])
def test_frame_limits(bus, foc, method, most, value, length):
    if value == "pid":
        value = foc.read_velocity_pid(1)[0]
    check_frame_limit(bus, foc, method, most, value, length)


@pytest.mark.parametrize("call,text", [
    (lambda c, p: c.sync_write_angle_pid([], []), "Sync write needs at least one id"),
    (lambda c, p: c.sync_write_angle_pid([1, 2], [p]), "Sync write needs exactly one value per id: 2 ids, 1 values"),
    (lambda c, p: c.sync_write_voltage_limit([1, 2], [1.0, -2.0, 5.0]),
     "Sync write needs exactly one value per id: 2 ids, 3 values"),
])
def test_refused_sync_writes_send_nothing(bus, foc, call, text):
    pid = foc.read_angle_pid(1)[0]
    bus.clear()
    with pytest.raises(RuntimeError) as info:
        call(foc, pid)
    assert str(info.value) == text
    assert bus.frames() == []


@pytest.mark.parametrize("kind,params,text", [
    ("wrong_id", {"as_id": 3}, "Parsing error"),
    ("bad_checksum", {}, "Checksum error"),
    ("wrong_length", {"delta": 1}, "Parsing error"),
    ("wrong_length", {"delta": -4}, "Parsing error"),
])
def test_faults_fail_record_reads_and_leave_the_object_usable(bus, foc, kind, params, text):
    bus.set_mem(2, 131, f32(1.0, 2.0, 3.0))
    for call in (lambda: foc.read_imu_gyro(2), lambda: foc.sync_read_imu_gyro([1, 2]), lambda: foc.read_angle_pid(2)):
        bus.fault(2, kind, **params)
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == text
    assert foc.sync_read_imu_gyro([1, 2])[1] == {"x": 1.0, "y": 2.0, "z": 3.0}


def test_method_set_docs_and_stubs():
    methods = {m for m in dir(C) if not m.startswith("__")}
    assert len(methods) == 153
    assert C.read_id.__text_signature__ == "($self, id)" and C.read_id.__doc__ is None
    assert C.read_imu_acc.__doc__ is None and C.sync_read_velocity_pid.__doc__ is None
    assert C.factory_reset.__text_signature__ == \
        "($self, id, conserve_id_only=True, conserve_id_and_baudrate=True)"
    stub = ast.parse(open(os.path.join(os.path.dirname(jointbus.__file__), "jointbus.pyi")).read())
    classes = {n.name: n for n in stub.body if isinstance(n, ast.ClassDef)}
    params = {f.name: {a.arg: ast.unparse(a.annotation) for a in f.args.args[1:]}
              for f in classes["Tarvo2dFocPyController"].body if isinstance(f, ast.FunctionDef)}
    assert params["write_angle_pid"] == {"id": "int", "value": "_Tarvo2dFocPid"}
    assert params["sync_write_angle_pid"] == {"ids": "list", "values": "list[_Tarvo2dFocPid]"}
    assert params["write_voltage_limit"]["value"] == "float" and params["write_system_check"]["value"] == "int"
    assert ast.get_docstring(classes["_Tarvo2dFocPid"]) == "Wrapper for PID gains."
