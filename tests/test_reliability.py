"""Reliability on a real pseudo-terminal: broken lines, misbehaving devices,
concurrent callers, and the port and descriptors a controller holds.

Whatever happens on the line, a call must end within about its time-out
with the exact RuntimeError, and the object must stay usable afterwards
(or keep failing cleanly when the line is gone).
"""

import faulthandler
import fcntl
import functools
import gc
import inspect
import os
import struct
import subprocess
import sys
import termios
import textwrap
import threading
import time

import pytest

import jointbus
from simbus import SimBus, v1_frame, v2_status

XL, STS = jointbus.Xl330PyController, jointbus.Sts3215PyController
# Generous: the simulator is a Python process and may not be scheduled for
# tens of milliseconds on a busy machine, which must not fail a good exchange.
TIMEOUT = 0.2
# A call that takes longer than this is hanging, not timing out.
HANG = 2.0
# Seconds before a stuck test ends the whole run, tracebacks printed.
WATCHDOG = 60
# What the OS says when the adapter is gone: EOF on the hung-up descriptor,
# or EIO while the kernel is still tearing the pty down.
LINE_GONE = {"failed to fill whole buffer", "Input/output error"}
TIOCGEXCL = 0x80045440

# protocol -> controller class, status frame builder, goal position address
BUSES = {
    "v2": (XL, v2_status, 116),
    "feetech": (STS, v1_frame, 42),
}


@pytest.fixture(autouse=True)
def watchdog(capfd):
    # A deadlock in native code holds the GIL, so only faulthandler's own
    # thread can still end the run; it writes to the real stderr, which the
    # capture hides everywhere but inside disabled().
    with capfd.disabled():
        err = os.fdopen(os.dup(2), "w")
    faulthandler.dump_traceback_later(WATCHDOG, exit=True, file=err)
    yield
    faulthandler.cancel_dump_traceback_later()
    err.close()


@pytest.fixture(params=list(BUSES))
def sim(request):
    # The test opens its own controller: one held by a fixture outlives `del`.
    with SimBus(request.param) as sim:
        for i in (1, 2, 3):
            sim.add_device(i)
        yield sim


def connect(sim):
    return BUSES[sim.protocol][0](sim.path, 1_000_000, TIMEOUT)


def timed(call):
    """(result or RuntimeError text, seconds)."""
    start = time.monotonic()
    try:
        out = call()
    except RuntimeError as e:
        out = str(e)
    return out, time.monotonic() - start


def open_fds():
    return len(os.listdir("/proc/self/fd"))


# ------------------------------------------------------------ faults on the line

def test_reply_cut_at_every_byte(sim):
    c = connect(sim)
    # FF FF FD in the value: the v2 reply is stuffed, so cuts fall inside the stuffing too.
    value = [0xFF, 0xFF, 0xFD, 0x01] if sim.protocol == "v2" else [0xFF, 0xFD]
    sim.set_mem(1, 60, bytes(value))
    full = BUSES[sim.protocol][1](1, 0, bytes(value))
    for k in range(len(full) + 1):
        sim.fault(1, "raw", data=full[:k])
        out, took = timed(lambda: c.read_raw_data(1, 60, len(value)))
        assert out == (value if k == len(full) else "Operation timed out"), k
        assert took < HANG, k
        assert c.read_raw_data(1, 60, len(value)) == value, k


V2_HEAD = bytes.fromhex("ff ff fd 00 01")
FRAME_TEXT = "read crc: {}, computed crc: {} data: [{}]\n"


@pytest.mark.parametrize("proto,kind,params,text", [
    # The largest length the frame can announce, then a few bytes and silence.
    ("v2", "raw", {"data": V2_HEAD + b"\xff\xff\x55\x00\x21"}, "Operation timed out"),
    ("feetech", "raw", {"data": b"\xff\xff\x01\xff\x00\x21"}, "Operation timed out"),
    ("v2", "hold", {"ms": 100}, None),      # slow but inside the time-out
    ("feetech", "hold", {"ms": 100}, None),
    ("feetech", "wrong_id", {"as_id": 2}, "Parsing error"),
    ("feetech", "bad_checksum", {}, "Checksum error"),
    ("v2", "bad_checksum", {}, "Checksum error"),
])
def test_misbehaving_device(capfd, proto, kind, params, text):
    with SimBus(proto) as sim:
        sim.add_device(1)
        sim.set_mem(1, 60, b"\x21")
        c = connect(sim)
        capfd.readouterr()
        sim.fault(1, kind, **params)
        out, took = timed(lambda: c.read_raw_data(1, 60, 1))
        assert out == (text or [0x21])
        assert took < HANG
        printed = ""
        if proto == "feetech" and kind == "bad_checksum":
            good = v1_frame(1, 0, b"\x21")
            bad = good[:-1] + bytes([good[-1] ^ 0xFF])
            printed = FRAME_TEXT.format(bad[-1], good[-1], ", ".join(map(str, bad)))
        assert capfd.readouterr().out == printed
        assert c.read_raw_data(1, 60, 1) == [0x21]


