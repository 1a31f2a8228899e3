#!/usr/bin/env python3
"""The hostile audit of zmt2conv's outputs: kills and injected errors at every file-system call,
concurrent writers of one output, stopped batches. Run from the repository:

  tests/audit/audit.py ZMT2CONV CRAFT_CHARTS WORK PART...

PART: kills, errors, writers, signals (or all). ZMT2CONV is a built zmt2conv, CRAFT_CHARTS the
built tests/craft_charts (it writes the small chart). Needs strace. Prints one line a case that
breaks a rule, and a summary a part; exit status 1 when any case broke one.
"""
import collections
import errno
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

PROGRAM, CRAFT, WORK = (os.path.abspath(a) for a in sys.argv[1:4])
PARTS = sys.argv[4:] or ["all"]
# Calls that name a file or take a descriptor; mmap is left out, since nearly all of its calls
# are the allocator's and the loader's.
TRACED = "%file,%desc"
ERRORS = ["EIO", "ENOSPC", "EACCES"]
failures = []


def fail(part, case, what):
    failures.append((part, case, what))
    print(f"FAIL {part} {case}: {what}", flush=True)


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    # A ZMT2 file's eight random values and their sum (bytes 64 to 103) come from the clock.
    return data[:64] + bytes(40) + data[104:] if data[:4] == b"OVGM" and len(data) >= 104 else data


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def run(args, cwd, env=None, timeout=120):
    p = subprocess.run(args, cwd=cwd, env=env, capture_output=True, timeout=timeout)
    return p.returncode, (p.stdout + p.stderr).decode(errors="replace")


MODE_ENV = {}


def environment(tmpdir):
    env = dict(os.environ)
    env["TMPDIR"] = tmpdir
    env.update(MODE_ENV)
    return env


class Job:
    """One output written over a previous one that has a ".bak" of its own."""

    def __init__(self, name, args, output, previous_args, keeps_backup):
        self.name, self.args, self.output = name, args, output
        self.keeps_backup = keeps_backup  # else the ".bak" is left alone
        self.input = "c.kap"
        self.previous_args = previous_args

    def prepare(self, base):
        os.makedirs(base, exist_ok=True)
        self.chart = read(os.path.join(WORK, "chart.kap"))
        ref = os.path.join(base, "ref")
        os.makedirs(ref, exist_ok=True)
        write(os.path.join(ref, self.input), self.chart)
        rc, out = run([PROGRAM] + self.args, ref)
        assert rc == 0, out
        self.new = read(os.path.join(ref, self.output))
        rc, out = run([PROGRAM] + self.previous_args, ref)
        assert rc == 0, out
        self.previous = read(os.path.join(ref, self.output))
        assert self.previous != self.new
        self.old_backup = b"the user's older backup\n"

    def fresh(self, folder, tmpdir):
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(tmpdir, ignore_errors=True)
        os.makedirs(folder)
        os.makedirs(tmpdir)
        write(os.path.join(folder, self.input), self.chart)
        write(os.path.join(folder, self.output), self.previous)
        write(os.path.join(folder, self.output + ".bak"), self.old_backup)

    def state(self, folder):
        """What the folder holds: the output, the backup (each by what it equals) and others."""
        names = sorted(os.listdir(folder))
        known = {self.new: "new", self.previous: "previous", self.old_backup: "older-backup"}

        def kind(name):
            path = os.path.join(folder, name)
            if not os.path.isfile(path):
                return "none" if not os.path.lexists(path) else "not-a-file"
            return known.get(read(path), "other")

        extra = [n for n in names if n not in (self.input, self.output, self.output + ".bak")]
        return kind(self.output), kind(self.output + ".bak"), extra, {kind(n) for n in extra}


def trace_calls(job, folder, tmpdir, extra=()):
    """The traced calls of one run, in order: (name, count of that name so far, line)."""
    log = os.path.join(WORK, "trace.log")
    run(["strace", "-f", "-qq", "-e", "trace=" + TRACED, *extra, "-o", log, PROGRAM] + job.args, folder,
        environment(tmpdir))
    calls, seen = [], collections.Counter()
    for line in open(log, errors="replace"):
        m = re.match(r"\d+ +(\w+)\(", line)
        if not m or m.group(1) == "mmap":
            continue
        seen[m.group(1)] += 1
        calls.append((m.group(1), seen[m.group(1)], line))
    return calls


