"""XL-430 and XL-320 controllers: protocol 2.0 classes whose registers are all
plain integers. The bus behaviour they share with the XL-330 (faults, raw
data, device operations) is tested there; here each class's own table is
checked against the wire and against its method set."""

import pytest

import jointbus
from simbus import v2_instruction

READ, WRITE, SYNC_READ, SYNC_WRITE = 0x02, 0x03, 0x82, 0x83
R, RW = "r", "rw"

# name, address, width, signed, access: written out independently of the
# native tables.
XL430 = [
    ("model_number", 0, 2, False, R), ("model_information", 2, 4, False, R), ("firmware_version", 6, 1, False, R),
    ("id", 7, 1, False, RW), ("buad_rate", 8, 1, False, RW), ("return_delay_time", 9, 1, False, RW),
    ("drive_mode", 10, 1, False, RW), ("operating_mode", 11, 1, False, RW), ("secondary_id", 12, 1, False, RW),
    ("protocol_type", 13, 1, False, RW), ("homing_offset", 20, 4, True, RW), ("moving_threshold", 24, 4, False, RW),
    ("temperature_limit", 31, 1, False, RW), ("max_voltage_limit", 32, 2, False, RW),
    ("min_voltage_limit", 34, 2, False, RW), ("pwm_limit", 36, 2, False, RW), ("current_limit", 38, 2, False, RW),
    ("velocity_limit", 44, 4, False, RW), ("max_position_limit", 48, 4, False, RW),
    ("min_position_limit", 52, 4, False, RW), ("startup_configuration", 60, 1, False, RW),
    ("shutdown", 63, 1, False, RW), ("torque_enable", 64, 1, False, RW), ("led", 65, 1, False, RW),
    ("status_return_level", 68, 1, False, RW), ("registered_instruction", 69, 1, False, R),
    ("hardware_error_status", 70, 1, False, R), ("velocity_i_gain", 76, 2, False, RW),
    ("velocity_p_gain", 78, 2, False, RW), ("position_d_gain", 80, 2, False, RW),
    ("position_i_gain", 82, 2, False, RW), ("position_p_gain", 84, 2, False, RW),
    ("feedforward_2nd_gain", 88, 2, False, RW), ("feedforward_1st_gain", 90, 2, False, RW),
    ("bus_watchdog", 98, 1, False, RW), ("goal_pwm", 100, 2, False, RW), ("goal_current", 102, 2, False, RW),
    ("goal_velocity", 104, 4, False, RW), ("profile_acceleration", 108, 4, False, RW),
    ("profile_velocity", 112, 4, False, RW), ("goal_position", 116, 4, False, RW),
    ("realtime_tick", 120, 2, False, R), ("moving", 122, 1, False, R), ("moving_status", 123, 1, False, R),
    ("present_pwm", 124, 2, False, R), ("present_current", 126, 2, False, R), ("present_velocity", 128, 4, False, R),
    ("present_position", 132, 4, False, R), ("velocity_trajectory", 136, 4, False, R),
    ("position_trajectory", 140, 4, False, R), ("present_input_voltage", 144, 2, False, R),
    ("present_temperature", 146, 1, False, R), ("backup_ready", 147, 1, False, R),
] + [(f"indirect_address_{i}", 166 + 2 * i, 2, False, RW) for i in range(1, 7)] \
  + [(f"indirect_data_{i}", 223 + i, 1, False, RW) for i in range(1, 7)]

XL320 = [
    ("model_number", 0, 2, False, R), ("firmware_version", 2, 1, False, R), ("id", 3, 1, False, RW),
    ("baudrate", 4, 1, False, RW), ("return_delay_time", 5, 1, False, RW), ("cw_angle_limit", 6, 2, False, RW),
    ("ccw_angle_limit", 8, 2, False, RW), ("control_mode", 11, 1, False, RW),
    ("temperature_limit", 12, 1, False, RW), ("min_voltage_limit", 13, 1, False, RW),
    ("max_voltage_limit", 14, 1, False, RW), ("max_torque", 15, 2, False, RW),
    ("status_return_level", 17, 1, False, RW), ("shutdown", 18, 1, False, RW), ("torque_enable", 24, 1, False, RW),
    ("led", 25, 1, False, RW), ("d_gain", 27, 1, False, RW), ("i_gain", 28, 1, False, RW),
    ("p_gain", 29, 1, False, RW), ("goal_position", 30, 2, True, RW), ("moving_speed", 32, 2, False, RW),
    ("torque_limit", 35, 2, False, RW), ("present_position", 37, 2, True, R), ("present_speed", 39, 2, False, R),
    ("present_load", 41, 2, False, R), ("present_voltage", 45, 1, False, R),
    ("present_temperature", 46, 1, False, R), ("registered", 47, 1, False, R), ("moving", 49, 1, False, R),
    ("hardware_error_status", 50, 1, False, R), ("punch", 51, 2, False, RW),
]

TABLES = {"Xl430PyController": XL430, "Xl320PyController": XL320}
CASES = [(cls, *row) for cls, rows in TABLES.items() for row in rows]
DEVICE_METHODS = {"ping", "reboot", "factory_reset", "read_raw_data", "write_raw_data", "sync_read_raw_data",
                  "sync_write_raw_data"}


