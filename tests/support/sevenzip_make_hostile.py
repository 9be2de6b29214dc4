#!/usr/bin/env python3
"""Writes the small hostile 7z files of tests/fixtures/sevenzip/.

Each is a hand-built archive with correct signature-header checksums, so the
reader gets past them to the part that is hostile. Run it from anywhere:
    python3 tests/support/sevenzip_make_hostile.py tests/fixtures/sevenzip
"""
import os
import struct
import sys
import zlib


def num(v):
    for n in range(9):
        if n == 8 or v < (1 << (7 * (n + 1))):
            first = (0xFF00 >> n) & 0xFF
            if n < 8:
                first |= v >> (8 * n)
            return bytes([first]) + bytes((v >> (8 * i)) & 0xFF for i in range(n))
    raise ValueError(v)


def wrap(packed, header):
    start = struct.pack('<QQI', len(packed), len(header), zlib.crc32(header))
    return (b'7z\xbc\xaf\x27\x1c\x00\x04' + struct.pack('<I', zlib.crc32(start)) + start +
            packed + header)


def names(items):
    out = b'\x00'
    for name in items:
        out += name.encode('utf-16-le') + b'\x00\x00'
    return out


def prop(pid, body):
    return num(pid) + num(len(body)) + body


def files(items, empty_stream=None, empty_file=None):
    out = b'\x05' + num(len(items))
    if empty_stream is not None:
        out += prop(0x0E, empty_stream)
        out += prop(0x0F, empty_file)
    return out + prop(0x11, names(items)) + b'\x00'


def streams(pack_sizes, folder_records, unpack_sizes, substream_counts=None):
    out = b'\x06' + num(0) + num(len(pack_sizes)) + b'\x09'
    out += b''.join(num(s) for s in pack_sizes) + b'\x00'
    out += b'\x07\x0b' + num(len(folder_records)) + b'\x00' + b''.join(folder_records)
    out += b'\x0c' + b''.join(num(s) for s in unpack_sizes) + b'\x00'
    if substream_counts:
        out += b'\x08\x0d' + b''.join(num(c) for c in substream_counts) + b'\x00'
    return out + b'\x00'


COPY = b'\x01\x01\x00'
LZMA = b'\x01\x23\x03\x01\x01\x05\x5d\x00\x00\x01\x00'
LZMA2 = b'\x01\x21\x21\x01\x10'
BCJ2 = b'\x01\x14\x03\x03\x01\x1b\x04\x01' + b'\x00\x01\x02\x03'


def copy_one(name, data=b'payload'):
    header = b'\x01\x04' + streams([len(data)], [COPY], [len(data)]) + files([name]) + b'\x00'
    return wrap(data, header)


def build():
    out = {}
    out['traversal.7z'] = copy_one('../escape.txt')
    out['drive_letter.7z'] = copy_one('C:\\Windows\\evil.dll')
    out['name_600_units.7z'] = copy_one('n' * 600)
    # An empty-stream entry without its empty-file bit is a folder.
    header = b'\x01' + files(['a/../../up'], b'\x80', b'\x00') + b'\x00'
    out['folder_traversal.7z'] = wrap(b'', header)
    # Six packed bytes that claim a terabyte.
    header = (b'\x01\x04' + streams([6], [LZMA], [1 << 40]) + files(['big.bin']) + b'\x00')
    out['huge_unpack_size.7z'] = wrap(b'\x00' * 6, header)
    out['huge_file_count.7z'] = wrap(b'', b'\x01\x05' + num(0xFFFFFFFF) + b'\x00\x00')
    # BCJ2 whose call stream runs out at the first converted call.
    main, call, jump, rc = b'\xe8\x90\x90\x90\x90', b'\x00\x01', b'', b'\x00\xff\xff\xff\xff'
    header = (b'\x01\x04' + streams([5, 2, 0, 5], [BCJ2], [5]) + files(['code.exe']) + b'\x00')
    out['bcj2_short_call.7z'] = wrap(main + call + jump + rc, header)
    # LZMA2 opening with a stored chunk that keeps the dictionary.
    chunk = b'\x02\x00\x01xy\x00'
    header = b'\x01\x04' + streams([len(chunk)], [LZMA2], [2]) + files(['s.txt']) + b'\x00'
    out['lzma2_no_reset.7z'] = wrap(chunk, header)
    # A folder CRC that does not match its bytes.
    data = b'onetwo'
    body = streams([6], [COPY], [6], [2])
    body = body[:-6] + b'\x0a\x01' + struct.pack('<I', 0xDEADBEEF) + b'\x00\x08\x0d\x02\x09\x03\x00\x00'
    header = b'\x01\x04' + body + files(['one', 'two']) + b'\x00'
    out['folder_crc_mismatch.7z'] = wrap(data, header)
    return out


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else '.'
    os.makedirs(folder, exist_ok=True)
    for name, data in build().items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
