"""Drive two simulated Tarvo2d Brisa boards: per-motor limits, torque, positions, PID gains.

Run with `make example`, which builds the module and puts it and the bus
simulator (tests/simbus.py) on the path. Against real boards, drop the
simulator and open your adapter instead, e.g. "/dev/ttyUSB0". The
three-motor board (Tarvo3dBrisaPyController) works alike, with the motors
`top`, `middle` and `bottom`.
"""

import struct
from dataclasses import dataclass
from typing import Generic, TypeVar

import jointbus
from simbus import SimBus

IDS = [1, 2]


T = TypeVar("T")


# A per-motor value is written from any object with one attribute per motor
# (reads give dicts).
@dataclass(frozen=True)
class PerMotor(Generic[T]):
    motor_a: T
    motor_b: T


with SimBus("v1") as sim:
    for i in IDS:
        sim.add_device(i)
        positions = struct.pack("<2f", 0.5 * i, -0.5 * i)
        sim.set_mem(i, 50, positions)  # present positions (register 50)
        sim.set_mem(i, 100, positions)  # full state (register 100): the positions
        sim.set_mem(i, 20, struct.pack("<4h", 120, 4, 110, 5))  # flux PID gains (register 20)

    bus = jointbus.Tarvo2dBrisaPyController(sim.path, 1_000_000, 0.05)
    print("ping:", {i: bus.ping(i) for i in IDS + [9]})
    print("present positions:", bus.sync_read_current_position(IDS))

    bus.sync_write_velocity_limit(IDS, [PerMotor(2.0, 2.0), PerMotor(1.5, 1.0)])
    print("velocity limits:  ", bus.sync_read_velocity_limit(IDS))
    bus.write_torque_enable(1, PerMotor(True, False))
    print("torque enabled:   ", bus.read_torque_enable(1))

    # Gains are opaque: read them from one board, write them to another.
    gains = bus.read_flux_pid(1)[0]
    bus.write_flux_pid(2, PerMotor(gains["motor_b"], gains["motor_a"]))
    print("board 2 gains, motors swapped:", bus.read_raw_data(2, 20, 8))
    print("full state:", bus.read_full_state(1))
    try:
        bus.read_current_position(9)
    except RuntimeError as e:
        print("device 9:", e)
