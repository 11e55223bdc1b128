"""Tarvo3d FOC controller against the simulated protocol 1.0 bus."""

import ast
import copy
import dataclasses
import math
import os
import pickle
import struct
from types import SimpleNamespace

import pytest

import jointbus
from foc_wire import SYNC_READ, SYNC_WRITE, WRITE, check_frame_limit, check_register, f32
from simbus import SimBus, v1_frame

C = jointbus.Tarvo3dFocPyController

# name, address, kind, access: checked independently of the native table.
TABLE = [
    ("model_number", 0, "u16", "R"), ("firmware_version", 6, "u8", "R"), ("id", 7, "u8", "RW"),
    ("system_check", 8, "u8", "W"), ("voltage_limit", 10, "f32", "RW"), ("velocity_pid", 18, "pid", "RW"),
    ("velocity_p_gain", 18, "f32", "RW"), ("velocity_i_gain", 22, "f32", "RW"), ("velocity_d_gain", 26, "f32", "RW"),
    ("velocity_out_ramp", 30, "f32", "RW"), ("velocity_low_pass_filter", 34, "f32", "RW"),
    ("angle_pid", 38, "pid", "RW"), ("angle_p_gain", 38, "f32", "RW"), ("angle_i_gain", 42, "f32", "RW"),
    ("angle_d_gain", 46, "f32", "RW"), ("top_current_phase_a", 47, "f32", "R"),
    ("angle_velocity_limit", 50, "f32", "RW"), ("top_current_phase_b", 51, "f32", "R"),
    ("top_dc_current", 55, "f32", "R"), ("torque_enable", 58, "u8", "RW"), ("goal_position", 59, "disk", "RW"),
    ("top_goal_position", 59, "f32", "RW"), ("middle_goal_position", 63, "f32", "RW"),
    ("bottom_goal_position", 67, "f32", "RW"), ("present_position", 71, "disk", "RW"),
    ("top_present_position", 71, "f32", "RW"), ("middle_present_position", 75, "f32", "RW"),
    ("bottom_present_position", 79, "f32", "RW"), ("motors_drivers_states", 159, "u8", "R"),
    ("top_present_hall", 160, "f32", "R"), ("middle_present_hall", 164, "f32", "R"),
    ("bottom_present_hall", 168, "f32", "R"),
]
WIDTH = {"u8": 1, "u16": 2, "f32": 4, "pid": 12, "disk": 12}
TYPE_WORD = {"u8": "u8", "f32": "f32", "pid": "Pid", "disk": "DiskValue::<f32>"}
STUB = {"u8": "int", "f32": "float", "pid": "_Tarvo3dFocPid", "disk": "_Tarvo3dFocDiskValue"}


@pytest.fixture(scope="module")
def bus():
    with SimBus("v1") as sim:
        for i in (1, 2, 3):
            sim.add_device(i)
        yield sim


@pytest.fixture(scope="module")
def foc(bus):
    return C(bus.path, 1_000_000, 0.25)


def disks(top, middle, bottom):
    return SimpleNamespace(top=top, middle=middle, bottom=bottom)


def python_value(kind, raw):
    """What a read gives for these register bytes (a Pid is opaque: None)."""
    if kind in ("u8", "u16"):
        return int.from_bytes(raw, "little")
    if kind == "f32":
        return struct.unpack("<f", raw)[0]
    if kind == "disk":
        return dict(zip(("top", "middle", "bottom"), struct.unpack("<3f", raw)))
    return None


@pytest.mark.parametrize("name,addr,kind,access", TABLE, ids=[t[0] for t in TABLE])
def test_register_on_the_wire(bus, foc, name, addr, kind, access):
    def samples():
        # A Pid only comes from a read.
        if kind == "pid":
            bus.set_mem(1, 18, f32(1.0, 0.5, 0.25))
            bus.set_mem(2, 38, f32(-1.0, 2.0, 0.125))
            return foc.read_velocity_pid(1)[0], f32(1.0, 0.5, 0.25), foc.read_angle_pid(2)[0], f32(-1.0, 2.0, 0.125)
        if kind == "disk":
            return disks(1.0, -2.0, 0.5), f32(1.0, -2.0, 0.5), disks(3, 0.1, -0.0), f32(3, 0.1, -0.0)
        if kind == "f32":
            return -2.5, f32(-2.5), 0.1, bytes.fromhex("cdcccc3d")
        return 254, b"\xfe", 5, b"\x05"
    check_register(bus, foc, name, addr, WIDTH[kind], access, TYPE_WORD.get(kind),
                   None if kind == "pid" else lambda raw: python_value(kind, raw), samples)


