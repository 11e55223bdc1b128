"""Drive simulated Feetech servos: an STS3215 and an SCS0009 on one bus.

Run with `make example`, which builds the module and puts it and the bus
simulator (tests/simbus.py) on the path. Against real servos, drop the
simulator and open your adapter instead, e.g. "/dev/ttyUSB0". A port is
held by one controller at a time (an exclusive lock), so the STS3215's
controller is released before the SCS0009's opens the same bus.
"""

import math
import struct

import jointbus
from simbus import SimBus

STS, SCS = 1, 2

with SimBus("feetech") as sim:
    sim.add_device(STS)
    sim.add_device(SCS)
    sim.set_mem(STS, 56, struct.pack("<h", 3072))  # STS3215 present position, little-endian steps
    sim.set_mem(SCS, 56, struct.pack(">H", 767))  # SCS0009 present position, big-endian steps

    sts = jointbus.Sts3215PyController(sim.path, 1_000_000, 0.05)
    print("ping:", {i: sts.ping(i) for i in (STS, SCS, 9)})
    print("STS3215 present position (rad):", sts.read_present_position(STS))
    sts.write_torque_enable(STS, True)
    sts.write_goal_position(STS, math.pi / 4)
    print("STS3215 goal (rad, raw):       ", sts.read_goal_position(STS), sts.read_raw_goal_position(STS))
    del sts  # release the port for the other class

    scs = jointbus.Scs0009PyController(sim.path, 1_000_000, 0.05)
    print("SCS0009 present position (rad):", scs.read_present_position(SCS))
    scs.write_goal_position(SCS, -math.pi / 4)
    print("SCS0009 goal (rad, raw):       ", scs.read_goal_position(SCS), scs.read_raw_goal_position(SCS))
