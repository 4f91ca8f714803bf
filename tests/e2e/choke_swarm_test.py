#!/usr/bin/python3
"""End to end on loopback: one seeding task of halvern-headless and 30
libtorrent leeches, each on its own address (127.0.0.2, 127.0.0.3 ...), since
sessions are counted per address.

  choke_swarm_test.py --binary PATH [--leeches N] [--size-kib N]

While the task seeds and no peer gives it anything, the choking pass unchokes
at most max(ConnectedPeersKept, 4) + 1 peers of the task; the test sets
ConnectedPeersKept to 4, so at most 5 leeches are unchoked at any moment.
A few leeches lose interest once they have some data: they must hear CHOKE
(their unchoked state ends on the wire, not only in our books), and when they
want data again they must get it. Every leech completes.
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

import libtorrent as lt

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as hd  # noqa: E402  (host, settings, ports, checks)
import lt_peer  # noqa: E402

KEPT = 4
UNCHOKED_MAX = max(KEPT, 4) + 1
# The leeches hear a choke pass's CHOKE and UNCHOKE apart, the more so on a
# busy machine (each is a session of its own); passes are 10 s apart.
SKEW = 2.0
TIME_LIMIT = 170


class Leech:
    def __init__(self, index, torrent, save_dir, seed_port, pauser):
        self.address = f"127.0.0.{index + 2}"
        self.session = lt.session({
            "listen_interfaces": f"{self.address}:0",
            "outgoing_interfaces": self.address,
            "enable_dht": False, "enable_lsd": False, "enable_upnp": False,
            "enable_natpmp": False, "enable_outgoing_utp": False,
            "enable_incoming_utp": False,
            # Staying connected while it wants nothing, so it can hear CHOKE.
            "close_redundant_connections": False,
            # Blocks that came from the seed: a leech unchoked and done
            # between two polls is seen by them.
            "alert_mask": lt.alert.category_t.block_progress_notification,
        })
        params = lt.add_torrent_params()
        params.ti = lt.torrent_info(torrent)
        params.save_path = save_dir
        params.flags &= ~(lt.torrent_flags.paused | lt.torrent_flags.auto_managed)
        self.handle = self.session.add_torrent(params)
        if pauser:
            # Slow until it has lost interest: a seed serves the whole
            # torrent between two polls otherwise.
            self.handle.set_download_limit(32768)
        self.pieces = params.ti.num_pieces()
        self.seed_port = seed_port
        self.pauser = pauser
        self.last_connect = 0.0
        # Each span runs from the first to the last poll that saw it
        # unchoked: the time it surely was, however long a poll round took.
        self.unchoked_since = None
        self.unchoked_last = None
        self.intervals = []        # (start, end) while we unchoke it
        self.lost_interest = None  # time it stopped wanting data
        self.heard_choke = False
        self.complete = False
        self.blocks_from_seed = 0

    def connect(self, now):
        if now - self.last_connect > 3 and not self.handle.get_peer_info():
            self.handle.connect_peer(("127.0.0.1", self.seed_port))
            self.last_connect = now

    def poll(self, now):
        for a in self.session.pop_alerts():
            if isinstance(a, lt.block_finished_alert) and a.endpoint[1] == self.seed_port:
                self.blocks_from_seed += 1
        st = self.handle.status()
        if st.is_seeding and not self.complete:
            self.complete = True
        peers = self.handle.get_peer_info()
        seen = time.monotonic()
        unchoked = any(not (p.flags & lt.peer_info.remote_choked) for p in peers)
        if unchoked:
            if self.unchoked_since is None:
                self.unchoked_since = seen
            self.unchoked_last = seen
        elif self.unchoked_since is not None:
            self.intervals.append((self.unchoked_since, self.unchoked_last))
            self.unchoked_since = None
            # Still connected and choked: the seed said CHOKE.
            if self.lost_interest is not None and peers:
                self.heard_choke = True
        if self.pauser and self.lost_interest is None and unchoked and \
                st.num_pieces >= 2 and not self.complete:
            self.handle.prioritize_pieces([0] * self.pieces)
            self.lost_interest = now
        if self.pauser and self.lost_interest is not None and not self.heard_choke and \
                now - self.lost_interest > 40:
            raise SystemExit(f"FAIL: {self.address} lost interest but heard no CHOKE")
        if self.heard_choke and self.handle.get_piece_priorities()[0] == 0:
            self.handle.set_download_limit(-1)
            self.handle.prioritize_pieces([4] * self.pieces)

    def close(self):
        del self.handle
        del self.session


def most_unchoked_at_once(leeches):
    """The most leeches unchoked together, each interval trimmed by SKEW."""
    points = []
    for leech in leeches:
        spans = list(leech.intervals)
        if leech.unchoked_since is not None:
            spans.append((leech.unchoked_since, leech.unchoked_last))
        for start, stop in spans:
            if stop - start > 2 * SKEW:
                points.append((start + SKEW, 1))
                points.append((stop - SKEW, -1))
    points.sort()
    most = current = 0
    for _, step in points:
        current += step
        most = max(most, current)
    return most


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--case", choices=["swarm"], default="swarm")
    parser.add_argument("--leeches", type=int, default=30)
    parser.add_argument("--size-kib", type=int, default=512)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="halvern-choke-")
    host = None
    leeches = []
    try:
        data_root = os.path.join(work, "seed", "payload")
        os.makedirs(data_root)
        with open(os.path.join(data_root, "data.bin"), "wb") as f:
            f.write(os.urandom(args.size_kib << 10))
        torrent = os.path.join(work, "payload.torrent")
        # Small pieces: a leech has some long before it has all.
        lt_peer.make(data_root, torrent, 1 << 14)

        home = os.path.join(work, "home")
        port = hd.free_port()
        hd.write_settings(home, port, os.path.join(work, "downloads"))
        settings = os.path.join(home, "Halvern.xml")
        with open(settings) as f:
            text = f.read()
        # Few connections kept per task, so that the leeches take turns.
        text = text.replace("</Settings>",
                            f"<ConnectedPeersKept>{KEPT}</ConnectedPeersKept>"
                            "<ConnectedPeersMax>40</ConnectedPeersMax>"
                            "</Settings>")
        with open(settings, "w") as f:
            f.write(text)

        # Our task finds its data complete where it is told to save it.
        host = hd.Host(args.binary, home, ["-s", "-o", data_root, torrent])
        host.wait_for(lambda s, p: s in hd.RUNNING_COMPLETE and p == 1000, 120, "a seeding task")

        for i in range(args.leeches):
            save = os.path.join(work, f"leech{i}")
            os.makedirs(save)
            leeches.append(Leech(i, torrent, save, port, pauser=i < 3))
        deadline = time.monotonic() + TIME_LIMIT
        while not all(leech.complete for leech in leeches):
            now = time.monotonic()
            if now > deadline:
                left = [leech.address for leech in leeches if not leech.complete]
                host.fail(f"hang guard: leeches not complete in {TIME_LIMIT} s: {left}")
            if host.proc.poll() is not None:
                host.fail("exited during the swarm")
            for leech in leeches:
                if not leech.complete:
                    leech.connect(now)
                leech.poll(now)
            time.sleep(0.2)
        end = time.monotonic()
        most = most_unchoked_at_once(leeches)
        if most > UNCHOKED_MAX:
            host.fail(f"{most} leeches unchoked at once, at most {UNCHOKED_MAX} allowed")
        unchoked_ever = sum(1 for leech in leeches
                            if leech.intervals or leech.unchoked_since or leech.blocks_from_seed)
        if unchoked_ever < len(leeches):
            host.fail(f"only {unchoked_ever} leeches were ever unchoked")
        for leech in leeches[:3]:
            if not leech.heard_choke:
                host.fail(f"{leech.address} lost interest and never heard CHOKE")
        print(f"PASS: at most {most} unchoked at once, {len(leeches)} complete "
              f"in {end - (deadline - TIME_LIMIT):.0f} s")
        host.stop()
    finally:
        for leech in leeches:
            leech.close()
        if host and host.proc.poll() is None:
            host.proc.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
