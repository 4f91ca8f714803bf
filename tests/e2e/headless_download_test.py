#!/usr/bin/python3
"""End to end on loopback: a libtorrent seed and halvern-headless.

The seed's address reaches our task as a peer URL in the task's status file
(the saved peers a task loads when it starts), so no tracker is needed.

  headless_download_test.py --binary PATH [--case full|kill] [--size-mib N]

full: a multi-file torrent downloads completely and byte-identically, the
      unfinished suffix is gone, the download list records it complete, and
      after a restart (seed gone) the task comes back seeding without a new
      download.
kill: SIGKILL during the download, restart: the task resumes from its resume
      data (or, for pieces written after its last save, from a check of the
      files) and completes with correct data.
"""
import argparse
import os
import sys
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # no cache folders in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_util import (Host, LtPeer, add_peer_urls, check_data, fail, free_port,  # noqa: E402
                      list_entries, make_data, make_torrent, work_dir, write_settings)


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
        info_hash, _ = make_torrent(data_dir, torrent)
        seed = LtPeer(torrent, seed_dir, seed=True)

        home = os.path.join(work, "home")
        downloads = os.path.join(work, "downloads")
        write_settings(home, free_port(), downloads)
        add_peer_urls(home, info_hash, [seed.address])
        target = os.path.join(work, "target")
        target_root = os.path.join(target, "payload")

        host = Host(args.binary, home, ["-s", "-o", target_root, torrent])
        if args.case == "kill":
            host.wait_for(lambda s, p: s == "downloading" and 150 <= p < 800, 300,
                          "download under way")
            host.kill()
            # The same command line again: the task exists and starts from what
            # its status file and the files on disk say.
            host = Host(args.binary, home, ["-s", "-o", target_root, torrent])
            host.wait_for(lambda s, p: s in ("downloading", "seeding", "checking"), 120,
                          "the resumed task")
        host.wait_complete(800)
        host.stop_cleanly()
        check_data(data_dir, target_root, files)
        entries = list_entries(home)
        if len(entries) != 1 or entries[0].get("Left") != "0" or \
                entries[0].get("AutoRun") != "true":
            fail(f"download list entries {entries}")
        status_file = os.path.join(home, "Torrents", info_hash + ".xml")
        if ET.parse(status_file).getroot().find("./BitFieldStatus") is None:
            fail("no resume data in the status file")

        if args.case == "full":
            seed.close()
            host = Host(args.binary, home, [])
            # The seed is gone: only what is on disk can make it complete.
            host.wait_complete(60)
            host.stop()
            check_data(data_dir, target_root, files)
        print("PASS")


if __name__ == "__main__":
    main()
