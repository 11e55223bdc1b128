"""The status error byte: a device's refusal fails the call with its name,
an alarm never fails one."""

import pytest

import jointbus
from simbus import SimBus

# Every call that reads a status, with device 2's status carrying the error
# byte (device 1 answers cleanly in the sync reads); the result on success.
# `return_delay_time` is a plain u8 register in both families.
OPS = [
    ("read", lambda c: c.read_return_delay_time(2), [0]),
    ("read_raw_data", lambda c: c.read_raw_data(2, 60, 2), [0, 0]),
    ("write", lambda c: c.write_return_delay_time(2, 1), None),
    ("write_raw_data", lambda c: c.write_raw_data(2, 60, [1]), None),
    ("factory_reset", lambda c: c.factory_reset(2, False, False), None),
    ("sync_read", lambda c: c.sync_read_return_delay_time([1, 2]), [0, 0]),
    ("sync_read_raw_data", lambda c: c.sync_read_raw_data([1, 2], 60, 1), [b"\x00", b"\x00"]),
]

V2 = [
    (0x00, None),
    (0x80, None),  # alert alone: the hardware-error register says why
    (0x01, "Device error: result fail"),
    (0x02, "Device error: instruction error"),
    (0x03, "Device error: CRC error"),
    (0x04, "Device error: data range error"),
    (0x05, "Device error: data length error"),
    (0x06, "Device error: data limit error"),
    (0x07, "Device error: access error"),
    (0x84, "Device error: data range error"),
    (0x2A, "Device error: code 42"),
]

# Instruction, checksum and range errors refuse (the first set, in that
# order); input voltage, angle limit, overheating and overload are alarms.
V1 = [
    (0x00, None),
    (0x01, None),
    (0x02, None),
    (0x04, None),
    (0x20, None),
    (0x27, None),
    (0x80, None),
    (0x40, "Device error: instruction error"),
    (0x10, "Device error: checksum error"),
    (0x08, "Device error: range error"),
    (0x58, "Device error: instruction error"),
    (0x18, "Device error: checksum error"),
    (0x2C, "Device error: range error"),
]

# Voltage, angle, overheat, over-current, overload, and the rest: all alarms.
FEETECH = [(bit, None) for bit in (0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFF)]


def run_table(protocol, cls, error, text):
    with SimBus(protocol) as sim:
        for i in (1, 2):
            sim.add_device(i)
        c = cls(sim.path, 1_000_000, 0.25)
        for name, call, result in OPS:
            sim.fault(2, "status_error", error=error)
            if text is None:
                assert call(c) == result, name
            else:
                with pytest.raises(RuntimeError) as info:
                    call(c)
                assert str(info.value) == text, name
            # Nothing of the refusing status is left to spoil the next call.
            assert c.read_raw_data(2, 0, 1) == [0], name
        sim.fault(2, "status_error", count=2, error=error)
        assert c.ping(2) is True
        assert c.reboot(2) is (text is None)


@pytest.mark.parametrize("error,text", V2, ids=[f"{e:#04x}" for e, _ in V2])
def test_protocol_two(error, text):
    run_table("v2", jointbus.Xl330PyController, error, text)


@pytest.mark.parametrize("error,text", V1, ids=[f"{e:#04x}" for e, _ in V1])
def test_protocol_one(error, text):
    run_table("v1", jointbus.MxPyController, error, text)


@pytest.mark.parametrize("error,text", FEETECH, ids=[f"{e:#04x}" for e, _ in FEETECH])
def test_feetech_bits_are_alarms(error, text):
    run_table("feetech", jointbus.Sts3215PyController, error, text)


def test_device_refuses_an_address_beyond_its_memory(sim_v2, xl):
    # The simulated device answers an access error there, as a real one does.
    for call in (lambda: xl.read_raw_data(1, 250, 20), lambda: xl.write_raw_data(1, 250, [0] * 10),
                 lambda: xl.sync_read_raw_data([1, 2], 250, 20)):
        with pytest.raises(RuntimeError, match="^Device error: access error$"):
            call()
    assert sim_v2.get_mem(1, 250, 6) == bytes(6)
    assert xl.read_raw_data(1, 250, 6) == [0] * 6
