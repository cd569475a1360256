"""The C library underneath: finding and loading libglimbrel, the
prototypes of the calls the package makes, the statuses turned into
exceptions, and Python buffers lent to C without a copy.

Everything here is private; the public names are in the package itself.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import enum
import errno
import operator
import os
import sys
from collections.abc import Iterator
from contextlib import contextmanager
from typing import Union

__all__: list[str] = []

# The library as the standard loader names it.
if sys.platform == "win32":
    _standard_names = ("glimbrel.dll",)
elif sys.platform == "darwin":
    _standard_names = ("libglimbrel.1.dylib",)
else:
    _standard_names = ("libglimbrel.so.1",)


def _candidates() -> list[str]:
    """Where to look for the library, in order: GLIMBREL_LIBRARY, the path
    the install recorded beside the package, the loader's own search."""
    named = os.environ.get("GLIMBREL_LIBRARY")
    if named:
        # Named explicitly: no fallback that would hide a wrong name.
        return [named]
    found = []
    try:
        from . import _library_path  # written by the install

        recorded = _library_path.LIBRARY
        if not os.path.isabs(recorded):
            recorded = os.path.join(os.path.dirname(os.path.abspath(__file__)), recorded)
        found.append(os.path.normpath(recorded))
    except ImportError:
        pass
    found.extend(_standard_names)
    searched = ctypes.util.find_library("glimbrel")
    if searched:
        found.append(searched)
    return found


def _load() -> ctypes.CDLL:
    tried = []
    for candidate in _candidates():
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            tried.append(f"{candidate} ({error})")
    raise ImportError(
        "glimbrel cannot load libglimbrel; tried: "
        + "; ".join(tried)
        + ". Set GLIMBREL_LIBRARY to the library's path."
    )


_lib = _load()

_u8 = ctypes.c_uint8
_u32 = ctypes.c_uint32
_u64 = ctypes.c_uint64
_size = ctypes.c_size_t
_status = ctypes.c_int
_void_p = ctypes.c_void_p
_char_p = ctypes.c_char_p

ERROR_MESSAGE_SIZE = 512
HEADER_SIZE = 1024
MAX_PAYLOAD_SIZE = 2147482623
CRC32_INIT = 0xFFFFFFFF


class Status(enum.IntEnum):
    """The library's statuses (glimbrel_status), by their C names."""

    OK = 0
    ERROR_ARGUMENT = 1
    ERROR_BUFFER_TOO_SMALL = 2
    ERROR_TOO_LARGE = 3
    ERROR_NO_MEMORY = 4
    ERROR_NOT_FOUND = 5
    ERROR_FILE = 6
    ERROR_PROGRAM = 7


class GlimbrelError(Exception):
    """What the library refuses: an unreadable or unwritable file, a
    payload too large for the format, an ELF file that is no program.

    ``status`` is the library's :class:`Status`, ``message`` its message
    (the line the programs print after their name), ``system_error`` the
    errno (or Windows error) behind a file failure, else 0.
    """

    def __init__(self, status: int, message: str, system_error: int = 0) -> None:
        super().__init__(message)
        try:
            self.status: Union[Status, int] = Status(status)
        except ValueError:
            self.status = status
        self.message = message
        self.system_error = system_error


class _Error(ctypes.Structure):
    _fields_ = [
        ("status", _status),
        ("systemError", ctypes.c_int),
        ("message", ctypes.c_char * ERROR_MESSAGE_SIZE),
    ]


class _InspectOptions(ctypes.Structure):
    _fields_ = [
        ("size", _size),
        ("offset", _u64),
        ("offsetGiven", ctypes.c_int),
        ("slotSize", _u64),
        ("fill", ctypes.c_uint),
        ("fillGiven", ctypes.c_int),
        ("elfPath", _char_p),
    ]


class _Source(ctypes.Structure):
    _fields_ = [
        ("size", _size),
        ("path", _char_p),
        ("data", _void_p),
        ("dataSize", _size),
        ("name", _char_p),
    ]


class _Problem(ctypes.Structure):
    _fields_ = [
        ("size", _size),
        ("check", _char_p),
        ("rule", _u32),
        ("ruleName", _char_p),
        ("expected", _u64),
        ("found", _u64),
        ("message", _char_p),
    ]


