#!/usr/bin/python3
"""The Python package's cost over the C library, and the usual Python
routes beside it, as ratios in one run.

- Crc32Mpeg2 over 64 MiB (bytes, a read-only memoryview, a read-only mmap)
  against the library's glimbrel_crc32 called once on a buffer ctypes
  allocated beforehand, and on the very memory each reads (the bytes',
  the mmap's pages), so that
  what the package adds shows: its checks and the buffer's lending;
- glimbrel.pack of 1 MiB against glimbrel_pack into a preallocated buffer
  plus one copy of the image (what any bytes result costs);
- crcmod's CRC-32/MPEG-2 (with its C extension, checked) and zlib.crc32
  (the standard library's fastest CRC, though the wrong one) over the
  same 64 MiB.

Each round times every contestant once, in turn, so that the machine's
load falls on all of them alike; the figures are the medians of the
rounds, with the lowest and highest round beside them, and the ratios
are of medians.

Usage: GLIMBREL_LIBRARY=build/release/src/library/libglimbrel.so.1 \\
    PYTHONPATH=python /usr/bin/python3 bench/python_crc.py [ROUNDS]
"""

import ctypes
import mmap
import os
import platform
import statistics
import sys
import tempfile
import time
import zlib

import glimbrel
from glimbrel import _native

CRC_SIZE = 64 << 20
PACK_SIZE = 1 << 20


def cpu_name() -> str:
    try:
        with open("/proc/cpuinfo", encoding="ascii", errors="replace") as info:
            fields = {}
            for line in info:
                key, _, value = line.partition(":")
                fields.setdefault(key.strip(), value)
        return (
            f"{fields['model name'].strip()} (family {fields['cpu family'].strip()}, "
            f"model {fields['model'].strip()})"
        )
    except (OSError, KeyError):
        return platform.processor() or "unknown CPU"


def crcmod_mpeg2():
    try:
        import crcmod
    except ImportError:
        return None, "crcmod not installed (Debian: python3-crcmod)"
    engine = sys.modules["crcmod.crcmod"]
    if not getattr(engine, "_usingExtension", False):
        return None, "crcmod runs without its C extension: not a fair comparison"
    return crcmod.mkCrcFun(0x104C11DB7, initCrc=0xFFFFFFFF, rev=False, xorOut=0), None


def timed(function) -> float:
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def main() -> None:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    lib = _native.lib
    data = bytes((index * 131 + (index >> 9)) & 0xFF for index in range(1 << 16)) * (CRC_SIZE >> 16)
    expected = glimbrel.crc32_mpeg2(data)

    c_buffer = (ctypes.c_char * CRC_SIZE).from_buffer_copy(data)
    payload = data[:PACK_SIZE]
    pack_payload = (ctypes.c_char * PACK_SIZE).from_buffer_copy(payload)
    pack_image = (ctypes.c_char * (PACK_SIZE + 1024))()
    pack_copy = (ctypes.c_char * (PACK_SIZE + 1024))()
    pack_size = ctypes.c_size_t()
    pack_error = _native.new_error()

    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "data.bin")
        with open(path, "wb") as file:
            file.write(data)
        with open(path, "rb") as file:
            mapped = mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)
        read_only = memoryview(data)

        def c_crc():
            assert lib.glimbrel_crc32(c_buffer, CRC_SIZE) == expected

        # The same call on the bytes object's own memory, which the
        # package's calls below read: where a buffer lies moves the CRC's
        # speed by up to 15 % here, more than the package's overhead.
        def c_crc_bytes():
            assert lib.glimbrel_crc32(data, CRC_SIZE) == expected

        # The same bytes where the mmap has them: the page cache's pages
        # are placed otherwise than the heap's, which the CRC feels.
        mapped_lent = _native.borrowed(mapped)
        mapped_address, _ = mapped_lent.__enter__()

        def c_crc_mapped():
            assert lib.glimbrel_crc32(mapped_address, CRC_SIZE) == expected

        def c_pack_and_copy():
            lib.glimbrel_pack(
                pack_payload,
                PACK_SIZE,
                0x08000000,
                pack_image,
                PACK_SIZE + 1024,
                ctypes.byref(pack_size),
                ctypes.byref(pack_error),
            )
            ctypes.memmove(pack_copy, pack_image, PACK_SIZE + 1024)

        mpeg2, crcmod_absent = crcmod_mpeg2()
        contestants = {
            "C glimbrel_crc32, 64 MiB": c_crc,
            "C glimbrel_crc32 on the bytes": c_crc_bytes,
            "Crc32Mpeg2(bytes)": lambda: glimbrel.Crc32Mpeg2(data).value,
            "Crc32Mpeg2(read-only memoryview)": lambda: glimbrel.Crc32Mpeg2(read_only).value,
            "C glimbrel_crc32 on the mmap": c_crc_mapped,
            "Crc32Mpeg2(read-only mmap)": lambda: glimbrel.Crc32Mpeg2(mapped).value,
            "zlib.crc32 (another CRC)": lambda: zlib.crc32(data),
            "C glimbrel_pack + copy, 1 MiB": c_pack_and_copy,
            "glimbrel.pack, 1 MiB": lambda: glimbrel.pack(payload, 0x08000000),
        }
        if mpeg2 is not None:
            assert mpeg2(data) == expected
            contestants["crcmod CRC-32/MPEG-2 (C extension)"] = lambda: mpeg2(data)

        times = {name: [] for name in contestants}
        for function in contestants.values():
            function()  # first touch: page faults, the CRC path's choice
        for _ in range(rounds):
            for name, function in contestants.items():
                times[name].append(timed(function))
        mapped_lent.__exit__(None, None, None)
        mapped.close()

    print(f"CPU: {cpu_name()}; CRC path {glimbrel.crc32_path()}; Python {platform.python_version()}")
    print(f"{rounds} rounds, median (lowest to highest round)")
    medians = {name: statistics.median(values) for name, values in times.items()}
    for name, values in times.items():
        size = PACK_SIZE if "pack" in name else CRC_SIZE
        print(
            f"  {name:40} {medians[name] * 1e3:9.3f} ms ({min(values) * 1e3:.3f} to {max(values) * 1e3:.3f})"
            f"  {size / medians[name] / 1e9:6.2f} GB/s"
        )
    crc_c = medians["C glimbrel_crc32, 64 MiB"]
    print("Ratios to the C call:")
    for name in ("Crc32Mpeg2(bytes)", "Crc32Mpeg2(read-only memoryview)"):
        ratio = medians[name] / medians["C glimbrel_crc32 on the bytes"]
        print(f"  {name:40} {ratio:5.3f}x  (aim: within 1.1x; to the C call on the same bytes)")
    name = "Crc32Mpeg2(read-only mmap)"
    ratio = medians[name] / medians["C glimbrel_crc32 on the mmap"]
    print(f"  {name:40} {ratio:5.3f}x  (aim: within 1.1x; to the C call on the same mmap)")
    print(
        f"  {'glimbrel.pack vs C pack + copy':40} "
        f"{medians['glimbrel.pack, 1 MiB'] / medians['C glimbrel_pack + copy, 1 MiB']:5.3f}x  (aim: within 1.5x)"
    )
    print(f"  {'zlib.crc32 (another CRC)':40} {medians['zlib.crc32 (another CRC)'] / crc_c:5.3f}x")
    if mpeg2 is not None:
        name = "crcmod CRC-32/MPEG-2 (C extension)"
        print(f"  {name:40} {medians[name] / crc_c:5.3f}x")
    else:
        print(f"  crcmod left out: {crcmod_absent}")


if __name__ == "__main__":
    main()
