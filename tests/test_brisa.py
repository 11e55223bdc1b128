"""Tarvo2d and Tarvo3d Brisa controllers against the simulated protocol 1.0 bus."""

import ast
import copy
import os
import pickle
import struct
from types import SimpleNamespace

import pytest

import jointbus
from simbus import SimBus, v1_frame

READ, WRITE, SYNC_READ, SYNC_WRITE = 0x02, 0x03, 0x82, 0x83
MOTORS = {"2d": ("motor_a", "motor_b"), "3d": ("top", "middle", "bottom")}
CLASSES = {"2d": jointbus.Tarvo2dBrisaPyController, "3d": jointbus.Tarvo3dBrisaPyController}

# name, register number, kind, access: checked independently of the native
# tables. Both boards number their registers alike; a per-motor register
# holds one element per motor.
TABLE = [
    ("model_number", 0, "u16", "R"), ("firmware_version", 6, "u8", "R"), ("id", 7, "u8", "RW"),
    ("velocity_limit", 10, "f32", "RW"), ("velocity_limit_max", 12, "f32", "RW"),
    ("torque_flux_limit", 14, "f32", "RW"), ("torque_flux_limit_max", 16, "f32", "RW"),
    ("uq_ud_limit", 18, "i16", "RW"), ("flux_pid", 20, "pid", "RW"), ("torque_pid", 24, "pid", "RW"),
    ("velocity_pid", 28, "pid", "RW"), ("position_pid", 32, "pid", "RW"), ("torque_enable", 40, "bool", "RW"),
    ("current_position", 50, "f32", "R"), ("current_velocity", 51, "f32", "R"), ("current_torque", 52, "f32", "R"),
    ("board_state", 80, "u8", "RW"), ("axis_sensor", 90, "f32", "R"), ("index_sensor", 99, "u8s", "R3d"),
    ("full_state", 100, "state", "R"),
]
ELEMENT = {"f32": 4, "i16": 2, "bool": 1, "u8s": 1, "pid": 4, "state": 4}
TYPE_WORD = {"u8": "u8", "f32": "MotorValue::<f32>", "i16": "MotorValue::<i16>", "bool": "MotorValue::<bool>",
             "pid": "MotorValue::<Pid>"}
# Values written, one per motor (the first two for the two-motor board).
VALUES = {"f32": ((1.5, -2.0, 0.25), (0.5, 4.0, -1.0)), "i16": ((-1, 300, 0), (32767, -32768, 7)),
          "bool": ((True, False, True), (False, True, False))}


def width(kind, board):
    return {"u8": 1, "u16": 2}.get(kind) or ELEMENT[kind] * len(MOTORS[board])


def encode(kind, elements):
    fmt = {"f32": "f", "i16": "h", "bool": "?"}[kind]
    return struct.pack(f"<{len(elements)}{fmt}", *elements)


def decode(kind, raw, board):
    """What a read gives for these register bytes (a Pid is opaque: None)."""
    motors = MOTORS[board]
    if kind in ("u8", "u16"):
        return int.from_bytes(raw, "little")
    if kind in ("f32", "state"):
        value = dict(zip(motors, struct.unpack(f"<{len(motors)}f", raw)))
        return {"position": value} if kind == "state" else value
    if kind == "i16":
        return dict(zip(motors, struct.unpack(f"<{len(motors)}h", raw)))
    if kind == "bool":
        return dict(zip(motors, (b != 0 for b in raw)))
    if kind == "u8s":
        return dict(zip(motors, raw))
    return None


def motor_value(board, elements):
    return SimpleNamespace(**dict(zip(MOTORS[board], elements)))


@pytest.fixture(scope="module")
def buses():
    sims = {}
    try:
        for board in ("2d", "3d", "foc"):
            sims[board] = SimBus("v1")
            for i in (1, 2, 3, 5):
                sims[board].add_device(i)
        yield sims
    finally:
        for sim in sims.values():
            sim.close()