@pytest.mark.parametrize("proto,baud,head,sent,status", [
    # 0xFFFF announced: 68 s of wire time at 9600 baud, were it believed.
    ("v2", 9600, V2_HEAD + b"\xff\xff\x55\x00\x21", 14, 12),
    # 255 announced: 2.1 s at 1200 baud.
    ("feetech", 1200, b"\xff\xff\x01\xff\x00\x21", 8, 7),
])
def test_announced_length_buys_no_time(proto, baud, head, sent, status):
    def wire(n):
        return n * 10 / baud

    slack = 0.5
    with SimBus(proto) as sim:
        sim.add_device(1)
        sim.set_mem(1, 60, b"\x21")
        c = BUSES[proto][0](sim.path, baud, TIMEOUT)
        sim.fault(1, "raw", data=head)
        out, took = timed(lambda: c.read_raw_data(1, 60, 1))
        assert out == "Operation timed out"
        assert took < wire(sent) + TIMEOUT + wire(status) + slack
        # The next call first lets the failed one's status in and drops it.
        out, took = timed(lambda: c.read_raw_data(1, 60, 1))
        assert out == [0x21]
        assert took < (TIMEOUT + wire(status)) + (wire(sent) + TIMEOUT + wire(status)) + slack


def test_trickling_reply_ends_within_the_time_out():
    with SimBus("v2") as sim:
        sim.add_device(1)
        # A long time-out, so that a stall of the simulator cannot end the call early.
        c = XL(sim.path, 1_000_000, 0.5)
        sim.fault(1, "raw", data=V2_HEAD + b"\xff\xff\x55" + bytes(400), pace=10)  # 4 s of bytes
        out, took = timed(lambda: c.read_raw_data(1, 60, 1))
        assert took < HANG
        assert out == "Operation timed out"


@pytest.mark.parametrize("proto", list(BUSES))
def test_late_reply_is_not_taken_for_the_next_one(proto):
    with SimBus(proto) as sim:
        sim.add_device(1)
        sim.set_mem(1, 60, b"\x21\x55")
        c = connect(sim)
        sim.fault(1, "hold", ms=int(TIMEOUT * 1000) + 100)
        assert timed(lambda: c.read_raw_data(1, 60, 1))[0] == "Operation timed out"
        out = timed(lambda: c.read_raw_data(1, 61, 1))[0]
        assert out == [0x55] or isinstance(out, str)


CALLS = [
    lambda c: c.read_raw_data(1, 60, 1),
    lambda c: c.write_raw_data(1, 60, [7]),
    lambda c: c.sync_read_raw_data([1, 2], 60, 1),
    lambda c: c.sync_write_raw_data([1, 2], 60, [b"\x01", b"\x02"]),
    lambda c: c.ping(1),
    lambda c: c.read_raw_goal_position(1),
]


@pytest.mark.parametrize("first", CALLS[:1] + CALLS[4:5], ids=["read", "ping"])
@pytest.mark.parametrize("when", ["between calls", "awaiting the reply", "inside a reply"])
def test_unplugged_adapter(sim, when, first):
    # A dead port is no absent device: ping raises as every call does.
    c = connect(sim)
    frame = BUSES[sim.protocol][1](1, 0, b"\x00")
    if when == "between calls":
        sim.unplug()
    elif when == "awaiting the reply":
        sim.fault(1, "unplug")
    else:
        # Five bytes: inside the header of a v2 reply, past the header of a Feetech one.
        sim.fault(1, "unplug", data=frame[:5], ms=20)
    out, took = timed(lambda: first(c))
    assert out in LINE_GONE and took < HANG
    # The line stays gone: every kind of call keeps failing, at once.
    for call in CALLS * 3:
        out, took = timed(lambda: call(c))
        assert out in LINE_GONE and took < HANG
    fds = open_fds()
    del c
    assert open_fds() == fds - 1


def waiting(fd):
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]


def descriptor_of(path):
    """The descriptor this process has open on `path` (the controller's)."""
    for name in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{name}") == path:
                return int(name)
        except OSError:
            pass
    raise AssertionError(f"nothing open on {path}")


FLOOD_CALLS = [  # call, what it may return when it does get through
    (lambda c: c.read_raw_data(1, 60, 1), ([0x21],)),
    (lambda c: c.write_raw_data(1, 60, [0x21]), (None,)),
    (lambda c: c.sync_read_raw_data([1], 60, 1), ([b"\x21"],)),
    (lambda c: c.sync_write_raw_data([1], 60, [b"\x21"]), (None,)),
    (lambda c: c.ping(1), (True, False)),
]