def _declare(name: str, restype, *argtypes) -> None:
    function = getattr(_lib, name)
    function.restype = restype
    function.argtypes = argtypes


_report_p = _void_p
_declare("glimbrel_version", _char_p)
_declare("glimbrel_status_name", _char_p, _status)
_declare("glimbrel_crc32", _u32, _void_p, _size)
_declare("glimbrel_crc32_update", _u32, _u32, _void_p, _size)
_declare("glimbrel_crc32_path", _char_p)
_declare(
    "glimbrel_pack", _status, _void_p, _size, _u32, _void_p, _size, ctypes.POINTER(_size), ctypes.POINTER(_Error)
)
_declare("glimbrel_write_image", _status, _void_p, _size, _u32, _char_p, ctypes.POINTER(_Error))
_declare("glimbrel_write_image_from_file", _status, _char_p, _u32, _char_p, ctypes.POINTER(_Error))
_declare("glimbrel_inspect_options_init", None, ctypes.POINTER(_InspectOptions))
_declare("glimbrel_source_init", None, ctypes.POINTER(_Source))
_declare(
    "glimbrel_inspect",
    _status,
    ctypes.POINTER(_Source),
    ctypes.POINTER(_InspectOptions),
    ctypes.POINTER(_report_p),
    ctypes.POINTER(_Error),
)
_declare(
    "glimbrel_scan",
    _status,
    ctypes.POINTER(_Source),
    ctypes.POINTER(_InspectOptions),
    ctypes.POINTER(_report_p),
    ctypes.POINTER(_Error),
)
_declare(
    "glimbrel_compare",
    _status,
    ctypes.POINTER(_Source),
    ctypes.POINTER(_Source),
    ctypes.POINTER(_InspectOptions),
    ctypes.POINTER(_report_p),
    ctypes.POINTER(_Error),
)
_declare("glimbrel_report_free", None, _report_p)
_declare("glimbrel_report_valid", ctypes.c_int, _report_p)
_declare("glimbrel_report_json", _char_p, _report_p)
_declare("glimbrel_report_text", _char_p, _report_p)
_declare("glimbrel_report_rules", _u32, _report_p)
_declare("glimbrel_report_field", ctypes.c_int, _report_p, ctypes.c_int, ctypes.POINTER(_u32))
_declare("glimbrel_field_name", _char_p, ctypes.c_int)
_declare("glimbrel_problem_init", None, ctypes.POINTER(_Problem))
_declare("glimbrel_report_problem_count", _size, _report_p)
_declare("glimbrel_report_problem", _status, _report_p, _size, ctypes.POINTER(_Problem))
_declare("glimbrel_report_hint_count", _size, _report_p)
_declare("glimbrel_report_hint", _char_p, _report_p, _size)
_declare("glimbrel_report_crc_hint", _char_p, _report_p)
_declare("glimbrel_rule_name", _char_p, _u32)

lib = _lib

# The header's nine words by their report names, in file order, as the
# library names them.
FIELD_NAMES: tuple[str, ...] = tuple(_lib.glimbrel_field_name(index).decode("ascii") for index in range(9))


def new_error() -> _Error:
    return _Error()


def raise_for(status: int, error: _Error) -> None:
    """Turns a failing status into the exception Python callers expect."""
    if status == Status.OK:
        return
    message = error.message.decode("utf-8", "backslashreplace")
    if status == Status.ERROR_ARGUMENT:
        raise ValueError(message)
    if status == Status.ERROR_NOT_FOUND:
        raise FileNotFoundError(error.systemError or errno.ENOENT, message)
    if status == Status.ERROR_NO_MEMORY:
        raise MemoryError(message)
    raise GlimbrelError(status, message, error.systemError)


def load_address(value: object) -> int:
    """A load address checked as the packer checks it: an integer from 0
    to 0xFFFFFFFF (bool is refused: True is no address)."""
    if isinstance(value, bool):
        raise TypeError("load_address must be an int, not bool")
    try:
        number = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"load_address must be an int, not {type(value).__name__}") from None
    if not 0 <= number <= 0xFFFFFFFF:
        raise ValueError(f"load_address {number:#x} is out of range (0 to 0xFFFFFFFF)")
    return number


