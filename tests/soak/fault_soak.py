#!/usr/bin/env python3
"""Fault soak: repeated upgrades and dumps through upgrade-cli against box-sim
of both generations while the box misbehaves, with every outcome checked
against the box's flash.

Each run starts a fresh box-sim (pacing off unless --pacing) with random or
targeted faults, or cancels the CLI at a random moment. Every run is made
twice with the same faults on a fresh box: once with --retries 0 and once
with --retries N (2 unless told), so the table shows what retrying buys.
The box's event log says when each fault fired against the burn; a run
whose faults all fired before the first "burn" command is one a retry may
recover, a run with a fault from the burn on is counted apart. Each outcome
is classified:

  recovered        success reported and the flash (or the dump file) is right
  failed cleanly   failure reported with a result code (or 130 after a cancel,
                   or ended by the cancel's SIGINT before the box took anything)
  SILENT CORRUPT   success reported but the flash or the dump is wrong
  hang             the CLI did not end, not even after being cancelled
  other            a crash or an exit status the CLI does not document

A box that falls silent in the middle of a download or a dump is given up on
only after 120 s without progress, longer than the watchdog waits, so such a
run is cancelled by the watchdog like an impatient user would; it counts as
"waited, cancelled" when the CLI then ends with 130, and as a hang when it does not end at all.

Short form (CI):   fault_soak.py --build build               (about two minutes)
Long form (hand):  SOAK_RUNS=1000 fault_soak.py --build build --long
Exit status 1 on any silent corruption, hang or other outcome, in either
run: a retry after the burn started or after a cancel, or a second burn in
one run, count as other.
"""

import argparse
import concurrent.futures
import json
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

SOFTWARE_ID = 0x01FE0000
CAS_KEY_ID = 0x08F70100
CHUNK_HEADER = 128

# Faults the box can be told to commit at its N-th reply (or N-th echoed
# line, incoming unit, burn). "silent" and "burn-stall" take the box away for
# good and cost the watchdog's or the burn's silence limits (five 10 s misses
# and the re-query): long form only.
REPLY_FAULTS = ["drop", "corrupt", "delay", "dup", "reorder", "error", "wrong-ack", "nak"]
LONG_ONLY_FAULTS = ["silent", "burn-stall"]

# About how many replies the box sends in each job (sync answers, command
# answers, acknowledgements, dump packets), so that a fault aimed at reply N
# mostly lands inside the run.
REPLIES = {
    ("protocol 3", "upgrade software"): 40, ("protocol 3", "upgrade software+cas"): 45,
    ("protocol 3", "dump software"): 75, ("protocol 3", "dump cas"): 12,
    ("protocol 2", "upgrade software"): 90, ("protocol 2", "upgrade software+cas"): 100,
    ("protocol 2", "dump software"): 135, ("protocol 2", "dump cas"): 14,
}

# Time the CLI gets to end after the watchdog cancels it, like Ctrl-C.
CANCEL_GRACE_S = 20.0


def chunk_places(flash):
    """(id, offset, span) of every chunk in a flash image's chain."""
    places, offset = [], 0
    while offset + 16 <= len(flash):
        cid, length, nxt = struct.unpack(">III", flash[offset:offset + 12])
        span = nxt if nxt else length + 16
        places.append((cid, offset, span))
        if nxt == 0 or offset + nxt > len(flash):
            break
        offset += nxt
    return places


def chunk_data(flash, cid):
    """The bytes a dump of chunk `cid` returns: its span without the header."""
    for c, off, span in chunk_places(flash):
        if c == cid:
            return flash[off + CHUNK_HEADER:off + span]
    raise KeyError(hex(cid))