@pytest.mark.parametrize("proto", list(BUSES))
def test_flooding_device(proto):
    with SimBus(proto) as sim:
        sim.add_device(1)
        sim.set_mem(1, 60, b"\x21")
        c = connect(sim)
        fd = descriptor_of(sim.path)
        sim.clear()
        for call, results in FLOOD_CALLS:
            for _ in range(5):
                # Each drain eats about 12 KiB, as much as the pty holds: top
                # it up and make sure the controller already sees bytes.
                sim.flood(10, fill=True)
                deadline = time.monotonic() + HANG
                while not waiting(fd):
                    assert time.monotonic() < deadline
                    time.sleep(0.001)
                out, took = timed(lambda: call(c))
                sent = sim.frames()
                sim.clear()
                assert took < HANG
                if not sent:
                    # The drain never found the line quiet: it gave up.
                    assert out == "Timeout error"
                    break
                # The simulator was not scheduled in time to refill the line,
                # so the drain found it quiet and the frame went out.
                assert out != "Timeout error" and (isinstance(out, str) or out in results)
            else:
                pytest.fail("the line went quiet during every attempt")
        sim.flood(0)
        # What is left of the flood costs a few more calls: a drain that
        # gives up, or zeros read as the start of the reply.
        outs = []
        while [0x21] not in outs and len(outs) < 6:
            outs.append(timed(lambda: c.read_raw_data(1, 60, 1))[0])
        assert outs[-1] == [0x21] and set(outs[:-1]) <= {"Timeout error", "Parsing error"}


# ------------------------------------------------------- bounded calls, late frames
# Each scenario runs in a fresh interpreter: a call that never returns holds
# the interpreter lock, so only killing the process ends it. The child's
# own time limit makes a regression fail instead of hanging the run.

CHILD_LIMIT = 30
PRELUDE = """
import signal, sys, time
import jointbus
from simbus import SimBus, v1_frame, v2_status
XL, STS = jointbus.Xl330PyController, jointbus.Sts3215PyController
CLS = {"v2": XL, "feetech": STS}
PRESENT = {"v2": 132, "feetech": 56}
TIMEOUT = 0.2

def signal_every(seconds, handler):
    # The timer stops when the script ends, however it ends: a SIGALRM
    # after the interpreter dropped the handler would kill it.
    import atexit
    signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, seconds, seconds)
    atexit.register(signal.setitimer, signal.ITIMER_REAL, 0, 0)

def named_fifo():
    # (read end, write end) of a FIFO whose name is already gone.
    import os, tempfile
    folder = tempfile.mkdtemp()
    path = os.path.join(folder, "fifo")
    os.mkfifo(path)
    ends = os.open(path, os.O_RDONLY | os.O_NONBLOCK), os.open(path, os.O_WRONLY)
    os.unlink(path)
    os.rmdir(folder)
    return ends
""" + inspect.getsource(timed)


def run_child(body, **names):
    """Runs PRELUDE, then `body` with `names` bound, in its own interpreter."""
    here = os.path.dirname(os.path.abspath(__file__))
    path = [here, os.path.dirname(os.path.abspath(jointbus.__file__)), os.environ.get("PYTHONPATH", "")]
    script = PRELUDE + "".join(f"{k} = {v!r}\n" for k, v in names.items()) + textwrap.dedent(body)
    try:
        r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=CHILD_LIMIT,
                           env=dict(os.environ, PYTHONPATH=os.pathsep.join(path)))
    except subprocess.TimeoutExpired:
        r = None
    if r is None:
        pytest.fail(f"a call did not return within {CHILD_LIMIT} s")
    assert r.returncode == 0, r.stdout + r.stderr


# Stands in for a kernel whose pipes refuse RWF_NOWAIT (every FIFO here, every
# pipe before Linux 6.4 or so): a seccomp filter makes pwritev2 fail with
# EOPNOTSUPP and, with `watch_fd_1`, kills the child at any other write on
# fd 1 itself, whose description is blocking and could hold the call.
SECCOMP_NRS = {"x86_64": (1, 20, 18, 296, 328), "aarch64": (64, 66, 68, 70, 287)}
needs_seccomp_nrs = pytest.mark.skipif(os.uname().machine not in SECCOMP_NRS, reason="syscall numbers unknown")
FILTER = """
def refuse_rwf_nowait(watch_fd_1):
    import ctypes, errno, os, struct
    *writes, pwritev2 = SECCOMP_NRS[os.uname().machine]
    LD_ABS, JEQ, RET = 0x20, 0x15, 0x06
    ALLOW, KILL_PROCESS, ERRNO = 0x7FFF0000, 0x80000000, 0x00050000
    op = lambda code, k, jt=0, jf=0: struct.pack("=HBBI", code, jt, jf, k)
    prog = [op(LD_ABS, 0), op(JEQ, pwritev2, 0, 1), op(RET, ERRNO | errno.EOPNOTSUPP)]
    if watch_fd_1:
        for left in reversed(range(len(writes))):
            prog.append(op(JEQ, writes[-1 - left], left, 0 if left else 3))
        prog += [op(LD_ABS, 16), op(JEQ, 1, 0, 1), op(RET, KILL_PROCESS)]  # args[0] == 1
    prog.append(op(RET, ALLOW))
    code = ctypes.create_string_buffer(b"".join(prog))
    class Prog(ctypes.Structure):
        _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]
    libc = ctypes.CDLL(None, use_errno=True)
    assert libc.prctl(38, 1, 0, 0, 0) == 0  # PR_SET_NO_NEW_PRIVS
    fprog = Prog(len(prog), ctypes.addressof(code))
    assert libc.prctl(22, 2, ctypes.byref(fprog), 0, 0) == 0, ctypes.get_errno()  # PR_SET_SECCOMP, filter
"""


