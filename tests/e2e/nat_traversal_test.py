#!/usr/bin/python3
"""End to end on loopback: two of ours reach each other only over the reliable UDP stream.

  nat_traversal_test.py --binary PATH [--drop FRACTION] [--size-mib N]
                        [--lose-first-handshake seed|leech]

A seed and a leech of ours, both with EnableListeningUDP 1 (traversal wanted), announce
to a small UDP tracker of the test's own, which the rules file also names as the
NAT-helper tracker, so nothing is looked up off the machine. The tracker stands in for
two NATs as well: each host is seen by the other only through a relay address of its
own (the seed as 127.0.0.2, the leech as 127.0.0.3), which forwards datagrams between
the hosts' real UDP ports and drops the given fraction of them. Tracker replies carry
the relay address, its UDP port, and a TCP port where nothing listens, so the TCP
connect fails and the hosts fall back to the NAT-helper exchange ('P' sent directly
and relayed by the tracker on request). The torrent (several files) must arrive
byte-identical, the leech's status lines must show the seed as its peer, and the
relays must have carried at least the whole torrent. With --lose-first-handshake
the relay drops the first stream package that carries the named host's BitTorrent
handshake and nothing else: the hosts open several pairs of links at once, and a
late handshake must not leave each keeping a different one.
"""
import argparse
import os
import random
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as hd  # noqa: E402  (host, settings, ports, checks)

ACTION_CONNECT, ACTION_ANNOUNCE, ACTION_ANNOUNCE_WIDE, ACTION_RELAY = 0, 1, 4, 5
PACKAGE_MAGIC = bytes.fromhex("0000082737502952")  # a reliable-UDP stream package
HANDSHAKE = b"\x13BitTorrent protocol"


