"""glimbrel.testing: every broken image trips exactly its rule in the C
checker, the rules all covered; assert_flash_matches' messages; the
pytest plugin as a rig's suite uses it."""

import os
import subprocess
import sys
import textwrap

import pytest

import glimbrel
from glimbrel.testing import RULES, assert_flash_matches, broken_images

IMAGE = glimbrel.pack(bytes(range(256)) * 4 + b"\x01\x02\x03", 0x08000000)


@pytest.mark.parametrize(
    "image, slot_size, fill",
    [(IMAGE, None, 0xFF), (glimbrel.pack(b"", 0), None, 0xFF), (IMAGE, 8192, 0xFF), (IMAGE, len(IMAGE), 0x00)],
    ids=["image", "empty payload", "slot", "full slot erased to zero"],
)
def test_each_case_trips_exactly_its_rule(image, slot_size, fill):
    cases = list(broken_images(image, slot_size=slot_size, fill=fill))
    for case in cases:
        if slot_size is not None:
            assert len(case.data) == slot_size, case.name
        report = glimbrel.inspect(case.data, slot_size=slot_size, fill=fill)
        # glimbrel_report_rules: the bits boot_check itself returns.
        assert report.rules == case.rule, f"{case.name}: {report.rules:#x} != {case.rule:#x}"
        assert case.rule_name == glimbrel.rule_name(case.rule)
    assert len({case.name for case in cases}) == len(cases)
    assert {case.rule for case in cases} == set(RULES.values())


def test_rules_are_the_checkers():
    assert RULES == {
        "BOOT_CHECK_TRUNCATED": 0x01,
        "BOOT_CHECK_MAGIC": 0x02,
        "BOOT_CHECK_FIXED_ONE_A": 0x04,
        "BOOT_CHECK_FIXED_ONE_B": 0x08,
        "BOOT_CHECK_PAYLOAD_OFFSET": 0x10,
        "BOOT_CHECK_RESERVED": 0x20,
        "BOOT_CHECK_ZERO_FILL": 0x40,
        "BOOT_CHECK_CRC": 0x80,
    }


@pytest.mark.parametrize(
    "rule, name", [(0x80, "BOOT_CHECK_CRC"), (0x100, None), (0, None), (0x80 | 1 << 32, None), (-0x80, None)]
)
def test_rule_name(rule, name):
    assert glimbrel.rule_name(rule) == name


def test_broken_images_needs_a_valid_image_that_fits():
    with pytest.raises(ValueError):
        next(broken_images(IMAGE[:-1]))
    with pytest.raises(ValueError):
        next(broken_images(IMAGE, slot_size=len(IMAGE) - 1))


@pytest.mark.parametrize("wrong", [len(IMAGE), "IHDR", [0x49, 0x48], None], ids=repr)
def test_helpers_take_only_bytes_like_objects(wrong):
    # bytes() would make zeros of a size and bytes of a list of numbers.
    with pytest.raises(TypeError, match=f"readback must be a bytes-like object, not {type(wrong).__name__}"):
        assert_flash_matches(wrong, IMAGE)
    with pytest.raises(TypeError, match=f"image must be a bytes-like object, not {type(wrong).__name__}"):
        assert_flash_matches(IMAGE, wrong)
    with pytest.raises(TypeError, match=f"image must be a bytes-like object, not {type(wrong).__name__}"):
        next(broken_images(wrong))


def changed(data: bytes, changes: dict) -> bytes:
    buffer = bytearray(data)
    for offset, value in changes.items():
        buffer[offset] = value
    return bytes(buffer)


SLOT = IMAGE + b"\xff" * 100
FLASH_CASES = [
    # (readback, keywords, message)
    (
        changed(IMAGE, {4: 0x10, 6: 0x01}),
        {},
        "flash differs at readback offset 0x4 (header field loadAddress, header offset 4): "
        "read 0x10, expected 0x00; 2 of 2051 bytes differ",
    ),
    (
        changed(IMAGE, {40: 0xFF}),
        {},
        "flash differs at readback offset 0x28 (the header's zero fill, header offset 40): "
        "read 0xff, expected 0x00; 1 of 2051 bytes differ",
    ),
    (
        changed(IMAGE, {1024 + 300: 0x00, 2050: 0x00}),
        {},
        "flash differs at readback offset 0x52c (payload offset 300): read 0x00, expected 0x2c; 2 of 2051 bytes differ",
    ),
    (
        IMAGE[:-3],
        {},
        "flash differs at readback offset 0x800 (payload offset 1024): the readback ends there (2048 bytes), "
        "3 short of the expected end; 3 of 2051 bytes differ",
    ),
    (
        b"\x00" * 16 + changed(SLOT, {len(IMAGE) + 7: 0x00}),
        {"offset": 16, "slot_size": len(SLOT)},
        "flash differs at readback offset 0x81a (the slot after the image, slot offset 2058): "
        "read 0x00, expected 0xff; 1 of 2151 bytes differ",
    ),
]


@pytest.mark.parametrize(
    "readback, keywords, message", FLASH_CASES, ids=["header field", "zero fill", "payload", "short", "slot rest"]
)
def test_assert_flash_matches_says_where(readback, keywords, message):
    with pytest.raises(AssertionError) as failure:
        assert_flash_matches(readback, IMAGE, **keywords)
    assert str(failure.value) == message


def test_assert_flash_matches_accepts_a_match():
    assert_flash_matches(IMAGE, IMAGE)
    assert_flash_matches(memoryview(b"\0" * 8 + SLOT + b"rest"), IMAGE, offset=8, slot_size=len(SLOT))
    assert_flash_matches(IMAGE + b"\0" * 10, bytearray(IMAGE), slot_size=len(IMAGE) + 10, fill=0)


def test_plugin_in_a_rigs_suite(tmp_path):
    (tmp_path / "test_rig.py").write_text(
        textwrap.dedent(
            """
            from glimbrel.testing import assert_flash_matches

            def test_fixtures(glimbrel_image, glimbrel_image_file):
                image = glimbrel_image(b"abc", 0x1000)
                assert glimbrel_image_file(b"abc", 0x1000).read_bytes() == image

            def test_readback_differs(glimbrel_image):
                image = glimbrel_image(b"abc", 0x1000)
                assert_flash_matches(image[:-1] + b"x", image)
            """
        )
    )
    run = subprocess.run(
        [sys.executable, "-B", "-m", "pytest", "-p", "glimbrel.testing", "-p", "no:cacheprovider", "test_rig.py"],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        env=dict(os.environ, PYTEST_ADDOPTS=""),
    )
    assert run.returncode == 1, run.stdout + run.stderr
    assert "1 failed, 1 passed" in run.stdout
    # pytest's report points at the rig's line, not inside the helper.
    assert "assert_flash_matches(image[:-1] + b\"x\", image)" in run.stdout
    assert (
        "AssertionError: flash differs at readback offset 0x402 (payload offset 2): "
        "read 0x78, expected 0x63; 1 of 1027 bytes differ" in run.stdout
    )
    assert "glimbrel/testing.py" not in run.stdout