def check_after_kill(part, case, job, folder, before="previous"):
    """before: what the output held when the killed run started."""
    out, bak, extra, extra_kinds = job.state(folder)
    if out not in (before, "new"):
        fail(part, case, f"output is {out} after the kill")
    if not job.keeps_backup:
        if bak != "older-backup":
            fail(part, case, f"backup is {bak}, not left alone")
    elif before == "new":
        if bak not in ("older-backup", "previous", "new"):
            fail(part, case, f"backup is {bak}")
    elif out == "new" and bak != "previous" and "previous" not in extra_kinds:
        fail(part, case, f"new output in place but the previous file is gone (backup {bak})")
    elif out == "previous" and bak not in ("older-backup", "previous"):
        fail(part, case, f"backup is {bak} beside the previous output")
    return out, bak, tuple(sorted(re.sub(r"[0-9a-f]{16}", "X", n) for n in extra))


def check_after_next_run(part, case, job, folder, tmpdir, output_before):
    rc, msg = run([PROGRAM] + job.args, folder, environment(tmpdir))
    out, bak, extra, _ = job.state(folder)
    if rc != 0:
        fail(part, case, f"next run exit {rc}: {msg.strip()[:200]}")
    if out != "new" or extra:
        fail(part, case, f"after the next run: output {out}, left {extra}")
    want = {"previous": "previous", "new": "new"}.get(output_before) if job.keeps_backup else "older-backup"
    if want and bak != want:
        fail(part, case, f"after the next run the backup is {bak}, not the {want} file")
    if os.listdir(tmpdir):
        fail(part, case, f"left in TMPDIR: {os.listdir(tmpdir)}")


def jobs():
    return [
        Job("convert", ["convert", "-q", "--threads", "1", "c.kap"], "c.zmt2",
            ["convert", "-q", "--threads", "1", "--tile-format", "png", "c.kap"], True),
        Job("export", ["export", "-q", "--threads", "1", "--format", "png", "c.kap"], "c.png",
            ["export", "-q", "--threads", "1", "--format", "png", "--palette", "night", "c.kap"], False),
    ]


# The ways of writing: on ext4 with hard links; as on a file system without them (every link
# refused); with the picture kept in a pixel file in TMPDIR (whatever its size), on a file system
# that reserves room and on one that cannot (every fallocate refused).
PIXEL_FILE = {"ZMT2_PIXEL_FILE_THRESHOLD": "1"}
MODES = [("links", [], {}), ("no-links", ["-e", "inject=link,linkat:error=EPERM"], {}),
         ("pixel-file", [], PIXEL_FILE),
         ("pixel-file-no-fallocate", ["-e", "inject=fallocate:error=EOPNOTSUPP"], PIXEL_FILE)]
SKIPPED = {"no-links": ("link", "linkat"), "pixel-file-no-fallocate": ("fallocate",)}


def part_kills():
    cases = collections.Counter()
    for job in jobs():
        for mode, extra, env in MODES:
            MODE_ENV.clear()
            MODE_ENV.update(env)
            base = os.path.join(WORK, "kills", job.name, mode)
            job.prepare(base)
            folder, tmpdir = os.path.join(base, "out"), os.path.join(base, "tmp")
            job.fresh(folder, tmpdir)
            calls = trace_calls(job, folder, tmpdir, extra)
            leftovers = {}
            for name, n, _ in calls:
                if name in SKIPPED.get(mode, ()):
                    continue
                case = f"{job.name}/{mode} kill at {name} #{n}"
                job.fresh(folder, tmpdir)
                rc, msg = run(["strace", "-f", "-qq", "-e", "trace=" + name, *extra, "-e",
                               f"inject={name}:signal=KILL:when={n}", "-o", "/dev/null", PROGRAM] + job.args,
                              folder, environment(tmpdir))
                cases[f"{job.name} {mode}"] += 1
                cases[f"{job.name} {mode} killed"] += rc == -signal.SIGKILL
                out, bak, left = check_after_kill("kills", case, job, folder)
                if left and (out, bak, left) not in leftovers:
                    leftovers[(out, bak, left)] = (name, n)
                check_after_next_run("kills", case, job, folder, tmpdir, out)
            # The clean-up run of the next write, killed at each of its calls, for every kind of
            # leftover a kill left.
            for (out0, bak0, left), (name0, n0) in leftovers.items():
                def leave_leftovers():
                    job.fresh(folder, tmpdir)
                    run(["strace", "-f", "-qq", "-e", "trace=" + name0, *extra, "-e",
                         f"inject={name0}:signal=KILL:when={n0}", "-o", "/dev/null", PROGRAM] + job.args,
                        folder, environment(tmpdir))
                leave_leftovers()
                cleanup_calls = trace_calls(job, folder, tmpdir, extra)
                for name, n, _ in cleanup_calls:
                    if name in SKIPPED.get(mode, ()):
                        continue
                    case = f"{job.name}/{mode} after kill at {name0} #{n0} {left}, clean-up killed at {name} #{n}"
                    leave_leftovers()
                    rc, _ = run(["strace", "-f", "-qq", "-e", "trace=" + name, *extra, "-e",
                                 f"inject={name}:signal=KILL:when={n}", "-o", "/dev/null", PROGRAM] + job.args,
                                folder, environment(tmpdir))
                    cases[f"{job.name} {mode} clean-up"] += 1
                    cases[f"{job.name} {mode} clean-up killed"] += rc == -signal.SIGKILL
                    out, bak, _ = check_after_kill("kills", case, job, folder, out0)
                    check_after_next_run("kills", case, job, folder, tmpdir, out)
            print(f"kills {job.name} {mode}: {len(calls)} traced calls, {len(leftovers)} kinds of leftover",
                  flush=True)
    return cases