@pytest.fixture(scope="module")
def controllers(buses):
    made = {board: cls(buses[board].path, 1_000_000, 0.25) for board, cls in CLASSES.items()}
    made["foc"] = jointbus.Tarvo2dFocPyController(buses["foc"].path, 1_000_000, 0.25)
    return made


@pytest.fixture(params=["2d", "3d"])
def board(request, buses, controllers):
    b = request.param
    return SimpleNamespace(name=b, sim=buses[b], c=controllers[b], motors=MOTORS[b], n=len(MOTORS[b]))


@pytest.mark.parametrize("name,addr,kind,access", TABLE, ids=[t[0] for t in TABLE])
def test_register_on_the_wire(board, name, addr, kind, access):
    sim, c = board.sim, board.c
    if access == "R3d" and board.name == "2d":
        assert not any(hasattr(c, p + name) for p in ("read_", "sync_read_", "write_", "sync_write_"))
        return
    w = width(kind, board.name)
    raw = bytes(range(0x81, 0x81 + w))
    sim.set_mem(1, addr, raw)
    sim.set_mem(2, addr, bytes(w))
    sim.clear()
    single, both = getattr(c, f"read_{name}")(1), getattr(c, f"sync_read_{name}")([1, 2])
    assert sim.frames() == [v1_frame(1, READ, [addr, w]), v1_frame(0xFE, SYNC_READ, [addr, w, 1, 2])]
    assert len(single) == 1 and len(both) == 2
    if kind == "pid":
        assert list(single[0]) == list(board.motors)
        assert all(type(p).__name__ == "Pid" for p in single[0].values())
    else:
        assert single == [decode(kind, raw, board.name)] and both == [single[0], decode(kind, bytes(w), board.name)]
        if isinstance(single[0], dict):
            assert list(single[0]) == (["position"] if kind == "state" else list(board.motors))
    if access != "RW":
        assert not hasattr(c, f"write_{name}") and not hasattr(c, f"sync_write_{name}")
        return
    cls = type(c)
    assert getattr(cls, f"write_{name}").__doc__ == f"Write register *{name}* (addr: {addr}, type: {TYPE_WORD[kind]})"
    assert getattr(cls, f"sync_write_{name}").__doc__ == \
        f"Sync write register *{name}* (addr: {addr}, type: {TYPE_WORD[kind]})"
    if kind == "pid":  # gains only come from reads
        sim.set_mem(2, addr, bytes(range(0x11, 0x11 + w)))
        value, other = (motor_value(board.name, getattr(c, f"read_{name}")(d)[0].values()) for d in (1, 2))
        data, other_data = raw, bytes(range(0x11, 0x11 + w))
    elif kind == "u8":
        value, data, other, other_data = 254, b"\xfe", 5, b"\x05"
    else:
        first, second = (v[:board.n] for v in VALUES[kind])
        value, data = motor_value(board.name, first), encode(kind, first)
        other, other_data = motor_value(board.name, second), encode(kind, second)
    sim.clear()
    getattr(c, f"write_{name}")(3, value)
    getattr(c, f"sync_write_{name}")([2, 3], [other, value])
    assert sim.frames() == [v1_frame(3, WRITE, bytes([addr]) + data),
                            v1_frame(0xFE, SYNC_WRITE, bytes([addr, w, 2]) + other_data + b"\x03" + data)]
    assert sim.get_mem(3, addr, w) == data and sim.get_mem(2, addr, w) == other_data


