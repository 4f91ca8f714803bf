#!/usr/bin/python3
"""End to end on loopback: a libtorrent seed and halvern-headless.

The seed's address reaches our task as a peer URL in the task's status file
(the saved peers a task loads when it starts), so no tracker is needed.

  headless_download_test.py --binary PATH [--case full|kill] [--size-mib N]

full: a multi-file torrent downloads completely and byte-identically, the
      unfinished suffix is gone, the download list and the status file record
      it complete, and after a restart (seed gone) the task comes back seeding
      without a new download and with its byte totals kept.
kill: SIGKILL during the download, restart without a command: the task
      starts again by itself (StartupAutoRunTask at its default) from its resume
      data (or, for pieces written after its last save, from a check of the
      files); killed again, a restart with a stored StartupAutoRunTask of 0
      leaves it stopped; started by the command line, it completes with
      correct data and, once the re-check owed for files changed by the
      kills has run, saves every piece verified.
"""
import argparse
import os
import re
import sys
import time
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # no cache folders in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_util import (Host, LtPeer, add_peer_urls, check_data, fail, free_port,  # noqa: E402
                      list_entries, make_data, make_torrent, work_dir, write_settings)


def full_bit_field(info):
    """The hex of a bit field with every piece of the torrent set."""
    pieces = info.num_pieces()
    full = b"\xff" * (pieces // 8) + (bytes([(0xff00 >> (pieces % 8)) & 0xff]) if pieces % 8 else b"")
    return full.hex()


def wait_status_verified(host, home, info_hash, info, timeout):
    """Waits until the running task's status file has every piece verified.
    A start that finds the files changed since the last save (after a kill,
    by the blocks written after it) takes the pieces of that save as
    unchecked and owes a hash check, which runs after the completion, at the
    task's next tick; stopped before that, the task rightly saves the pieces
    as unchecked."""
    path = os.path.join(home, "Torrents", info_hash + ".xml")
    deadline = time.monotonic() + timeout
    fields = None
    while time.monotonic() < deadline:
        if host.proc.poll() is not None:
            host.fail(f"exited with {host.proc.returncode} before a verified status file")
        try:
            bits = ET.parse(path).getroot().findall("./BitFieldStatus/BitField")
            fields = [(b.get("Type"), (b.text or "").lower()) for b in bits]
        except (OSError, ET.ParseError):
            fields = None  # read while it was replaced
        if fields == [(None, full_bit_field(info))]:
            return
        time.sleep(0.2)
    host.fail(f"hang guard: no status file with every piece verified within {timeout} s: "
              f"{fields}")


def check_status_file(home, info_hash, info, whole_download):
    """The status file of a complete task: named by and naming its info hash,
    every piece had, every file in place, and byte totals that cover the
    payload (all of it when one run downloaded everything), and no hash check
    owed. Returns (payload bytes, all bytes) received."""
    path = os.path.join(home, "Torrents", info_hash + ".xml")
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as e:
        fail(f"status file: {e}")
    torrent_info = root.find("./TorrentInfo")
    if torrent_info is None or torrent_info.get("InfoHashHex") != info_hash:
        fail(f"status file names {None if torrent_info is None else torrent_info.attrib}")
    # A fresh download owes no check; after a kill, once the re-check it owed
    # has run, every piece is verified and none is owed any more.
    if torrent_info.get("HashPending") is not None:
        fail(f"status file owes a hash check: {torrent_info.attrib}")
    total = info.total_size()
    bits = root.find("./BitFieldStatus")
    if bits is None or bits.get("TotalLength") != str(total) or \
            bits.get("PieceLength") != str(info.piece_length()):
        fail(f"status file geometry {None if bits is None else bits.attrib}")
    have = [b.text or "" for b in bits.findall("./BitField") if b.get("Type") is None]
    if [h.lower() for h in have] != [full_bit_field(info)]:
        fail(f"status file pieces {have} all {[(b.attrib, b.text) for b in bits]}")
    entries = root.findall("./FileList/FileEntry")
    if len(entries) != info.num_files() or \
            sum(int(e.get("Size", "-1")) for e in entries) != total or \
            any(e.get("WithVNExt") != "false" for e in entries):
        fail(f"status file files {[e.attrib for e in entries]}")
    payload = int(torrent_info.get("DataDownload", "-1"))
    raw = int(torrent_info.get("DownloadBytes", "-1"))
    if payload < (total if whole_download else 1) or raw < payload:
        fail(f"status file totals: payload {payload}, all {raw}, size {total}")
    return payload, raw


def kill_resumed_and_stopped(binary, home, host, seed):
    """Kills the host mid-download twice: the first restart, without a command
    and with the auto-run at its default, goes on downloading by itself; the
    second, with a stored StartupAutoRunTask of 0, starts nothing."""
    host.wait_for(lambda s, p: s == "downloading" and 150 <= p < 400, 300,
                  "download under way")
    host.kill()
    host = Host(binary, home, [])
    _, first = host.wait_for(lambda s, p: s in ("downloading", "checking", "connecting"), 60,
                             "restart of the task without a command")
    host.wait_for(lambda s, p: s == "downloading" and first + 30 <= p < 900, 120,
                  "progress of the resumed download")
    host.kill()
    seed.session.apply_settings({"upload_rate_limit": 0})

    path = os.path.join(home, "Halvern.xml")
    with open(path) as f:
        text = f.read()
    text = re.sub(r"<StartupAutoRunTask>[^<]*</StartupAutoRunTask>", "", text)
    with open(path, "w") as f:
        f.write(text.replace("</Settings>", "<StartupAutoRunTask>0</StartupAutoRunTask></Settings>"))
    host = Host(binary, home, [])
    # Nothing says that the auto-run was skipped: the host waits 3 s before it
    # would start the tasks, so a task not running well after that stays stopped.
    deadline = time.monotonic() + 60
    while not host.log_has("Start Listening at TCP Port"):
        if time.monotonic() > deadline or host.proc.poll() is not None:
            host.fail("the host exited, or did not start listening in 60 s (hang guard)")
        time.sleep(0.1)
    time.sleep(7)
    if host.status() != (None, 0):
        host.fail(f"a task started with StartupAutoRunTask 0: {host.status()}")
    if seed.handle.get_peer_info():
        host.fail(f"the seed has peers with StartupAutoRunTask 0: {seed.describe()}")
    host.stop_cleanly()
    with open(path) as f:
        if "<StartupAutoRunTask>0</StartupAutoRunTask>" not in f.read():
            fail("the stored StartupAutoRunTask 0 was not kept")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--case", choices=["full", "kill"], default="full")
    parser.add_argument("--size-mib", type=int, default=128)
    args = parser.parse_args()

    with work_dir() as work:
        seed_dir = os.path.join(work, "seed")
        data_dir = os.path.join(seed_dir, "payload")
        files = make_data(data_dir, args.size_mib)
        torrent = os.path.join(work, "payload.torrent")
        info_hash, info = make_torrent(data_dir, torrent)
        # Killed mid-download, the host must still have bytes to fetch after the
        # restart, seen in a status line a second apart on a loaded machine: the
        # seed gives at most 4 MiB/s (3 % of the data a second) until the kill.
        limit = {"upload_rate_limit": 4 << 20} if args.case == "kill" else {}
        seed = LtPeer(torrent, seed_dir, seed=True, **limit)

        home = os.path.join(work, "home")
        downloads = os.path.join(work, "downloads")
        port = free_port()
        write_settings(home, port, downloads, auto_run=None if args.case == "kill" else 1)
        add_peer_urls(home, info_hash, [seed.address])
        target = os.path.join(work, "target")
        target_root = os.path.join(target, "payload")

        command = ["-s", "-o", target_root, torrent]
        host = Host(args.binary, home, command)
        if args.case == "kill":
            kill_resumed_and_stopped(args.binary, home, host, seed)
            # The same command line again: the task exists and starts from what
            # its status file and the files on disk say.
            write_settings(home, port, downloads, auto_run=None)
            host = Host(args.binary, home, command)
            host.wait_for(lambda s, p: s in ("downloading", "seeding", "checking"), 120,
                          "start of the task by the command line")
        host.wait_complete(800)
        if args.case == "kill":
            wait_status_verified(host, home, info_hash, info, 120)
        host.stop_cleanly()
        check_data(data_dir, target_root, files)
        entries = list_entries(home)
        if len(entries) != 1 or entries[0].get("Left") != "0" or \
                entries[0].get("AutoRun") != "true":
            fail(f"download list entries {entries}")
        totals = check_status_file(home, info_hash, info, args.case == "full")

        if args.case == "full":
            seed.close()
            host = Host(args.binary, home, [])
            # The seed is gone: only what is on disk can make it complete.
            host.wait_complete(60)
            host.stop()
            check_data(data_dir, target_root, files)
            if check_status_file(home, info_hash, info, True) != totals:
                fail(f"byte totals {totals} not kept over the restart")
        print("PASS")


if __name__ == "__main__":
    main()
