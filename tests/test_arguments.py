"""Argument matching and conversion: every refusal happens before the bus is touched."""

import collections
import collections.abc
import math
import os

import pytest

import jointbus

C = jointbus.Xl330PyController
RANGE = "out of range integral type conversion attempted"


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class Table(collections.abc.Mapping):
    """A read-only mapping of its own: indexable, with a length."""

    def __getitem__(self, key):
        return {0: 5}[key]

    def __iter__(self):
        return iter([0])

    def __len__(self):
        return 1


class Chained:
    """Conversions that fail with the caller's own error, raised from another."""

    def __index__(self):
        raise TypeError("first error") from KeyError("inner")

    __float__ = __index__


class FakeNumpyBool:
    """Stands in for numpy.bool_: matched by type name, taken by truth value."""


FakeNumpyBool.__module__ = "numpy"
FakeNumpyBool.__name__ = FakeNumpyBool.__qualname__ = "bool_"


@pytest.fixture
def bus(pty_path):
    path, master = pty_path
    c = C(path, 1_000_000, 0.01)
    yield c
    os.set_blocking(master, False)
    try:
        assert os.read(master, 4096) == b"", "a refused call must send nothing"
    except BlockingIOError:
        pass


CASES = [
    # (call, exception, message)
    (lambda b: b.ping(), TypeError, "Xl330PyController.ping() missing 1 required positional argument: 'id'"),
    (lambda b: b.write_id(), TypeError,
     "Xl330PyController.write_id() missing 2 required positional arguments: 'id' and 'value'"),
    (lambda b: b.read_raw_data(), TypeError,
     "Xl330PyController.read_raw_data() missing 3 required positional arguments: 'id', 'addr', and 'length'"),
    (lambda b: b.ping(1, 2), TypeError, "Xl330PyController.ping() takes 1 positional arguments but 2 were given"),
    (lambda b: b.factory_reset(1, True, True, True), TypeError,
     "Xl330PyController.factory_reset() takes from 1 to 3 positional arguments but 4 were given"),
    (lambda b: b.ping(1, id=1), TypeError, "Xl330PyController.ping() got multiple values for argument 'id'"),
    (lambda b: b.ping(ident=1), TypeError, "Xl330PyController.ping() got an unexpected keyword argument 'ident'"),
    (lambda b: b.read_id(256), OverflowError, RANGE),
    (lambda b: b.read_id(-1), OverflowError, RANGE),
    (lambda b: b.read_id(2 ** 70), OverflowError, None),
    (lambda b: b.read_id(1.0), TypeError, "argument 'id': 'float' object cannot be interpreted as an integer"),
    (lambda b: b.write_led(1, "1"), TypeError, "argument 'value': 'str' object cannot be interpreted as an integer"),
    (lambda b: b.write_goal_pwm(1, -1), OverflowError, RANGE),
    (lambda b: b.write_goal_current(1, 32768), OverflowError, RANGE),
    (lambda b: b.write_homing_offset(1, 2 ** 63), OverflowError, None),
    (lambda b: b.write_id(300, 1.5), OverflowError, RANGE),
    (lambda b: b.write_raw_goal_position(1, 2 ** 31), OverflowError, RANGE),
    (lambda b: b.write_torque_enable(1, 1), TypeError, "argument 'value': 'int' object is not an instance of 'bool'"),
    (lambda b: b.factory_reset(1, None), TypeError,
     "argument 'conserve_id_only': 'NoneType' object is not an instance of 'bool'"),
    (lambda b: b.write_goal_position(1, "x"), TypeError, "argument 'value': must be real number, not str"),
    (lambda b: b.read_id(Chained()), TypeError, "argument 'id': first error"),
    (lambda b: b.write_goal_position(1, Chained()), TypeError, "argument 'value': first error"),
    (lambda b: b.write_goal_position(1, math.nan), ValueError, "cannot convert float NaN to integer"),
    (lambda b: b.sync_write_goal_position([1], [math.nan]), ValueError, "cannot convert float NaN to integer"),
    (lambda b: b.sync_read_id((1, 2)), TypeError, "argument 'ids': 'tuple' object is not an instance of 'list'"),
    (lambda b: b.sync_read_id([1, 300]), OverflowError, RANGE),
    (lambda b: b.sync_read_led([1, "2"]), TypeError, "'str' object cannot be interpreted as an integer"),
    (lambda b: b.sync_write_led([1, 999], (1,)), TypeError,
     "argument 'values': 'tuple' object is not an instance of 'list'"),
    (lambda b: b.sync_write_led(["x"], ["y"]), TypeError, "'str' object cannot be interpreted as an integer"),
    (lambda b: b.sync_write_led([1], [256]), OverflowError, RANGE),
    (lambda b: b.write_raw_data(1, 65, (1,)), TypeError, "argument 'data': 'tuple' object is not an instance of 'list'"),
    (lambda b: b.write_raw_data(1, 65, b"\x01"), TypeError,
     "argument 'data': 'bytes' object is not an instance of 'list'"),
    (lambda b: b.write_raw_data(1, 65, [256]), OverflowError, RANGE),
    (lambda b: b.read_raw_data(1, 256, 1), OverflowError, RANGE),
    (lambda b: b.sync_write_raw_data([1, 2], 116, ["ab"]), TypeError, None),
    # Only sequences: a set or dict has no order of its own, an iterator would be used up.
    (lambda b: b.sync_write_raw_data([1], 116, [{3, 1, 2}]), TypeError, "'set' object is not a sequence"),
    (lambda b: b.sync_write_raw_data([1], 116, [{7: 0}]), TypeError, "'dict' object is not a sequence"),
    (lambda b: b.sync_write_raw_data([1], 116, [iter([1, 2])]), TypeError, "'list_iterator' object is not a sequence"),
    (lambda b: b.sync_write_raw_data([1], 116, [(x for x in [1])]), TypeError, "'generator' object is not a sequence"),
    (lambda b: b.sync_write_raw_data([1], 116, [map(int, "12")]), TypeError, "'map' object is not a sequence"),
    # A mapping class passes the sequence check, and would send its keys.
    (lambda b: b.sync_write_raw_data([1], 116, [collections.UserDict({7: 0, 3: 0})]), TypeError,
     "'UserDict' object is not a sequence"),
    (lambda b: b.sync_write_raw_data([1], 116, [collections.ChainMap({7: 0})]), TypeError,
     "'ChainMap' object is not a sequence"),
    (lambda b: b.sync_write_raw_data([1], 116, [Table()]), TypeError, "'Table' object is not a sequence"),
    (lambda b: C.read_id(object(), 1), TypeError, None),
]


