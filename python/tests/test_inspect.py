"""glimbrel.inspect, scan and compare: to_dict() is what the built
glimbrel-inspect --json prints for the same bytes and options, on the
kinds of report the inspector's own tests make; the accessors; the errors
with the program's messages."""

import json
import os
import pathlib
import subprocess
import struct
import sys
import zlib

import pytest
from conftest import elf_program, inspect_json, program

import glimbrel

PAYLOAD = bytes((index * 7 + 3) & 0xFF for index in range(1001))
IMAGE = glimbrel.pack(PAYLOAD, 0x08000000)


def with_word(image: bytes, index: int, value: int) -> bytes:
    return image[: 4 * index] + struct.pack("<I", value) + image[4 * index + 4 :]


# name: (file bytes, command-line options, keyword arguments)
IMAGE_CASES = {
    "valid": (IMAGE, [], {}),
    "zlib's CRC stored": (with_word(IMAGE, 8, zlib.crc32(PAYLOAD + b"\0\0\0")), [], {}),
    "magic and reserved word": (with_word(with_word(IMAGE, 0, 0x49484452), 6, 7), [], {}),
    "shorter than a header": (IMAGE[:100], [], {}),
    "payload cut short": (IMAGE[:-10], [], {}),
    "bytes after the payload": (IMAGE + b"\0\0", [], {}),
    "in its slot": (IMAGE + b"\xff" * 3000, ["--slot-size", "4096"], {"slot_size": 4096}),
    "slot of zeros, one byte set": (
        IMAGE + b"\0" * 1000 + b"\x01" + b"\0" * 1999,
        ["--slot-size", "4096", "--fill", "0x00"],
        {"slot_size": 4096, "fill": 0},
    ),
    "past its slot": (IMAGE, ["--slot-size", "1536"], {"slot_size": 1536}),
    "at an offset": (b"\xff" * 512 + IMAGE, ["--offset", "512"], {"offset": 512}),
    "erased slot": (b"\xff" * 4096, ["--slot-size", "4096"], {"slot_size": 4096}),
    "header elsewhere": (b"\xff" * 256 + IMAGE, [], {}),
    # prog.elf (below) loads PAYLOAD at 0x08000000.
    "its program": (IMAGE, ["--elf", "prog.elf"], {"elf": "prog.elf"}),
    "another program's bytes": (IMAGE[:-1] + b"\x00", ["--elf", "prog.elf"], {"elf": "prog.elf"}),
    "packed for another address": (
        glimbrel.pack(PAYLOAD, 0x08001000),
        ["--elf", "prog.elf"],
        {"elf": "prog.elf"},
    ),
}

DUMP = IMAGE + b"\xff" * 3000 + with_word(IMAGE, 1, 0x08010000)[:-1] + b"\x01" + b"\0" * 2000
SCAN_CASES = {
    "two images": (DUMP, [], {}),
    "erased value given": (DUMP, ["--fill", "0xFF"], {"fill": 0xFF}),
    "from an offset": (DUMP, ["--offset", str(len(IMAGE))], {"offset": len(IMAGE)}),
    "blank": (b"\xff" * 8192, [], {}),
}

COMPARE_CASES = {
    "equal": (IMAGE, IMAGE, [], {}),
    "load address": (IMAGE, with_word(IMAGE, 1, 0x08004000), [], {}),
    "payload byte": (IMAGE, IMAGE[:-1] + b"\x00", [], {}),
    "lengths": (IMAGE, IMAGE[:-100], [], {}),
    "in a slot": (IMAGE, IMAGE + b"\xff" * 100, ["--slot-size", str(len(IMAGE) + 100)], {"slot_size": len(IMAGE) + 100}),
    "against the program": (IMAGE, IMAGE[:-1] + b"\x00", ["--elf", "prog.elf"], {"elf": "prog.elf"}),
}


def write_program(folder):
    (folder / "prog.elf").write_bytes(elf_program(PAYLOAD, 0x08000000))


@pytest.mark.parametrize("case", IMAGE_CASES)
def test_inspect_is_the_programs_json(tmp_path, monkeypatch, case):
    data, options, keywords = IMAGE_CASES[case]
    (tmp_path / "image.bin").write_bytes(data)
    write_program(tmp_path)
    expected = inspect_json([*options, "image.bin"], tmp_path)
    monkeypatch.chdir(tmp_path)
    report = glimbrel.inspect("image.bin", **keywords)
    assert report.to_dict() == expected
    assert report.valid == expected["valid"] == (report.rules == 0 and not expected["problems"])
    assert glimbrel.inspect(bytearray(data), **keywords).to_dict() == dict(expected, image=None)


@pytest.mark.parametrize("case", SCAN_CASES)
def test_scan_is_the_programs_json(tmp_path, monkeypatch, case):
    data, options, keywords = SCAN_CASES[case]
    (tmp_path / "dump.bin").write_bytes(data)
    expected = inspect_json([*options, "--scan", "dump.bin"], tmp_path)
    monkeypatch.chdir(tmp_path)
    assert glimbrel.scan("dump.bin", **keywords).to_dict() == expected
    assert glimbrel.scan(memoryview(data), **keywords).to_dict() == dict(expected, image=None)


