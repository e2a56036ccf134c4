#!/usr/bin/env python3
"""Line-efficiency benchmark: how much of the serial line the tool uses.

For each box generation and the bit rates 9600, 57600 and 115200 (8E1, so a
character is 11 bits), against box-sim pacing every byte at the line rate:

  plain download  payload bytes per second / line characters per second,
                  with incompressible data (packing declines it)
  packed          protocol 3 only: the same ratio for a slice of a shared
                  library of this machine, and its speed-up over plain
  dump            dumped bytes per second / line characters per second
  dump command    at 115200 (--command-rates): the whole `upgrade-cli dump`
                  of a Software chunk of about a minute of line time (a real
                  box's software is larger still), from process start to exit
                  (open, sync, query, dump, close), and its share of the bare
                  transfer's figure in the same run
  connect         open + sync + version and chunk query (upgrade-cli info)
  command RTT     one command and its answer with pacing off (from --trace)

Ratios hold on a loaded machine because the box, not the host, sets the pace.
Payload sizes scale with the bit rate so each transfer takes about 16 s; each
transfer runs twice (--repeat) and the better run counts.

  bench/line_efficiency.py --build build [--rates 115200] [--generations 3]
"""

import argparse
import datetime
import json
import os
import platform
import random
import re
import statistics
import struct
import subprocess
import sys
import tempfile
import time

BITS_PER_CHAR = 11  # start + 8 data + even parity + stop
SOFTWARE_ID = 0x01FE0000
BOOT_ID = 0xE3000010
CAS_KEY_ID = 0x08F70100
FLASH_SIZE = 2 * 1024 * 1024  # size code 5
MACHINE_CODE = "/usr/lib/x86_64-linux-gnu/libstdc++.so.6"
# Seconds of line time each measured transfer aims at.
TRANSFER_SECONDS = 16
# Line time of the Software chunk that the whole-command figure dumps.
COMMAND_SECONDS = 64


def crc_table():
    table = []
    for i in range(256):
        c = i << 24
        for _ in range(8):
            c = ((c << 1) ^ 0x04C11DB7) if c & 0x80000000 else (c << 1)
        table.append(c & 0xFFFFFFFF)
    return table


CRC_TABLE = crc_table()


def crc32_mpeg2(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ CRC_TABLE[((crc >> 24) ^ b) & 0xFF]
    return crc


def chunk(cid, name, version, payload, next_offset):
    """A chunk: 128-byte header then payload, CRC over everything after byte 16."""
    def field(text):
        return text.encode().ljust(16, b"\0")
    body = field(name) + field(version) + field("") + b"\xff" * 64 + payload
    head = cid.to_bytes(4, "big") + len(body).to_bytes(4, "big") + next_offset.to_bytes(4, "big")
    out = head + crc32_mpeg2(body).to_bytes(4, "big") + body
    if next_offset:
        out += b"\xff" * (next_offset - len(out))
    return out


def text_section(path):
    """The machine code of an ELF64 little-endian file (its .text section)."""
    with open(path, "rb") as f:
        elf = f.read()
    shoff, = struct.unpack_from("<Q", elf, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", elf, 0x3A)
    def section(i):
        name, _, _, _, offset, size = struct.unpack_from("<IIQQQQ", elf, shoff + i * shentsize)
        return name, offset, size
    _, stroff, _ = section(shstrndx)
    for i in range(shnum):
        name, offset, size = section(i)
        if elf[stroff + name:stroff + name + 6] == b".text\0":
            return elf[offset:offset + size]
    raise RuntimeError(f"no .text in {path}")


def make_flash(room, rng):
    """Boot, a Software chunk with `room` bytes after its header filled with
    random data (so a dump sends no blank packets), and a last Cas-Key chunk."""
    boot = chunk(BOOT_ID, "Boot", "BL-2.10", bytes(rng.getrandbits(8) for _ in range(4000)), 0x4000)
    soft = chunk(SOFTWARE_ID, "Software", "SW-1.0", rng.randbytes(room), room + 128)
    cas = chunk(CAS_KEY_ID, "CasKey", "CK-1", rng.randbytes(0xF00), 0)
    flash = boot + soft + cas
    return flash + b"\xff" * (FLASH_SIZE - len(flash))


class Box:
    def __init__(self, sim, protocol, baud, flash_path, pacing=True):
        args = [sim, "--protocol", str(protocol), "--parity", "even", "--flash", flash_path]
        if pacing:
            args += ["--baud", str(baud)]
        else:
            args += ["--no-pacing"]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.device = self.proc.stdout.readline().decode().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def cli(opts, box, baud, *args, trace=False):
    cmd = [opts.cli, "--device", box.device, "--baud", str(baud), "--parity", "even"]
    cmd += ["--trace"] if trace else ["--json", "-q"]
    start = time.monotonic()
    done = subprocess.run(cmd + list(args), capture_output=True, timeout=600)
    wall = time.monotonic() - start
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd + list(args))} failed: {done.stderr.decode()[-800:]}")
    if trace:
        return done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace"), wall
    return json.loads(done.stdout.decode()), wall


