"""glimbrel.crc32_mpeg2 and Crc32Mpeg2 against the published check value
and a bit-at-a-time reference, over every kind of buffer, and from
threads."""

import array
import mmap
import threading

import pytest
from conftest import reference_crc

import glimbrel


@pytest.mark.parametrize(
    "data, expected",
    [
        (b"", 0xFFFFFFFF),
        (b"123456789", 0x0376E6E7),  # the catalogue's check value
        (b"\x00", reference_crc(b"\x00")),
        (bytes(range(256)) * 17, reference_crc(bytes(range(256)) * 17)),
    ],
    ids=["empty", "check value", "zero byte", "4352 bytes"],
)
def test_one_call_and_chunks(data, expected):
    assert glimbrel.crc32_mpeg2(data) == expected
    crc = glimbrel.Crc32Mpeg2()
    for start in range(0, len(data), 5):
        crc.update(data[start : start + 5])
    assert crc.value == expected
    assert glimbrel.Crc32Mpeg2(data).value == expected


def test_hashlib_interface():
    crc = glimbrel.Crc32Mpeg2(b"1234")
    copy = crc.copy()
    crc.update(b"56789")
    assert (crc.name, crc.digest_size) == ("crc32-mpeg2", 4)
    assert crc.digest() == bytes.fromhex("0376e6e7")
    assert crc.hexdigest() == "0376e6e7"
    # The copy goes on from where it was taken, untouched by the original.
    assert copy.value == reference_crc(b"1234")
    copy.update(b"5")
    assert copy.value == reference_crc(b"12345")
    assert crc.value == 0x0376E6E7


def buffers(tmp_path, data):
    """The same bytes as every kind of buffer a rig may hold."""
    path = tmp_path / "data.bin"
    path.write_bytes(data)
    with open(path, "rb") as file:
        mapped = mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)
    doubled = bytes(b for byte in data for b in (byte, 0))
    return {
        "bytes": data,
        "bytearray": bytearray(data),
        "memoryview": memoryview(bytearray(data)),
        "read-only memoryview": memoryview(data),
        "memoryview slice": memoryview(b"xx" + data)[2:],
        "strided memoryview": memoryview(doubled)[::2],
        "read-only mmap": mapped,
        "array of words": array.array("I", data),
    }


def test_every_buffer_kind(tmp_path):
    data = bytes(range(256)) * 16
    expected = reference_crc(data)
    for kind, buffer in buffers(tmp_path, data).items():
        assert glimbrel.crc32_mpeg2(buffer) == expected, kind
        assert glimbrel.Crc32Mpeg2(buffer).value == expected, kind
        assert glimbrel.pack(buffer, 0) == glimbrel.pack(data, 0), kind


@pytest.mark.parametrize("data", ["123456789", 12, None, [1, 2]])
def test_what_is_no_buffer(data):
    with pytest.raises(TypeError):
        glimbrel.crc32_mpeg2(data)
    with pytest.raises(TypeError):
        glimbrel.Crc32Mpeg2().update(data)


def test_threads_share_nothing():
    # Each thread's chunks go through its own state; the results are those
    # of one thread alone.
    inputs = [bytes([seed]) * 300000 + bytes(range(seed)) for seed in (1, 2, 3, 4)]
    expected = [glimbrel.crc32_mpeg2(data) for data in inputs]
    results = [None] * len(inputs)

    def work(index):
        for _ in range(20):
            crc = glimbrel.Crc32Mpeg2()
            data = memoryview(inputs[index])
            for start in range(0, len(data), 65536):
                crc.update(data[start : start + 65536])
            results[index] = crc.value if results[index] in (None, crc.value) else "differs"

    threads = [threading.Thread(target=work, args=(index,)) for index in range(len(inputs))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == expected


def test_path_names_a_cpu_path():
    assert glimbrel.crc32_path()


def test_buffers_are_read_in_place(tmp_path):
    # A copy would show in the interpreter's allocations; lending does not.
    import tracemalloc

    data = bytes(8 << 20)
    kinds = buffers(tmp_path, data[: 1 << 20])
    del kinds["strided memoryview"]  # not contiguous: copied, as documented
    big = {"read-only memoryview": memoryview(data), "bytearray": bytearray(data), **kinds}
    for kind, buffer in big.items():
        tracemalloc.start()
        glimbrel.crc32_mpeg2(buffer)
        glimbrel.Crc32Mpeg2(buffer)
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        assert peak < 64 << 10, kind
    tracemalloc.start()
    image = glimbrel.pack(memoryview(data), 0)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    assert len(image) == len(data) + 1024
    assert peak < len(image) + (64 << 10)  # the image itself, once