@pytest.mark.parametrize("case", COMPARE_CASES)
def test_compare_is_the_programs_json(tmp_path, monkeypatch, case):
    other, image, options, keywords = COMPARE_CASES[case]
    write_program(tmp_path)
    (tmp_path / "other.bin").write_bytes(other)
    (tmp_path / "image.bin").write_bytes(image)
    expected = inspect_json([*options, "--compare", "other.bin", "image.bin"], tmp_path)
    monkeypatch.chdir(tmp_path)
    report = glimbrel.compare("other.bin", "image.bin", **keywords)
    assert report.to_dict() == expected
    assert report.valid == expected["equal"]
    assert glimbrel.compare(other, image, **keywords).to_dict() == dict(expected, image=None, other=None)


def test_report_accessors():
    wrong = zlib.crc32(PAYLOAD + b"\0\0\0")
    report = glimbrel.inspect(with_word(IMAGE, 8, wrong))
    assert not report.valid and not report
    assert report.fields == {
        "magic": 0x52444849,
        "loadAddress": 0x08000000,
        "fixedOneA": 1,
        "payloadSize": 1001,
        "fixedOneB": 1,
        "payloadOffset": 1024,
        "reservedA": 0,
        "reservedB": 0,
        "payloadCrc": wrong,
    }
    assert [(p.check, p.rule) for p in report.problems] == [("payloadCrc", "BOOT_CHECK_CRC")]
    assert report.problems[0].found == f"0x{wrong:08X}"
    assert report.hint is not None and report.hint == report.to_dict()["hint"]
    assert report.hints[0] == report.hint
    assert report.rules == 0x80
    assert report.text.startswith("image: ")
    assert json.loads(report.json) == report.to_dict()
    good = glimbrel.inspect(IMAGE)
    assert good.valid and good.problems == () and good.hint is None
    assert glimbrel.inspect(IMAGE[:10]).fields is None


def program_error(arguments, cwd) -> str:
    run = subprocess.run([program("GLIMBREL_INSPECT"), "--json", *arguments], cwd=cwd, capture_output=True)
    assert run.returncode == 2
    return json.loads(run.stdout)["error"]


def test_errors_carry_the_programs_messages(tmp_path, monkeypatch):
    (tmp_path / "image.bin").write_bytes(IMAGE)
    monkeypatch.chdir(tmp_path)
    with pytest.raises(FileNotFoundError) as missing:
        glimbrel.inspect("nothere")
    assert str(missing.value.strerror) == program_error(["nothere"], tmp_path)
    with pytest.raises(FileNotFoundError):
        glimbrel.compare("nothere", "image.bin")
    with pytest.raises((ValueError, glimbrel.GlimbrelError)) as beyond:
        glimbrel.inspect("image.bin", offset=len(IMAGE) + 1)
    assert str(beyond.value) == program_error(["--offset", str(len(IMAGE) + 1), "image.bin"], tmp_path)
    with pytest.raises(glimbrel.GlimbrelError) as no_program:
        glimbrel.inspect("image.bin", elf="image.bin")
    assert no_program.value.status == glimbrel.Status.ERROR_PROGRAM
    assert no_program.value.message == program_error(["--elf", "image.bin", "image.bin"], tmp_path)
    with pytest.raises(ValueError) as beyond:
        glimbrel.inspect("image.bin", slot_size=4096)
    assert str(beyond.value) == program_error(["--slot-size", "4096", "image.bin"], tmp_path)


@pytest.mark.parametrize(
    "keywords, error",
    [
        ({"offset": -1}, ValueError),
        ({"offset": "0"}, TypeError),
        ({"slot_size": 0}, ValueError),
        ({"fill": 0}, ValueError),  # fill without a slot, as the program's misuse
        ({"slot_size": 4096, "fill": 256}, ValueError),
        ({"elf": 3}, TypeError),
    ],
)
def test_misuse(keywords, error):
    with pytest.raises(error):
        glimbrel.inspect(IMAGE, **keywords)


def test_invalid_is_no_exception():
    assert glimbrel.inspect(b"").valid is False


@pytest.mark.skipif(sys.platform == "win32", reason="Windows names are Unicode")
def test_a_name_that_is_not_utf8(tmp_path, monkeypatch):
    name = b"image\xff.bin"
    (tmp_path / os.fsdecode(name)).write_bytes(IMAGE)
    run = subprocess.run([program("GLIMBREL_INSPECT"), "--json", name], cwd=tmp_path, capture_output=True)
    expected = json.loads(run.stdout)
    assert expected["imageBase64"] is not None
    monkeypatch.chdir(tmp_path)
    assert glimbrel.inspect(os.fsdecode(name)).to_dict() == expected
    report = glimbrel.inspect(pathlib.Path(os.fsdecode(name)))
    assert report.to_dict() == expected
    assert report.text.startswith("image: image\\xff.bin\n")
