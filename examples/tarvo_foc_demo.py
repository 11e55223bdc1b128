"""Drive a simulated Tarvo2d FOC board: float registers, PID gain sets, IMU vectors.

Run with `make example`, which builds the module and puts it and the bus
simulator (tests/simbus.py) on the path. Against a real board, drop the
simulator and open your adapter instead, e.g. "/dev/ttyUSB0". The
three-motor board (Tarvo3dFocPyController) works alike, with per-disk
values {top, middle, bottom}.
"""

import struct

import jointbus
from simbus import SimBus

IDS = [1, 2]

with SimBus("v1") as sim:
    for i in IDS:
        sim.add_device(i)
        sim.set_mem(i, 38, struct.pack("<3f", 2.0 * i, 0.5, 0.01))  # angle PID gains
        sim.set_mem(i, 119, struct.pack("<3f", 0.0, 0.0, 9.81))  # IMU acceleration

    bus = jointbus.Tarvo2dFocPyController(sim.path, 1_000_000, 0.05)
    print("ping:", {i: bus.ping(i) for i in IDS + [9]})
    print("IMU acceleration:", bus.sync_read_imu_acc(IDS))

    bus.sync_write_motor_a_goal_position(IDS, [0.25, -0.25])
    print("motor A goals:   ", bus.sync_read_motor_a_goal_position(IDS))

    # Gain sets are opaque: read them from one board, write them to another.
    gains = bus.read_angle_pid(1)[0]
    bus.write_angle_pid(2, gains)
    print("angle gains 2:   ", struct.unpack("<3f", sim.get_mem(2, 38, 12)))
