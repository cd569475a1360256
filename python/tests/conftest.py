"""What the Python package's tests share: the built programs they compare
with (named by CTest through GLIMBREL_PACKER and GLIMBREL_INSPECT), a
bit-at-a-time CRC as the independent reference, and the run of
glimbrel-inspect --json."""

import json
import os
import subprocess

import pytest


def reference_crc(data: bytes, crc: int = 0xFFFFFFFF) -> int:
    """CRC-32/MPEG-2 one bit at a time, from its definition."""
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return crc


def program(variable: str) -> str:
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} does not name the built program")
    return path


def inspect_json(arguments: list, cwd) -> dict:
    """json.loads of what glimbrel-inspect --json prints for `arguments`."""
    run = subprocess.run(
        [program("GLIMBREL_INSPECT"), "--json", *map(str, arguments)], cwd=cwd, capture_output=True, check=False
    )
    assert run.returncode in (0, 1), run.stderr
    return json.loads(run.stdout)


@pytest.fixture
def sample_payload() -> bytes:
    """A payload whose length is no multiple of 4, so the CRC's zero fill
    counts."""
    return bytes((index * 7 + 3) & 0xFF for index in range(1001))


def elf_program(code: bytes, address: int) -> bytes:
    """A little-endian ELF32 executable that loads `code` at `address`:
    one PT_LOAD segment and its section (.text), laid out by hand."""
    import struct

    names = b"\0.text\0.shstrtab\0"
    code_offset = 52 + 32
    names_offset = code_offset + len(code)
    sections_offset = (names_offset + len(names) + 3) & ~3
    header = struct.pack(
        "<4s5B7x2H5I6H",
        b"\x7fELF", 1, 1, 1, 0, 0,  # ELF32, little-endian, version 1
        2, 40, 1, address, 52, sections_offset, 0x05000000,  # ET_EXEC, EM_ARM, EABI 5
        52, 32, 1, 40, 3, 2,
    )
    segment = struct.pack("<8I", 1, code_offset, address, address, len(code), len(code), 5, 4)
    sections = bytes(40) + struct.pack(
        "<10I", 1, 1, 6, address, code_offset, len(code), 0, 0, 4, 0  # .text: PROGBITS, ALLOC | EXECINSTR
    ) + struct.pack("<10I", 7, 3, 0, 0, names_offset, len(names), 0, 0, 1, 0)  # .shstrtab
    body = header + segment + code + names
    return body + bytes(sections_offset - len(body)) + sections
