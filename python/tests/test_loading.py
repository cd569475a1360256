"""How the package finds its library: GLIMBREL_LIBRARY alone when set,
with every place tried named when none loads."""

import os
import subprocess
import sys

from conftest import program


def test_a_library_not_found_names_where_it_looked(tmp_path):
    missing = str(tmp_path / "libglimbrel.so.1")
    run = subprocess.run(
        [sys.executable, "-B", "-c", "import glimbrel"],
        env=dict(os.environ, GLIMBREL_LIBRARY=missing),
        capture_output=True,
        text=True,
    )
    assert run.returncode == 1
    last = run.stderr.strip().splitlines()[-1]
    assert last.startswith(f"ImportError: glimbrel cannot load libglimbrel; tried: {missing} (")
    assert last.endswith(". Set GLIMBREL_LIBRARY to the library's path.")


def test_the_library_named_is_the_one_loaded():
    import glimbrel

    assert glimbrel._native.lib._name == os.environ["GLIMBREL_LIBRARY"]
    run = subprocess.run([program("GLIMBREL_INSPECT"), "--version"], capture_output=True, text=True)
    assert run.stdout == f"glimbrel-inspect {glimbrel.__version__}\n"
