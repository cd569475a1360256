"""glimbrel.pack and glimbrel.write_image: the header's bytes written out
by hand, byte for byte what the glimbrel program writes, the argument
errors, and the packer's guarantee that a failure keeps the earlier
file."""

import mmap
import os
import pathlib
import struct
import subprocess
import sys
import threading

import pytest
from conftest import program, reference_crc

import glimbrel


def expected_image(payload: bytes, address: int) -> bytes:
    padded = payload + bytes(-len(payload) % 4)
    words = struct.pack("<4s8I", b"IHDR", address, 1, len(payload), 1, 1024, 0, 0, reference_crc(padded))
    return words + bytes(1024 - len(words)) + payload


def sizes(value):
    return f"{len(value)} bytes" if isinstance(value, bytes) else f"{value:#x}"


@pytest.mark.parametrize("payload", [b"", b"\x01", b"\x01\x02\x03", b"\xff" * 4, bytes(range(256)) * 9], ids=sizes)
@pytest.mark.parametrize("address", [0, 0x08000000, 0xFFFFFFFF], ids=sizes)
def test_pack_is_the_format(payload, address):
    assert glimbrel.pack(payload, address) == expected_image(payload, address)


@pytest.mark.parametrize("payload", [b"", b"\x01\x02\x03", bytes(range(256)) * 9], ids=sizes)
def test_pack_and_write_image_are_the_program(tmp_path, payload):
    (tmp_path / "payload.bin").write_bytes(payload)
    run = subprocess.run([program("GLIMBREL_PACKER"), "payload.bin", "0x08000000"], cwd=tmp_path, capture_output=True)
    assert run.returncode == 0, run.stderr
    made = (tmp_path / "boot_img_crc32.bin").read_bytes()
    assert glimbrel.pack(payload, 0x08000000) == made
    glimbrel.write_image(payload, 0x08000000, tmp_path / "from_buffer.bin")
    glimbrel.write_image(str(tmp_path / "payload.bin"), 0x08000000, str(tmp_path / "from_file.bin"))
    assert (tmp_path / "from_buffer.bin").read_bytes() == made
    assert (tmp_path / "from_file.bin").read_bytes() == made


def test_write_image_default_output(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    glimbrel.write_image(b"abc", 1)
    assert pathlib.Path("boot_img_crc32.bin").read_bytes() == expected_image(b"abc", 1)


@pytest.mark.parametrize(
    "address, error",
    [
        (-1, ValueError),
        (1 << 32, ValueError),
        (1.0, TypeError),
        ("0x08000000", TypeError),
        (None, TypeError),
        (True, TypeError),
    ],
)
def test_load_address_checked(tmp_path, address, error):
    with pytest.raises(error):
        glimbrel.pack(b"x", address)
    with pytest.raises(error):
        glimbrel.write_image(b"x", address, tmp_path / "image.bin")
    assert not (tmp_path / "image.bin").exists()


def test_payload_must_be_bytes_like():
    with pytest.raises(TypeError):
        glimbrel.pack("text", 0)


def test_failures_keep_the_earlier_file(tmp_path):
    output = tmp_path / "image.bin"
    output.write_bytes(b"earlier")
    with pytest.raises(FileNotFoundError):
        glimbrel.write_image(tmp_path / "missing.bin", 0, output)
    with pytest.raises(glimbrel.GlimbrelError) as failure:
        glimbrel.write_image(tmp_path, 0, output)  # a directory is no payload
    assert failure.value.status == glimbrel.Status.ERROR_FILE
    assert str(tmp_path) in failure.value.message
    assert output.read_bytes() == b"earlier"
    with pytest.raises(glimbrel.GlimbrelError) as failure:
        glimbrel.write_image(b"x", 0, tmp_path / "no such folder" / "image.bin")
    assert failure.value.status == glimbrel.Status.ERROR_FILE
    assert sorted(os.listdir(tmp_path)) == ["image.bin"]


def test_a_name_with_a_nul_is_refused(tmp_path):
    # C would stop at the NUL and write or read the file named before it.
    (tmp_path / "image").write_bytes(glimbrel.pack(b"x", 0))
    calls = [
        lambda: glimbrel.write_image(b"x", 0, str(tmp_path / "image\0.bin")),
        lambda: glimbrel.write_image(str(tmp_path / "image\0.bin"), 0, tmp_path / "out.bin"),
        lambda: glimbrel.inspect(str(tmp_path / "image\0.bin")),
        lambda: glimbrel.inspect(b"x", elf=str(tmp_path / "image\0.elf")),
    ]
    for call in calls:
        with pytest.raises(ValueError, match="holds a NUL character"):
            call()
    assert sorted(os.listdir(tmp_path)) == ["image"]
    assert (tmp_path / "image").read_bytes() == glimbrel.pack(b"x", 0)


@pytest.mark.skipif(sys.platform == "win32", reason="a FIFO is POSIX")
def test_calls_release_the_interpreter_lock(tmp_path):
    # The library blocks opening a FIFO until a writer comes; the writer is
    # a Python thread, which can only run if the call let go of the lock.
    fifo = tmp_path / "payload.fifo"
    os.mkfifo(fifo)
    payload = bytes(range(256)) * 64

    def feed():
        with open(fifo, "wb") as writer:
            writer.write(payload)

    call = threading.Thread(target=glimbrel.write_image, args=(fifo, 0x1000, tmp_path / "image.bin"), daemon=True)
    call.start()
    feed()
    call.join(60)
    assert not call.is_alive()
    assert (tmp_path / "image.bin").read_bytes() == expected_image(payload, 0x1000)


@pytest.mark.skipif(sys.maxsize < 1 << 32, reason="maps 2 GiB")
def test_a_payload_past_the_format_is_refused(tmp_path):
    # A sparse file maps without memory; the refusal comes before a read.
    payload = tmp_path / "payload.bin"
    with open(payload, "wb") as file:
        file.truncate(glimbrel.MAX_PAYLOAD_SIZE + 1)
    output = tmp_path / "image.bin"
    output.write_bytes(b"earlier")
    with open(payload, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        with pytest.raises(glimbrel.GlimbrelError) as failure:
            glimbrel.pack(mapped, 0)
        assert failure.value.status == glimbrel.Status.ERROR_TOO_LARGE
    with pytest.raises(glimbrel.GlimbrelError) as failure:
        glimbrel.write_image(payload, 0, output)
    assert failure.value.status == glimbrel.Status.ERROR_TOO_LARGE
    assert failure.value.message == f"'{payload}' is too large: header and payload would pass 2147483647 bytes"
    assert output.read_bytes() == b"earlier"
