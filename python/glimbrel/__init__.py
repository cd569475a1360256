"""Boot images from Python: the glimbrel packer and inspector as calls.

A thin layer over libglimbrel, the C library the ``glimbrel`` and
``glimbrel-inspect`` programs are built from, so the bytes, the verdicts
and the JSON are theirs::

    import glimbrel

    image = glimbrel.pack(payload, 0x08000000)
    report = glimbrel.inspect(image)
    assert report.valid, report.text

Buffers are any bytes-like object (bytes, bytearray, memoryview, mmap),
read without a copy; paths are ``str`` or ``os.PathLike``. What the library
refuses raises :class:`GlimbrelError`, or ``FileNotFoundError``,
``ValueError`` and ``TypeError`` where Python callers expect them; an
invalid image is no exception but a report whose ``valid`` is False.
Nothing is printed. The calls release the interpreter's lock while the
library runs, so threads of a rig CRC and pack in parallel.

The library is found through the environment variable GLIMBREL_LIBRARY
(its path), else where the install put it, else by the loader's search
(``libglimbrel.so.1``, ``glimbrel.dll``).
"""

from __future__ import annotations

import ctypes
import json
import operator
import os
from contextlib import ExitStack
from dataclasses import dataclass
from typing import Any, Optional, Union

from . import _native
from ._native import FIELD_NAMES, GlimbrelError, Status

__all__ = [
    "__version__",
    "GlimbrelError",
    "Status",
    "HEADER_SIZE",
    "MAX_PAYLOAD_SIZE",
    "FIELD_NAMES",
    "Crc32Mpeg2",
    "crc32_mpeg2",
    "crc32_path",
    "pack",
    "write_image",
    "inspect",
    "scan",
    "compare",
    "Report",
    "Problem",
    "rule_name",
]

_lib = _native.lib

#: The version of the library loaded, which is the package's own.
__version__: str = _lib.glimbrel_version().decode("ascii")

#: The header's size, and the largest payload the format holds.
HEADER_SIZE: int = _native.HEADER_SIZE
MAX_PAYLOAD_SIZE: int = _native.MAX_PAYLOAD_SIZE

BytesLike = Union[bytes, bytearray, memoryview, Any]
PathLike = Union[str, "os.PathLike[str]"]


def crc32_mpeg2(data: BytesLike) -> int:
    """The CRC-32/MPEG-2 of ``data``, the CRC the header's payloadCrc holds
    (polynomial 0x04C11DB7, not reflected, initial 0xFFFFFFFF, no final
    XOR; ``crc32_mpeg2(b"123456789") == 0x0376E6E7``). Not ``zlib.crc32``,
    which is reflected and inverted. The header's CRC covers the payload
    with zero bytes up to a multiple of 4: ``pack`` adds them."""
    with _native.borrowed(data) as (pointer, size):
        return _lib.glimbrel_crc32(pointer, size)


def crc32_path() -> str:
    """The CPU path the CRC runs on (``"slice16"``, ``"pclmul"``, ...), as the
    environment variable GLIMBREL_CRC32_PATH names them."""
    return _lib.glimbrel_crc32_path().decode("ascii")


class Crc32Mpeg2:
    """CRC-32/MPEG-2 in the style of :mod:`hashlib`, for data that comes
    in chunks (flash read back over a probe)::

        crc = glimbrel.Crc32Mpeg2()
        for chunk in chunks:
            crc.update(chunk)
        crc.value, crc.hexdigest()

    ``digest()`` is the CRC's 4 bytes big-endian (most significant first,
    as hashlib's digests read); the header stores the same value
    little-endian.
    """

    name: str = "crc32-mpeg2"
    digest_size: int = 4
    block_size: int = 1

    __slots__ = ("_value",)

    def __init__(self, data: BytesLike = b"") -> None:
        self._value: int = _native.CRC32_INIT
        self.update(data)

    def update(self, data: BytesLike) -> None:
        """Feeds the next chunk."""
        with _native.borrowed(data) as (pointer, size):
            self._value = _lib.glimbrel_crc32_update(self._value, pointer, size)

    def copy(self) -> "Crc32Mpeg2":
        """An independent copy of the state so far."""
        other = Crc32Mpeg2.__new__(Crc32Mpeg2)
        other._value = self._value
        return other

    @property
    def value(self) -> int:
        """The CRC of everything fed so far, an int."""
        return self._value

    def digest(self) -> bytes:
        """The CRC as 4 bytes, big-endian."""
        return self._value.to_bytes(4, "big")

    def hexdigest(self) -> str:
        """The CRC as 8 lower-case hexadecimal digits."""
        return f"{self._value:08x}"


