#!/usr/bin/python3
"""Swarms on loopback with halvern-headless and ordinary BitTorrent clients; each
ends with byte-identical data.

  swarm_test.py --binary PATH --case CASE

leeches:    ours seeds to a libtorrent, an aria2 and a transmission-cli leech at
            once (each on its own address; aria2 finds us through a tiny HTTP
            tracker in this script, ours connects to transmission).
many-files: a libtorrent seed sends ours a torrent of 500 small files.
big:        a libtorrent seed sends ours one 4 GiB file (long).
open-limit: three libtorrent seeds send ours a torrent of more files than ours
            may keep open (--files, --nofile: its soft and hard limit).
bad-data:   a seed with nothing but bad data is blocked after five bad pieces; then
            a seed that spoils some pieces, joined by an honest libtorrent seed:
            the spoiled seed goes on serving, the spoiled pieces are fetched
            again and the data ends correct.
"""
import argparse
import json
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no cache folders in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_util import (Host, LtPeer, Tracker, WireSeed, add_peer_urls, check_data,  # noqa: E402
                      data_problem, fail, file_reader, free_port, make_big_file, make_data,
                      make_small_files, make_torrent, need_tool, wait_until, work_dir,
                      write_settings)


class Swarm:
    """A work folder with seed data, a torrent and our profile."""

    def __init__(self, work, binary, files_fn, piece_length=1 << 18, announce=None):
        self.work = work
        self.binary = binary
        self.seed_dir = os.path.join(work, "seed")
        self.data_dir = os.path.join(self.seed_dir, "payload")
        self.files = files_fn(self.data_dir)
        self.torrent = os.path.join(work, "payload.torrent")
        self.info_hash, self.info = make_torrent(self.data_dir, self.torrent, piece_length,
                                                 announce)
        self.home = os.path.join(work, "home")
        self.port = free_port()
        write_settings(self.home, self.port, os.path.join(work, "downloads"))

    def start_ours(self, target_root, peers=()):
        if peers:
            add_peer_urls(self.home, self.info_hash, peers)
        return Host(self.binary, self.home, ["-s", "-o", target_root, self.torrent])

    def download(self, peers, timeout):
        target_root = os.path.join(self.work, "target", "payload")
        host = self.start_ours(target_root, peers)
        host.wait_complete(timeout)
        host.stop_cleanly()
        check_data(self.data_dir, target_root, self.files)
        return host


def case_download(binary, files_fn, piece_length, timeout):
    with work_dir() as work:
        swarm = Swarm(work, binary, files_fn, piece_length)
        seed = LtPeer(swarm.torrent, swarm.seed_dir, seed=True)
        swarm.download([seed.address], timeout)
        seed.close()


def transmission_leech(work, torrent, host, port):
    conf = os.path.join(work, "tr-conf")
    os.makedirs(conf)
    with open(os.path.join(conf, "settings.json"), "w") as f:
        json.dump({"bind-address-ipv4": host, "dht-enabled": False, "lpd-enabled": False,
                   "pex-enabled": False, "utp-enabled": False, "port-forwarding-enabled": False,
                   "peer-port": port, "rename-partial-files": False,
                   "encryption": 0, "message-level": 1}, f)
    done = os.path.join(work, "tr-done")
    script = os.path.join(work, "tr-done.sh")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\ntouch '{done}'\n")
    os.chmod(script, 0o755)
    save = os.path.join(work, "tr")
    os.makedirs(save)
    log = open(os.path.join(work, "tr.log"), "w")
    proc = subprocess.Popen(["transmission-cli", "-g", conf, "-w", save, "-f", script, "-M",
                             "-D", "-U", torrent], stdout=log, stderr=subprocess.STDOUT)
    return proc, done, save


