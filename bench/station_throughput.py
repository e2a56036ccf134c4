#!/usr/bin/env python3
"""Station benchmark: aggregate payload throughput of 1, 4 and 8 boxes at once.

Each box is a box-sim of protocol 3 pacing every byte at 115200 (8E1, so 11
bits a character) with the same 2 MiB flash; one `upgrade-cli upgrade` with a
--device per box writes the same Software file (machine code: the .text of
libstdc++, which packs) into every box. Measured from the station's start to
its exit, in one run:

  aggregate       payload bytes of all boxes per second of the whole run
  x one box       that figure against the one-box run (8 boxes: >= 7 wanted)
  per box         one box's payload per second / line characters per second
  packings        packings the run did (pack cache cold; then once more warm)
  host CPU        CPU seconds of the station and its line processes per box

Each run starts with an empty pack cache, so 8 identical chunks cost exactly
one packing; a last run of 8 boxes on the cache the previous one left packs
nothing.

  bench/station_throughput.py --build build [--boxes 1,4,8] [--room 524288]
"""

import argparse
import datetime
import json
import os
import platform
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import line_efficiency as le  # noqa: E402  (the flash layout and the machine code)

BAUD = 115200


def start_boxes(opts, n, flash_path, work):
    boxes = []
    for i in range(n):
        args = [opts.sim, "--protocol", "3", "--parity", "even", "--baud", str(BAUD), "--flash", flash_path,
                "--flash-out", os.path.join(work, f"out{i}.bin")]
        proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        boxes.append((proc, proc.stdout.readline().decode().strip()))
    return boxes


def stop_boxes(boxes):
    for proc, _ in boxes:
        proc.terminate()
    for proc, _ in boxes:
        proc.wait()


def station_run(opts, n, flash_path, payload_path, cache, work):
    boxes = start_boxes(opts, n, flash_path, work)
    try:
        cmd = [opts.cli, "upgrade", "--chunk", f"Software={payload_path}", "--baud", str(BAUD), "--parity", "even",
               "--json", "-q", "--config", os.path.join(work, "none.ini"), "--pack-cache", cache]
        for _, device in boxes:
            cmd += ["--device", device]
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        done = subprocess.run(cmd, capture_output=True, timeout=900)
        wall = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
    finally:
        stop_boxes(boxes)
    if done.returncode != 0:
        raise RuntimeError(f"{n} boxes: status {done.returncode}: {done.stderr.decode()[-800:]}")
    out = json.loads(done.stdout.decode())
    if n == 1:
        # One line runs without a station and prints its own result object:
        # its packings are the streams it left in the cache.
        packings = len([f for f in os.listdir(cache) if f.endswith(".lzma")]) if os.path.isdir(cache) else 0
        if os.path.basename(cache) != "cache1":
            packings = None
    else:
        packings = sum(line["packed"] for line in out["lines"])
    # The station and its line processes (box-sim is reaped after this).
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, packings, cpu


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--boxes", default="1,4,8")
    ap.add_argument("--room", type=int, default=512 * 1024, help="Software chunk room and payload size")
    opts = ap.parse_args()
    opts.cli = os.path.join(opts.build, "cli", "upgrade-cli")
    opts.sim = os.path.join(opts.build, "sim", "box-sim")
    counts = [int(x) for x in opts.boxes.split(",")]

    rng = random.Random(11)
    work = tempfile.mkdtemp(prefix="station-bench-")
    try:
        flash_path = os.path.join(work, "flash.bin")
        with open(flash_path, "wb") as f:
            f.write(le.make_flash(opts.room, rng))
        payload = le.text_section(le.MACHINE_CODE)[: opts.room]
        payload_path = os.path.join(work, "software.bin")
        with open(payload_path, "wb") as f:
            f.write(payload)
        chars_per_s = BAUD / le.BITS_PER_CHAR

        rows = []
        for n in counts:
            cache = os.path.join(work, f"cache{n}")
            wall, packings, cpu = station_run(opts, n, flash_path, payload_path, cache, work)
            rows.append((n, wall, packings, cpu, "cold"))
            print(f"{n} boxes: {wall:.1f} s", file=sys.stderr)
        if counts and max(counts) > 1:
            n = max(counts)
            wall, packings, cpu = station_run(opts, n, flash_path, payload_path, os.path.join(work, f"cache{n}"), work)
            rows.append((n, wall, packings, cpu, "warm"))

        one = next((r for r in rows if r[0] == 1), None)
        print(f"Station throughput, {datetime.date.today()}, {platform.machine()}, {os.cpu_count()} cores, "
              f"protocol 3 at {BAUD} (8E1), {len(payload) // 1024} KiB of machine code per box, one run each.")
        print()
        print("| boxes | pack cache | whole run | aggregate payload | x one box | per box / line rate | packings "
              "| CPU per box |")
        print("|---|---|---|---|---|---|---|---|")
        for n, wall, packings, cpu, cache in rows:
            aggregate = n * len(payload) / wall
            times = aggregate / (len(payload) / one[1]) if one else float("nan")
            per_box = aggregate / n / chars_per_s
            pk = "?" if packings is None else str(packings)
            print(f"| {n} | {cache} | {wall:.1f} s | {aggregate / 1024:.1f} KiB/s | {times:.2f}x | {per_box:.2f} "
                  f"| {pk} | {cpu / n:.2f} s |")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