def pack(payload: BytesLike, load_address: int) -> bytes:
    """The boot image of ``payload`` for ``load_address``: the 1024-byte
    header then the payload, byte for byte what the ``glimbrel`` program
    writes.

    ``payload`` is any bytes-like object; ``load_address`` an int from 0
    to 0xFFFFFFFF (``ValueError`` outside, ``TypeError`` for a non-integer).
    A payload larger than MAX_PAYLOAD_SIZE raises :class:`GlimbrelError`.
    """
    address = _native.load_address(load_address)
    error = _native.new_error()
    with _native.borrowed(payload, "payload") as (pointer, size):
        needed = ctypes.c_size_t()
        status = _lib.glimbrel_pack(pointer, size, address, None, 0, ctypes.byref(needed), ctypes.byref(error))
        _native.raise_for(status, error)
        image = _native.new_bytes(needed.value)
        status = _lib.glimbrel_pack(
            pointer, size, address, image, needed.value, ctypes.byref(needed), ctypes.byref(error)
        )
        _native.raise_for(status, error)
    return image


def write_image(
    payload: Union[BytesLike, PathLike], load_address: int, output: PathLike = "boot_img_crc32.bin"
) -> None:
    """Writes the image of ``payload`` to the file ``output`` as the
    ``glimbrel`` program does: through a temporary file beside it renamed
    over it, so that after any failure the earlier file is as it was.

    ``payload`` is bytes-like, or a path (``str``, ``os.PathLike``) to
    read it from: a missing file raises ``FileNotFoundError``, one that
    cannot be read or an output that cannot be written
    :class:`GlimbrelError`.
    """
    address = _native.load_address(load_address)
    if not _native.is_path(output):
        raise TypeError(f"output must be a str or os.PathLike, not {type(output).__name__}")
    output_path = _native.path_bytes(output)
    error = _native.new_error()
    if _native.is_path(payload):
        status = _lib.glimbrel_write_image_from_file(
            _native.path_bytes(payload), address, output_path, ctypes.byref(error)
        )
    else:
        with _native.borrowed(payload, "payload") as (pointer, size):
            status = _lib.glimbrel_write_image(pointer, size, address, output_path, ctypes.byref(error))
    _native.raise_for(status, error)


def rule_name(rule: int) -> Optional[str]:
    """The checker's macro name for one rule bit (``"BOOT_CHECK_CRC"``),
    None for a bit it does not have."""
    if isinstance(rule, bool):
        raise TypeError("rule must be an int, not bool")
    try:
        value = operator.index(rule)
    except TypeError:
        raise TypeError(f"rule must be an int, not {type(rule).__name__}") from None
    # Masked to 32 bits, a larger number would name the bit it hides.
    if not 0 <= value <= 0xFFFFFFFF:
        return None
    name = _lib.glimbrel_rule_name(value)
    return None if name is None else name.decode("ascii")


@dataclass(frozen=True)
class Problem:
    """One broken rule of an image, as the JSON report lists it.

    ``check`` is the name the text line starts with (``"magic"``,
    ``"payloadCrc"``, ``"image length"``, ...); ``rule`` the checker's
    macro name (``"BOOT_CHECK_MAGIC"``), None for the host's own rules
    (the exact length, the slot fill); ``expected`` and ``found`` as in
    the JSON (hexadecimal strings for the magic, addresses and CRCs,
    numbers for the rest); ``message`` the text line after ``problem: ``.
    """

    check: str
    rule: Optional[str]
    expected: Union[int, str, None]
    found: Union[int, str, None]
    message: str


def _word(value: Union[int, str]) -> int:
    return value if isinstance(value, int) else int(value, 16)