def test_triples_and_gain_sets_cover_their_scalar_registers(bus, foc):
    foc.write_goal_position(1, disks(1.0, -2.0, 0.5))
    assert foc.read_top_goal_position(1) + foc.read_middle_goal_position(1) + foc.read_bottom_goal_position(1) == \
        [1.0, -2.0, 0.5]
    bus.set_mem(1, 71, bytes(12))
    foc.write_middle_present_position(1, 7.0)
    assert foc.read_present_position(1) == [{"top": 0.0, "middle": 7.0, "bottom": 0.0}]
    bus.set_mem(1, 38, f32(0.5, 0.25, 0.125))
    pid = foc.read_angle_pid(1)[0]
    foc.write_velocity_pid(2, pid)
    assert foc.read_velocity_p_gain(2) + foc.read_velocity_i_gain(2) + foc.read_velocity_d_gain(2) == \
        [0.5, 0.25, 0.125]


def test_disk_value_comes_out_as_a_dict_in_field_order(bus, foc):
    bus.set_mem(1, 59, bytes.fromhex("cdcccc3d 00000000 0000807f"))
    bus.set_mem(2, 59, bytes.fromhex("0000c07f 00000080 000080ff"))
    first, second = foc.sync_read_goal_position([1, 2])
    assert first == {"top": 0.10000000149011612, "middle": 0.0, "bottom": math.inf}
    assert list(first) == ["top", "middle", "bottom"] and list(second) == ["top", "middle", "bottom"]
    assert math.isnan(second["top"]) and math.copysign(1, second["middle"]) == -1 and second["bottom"] == -math.inf
    # Each read makes new dicts.
    first["top"] = 5.0
    assert foc.read_goal_position(1)[0]["top"] == 0.10000000149011612


def test_nan_bits_pass_through_a_disk_value_unchanged(bus, foc):
    # Signalling and quiet NaNs of either sign, read and written back.
    data = bytes.fromhex("0100807f ffffbfff 0100c0ff")
    bus.set_mem(1, 59, data)
    foc.write_goal_position(2, SimpleNamespace(**foc.read_goal_position(1)[0]))
    foc.sync_write_goal_position([3], [SimpleNamespace(**d) for d in foc.sync_read_goal_position([1])])
    assert bus.get_mem(2, 59, 12) == data and bus.get_mem(3, 59, 12) == data


@dataclasses.dataclass
class Triple:
    top: object
    middle: object
    bottom: object


class Computed:
    top = property(lambda self: 1)
    middle = property(lambda self: 2.0)
    bottom = property(lambda self: True)


@pytest.mark.parametrize("value,data", [
    (disks(1.0, -2.0, 0.5), "0000803f 000000c0 0000003f"),
    (Triple(1, 2, 3), "0000803f 00000040 00004040"),
    (Computed(), "0000803f 00000040 0000803f"),
    (SimpleNamespace(bottom=0.5, extra="ignored", top=0.1, middle=-0.0), "cdcccc3d 00000080 0000003f"),
    # Floats pass unrounded to range: NaN and infinities unchanged, too large a value becomes infinite.
    (disks(math.nan, math.inf, -1e39), "0000c07f 0000807f 000080ff"),
])
def test_disk_value_comes_in_from_any_object_with_the_fields(bus, foc, value, data):
    bus.clear()
    foc.write_goal_position(1, value)
    foc.sync_write_present_position([2], [value])
    data = bytes.fromhex(data)
    assert bus.frames() == [v1_frame(1, WRITE, b"\x3b" + data), v1_frame(0xFE, SYNC_WRITE, b"\x47\x0c\x02" + data)]