# Whole frames as the boards' documents give them.
@pytest.mark.parametrize("board_name,call,frame", [
    ("2d", lambda c: c.write_velocity_limit(3, motor_value("2d", (1.5, -2.0))),
     "FF FF 03 0B 03 0A 00 00 C0 3F 00 00 00 C0 25"),
    ("2d", lambda c: c.sync_write_velocity_limit([1, 2], [motor_value("2d", (1.5, -2.0)),
                                                          motor_value("2d", (0.25, 4.0))]),
     "FF FF FE 16 83 0A 08 01 00 00 C0 3F 00 00 00 C0 02 00 00 80 3E 00 00 80 40 16"),
    ("3d", lambda c: c.write_velocity_limit(3, motor_value("3d", (1.5, -2.0, 0.25))),
     "FF FF 03 0F 03 0A 00 00 C0 3F 00 00 00 C0 00 00 80 3E 63"),
    ("3d", lambda c: c.write_torque_enable(3, motor_value("3d", (True, False, True))), "FF FF 03 06 03 28 01 00 01 C9"),
    ("3d", lambda c: c.write_uq_ud_limit(2, motor_value("3d", (-1, 300, 0))), "FF FF 02 09 03 12 FF FF 2C 01 00 00 B4"),
    ("3d", lambda c: c.sync_write_torque_enable([1, 2], [motor_value("3d", (True, False, True)),
                                                         motor_value("3d", (False,) * 3)]),
     "FF FF FE 0C 83 28 03 01 01 00 01 02 00 00 00 42"),
    ("3d", lambda c: c.sync_read_axis_sensor([]), "FF FF FE 04 82 5A 0C 15"),
    ("3d", lambda c: c.read_index_sensor(5), "FF FF 05 04 02 63 03 8E"),
])
def test_documented_frames(buses, controllers, board_name, call, frame):
    sim = buses[board_name]
    sim.clear()
    call(controllers[board_name])
    assert sim.frames()[0] == bytes.fromhex(frame)


@pytest.mark.parametrize("register,addr,element,data,expected", [
    ("velocity_limit", 10, 4, "0000803f 000000c0 00000040", (1.0, -2.0, 2.0)),
    ("uq_ud_limit", 18, 2, "ffff 0080 ff7f", (-1, -32768, 32767)),
    ("torque_enable", 40, 1, "00 02 ff", (False, True, True)),  # any non-zero byte is set
    ("index_sensor", 99, 1, "00 80 ff", (0, 128, 255)),
])
def test_element_types_read(board, register, addr, element, data, expected):
    if not hasattr(board.c, f"read_{register}"):
        return
    board.sim.set_mem(1, addr, bytes.fromhex(data)[:element * board.n])
    value = getattr(board.c, f"read_{register}")(1)[0]
    assert value == dict(zip(board.motors, expected)) and list(value) == list(board.motors)
    assert all(type(v) is type(e) for v, e in zip(value.values(), expected))


def test_flags_are_written_as_one_and_zero(board):
    board.sim.set_mem(1, 40, b"\x07\x00\x02")
    flags = board.c.read_torque_enable(1)[0]
    board.c.write_torque_enable(2, SimpleNamespace(**flags))
    assert board.sim.get_mem(2, 40, board.n) == b"\x01\x00\x01"[:board.n]


def test_floats_round_to_single_precision(board):
    board.c.write_velocity_limit_max(1, motor_value(board.name, (3, 1e39, True)))
    assert board.sim.get_mem(1, 12, 4 * board.n).hex() == "000040400000807f0000803f"[:8 * board.n]


def test_full_state(board):
    board.sim.set_mem(1, 100, struct.pack("<3f", 1.0, -2.0, 0.0)[:4 * board.n])
    state = board.c.read_full_state(1)
    assert state == [{"position": dict(zip(board.motors, (1.0, -2.0, 0.0)))}]
    assert board.c.sync_read_full_state([]) == []
    # Every call gives new dicts.
    state[0]["position"][board.motors[0]] = 9.0
    assert board.c.read_full_state(1)[0]["position"][board.motors[0]] == 1.0


def test_index_sensor_is_read_only_and_three_motor_only(controllers, buses):
    c3, sim = controllers["3d"], buses["3d"]
    sim.set_mem(5, 99, b"\x00\x80\xff")
    sim.set_mem(1, 99, b"\x01\x02\x03")
    assert c3.read_index_sensor(5) == [{"top": 0, "middle": 128, "bottom": 255}]
    assert c3.sync_read_index_sensor([1, 5]) == [{"top": 1, "middle": 2, "bottom": 3},
                                                 {"top": 0, "middle": 128, "bottom": 255}]
    for missing in ("write_index_sensor", "sync_write_index_sensor"):
        with pytest.raises(AttributeError):
            getattr(c3, missing)
    assert not hasattr(controllers["2d"], "read_index_sensor")


