"""Drive three simulated XL-330 servos: ping, read positions, sync-write goals.

Run with `make example`, which builds the module and puts it and the bus
simulator (tests/simbus.py) on the path. Against real servos, drop the
simulator and open your adapter instead, e.g. "/dev/ttyUSB0".
"""

import math
import struct

import jointbus
from simbus import SimBus

IDS = [1, 2, 3]

with SimBus("v2") as sim:
    for i, raw in zip(IDS, (1024, 2048, 3072)):
        sim.add_device(i)
        sim.set_mem(i, 132, struct.pack("<i", raw))  # present position, raw steps

    bus = jointbus.Xl330PyController(sim.path, 1_000_000, 0.05)
    print("ping:", {i: bus.ping(i) for i in IDS + [9]})
    print("present positions (rad):", bus.sync_read_present_position(IDS))

    bus.sync_write_torque_enable(IDS, [True] * len(IDS))
    goals = [0.0, math.pi / 2, -1.0]
    bus.sync_write_goal_position(IDS, goals)
    print("goals written (rad):    ", goals)
    print("goals read back (rad):  ", bus.sync_read_goal_position(IDS))
    print("goals read back (raw):  ", bus.sync_read_raw_goal_position(IDS))
    print("torque enabled:", bus.sync_read_torque_enable(IDS))
    try:
        bus.read_present_position(9)
    except RuntimeError as e:
        print("device 9:", e)
