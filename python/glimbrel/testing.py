"""Helpers for test rigs, and their pytest plugin.

- :func:`broken_images`: from one good image, images each broken in one
  way the checker must catch, for negative tests of a bootloader on the
  device;
- :func:`assert_flash_matches`: flash read back compared with the image
  written, failing with where the first difference falls (header field or
  payload offset) and how many bytes differ;
- the pytest plugin (``pytest -p glimbrel.testing``, registered by itself
  where the package is installed with its metadata): the fixtures
  ``glimbrel_image`` (an image from bytes) and ``glimbrel_image_file``
  (the same, written to a file in the test's temporary directory).

Importing this module does not need pytest; the fixtures exist only where
it is installed.
"""

from __future__ import annotations

import os
import struct
from collections.abc import Iterator
from dataclasses import dataclass
from typing import Any, Callable, Optional, Union

import glimbrel

from ._native import FIELD_NAMES

__all__ = ["BrokenImage", "broken_images", "assert_flash_matches", "RULES"]

#: The checker's rule bits by their macro names (boot_check.h).
RULES: dict[str, int] = {
    name: bit for bit in (1 << shift for shift in range(32)) if (name := glimbrel.rule_name(bit)) is not None
}

_HEADER = glimbrel.HEADER_SIZE
_WORDS = 4 * len(FIELD_NAMES)


@dataclass(frozen=True)
class BrokenImage:
    """One broken image: ``name`` says how it is broken, ``data`` holds
    its bytes (a whole slot's when :func:`broken_images` had a slot size),
    ``rule`` is the checker's rule bit it must trip, alone
    (``RULES["BOOT_CHECK_MAGIC"]``, ...), ``rule_name`` that bit's name."""

    name: str
    data: bytes
    rule: int

    @property
    def rule_name(self) -> str:
        name = glimbrel.rule_name(self.rule)
        assert name is not None
        return name


def _bytes_of(value: object, what: str) -> bytes:
    """The bytes of a bytes-like object. bytes() itself would take an int
    for a count of zero bytes and a list for its values, which turns a
    rig's mistake (passing a size, or the wrong return value) into
    plausible bytes."""
    try:
        return memoryview(value).tobytes()  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{what} must be a bytes-like object, not {type(value).__name__}") from None


def _with_word(image: bytes, field: str, value: int) -> bytes:
    offset = 4 * FIELD_NAMES.index(field)
    return image[:offset] + struct.pack("<I", value) + image[offset + 4 :]


def _with_byte(image: bytes, offset: int, value: int) -> bytes:
    return image[:offset] + bytes([value]) + image[offset + 1 :]


def broken_images(
    image: Union[bytes, bytearray, memoryview, Any], *, slot_size: Optional[int] = None, fill: int = 0xFF
) -> Iterator[BrokenImage]:
    """Images made from the valid ``image``, each broken in one way, one
    or more for every rule of the checker (boot_check.h): the magic, each
    fixed word, the reserved words, the header's zero fill, a CRC that
    does not match (a flipped bit in the stored CRC, and one in the
    payload), and the image cut short.

    With ``slot_size``, each one fills a flash slot of that size (the
    image, then ``fill`` to the slot's end), as a rig flashes it; the cut
    image is then replaced by one whose payloadSize runs past the slot's
    end, which is how a slot's image comes out truncated.

    ``image`` must be a valid image (``ValueError`` otherwise, and when it
    does not fit the slot). Each case trips exactly its ``rule`` in the C
    checker; the suite proves that for every case.
    """
    original = _bytes_of(image, "image")
    report = glimbrel.inspect(original)
    if not report.valid:
        raise ValueError("broken_images needs a valid image:\n" + report.text)
    if slot_size is not None and slot_size < len(original):
        raise ValueError(f"the image ({len(original)} bytes) does not fit a slot of {slot_size} bytes")
    payload_size = len(original) - _HEADER

    cases: list[tuple[str, bytes, str]] = [
        # A writer that stores the words big-endian: "RDHI" for "IHDR".
        ("magic byte-swapped", _with_word(original, "magic", 0x49484452), "BOOT_CHECK_MAGIC"),
        ("magic erased", _with_word(original, "magic", 0xFFFFFFFF), "BOOT_CHECK_MAGIC"),
        ("fixedOneA byte-swapped", _with_word(original, "fixedOneA", 0x01000000), "BOOT_CHECK_FIXED_ONE_A"),
        ("fixedOneB zero", _with_word(original, "fixedOneB", 0), "BOOT_CHECK_FIXED_ONE_B"),
        ("payloadOffset zero", _with_word(original, "payloadOffset", 0), "BOOT_CHECK_PAYLOAD_OFFSET"),
        ("reservedA set", _with_word(original, "reservedA", 1), "BOOT_CHECK_RESERVED"),
        ("reservedB erased", _with_word(original, "reservedB", 0xFFFFFFFF), "BOOT_CHECK_RESERVED"),
        ("zero fill first byte set", _with_byte(original, _WORDS, 0x01), "BOOT_CHECK_ZERO_FILL"),
        ("zero fill last byte erased", _with_byte(original, _HEADER - 1, 0xFF), "BOOT_CHECK_ZERO_FILL"),
        (
            "payloadCrc bit flipped",
            _with_word(original, "payloadCrc", report.fields["payloadCrc"] ^ 1),  # type: ignore[index]
            "BOOT_CHECK_CRC",
        ),
    ]
    if payload_size > 0:
        last = len(original) - 1
        cases.append(("payload bit flipped", _with_byte(original, last, original[last] ^ 0x80), "BOOT_CHECK_CRC"))
    if slot_size is None:
        cases.append(("truncated by one byte", original[:-1], "BOOT_CHECK_TRUNCATED"))
    else:
        past = slot_size - _HEADER + 1
        if past <= 0xFFFFFFFF:
            cases.append(
                ("payloadSize past the slot", _with_word(original, "payloadSize", past), "BOOT_CHECK_TRUNCATED")
            )
    for name, data, rule in cases:
        if slot_size is not None:
            data = data + bytes([fill]) * (slot_size - len(data))
        yield BrokenImage(name, data, RULES[rule])