class Recorder:
    """Fields as properties that log their lookups; a field set to
    AttributeError is missing."""

    def __init__(self, log, **fields):
        self._log, self._fields = log, fields

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        self._log.append(name)
        value = self._fields.get(name, AttributeError)
        if value is AttributeError:
            raise AttributeError(name)
        return value


# register, the value's fields by motor position (missing: AttributeError),
# the exception, the field named, the cause's type.
@pytest.mark.parametrize("register,fields,exc,field,cause", [
    ("uq_ud_limit", (40000, 0, 0), TypeError, 0, OverflowError),
    ("uq_ud_limit", (0, -40000, 0), TypeError, 1, OverflowError),
    ("uq_ud_limit", (1.0, 0, 0), TypeError, 0, TypeError),  # floats are not integers
    ("torque_enable", (1, True, True), TypeError, 0, TypeError),  # nor are integers flags
    ("torque_enable", (True, None, True), TypeError, 1, TypeError),
    ("velocity_limit", ("1.0", 0.0, 0.0), TypeError, 0, TypeError),
    ("velocity_limit", (2**1024, 0.0, 0.0), TypeError, 0, OverflowError),
    ("flux_pid", (5, AttributeError, 0), TypeError, 0, TypeError),  # the first failure ends the lookups
    ("velocity_limit", (1.0, AttributeError, 0.0), AttributeError, 1, None),
    ("velocity_limit", (AttributeError, 1.0, 1.0), AttributeError, 0, None),
])
def test_motor_value_extraction_errors(board, register, fields, exc, field, cause):
    fields = fields[:board.n]
    if field >= board.n:
        return
    name = board.motors[field]
    for sync in (False, True):
        log = []
        value = Recorder(log, **dict(zip(board.motors, fields)))
        board.sim.clear()
        with pytest.raises(exc) as info:
            if sync:
                getattr(board.c, f"sync_write_{register}")([1], [value])
            else:
                getattr(board.c, f"write_{register}")(1, value)
        assert board.sim.frames() == []
        assert log == list(board.motors[:field + 1])
        if exc is AttributeError:
            assert str(info.value) == name
            continue
        prefix = "" if sync else "argument 'value': "
        assert str(info.value) == f"{prefix}failed to extract field MotorValue.{name}"
        assert type(info.value.__cause__) is cause


def test_a_read_dict_is_not_a_value(board):
    limits = board.c.read_velocity_limit(1)
    board.sim.clear()
    with pytest.raises(AttributeError, match=board.motors[0]):
        board.c.write_velocity_limit(1, limits[0])
    with pytest.raises(AttributeError, match=board.motors[0]):
        board.c.sync_write_torque_pid([1], [{}])
    assert board.sim.frames() == []
    assert board.c.ping(1)


def test_pid_round_trips(board):
    gains = bytes(range(1, 1 + 4 * board.n))
    board.sim.set_mem(1, 20, gains)
    pids = list(board.c.read_flux_pid(1)[0].values())
    # Another register, another device: a Pid carries only its gains.
    board.c.write_velocity_pid(2, motor_value(board.name, pids))
    assert board.sim.get_mem(2, 28, 4 * board.n) == gains
    board.c.write_position_pid(2, motor_value(board.name, reversed(pids)))
    assert board.sim.get_mem(2, 32, 4 * board.n) == b"".join(
        gains[4 * i:4 * i + 4] for i in reversed(range(board.n)))
    board.c.sync_write_torque_pid([3], [motor_value(board.name, [pids[0]] * board.n)])
    assert board.sim.get_mem(3, 24, 4 * board.n) == gains[:4] * board.n
    # Signed gains keep their bits.
    board.sim.set_mem(1, 20, bytes.fromhex("ffff0080" * board.n))
    board.c.write_flux_pid(3, motor_value(board.name, board.c.read_flux_pid(1)[0].values()))
    assert board.sim.get_mem(3, 20, 4 * board.n) == bytes.fromhex("ffff0080" * board.n)


