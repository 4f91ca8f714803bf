#!/usr/bin/python3
"""End to end on loopback: peers find each other through opentracker.

  tracker_e2e_test.py --binary PATH --case http|udp|seed [--size-mib N]

http, udp: a libtorrent seed announces to opentracker; halvern-headless, given
           only the torrent (whose announce URL is the tracker's, over HTTP or
           UDP), finds the seed there and downloads the torrent; while it runs
           the tracker counts it, and after its "stopped" at exit it does not.
seed:      halvern-headless seeds the data; a libtorrent leech that knows only
           the tracker finds it there and downloads everything.
pair:      two of ours, with extensions and chat on, find each other through the
           UDP tracker: one seeds, the other downloads everything; when both have
           stopped, each task has written its chat log.

opentracker serves only whitelisted info hashes and, run as root, chroots to its
-d folder: the folder holds its configuration and the whitelist.
"""
import argparse
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

import libtorrent as lt

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as hd  # noqa: E402  (host, settings, ports, checks)


def free_port_both():
    """A port free for TCP and UDP on 127.0.0.1."""
    for _ in range(50):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as t:
            t.bind(("127.0.0.1", 0))
            port = t.getsockname()[1]
            try:
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
                    u.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise SystemExit("FAIL: no free port")


class Tracker:
    def __init__(self, work, info_hash, port):
        self.dir = os.path.join(work, "tracker")
        os.makedirs(self.dir)
        with open(os.path.join(self.dir, "ot.conf"), "w") as f:
            f.write("access.whitelist wl.txt\naccess.stats 127.0.0.1\n")
        with open(os.path.join(self.dir, "wl.txt"), "w") as f:
            f.write(info_hash + "\n")
        self.port = port
        self.proc = subprocess.Popen(
            ["opentracker", "-i", "127.0.0.1", "-p", str(self.port), "-P", str(self.port),
             "-d", self.dir, "-f", os.path.join(self.dir, "ot.conf")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.info_hash = info_hash
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                self.counts()
                return
            except OSError:
                time.sleep(0.1)
        raise SystemExit("FAIL: hang guard: opentracker did not come up in 60 s")

    def counts(self):
        """(complete, incomplete) from a scrape."""
        hash_bytes = bytes.fromhex(self.info_hash)
        url = (f"http://127.0.0.1:{self.port}/scrape?info_hash="
               + urllib.parse.quote_from_bytes(hash_bytes))
        with urllib.request.urlopen(url, timeout=5) as reply:
            data = lt.bdecode(reply.read())
        files = data.get(b"files", {})
        entry = files.get(hash_bytes, {})
        return entry.get(b"complete", 0), entry.get(b"incomplete", 0)

    def wait_counts(self, predicate, timeout, what, host=None):
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            last = self.counts()
            if predicate(*last):
                return last
            time.sleep(0.2)
        why = (f"hang guard: tracker never showed {what} in {timeout} s "
               f"(last complete/incomplete {last})")
        if host:
            host.fail(why)
        raise SystemExit("FAIL: " + why)

    def close(self):
        self.proc.kill()
        self.proc.wait()


def make_payload(root, total_mib):
    """Two files of random content under root."""
    rng = random.Random(7)
    os.makedirs(root)
    sizes = {"a.bin": total_mib * 1024 * 1024 * 3 // 4, "b.bin": total_mib * 1024 * 1024 // 4 + 12345}
    for name, size in sizes.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(rng.randbytes(size))
    return list(sizes)


def make_torrent(data_dir, torrent_path, announce):
    fs = lt.file_storage()
    lt.add_files(fs, data_dir)
    t = lt.create_torrent(fs, 1 << 18, lt.create_torrent.v1_only)
    t.add_tracker(announce)
    lt.set_piece_hashes(t, os.path.dirname(os.path.abspath(data_dir)))
    with open(torrent_path, "wb") as f:
        f.write(lt.bencode(t.generate()))
    return str(lt.torrent_info(torrent_path).info_hash())


def seed_session(torrent, save_dir):
    """A libtorrent seed that announces to the torrent's tracker."""
    ses = lt.session({
        "listen_interfaces": f"127.0.0.1:{hd.free_port()}",
        "enable_dht": False, "enable_lsd": False, "enable_upnp": False,
        "enable_natpmp": False, "allow_multiple_connections_per_ip": True,
        "announce_to_all_trackers": True, "alert_mask": 0,
    })
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(torrent)
    params.save_path = save_dir
    params.flags |= lt.torrent_flags.seed_mode
    params.flags &= ~(lt.torrent_flags.paused | lt.torrent_flags.auto_managed)
    handle = ses.add_torrent(params)
    return ses, handle


def prepare(args, work, owner, scheme):
    """Payload under work/owner/payload, its torrent, and the tracker for it."""
    data_dir = os.path.join(work, owner, "payload")
    files = make_payload(data_dir, args.size_mib)
    torrent = os.path.join(work, "payload.torrent")
    # The torrent names the tracker's port; the tracker's whitelist the info hash.
    port = free_port_both()
    info_hash = make_torrent(data_dir, torrent, f"{scheme}://127.0.0.1:{port}/announce")
    return data_dir, files, torrent, Tracker(work, info_hash, port)


def run_leech_case(args, scheme, work):
    data_dir, files, torrent, tracker = prepare(args, work, "seed", scheme)
    seed_dir = os.path.dirname(data_dir)
    try:
        ses, handle = seed_session(torrent, seed_dir)
        tracker.wait_counts(lambda c, i: c >= 1, 30, "the seed")

        home = os.path.join(work, "home")
        hd.write_settings(home, hd.free_port(), os.path.join(work, "downloads"))
        target_root = os.path.join(work, "target", "payload")
        host = hd.Host(args.binary, home, ["-s", "-o", target_root, torrent])
        # The started announce: one more peer, still downloading (or already done).
        tracker.wait_counts(lambda c, i: c + i >= 2, 30, "our peer")
        host.wait_for(lambda s, p: s in hd.RUNNING_COMPLETE and p == 1000, 80,
                      "a complete download")
        # The completed announce makes us count as complete.
        tracker.wait_counts(lambda c, i: c == 2 and i == 0, 30, "us complete")
        code = host.stop()
        if code != 0:
            raise SystemExit(f"FAIL: exit code {code}")
        # Our "stopped" took us off the tracker.
        tracker.wait_counts(lambda c, i: c == 1 and i == 0, 10, "us gone after the stop", host)
        hd.check_data(data_dir, target_root, files)
        ses.remove_torrent(handle)
    finally:
        tracker.close()


def run_seed_case(args, work):
    data_dir, files, torrent, tracker = prepare(args, work, "ours", "http")
    try:
        home = os.path.join(work, "home")
        hd.write_settings(home, hd.free_port(), os.path.join(work, "downloads"))
        host = hd.Host(args.binary, home, ["-s", "-o", data_dir, torrent])
        # Our files are checked, then we announce as a seed.
        host.wait_for(lambda s, p: s in hd.RUNNING_COMPLETE and p == 1000, 60, "seeding")
        tracker.wait_counts(lambda c, i: c == 1, 30, "us as a seed")

        leech_dir = os.path.join(work, "leech")
        os.makedirs(leech_dir)
        leech = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                              "lt_peer.py"), "leech", torrent, leech_dir],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 240
        done = False
        for line in leech.stdout:
            if line.startswith("complete"):
                done = True
                break
            if time.monotonic() > deadline:
                break
        leech.stdin.close()
        leech.wait(30)
        if not done:
            host.fail("the libtorrent leech did not complete")
        hd.check_data(data_dir, os.path.join(leech_dir, "payload"), files)
        code = host.stop()
        if code != 0:
            raise SystemExit(f"FAIL: exit code {code}")
    finally:
        tracker.close()


def run_pair_case(args, work):
    data_dir, files, torrent, tracker = prepare(args, work, "seeder", "udp")
    homes = {name: os.path.join(work, name + "-home") for name in ("seeder", "leecher")}
    for name, home in homes.items():
        hd.write_settings(home, hd.free_port(), os.path.join(work, "downloads"),
                          "<ProtocalExtension>1</ProtocalExtension>"
                          f"<EnableChat>1</EnableChat><ChatNickName>{name}</ChatNickName>")
    target_root = os.path.join(work, "target", "payload")
    seeder = leecher = None
    try:
        seeder = hd.Host(args.binary, homes["seeder"], ["-s", "-o", data_dir, torrent])
        seeder.wait_for(lambda s, p: s in hd.RUNNING_COMPLETE and p == 1000, 60, "seeding")
        tracker.wait_counts(lambda c, i: c == 1, 30, "our seed", seeder)
        leecher = hd.Host(args.binary, homes["leecher"], ["-s", "-o", target_root, torrent])
        leecher.wait_for(lambda s, p: s in hd.RUNNING_COMPLETE and p == 1000, 120,
                         "a complete download")
        tracker.wait_counts(lambda c, i: c == 2 and i == 0, 30, "both complete", leecher)
        leecher.stop_cleanly()
        seeder.stop_cleanly()
    finally:
        hd.kill_running(seeder, leecher)
        tracker.close()
    hd.check_data(data_dir, target_root, files)
    for name, home in homes.items():
        hd.check_chat_log(home, name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--case", choices=["http", "udp", "seed", "pair"], required=True)
    parser.add_argument("--size-mib", type=int, default=16)
    args = parser.parse_args()
    hd.need_tool("opentracker")
    work = tempfile.mkdtemp(prefix="halvern-tracker-e2e-")
    try:
        if args.case == "seed":
            run_seed_case(args, work)
        elif args.case == "pair":
            run_pair_case(args, work)
        else:
            run_leech_case(args, args.case, work)
        print("PASS")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