ROOT_ONLY = pytest.mark.skipif(os.geteuid() != 0, reason="needs root")

# /dev/pts is shared by every process on the machine: a terminal that anyone
# opens appears there. A child that mounts a devpts instance of its own over
# it (and its ptmx over /dev/ptmx) sees there only the terminals that it and
# its own children make. Root needs only a mount namespace; anyone else, a
# user namespace too, which maps just their own ids.
PRIVATE_PTYS = """
def private_ptys():
    import ctypes, os
    libc = ctypes.CDLL(None, use_errno=True)
    CLONE_NEWNS, CLONE_NEWUSER = 0x20000, 0x10000000
    MS_BIND, MS_REC, MS_PRIVATE = 0x1000, 0x4000, 0x40000
    def check(ok, what):
        if not ok:
            e = ctypes.get_errno()
            raise OSError(e, f"{what}: {os.strerror(e)}")
    uid, gid = os.geteuid(), os.getegid()
    check(libc.unshare(CLONE_NEWNS | (0 if uid == 0 else CLONE_NEWUSER)) == 0, "unshare")
    if uid != 0:
        for name, text in (("setgroups", "deny"), ("uid_map", f"{uid} {uid} 1"), ("gid_map", f"{gid} {gid} 1")):
            with open(f"/proc/self/{name}", "w") as f:
                f.write(text)
    check(libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None) == 0, "make / private")
    check(libc.mount(b"devpts", b"/dev/pts", b"devpts", 0, b"newinstance,ptmxmode=0666") == 0, "mount devpts")
    check(libc.mount(b"/dev/pts/ptmx", b"/dev/ptmx", None, MS_BIND, None) == 0, "bind ptmx")
"""


@functools.cache
def no_private_ptys():
    """Why a child cannot have terminals of its own, or None when it can."""
    r = subprocess.run([sys.executable, "-c", PRIVATE_PTYS + "private_ptys()"], capture_output=True, text=True)
    return None if r.returncode == 0 else (r.stderr.strip().splitlines() or ["failed"])[-1]