class Report:
    """What the inspector says about an image (:func:`inspect`), a dump
    (:func:`scan`) or two images (:func:`compare`).

    ``valid`` is True where the program exits with status 0 (the image
    valid; every image of a scan valid; the compared images equal).
    ``to_dict()`` is ``json.loads`` of what ``glimbrel-inspect --json``
    prints for the same bytes and options, ``json`` that text, ``text``
    the text report.
    """

    __slots__ = ("kind", "valid", "rules", "json", "text", "hints", "_dict")

    def __init__(self, kind: str, handle: int) -> None:
        #: "image", "scan" or "compare".
        self.kind: str = kind
        self.valid: bool = bool(_lib.glimbrel_report_valid(handle))
        #: The checker's broken rules, BOOT_CHECK_* bits (an image report).
        self.rules: int = _lib.glimbrel_report_rules(handle)
        self.json: str = _lib.glimbrel_report_json(handle).decode("utf-8")
        # A file name that is not UTF-8 stands in the text as the program
        # prints it; here its bytes read as \xNN escapes.
        self.text: str = _lib.glimbrel_report_text(handle).decode("utf-8", "backslashreplace")
        count = _lib.glimbrel_report_hint_count(handle)
        #: Every hint line, in the order the report gives them.
        self.hints: tuple[str, ...] = tuple(
            _lib.glimbrel_report_hint(handle, index).decode("utf-8", "backslashreplace") for index in range(count)
        )
        self._dict: dict[str, Any] = json.loads(self.json)

    def to_dict(self) -> dict[str, Any]:
        """The JSON report as ``json.loads`` gives it (a fresh copy)."""
        return json.loads(self.json)

    @property
    def fields(self) -> Optional[dict[str, int]]:
        """The nine header words by their JSON names (``"magic"``,
        ``"loadAddress"``, ...) as ints; None where the bytes hold no whole
        header, and for scan and compare reports."""
        words = self._dict.get("fields")
        if self.kind != "image" or words is None:
            return None
        return {name: _word(value) for name, value in words.items()}

    @property
    def problems(self) -> tuple[Problem, ...]:
        """Every broken rule of an image report, in the report's order
        (empty for scan and compare reports: their problems are in
        ``to_dict()``)."""
        if self.kind != "image":
            return ()
        return tuple(
            Problem(p["check"], p["rule"], p["expected"], p["found"], p["message"])
            for p in self._dict.get("problems", [])
        )

    @property
    def hint(self) -> Optional[str]:
        """The wrong CRC's explanation (the JSON's ``hint``): which
        well-known wrong CRC the header holds, or None."""
        value = self._dict.get("hint")
        return value if isinstance(value, str) else None

    def __bool__(self) -> bool:
        return self.valid

    def __repr__(self) -> str:
        return f"<glimbrel.Report {self.kind} valid={self.valid}>"


def _source(stack: ExitStack, value: Union[BytesLike, PathLike], what: str) -> _native._Source:
    """A glimbrel_source for a path or a buffer; the buffer stays lent to
    C until `stack` closes."""
    source = _native._Source()
    _lib.glimbrel_source_init(ctypes.byref(source))
    if _native.is_path(value):
        source.path = _native.path_bytes(value)
        return source
    pointer, size = stack.enter_context(_native.borrowed(value, what))
    if isinstance(pointer, bytes):
        pointer = ctypes.cast(ctypes.c_char_p(pointer), ctypes.c_void_p)
    source.data = pointer
    source.dataSize = size
    return source


