import os
import sys
import tty

import pytest

sys.path.insert(0, os.path.dirname(__file__))


@pytest.fixture
def pty_path():
    """A pseudo-terminal with nobody answering on the far side."""
    master, slave = os.openpty()
    tty.setraw(slave)
    path = os.ttyname(slave)
    os.close(slave)
    yield path, master
    os.close(master)


def _sim(protocol):
    from simbus import SimBus
    with SimBus(protocol) as bus:
        for i in (1, 2, 3):
            bus.add_device(i)
        yield bus


@pytest.fixture
def sim_v1():
    yield from _sim("v1")


@pytest.fixture
def sim_v2():
    yield from _sim("v2")


@pytest.fixture
def xl(sim_v2):
    import jointbus
    return jointbus.Xl330PyController(sim_v2.path, 1_000_000, 0.25)