def path_bytes(path: object) -> bytes:
    """A str or os.PathLike as the library takes paths: the file system's
    own bytes on POSIX systems (so names that are not UTF-8 still reach
    the file); on Windows the ANSI code page, as the library opens files
    through it, so a name outside that code page is refused here
    (ValueError) rather than opened as another name."""
    name = os.fspath(path)  # type: ignore[call-overload]
    if isinstance(name, bytes):
        encoded = name
    elif sys.platform == "win32":
        try:
            encoded = name.encode("mbcs", "strict")
        except UnicodeEncodeError:
            raise ValueError(f"{name!r} cannot be given to the library: it is not in the ANSI code page") from None
    else:
        encoded = os.fsencode(name)
    # C reads the name up to its first NUL: the rest would name another
    # file, silently. Python's own open() refuses such a name too.
    if b"\0" in encoded:
        raise ValueError(f"{name!r} holds a NUL character, which no file name can hold")
    return encoded


def is_path(value: object) -> bool:
    return isinstance(value, (str, os.PathLike))


class _PyBuffer(ctypes.Structure):
    _fields_ = [
        ("buf", _void_p),
        ("obj", ctypes.py_object),
        ("len", ctypes.c_ssize_t),
        ("itemsize", ctypes.c_ssize_t),
        ("readonly", ctypes.c_int),
        ("ndim", ctypes.c_int),
        ("format", _char_p),
        ("shape", _void_p),
        ("strides", _void_p),
        ("suboffsets", _void_p),
        ("internal", _void_p),
    ]


try:
    _get_buffer = ctypes.pythonapi.PyObject_GetBuffer
    _get_buffer.restype = ctypes.c_int
    _get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(_PyBuffer), ctypes.c_int]
    _release_buffer = ctypes.pythonapi.PyBuffer_Release
    _release_buffer.restype = None
    _release_buffer.argtypes = [ctypes.POINTER(_PyBuffer)]
    _new_bytes = ctypes.pythonapi.PyBytes_FromStringAndSize
    _new_bytes.restype = ctypes.py_object
    _new_bytes.argtypes = [_void_p, ctypes.c_ssize_t]
    _have_buffer_api = True
except AttributeError:  # an interpreter without the C API (PyPy)
    _have_buffer_api = False

_PYBUF_SIMPLE = 0


@contextmanager
def borrowed(data: object, what: str = "data") -> Iterator[tuple[object, int]]:
    """Lends the bytes of a bytes-like object to C as (pointer, size) for
    the duration of the block, without copying them: bytes directly, any
    other contiguous buffer (bytearray, memoryview, mmap, array, read-only
    or not) through the buffer protocol, which also keeps it from being
    resized meanwhile. A non-contiguous memoryview is copied."""
    if isinstance(data, bytes):
        yield data, len(data)
        return
    if isinstance(data, str) or not isinstance(data, (bytearray, memoryview)) and not _supports_buffer(data):
        raise TypeError(f"{what} must be a bytes-like object, not {type(data).__name__}")
    if _have_buffer_api:
        view = _PyBuffer()
        try:
            _get_buffer(data, ctypes.byref(view), _PYBUF_SIMPLE)
        except BufferError:
            # Not contiguous: only a copy has the bytes in one run.
            copy = memoryview(data).tobytes()  # type: ignore[arg-type]
            yield copy, len(copy)
            return
        try:
            yield view.buf, view.len
        finally:
            _release_buffer(ctypes.byref(view))
        return
    copy = memoryview(data).tobytes()  # type: ignore[arg-type]
    yield copy, len(copy)


def _supports_buffer(data: object) -> bool:
    try:
        memoryview(data)  # type: ignore[arg-type]
    except TypeError:
        return False
    return True


def new_bytes(size: int) -> bytes:
    """A bytes object of `size` bytes for C to fill before anyone sees it
    (what C extensions do with PyBytes_FromStringAndSize(NULL, size)), so
    that a packed image is written once, into its final object."""
    if _have_buffer_api and size > 0:
        return _new_bytes(None, size)
    return bytes(size)