class Counting:
    """Records which attributes were looked up."""

    def __init__(self, **fields):
        self.fields, self.seen = fields, []

    def __getattr__(self, name):
        self.seen.append(name)
        if name not in self.fields:
            raise AttributeError(name)
        return self.fields[name]


class BadFloat:
    def __float__(self):
        raise ValueError("no float here")


@pytest.mark.parametrize("fields,field,cause", [
    (dict(top="x", middle=1.0, bottom=1.0), "top", TypeError),
    (dict(top=None, middle=1.0, bottom=1.0), "top", TypeError),
    (dict(top=1.0, middle="x", bottom=1.0), "middle", TypeError),
    (dict(top=1.0, middle=BadFloat(), bottom=1.0), "middle", ValueError),
    (dict(top=1.0, middle=2.0, bottom=2**1024), "bottom", OverflowError),
])
def test_a_field_that_does_not_convert_names_the_field(bus, foc, fields, field, cause):
    bus.clear()
    value = Counting(**fields)
    with pytest.raises(TypeError) as info:
        foc.write_goal_position(1, value)
    assert str(info.value) == f"argument 'value': failed to extract field DiskValue.{field}"
    assert type(info.value.__cause__) is cause
    # Looked up in field order; later fields are not looked up once one failed.
    order = ["top", "middle", "bottom"]
    assert value.seen == order[:order.index(field) + 1]
    with pytest.raises(TypeError) as info:
        foc.sync_write_goal_position([1, 2], [disks(0.0, 0.0, 0.0), Counting(**fields)])
    assert str(info.value) == f"failed to extract field DiskValue.{field}"
    assert type(info.value.__cause__) is cause
    assert bus.frames() == []


class Chained:
    """A getter and a field whose errors are raised from another."""

    @property
    def top(self):
        raise TypeError("getter error") from KeyError("top")

    class middle:
        def __float__(self):
            raise TypeError("field error") from KeyError("middle")


def test_a_callers_own_error_is_the_cause(bus, foc):
    bus.clear()
    with pytest.raises(TypeError) as info:
        foc.write_goal_position(1, Chained())
    assert str(info.value) == "argument 'value': getter error"
    assert str(info.value.__cause__) == "getter error"
    with pytest.raises(TypeError) as info:
        foc.write_goal_position(1, SimpleNamespace(top=1.0, middle=Chained.middle(), bottom=1.0))
    assert str(info.value) == "argument 'value': failed to extract field DiskValue.middle"
    assert str(info.value.__cause__) == "field error"
    assert type(info.value.__cause__.__cause__) is KeyError
    assert bus.frames() == []


@pytest.mark.parametrize("value,missing", [
    ({"top": 1.0, "middle": 2.0, "bottom": 3.0}, "top"),
    ((1.0, 2.0, 3.0), "top"),
    ([1.0, 2.0, 3.0], "top"),
    (SimpleNamespace(top=1.0, bottom=3.0), "middle"),
])
def test_a_missing_field_raises_the_lookup_error_unchanged(bus, foc, value, missing):
    bus.clear()
    for call in (lambda: foc.write_present_position(1, value), lambda: foc.sync_write_goal_position([1], [value])):
        with pytest.raises(AttributeError) as info:
            call()
        assert f"'{missing}'" in str(info.value)
    assert bus.frames() == []


@pytest.fixture(scope="module")
def foc2d():
    with SimBus("v1") as sim:
        sim.add_device(1)
        sim.set_mem(1, 38, f32(1.0, 2.0, 3.0))
        yield sim, jointbus.Tarvo2dFocPyController(sim.path, 1_000_000, 0.25)


