"""Writes the seed corpora under fuzz/corpus/. The input layouts are described
at the top of fuzz/status_harness.hpp and fuzz/fuzz_encode.cpp; rerun this
after changing them: /usr/bin/python3 fuzz/make_seeds.py"""

import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
PING, READ, WRITE, RESET, REBOOT, SYNC_READ, SYNC_WRITE = 0x01, 0x02, 0x03, 0x06, 0x08, 0x82, 0x83
OP = {'ping': 0, 'reboot': 1, 'read': 2, 'write': 3, 'sync_read': 4, 'sync_write': 5, 'factory_reset': 6}
EOF_BIT, STALE_BIT, DELAY_BIT, FEETECH_BIT = 0x10, 0x20, 0x40, 0x80


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x8005 if crc & 0x8000 else crc << 1) & 0xFFFF
    return crc


def stuff(data):
    out = bytearray()
    for i, b in enumerate(data):
        out.append(b)
        if i >= 2 and data[i - 2:i + 1] == b'\xff\xff\xfd':
            out.append(0xFD)
    return bytes(out)


def v1(id_, code, params=b''):
    body = bytes([id_, len(params) + 2, code]) + bytes(params)
    return b'\xff\xff' + body + bytes([~sum(body) & 0xFF])


def v2(id_, instr, body):
    """body: the bytes after the instruction, stuffed here."""
    body = stuff(bytes(body))
    n = len(body) + 3
    frame = bytes([0xFF, 0xFF, 0xFD, 0x00, id_, n & 0xFF, n >> 8, instr]) + body
    c = crc16(frame)
    return frame + bytes([c & 0xFF, c >> 8])


def v2_status(id_, params=b'', err=0):
    return v2(id_, 0x55, bytes([err]) + bytes(params))


def case(op, id_=1, addr=0, length=0, count=0, vlen=0, extra=b'', reply=b'', flags=0, stale=None):
    head = bytes([OP[op] | flags | (STALE_BIT if stale is not None else 0), id_, addr, length, count, vlen])
    tail = bytes([len(stale)]) + stale if stale is not None else b''
    return head + bytes(extra) + tail + bytes(reply)


def status_v1():
    ok = v1(1, 0, b'\x10\x20')
    return {
        'read_ok': case('read', 1, 36, 2, reply=ok),
        'read_truncated': case('read', 1, 36, 2, reply=ok[:5]),
        'read_bad_checksum': case('read', 1, 36, 2, reply=ok[:-1] + b'\x00'),
        'read_other_id': case('read', 2, 36, 2, reply=ok, flags=EOF_BIT),
        'ping_feetech': case('ping', 5, reply=v1(5, 0), flags=FEETECH_BIT),
        'write_delayed': case('write', 3, 30, count=2, extra=b'\x00\x02', reply=v1(3, 0), flags=DELAY_BIT),
        'sync_read_3': case('sync_read', 0, 36, 1, count=3, extra=b'\x01\x02\x03',
                            reply=v1(1, 0, b'\x0a') + v1(2, 0, b'\x0b') + v1(3, 0, b'\x0c')),
        'sync_write_2': case('sync_write', 0, 30, count=2, vlen=2, extra=b'\x01\x02' + b'\x10\x00\x20\x00'),
        'reset_stale': case('factory_reset', 4, reply=v1(4, 0), stale=b'\x00\xff\xff'),
    }


def status_v2():
    ok = v2_status(1, b'\xff\xff\xfd\x01')  # goes out stuffed
    return {
        'read_stuffed': case('read', 1, 132, 4, reply=ok),
        'read_truncated': case('read', 1, 132, 4, reply=ok[:9]),
        'read_bad_crc': case('read', 1, 132, 4, reply=ok[:-1] + b'\x00'),
        'read_other_id': case('read', 2, 132, 4, reply=ok),
        'read_not_status': case('read', 1, 132, 4, reply=v2(1, READ, b'\x00'), flags=EOF_BIT),
        'read_no_error_byte': case('read', 1, 132, 4, reply=v2(1, 0x55, b'')),
        'ping': case('ping', 7, reply=v2_status(7, b'\x4c\x04\x26')),
        'reboot_delayed': case('reboot', 7, reply=v2_status(7), flags=DELAY_BIT),
        'sync_read_2': case('sync_read', 0, 132, 4, count=2, extra=b'\x01\x02',
                            reply=v2_status(1, b'\x01\x02\x03\x04') + v2_status(2, b'\xff\xff\xfd\xfd')),
        'sync_write_2': case('sync_write', 0, 116, count=2, vlen=4, extra=b'\x01\x02' + b'\xff\xff\xfd\x00' * 2),
        'reset_stale': case('factory_reset', 4, reply=v2_status(4), stale=b'\xff\xff\xfd'),
        'write': case('write', 1, 64, count=1, extra=b'\x01', reply=v2_status(1, err=0x80)),
    }


def encode():
    # sel = mode + 3 * family; mode 0 encoder, 1 handler write, 2 sync write;
    # family 0 protocol 1.0, 1 Feetech, 2 protocol 2.0.
    def enc(mode, family, flags, *rest):
        return bytes([mode + 3 * family, flags]) + b''.join(bytes(r) for r in rest)
    return {
        'v1_small': enc(0, 0, 0, [1, READ, 4], b'\x24\x02'),
        'feetech_limit': enc(0, 1, 0, [1, WRITE, 253], b'\x00'),
        'v2_stuffing': enc(0, 2, 0, [1, WRITE, 12], b'\xff\xff\xfd'),
        'v2_near_limit': enc(0, 2, 1, [1, WRITE], (21844 * 3).to_bytes(2, 'little'), b'\xff\xff\xfd'),
        'v1_write_too_long': enc(1, 0, 0, [1, 30, 253], b'\x00'),
        'v2_write': enc(1, 2, 0, [1, 64, 8], b'\xff\xff\xfd\xfd'),
        'sync_write_v1': enc(2, 0, 0, [0, 30, 3, 2], b'\x01\x02\x03', b'\x10\x00'),
        'sync_write_mismatch': enc(2, 2, 0x02, [0, 116, 3, 2, 4], b'\x01\x02\x03', b'\x00'),
        'sync_write_unequal': enc(2, 1, 0x04, [0, 30, 3, 2, 1], b'\x01\x02\x03', b'\x00'),
        'sync_write_v2_big': enc(2, 2, 0x01, [0, 116, 2], (40000).to_bytes(2, 'little'), b'\x01\x02',
                                 b'\xff\xff\xfd'),
    }


def main():
    for target, seeds in (('fuzz_status_v1', status_v1()), ('fuzz_status_v2', status_v2()),
                          ('fuzz_encode', encode())):
        d = os.path.join(HERE, 'corpus', target)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        for name, data in seeds.items():
            with open(os.path.join(d, name), 'wb') as f:
                f.write(data)


if __name__ == '__main__':
    main()
