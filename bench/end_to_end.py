#!/usr/bin/env python3
"""Whole runs of glimbrel beside programs that move the same bytes.

Usage: bench/end_to_end.py [--tool PATH] [--limit PATH] [--sizes LIST] [--rounds N]
                           [--dir DIR] [--markdown FILE] [--plot FILE] [--bench PATH]
       bench/end_to_end.py --inspect [--tool PATH] [--inspector PATH] [--inspect-size SIZE]
                           [--rounds N] [--dir DIR]

For each payload size (4 KiB, 1 MiB, 16 MiB, 256 MiB and 1 GiB by default)
this times, in one run on the same payload:

  glimbrel PAYLOAD 0x8000000        the tool
  glimbrel_design_limit PAYLOAD out the design's limit (bench/design_limit.c):
                                    the same huge-page buffer, reads to end
                                    of file, one write and rename, and
                                    nothing else: no header, no CRC
  cat PAYLOAD > out                 cat with its output opened here, no shell
  cp PAYLOAD out
  python3 bench/pack_with_crcmod.py PAYLOAD 0x8000000
                                    the same image made in Python (the
                                    interpreter running this script), with
                                    the CRC in crcmod's C extension

each twice: with a fresh output (the previous output removed, untimed, before
every run) and with the previous output left in place to be overwritten. The
payload is in the page cache (written, flushed and read once before). Every
command writes to a directory of its own in the work directory, since
glimbrel and the Python script always write boot_img_crc32.bin in theirs.

What the peers do matters for reading the ratios. The design's limit does
what glimbrel cannot do without, so glimbrel / limit is what glimbrel's own
work costs (mostly the CRC), and it is the honest reference where `cat` and
`cp` copy inside the kernel. coreutils 9.1's `cat`,
given a regular file as standard output, copies with one copy_file_range
call, and `cp` tries a reflink (FICLONE) and then copy_file_range: both copy
inside the kernel and never hold the data in user space. On btrfs or XFS the
reflink makes `cp` a metadata operation, so the file system is printed with
the results. glimbrel reads the whole payload into one buffer, computes the
CRC, and writes the image with one write to a temporary file that it renames
over the destination. So at 1 GiB the ratio against `cat` and `cp` measures
the copies through user space and the file system, not the CRC; at 4 KiB it
mostly measures process start-up. Overwriting differs too: `cat` and `cp`
truncate the old file in place, glimbrel's rename frees it.

Timing: wall time of spawning the command and reaping it (for `cat`,
opening its output is inside the window, as a shell would do it). Each round
runs every command once, the starting command rotating from round to round,
so drift on a shared machine hits all alike and each round's times can be
paired. A ratio is glimbrel's time over the peer's: the median of the
per-round ratios, with the lowest and highest per-round ratio as its spread.
Below 1x glimbrel is faster. One untimed run of each command precedes the
rounds (it loads the programs and leaves an output to overwrite).

Peak memory is ru_maxrss from wait4. Linux carries a parent's resident size
into the child's figure across exec, so a child of this Python process never
shows less than this process's own ~10 MiB. glimbrel's peak is therefore
taken in that untimed run, started from a small shell and reaped here as its
subreaper, and given as payload + the rest.

The images of glimbrel and the Python script must be byte-identical at every
size, and every command must exit 0; the run stops otherwise.

--plot FILE.svg draws, with gnuplot: (a) the CRC throughput per path against
buffer size from the Google Benchmark binary (--bench), in GiB/s (2^30
bytes/s), median of three repetitions, and (b) the end-to-end ratios per
payload size, one line per peer and output mode, bars from lowest to highest
per-round ratio. The data and the gnuplot script are written beside it;
`cd` there and run `gnuplot FILE.gp` to draw it again. Without gnuplot the
picture is skipped with a note.

--inspect times glimbrel-inspect instead, in the same way (alternating
rounds, medians of per-round ratios with their spread), on files of
--inspect-size bytes (64 MiB by default) in the page cache:

  cat DUMP > /dev/null              reading the dump and nothing else
  glimbrel-inspect --scan DUMP      the scan of a dump holding 1 MiB of data,
                                    two images of 3/8 of its size each, with
                                    erased (0xFF) stretches after each
  glimbrel-inspect IMAGE            the normal pass over an image of the
                                    dump's size: one CRC pass and the reads

Both inspector runs must exit 0 (every image valid).

Needs Linux, and crcmod with its C extension for the interpreter running this
script (Debian: python3-crcmod, so run it with /usr/bin/python3). The default
run takes about 4 minutes, plus about 2 for --plot's CRC benchmark, on an idle
15-core machine.
"""
import argparse
import ctypes
import gc
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(HERE)
TOOL_CANDIDATES = [os.path.join(REPOSITORY, "build", "release", "glimbrel")]
DEFAULT_BENCH = os.path.join(REPOSITORY, "build", "release", "bench", "glimbrel_bench")
DEFAULT_LIMIT = os.path.join(REPOSITORY, "build", "release", "bench", "glimbrel_design_limit")
LOAD_ADDRESS = "0x8000000"
IMAGE_NAME = "boot_img_crc32.bin"
HEADER_SIZE = 1024
DEFAULT_SIZES = "4K,1M,16M,256M,1G"
MODES = ("fresh", "overwrite")
PEERS = ("limit", "cat", "cp", "python+crcmod")
PEER_HEADINGS = {"limit": "vs the design's limit", "cat": "vs `cat`", "cp": "vs `cp`",
                 "python+crcmod": "vs Python + crcmod"}
