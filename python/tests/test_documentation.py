"""The python examples of doc/python.md, run as written under pytest with
a stand-in for the rig's own fixture: a flash held in memory, whose
bootloader verdict is the C checker's over the slot."""

import pathlib
import re
import subprocess
import sys
import textwrap

DOC = pathlib.Path(__file__).resolve().parents[2] / "doc" / "python.md"

RIG = textwrap.dedent(
    """
    import pytest
    import glimbrel

    class Rig:
        def __init__(self, corrupt):
            self.flash = bytearray(b"\\x5a" * 0x40000)
            self.corrupt = corrupt

        def application(self):
            return bytes(range(256)) * 40

        def erase(self, address, size):
            start = address - 0x08000000
            self.flash[start : start + size] = b"\\xff" * size
            self.slot = (start, size)

        def write(self, address, data):
            start = address - 0x08000000
            self.flash[start : start + len(data)] = data
            if self.corrupt:
                self.flash[start + 32] ^= 0x01

        def read(self, address, size):
            start = address - 0x08000000
            return memoryview(self.flash)[start : start + size]

        def reset(self):
            pass

        def boot_verdict(self):
            start, size = self.slot
            return glimbrel.inspect(bytes(self.flash[start : start + size]), slot_size=size).rules

    @pytest.fixture
    def rig(request):
        return Rig(request.config.getoption("corrupt"))

    def pytest_addoption(parser):
        parser.addoption("--corrupt", action="store_true")
    """
)


def run_examples(tmp_path, *options):
    blocks = re.findall(r"^```python\n(.*?)^```$", DOC.read_text(encoding="utf-8"), re.S | re.M)
    assert len(blocks) == 2
    (tmp_path / "conftest.py").write_text(RIG)
    for index, block in enumerate(blocks):
        (tmp_path / f"test_example_{index}.py").write_text(block)
    return subprocess.run(
        [sys.executable, "-B", "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "glimbrel.testing", *options],
        cwd=tmp_path,
        capture_output=True,
        text=True,
    )


def test_examples_pass_on_a_good_rig(tmp_path):
    run = run_examples(tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr
    assert re.search(r"^13 passed", run.stdout, re.M), run.stdout


def test_examples_catch_a_rig_that_writes_wrong(tmp_path):
    run = run_examples(tmp_path, "--corrupt")
    assert run.returncode == 1
    assert "(header field payloadCrc, header offset 32): read" in run.stdout