def test_only_this_class_pid_is_taken(bus, foc, foc2d):
    bus2d, other = foc2d
    bus.set_mem(1, 38, f32(4.0, 5.0, 6.0))
    ours, theirs = foc.read_angle_pid(1)[0], other.read_angle_pid(1)[0]
    assert type(ours).__name__ == type(theirs).__name__ == "Pid" and type(ours) is not type(theirs)
    message = "'Pid' object is not an instance of 'Pid'"
    bus.clear()
    bus2d.clear()
    for write, sync_write, pid in ((foc.write_angle_pid, foc.sync_write_velocity_pid, theirs),
                                   (other.write_angle_pid, other.sync_write_velocity_pid, ours)):
        with pytest.raises(TypeError) as info:
            write(1, pid)
        assert str(info.value) == f"argument 'value': {message}"
        with pytest.raises(TypeError) as info:
            sync_write([1], [pid])
        assert str(info.value) == message
    for value in ({"p": 1.0, "i": 0.0, "d": 0.0}, disks(1.0, 2.0, 3.0), None):
        with pytest.raises(TypeError, match=f"^argument 'value': '{type(value).__name__}' object is not an instance"):
            foc.write_velocity_pid(1, value)
    assert bus.frames() == [] and bus2d.frames() == []
    # Each class still takes its own.
    foc.write_velocity_pid(2, ours)
    other.write_velocity_pid(1, theirs)
    assert bus.get_mem(2, 18, 12) == f32(4.0, 5.0, 6.0) and bus2d.get_mem(1, 18, 12) == f32(1.0, 2.0, 3.0)


def test_pid_is_opaque_and_cannot_be_made(bus, foc):
    bus.set_mem(1, 18, bytes.fromhex("0100807f") + f32(-0.0, 1e-40))
    pid = foc.read_velocity_pid(1)[0]
    cls = type(pid)
    assert cls.__module__ == "builtins" and cls.__doc__ == "Wrapper for PID gains."
    assert not hasattr(jointbus, "Pid")
    assert [n for n in dir(pid) if not n.startswith("__")] == []
    for make in (cls, lambda: object.__new__(cls), lambda: type("Sub", (cls,), {}),
                 lambda: copy.copy(pid), lambda: copy.deepcopy(pid), lambda: pickle.dumps(pid)):
        with pytest.raises(TypeError):
            make()
    with pytest.raises(AttributeError):
        pid.p = 1.0
    # Sent back bit for bit, a signalling NaN's payload included; reads give new objects.
    foc.write_angle_pid(3, pid)
    assert bus.get_mem(3, 38, 12) == bus.get_mem(1, 18, 12)
    again = foc.sync_read_velocity_pid([1, 1])
    assert again[0] is not again[1] and again[0] is not pid and type(again[0]) is cls


def test_record_methods_take_keywords_and_check_lists_first(bus, foc):
    bus.clear()
    assert foc.sync_read_angle_pid(ids=[]) == [] and foc.sync_read_present_position([]) == []
    foc.write_goal_position(value=disks(0.0, 1.0, 2.0), id=1)
    foc.sync_write_goal_position(values=[disks(0.0, 1.0, 2.0)], ids=[2])
    assert bus.frames() == [v1_frame(0xFE, SYNC_READ, [38, 12]), v1_frame(0xFE, SYNC_READ, [71, 12]),
                            v1_frame(1, WRITE, b"\x3b" + f32(0.0, 1.0, 2.0)),
                            v1_frame(0xFE, SYNC_WRITE, b"\x3b\x0c\x02" + f32(0.0, 1.0, 2.0))]
    bus.clear()
    # The list checks come before any element is converted.
    with pytest.raises(TypeError, match="^argument 'ids': 'tuple' object is not an instance of 'list'$"):
        foc.sync_write_goal_position((1,), (Counting(),))
    with pytest.raises(TypeError, match="^argument 'values': 'tuple' object is not an instance of 'list'$"):
        foc.sync_write_goal_position([1], (disks(0.0, 1.0, 2.0),))
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        foc.sync_write_goal_position([1, 256], [{}, {}])
    assert bus.frames() == []


# The longest list each kind of sync transaction carries, and the length
# byte of its frame; one more is refused before anything is sent.
@pytest.mark.parametrize("method,most,value,length", [
    ("sync_write_goal_position", 19, "disk", 251), ("sync_write_angle_pid", 19, "pid", 251),
    ("sync_write_angle_p_gain", 50, 1.0, 254), ("sync_write_torque_enable", 125, 1, 254),
    ("sync_read_present_position", 251, None, 255), ("sync_read_id", 251, None, 255),
])
def test_frame_limits(bus, foc, method, most, value, length):
    if value == "pid":
        value = foc.read_angle_pid(1)[0]
    elif value == "disk":
        value = disks(1.0, 2.0, 3.0)
    check_frame_limit(bus, foc, method, most, value, length)