@pytest.mark.parametrize("call,exc,message", CASES)
def test_refusals(bus, call, exc, message):
    with pytest.raises(exc) as info:
        call(bus)
    if message is not None:
        assert str(info.value) == message
    if message and message.startswith("argument '"):
        # The first error is kept as the cause, with its own cause behind it.
        cause = info.value.__cause__
        assert type(cause) is TypeError and str(cause) == message.split("': ", 1)[1]
        if str(cause) == "first error":
            assert type(cause.__cause__) is KeyError
    if exc is OverflowError and message is None:
        assert str(info.value) != RANGE


def test_conversions_that_are_accepted(pty_path):
    # Bools and __index__ objects are integers; NumPy-like bools are bools;
    # an int is a radian value. These reach the bus (and time out there).
    bus = C(pty_path[0], 1_000_000, 0.01)
    for call in (lambda: bus.read_id(True), lambda: bus.write_led(1, Index(3)),
                 lambda: bus.write_torque_enable(1, FakeNumpyBool()), lambda: bus.write_goal_position(1, 0),
                 lambda: bus.read_id(id=1), lambda: bus.sync_write_led(ids=[1], values=[False])):
        try:
            call()
        except RuntimeError as e:
            assert str(e) in ("Operation timed out",)


class SubList(list):
    pass


def test_elements_that_mutate_the_list_are_safe(pty_path):
    bus = C(pty_path[0], 1_000_000, 0.0)
    ids = [1, 2, 3]

    class Shrink:
        def __index__(self):
            ids.clear()
            return 1

    ids[0] = Shrink()
    with pytest.raises(RuntimeError):  # only the converted ids reach the bus
        bus.sync_write_led(SubList(ids), [1])


@pytest.mark.parametrize("timeout,message", [
    (-1.0, "cannot convert float seconds to Duration: value is negative"),
    (-math.inf, "cannot convert float seconds to Duration: value is negative"),
    (math.nan, "cannot convert float seconds to Duration: value is either too big or NaN"),
    (math.inf, "cannot convert float seconds to Duration: value is either too big or NaN"),
    (1e30, "cannot convert float seconds to Duration: value is either too big or NaN"),
    (2.0 ** 64, "cannot convert float seconds to Duration: value is either too big or NaN"),
])
def test_unusable_timeouts_panic(pty_path, timeout, message):
    with pytest.raises(BaseException) as info:
        C(pty_path[0], 1_000_000, timeout)
    assert type(info.value).__name__ == "PanicException"
    assert not isinstance(info.value, Exception)
    assert str(info.value) == message


@pytest.mark.parametrize("timeout", [-0.0, 1e-10, 0, 1, 0.1])
def test_usable_timeouts(pty_path, timeout):
    C(pty_path[0], 1_000_000, timeout)


@pytest.mark.parametrize("args,exc,message", [
    (("/nonexistent/tty", 1_000_000, 0.1), OSError, "No such file or directory"),
    (("/dev/null", 1_000_000, 0.1), OSError, "Not a typewriter"),
    (("/dev/null\0x", 1_000_000, 0.1), OSError, "Invalid argument"),
    ((None, 1_000_000, 0.1), TypeError, "argument 'serial_port': 'NoneType' object is not an instance of 'str'"),
    (("/dev/null", -1, 0.1), OverflowError, RANGE),
    (("/dev/null", 2 ** 32, 0.1), OverflowError, RANGE),
    (("/dev/null", 1.5, 0.1), TypeError, "argument 'baudrate': 'float' object cannot be interpreted as an integer"),
])
def test_constructor_refusals(args, exc, message):
    with pytest.raises(exc) as info:
        C(*args)
    assert str(info.value) == message
    assert info.value.args == (message,)
    if message.startswith("argument '"):
        assert str(info.value.__cause__) == message.split("': ", 1)[1]