def fields(*values):
    return b"".join(v.to_bytes(2, "little") for v in values)


def le(value, width, signed):
    return value.to_bytes(width, "little", signed=signed)


def type_word(width, signed):
    return ("i" if signed else "u") + str(8 * width)


@pytest.fixture(params=list(TABLES))
def bus_of(request, sim_v2):
    return getattr(jointbus, request.param)(sim_v2.path, 1_000_000, 0.25)


@pytest.mark.parametrize("cls,name,addr,width,signed,access", CASES, ids=[f"{c[0][:5]}-{c[1]}" for c in CASES])
def test_register_on_the_wire(sim_v2, cls, name, addr, width, signed, access):
    bus = getattr(jointbus, cls)(sim_v2.path, 1_000_000, 0.25)
    # Top bit set, so that signedness shows.
    raw = bytes([0x81, 0x92, 0xA3, 0xB4][:width])
    sim_v2.set_mem(2, addr, raw)
    sim_v2.clear()
    value = int.from_bytes(raw, "little", signed=signed)
    assert getattr(bus, f"read_{name}")(2) == [value]
    assert getattr(bus, f"sync_read_{name}")([2, 1]) == [value, 0]
    assert sim_v2.frames() == [v2_instruction(2, READ, fields(addr, width)),
                               v2_instruction(0xFE, SYNC_READ, fields(addr, width) + bytes([2, 1]))]
    if access == R:
        return
    lo, hi = (-(1 << (8 * width - 1)), (1 << (8 * width - 1)) - 1) if signed else (0, (1 << (8 * width)) - 1)
    sim_v2.clear()
    getattr(bus, f"write_{name}")(3, lo)
    getattr(bus, f"sync_write_{name}")([1, 3], [5, hi])
    assert sim_v2.frames() == [v2_instruction(3, WRITE, fields(addr) + le(lo, width, signed)),
                               v2_instruction(0xFE, SYNC_WRITE, fields(addr, width) + b"\x01" + le(5, width, signed)
                                              + b"\x03" + le(hi, width, signed))]
    assert sim_v2.get_mem(3, addr, width) == le(hi, width, signed)
    assert sim_v2.get_mem(1, addr, width) == le(5, width, signed)
    # One past either end of the raw type is refused before sending.
    sim_v2.clear()
    for beyond in (lo - 1, hi + 1):
        with pytest.raises(OverflowError):
            getattr(bus, f"write_{name}")(1, beyond)
        with pytest.raises(OverflowError):
            getattr(bus, f"sync_write_{name}")([1], [beyond])
    assert sim_v2.frames() == []


@pytest.mark.parametrize("cls", list(TABLES))
def test_methods_and_docs_follow_the_table(cls):
    C = getattr(jointbus, cls)
    expected = set(DEVICE_METHODS)
    for name, addr, width, signed, access in TABLES[cls]:
        read, sync_read = getattr(C, f"read_{name}"), getattr(C, f"sync_read_{name}")
        assert read.__text_signature__ == "($self, id)" and read.__doc__ is None
        assert sync_read.__text_signature__ == "($self, ids)" and sync_read.__doc__ is None
        expected |= {f"read_{name}", f"sync_read_{name}"}
        if access == RW:
            where = f"*{name}* (addr: {addr}, type: {type_word(width, signed)})"
            assert C.__dict__[f"write_{name}"].__doc__ == "Write register " + where
            assert C.__dict__[f"sync_write_{name}"].__doc__ == "Sync write register " + where
            assert C.__dict__[f"write_{name}"].__text_signature__ == "($self, id, value)"
            assert C.__dict__[f"sync_write_{name}"].__text_signature__ == "($self, ids, values)"
            expected |= {f"write_{name}", f"sync_write_{name}"}
    # Nothing more: no raw_ variants, no writes of read-only registers.
    assert {m for m in dir(C) if not m.startswith("__")} == expected
    assert len(expected) == {"Xl430PyController": 233, "Xl320PyController": 111}[cls]
    assert C.factory_reset.__text_signature__ == "($self, id, conserve_id_only=True, conserve_id_and_baudrate=True)"
    assert C.__text_signature__ == "(serial_port, baudrate, timeout)" and C.__module__ == "builtins"


def test_positions_and_switches_are_plain_integers(sim_v2, bus_of):
    # No unit conversion anywhere: the raw register value comes back as an int.
    sim_v2.set_mem(1, 64 if isinstance(bus_of, jointbus.Xl430PyController) else 24, b"\x02")
    value = bus_of.read_torque_enable(1)
    assert value == [2] and type(value[0]) is int
    with pytest.raises(TypeError, match="value"):
        bus_of.write_goal_position(1, 1.5)


@pytest.mark.parametrize("cls", jointbus.__all__)
def test_class_objects_are_open_but_not_subclassable(cls):
    C = getattr(jointbus, cls)
    C.note = "set from Python"
    assert C.note == "set from Python"
    del C.note
    with pytest.raises(TypeError):
        type("Sub", (C,), {})
