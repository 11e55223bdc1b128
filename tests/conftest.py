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