def test_pid_is_opaque_and_cannot_be_made(board):
    pid = board.c.read_position_pid(1)[0][board.motors[0]]
    cls = type(pid)
    assert cls.__name__ == "Pid" and cls.__module__ == "builtins" and cls.__doc__ == "Wrapper for PID gains."
    assert [n for n in dir(pid) if not n.startswith("__")] == []
    for attempt in (cls, lambda: object.__new__(cls), lambda: type("Sub", (cls,), {}), lambda: copy.copy(pid),
                    lambda: copy.deepcopy(pid), lambda: pickle.dumps(pid)):
        with pytest.raises(TypeError):
            attempt()
    with pytest.raises(AttributeError):
        pid.p = 1


def test_each_class_takes_only_its_own_pid(controllers, buses):
    pids = {b: next(iter(controllers[b].read_flux_pid(1)[0].values())) for b in ("2d", "3d")}
    pids["foc"] = controllers["foc"].read_velocity_pid(1)[0]
    assert len({type(p) for p in pids.values()}) == 3
    for target in ("2d", "3d"):
        motors = MOTORS[target]
        own = pids[target]
        for source in ("2d", "3d", "foc"):
            if source == target:
                continue
            for field in (0, len(motors) - 1):
                value = motor_value(target, [pids[source] if i == field else own for i in range(len(motors))])
                buses[target].clear()
                with pytest.raises(TypeError) as info:
                    controllers[target].write_torque_pid(1, value)
                assert str(info.value) == f"argument 'value': failed to extract field MotorValue.{motors[field]}"
                assert str(info.value.__cause__) == "'Pid' object is not an instance of 'Pid'"
                assert buses[target].frames() == []


# The most ids one frame carries per record width; one more is refused
# before anything is sent.
@pytest.mark.parametrize("register,most", [
    ("velocity_limit", {"2d": 27, "3d": 19}), ("uq_ud_limit", {"2d": 50, "3d": 35}),
    ("torque_enable", {"2d": 83, "3d": 62}), ("flux_pid", {"2d": 27, "3d": 19}), ("current_torque", None),
])
def test_frame_limits(board, register, most):
    c = board.c
    if most is None:
        call, n = getattr(c, f"sync_read_{register}"), 251

        def args(k):
            return ([0xFD] * k,)
    else:
        call, n = getattr(c, f"sync_write_{register}"), most[board.name]
        reads = getattr(c, f"read_{register}")(1)[0]
        value = SimpleNamespace(**reads)

        def args(k):
            return ([0xFD] * k, [value] * k)
    board.sim.clear()
    with pytest.raises(RuntimeError, match="^Instruction too long"):
        call(*args(n + 1))
    assert board.sim.frames() == []
    if most is None:
        with pytest.raises(RuntimeError, match="timed out"):  # nobody answers for id 0xFD
            call(*args(n))
    else:
        call(*args(n))
    kind = next(k for name, _, k, _ in TABLE if name == register)
    params = 2 + n if most is None else 2 + n * (1 + width(kind, board.name))
    assert [f[3] for f in board.sim.frames()] == [params + 2]
    assert params + 1 + width(kind, board.name) > 253  # the next id would not fit
    assert c.ping(1)


@pytest.mark.parametrize("ids,count,text", [
    ([], 0, "Sync write needs at least one id"),
    ([1, 2], 1, "Sync write needs exactly one value per id: 2 ids, 1 values"),
    ([1, 2], 3, "Sync write needs exactly one value per id: 2 ids, 3 values"),
])
def test_refused_sync_writes_send_nothing(board, ids, count, text):
    value = motor_value(board.name, (True,) * board.n)
    board.sim.clear()
    for call in (lambda: board.c.sync_write_torque_enable(ids, [value] * count),
                 lambda: board.c.sync_write_board_state(ids, [1] * count)):
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == text
    assert board.sim.frames() == []


