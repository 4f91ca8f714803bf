#!/usr/bin/python3
"""halvern-headless ends in order on each termination signal, whenever it comes.

  signals_test.py --binary PATH --case hup|early-int

hup:       a seeding task runs; SIGHUP (a closed terminal, a service manager)
           ends the program as SIGTERM does: the task's status file is written
           again and the exit code is 0.
early-int: SIGINT as soon as the process has blocked it, long before its loop
           runs: it is kept and acted on, the exit is the ordinary one (0).
           Ten starts in a row.
"""
import argparse
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as hd  # noqa: E402


def blocks_sigint(pid):
    """The process is ours and past its first line: SIGINT is in its mask."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("SigBlk:"):
                    return int(line.split()[1], 16) & (1 << (signal.SIGINT - 1)) != 0
    except OSError:
        pass
    return False


def run_hup(args, work):
    home = os.path.join(work, "home")
    hd.write_settings(home, hd.free_port(), os.path.join(work, "dl"))
    hd.write_seeding_tasks(home, work, 1)
    status_file = [os.path.join(home, "Torrents", n) for n in os.listdir(
        os.path.join(home, "Torrents")) if n.endswith(".xml")][0]
    with open(status_file) as f:
        written_here = f.read()
    host = hd.Host(args.binary, home, [])
    host.wait_for(lambda s, p: s in hd.RUNNING_COMPLETE and p == 1000, 60, "the task running")
    code = host.stop(signal.SIGHUP, timeout=150)
    if code != 0:
        host.fail(f"exit code {code} after SIGHUP")
    if not host.log_has("Signal 1: shutting down."):
        host.fail("SIGHUP not taken as the end")
    with open(status_file) as f:
        if f.read() == written_here:
            host.fail("the status was not saved")


def run_early_int(args, work):
    for run in range(10):
        home = os.path.join(work, f"home{run}")
        hd.write_settings(home, hd.free_port(), os.path.join(work, "dl"))
        host = hd.Host(args.binary, home, [])
        deadline = time.monotonic() + 20  # guards a hang only
        while not blocks_sigint(host.proc.pid):
            if host.proc.poll() is not None or time.monotonic() > deadline:
                host.fail(f"run {run}: the process never blocked SIGINT")
            time.sleep(0.0005)
        code = host.stop(signal.SIGINT, timeout=150)
        if code != 0:
            host.fail(f"run {run}: exit code {code} after an early SIGINT")
        if not host.log_has("Signal 2: shutting down."):
            host.fail(f"run {run}: the early SIGINT was not acted on")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--case", required=True, choices=["hup", "early-int"])
    args = parser.parse_args()
    with hd.work_dir() as work:
        {"hup": run_hup, "early-int": run_early_int}[args.case](args, work)
    print("PASS")


if __name__ == "__main__":
    main()