def case_leeches(binary, kinds):
    aria2c = need_tool("aria2c")
    if "transmission" in kinds:
        need_tool("transmission-cli")
    with work_dir() as work:
        port = free_port()
        tracker = Tracker([("127.0.0.1", port)])
        swarm = Swarm(work, binary, lambda root: make_data(root, 6), announce=tracker.url)
        write_settings(swarm.home, port, os.path.join(work, "downloads"))
        # transmission takes no loopback peer from a tracker, so ours connects to
        # it: its address is in our task's peer list.
        tr_address = ("127.0.0.4", free_port("127.0.0.4"))
        tr = None
        if "transmission" in kinds:
            tr, tr_done, tr_save = transmission_leech(work, swarm.torrent, *tr_address)
        # Ours seeds the data where it was made: it checks the files first.
        ours = swarm.start_ours(swarm.data_dir, [tr_address] if tr else [])
        ours.wait_complete(240)

        lt_save = os.path.join(work, "lt")
        lt_leech = LtPeer(swarm.torrent, lt_save, seed=False, host="127.0.0.2")
        aria_save = os.path.join(work, "aria2")
        aria = subprocess.Popen(
            [aria2c, "--interface=127.0.0.3", f"--listen-port={free_port('127.0.0.3')}",
             "--enable-dht=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
             "--seed-time=0", "--summary-interval=0", "--console-log-level=warn",
             "--file-allocation=none", f"--dir={aria_save}", swarm.torrent],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.monotonic() + 240
            while time.monotonic() < deadline:
                if lt_leech.handle.status().num_peers == 0:
                    lt_leech.connect("127.0.0.1", port)
                if lt_leech.complete() and aria.poll() is not None and \
                        (not tr or os.path.exists(tr_done)):
                    break
                time.sleep(0.5)
            if aria.poll() is None:
                aria_announces = sum(1 for a in tracker.announces if a[0] == "127.0.0.3")
                ours.fail(f"hang guard: aria2 did not finish in 240 s "
                          f"({aria_announces} announces from it)")
            if aria.returncode != 0:
                fail(f"aria2 exited with {aria.returncode}: {aria.stderr.read()[-2000:]}")
            if not lt_leech.complete():
                fail(f"hang guard: libtorrent leech at {lt_leech.handle.status().progress:.3f} "
                     f"after 240 s")
            if tr and not os.path.exists(tr_done):
                with open(os.path.join(work, "tr.log"), errors="replace") as f:
                    lines = f.read()[-4000:].replace("\r", "\n").split("\n")
                progress = [x for x in lines if x.startswith("Progress")][-1:]
                ours.fail(f"hang guard: transmission did not finish in 240 s: {progress}")
            # libtorrent writes through a cache of its own: its files are
            # read once they hold the payload.
            lt_leech.handle.flush_cache()
            lt_payload = os.path.join(lt_save, "payload")
            wait_until(lambda: data_problem(swarm.data_dir, lt_payload, swarm.files) is None, 60,
                       "payload in libtorrent's files after its cache flush")
            ours.stop_cleanly()
            saves = [("libtorrent", lt_save, swarm.files), ("aria2", aria_save, swarm.files)]
            if tr:
                # transmission makes no empty files.
                sized = [f for f in swarm.files
                         if os.path.getsize(os.path.join(swarm.data_dir, f)) > 0]
                saves.append(("transmission", tr_save, sized))
            for name, save, files in saves:
                check_data(swarm.data_dir, os.path.join(save, "payload"), files, name)
        finally:
            for p in (aria, tr):
                if p and p.poll() is None:
                    p.kill()
                    p.wait()
            if ours.proc.poll() is None:
                ours.kill()
            lt_leech.close()
            tracker.close()


def case_bad_data(binary):
    with work_dir() as work:
        swarm = Swarm(work, binary, lambda root: make_data(root, 32, seed=77))
        target_root = os.path.join(work, "target", "payload")
        data_at = file_reader(swarm.info, swarm.data_dir)
        # First a seed with nothing but bad data. Each of its pieces is checked
        # before the next one arrives, so nothing good from it lies between the
        # failures.
        all_bad = WireSeed(swarm.info, data_at, "127.0.0.4", corrupt=lambda i: True,
                           piece_pause=0.3)
        host = swarm.start_ours(target_root, [all_bad.address])
        blocked = "127.0.0.4 was temporarily blocked because of too many bad data"
        wait_until(lambda: host.log_has(blocked), 60, "block of the bad seed")
        wait_until(lambda: all_bad.closed_connections >= 1, 30, "disconnect of the bad seed")
        if len(all_bad.bad_pieces_sent) < 5:
            fail(f"blocked after {len(all_bad.bad_pieces_sent)} bad pieces")
        if host.status()[1] != 0:
            fail(f"bad data counted as done: {host.status()}")
        host.stop_cleanly()
        all_bad.close()

        # Then a seed that spoils the first three pieces it is asked for (which
        # pieces those are depends on the picker), every time; once it has also
        # sent good blocks, an honest libtorrent seed joins and brings the
        # pieces it spoiled. The honest seed comes second: it is so much faster
        # that the other would get nothing in otherwise.
        spoiled = set()

        def spoil_first_three(index):
            if index not in spoiled and len(spoiled) < 3:
                spoiled.add(index)
            return index in spoiled

        some_bad = WireSeed(swarm.info, data_at, "127.0.0.2", corrupt=spoil_first_three,
                            block_pause=0.005)
        honest = LtPeer(swarm.torrent, swarm.seed_dir, seed=True, host="127.0.0.3",
                        upload_rate_limit=4 << 20)
        host = swarm.start_ours(target_root, [some_bad.address])
        host.diagnose = lambda: honest.describe() + "\n" + some_bad.describe()
        wait_until(lambda: len(some_bad.bad_pieces_sent) == 3 and some_bad.good_blocks_sent >= 16,
                   60, "good blocks from the partly bad seed after its bad pieces")
        honest.connect("127.0.0.1", swarm.port)
        host.wait_complete(240)
        host.stop_cleanly()
        check_data(swarm.data_dir, target_root, swarm.files)
        if host.log_has("was temporarily blocked because of too many bad data"):
            fail("a seed was blocked for three bad pieces")
        some_bad.close()
        honest.close()


def case_open_limit(binary, count, nofile, timeout):
    """More files than descriptors: every file is written all the same, and no
    open fails for want of one."""
    prlimit = need_tool("prlimit")
    with work_dir() as work:
        swarm = Swarm(work, binary,
                      lambda root: make_small_files(root, count, max_size=48 * 1024 * 1000 // count),
                      1 << 15)
        seeds = [LtPeer(swarm.torrent, swarm.seed_dir, seed=True, host=f"127.0.0.{i}")
                 for i in (2, 3, 4)]
        target_root = os.path.join(work, "target", "payload")
        add_peer_urls(swarm.home, swarm.info_hash, [seed.address for seed in seeds])
        args = [f"--nofile={nofile}:{nofile}", binary, "-s", "-o", target_root, swarm.torrent]
        host = Host(prlimit, swarm.home, args)
        host.diagnose = lambda: "\n".join(seed.describe() for seed in seeds)
        host.wait_complete(timeout)
        host.stop_cleanly()
        # And again from its status file, complete.
        again = Host(prlimit, swarm.home, args)
        again.wait_complete(timeout)
        again.stop_cleanly()
        check_data(swarm.data_dir, target_root, swarm.files)
        if host.log_has("Too many open files") or again.log_has("Too many open files"):
            fail("an open failed for want of a descriptor")
        unfinished = [f for _, _, names in os.walk(target_root) for f in names
                      if f.endswith(".vn!")]
        if unfinished:
            fail(f"{len(unfinished)} files left unfinished, e.g. {unfinished[0]}")
        for seed in seeds:
            seed.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--case", required=True,
                        choices=["leeches", "many-files", "big", "bad-data", "open-limit"])
    parser.add_argument("--without-transmission", action="store_true")
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--nofile", type=int, default=1024)
    parser.add_argument("--timeout", type=int, default=300)
    args = parser.parse_args()
    if args.case == "leeches":
        case_leeches(args.binary, ["transmission"] if not args.without_transmission else [])
    elif args.case == "many-files":
        case_download(args.binary, lambda root: make_small_files(root, 500), 1 << 15, 240)
    elif args.case == "big":
        case_download(args.binary, lambda root: make_big_file(root, 4 << 30), 1 << 22, 1500)
    elif args.case == "bad-data":
        case_bad_data(args.binary)
    elif args.case == "open-limit":
        case_open_limit(args.binary, args.files, args.nofile, args.timeout)
    print("PASS")


if __name__ == "__main__":
    main()