KIB, MIB, GIB = 1 << 10, 1 << 20, 1 << 30
UNITS = {"": 1, "k": KIB, "kib": KIB, "m": MIB, "mib": MIB, "g": GIB, "gib": GIB}
PR_SET_CHILD_SUBREAPER = 36


@dataclass
class Command:
    name: str
    argv: list
    cwd: str
    output: str
    output_is_stdout: bool = False


@dataclass
class Block:
    """The rounds of one payload size and output mode."""
    size: int
    mode: str
    times: dict  # command name -> wall seconds, one per round, in round order
    glimbrel_peak_kib: int

    def median(self, name):
        return statistics.median(self.times[name])

    def ratios(self, peer):
        return [g / p for g, p in zip(self.times["glimbrel"], self.times[peer])]

    def ratio_summary(self, peer):
        """(median, lowest, highest) of glimbrel/peer over the rounds."""
        ratios = self.ratios(peer)
        return statistics.median(ratios), min(ratios), max(ratios)

    def extra_mib(self):
        return (self.glimbrel_peak_kib * KIB - self.size) / MIB


# --- sizes and formatting -------------------------------------------------

def parse_size(text):
    match = re.fullmatch(r"\s*(\d+)\s*([a-zA-Z]*)\s*", text)
    if not match or match.group(2).lower() not in UNITS:
        raise argparse.ArgumentTypeError(f"not a size: {text!r} (use e.g. 4096, 4K, 1M, 1G)")
    return int(match.group(1)) * UNITS[match.group(2).lower()]


def parse_sizes(text):
    return [parse_size(part) for part in text.split(",") if part.strip()]


def size_label(size):
    for unit, name in ((GIB, "GiB"), (MIB, "MiB"), (KIB, "KiB")):
        if size >= unit and size % unit == 0:
            return f"{size // unit} {name}"
    return f"{size} B"


def three_digits(value):
    """At least three significant digits without an exponent."""
    return f"{value:.2f}" if value < 10 else f"{value:.1f}" if value < 100 else f"{value:.0f}"


def format_seconds(seconds):
    return f"{three_digits(seconds * 1e3)} ms" if seconds < 1 else f"{three_digits(seconds)} s"