@needs_seccomp_nrs
@pytest.mark.parametrize("sink,kernel,arrives", [
    ("pipe", "RWF_NOWAIT", True),
    ("pipe", "no RWF_NOWAIT", True),
    ("named FIFO", "no RWF_NOWAIT", True),
    ("socket", "no RWF_NOWAIT", True),
    ("pty", "no RWF_NOWAIT", True),
    # Reopening a pty master would make a new terminal.
    ("pty master", "no RWF_NOWAIT", False),
    # As with `sudo -u svc app | tee log`: fd 1 takes the line, a reopen of it
    # is refused, and a poll before writing on fd 1 is all that is left.
    pytest.param("another user's pipe", "RWF_NOWAIT", True, marks=ROOT_ONLY),
    pytest.param("another user's pipe", "no RWF_NOWAIT, poll then write", True, marks=ROOT_ONLY),
    # Another user's terminal, as with `su svc -c app` (a session of its own)
    # or `sudo -u svc app` (fd 1 is still the controlling terminal, and
    # /dev/tty opens for anyone) on a login terminal.
    pytest.param("another user's pty", "no RWF_NOWAIT", False, marks=ROOT_ONLY),
    pytest.param("another user's controlling pty", "no RWF_NOWAIT", True, marks=ROOT_ONLY),
    # Terminals of two devpts instances share device numbers: fd 1 is another
    # user's terminal with the controlling terminal's number, but not it.
    pytest.param("another user's pty numbered as the controlling pty", "no RWF_NOWAIT", False, marks=ROOT_ONLY),
])
def test_checksum_line_never_holds_the_call(sink, kernel, arrives):
    # Standard output is a sink nobody reads. While it has room the line
    # arrives whole, or is dropped where no write could be sure not to wait;
    # once it is full, the call still ends and the line is dropped: the
    # exchange runs under the interpreter lock, so a blocked write would stop
    # the whole process.
    good = v1_frame(1, 0, b"\x21")
    bad = good[:-1] + bytes([good[-1] ^ 0xFF])
    line = FRAME_TEXT.format(bad[-1], good[-1], ", ".join(map(str, bad))).encode()
    unwatched = no_private_ptys()
    if unwatched and sink.endswith("numbered as the controlling pty"):
        pytest.skip(f"needs devpts instances of the test's own: {unwatched}")
    run_child(FILTER + PRIVATE_PTYS + textwrap.dedent("""
        import ctypes, fcntl, os, select, socket, struct, tempfile, termios, tty

        def stdout_to(sink):
            if sink.endswith("pipe"):
                far, near = os.pipe()
            elif sink == "named FIFO":
                far, near = named_fifo()
            elif sink == "socket":
                far, near = (s.detach() for s in socket.socketpair())
            elif sink == "pty master":
                near, far = os.openpty()
                tty.setraw(far)
            else:
                far, near = os.openpty()
                tty.setraw(near)  # no newline translation
                if sink.startswith("another user's"):
                    # A controlling terminal: this one, or one that is not fd 1.
                    global elsewhere
                    os.setsid()
                    if sink == "another user's pty":
                        elsewhere, ctty = os.openpty()
                        tty.setraw(ctty)
                    elif sink.endswith("numbered as the controlling pty"):
                        elsewhere, ctty = far, near
                        far, near = pty_numbered_like(elsewhere, ctty)
                        tty.setraw(near)
                    else:
                        ctty = near
                    fcntl.ioctl(ctty, termios.TIOCSCTTY, 0)
            os.dup2(near, 1)
            os.close(near)
            return far

        def pty_numbered_like(master, terminal_of_master):
            # (master, terminal) of a second devpts instance of our own whose
            # terminal has the same number, so the same device number, as
            # `terminal_of_master`. The instance is unmounted at once: its
            # terminals live on while open, and no folder is left behind.
            TIOCGPTN, TIOCSPTLCK, MNT_DETACH = 0x80045430, 0x40045431, 2
            number = lambda fd: struct.unpack("I", fcntl.ioctl(fd, TIOCGPTN, bytes(4)))[0]
            libc = ctypes.CDLL(None, use_errno=True)
            folder = tempfile.mkdtemp()
            assert libc.mount(b"devpts", folder.encode(), b"devpts", 0, b"newinstance") == 0, ctypes.get_errno()
            skipped, mine = [], os.open(f"{folder}/ptmx", os.O_RDWR | os.O_NOCTTY)
            while number(mine) < number(master):
                skipped.append(mine)
                mine = os.open(f"{folder}/ptmx", os.O_RDWR | os.O_NOCTTY)
            fcntl.ioctl(mine, TIOCSPTLCK, struct.pack("i", 0))
            terminal = os.open(f"{folder}/{number(mine)}", os.O_RDWR | os.O_NOCTTY)
            assert libc.umount2(folder.encode(), MNT_DETACH) == 0, ctypes.get_errno()
            os.rmdir(folder)
            for fd in skipped:
                os.close(fd)
            assert number(mine) == number(master)
            assert os.fstat(terminal).st_rdev == os.fstat(terminal_of_master).st_rdev
            return mine, terminal

        def fill(fd):
            flags = fcntl.fcntl(fd, fcntl.F_GETFL)
            fcntl.fcntl(fd, fcntl.F_SETFL, flags | os.O_NONBLOCK)
            # Down to single bytes, and twice: a terminal moves what it
            # holds to the far side's buffer a moment later.
            for size in (4096, 1, 4096, 1):
                try:
                    while True:
                        os.write(fd, bytes(size))
                except BlockingIOError:
                    time.sleep(0.05)
            fcntl.fcntl(fd, fcntl.F_SETFL, flags)

        def received(fd, n, wait):
            got = b""
            while len(got) < n and select.select([fd], [], [], wait)[0]:
                got += os.read(fd, n - len(got))
            return got

        def watch_new_entries(folder):
            libc = ctypes.CDLL(None, use_errno=True)
            fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
            IN_CREATE = 0x100
            assert fd >= 0 and libc.inotify_add_watch(fd, folder.encode(), IN_CREATE) >= 0, ctypes.get_errno()
            return fd

        def new_entries(watch):
            try:
                events = os.read(watch, 65536)
            except BlockingIOError:
                return []
            names = []
            while events:
                length = struct.unpack_from("=iIII", events)[3]
                names.append(events[16:16 + length].rstrip(b"\\0").decode())
                events = events[16 + length:]
            return names

        def open_fds():
            # Not from /proc/self/fd, which another user cannot list.
            fds = []
            for fd in range(1024):
                try:
                    os.fstat(fd)
                    fds.append(fd)
                except OSError:
                    pass
            return fds

        elsewhere = None
        if not unwatched:
            private_ptys()  # before the simulator makes its terminal
        with SimBus("feetech") as sim:
            sim.add_device(1)
            sim.set_mem(1, 60, b"\\x21")
            c = STS(sim.path, 1_000_000, TIMEOUT)
            far = stdout_to(sink)
            out = os.dup(1)  # fills fd 1 where the filter watches fd 1 itself
            # Checked once the calls are over: no terminal was made (reopening
            # a pty master opens /dev/ptmx, which makes one) and no
            # descriptor was left open.
            new_ptys = None if unwatched else watch_new_entries(os.path.dirname(sim.path))
            fds = open_fds()
            if sink.startswith("another user's"):
                os.setegid(65534)
                os.seteuid(65534)
            if kernel != "RWF_NOWAIT":
                refuse_rwf_nowait(watch_fd_1=kernel == "no RWF_NOWAIT")
            sim.fault(1, "bad_checksum")
            assert timed(lambda: c.read_raw_data(1, 60, 1))[0] == "Checksum error"
            assert received(far, len(line), 2 if arrives else 0.2) == (line if arrives else b"")
            if elsewhere is not None:
                assert received(elsewhere, len(line), 0.2) == b"", "the line reached the controlling terminal"
            fill(out)
            for _ in range(3):
                sim.fault(1, "bad_checksum")
                got = timed(lambda: c.read_raw_data(1, 60, 1))[0]
                assert got == "Checksum error", got
            assert c.read_raw_data(1, 60, 1) == [0x21]
            left, made = open_fds(), [] if new_ptys is None else new_entries(new_ptys)
            assert (left, made) == (fds, []), (fds, left, made)
            if sink.startswith("another user's"):
                # Root again, and traceable again: a leak checker stops the
                # process with ptrace at exit.
                os.seteuid(0)
                os.setegid(0)
                ctypes.CDLL(None).prctl(4, 1)  # PR_SET_DUMPABLE
    """), sink=sink, kernel=kernel, arrives=arrives, line=line, SECCOMP_NRS=SECCOMP_NRS, unwatched=unwatched)
    if unwatched:
        pytest.skip(f"the other checks passed; no check for new terminals, which needs a devpts "
                    f"instance of the test's own: {unwatched}")


