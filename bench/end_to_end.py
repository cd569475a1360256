#!/usr/bin/env python3
"""Whole-run comparison of the tool, measured in one run on the same files.

1. A large payload (1 GiB by default) read from the page cache: the tool
   against `cat payload > out`, which moves the same bytes and is the floor
   for a read-everything-then-write design.
2. A 64 MiB payload: the tool against bench/pack_with_crcmod.py.

Reports the median wall time of each command, the ratios, and the tool's peak
resident memory beside the payload size. Runs alternate so that drift on a
shared machine hits every command alike. Needs Python 3 with crcmod (Debian
package python3-crcmod) for the second part.

Usage: bench/end_to_end.py [--tool build/release/glimbrel] [--size-mib 1024] [--runs 7]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run(command, cwd):
    """Wall seconds and peak resident KiB of one command."""
    start = time.perf_counter()
    process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command} failed with status {status}")
    return elapsed, usage.ru_maxrss


def write_payload(path, size):
    chunk = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for _ in range(size >> 20):
            f.write(chunk)
        f.write(chunk[: size & ((1 << 20) - 1)])


def compare(commands, runs, cwd):
    times = {name: [] for name in commands}
    memory = {name: 0 for name in commands}
    for _ in range(runs):
        for name, command in commands.items():
            elapsed, peak = run(command, cwd)
            times[name].append(elapsed)
            memory[name] = max(memory[name], peak)
    return {name: statistics.median(t) for name, t in times.items()}, memory


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", default=os.path.join(HERE, "..", "build", "release", "glimbrel"))
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--dir", default=None, help="where the payloads go (default: a temporary directory)")
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)

    with tempfile.TemporaryDirectory(dir=args.dir) as work:
        big = os.path.join(work, "payload.bin")
        size = args.size_mib << 20
        write_payload(big, size)
        run(["cat", big], work)  # into the page cache

        medians, memory = compare(
            {
                "glimbrel": [tool, big, "0x8000000"],
                "cat": ["sh", "-c", f"cat '{big}' > cat_out.bin"],
            },
            args.runs,
            work,
        )
        extra_mib = (memory["glimbrel"] * 1024 - size) / (1 << 20)
        print(f"{args.size_mib} MiB payload, median of {args.runs} runs:")
        print(f"  glimbrel {medians['glimbrel']:.3f} s, cat {medians['cat']:.3f} s, "
              f"ratio {medians['glimbrel'] / medians['cat']:.2f}x cat")
        print(f"  glimbrel peak memory: payload + {extra_mib:.1f} MiB")
        os.remove(big)

        small = os.path.join(work, "payload64.bin")
        write_payload(small, 64 << 20)
        run(["cat", small], work)
        python_dir = os.path.join(work, "python")
        os.mkdir(python_dir)
        script = os.path.join(HERE, "pack_with_crcmod.py")
        medians, _ = compare(
            {
                "glimbrel": [tool, small, "0x8000000"],
                "python": [sys.executable, script, small, "0x8000000"],
            },
            args.runs,
            work,
        )
        subprocess.run([sys.executable, script, small, "0x8000000"], cwd=python_dir, check=True)
        with open(os.path.join(work, "boot_img_crc32.bin"), "rb") as a, \
                open(os.path.join(python_dir, "boot_img_crc32.bin"), "rb") as b:
            same = a.read() == b.read()
        print("64 MiB payload, median of %d runs:" % args.runs)
        print(f"  glimbrel {medians['glimbrel']:.3f} s, python+crcmod {medians['python']:.3f} s, "
              f"glimbrel {medians['python'] / medians['glimbrel']:.1f}x faster; images identical: {same}")
        if not same:
            sys.exit("the two images differ")


if __name__ == "__main__":
    main()