REASONS = {"EIO": "Input/output error", "ENOSPC": "No space left on device", "EACCES": "Permission denied"}


def part_errors():
    cases, outcomes, reasons = collections.Counter(), collections.Counter(), collections.Counter()
    for job, (mode, extra, env) in [(j, m) for j in jobs() for m in MODES]:
        MODE_ENV.clear()
        MODE_ENV.update(env)
        base = os.path.join(WORK, "errors", job.name, mode)
        job.prepare(base)
        folder, tmpdir = os.path.join(base, "out"), os.path.join(base, "tmp")
        job.fresh(folder, tmpdir)
        calls = trace_calls(job, folder, tmpdir, extra)
        # The loader's calls before the program first looks at its input are not the program's.
        start = next(i for i, c in enumerate(calls) if c[0] != "execve" and '"c.kap"' in c[2])
        for name, n, line in calls[start:]:
            if re.match(r"\d+ +write\([12],", line):
                continue  # its own messages
            if name in SKIPPED.get(mode, ()):
                continue
            for error in ERRORS:
                case = f"{job.name}/{mode} {error} at {name} #{n}"
                job.fresh(folder, tmpdir)
                rc, msg = run(["strace", "-f", "-qq", "-e", "trace=" + name, *extra, "-e",
                               f"inject={name}:error={error}:when={n}", "-o", "/dev/null", PROGRAM] + job.args,
                              folder, environment(tmpdir))
                cases[f"{job.name} {mode}"] += 1
                out, bak, left, _ = job.state(folder)
                if os.listdir(tmpdir):
                    fail("errors", case, f"left in TMPDIR: {os.listdir(tmpdir)}")
                if rc < 0 or rc > 1:
                    fail("errors", case, f"exit {rc}: {msg.strip()[:200]}")
                elif rc == 0:
                    outcomes["exit 0"] += 1
                    if out != "new" or bak != ("previous" if job.keeps_backup else "older-backup"):
                        fail("errors", case, f"exit 0 with output {out}, backup {bak}")
                else:
                    outcomes["exit 1"] += 1
                    if out != "previous" or bak != "older-backup":
                        fail("errors", case, f"exit 1 with output {out}, backup {bak}")
                    if REASONS[error] in msg:
                        reasons["its reason"] += 1
                    else:
                        reason = re.sub(r"\S*c\.\S*", "FILE", msg.strip().splitlines()[-1])[:120]
                        reasons[reason] += 1
                        print(f"other reason: {case}: {reason}", flush=True)
                if left:
                    outcomes["left a file the next run removes"] += 1
                    check_after_next_run("errors", case, job, folder, tmpdir, out)
        print(f"errors {job.name} {mode}: {len(calls) - start} calls of the program", flush=True)
    print("errors outcomes:", dict(outcomes))
    for reason, count in reasons.most_common():
        print(f"  exit 1 reason x{count}: {reason}")
    return cases