def _options(
    offset: int, slot_size: Optional[int], fill: Optional[int], elf: Optional[PathLike]
) -> _native._InspectOptions:
    options = _native._InspectOptions()
    _lib.glimbrel_inspect_options_init(ctypes.byref(options))
    if isinstance(offset, bool) or not isinstance(offset, int):
        raise TypeError(f"offset must be an int, not {type(offset).__name__}")
    if offset < 0 or offset >= 1 << 64:
        raise ValueError(f"offset {offset} is out of range")
    options.offset = offset
    options.offsetGiven = offset != 0
    if slot_size is not None:
        if isinstance(slot_size, bool) or not isinstance(slot_size, int):
            raise TypeError(f"slot_size must be an int or None, not {type(slot_size).__name__}")
        if slot_size <= 0 or slot_size >= 1 << 64:
            raise ValueError(f"slot_size {slot_size} is out of range")
        options.slotSize = slot_size
    if fill is not None:
        if isinstance(fill, bool) or not isinstance(fill, int):
            raise TypeError(f"fill must be an int, not {type(fill).__name__}")
        if not 0 <= fill <= 0xFF:
            raise ValueError(f"fill {fill:#x} is out of range (0 to 0xFF)")
        options.fill = fill
        options.fillGiven = 1
    if elf is not None:
        if not _native.is_path(elf):
            raise TypeError(f"elf must be a str or os.PathLike, not {type(elf).__name__}")
        options.elfPath = _native.path_bytes(elf)
    return options


def _report(kind: str, call: Any, *arguments: Any) -> Report:
    handle = ctypes.c_void_p()
    error = _native.new_error()
    status = call(*arguments, ctypes.byref(handle), ctypes.byref(error))
    _native.raise_for(status, error)
    try:
        return Report(kind, handle.value)  # type: ignore[arg-type]
    finally:
        _lib.glimbrel_report_free(handle)


def inspect(
    image: Union[BytesLike, PathLike],
    *,
    offset: int = 0,
    slot_size: Optional[int] = None,
    fill: int = 0xFF,
    elf: Optional[PathLike] = None,
) -> Report:
    """Inspects an image as ``glimbrel-inspect --json [options] IMAGE``
    does: ``image`` is bytes-like (the report's ``image`` is then None) or
    a path (the report's ``image`` is the path as given).

    ``offset`` is where the image starts (``--offset``), ``slot_size`` the
    flash slot it sits in (``--slot-size``), with ``fill`` the erased
    byte the rest of the slot must hold (``--fill``, used with a slot), and
    ``elf`` the ELF program the payload was made from (``--elf``).
    An invalid image gives a report whose ``valid`` is False; what makes
    the program exit with status 2 raises (``FileNotFoundError``,
    ``ValueError`` for an offset or slot that does not fit,
    :class:`GlimbrelError`)."""
    if isinstance(fill, bool) or not isinstance(fill, int):
        raise TypeError(f"fill must be an int, not {type(fill).__name__}")
    if slot_size is None and fill != 0xFF:
        raise ValueError("fill is the slot's erased byte: it needs slot_size")
    # The library's default fill is 0xFF: only another one counts as given.
    options = _options(offset, slot_size, None if fill == 0xFF else fill, elf)
    with ExitStack() as stack:
        source = _source(stack, image, "image")
        return _report("image", _lib.glimbrel_inspect, ctypes.byref(source), ctypes.byref(options))


def scan(dump: Union[BytesLike, PathLike], *, offset: int = 0, fill: Optional[int] = None) -> Report:
    """Finds every image in a dump, as ``glimbrel-inspect --json --scan
    DUMP`` does, from ``offset`` on; ``fill`` is the erased byte
    (``--fill``; None lets the scan tell 0xFF and 0x00 regions itself).
    The regions are in ``to_dict()["regions"]``."""
    options = _options(offset, None, fill, None)
    with ExitStack() as stack:
        source = _source(stack, dump, "dump")
        return _report("scan", _lib.glimbrel_scan, ctypes.byref(source), ctypes.byref(options))


def compare(
    other: Union[BytesLike, PathLike],
    image: Union[BytesLike, PathLike],
    *,
    offset: int = 0,
    slot_size: Optional[int] = None,
    elf: Optional[PathLike] = None,
) -> Report:
    """Compares two images as ``glimbrel-inspect --json --compare OTHER
    IMAGE`` does (the same order): ``valid`` is True when they are equal;
    ``to_dict()["firstDifference"]`` names the header field or payload
    offset of the first difference. ``offset``, ``slot_size`` and ``elf``
    apply to ``image``, as on the command line."""
    options = _options(offset, slot_size, None, elf)
    with ExitStack() as stack:
        first = _source(stack, other, "other")
        second = _source(stack, image, "image")
        return _report(
            "compare", _lib.glimbrel_compare, ctypes.byref(first), ctypes.byref(second), ctypes.byref(options)
        )