@pytest.mark.parametrize("sink", ["pipe", "named FIFO", "socket"])
def test_checksum_line_to_a_sink_without_reader(sink):
    # With SIGPIPE's default action the line must not end the process. With
    # SIGPIPE blocked the caller's pending signals stay as they were: none
    # added, and one already pending, for the process or for this thread
    # (standard signals do not queue), is still there, once.
    run_child("""
        import os, socket, threading
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        PHASES = {
            "unblocked": None,
            "blocked": None,
            "blocked, one sent to the process": lambda: os.kill(os.getpid(), signal.SIGPIPE),
            "blocked, one sent to this thread": lambda: signal.pthread_kill(threading.get_ident(), signal.SIGPIPE),
        }
        with SimBus("feetech") as sim:
            sim.add_device(1)
            sim.set_mem(1, 60, b"\\x21")
            c = STS(sim.path, 1_000_000, TIMEOUT)
            saved = os.dup(1)
            if sink == "pipe":
                far, near = os.pipe()
            elif sink == "named FIFO":
                far, near = named_fifo()
            else:
                far, near = (s.detach() for s in socket.socketpair())
            os.dup2(near, 1)
            os.close(near)
            os.close(far)
            for phase, send in PHASES.items():
                signal.pthread_sigmask(signal.SIG_UNBLOCK if phase == "unblocked" else signal.SIG_BLOCK,
                                       {signal.SIGPIPE})
                if send:
                    send()
                sim.fault(1, "bad_checksum")
                out = timed(lambda: c.read_raw_data(1, 60, 1))[0]
                assert out == "Checksum error", out
                if send:
                    assert signal.sigtimedwait({signal.SIGPIPE}, 0) is not None, phase
                assert signal.SIGPIPE not in signal.sigpending(), phase
                assert c.read_raw_data(1, 60, 1) == [0x21]
            os.dup2(saved, 1)
    """, sink=sink)


@pytest.mark.parametrize("fd", [0, 1, 2])
def test_port_never_takes_a_standard_descriptor(fd):
    # A program started with fd 0, 1 or 2 closed: the port must not take its
    # place, or standard output (the checksum line among it), input and
    # C-level error reports would meet the bus.
    run_child("""
        import os
        with SimBus("feetech") as sim:
            sim.add_device(1)
            sim.set_mem(1, 60, b"\\x21")
            saved = os.dup(fd)
            os.close(fd)
            c = None
            try:
                c = STS(sim.path, 1_000_000, TIMEOUT)
                try:
                    os.fstat(fd)
                    taken = True
                except OSError:
                    taken = False
                try:
                    os.write(fd, b"stray\\n")
                except OSError:
                    pass
                sim.fault(1, "bad_checksum")
                outs = [timed(lambda: c.read_raw_data(1, 60, 1))[0] for _ in range(2)]
                got, frames = sim.line_in(), sim.frames()
            finally:
                del c  # frees the descriptor, whichever it is
                os.dup2(saved, fd)
            assert not taken
            assert outs == ["Checksum error", [0x21]], outs
            assert got == b"".join(frames), got
    """, fd=fd)