@pytest.mark.parametrize("delta", [1, -1])
def test_wrong_width_fails_and_leaves_the_object_usable(board, delta):
    sim, c = board.sim, board.c
    sim.set_mem(2, 50, struct.pack("<3f", 1.0, 2.0, 3.0)[:4 * board.n])
    calls = (lambda: c.read_current_position(2), lambda: c.sync_read_current_position([1, 2, 3]),
             lambda: c.read_full_state(2), lambda: c.sync_read_torque_pid([2]), lambda: c.read_torque_enable(2),
             lambda: c.read_model_number(2))
    for call in calls:
        sim.fault(2, "wrong_length", delta=delta)
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == "Parsing error"
    assert c.sync_read_current_position([1, 2])[1] == dict(zip(board.motors, (1.0, 2.0, 3.0)))


@pytest.mark.parametrize("call,exc", [
    (lambda c: c.write_id(1, 1.0), TypeError),
    (lambda c: c.write_board_state(1, 256), OverflowError),
    (lambda c: c.sync_write_board_state([1, 2], [1, 2.0]), TypeError),
    (lambda c: c.read_flux_pid(1.0), TypeError),
    (lambda c: c.sync_write_torque_enable([1], ()), TypeError),
    (lambda c: c.sync_write_velocity_limit((1,), [None]), TypeError),
])
def test_argument_errors_send_nothing(board, call, exc):
    board.sim.clear()
    with pytest.raises(exc):
        call(board.c)
    assert board.sim.frames() == []


def test_plain_registers_are_whole_board_values(board):
    board.sim.set_mem(1, 0, b"\x34\x12")
    board.sim.set_mem(2, 0, b"\xff\xff")
    assert board.c.sync_read_model_number([1, 2]) == [4660, 65535]
    board.sim.clear()
    assert board.c.sync_read_id([]) == []
    assert board.sim.frames() == [v1_frame(0xFE, SYNC_READ, [7, 1])]


def test_receivers_of_the_other_board_are_refused(controllers, buses):
    buses["2d"].clear()
    with pytest.raises(TypeError):
        jointbus.Tarvo3dBrisaPyController.read_id(controllers["2d"], 1)
    with pytest.raises(TypeError):
        jointbus.Tarvo2dBrisaPyController.ping(controllers["3d"], 1)
    assert buses["2d"].frames() == []


def test_method_sets_docs_and_stubs():
    stub = ast.parse(open(os.path.join(os.path.dirname(jointbus.__file__), "jointbus.pyi")).read())
    classes = {n.name: n for n in stub.body if isinstance(n, ast.ClassDef)}
    for board, count in (("2d", 70), ("3d", 72)):
        cls = CLASSES[board]
        assert len({m for m in dir(cls) if not m.startswith("__")}) + 1 == count
        assert cls.__module__ == "builtins"
        assert cls.read_flux_pid.__doc__ is None and cls.read_flux_pid.__text_signature__ == "($self, id)"
        assert cls.sync_write_flux_pid.__text_signature__ == "($self, ids, values)"
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
        params = {f.name: {a.arg: ast.unparse(a.annotation) for a in f.args.args[1:]}
                  for f in classes[cls.__name__].body if isinstance(f, ast.FunctionDef)}
        prefix = f"_Tarvo{board}Brisa"
        assert params["write_velocity_limit"] == {"id": "int", "value": f"{prefix}MotorF32"}
        assert params["sync_write_uq_ud_limit"] == {"ids": "list", "values": f"list[{prefix}MotorI16]"}
        assert params["write_torque_enable"]["value"] == f"{prefix}MotorBool"
        assert params["write_flux_pid"]["value"] == f"{prefix}MotorPid"
        assert params["write_board_state"]["value"] == "int"
        # The per-motor protocol reads each motor's field, typed by element.
        pid_value = classes[f"{prefix}MotorPid"]
        assert [f.name for f in pid_value.body] == list(MOTORS[board])
        assert {ast.unparse(f.returns) for f in pid_value.body} == {f"{prefix}Pid"}
        assert ast.get_docstring(classes[f"{prefix}Pid"]) == "Wrapper for PID gains."
