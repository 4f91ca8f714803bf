#!/usr/bin/python3
"""Where the headless host's resident memory goes.

  bench/memory_probe.py [--binary PATH] [--size-mib N] [--files N] [--tasks N]
                        [--only download,idle,tasks]

download: ours fetches --size-mib MiB (one file, or --files files of uneven
          lengths; 1 MiB pieces) from one libtorrent seed on 127.0.0.2;
          /proc/PID/smaps is read every 50 ms and the reading of the highest
          resident size is broken down.
idle:     the host with no task, 5 s after its start.
tasks:    the host with --tasks seeding tasks of one 16 KiB piece each
          (their pieces marked had, so nothing is checked), 3 s after all
          run, against the idle host: KiB per task.

Each breakdown sorts the mappings into the program and its libraries (file
backed), the heap (brk and the anonymous maps of malloc's arenas), thread
stacks, and other anonymous maps (page buffers, the I/O arena), with the
largest of the latter listed. Use a Release build (build-rel/).
"""
import argparse
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no cache folders in the source tree
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from e2e_util import (Host, LtPeer, add_peer_urls,  # noqa: E402
                      free_port, make_big_file, make_torrent, work_dir, write_seeding_tasks,
                      write_settings)


def read_smaps(pid):
    """[(range, name, rss KiB, anonymous KiB, permissions)] of every mapping."""
    maps, current = [], None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                head = line.split()
                if not head:
                    continue
                if not head[0].endswith(":"):
                    current = [head[0], head[5] if len(head) > 5 else "", 0, 0, head[1]]
                    maps.append(current)
                elif head[0] == "Rss:":
                    current[2] = int(head[1])
                elif head[0] == "Anonymous:":
                    current[3] = int(head[1])
    except OSError:
        return []
    return maps


def breakdown(maps):
    groups = {"program and libraries": 0, "heap": 0, "stacks": 0, "other anonymous": 0}
    large = []
    spans = [tuple(int(x, 16) for x in m[0].split("-")) for m in maps]
    for i, (rng, name, rss, anon, perms) in enumerate(maps):
        start, end = spans[i]
        size = (end - start) >> 10
        after = spans[i + 1] if i + 1 < len(maps) else (0, 0)
        before = spans[i - 1] if i > 0 else (0, 0)
        if name.startswith("/"):
            groups["program and libraries"] += rss
        elif name == "[heap]":
            groups["heap"] += rss
        elif name.startswith("[stack"):
            groups["stacks"] += rss
        elif (after[0] == end and maps[i + 1][4] == "---p"
              and (after[1] - start) == 64 << 20):
            groups["heap"] += rss  # a malloc arena: 64 MiB, its tail not yet in use
        elif before[1] == start and maps[i - 1][4] == "---p" and size in (8192, 8196):
            groups["stacks"] += rss  # a thread's stack above its guard page
        else:
            groups["other anonymous"] += rss
            if rss >= 256:
                large.append((rss, size, maps[i - 1][4] if before[1] == start else "",
                              maps[i + 1][4] if after[0] == end else ""))
    return groups, sorted(large, reverse=True)[:8]


def show(title, maps):
    total = sum(m[2] for m in maps)
    groups, large = breakdown(maps)
    print(f"{title}: resident {total / 1024:.1f} MiB")
    for name, kib in groups.items():
        print(f"  {name:24} {kib / 1024:7.1f} MiB")
    if large:
        print("  largest other anonymous maps (resident / size KiB, the maps right below and above): "
              + ", ".join(f"{r}/{s} {b or '-'} {a or '-'}" for r, s, b, a in large))
    return total


class Sampler:
    """Keeps the smaps reading of the highest resident size."""

    def __init__(self, pid):
        self.pid, self.best, self.peak, self.done = pid, [], 0, False
        self.thread = threading.Thread(target=self._poll, daemon=True)
        self.thread.start()

    def _poll(self):
        while not self.done:
            maps = read_smaps(self.pid)
            total = sum(m[2] for m in maps)
            if total > self.peak:
                self.peak, self.best = total, maps
            time.sleep(0.05)

    def stop(self):
        self.done = True
        self.thread.join()


def vm_hwm(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def probe_download(work, binary, size_mib, files):
    seed_dir = os.path.join(work, "seed")
    data_dir = os.path.join(seed_dir, "payload")
    if files > 1:
        from transfer_bench import make_many_files
        make_many_files(data_dir, size_mib << 20, files)
    else:
        make_big_file(data_dir, size_mib << 20)
    torrent = os.path.join(work, "payload.torrent")
    info_hash, _ = make_torrent(data_dir, torrent, 1 << 20)
    seed = LtPeer(torrent, seed_dir, seed=True, host="127.0.0.2")
    home = os.path.join(work, "home-download")
    write_settings(home, free_port(), os.path.join(home, "downloads"))
    add_peer_urls(home, info_hash, [seed.address])
    host = Host(binary, home, ["-s", "-o", os.path.join(work, "ours", "payload"), torrent])
    sampler = Sampler(host.proc.pid)
    try:
        host.wait_complete(3600)
        hwm = vm_hwm(host.proc.pid)
        sampler.stop()
    finally:
        host.stop_cleanly()
        seed.close()
    print(f"download of {size_mib} MiB in {files} file(s): VmHWM {hwm / 1024:.1f} MiB")
    show("  at the highest sampled resident size", sampler.best)


def settled(binary, home, tasks):
    host = Host(binary, home, [])
    try:
        host.wait_tasks_complete(tasks)
        time.sleep(3 if tasks else 5)
        return read_smaps(host.proc.pid)
    finally:
        host.stop_cleanly()


def task_profile(work, count):
    home = os.path.join(work, "home-tasks")
    write_settings(home, free_port(), os.path.join(home, "downloads"))
    write_seeding_tasks(home, work, count)
    return home


def probe_idle(work, binary):
    home = os.path.join(work, "home-idle")
    write_settings(home, free_port(), os.path.join(home, "downloads"))
    return show("idle", settled(binary, home, 0))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(
        HERE, "..", "build-rel", "apps", "halvern-headless", "halvern-headless"))
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--files", type=int, default=1)
    parser.add_argument("--tasks", type=int, default=1000)
    parser.add_argument("--only", default="download,idle,tasks")
    args = parser.parse_args()
    wanted = args.only.split(",")
    with work_dir() as work:
        if "download" in wanted:
            probe_download(os.path.join(work, "download"), args.binary, args.size_mib, args.files)
        idle = None
        if "idle" in wanted or "tasks" in wanted:
            idle = probe_idle(work, args.binary)
        if "tasks" in wanted:
            home = task_profile(os.path.join(work, "tasks"), args.tasks)
            full = show(f"{args.tasks} seeding tasks", settled(args.binary, home, args.tasks))
            print(f"  {(full - idle) / args.tasks:.2f} KiB per task")

if __name__ == "__main__":
    main()
