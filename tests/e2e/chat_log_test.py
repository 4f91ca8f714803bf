#!/usr/bin/python3
"""End to end on loopback: two halvern-headless hosts on one torrent with chat on.

One host seeds, the other downloads from it (the seed's address comes from the
downloader's saved peers). Their peers authenticate each other and announce
their presence in the task's chat room; when both have stopped, each task's
chat log exists, is well-formed and has the root VarnowenLog (presence
messages themselves are never logged).

  chat_log_test.py --binary PATH
"""
import argparse
import os
import sys

sys.dont_write_bytecode = True  # no cache folders in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_util import (RUNNING_COMPLETE, Host, add_peer_urls, check_chat_log,  # noqa: E402
                      check_data, free_port, kill_running, make_data, make_torrent,
                      work_dir, write_settings)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    args = parser.parse_args()

    with work_dir() as work:
        data_root = os.path.join(work, "seed", "payload")
        files = make_data(data_root, 1)
        torrent = os.path.join(work, "payload.torrent")
        info_hash, _ = make_torrent(data_root, torrent)

        homes = {name: os.path.join(work, name) for name in ("seeder", "leecher")}
        seed_port = free_port()
        for name, port in (("seeder", seed_port), ("leecher", free_port())):
            write_settings(homes[name], port, os.path.join(work, "downloads"),
                           f"<EnableChat>1</EnableChat><ChatNickName>{name}</ChatNickName>")
        add_peer_urls(homes["leecher"], info_hash, [("127.0.0.1", seed_port)])
        target_root = os.path.join(work, "target", "payload")

        seeder = Host(args.binary, homes["seeder"], ["-s", "-o", data_root, torrent])
        leecher = None
        try:
            seeder.wait_for(lambda s, p: s in RUNNING_COMPLETE and p == 1000, 120,
                            "a seeding task")
            leecher = Host(args.binary, homes["leecher"], ["-s", "-o", target_root, torrent])
            # The room's presence goes out right after the peers authenticate
            # each other, long before the last piece arrives.
            leecher.wait_complete(120)
            leecher.stop_cleanly()
            seeder.stop_cleanly()
        finally:
            kill_running(seeder, leecher)
        check_data(data_root, target_root, files)

        for name, home in homes.items():
            check_chat_log(home, name)
        print("PASS")


if __name__ == "__main__":
    main()