def roomy_socket(address):
    """A UDP socket whose receive buffer holds a few seconds of a fast stream: a relay
    that falls behind for a moment must not turn into datagram loss."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for option in (getattr(socket, "SO_RCVBUFFORCE", 33), socket.SO_RCVBUF):
        try:
            sock.setsockopt(socket.SOL_SOCKET, option, 8 << 20)
            break
        except OSError:
            continue
    sock.bind(address)
    sock.settimeout(0.2)
    return sock


def free_port_both(host="127.0.0.1"):
    """A port free for TCP and UDP on host."""
    for _ in range(50):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as t:
            t.bind((host, 0))
            port = t.getsockname()[1]
            try:
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
                    u.bind((host, port))
            except OSError:
                continue
            return port
    raise SystemExit("FAIL: no free port")


class Peer:
    """One of our hosts as the tracker knows it."""

    def __init__(self, name, listen_port, face_ip):
        self.name = name
        self.listen_port = listen_port  # its TCP port, as it announces it
        self.real = None  # (ip, port) its datagrams come from
        self.key = 0
        self.info_hash = b""
        self.face = roomy_socket((face_ip, 0))
        self.face_addr = self.face.getsockname()


class HelperTracker:
    """UDP tracker, relay of connect requests, and a NAT in front of each host."""

    def __init__(self, peers, drop, closed_tcp_port, lose_handshake_of=None):
        self.peers = peers
        self.drop = drop
        self.lose_handshake_of = lose_handshake_of
        self.closed_tcp_port = closed_tcp_port
        self.rng = random.Random(26)
        self.lock = threading.Lock()
        self.sock = roomy_socket(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.stats = {"announces": 0, "wide": 0, "relays": 0, "forwarded": 0, "dropped": 0,
                      "bytes": 0}
        self.running = True
        self.threads = [threading.Thread(target=self._serve, daemon=True)]
        self.threads += [threading.Thread(target=self._forward, args=(p,), daemon=True)
                         for p in peers]
        for t in self.threads:
            t.start()

    def count(self, what, n=1):
        with self.lock:
            self.stats[what] += n

    def by_real(self, addr):
        return next((p for p in self.peers if p.real == addr), None)

    def _serve(self):
        while self.running:
            try:
                data, addr = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if len(data) < 16:
                continue
            action = struct.unpack(">I", data[8:12])[0]
            if action == ACTION_CONNECT and len(data) >= 16:
                tid = data[12:16]
                self.sock.sendto(struct.pack(">I", ACTION_CONNECT) + tid
                                 + struct.pack(">Q", 0x1122334455667788), addr)
            elif action == ACTION_ANNOUNCE and len(data) >= 98:
                self._announce(data, addr)
            elif action == ACTION_RELAY and len(data) >= 62:
                self._relay(data, addr)

    def _announce(self, data, addr):
        tid = data[12:16]
        info_hash = data[16:36]
        key = struct.unpack(">I", data[88:92])[0]
        port = struct.unpack(">H", data[96:98])[0]
        wide = len(data) > 98 and data[98] == 0x50
        me = next((p for p in self.peers if p.listen_port == port), None)
        if me is None:
            return
        me.real, me.key, me.info_hash = addr, key, info_hash
        self.count("announces")
        if wide:
            self.count("wide")
        records = b""
        for other in self.peers:
            if other is me or other.real is None:
                continue
            ip = socket.inet_aton(other.face_addr[0])
            records += ip + struct.pack(">H", self.closed_tcp_port)
            if wide:
                records += struct.pack(">H", other.face_addr[1])
        action = ACTION_ANNOUNCE_WIDE if wide else ACTION_ANNOUNCE
        self.sock.sendto(struct.pack(">I", action) + tid + struct.pack(">III", 60, 1, 1) + records,
                         addr)

    def _relay(self, data, addr):
        asker = self.by_real(addr)
        target_ip = socket.inet_ntoa(data[52:56])
        target_port = struct.unpack(">H", data[56:58])[0]
        target = next((p for p in self.peers if p.face_addr == (target_ip, target_port)), None)
        if asker is None or target is None or target.real is None:
            return
        self.count("relays")
        notice = (struct.pack(">II", ACTION_RELAY, target.key) + data[12:32]
                  + socket.inet_aton(asker.face_addr[0]) + struct.pack(">H", asker.face_addr[1]))
        self.sock.sendto(notice, target.real)

    def _forward(self, peer):
        """Datagrams to peer's relay address go on to its real port, from the sender's."""
        while self.running:
            try:
                data, addr = peer.face.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            sender = self.by_real(addr)
            if sender is None or sender is peer or peer.real is None:
                continue
            with self.lock:
                lost = self.rng.random() < self.drop
                if (sender.name == self.lose_handshake_of and data[:8] == PACKAGE_MAGIC
                        and HANDSHAKE in data):
                    self.lose_handshake_of = None
                    lost = True
            if lost:
                self.count("dropped")
                continue
            self.count("forwarded")
            self.count("bytes", len(data))
            sender.face.sendto(data, peer.real)

    def describe(self):
        with self.lock:
            return " ".join(f"{k}={v}" for k, v in self.stats.items())

    def close(self):
        self.running = False
        for t in self.threads:
            t.join(2)
        self.sock.close()
        for p in self.peers:
            p.face.close()


def make_payload(root, total_mib):
    """Three files of uneven sizes in two folders, random content."""
    rng = random.Random(2026)
    total = total_mib << 20
    sizes = {"a.bin": total // 2 + 4321, os.path.join("sub", "b.bin"): total // 3,
             os.path.join("sub", "c.bin"): total - total // 2 - 4321 - total // 3}
    for rel, size in sizes.items():
        hd.write_file(os.path.join(root, rel), size, rng)
    return list(sizes)


def write_home(home, listen_port, downloads, tracker_port):
    hd.write_settings(home, listen_port, downloads,
                      "<EnableListeningUDP>1</EnableListeningUDP>"
                      "<EnableListeningTCP>1</EnableListeningTCP>"
                      "<EnableUPnP>0</EnableUPnP><EnableICF>0</EnableICF>"
                      # A peer's own record in peer exchange names its real TCP port,
                      # which loopback would let through where a NAT would not.
                      "<ProtocalExtension>0</ProtocalExtension>")
    rules = os.path.join(home, "rules")
    os.makedirs(rules, exist_ok=True)
    with open(os.path.join(rules, "tracker.xml"), "w") as f:
        f.write('<?xml version="1.0"?>\n<Varnowen><Rules><NATHelperTracker>'
                f"<Url>udp://127.0.0.1:{tracker_port}/helper</Url>"
                "</NATHelperTracker></Rules></Varnowen>\n")


def run(args, work):
    data_dir = os.path.join(work, "seed", "payload")
    files = make_payload(data_dir, args.size_mib)
    ports = {"seed": free_port_both(), "leech": free_port_both()}
    # Nothing listens here: every TCP connect between the two is refused.
    closed_tcp_port = hd.free_port("127.0.0.2")
    peers = [Peer("seed", ports["seed"], "127.0.0.2"), Peer("leech", ports["leech"], "127.0.0.3")]
    tracker = HelperTracker(peers, args.drop, closed_tcp_port, args.lose_first_handshake)
    torrent = os.path.join(work, "payload.torrent")
    hd.make_torrent(data_dir, torrent, announce=f"udp://127.0.0.1:{tracker.port}/announce")
    homes = {name: os.path.join(work, name + "-home") for name in ports}
    for name, home in homes.items():
        write_home(home, ports[name], os.path.join(work, name + "-downloads"), tracker.port)
    target_root = os.path.join(work, "target", "payload")
    seed = leech = None
    try:
        seed = hd.Host(args.binary, homes["seed"], ["-s", "-o", data_dir, torrent])
        seed.diagnose = tracker.describe
        seed.wait_for(lambda s, p: s in hd.RUNNING_COMPLETE and p == 1000, 60, "seeding")
        leech = hd.Host(args.binary, homes["leech"], ["-s", "-o", target_root, torrent])
        # A stalled stream needs both ends' view.
        leech.diagnose = lambda: tracker.describe() + "\n--- seed ---\n" + seed.tail()
        saw_peer = [False]
        last_report = [time.monotonic()]

        def progress(status, permille):
            if time.monotonic() - last_report[0] >= 15:
                last_report[0] = time.monotonic()
                print(f"leech {status} {permille}/1000; {tracker.describe()}", flush=True)
            with leech.lock:
                for line in leech.lines[-20:]:
                    m = leech.STATUS.match(line)
                    if m and int(m.group(6)) >= 1 and int(m.group(4)) > 0:
                        saw_peer[0] = True
            return status in hd.RUNNING_COMPLETE and permille == 1000

        leech.wait_for(progress, args.timeout, "a complete download over the UDP stream")
        if not saw_peer[0]:
            leech.fail("no status line showed the seed as a peer while data came in")
        with tracker.lock:
            stats = dict(tracker.stats)
        total = sum(os.path.getsize(os.path.join(data_dir, f)) for f in files)
        if stats["wide"] == 0:
            leech.fail("no announce asked for UDP ports: " + tracker.describe())
        if stats["bytes"] < total:
            leech.fail(f"the relays carried {stats['bytes']} bytes, less than the torrent's "
                       f"{total}: the data did not come over the stream ({tracker.describe()})")
        if args.drop > 0 and stats["dropped"] == 0:
            leech.fail("the relays dropped nothing")
        if args.lose_first_handshake and tracker.lose_handshake_of is not None:
            leech.fail(f"no handshake of the {args.lose_first_handshake} was dropped")
        leech.stop_cleanly()
        seed.stop_cleanly()
        print(tracker.describe())
    finally:
        hd.kill_running(seed, leech)
        tracker.close()
    hd.check_data(data_dir, target_root, files)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--drop", type=float, default=0.0)
    parser.add_argument("--size-mib", type=int, default=32)
    parser.add_argument("--timeout", type=int, default=600)
    parser.add_argument("--lose-first-handshake", choices=["seed", "leech"])
    args = parser.parse_args()
    with hd.work_dir() as work:
        run(args, work)
    print("PASS")


if __name__ == "__main__":
    main()
