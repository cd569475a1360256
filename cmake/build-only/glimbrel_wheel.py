"""Writes the Python package's wheel for `pip install --no-index`, from
the package's sources and the dist-info the install wrote, with
glimbrel/_library_path.py naming the installed library by its absolute
path (a virtual environment's site-packages is nowhere near it). Run at
install time by GlimbrelInstallPython.cmake; prints the wheel's path.

Reproducible: the members in sorted order with one fixed time, so the
same sources give the same bytes.
"""

import argparse
import base64
import hashlib
import pathlib
import zipfile

FIXED_TIME = (1980, 1, 1, 0, 0, 0)


def record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return f"{name},sha256={digest},{len(data)}"


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", type=pathlib.Path, required=True)
    parser.add_argument("--metadata", type=pathlib.Path, required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--output-dir", type=pathlib.Path, required=True)
    arguments = parser.parse_args()

    dist_info = f"glimbrel-{arguments.version}.dist-info"
    members = {}
    for path in sorted(arguments.source.iterdir()):
        if path.suffix == ".py" or path.name == "py.typed":
            if path.name != "_library_path.py":
                members[f"glimbrel/{path.name}"] = path.read_bytes()
    members["glimbrel/_library_path.py"] = (
        "# Written with the wheel: the library of the install it came with.\n"
        f"LIBRARY = {arguments.library!r}\n"
    ).encode("utf-8")
    for path in sorted(arguments.metadata.iterdir()):
        members[f"{dist_info}/{path.name}"] = path.read_bytes()
    members[f"{dist_info}/WHEEL"] = (
        "Wheel-Version: 1.0\nGenerator: glimbrel\nRoot-Is-Purelib: true\nTag: py3-none-any\n"
    ).encode("ascii")
    record = [record_line(name, data) for name, data in members.items()]
    record.append(f"{dist_info}/RECORD,,")
    members[f"{dist_info}/RECORD"] = ("\n".join(record) + "\n").encode("utf-8")

    arguments.output_dir.mkdir(parents=True, exist_ok=True)
    wheel = arguments.output_dir / f"glimbrel-{arguments.version}-py3-none-any.whl"
    with zipfile.ZipFile(wheel, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in members.items():
            info = zipfile.ZipInfo(name, FIXED_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            archive.writestr(info, data)
    print(wheel)


if __name__ == "__main__":
    main()
