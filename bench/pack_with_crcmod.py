#!/usr/bin/env python3
"""The packing job done in Python with the crcmod package, as a point of
comparison for the tool: read the payload, CRC it with the zero fill, write
the 1024-byte header and the payload to boot_img_crc32.bin.

Usage: pack_with_crcmod.py PAYLOAD LOAD_ADDRESS
"""
import struct
import sys

import crcmod

MPEG2 = crcmod.mkCrcFun(0x104C11DB7, initCrc=0xFFFFFFFF, rev=False, xorOut=0)


def main():
    payload_path, address = sys.argv[1], int(sys.argv[2], 0)
    with open(payload_path, "rb") as f:
        payload = f.read()
    crc = MPEG2(payload + bytes(-len(payload) % 4))
    header = struct.pack("<4sIIIIIIII", b"IHDR", address, 1, len(payload), 1, 1024, 0, 0, crc)
    with open("boot_img_crc32.bin", "wb") as out:
        out.write(header + bytes(1024 - len(header)))
        out.write(payload)


if __name__ == "__main__":
    main()