def part_writers():
    base = os.path.join(WORK, "writers")
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(base)
    chart = read(os.path.join(WORK, "chart.kap"))
    formats = ["gif", "png", "jpeg", "bmp", "tiff", "gif", "png", "jpeg"]
    refs = {}
    for f in set(formats):
        d = os.path.join(base, "ref-" + f)
        os.makedirs(d)
        write(os.path.join(d, "c.kap"), chart)
        assert run([PROGRAM, "convert", "-q", "--tile-format", f, "c.kap"], d)[0] == 0
        refs[read(os.path.join(d, "c.zmt2"))] = f
    rounds, messages = 0, collections.Counter()
    rng = random.Random(31)
    folder = os.path.join(base, "out")
    for k in range(2, 9):
        for r in range(30):
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            write(os.path.join(folder, "c.kap"), chart)
            if r % 2:
                write(os.path.join(folder, "c.zmt2"), read(os.path.join(base, "ref-gif", "c.zmt2")))
            procs = [subprocess.Popen([PROGRAM, "convert", "-q", "--threads", "1", "--tile-format", formats[i],
                                       "c.kap"], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                     for i in range(k)]
            rounds += 1
            for p in procs:
                out = p.communicate()[0].decode(errors="replace").strip()
                if p.returncode < 0 or p.returncode > 1:
                    fail("writers", f"{k} writers round {r}", f"exit {p.returncode}: {out[:200]}")
                if out:
                    messages[re.sub(r"[0-9a-f]{16}", "X", out.splitlines()[-1])[:150]] += 1
                messages[f"exit {p.returncode}"] += 1
            names = sorted(os.listdir(folder))
            if names != ["c.kap", "c.zmt2", "c.zmt2.bak"] and names != ["c.kap", "c.zmt2"]:
                fail("writers", f"{k} writers round {r}", f"left {names}")
            out = read(os.path.join(folder, "c.zmt2")) if os.path.isfile(os.path.join(folder, "c.zmt2")) else b""
            if out not in refs:
                fail("writers", f"{k} writers round {r}", "output is not one writer's whole file")
            rc, msg = run([PROGRAM, "info", "--verify", "c.zmt2"], folder)
            if rc != 0:
                fail("writers", f"{k} writers round {r}", f"info --verify: {msg[:200]}")
            time.sleep(rng.random() * 0.01)
    print(f"writers: {rounds} rounds; {dict(messages)}")
    return {"rounds": rounds}


def part_signals():
    base = os.path.join(WORK, "signals")
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(base)
    real = os.path.join(WORK, "real.kap")
    ref = os.path.join(base, "ref")
    os.makedirs(ref)
    shutil.copy(real, os.path.join(ref, "m.kap"))
    assert run([PROGRAM, "convert", "-q", "m.kap"], ref)[0] == 0
    whole = read(os.path.join(ref, "m.zmt2"))
    rng = random.Random(8)
    results = collections.Counter()
    folder = os.path.join(base, "out")
    rounds, files = 30, 24
    for r in range(rounds):
        sig = [signal.SIGINT, signal.SIGTERM][r % 2]
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for i in range(files):
            shutil.copy(real, os.path.join(folder, f"m{i}.kap"))
        p = subprocess.Popen([PROGRAM, "convert", "-q", "-j", "8", "--threads", "1"] +
                             [f"m{i}.kap" for i in range(files)], cwd=folder,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        delay = 0.1 + rng.random() * 1.0
        time.sleep(delay)
        sent = time.time()
        p.send_signal(sig)
        out = p.communicate()[0].decode(errors="replace").strip()
        took = time.time() - sent
        want = 130  # the program's status for an interruption, by either signal
        case = f"round {r} {sig.name} after {delay:.1f}s"
        if p.returncode == 0:
            results["finished before the signal"] += 1
        elif p.returncode != want:
            fail("signals", case, f"exit {p.returncode}: {out[:200]}")
        else:
            results[f"exit {want}"] += 1
        if took > 2.0:
            fail("signals", case, f"ended {took:.1f}s after the signal")
        names = sorted(os.listdir(folder))
        for n in names:
            if n.endswith(".kap"):
                continue
            if not re.fullmatch(r"m\d+\.zmt2", n):
                fail("signals", case, f"left {n}")
            elif read(os.path.join(folder, n)) != whole:
                fail("signals", case, f"{n} is partial")
        results["outputs whole"] += sum(1 for n in names if n.endswith(".zmt2"))
        results["slowest stop ms"] = max(results["slowest stop ms"], int(took * 1000))
    print(f"signals: {rounds} rounds of {files} files; {dict(results)}")
    return {"rounds": rounds}


def main():
    os.makedirs(WORK, exist_ok=True)
    charts = os.path.join(WORK, "charts")
    os.makedirs(charts, exist_ok=True)
    subprocess.run([CRAFT, charts], check=True, capture_output=True)
    shutil.copy(os.path.join(charts, "small-intact.kap"), os.path.join(WORK, "chart.kap"))
    shutil.copy(os.path.join(charts, "real-intact.kap"), os.path.join(WORK, "real.kap"))
    parts = {"kills": part_kills, "errors": part_errors, "writers": part_writers, "signals": part_signals}
    for name in (parts if "all" in PARTS else PARTS):
        began = time.time()
        counts = parts[name]()
        print(f"== {name}: {dict(counts)} in {time.time() - began:.0f}s, "
              f"{sum(1 for f in failures if f[0] == name)} cases broke a rule", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