@pytest.mark.parametrize("proto,kind,text", [
    ("v2", "bad_checksum", "Checksum error"),
    ("v2", "wrong_id", "Incorrect id (2 instead of 1)"),
    ("feetech", "bad_checksum", "Checksum error"),
    ("feetech", "wrong_id", "Parsing error"),
])
def test_frame_of_a_failed_sync_read_is_not_the_next_calls_answer(proto, kind, text):
    # Device 1's reply ends the sync read at once; device 2's comes 30 ms
    # later, while the next call would be waiting for its own reply.
    run_child("""
        with SimBus(proto) as sim:
            for i in (1, 2):
                sim.add_device(i)
            c = CLS[proto](sim.path, 1_000_000, TIMEOUT)
            c.write_raw_goal_position(2, 1234)
            sim.set_mem(2, PRESENT[proto], (2048).to_bytes(4, "little"))
            for _ in range(3):
                sim.fault(1, kind)
                sim.fault(2, "hold", ms=30)
                out, took = timed(lambda: c.sync_read_raw_goal_position([1, 2]))
                assert out == text and took < 1, (out, took)
                out, took = timed(lambda: c.read_raw_present_position(2))
                assert out == [2048] and took < 1, (out, took)
    """, proto=proto, kind=kind, text=text)


def test_periodic_signal_does_not_stretch_a_wait():
    # A Python handler every 50 ms: each one interrupts the wait, and runs
    # when the call returns.
    run_child("""
        fired = []
        signal_every(0.05, lambda *a: fired.append(1))
        with SimBus("v2") as sim:
            sim.add_device(1)
            c = XL(sim.path, 1_000_000, TIMEOUT)
            for _ in range(3):
                out, took = timed(lambda: c.read_present_position(7))
                assert out == "Operation timed out" and took < 1, (out, took)
            # The next call first settles the line, as bounded.
            out, took = timed(lambda: c.read_raw_data(1, 7, 1))
            assert out == [0] and took < 1, (out, took)
        assert fired
    """)


def test_write_to_a_line_that_does_not_drain_gives_up():
    # Nobody reads the far side. 60012 bytes take 0.6 s at 1 Mbps: the
    # call ends by 0.8 s.
    run_child("""
        import os, tty
        master, slave = os.openpty()
        tty.setraw(slave)
        c = XL(os.ttyname(slave), 1_000_000, TIMEOUT)
        for _ in range(2):
            out, took = timed(lambda: c.write_raw_data(1, 0, [0] * 60000))
            assert out == "Timeout error" and took < 3, (out, took)
    """)


@pytest.mark.parametrize("proto", ["v2", "feetech"])
def test_trickled_reply_is_bounded_as_a_whole(proto):
    # The header arrives within the time-out, the rest keeps trickling: the
    # call ends at the time-out plus the reply's wire time (about 1 s), not
    # a time-out after the header (about 1.9 s).
    run_child("""
        with SimBus(proto) as sim:
            sim.add_device(1)
            c = CLS[proto](sim.path, 1_000_000, 1.0)
            frame = (v2_status if proto == "v2" else v1_frame)(1, 0, bytes(4))
            header = 7 if proto == "v2" else 4
            sim.fault(1, "raw", data=frame, pace=900 // (header - 1))
            out, took = timed(lambda: c.read_raw_data(1, 60, 4))
            assert out == "Operation timed out" and took < 1.5, (out, took)
    """, proto=proto)


@pytest.mark.parametrize("proto", ["v2", "feetech"])
def test_broadcast_write_waits_for_no_status(proto):
    run_child("""
        with SimBus(proto) as sim:
            for i in (1, 2, 3):
                sim.add_device(i)
            c = CLS[proto](sim.path, 1_000_000, TIMEOUT)
            assert c.write_raw_data(254, 60, [5]) is None
            assert [sim.get_mem(i, 60, 1) for i in (1, 2, 3)] == [b"\x05"] * 3
            assert c.write_raw_goal_position(254, 1000) is None
            assert c.reboot(254) is True
            assert c.factory_reset(254, False, False) is None
            # Nothing failed, so nothing to settle: the next call is as quick as any.
            out, took = timed(lambda: c.sync_read_raw_goal_position([1, 2, 3]))
            assert out == [1000] * 3 and took < TIMEOUT, (out, took)
            # Reads and ping still wait for the status they ask for.
            assert c.ping(254) is False
            assert timed(lambda: c.read_raw_data(254, 60, 1))[0] == "Operation timed out"
    """, proto=proto)


@pytest.mark.parametrize("proto", ["v2", "feetech"])
def test_signal_storm_during_sync_reads_and_writes(proto):
    run_child("""
        fired = []
        signal_every(0.001, lambda *a: fired.append(1))
        ids = [1, 2, 3]
        with SimBus(proto) as sim:
            for i in ids:
                sim.add_device(i)
            c = CLS[proto](sim.path, 1_000_000, TIMEOUT)
            n, end = 0, time.monotonic() + 1.5
            while time.monotonic() < end:
                n += 1
                values = [n % 1000 * 10 + i for i in ids]
                out, took = timed(lambda: c.sync_write_raw_goal_position(ids, values))
                assert out is None and took < 1, (n, out, took)
                out, took = timed(lambda: c.sync_read_raw_goal_position(ids))
                assert out == values and took < 1, (n, out, took)
                if n % 500 == 0:
                    # An absent device: the time-out, then the settle, each bounded.
                    out, took = timed(lambda: c.sync_read_raw_goal_position([1, 9]))
                    assert out == "Operation timed out" and took < 1, (n, out, took)
        assert len(fired) > 100 and n > 500, (len(fired), n)
    """, proto=proto)


