"""Typed use of the installed module, as a user's script would do it.

`make check-wheel` runs this from a fresh virtual environment outside the
source tree, beside a copy of simbus.py, and type-checks it there with
`mypy --strict` against the stubs that the wheel installed.
"""

import struct
import sys
from pathlib import Path
from typing import TYPE_CHECKING

import jointbus
from simbus import SimBus


def open_bus(path: str) -> jointbus.Xl330PyController:
    return jointbus.Xl330PyController(path, 1_000_000, 0.25)


def main() -> None:
    where = Path(jointbus.__file__).resolve()
    if Path(sys.prefix).resolve() not in where.parents:
        sys.exit(f"jointbus was imported from {where}, not from the environment at {sys.prefix}")

    with SimBus("v2") as sim:
        sim.add_device(1)
        sim.set_mem(1, 132, struct.pack("<i", 3072))  # present position, raw steps
        bus = open_bus(sim.path)
        alive: bool = bus.ping(1)
        raw: list[int] = bus.read_raw_present_position(1)
        radians: list[float] = bus.read_present_position(1)
        assert alive and raw == [3072], (alive, raw)
        assert abs(radians[0] - 1.5708) < 1e-3, radians
        print(f"{where}: device 1 at {raw[0]} steps, {radians[0]:.4f} rad")

    if TYPE_CHECKING:
        # The stubs must keep rejecting this: under --strict an ignore that
        # no longer matches an error fails the check.
        bus.ping("1")  # type: ignore[arg-type]


if __name__ == "__main__":
    main()