def best_ratio(opts, box, baud, *args, whole=None):
    """The best of opts.repeat runs: the box sets the pace, so anything else
    on the machine can only make a run slower, never faster. `whole`, when
    given, receives the best figure of the whole command (payload over the
    process's wall time)."""
    best = None
    for _ in range(opts.repeat):
        result, wall = cli(opts, box, baud, *args)
        ratio, item = transfer_ratio(result, baud)
        if best is None or ratio > best[0]:
            best = (ratio, item)
        if whole is not None:
            whole.append(item["size"] / wall / (baud / BITS_PER_CHAR))
    return best


def transfer_ratio(result, baud):
    """Payload bytes per second of the one chunk / characters per second."""
    item = result["chunks"][0]
    return item["size"] / item["seconds"] / (baud / BITS_PER_CHAR), item


TRACE_LINE = re.compile(r"^\s*(\d+\.\d+) ([<>])\s+\d+ \| ([0-9a-f ]+)\|")


def trace_events(text):
    events = []
    for line in text.splitlines():
        m = TRACE_LINE.match(line)
        if m:
            events.append((float(m.group(1)), m.group(2), bytes.fromhex(m.group(3))))
        elif events and re.match(r"^\s+([<>])\s+\| ([0-9a-f ]+)\|", line):
            cont = re.match(r"^\s+([<>])\s+\| ([0-9a-f ]+)\|", line)
            t, d, b = events[-1]
            events[-1] = (t, d, b + bytes.fromhex(cont.group(2)))
    return events


def command_round_trips_p3(events):
    """From the header of each command frame to the last byte of its answer
    (everything the box sends before the host's next frame)."""
    trips = []
    for i, (t, d, b) in enumerate(events):
        if d == ">" and b[:4] == b"HEAD" and len(b) > 4 and b[4] == 0:
            end = None
            for t2, d2, b2 in events[i + 1:]:
                if d2 == ">" and b2[:4] == b"HEAD":
                    break
                if d2 == "<":
                    end = t2
            if end is not None:
                trips.append(end - t)
    return trips


def command_round_trips_p2(events):
    """From the first typed character of a command to the box's answer letter
    after the echoed carriage return."""
    trips, start, typed_cr = [], None, False
    for t, d, b in events:
        if d == ">" and len(b) == 1 and start is None and 0x20 < b[0] < 0x7F:
            start, typed_cr = t, False
        elif start is not None and d == ">" and b == b"\r":
            typed_cr = True
        elif start is not None and typed_cr and d == "<" and b not in (b"\r",):
            trips.append(t - start)
            start = None
        elif start is not None and d == ">" and len(b) > 1:
            start = None
    return trips