class Sim:
    """One box-sim process on its own pty."""

    def __init__(self, exe, args, workdir):
        self.flash_out = os.path.join(workdir, "flash.bin")
        self.log = os.path.join(workdir, "sim.log")
        self.proc = subprocess.Popen([exe, *args, "--flash-out", self.flash_out, "--log", self.log],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.device = self.proc.stdout.readline().decode().strip()
        if not self.device.startswith("/dev/"):
            self.proc.kill()
            raise RuntimeError("box-sim did not name its device: " + self.proc.stderr.read().decode())

    def stop(self):
        """Ends the box; returns the number of faults it injected."""
        self.proc.send_signal(signal.SIGTERM)
        try:
            _, err = self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            _, err = self.proc.communicate()
        for line in err.decode(errors="replace").splitlines():
            if line.startswith("faults injected:"):
                return int(line.split(":")[1])
        return 0

    def flash(self):
        with open(self.flash_out, "rb") as f:
            return f.read()

    # What the box logs when the host reached it: a sync, a command line, a
    # protocol-3 command or frame, bytes at the wrong rate.
    HOST_REACHED = re.compile(r" ms  (comtest|line: |command tag \d+: |broken frame|packet type |ignored \d+ bytes)")

    def host_reached(self):
        """Whether anything the host sent reached the box, from the event log."""
        try:
            with open(self.log, errors="replace") as f:
                return any(self.HOST_REACHED.search(line) for line in f)
        except OSError:
            return False

    def events(self):
        """(faults before the first burn command, faults from it on, burns begun) from the event log."""
        before = during = burns = 0
        try:
            with open(self.log, errors="replace") as f:
                for line in f:
                    if " FAULT " in line:
                        if line.rstrip().endswith("[before the burn]"):
                            before += 1
                        elif re.search(r"\[burn \d+\]$", line.rstrip()):
                            during += 1
                    elif re.search(r"  burn of \d+ bytes$", line.rstrip()):
                        burns += 1
        except OSError:
            pass
        return before, during, burns


class Soak:
    def __init__(self, opts):
        self.opts = opts
        self.cli = os.path.join(opts.build, "cli", "upgrade-cli")
        self.sim = os.path.join(opts.build, "sim", "box-sim")
        self.tmp = tempfile.mkdtemp(prefix="soak-")
        self.fixtures = os.path.join(self.tmp, "fixtures")
        subprocess.run([self.sim, "make-fixtures", self.fixtures], check=True)
        self.baselines = {}
        self.lock = threading.Lock()
        self.problems = []
        self.deadline = None

    # Boxes: protocol 3, and protocol 2 without and with the version
    # announcement (the latter also checks dump packet headers).
    BOXES = {
        "protocol 3": [["--protocol", "3"]],
        "protocol 2": [["--protocol", "2"], ["--protocol", "2", "--p2-version", "0x21"]],
    }

    def jobs(self):
        fx = self.fixtures
        return {
            "upgrade software": ["upgrade", "--chunk", "Software=" + os.path.join(fx, "software.bin")],
            "upgrade software+cas": ["upgrade", "--chunk", "Software=" + os.path.join(fx, "software.bin"),
                                     "--chunk", "Cas-Key=" + os.path.join(fx, "cas-key.bin")],
            "dump software": ["dump", "--chunk", "Software=@OUT"],
            "dump cas": ["dump", "--chunk", "Cas-Key=@OUT"],
        }

    def sim_args(self, box):
        args = list(box)
        if not self.opts.pacing:
            args.append("--no-pacing")
        return args

    def run_cli(self, device, job, workdir, cancel_after=None, watchdog=None, retries=0):
        """Runs one CLI command; returns (exit status, json or None, seconds, state)."""
        out = os.path.join(workdir, "dump.bin")
        args = [a.replace("@OUT", out) for a in job]
        cmd = [self.cli, "--device", device, "--json", "-q", *args, "--retries", str(retries)]
        start = time.monotonic()
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        state = "ended"
        try:
            if cancel_after is not None:
                try:
                    proc.wait(timeout=cancel_after)
                except subprocess.TimeoutExpired:
                    proc.send_signal(signal.SIGINT)
            proc.wait(timeout=watchdog)
        except subprocess.TimeoutExpired:
            # Still running: cancel it as a user would, then give it time.
            state = "watchdog"
            proc.send_signal(signal.SIGINT)
            try:
                proc.wait(timeout=CANCEL_GRACE_S)
            except subprocess.TimeoutExpired:
                state = "hang"
                proc.kill()
                proc.wait()
        seconds = time.monotonic() - start
        stdout, stderr = proc.communicate()
        try:
            result = json.loads(stdout.decode())
        except ValueError:
            result = None
        return proc.returncode, result, seconds, state, stderr.decode(errors="replace"), out

    def baseline(self, gen, box_index, job_name):
        key = (gen, box_index, job_name)
        with self.lock:
            if key in self.baselines:
                return self.baselines[key]
        box = self.BOXES[gen][box_index]
        job = self.jobs()[job_name]
        workdir = tempfile.mkdtemp(dir=self.tmp)
        sim = Sim(self.sim, self.sim_args(box), workdir)
        before = sim.flash()
        status, result, seconds, state, err, out = self.run_cli(sim.device, job, workdir, watchdog=600)
        sim.stop()
        if status != 0 or state != "ended":
            raise RuntimeError(f"fault-free {gen} {job_name} failed ({status}): {err}")
        after = sim.flash()
        if job[0] == "dump":
            with open(out, "rb") as f:
                expected = f.read()
            cid = SOFTWARE_ID if "Software" in job[2] else CAS_KEY_ID
            # The fault-free dump itself must equal the box's flash.
            if expected != chunk_data(before, cid):
                raise RuntimeError(f"fault-free {gen} {job_name} dump differs from the flash")
        else:
            expected = after
            # The fault-free upgrade must have put each file where it belongs.
            for arg in job[1:]:
                if "=" not in arg:
                    continue
                label, path = arg.split("=", 1)
                cid = SOFTWARE_ID if label == "Software" else CAS_KEY_ID
                with open(path, "rb") as f:
                    data = f.read()
                if chunk_data(after, cid)[:len(data)] != data:
                    raise RuntimeError(f"fault-free {gen} {job_name} did not write {label}")
            if after == before:
                raise RuntimeError(f"fault-free {gen} {job_name} left the flash as it was")
        base = {"seconds": seconds, "expected": expected, "before": before}
        with self.lock:
            self.baselines[key] = base
        return base

    def pick_faults(self, rng, gen, job_name):
        """Sim arguments for one run's faults, plus a cancel time factor."""
        mode = rng.random()
        if mode < 0.45:
            rate = rng.choice([0.005, 0.01, 0.02, 0.04])
            return ["--fault-rate", str(rate), "--seed", str(rng.randrange(1, 1 << 31))], None, f"rate {rate}"
        if mode < 0.8:
            kinds = REPLY_FAULTS + ["bad-echo", "rx-corrupt", "burn-error"]
            if self.opts.long and rng.random() < self.opts.silent_share:
                kinds = LONG_ONLY_FAULTS
            args, names = [], []
            for _ in range(rng.choice([1, 1, 2, 3])):
                kind = rng.choice(kinds)
                if kind in ("burn-error", "burn-stall"):
                    n = 1
                elif kind == "bad-echo":
                    n = rng.randint(1, 12)
                else:
                    n = rng.randint(1, REPLIES[(gen, job_name)])
                fault_arg = f"{kind}:{n}"
                if kind == "delay":
                    fault_arg += f":{rng.choice([300, 1200, 3000])}"
                args += ["--fault", fault_arg]
                names.append(fault_arg)
            return args, None, " ".join(names)
        return [], rng.random() * 1.2, "cancel"

    def one_run(self, gen, index):
        """The same faults twice on a fresh box: without retries and with them."""
        if self.deadline is not None and time.monotonic() > self.deadline:
            return None  # out of time: the table says how many runs were made
        rng = random.Random(self.opts.seed * 1000003 + index * 7919 + (0 if gen == "protocol 3" else 1))
        box_index = rng.randrange(len(self.BOXES[gen]))
        job_name = rng.choice(list(self.jobs()))
        base = self.baseline(gen, box_index, job_name)
        fault_args, cancel_factor, what = self.pick_faults(rng, gen, job_name)
        record = {"gen": gen, "box": " ".join(self.BOXES[gen][box_index]), "job": job_name, "faults": what,
                  "sim args": fault_args, "cancel": cancel_factor is not None}
        for key, retries in (("plain", 0), ("retried", self.opts.retries)):
            record[key] = self.attempt(gen, index, box_index, job_name, base, fault_args, cancel_factor, retries)
        # Where the faults fired is read from the run with retries: a retry
        # makes the box answer more, so it may meet more of them.
        run = record["retried"]
        record["injected"] = run["injected"]
        record["hit burn"] = run["faults in burn"] > 0
        return record

    def attempt(self, gen, index, box_index, job_name, base, fault_args, cancel_factor, retries):
        box = self.BOXES[gen][box_index]
        job = self.jobs()[job_name]
        workdir = tempfile.mkdtemp(dir=self.tmp)
        sim = Sim(self.sim, self.sim_args(box) + fault_args, workdir)
        cancel_after = None if cancel_factor is None else max(0.02, cancel_factor * base["seconds"])
        # Each try may take as long as a whole run without retries.
        watchdog = (retries + 1) * (3 * base["seconds"] + self.opts.watchdog_slack)
        status, result, seconds, state, err, out = self.run_cli(sim.device, job, workdir, cancel_after, watchdog,
                                                                retries)
        injected = sim.stop() + (1 if cancel_factor is not None else 0)
        before, during, burns = sim.events()
        reached = sim.host_reached()
        flash = sim.flash()

        outcome = None
        if state == "hang":
            outcome = "hang"
        elif status == 0:
            if job[0] == "dump":
                got = open(out, "rb").read() if os.path.exists(out) else b""
                ok = got == base["expected"] and chunk_data(flash, SOFTWARE_ID if "Software" in job[2]
                                                            else CAS_KEY_ID) == got
            else:
                ok = flash == base["expected"]
            outcome = "recovered" if ok else "silent corruption"
        elif status in (1, 130) and result is not None and (result.get("result") or status == 130):
            outcome = "waited, cancelled" if state == "watchdog" else "failed cleanly"
            if job[0] == "upgrade" and flash not in (base["before"], base["expected"]):
                outcome += ", flash changed"
        elif status == -signal.SIGINT and cancel_after is not None and not reached:
            # The cancel came before the CLI could hold the signal (the
            # program was still loading on a busy machine): a shell shows 130,
            # and the box saw nothing, so it is a clean cancel.
            outcome = "failed cleanly"
        else:
            outcome = "other"

        tries = (result or {}).get("tries", [])
        why = self.retry_fault(tries, burns)
        if why and outcome not in ("hang", "silent corruption"):
            outcome = "other"
        record = {"retries": retries, "injected": injected, "faults before burn": before, "faults in burn": during,
                  "burns": burns, "outcome": outcome, "status": status, "seconds": seconds,
                  "slowdown": seconds / base["seconds"], "code": (result or {}).get("result"),
                  "tries": max([t.get("try", 1) for t in tries] or [1]), "cancel after": cancel_after,
                  "why": why}
        if outcome in ("hang", "silent corruption", "other") or outcome != "failed cleanly" and \
                outcome != "recovered":
            keep = os.path.join(self.opts.keep, f"{gen.replace(' ', '')}-{index}-r{retries}")
            shutil.copytree(workdir, keep, dirs_exist_ok=True)
            with open(os.path.join(keep, "cli.stderr"), "w") as f:
                f.write(err)
            record["kept"] = keep
            with self.lock:
                self.problems.append(dict(record, gen=gen, box=" ".join(box), job=job_name,
                                          **{"sim args": fault_args}))
        shutil.rmtree(workdir, ignore_errors=True)
        return record

    @staticmethod
    def retry_fault(tries, burns):
        """What a run did that retries must never do, or None."""
        if burns > 1:
            return f"the box burned {burns} times"
        for first, second in zip(tries, tries[1:]):
            if first["step"] != second["step"]:
                continue
            if first.get("burnStarted"):
                return "tried again after the burn started"
            if first.get("exitStatus") == 130:
                return "tried again after a cancel"
        return None


def share(n, total):
    return f"{n}/{total} ({100.0 * n / total:.1f} %)" if total else "-"


def table(records, title, retries):
    """Per generation: the runs with line faults only before the burn and how
    many of them ended recovered without and with retries; the runs whose
    fault hit the burn apart; every problem of either run."""
    rows = []
    gens = sorted({r["gen"] for r in records}, reverse=True)
    for gen in gens + ["all"]:
        rs = [r for r in records if gen == "all" or r["gen"] == gen]
        if not rs:
            continue
        faulted = [r for r in rs if not r["cancel"] and r["injected"] > 0]
        early = [r for r in faulted if not r["hit burn"]]
        burn = [r for r in faulted if r["hit burn"]]
        runs = [r[k] for r in rs for k in ("plain", "retried")]
        count = lambda pred, items: sum(1 for x in items if pred(x))
        recovered = lambda key: lambda r: r[key]["outcome"] == "recovered"
        tries = [r["retried"]["tries"] for r in faulted if r["retried"]["outcome"] == "recovered"]
        rows.append([gen, len(rs), len(faulted), len(early),
                     share(count(recovered("plain"), early), len(early)),
                     share(count(recovered("retried"), early), len(early)),
                     len(burn),
                     share(count(recovered("plain"), burn), len(burn)),
                     share(count(recovered("retried"), burn), len(burn)),
                     count(lambda r: r["cancel"], rs),
                     count(lambda x: x["outcome"].startswith("waited"), runs),
                     count(lambda x: x["outcome"] == "silent corruption", runs),
                     count(lambda x: x["outcome"] == "hang", runs),
                     count(lambda x: x["outcome"] == "other", runs),
                     f"{sum(tries) / len(tries):.2f}" if tries else "-"])
    head = ["generation", "runs", "runs with line faults", "faults only before the burn",
            "recovered, no retries", f"recovered, --retries {retries}", "fault hit the burn",
            "recovered, no retries", f"recovered, --retries {retries}", "cancelled runs",
            "waited, cancelled", "silent corruptions", "hangs", "other", "mean tries of a recovered run"]
    lines = [title, "| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for row in rows:
        lines.append("| " + " | ".join(str(c) for c in row) + " |")
    return "\n".join(lines)


def by_fault_model(records, retries):
    """The runs with faults only before the burn, split by how the faults
    came: isolated faults aimed at one reply (a retry meets them no more) or
    a sustained fault rate on every reply (every try meets it again)."""
    early = [r for r in records if not r["cancel"] and r["injected"] > 0 and not r["hit burn"]]
    models = sorted({r["faults"] for r in early if r["faults"].startswith("rate")},
                    key=lambda m: float(m.split()[1]))
    def model_of(r):
        if r["faults"].startswith("rate"):
            return r["faults"]
        # The long form's box that falls silent for good: no try can reach it.
        return "silent" if "silent:" in r["faults"] else "isolated"

    head = ["generation", "job", "faults", "runs", "recovered, no retries", f"recovered, --retries {retries}"]
    lines = ["Runs with faults only before the burn, by how the faults came",
             "| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for gen in sorted({r["gen"] for r in early}, reverse=True):
        for job in ("upgrade", "dump"):
            for model in ["isolated", "silent"] + models:
                rs = [r for r in early if r["gen"] == gen and r["job"].startswith(job) and model_of(r) == model]
                if not rs:
                    continue
                ok = lambda key: sum(1 for r in rs if r[key]["outcome"] == "recovered")
                name = {"isolated": "isolated", "silent": "box silent for good"}.get(model, f"{model} of replies")
                lines.append(f"| {gen} | {job} | {name} | {len(rs)} | {share(ok('plain'), len(rs))} | "
                             f"{share(ok('retried'), len(rs))} |")
    return "\n".join(lines)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default="build", help="build directory holding cli/ and sim/")
    p.add_argument("--runs", type=int, default=int(os.environ.get("SOAK_RUNS", "10")),
                   help="runs per generation (env SOAK_RUNS)")
    p.add_argument("--seed", type=int, default=int(os.environ.get("SOAK_SEED", "1")))
    p.add_argument("--retries", type=int, default=2,
                   help="--retries of the second run of each fault (the first has none)")
    p.add_argument("--jobs", type=int, default=2, help="runs at once")
    p.add_argument("--long", action="store_true",
                   help="also take the box away for good (silence, stalled burn)")
    p.add_argument("--silent-share", type=float, default=0.05,
                   help="long form: share of targeted runs with silence or a stalled burn")
    p.add_argument("--pacing", action="store_true", help="pace the line at its bit rate")
    p.add_argument("--watchdog-slack", type=float, default=None,
                   help="seconds added to 3x the fault-free time before a run is cancelled")
    p.add_argument("--keep", default=None, help="where runs with problems are kept")
    p.add_argument("--records", default=None, help="write every run as JSON lines here")
    p.add_argument("--max-minutes", type=float, default=None,
                   help="start no new run after this long (the table counts the runs made)")
    p.add_argument("--generation", choices=list(Soak.BOXES), default=None,
                   help="soak one box generation only")
    p.add_argument("--first-run", type=int, default=0,
                   help="number of the first run (runs are seeded by number, so a soak that was cut "
                        "short goes on where it stopped)")
    opts = p.parse_args()
    if opts.watchdog_slack is None:
        # Worst legitimate ending: a command's five attempts with their limits
        # and a few late replies, or the silence limits of a stalled burn.
        opts.watchdog_slack = 150.0 if opts.long else 45.0
    soak = Soak(opts)
    if opts.keep is None:
        opts.keep = os.path.join(soak.tmp, "problems")

    started = time.monotonic()
    if opts.max_minutes is not None:
        soak.deadline = started + 60 * opts.max_minutes
    gens = [opts.generation] if opts.generation else list(Soak.BOXES)
    work = [(gen, i) for i in range(opts.first_run, opts.runs) for gen in gens]
    records = []
    # Fault-free times first, one at a time, so no run's watchdog rests on a
    # baseline taken while the machine was busy.
    for gen in gens:
        for b in range(len(Soak.BOXES[gen])):
            for job in soak.jobs():
                soak.baseline(gen, b, job)
    with concurrent.futures.ThreadPoolExecutor(max_workers=opts.jobs) as pool:
        for i, rec in enumerate(pool.map(lambda w: soak.one_run(*w), work)):
            if rec is None:
                continue
            records.append(rec)
            if opts.records:
                with open(opts.records, "a") as f:
                    f.write(json.dumps(rec) + "\n")
            if (i + 1) % 50 == 0:
                print(f"  {i + 1}/{len(work)} runs, {time.monotonic() - started:.0f} s", file=sys.stderr)

    form = "long" if opts.long else "short"
    print(table(records, f"Fault soak ({form} form, seed {opts.seed}, pacing {'on' if opts.pacing else 'off'}, "
                         f"{time.monotonic() - started:.0f} s)", opts.retries))
    print()
    print(by_fault_model(records, opts.retries))
    print()
    for key, retries in (("plain", 0), ("retried", opts.retries)):
        codes = {}
        for r in records:
            if r[key]["outcome"].startswith("failed"):
                codes[r[key]["code"]] = codes.get(r[key]["code"], 0) + 1
        print(f"result codes of clean failures, --retries {retries}:",
              ", ".join(f"{c}: {n}" for c, n in sorted(codes.items(), key=str)))
    runs = [r[k] for r in records for k in ("plain", "retried")]
    bad = [x for x in runs if x["outcome"] in ("silent corruption", "hang", "other")]
    for r in soak.problems:
        print(f"{'PROBLEM' if r['outcome'] in ('silent corruption', 'hang', 'other') else 'note'} "
              f"{r['outcome']}{' (' + r['why'] + ')' if r.get('why') else ''}: {r['gen']} [{r['box']}] {r['job']} "
              f"--retries {r['retries']} box-sim {' '.join(r['sim args']) or '(no faults)'} exit {r['status']} "
              f"-> kept in {r['kept']}")
    if not soak.problems:
        shutil.rmtree(soak.tmp, ignore_errors=True)
    print(f"{len(runs) - len(bad)} passed, {len(bad)} failed")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