@pytest.mark.parametrize("call,text", [
    (lambda c, p: c.sync_write_goal_position([], []), "Sync write needs at least one id"),
    (lambda c, p: c.sync_write_voltage_limit([], [1.0]), "Sync write needs at least one id"),
    (lambda c, p: c.sync_write_present_position([1, 2], [disks(1, 2, 3)]),
     "Sync write needs exactly one value per id: 2 ids, 1 values"),
    (lambda c, p: c.sync_write_velocity_pid([1, 2], [p, p, p]),
     "Sync write needs exactly one value per id: 2 ids, 3 values"),
    (lambda c, p: c.sync_write_voltage_limit([1, 2], [1.0, 2.0, 3.0]),
     "Sync write needs exactly one value per id: 2 ids, 3 values"),
    (lambda c, p: c.sync_write_system_check([1, 2, 3], [5, 6]),
     "Sync write needs exactly one value per id: 3 ids, 2 values"),
])
def test_refused_sync_writes_send_nothing(bus, foc, call, text):
    pid = foc.read_angle_pid(1)[0]
    bus.clear()
    with pytest.raises(RuntimeError) as info:
        call(foc, pid)
    assert str(info.value) == text
    assert bus.frames() == []


@pytest.mark.parametrize("delta", [-8, -1, 1])
def test_a_reply_of_the_wrong_width_fails_and_leaves_the_object_usable(bus, foc, delta):
    bus.set_mem(2, 71, f32(1.0, 2.0, 3.0))
    for call in (lambda: foc.read_present_position(2), lambda: foc.sync_read_present_position([1, 2]),
                 lambda: foc.read_velocity_pid(2), lambda: foc.read_top_dc_current(2),
                 lambda: foc.sync_read_firmware_version([2, 1])):
        bus.fault(2, "wrong_length", delta=delta)
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == "Parsing error"
    assert foc.sync_read_present_position([1, 2])[1] == {"top": 1.0, "middle": 2.0, "bottom": 3.0}


def test_method_set_docs_and_stubs():
    methods = {m for m in dir(C) if not m.startswith("__")}
    # 7 fixed methods, 31 readable and 23 writable registers, no raw_ variants.
    assert len(methods) == 7 + 2 * 31 + 2 * 23 and not [m for m in methods if "raw_" in m and "raw_data" not in m]
    assert "read_system_check" not in methods and "write_model_number" not in methods
    assert C.read_angle_pid.__text_signature__ == "($self, id)" and C.read_angle_pid.__doc__ is None
    assert C.write_goal_position.__text_signature__ == "($self, id, value)"
    assert C.sync_write_angle_pid.__text_signature__ == "($self, ids, values)"
    assert C.factory_reset.__text_signature__ == \
        "($self, id, conserve_id_only=True, conserve_id_and_baudrate=True)"
    stub = ast.parse(open(os.path.join(os.path.dirname(jointbus.__file__), "jointbus.pyi")).read())
    classes = {n.name: n for n in stub.body if isinstance(n, ast.ClassDef)}
    params = {f.name: {a.arg: ast.unparse(a.annotation) for a in f.args.args[1:]}
              for f in classes["Tarvo3dFocPyController"].body if isinstance(f, ast.FunctionDef)}
    for name, _, kind, access in TABLE:
        if access != "R":
            assert params[f"write_{name}"] == {"id": "int", "value": STUB[kind]}
            values = f"list[{STUB[kind]}]" if kind in ("pid", "disk") else "list"
            assert params[f"sync_write_{name}"] == {"ids": "list", "values": values}
    fields = [(n.name, ast.unparse(n.returns)) for n in classes["_Tarvo3dFocDiskValue"].body
              if isinstance(n, ast.FunctionDef)]
    assert fields == [("top", "float"), ("middle", "float"), ("bottom", "float")]
    assert ast.get_docstring(classes["_Tarvo3dFocPid"]) == "Wrapper for PID gains."
