"""The module object: its entry, class list and one-execution rule."""

import os
import subprocess
import sys
import textwrap

import pytest

import jointbus

BUILD = os.path.dirname(jointbus.__file__)


def run(code, extra_path=()):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([BUILD, *extra_path]))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True, text=True,
                          timeout=60)


def test_module_attributes():
    assert jointbus.__doc__ == ""
    assert jointbus.__all__[0] == "Xl330PyController" or "Xl330PyController" in jointbus.__all__
    for name in jointbus.__all__:
        cls = getattr(jointbus, name)
        assert cls.__module__ == "builtins" and cls.__name__ == name
        assert cls.__text_signature__ == "(serial_port, baudrate, timeout)"
    assert not hasattr(jointbus, "Pid")
    assert not [n for n in dir(jointbus) if callable(getattr(jointbus, n)) and n not in jointbus.__all__]


def test_class_order_follows_the_module_table():
    order = ["AxPyController", "MxPyController", "Xl320PyController", "Xl330PyController", "Xl430PyController",
             "Sm40BlPyController", "Sts3025BlPyController", "Sts3215PyController", "Scs0009PyController",
             "Tarvo2dBrisaPyController", "Tarvo2dFocPyController", "Tarvo3dBrisaPyController",
             "Tarvo3dFocPyController"]
    assert jointbus.__all__ == [n for n in order if n in jointbus.__all__]


def test_second_execution_panics():
    out = run("""
        import sys, jointbus
        first = jointbus.Xl330PyController
        del sys.modules['jointbus']
        try:
            import jointbus
        except BaseException as e:
            print(type(e).__name__, isinstance(e, Exception), first is jointbus.Xl330PyController)
    """)
    assert out.stdout.split() == ["PanicException", "False", "True"], out.stderr
    assert "jointbus panicked" in out.stderr


def test_reload_keeps_the_first_execution():
    # The interpreter marks a module with state as initialised, so a reload
    # does not execute it again: the classes stay as they were.
    out = run("""
        import importlib, jointbus
        first = jointbus.Xl330PyController
        importlib.reload(jointbus)
        print(jointbus.Xl330PyController is first, jointbus.__all__.count('Xl330PyController'))
    """)
    assert out.stdout.split() == ["True", "1"], out.stderr


def test_logging_that_fails_to_import(tmp_path):
    (tmp_path / "logging.py").write_text("raise ImportError('no logging here')\n")
    out = run("""
        import sys
        try:
            import jointbus
        except BaseException as e:
            print(type(e).__name__, str(e).startswith('Failed to initialize python logging'), 'jointbus' in sys.modules)
    """, extra_path=[str(tmp_path)])
    assert out.stdout.split() == ["PanicException", "True", "False"], out.stderr


def test_classes_are_sealed(pty_path):
    cls = jointbus.Xl330PyController
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    bus = cls(pty_path[0], 1_000_000, 0.01)
    with pytest.raises(AttributeError):
        bus.anything = 1
    assert not hasattr(bus, "__dict__")
    with pytest.raises(TypeError):
        __import__("weakref").ref(bus)


def test_instance_that_was_never_constructed():
    # The class stays mutable, so __new__ can be replaced; an instance made
    # around the constructor has no port and must refuse every method.
    out = run("""
        import jointbus
        for name in jointbus.__all__:
            C = getattr(jointbus, name)
            C.__new__ = staticmethod(lambda cls, *a: object.__new__(cls))
            c = C()
            calls = [lambda: c.ping(1), lambda: c.read_raw_data(1, 0, 1), lambda: c.sync_write_raw_data([1], 0, [b"x"])]
            calls += [lambda m=m: getattr(c, m)(1) for m in dir(c) if m.startswith("read_") and m != "read_raw_data"][:3]
            for call in calls:
                try:
                    call()
                    print("returned")
                except TypeError as e:
                    assert str(e) == name + " object is not initialized", e
            del c
        print("done")
    """)
    assert out.returncode == 0 and out.stdout.split() == ["done"], out.stderr