# ---------------------------------------------------------------------- threads

def worker(c, id_, tag, ids, consts, rounds, errors, start):
    """Mixed calls on device id_; every result checked against what this
    thread wrote, or against the per-device constants nobody writes."""
    expected = None
    start.wait()
    try:
        for i in range(rounds):
            value = tag * 1000 + i
            op = i % 6
            if op == 0:
                c.write_raw_goal_position(id_, value)
                expected = value
            elif op == 1:
                assert c.read_raw_goal_position(id_) == [expected]
            elif op == 2:
                c.sync_write_raw_goal_position([id_], [value])
                expected = value
            elif op == 3:
                assert c.sync_read_raw_goal_position([id_, id_]) == [expected, expected]
            elif op == 4:
                assert c.sync_read_raw_data(ids, 0, 2) == consts
            else:
                assert c.ping(id_) is True and c.read_raw_data(id_, 1, 1) == [id_]
    except Exception as e:  # reported by the main thread
        errors.append((tag, i, repr(e)))


def run_threads(jobs):
    errors, start = [], threading.Barrier(len(jobs))
    threads = [threading.Thread(target=worker, args=job + (errors, start), daemon=True) for job in jobs]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert not any(t.is_alive() for t in threads), "deadlock"
    assert errors == []


def populate(sim, ids):
    for i in ids:
        sim.add_device(i)
        sim.set_mem(i, 0, bytes([i, i]))
    return [bytes([i, i]) for i in ids]


@pytest.mark.parametrize("proto", list(BUSES))
def test_threads_share_one_controller(proto):
    ids = list(range(1, 9))
    with SimBus(proto) as sim:
        consts = populate(sim, ids)
        c = connect(sim)
        # One more thread keeps hitting an absent device: its time-outs
        # must not leave anything that another thread's exchange picks up.
        absent_errors = []

        def absent():
            for _ in range(5):
                try:
                    assert c.ping(30) is False
                    c.read_raw_data(30, 0, 1)
                    absent_errors.append("read of an absent device succeeded")
                except RuntimeError as e:
                    if str(e) != "Operation timed out":
                        absent_errors.append(str(e))
        t = threading.Thread(target=absent, daemon=True)
        t.start()
        run_threads([(c, i, i, ids, consts, 200) for i in ids])
        t.join(30)
        assert not t.is_alive() and absent_errors == []
        for i in ids:
            assert sim.get_mem(i, BUSES[proto][2], 2) == struct.pack("<h", i * 1000 + 198)


def test_threads_on_several_buses():
    sims = [SimBus(p) for p in ("v2", "feetech", "v2", "feetech")]
    try:
        jobs = []
        for n, sim in enumerate(sims):
            consts = populate(sim, [1, 2])
            c = connect(sim)
            jobs += [(c, i, 2 * n + i, [1, 2], consts, 200) for i in (1, 2)]
        run_threads(jobs)
    finally:
        for sim in sims:
            sim.close()


# -------------------------------------------------------------------- resources

def locks_held():
    # The pid field alone: another process's lock range can hold the same
    # number. A waiter ("->") holds nothing.
    pid = str(os.getpid())
    with open("/proc/locks") as f:
        rows = [line.split() for line in f]
    return sum(row[1] != "->" and row[4] == pid for row in rows)


def exclusive(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return struct.unpack("i", fcntl.ioctl(fd, TIOCGEXCL, b"\0" * 4))[0]
    finally:
        os.close(fd)


def test_thousands_of_controllers_leave_nothing_behind(sim):
    cls = BUSES[sim.protocol][0]
    gc.collect()
    fds, locks = open_fds(), locks_held()
    for i in range(2000):
        c = cls(sim.path, 1_000_000, TIMEOUT)
        if i % 100 == 0:
            assert c.ping(1) is True
            assert (open_fds(), locks_held()) == (fds + 1, locks + 1)
            # A refused open must not keep anything either.
            with pytest.raises(OSError):
                cls(sim.path, 1_000_000, TIMEOUT)
        del c
    assert (open_fds(), locks_held()) == (fds, locks)
    assert exclusive(sim.path) == 0
    assert cls(sim.path, 1_000_000, TIMEOUT).ping(1) is True


@pytest.mark.parametrize("how", ["reference count", "cycle collector"])
def test_port_released_when_collected(sim, how):
    cls = BUSES[sim.protocol][0]
    c = connect(sim)
    gc.disable()
    try:
        if how == "cycle collector":
            cycle = [c]
            cycle.append(cycle)
            del c, cycle
            with pytest.raises(OSError):  # only the collector can free it
                cls(sim.path, 1_000_000, TIMEOUT)
            gc.collect()
        else:
            del c
        again = cls(sim.path, 1_000_000, TIMEOUT)
    finally:
        gc.enable()
    assert again.ping(1) is True
