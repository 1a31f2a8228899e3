#!/usr/bin/env python3
"""Runs one command and reports what it cost: wall time, peak resident memory (anonymous and
file-backed, sampled from /proc every 0.1 s), the peak size of the deleted temporary files it
had mapped (pictures kept in a file), and, with --cgroup, the memory cgroup's own peak.

  bench/measure_run.py [--cgroup NAME --limit BYTES] -- COMMAND...

--cgroup runs the command in the cgroup v1 memory group NAME (created if missing, as root)
limited to BYTES (e.g. 1G), as the issue's memory limit asks. Prints one line of JSON."""
import json
import os
import subprocess
import sys
import time

CGROUP_ROOT = "/sys/fs/cgroup/memory"


def parse_size(text):
    units = {"k": 1 << 10, "m": 1 << 20, "g": 1 << 30}
    text = text.strip().lower()
    return int(text[:-1]) * units[text[-1]] if text[-1] in units else int(text)


def status_fields(pid):
    fields = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                name, _, value = line.partition(":")
                if name in ("RssAnon", "RssFile", "RssShmem", "VmHWM"):
                    fields[name] = int(value.split()[0]) * 1024
    except OSError:
        pass
    return fields


def mapped_temporary_bytes(pid):
    """Bytes of deleted files mapped by the process: the pictures' temporary files."""
    sizes = {}
    try:
        with open(f"/proc/{pid}/maps") as f:
            for line in f:
                parts = line.split(maxsplit=5)
                if len(parts) == 6 and parts[5].rstrip().endswith("(deleted)"):
                    start, end = (int(x, 16) for x in parts[0].split("-"))
                    sizes[(parts[3], parts[4])] = sizes.get((parts[3], parts[4]), 0) + end - start
    except OSError:
        pass
    return sum(sizes.values())


def main():
    args = sys.argv[1:]
    cgroup = limit = None
    while args and args[0] != "--":
        if args[0] == "--cgroup":
            cgroup, args = args[1], args[2:]
        elif args[0] == "--limit":
            limit, args = parse_size(args[1]), args[2:]
        else:
            sys.exit(f"measure_run: unknown option {args[0]}")
    command = args[1:]
    group = None
    if cgroup:
        group = os.path.join(CGROUP_ROOT, cgroup)
        os.makedirs(group, exist_ok=True)
        with open(os.path.join(group, "memory.limit_in_bytes"), "w") as f:
            f.write(str(limit or -1))
        with open(os.path.join(group, "memory.max_usage_in_bytes"), "w") as f:
            f.write("0")
        with open(os.path.join(group, "memory.failcnt"), "w") as f:
            f.write("0")

    def enter():
        if group:
            with open(os.path.join(group, "cgroup.procs"), "w") as f:
                f.write(str(os.getpid()))

    started = time.monotonic()
    child = subprocess.Popen(command, preexec_fn=enter)
    peak = {"RssAnon": 0, "RssFile": 0, "RssShmem": 0, "VmHWM": 0, "temporary": 0}
    while child.poll() is None:
        for name, value in status_fields(child.pid).items():
            peak[name] = max(peak[name], value)
        peak["temporary"] = max(peak["temporary"], mapped_temporary_bytes(child.pid))
        time.sleep(0.1)
    seconds = time.monotonic() - started
    result = {
        "command": " ".join(command),
        "exit": child.returncode,
        "seconds": round(seconds, 2),
        "peak_rss_anon_mb": round(peak["RssAnon"] / 2**20),
        "peak_rss_file_mb": round(peak["RssFile"] / 2**20),
        "peak_rss_shmem_mb": round(peak["RssShmem"] / 2**20),
        "peak_rss_total_mb": round(peak["VmHWM"] / 2**20),
        "peak_temporary_file_mb": round(peak["temporary"] / 2**20),
    }
    if group:
        with open(os.path.join(group, "memory.max_usage_in_bytes")) as f:
            result["cgroup_peak_mb"] = round(int(f.read()) / 2**20)
        with open(os.path.join(group, "memory.failcnt")) as f:
            result["cgroup_limit_hits"] = int(f.read())
    print(json.dumps(result))
    sys.exit(child.returncode)


if __name__ == "__main__":
    main()
