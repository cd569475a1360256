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