def bench_generation(opts, gen, baud, rng, lib):
    cps = baud / BITS_PER_CHAR
    # Room of the Software chunk: about TRANSFER_SECONDS of line time.
    room = int(cps * TRANSFER_SECONDS) // 1024 * 1024
    work = tempfile.mkdtemp(prefix=f"bench-p{gen}-{baud}-")
    flash = os.path.join(work, "flash.bin")
    with open(flash, "wb") as f:
        f.write(make_flash(room, rng))
    plain = os.path.join(work, "plain.bin")
    with open(plain, "wb") as f:
        f.write(rng.randbytes(room))
    row = {"generation": f"protocol {gen}", "baud": baud, "payload KiB": room // 1024}

    box = Box(opts.sim, gen, baud, flash)
    try:
        connects = [cli(opts, box, baud, "info")[1] for _ in range(3)]
        row["connect s"] = statistics.median(connects)
        row["dump"], _ = best_ratio(opts, box, baud, "dump", "--chunk",
                                    "Software=" + os.path.join(work, "dump.bin"))
        row["plain download"], item = best_ratio(opts, box, baud, "upgrade", "--chunk", "Software=" + plain)
        if item.get("packed"):
            raise RuntimeError("random data was sent packed")
        if gen == 3:
            packed = os.path.join(work, "code.bin")
            with open(packed, "wb") as f:
                f.write(lib[:room])
            if len(lib) < room:
                raise RuntimeError(f"{MACHINE_CODE} holds less code than {room} bytes")
            ratio, item = best_ratio(opts, box, baud, "upgrade", "--chunk", "Software=" + packed)
            row["packed"] = ratio
            row["packed speed-up"] = ratio / row["plain download"]
            row["packed to"] = item["lineBytes"] / item["size"]
    finally:
        box.close()
    if baud in opts.command_rates:
        row["dump command"], row["command share"] = whole_command(opts, gen, baud, rng, work)
    return row


def whole_command(opts, gen, baud, rng, work):
    """The whole dump command against the bare transfer inside it: what the
    command costs beyond the line (process start, open, sync, query, close)."""
    room = int(baud / BITS_PER_CHAR * COMMAND_SECONDS) // 1024 * 1024
    flash = os.path.join(work, "flash-command.bin")
    with open(flash, "wb") as f:
        f.write(make_flash(room, rng))
    box = Box(opts.sim, gen, baud, flash)
    try:
        whole = []
        bare, _ = best_ratio(opts, box, baud, "dump", "--chunk",
                             "Software=" + os.path.join(work, "dump-command.bin"), whole=whole)
    finally:
        box.close()
    return max(whole), max(whole) / bare


def round_trip(opts, gen):
    """Mean command round trip with pacing off, from an upgrade's trace."""
    rng = random.Random(5)
    work = tempfile.mkdtemp(prefix=f"bench-rtt-p{gen}-")
    flash = os.path.join(work, "flash.bin")
    with open(flash, "wb") as f:
        f.write(make_flash(8192, rng))
    data = os.path.join(work, "data.bin")
    with open(data, "wb") as f:
        f.write(rng.randbytes(4096))
    box = Box(opts.sim, gen, 115200, flash, pacing=False)
    try:
        text, _ = cli(opts, box, 115200, "upgrade", "--chunk", "Software=" + data, trace=True)
    finally:
        box.close()
    events = trace_events(text)
    trips = command_round_trips_p3(events) if gen == 3 else command_round_trips_p2(events)
    return statistics.median(trips) if trips else float("nan"), len(trips)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default="build")
    p.add_argument("--rates", default="9600,57600,115200")
    p.add_argument("--generations", default="3,2")
    p.add_argument("--json", default=None, help="also write the rows as JSON here")
    p.add_argument("--repeat", type=int, default=2, help="runs per transfer; the best counts")
    p.add_argument("--command-rates", default="115200",
                   help="bit rates that also get the whole-command dump figure ('' for none)")
    opts = p.parse_args()
    opts.command_rates = {int(b) for b in opts.command_rates.split(",") if b}
    opts.cli = os.path.join(opts.build, "cli", "upgrade-cli")
    opts.sim = os.path.join(opts.build, "sim", "box-sim")
    lib = text_section(MACHINE_CODE)

    rows = []
    rtt = {}
    for gen in [int(g) for g in opts.generations.split(",")]:
        rtt[gen] = round_trip(opts, gen)
        for baud in [int(b) for b in opts.rates.split(",")]:
            row = bench_generation(opts, gen, baud, random.Random(baud * 10 + gen), lib)
            row["command RTT ms"] = rtt[gen][0]
            rows.append(row)
            print(f"  {row}", file=sys.stderr)

    def fmt(v, fmt_spec):
        return "-" if v is None else format(v, fmt_spec)

    print(f"Line efficiency, {datetime.date.today()}, machine kind \"cpp\" ({os.cpu_count()} cores, "
          f"{platform.machine()}), box-sim pacing at the line rate, 8E1, best of {opts.repeat}")
    print()
    print("| generation | bit rate | payload | plain download | packed download (speed-up) | dump | "
          "whole dump command (share of its transfer) | connect | command RTT (pacing off) |")
    print("|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        packed = "-" if "packed" not in r else f"{r['packed']:.2f} ({r['packed speed-up']:.2f}x)"
        command = "-" if "dump command" not in r else f"{r['dump command']:.3f} ({r['command share']:.3f})"
        print(f"| {r['generation']} | {r['baud']} | {r['payload KiB']} KiB | {r['plain download']:.3f} | "
              f"{packed} | {r['dump']:.3f} | {command} | "
              f"{r['connect s']:.2f} s | {r['command RTT ms']:.2f} ms |")
    if opts.json:
        with open(opts.json, "w") as f:
            json.dump(rows, f, indent=1)


if __name__ == "__main__":
    main()