def _describe(offset: int, image_size: int, header_words: bool) -> str:
    """Where an offset of the image falls: a header field, the zero fill,
    the payload, or the slot after the image."""
    if offset < _WORDS and header_words:
        field = FIELD_NAMES[offset // 4]
        return f"header field {field}, header offset {offset}"
    if offset < _HEADER:
        return f"the header's zero fill, header offset {offset}"
    if offset < image_size:
        return f"payload offset {offset - _HEADER}"
    return f"the slot after the image, slot offset {offset}"


def _differences(read: bytes, expected: bytes) -> tuple[int, int]:
    """The first differing index and the count of differing bytes of two
    sequences of one length, at C speed: the XOR of the two as integers
    has a zero byte exactly where they agree."""
    xor = (int.from_bytes(read, "big") ^ int.from_bytes(expected, "big")).to_bytes(len(read), "big")
    return len(xor) - len(xor.lstrip(b"\0")), len(xor) - xor.count(0)


def assert_flash_matches(
    readback: Union[bytes, bytearray, memoryview, Any],
    image: Union[bytes, bytearray, memoryview, Any],
    *,
    offset: int = 0,
    slot_size: Optional[int] = None,
    fill: int = 0xFF,
) -> None:
    """Asserts that flash read back holds ``image`` at ``offset`` and,
    with ``slot_size``, ``fill`` from the image's end to the slot's end.

    Raises ``AssertionError`` naming the first differing offset in the
    readback, the header field (by its report name) or payload offset it
    falls in, the bytes read and expected there, and the count of
    differing bytes (a readback that ends early counts every byte it
    lacks)::

        flash differs at readback offset 0x4 (header field loadAddress,
        header offset 4): read 0x00, expected 0x10; 2 of 1103 bytes differ
    """
    __tracebackhide__ = True  # pytest shows the caller's line
    read_all = _bytes_of(readback, "readback")
    expected = _bytes_of(image, "image")
    image_size = len(expected)
    if offset < 0:
        raise ValueError(f"offset {offset} is negative")
    if not 0 <= fill <= 0xFF:
        raise ValueError(f"fill {fill:#x} is out of range (0 to 0xFF)")
    if slot_size is not None:
        if slot_size < len(expected):
            raise ValueError(f"the image ({len(expected)} bytes) does not fit a slot of {slot_size} bytes")
        expected = expected + bytes([fill]) * (slot_size - len(expected))
    read = read_all[offset : offset + len(expected)]
    missing = len(expected) - len(read)
    if missing == 0 and read == expected:
        return
    first, count = _differences(read, expected[: len(read)]) if read != expected[: len(read)] else (len(read), 0)
    count += missing
    # A header word is a field only when the image has its header's words.
    where = _describe(first, image_size, image_size >= _WORDS)
    if first < len(read):
        values = f"read {read[first]:#04x}, expected {expected[first]:#04x}"
    else:
        values = f"the readback ends there ({len(read_all)} bytes), {missing} short of the expected end"
    raise AssertionError(
        f"flash differs at readback offset {offset + first:#x} ({where}): {values}; "
        f"{count} of {len(expected)} bytes differ"
    )


try:
    import pytest
except ImportError:  # the helpers work without pytest; the plugin needs it
    pytest = None  # type: ignore[assignment]

if pytest is not None:

    @pytest.fixture
    def glimbrel_image() -> Callable[..., bytes]:
        """Makes an image from bytes: ``glimbrel_image(payload,
        load_address=0)``, as :func:`glimbrel.pack`."""

        def make(payload: Union[bytes, bytearray, memoryview], load_address: int = 0) -> bytes:
            return glimbrel.pack(payload, load_address)

        return make

    @pytest.fixture
    def glimbrel_image_file(tmp_path: Any) -> Callable[..., "os.PathLike[str]"]:
        """Writes an image from bytes into the test's temporary directory
        and gives its path: ``glimbrel_image_file(payload, load_address=0,
        name="boot_img_crc32.bin")``."""

        def make(
            payload: Union[bytes, bytearray, memoryview], load_address: int = 0, name: str = "boot_img_crc32.bin"
        ) -> "os.PathLike[str]":
            path = tmp_path / name
            glimbrel.write_image(payload, load_address, path)
            return path  # type: ignore[no-any-return]

        return make