def format_ratio(value):
    # Python's start-up puts its ratios near 0.01 at small sizes.
    return f"{value:.2f}" if value >= 0.1 else f"{value:.3f}"


def format_ratio_summary(summary):
    median, low, high = summary
    return f"{format_ratio(median)}× ({format_ratio(low)}–{format_ratio(high)})"


def default_rounds(size):
    """Many rounds where runs take milliseconds, few where they take seconds."""
    if size <= 16 * MIB:
        return 15
    if size <= 256 * MIB:
        return 11
    return 7


# --- running commands -----------------------------------------------------

def fail(message):
    sys.exit(f"end_to_end.py: {message}")


class ImagesDiffer(Exception):
    """Raised with the work directory left in place, for a look at the images."""


def check_exit(command, status):
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        fail(f"{command.name} exited with status {code}: {' '.join(command.argv)}")


def timed_run(command):
    """Wall seconds from spawning the command to reaping it."""
    start = time.perf_counter()
    stdout = open(command.output, "wb") if command.output_is_stdout else subprocess.DEVNULL
    try:
        process = subprocess.Popen(command.argv, cwd=command.cwd, stdout=stdout)
    finally:
        if command.output_is_stdout:
            stdout.close()
    _, status, _ = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    check_exit(command, status)
    return elapsed


def become_subreaper():
    """Adopt orphaned descendants, so that own_peak_rss_kib can reap them."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        fail(f"prctl(PR_SET_CHILD_SUBREAPER): {os.strerror(ctypes.get_errno())}")


def own_peak_rss_kib(command):
    """The command's peak resident KiB, free of this process's own size.

    A small shell starts it in the background and exits; the command, now our
    child as we are its subreaper, is reaped here with its own ru_maxrss.
    """
    launcher = subprocess.run(
        ["/bin/sh", "-c", '"$@" >/dev/null & echo $!', "sh", *command.argv],
        cwd=command.cwd, stdout=subprocess.PIPE, text=True, check=True)
    _, status, usage = os.wait4(int(launcher.stdout), 0)
    check_exit(command, status)
    return usage.ru_maxrss


def remove_if_present(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def same_bytes(path_a, path_b, chunk=MIB):
    """Compared in chunks, so this process stays small (see own_peak_rss_kib)."""
    if os.path.getsize(path_a) != os.path.getsize(path_b):
        return False
    with open(path_a, "rb") as a, open(path_b, "rb") as b:
        while True:
            block_a, block_b = a.read(chunk), b.read(chunk)
            if block_a != block_b:
                return False
            if not block_a:
                return True


# --- the measurement --------------------------------------------------------

def make_commands(tool, limit, payload, work):
    script = os.path.join(HERE, "pack_with_crcmod.py")
    layout = [
        ("glimbrel", "glimbrel", [tool, payload, LOAD_ADDRESS], IMAGE_NAME, False),
        ("limit", "limit", [limit, payload], IMAGE_NAME, False),
        ("cat", "cat", ["cat", payload], "out.bin", True),
        ("cp", "cp", ["cp", payload], "out.bin", False),
        ("python+crcmod", "python", [sys.executable, script, payload, LOAD_ADDRESS], IMAGE_NAME, False),
    ]
    commands = []
    for name, directory, argv, output_name, output_is_stdout in layout:
        cwd = os.path.join(work, directory)
        os.makedirs(cwd, exist_ok=True)
        output = os.path.join(cwd, output_name)
        if name in ("cp", "limit"):
            argv = argv + [output]
        commands.append(Command(name, argv, cwd, output, output_is_stdout))
    return commands


def write_payload(path, size):
    """Random bytes, flushed to disk and read back, so that no writeback of
    the payload lands in a timed run and every read comes from the cache."""
    with open(path, "wb") as f:
        left = size
        while left:
            chunk = os.urandom(min(left, 4 * MIB))
            f.write(chunk)
            left -= len(chunk)
        f.flush()
        os.fsync(f.fileno())
    with open(path, "rb") as f:
        while f.read(4 * MIB):
            pass


def alternating_times(commands, rounds, before_each=None):
    """Each command's time in every round, the order rotating by one command a
    round so that none always runs first; before_each(command), if given,
    runs untimed before each run."""
    times = {command.name: [] for command in commands}
    # A collection inside a timed window would count against one command.
    gc.disable()
    try:
        for round_index in range(rounds):
            start = round_index % len(commands)
            for command in commands[start:] + commands[:start]:
                if before_each is not None:
                    before_each(command)
                times[command.name].append(timed_run(command))
    finally:
        gc.enable()
    return times


def measure_block(commands, size, mode, rounds):
    by_name = {command.name: command for command in commands}
    for command in commands:
        remove_if_present(command.output)
    peak_kib = own_peak_rss_kib(by_name["glimbrel"])
    for command in commands:
        if command.name != "glimbrel":
            timed_run(command)

    times = alternating_times(commands, rounds,
                              (lambda command: remove_if_present(command.output)) if mode == "fresh" else None)

    glimbrel_image, python_image = by_name["glimbrel"].output, by_name["python+crcmod"].output
    if not same_bytes(glimbrel_image, python_image):
        raise ImagesDiffer(f"{size_label(size)}, {mode} output: glimbrel's image {glimbrel_image} "
                           f"differs from the Python script's {python_image}")
    for name in ("glimbrel", "limit"):
        image = by_name[name].output
        if os.path.getsize(image) != HEADER_SIZE + size:
            raise ImagesDiffer(f"{size_label(size)}: {name}'s image {image} is not payload + {HEADER_SIZE} bytes")
    for command in commands:
        remove_if_present(command.output)
    return Block(size, mode, times, peak_kib)


def rounds_text(rounds):
    return f"{rounds} round" + ("" if rounds == 1 else "s")


def print_block(block, rounds):
    print(f"{size_label(block.size)}, {block.mode} output, {rounds_text(rounds)}:")
    print(f"  {'glimbrel':<14} {format_seconds(block.median('glimbrel')):>9}")
    for peer in PEERS:
        print(f"  {peer:<14} {format_seconds(block.median(peer)):>9}"
              f"   glimbrel/{peer} {format_ratio_summary(block.ratio_summary(peer))}")
    print(f"  glimbrel peak RSS: payload + {block.extra_mib():.1f} MiB; images identical", flush=True)


# --- the setting ------------------------------------------------------------

def file_system_of(path):
    """'type (source)' of the mount holding path, from /proc/self/mountinfo."""
    path = os.path.realpath(path)
    best_point, best = "", "unknown"
    with open("/proc/self/mountinfo") as mounts:
        for line in mounts:
            fields = line.split()
            point = re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), fields[4])
            rest = fields[fields.index("-") + 1:]
            inside = path == point or path.startswith(point.rstrip("/") + "/")
            # Equal lengths: a later mount on the same point hides the earlier.
            if inside and len(point) >= len(best_point):
                best_point, best = point, f"{rest[0]} ({rest[1]})"
    return best


def first_line(argv):
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return result.stdout.splitlines()[0] if result.stdout else "?"


def cpu_model():
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return os.uname().machine


def check_crcmod():
    """Without its C extension crcmod is pure Python and some 100x slower."""
    probe = subprocess.run([sys.executable, "-c", "from crcmod.crcmod import _usingExtension; print(_usingExtension)"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if probe.returncode != 0 or probe.stdout.strip() != "True":
        fail(f"{sys.executable} has no crcmod with its C extension; "
             "install python3-crcmod and run this with /usr/bin/python3")


def describe_setting(work):
    return {
        "cpu": f"{cpu_model()}, {os.cpu_count()} CPUs",
        "kernel": f"Linux {os.uname().release}",
        "file system": file_system_of(work),
        "work directory": work,
        "cat": first_line(["cat", "--version"]),
        "python": f"{sys.executable} {sys.version.split()[0]}",
    }


# --- Markdown ---------------------------------------------------------------

def rounds_caption(blocks, rounds_of):
    groups = {}
    for size in dict.fromkeys(block.size for block in blocks):
        groups.setdefault(rounds_of(size), []).append(size_label(size))
    return "; ".join(f"{rounds_text(rounds)} at {', '.join(labels)}" for rounds, labels in groups.items())


def write_markdown(path, blocks, rounds_of, setting):
    lines = [
        f"`bench/end_to_end.py`, {rounds_caption(blocks, rounds_of)}; payload in the page cache, "
        f"output on {setting['file system']}; {setting['kernel']}; {setting['cat']}; "
        f"{setting['cpu']}. Times are glimbrel's median wall time; a ratio is glimbrel's time over "
        "the other command's, the median of the per-round ratios with the lowest and highest in "
        "brackets (below 1× glimbrel is faster). Fresh: the output removed before each run; "
        "overwrite: the previous output left in place.",
        "",
        "| Payload | Output | glimbrel | " + " | ".join(PEER_HEADINGS[peer] for peer in PEERS)
        + " | glimbrel peak RSS |",
        "|---|---|---:|" + "---:|" * len(PEERS) + "---:|",
    ]
    for block in blocks:
        ratios = " | ".join(format_ratio_summary(block.ratio_summary(peer)) for peer in PEERS)
        lines.append(f"| {size_label(block.size)} | {block.mode} | {format_seconds(block.median('glimbrel'))} "
                     f"| {ratios} | payload + {block.extra_mib():.1f} MiB |")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


# --- the CRC benchmark and the picture --------------------------------------

def run_crc_benchmark(bench):
    """{'crc32/vpclmul': {size: GiB/s}, ...}: medians of three repetitions."""
    print(f"CRC throughput per path from {bench} ...", flush=True)
    result = subprocess.run(
        [bench, "--benchmark_format=json", "--benchmark_filter=-accumulator",
         "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        fail(f"{bench} failed:\n{result.stderr}")
    series = {}
    for entry in json.loads(result.stdout)["benchmarks"]:
        if entry.get("error_occurred") or entry.get("aggregate_name") != "median":
            continue
        family, size = entry["run_name"].rsplit("/", 1)
        # bytes_per_second is in bytes per second; the axis is in GiB/s.
        series.setdefault(family, {})[int(size)] = entry["bytes_per_second"] / GIB
    return series


def write_table(path, heading, rows):
    with open(path, "w") as f:
        f.write("# " + " ".join(heading) + "\n")
        for row in rows:
            f.write(" ".join(row) + "\n")


def size_axis(sizes):
    """Log-2 x axis labelled by size, with room so the end labels are drawn."""
    return ["set logscale x 2", f"set xrange [{min(sizes) / 1.4}:{max(sizes) * 1.4}]",
            "set xtics (" + ", ".join(f'"{size_label(size)}" {size}' for size in sizes) + ")"]


def crc_panel(data_name, series):
    sizes = sorted({size for values in series.values() for size in values})
    families = list(series)
    heading = ["size_bytes"] + [family.replace("/", "_") for family in families]
    rows = [[str(size)] + [f"{series[family][size]:.4f}" if size in series[family] else "?" for family in families]
            for size in sizes]
    plots = []
    for column, family in enumerate(families, start=2):
        kind, name = family.split("/", 1)
        # Other libraries dashed, so glimbrel's own paths stand out.
        title, dash = (name, 1) if kind == "crc32" else (f"{name} ({kind})", 2)
        plots.append(f"'{data_name}' using 1:{column} with linespoints dt {dash} title '{title}'")
    script = [
        "set title 'CRC-32/MPEG-2 throughput per path (Google Benchmark, median of 3 repetitions)'",
        *size_axis(sizes), "unset logscale y", "set yrange [0:*]",
        "set xlabel 'buffer size'", "set ylabel 'GiB/s (2^30 bytes per second)'",
        "plot " + ", ".join(plots),
    ]
    return heading, rows, script


def ratio_panel(data_name, blocks):
    sizes = sorted({block.size for block in blocks})
    by_key = {(block.size, block.mode): block for block in blocks}
    modes = [mode for mode in MODES if any(block.mode == mode for block in blocks)]
    heading, plots, column = ["size_bytes"], [], 2
    for mode in modes:
        for colour, peer in enumerate(PEERS, start=1):
            heading += [f"{peer}_{mode}", f"{peer}_{mode}_lowest", f"{peer}_{mode}_highest"]
            dash = 1 if mode == "fresh" else 2
            plots.append(f"'{data_name}' using 1:{column}:{column + 1}:{column + 2} with yerrorlines "
                         f"lc {colour} dt {dash} title 'vs {peer}, {mode} output'")
            column += 3
    rows = []
    for size in sizes:
        row = [str(size)]
        for mode in modes:
            for peer in PEERS:
                block = by_key.get((size, mode))
                row += [f"{value:.4f}" for value in block.ratio_summary(peer)] if block else ["?"] * 3
        rows.append(row)
    script = [
        "set title 'glimbrel time / peer time (median of per-round ratios, bars: lowest to highest)'",
        *size_axis(sizes), "set logscale y", "set yrange [*:*]",
        "set xlabel 'payload size'", "set ylabel 'glimbrel / peer (log scale)'",
        "plot " + ", ".join(plots) + ", 1 with lines lc 'gray' notitle",
    ]
    return heading, rows, script


def draw(plot_path, blocks, crc_series):
    """Writes the data and the gnuplot script beside plot_path, then draws it."""
    directory = os.path.dirname(os.path.abspath(plot_path))
    stem = os.path.splitext(os.path.basename(plot_path))[0]
    panels = []
    if crc_series:
        panels.append(crc_panel(f"{stem}_crc_throughput.dat", crc_series))
    panels.append(ratio_panel(f"{stem}_end_to_end.dat", blocks))
    data_names = [f"{stem}_crc_throughput.dat"] * bool(crc_series) + [f"{stem}_end_to_end.dat"]
    script = [
        "# Paths are relative so the files can move together: run gnuplot from this directory.",
        f"set terminal svg size 1100,{450 * len(panels)} dynamic noenhanced font 'sans,12' background 'white'",
        f"set output '{os.path.basename(plot_path)}'",
        "set datafile missing '?'", "set grid", "set pointsize 0.8", "set key below",
        # Fixed margins keep the two panels' x axes the same width.
        "set lmargin 10", "set rmargin 4",
        f"set multiplot layout {len(panels)},1",
    ]
    for data_name, (heading, rows, panel_script) in zip(data_names, panels):
        write_table(os.path.join(directory, data_name), heading, rows)
        script += panel_script
    script.append("unset multiplot")
    script_path = os.path.join(directory, f"{stem}.gp")
    with open(script_path, "w") as f:
        f.write("\n".join(script) + "\n")
    if shutil.which("gnuplot") is None:
        print(f"gnuplot not found: no picture; data and {script_path} written for later")
        return
    subprocess.run(["gnuplot", os.path.basename(script_path)], cwd=directory, check=True)
    print(f"picture: {plot_path} (data and script beside it)")


# --- the inspector --------------------------------------------------------

INSPECT_PEERS = (("scan", "cat"), ("inspect", "cat"), ("scan", "inspect"))


def pack_payload(tool, work, name, size):
    """An image of `size` random payload bytes made by glimbrel, as bytes."""
    cwd = os.path.join(work, name)
    os.makedirs(cwd, exist_ok=True)
    payload = os.path.join(cwd, "payload.bin")
    with open(payload, "wb") as f:
        f.write(os.urandom(size))
    subprocess.run([tool, payload, LOAD_ADDRESS], cwd=cwd, stdout=subprocess.DEVNULL, check=True)
    with open(os.path.join(cwd, IMAGE_NAME), "rb") as f:
        image = f.read()
    shutil.rmtree(cwd)
    return image


def write_cached(path, parts):
    """The file of `parts`, flushed and read once, so that every timed read
    comes from the page cache."""
    with open(path, "wb") as f:
        for part in parts:
            f.write(part)
        f.flush()
        os.fsync(f.fileno())
    with open(path, "rb") as f:
        while f.read(4 * MIB):
            pass


def measure_inspector(tool, inspector, work, size, rounds):
    """Rounds of cat > /dev/null, --scan DUMP and the pass over IMAGE."""
    work = os.path.abspath(work)
    quarter = size // 8 * 3
    first = pack_payload(tool, work, "first", quarter - HEADER_SIZE)
    second = pack_payload(tool, work, "second", quarter - HEADER_SIZE)
    data = os.urandom(MIB)
    dump = os.path.join(work, "dump.bin")
    write_cached(dump, [data, first, b"\xff" * (size // 2 - MIB - len(first)), second,
                        b"\xff" * (size - size // 2 - len(second))])
    image = os.path.join(work, "image.bin")
    write_cached(image, [pack_payload(tool, work, "image", size - HEADER_SIZE)])
    commands = [Command("cat", ["cat", dump], work, os.devnull, True),
                Command("scan", [inspector, "--scan", dump], work, os.devnull),
                Command("inspect", [inspector, image], work, os.devnull)]
    for command in commands:
        timed_run(command)
    times = alternating_times(commands, rounds)
    print(f"glimbrel-inspect, {size_label(size)}, {rounds_text(rounds)}:")
    for command in commands:
        print(f"  {command.name:<8} {format_seconds(statistics.median(times[command.name])):>9}   "
              f"{' '.join(command.argv[:1] + [os.path.basename(a) for a in command.argv[1:]])}")
    for name, peer in INSPECT_PEERS:
        ratios = [a / b for a, b in zip(times[name], times[peer])]
        summary = statistics.median(ratios), min(ratios), max(ratios)
        print(f"  {name}/{peer} {format_ratio_summary(summary)}")


# --- main -------------------------------------------------------------------

def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", metavar="PATH", help="glimbrel to measure (default: the release build)")
    parser.add_argument("--limit", metavar="PATH", help="the design's limit to measure beside it "
                        "(default: build/release/bench/glimbrel_design_limit)")
    parser.add_argument("--sizes", metavar="LIST", type=parse_sizes, default=parse_sizes(DEFAULT_SIZES),
                        help=f"payload sizes, bytes or with K, M, G (default {DEFAULT_SIZES})")
    parser.add_argument("--rounds", metavar="N", type=int,
                        help="rounds at every size (default: 15 up to 16 MiB, 11 up to 256 MiB, 7 above)")
    parser.add_argument("--dir", metavar="DIR", help="where payloads and outputs go, which sets the file system "
                        "measured (default: a temporary directory)")
    parser.add_argument("--markdown", metavar="FILE", help="write the results as a Markdown table")
    parser.add_argument("--plot", metavar="FILE", help="draw the figures into this SVG with gnuplot")
    parser.add_argument("--bench", metavar="PATH", help="Google Benchmark binary for --plot's CRC throughput "
                        "(default: build/release/bench/glimbrel_bench when built)")
    parser.add_argument("--inspect", action="store_true", help="time glimbrel-inspect instead: --scan of a dump "
                        "and the pass over an image, beside cat > /dev/null")
    parser.add_argument("--inspector", metavar="PATH", help="glimbrel-inspect to measure (default: the release "
                        "build's)")
    parser.add_argument("--inspect-size", metavar="SIZE", type=parse_size, default=64 * MIB,
                        help="the dump's and the image's size for --inspect (default 64M)")
    args = parser.parse_args()
    if args.inspect_size < 4 * MIB:
        parser.error("--inspect-size must be at least 4M")
    if args.rounds is not None and args.rounds < 1:
        parser.error("--rounds must be at least 1")
    if not args.sizes:
        parser.error("--sizes names no size")
    # Found out now rather than after the whole measurement.
    for option, path in (("--markdown", args.markdown), ("--plot", args.plot)):
        if path and not os.path.isdir(os.path.dirname(os.path.abspath(path))):
            parser.error(f"{option}: no directory for {path}")
    return args


def find_tool(requested):
    candidates = [requested] if requested else TOOL_CANDIDATES
    for candidate in candidates:
        if os.access(candidate, os.X_OK):
            return os.path.abspath(candidate)
    fail(f"no glimbrel at {' or '.join(candidates)}; build it (cmake --workflow --preset test) or give --tool")


def find_limit(requested):
    candidate = requested or DEFAULT_LIMIT
    if os.access(candidate, os.X_OK):
        return os.path.abspath(candidate)
    fail(f"no design limit at {candidate}; build it (cmake --workflow --preset test, with Google Benchmark "
         "installed) or give --limit")


def find_bench(requested, plotting):
    if requested:
        if not os.access(requested, os.X_OK):
            fail(f"no benchmark binary at {requested}")
        return os.path.abspath(requested)
    if plotting and os.access(DEFAULT_BENCH, os.X_OK):
        return DEFAULT_BENCH
    if plotting:
        print(f"note: no {DEFAULT_BENCH}: the picture gets no CRC throughput panel")
    return None


def main():
    args = parse_arguments()
    if not sys.platform.startswith("linux"):
        fail("needs Linux (copy_file_range, ru_maxrss in KiB, a subreaper)")
    tool = find_tool(args.tool)
    if args.inspect:
        inspector = args.inspector or os.path.join(os.path.dirname(tool), "glimbrel-inspect")
        if not os.access(inspector, os.X_OK):
            fail(f"no glimbrel-inspect at {inspector}; build it or give --inspector")
        work = tempfile.mkdtemp(dir=args.dir, prefix="glimbrel-e2e-")
        try:
            print(f"glimbrel-inspect: {inspector}")
            for key, value in describe_setting(work).items():
                print(f"{key}: {value}")
            print()
            measure_inspector(tool, inspector, work, args.inspect_size, args.rounds or default_rounds(args.inspect_size))
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return
    limit = find_limit(args.limit)
    bench = find_bench(args.bench, bool(args.plot))
    check_crcmod()
    become_subreaper()

    def rounds_of(size):
        return args.rounds or default_rounds(size)

    blocks = []
    work = tempfile.mkdtemp(dir=args.dir, prefix="glimbrel-e2e-")
    keep_work = False
    try:
        setting = describe_setting(work)
        print(f"glimbrel: {tool}")
        print(f"design limit: {limit}")
        for key, value in setting.items():
            print(f"{key}: {value}")
        print()
        payload = os.path.join(work, "payload.bin")
        commands = make_commands(tool, limit, payload, work)
        for size in args.sizes:
            write_payload(payload, size)
            for mode in MODES:
                block = measure_block(commands, size, mode, rounds_of(size))
                print_block(block, rounds_of(size))
                blocks.append(block)
            os.remove(payload)
    except ImagesDiffer as error:
        keep_work = True
        fail(f"{error}; the payload and the images are kept in {work}")
    finally:
        if not keep_work:
            shutil.rmtree(work, ignore_errors=True)

    if args.markdown:
        write_markdown(args.markdown, blocks, rounds_of, setting)
        print(f"table: {args.markdown}")
    if args.plot:
        draw(args.plot, blocks, run_crc_benchmark(bench) if bench else None)


if __name__ == "__main__":
    main()
