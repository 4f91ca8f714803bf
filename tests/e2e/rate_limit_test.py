#!/usr/bin/python3
"""End to end on loopback: the rate limits hold what is set.

  rate_limit_test.py --binary PATH [--rows ci|full] [--warmup S] [--window S]

Each row runs halvern-headless against libtorrent peers on their own loopback
addresses (127.0.0.2 on) and measures, over the window after the warm-up, the bytes
the other side counts for our host:
  download     libtorrent seeds, each capped, more than the limit together;
               GlobalMaxDownloadRate is set
  upload       our host seeds to libtorrent leeches; GlobalMaxUploadRate is set
  task-upload  the same with MaxUploadRatePerTask instead
A row whose limit lies above what the peers can give must come out at what they
give. Rows over the reliable UDP stream run hosts of ours only (libtorrent does not
speak it): they reach each other only through the NAT-helper exchange of a test
tracker that also relays their datagrams, as in nat_traversal_test.py, and the rate is
the stream bytes the relay carried to (download) or from (upload) the limited host,
each counted once (not a segment sent again, nor the packages' headers). Prints one
line per row (limit, peers, transport, mean rate, best second, longest stall).

What is checked holds however busy the machine is: no row goes above its target by
more than the tolerance (the budgets' burst at both ends of the window and what the
sockets hold), every row reaches half its target over some 3 s of the window (the
rate is reached at all), and no row stalls longer than --stall seconds. How close the mean comes to
the target is a measure of speed: bench/rate_limit_bench.py prints it.
"""
import argparse
import os
import sys
import time

sys.dont_write_bytecode = True  # no cache folders in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util as hd  # noqa: E402
import nat_traversal_test as nt  # noqa: E402  (the helper tracker and its relays)

KB = 1024
# (kind, limit KB/s, peers, cap of each libtorrent peer KB/s or 0, transport)
FULL_ROWS = [
    ("download", 500, 1, 2048, "tcp"),
    ("download", 1000, 1, 2048, "tcp"),
    ("download", 500, 5, 400, "tcp"),
    ("download", 500, 30, 100, "tcp"),
    ("download", 4096, 1, 2048, "tcp"),  # above what the seed gives
    ("upload", 500, 1, 0, "tcp"),
    ("upload", 500, 5, 0, "tcp"),
    ("upload", 500, 30, 0, "tcp"),
    ("task-upload", 500, 1, 0, "tcp"),
    ("task-upload", 500, 5, 0, "tcp"),
    ("task-upload", 500, 30, 0, "tcp"),
    ("download", 100, 1, 0, "udp"),
    ("download", 100, 5, 0, "udp"),
    ("download", 400, 5, 0, "udp"),
    ("upload", 100, 1, 0, "udp"),
    ("upload", 100, 5, 0, "udp"),
    ("task-upload", 100, 1, 0, "udp"),
    ("download", 300, 30, 0, "udp"),
    ("upload", 300, 30, 0, "udp"),
]
CI_ROWS = [
    ("download", 500, 1, 2048, "tcp"),
    ("upload", 500, 5, 0, "tcp"),
    ("task-upload", 500, 1, 0, "tcp"),
    ("download", 100, 1, 0, "udp"),
]


def seed_data(work, size_mib):
    seed_dir = os.path.join(work, "seed")
    data_dir = os.path.join(seed_dir, "payload")
    hd.make_big_file(data_dir, size_mib << 20)
    torrent = os.path.join(work, "payload.torrent")
    info_hash, info = hd.make_torrent(data_dir, torrent, piece_length=1 << 18)
    return seed_dir, data_dir, torrent, info_hash


SAMPLE_S = 0.25
# libtorrent's counters move once a second: a best rate over a shorter span would read
# one second's bytes as more.
BEST_SPAN_S = 3.0


def measure(sample, warmup, window, host):
    """(seconds, bytes) read every SAMPLE_S over the window that starts warmup
    seconds after the first byte moved."""
    deadline = time.monotonic() + 60
    while sample() == 0:
        if time.monotonic() > deadline:
            host.fail("no byte moved within 60 s")
        time.sleep(0.1)
    time.sleep(warmup)
    start = time.monotonic()
    samples = [(0.0, sample())]
    while samples[-1][0] < window:
        time.sleep(SAMPLE_S)
        samples.append((time.monotonic() - start, sample()))
    return samples


class Figures:
    """What a row's samples show: the mean rate, the best rate over BEST_SPAN_S
    (from sample to sample at least that far apart) and the longest span in
    which nothing moved."""

    def __init__(self, samples):
        (t0, b0), (t1, b1) = samples[0], samples[-1]
        self.mean = (b1 - b0) / (t1 - t0)
        self.best = 0.0
        j = 0
        for i in range(len(samples)):
            while j < len(samples) and samples[j][0] - samples[i][0] < BEST_SPAN_S:
                j += 1
            if j == len(samples):
                break
            span = samples[j][0] - samples[i][0]
            self.best = max(self.best, (samples[j][1] - samples[i][1]) / span)
        self.stall = 0.0
        still = samples[0]
        for t, b in samples[1:]:
            if b != still[1]:
                still = (t, b)
            self.stall = max(self.stall, t - still[0])


def verdicts(figures, target, tolerance, stall_bound):
    """The failures of one row: what does not depend on the machine's speed."""
    out = []
    if figures.mean > target * (1 + tolerance):
        out.append(f"{figures.mean / KB:.1f} KB/s, above the target {target / KB:.0f} "
                   f"by more than {tolerance * 100:.0f} %")
    # The rate is reached at all; how close it comes depends on how busy the
    # machine is (30 streams over the relay beside a loop on every core gave
    # 84 % of an upload row's target at best), and the bench measures it.
    if figures.best < target / 2:
        out.append(f"no {BEST_SPAN_S:.0f} s of the window came to half the target "
                   f"{target / KB:.0f} KB/s (best {figures.best / KB:.1f})")
    if figures.stall > stall_bound:
        out.append(f"nothing moved for {figures.stall:.1f} s")
    return out


# An 'R' package of the reliable UDP stream (net/udp_datagram.h): magic(8),
# connection id(8), zero(4), three lists each with its count(2) (entries of 6,
# 6 and 8 bytes), then the segment's position(6), length(2) and bytes.
R_MAGIC = (0x0000082737502900 | ord("R")).to_bytes(8, "big")


def segment_of(data):
    """(connection id, position, length) of the stream bytes an 'R' package
    carries; None for any other datagram or a package without bytes."""
    if len(data) < 20 or data[:8] != R_MAGIC:
        return None
    at = 20
    for entry in (6, 6, 8):
        if at + 2 > len(data):
            return None
        at += 2 + int.from_bytes(data[at:at + 2], "big") * entry
    if at + 8 > len(data):
        return None
    position = int.from_bytes(data[at:at + 6], "big")
    length = int.from_bytes(data[at + 6:at + 8], "big")
    if length == 0 or at + 8 + length > len(data):
        return None
    return data[8:16], position, length


class CountingTracker(nt.HelperTracker):
    """The helper tracker, counting the stream bytes its relays carry to and
    from each host: each byte of a stream once, where the stream first reaches
    past it. A segment sent again (a busy relay drops datagrams, and the
    stream re-sends them) and the packages' own headers are not what a limit
    holds, so they are not counted."""

    def __init__(self, *a, **k):
        self.to_host = {}
        self.from_host = {}
        self.stream_end = {}  # (sender, receiver, connection id) -> furthest end
        super().__init__(*a, **k)

    def count_stream(self, sender, receiver, data):
        """Adds the stream bytes of `data` first seen; the caller holds the lock."""
        segment = segment_of(data)
        if segment is None:
            return
        connection, position, length = segment
        key = (sender.name, receiver.name, connection)
        end = self.stream_end.get(key, position)
        new = max(0, position + length - end)
        self.stream_end[key] = end + new
        self.to_host[receiver.name] = self.to_host.get(receiver.name, 0) + new
        self.from_host[sender.name] = self.from_host.get(sender.name, 0) + new

    def _forward(self, peer):
        while self.running:
            try:
                data, addr = peer.face.recvfrom(65536)
            except OSError:
                if not self.running:
                    return
                continue
            sender = self.by_real(addr)
            if sender is None or sender is peer or peer.real is None:
                continue
            with self.lock:
                self.count_stream(sender, peer, data)
            sender.face.sendto(data, peer.real)


def run_udp_row(args, work, data_dir, row, index):
    kind, limit_kb, peers, _, _ = row
    limit = limit_kb * KB
    # One limited host ("us") and the others: seeds for a download row, leeches else.
    names = ["us"] + [f"other{i}" for i in range(peers)]
    ports = {n: nt.free_port_both() for n in names}
    closed_tcp_port = hd.free_port("127.0.0.2")
    tracked = [nt.Peer(n, ports[n], f"127.0.1.{2 + i}") for i, n in enumerate(names)]
    tracker = CountingTracker(tracked, 0.0, closed_tcp_port)
    torrent = os.path.join(work, f"udp{index}.torrent")
    hd.make_torrent(data_dir, torrent, piece_length=1 << 18,
                    announce=f"udp://127.0.0.1:{tracker.port}/announce")
    setting = {"download": "GlobalMaxDownloadRate", "upload": "GlobalMaxUploadRate",
               "task-upload": "MaxUploadRatePerTask"}[kind]
    hosts = []
    try:
        for n in names:
            home = os.path.join(work, f"udp{index}-{n}")
            nt.write_home(home, ports[n], os.path.join(work, f"udp{index}-{n}-dl"), tracker.port)
            if n == "us":
                path = os.path.join(home, "Halvern.xml")
                with open(path) as f:
                    text = f.read()
                with open(path, "w") as f:
                    f.write(text.replace("</Settings>", f"<{setting}>{limit}</{setting}></Settings>"))
            seeding = (n == "us") != (kind == "download")
            target = data_dir if seeding else os.path.join(work, f"udp{index}-{n}-t", "payload")
            host = hd.Host(args.binary, home, ["-s", "-o", target, torrent])
            hosts.append(host)
            if seeding:
                host.wait_for(lambda s, p: s in hd.RUNNING_COMPLETE and p == 1000, 120,
                              "a seed ready")
        counter = tracker.to_host if kind == "download" else tracker.from_host

        def sample():
            with tracker.lock:
                return counter.get("us", 0)
        # The exchange starts with the hosts' second announce: up to a minute or two.
        deadline = time.monotonic() + 240
        while sample() < 1 << 20:
            if time.monotonic() > deadline:
                hosts[0].fail(f"no stream carried data within 240 s: {tracker.describe()}")
            time.sleep(0.5)
        samples = measure(sample, args.warmup, args.window, hosts[0])
    finally:
        for h in hosts:
            if h.proc.poll() is None:
                h.stop()
        tracker.close()
    return samples, limit


def run_row(args, work, torrent, seed_dir, info_hash, row, index):
    kind, limit_kb, peers, cap_kb, _ = row
    limit = limit_kb * KB
    home = os.path.join(work, f"home{index}")
    listen = hd.free_port()
    lt_settings = {"upload_rate_limit": cap_kb * KB} if cap_kb else {}
    hosts = [f"127.0.0.{2 + i}" for i in range(peers)]
    lt_peers = []
    host = None
    try:
        if kind == "download":
            extra = f"<GlobalMaxDownloadRate>{limit}</GlobalMaxDownloadRate>"
            hd.write_settings(home, listen, os.path.join(work, f"dl{index}"), extra)
            lt_peers = [hd.LtPeer(torrent, seed_dir, True, h, **lt_settings) for h in hosts]
            hd.add_peer_urls(home, info_hash, [p.address for p in lt_peers])
            target = os.path.join(work, f"target{index}", "payload")
            host = hd.Host(args.binary, home, ["-s", "-o", target, torrent])

            def sample():
                return sum(p.handle.status().total_upload for p in lt_peers)
        else:
            setting = "GlobalMaxUploadRate" if kind == "upload" else "MaxUploadRatePerTask"
            extra = f"<{setting}>{limit}</{setting}>"
            hd.write_settings(home, listen, os.path.join(work, f"dl{index}"), extra)
            host = hd.Host(args.binary, home,
                           ["-s", "-o", os.path.join(seed_dir, "payload"), torrent])
            host.wait_for(lambda s, p: s in hd.RUNNING_COMPLETE and p == 1000, 120,
                          "our seed ready")
            for i, h in enumerate(hosts):
                save = os.path.join(work, f"leech{index}-{i}")
                lt_peers.append(hd.LtPeer(torrent, save, False, h, **lt_settings))
                lt_peers[-1].connect("127.0.0.1", listen)

            def sample():
                # Only what came from our host: the leeches also trade among themselves.
                total = 0
                for p in lt_peers:
                    for info in p.handle.get_peer_info():
                        if info.ip[1] == listen:
                            total += info.total_download
                return total
        samples = measure(sample, args.warmup, args.window, host)
    finally:
        if host and host.proc.poll() is None:
            host.stop()
        for p in lt_peers:
            p.close()
    # A limit above what the peers give: the rate is what they give.
    gives = peers * cap_kb * KB if cap_kb else None
    target = min(limit, gives) if gives else limit
    return samples, target


def add_arguments(parser):
    parser.add_argument("--rows", choices=["ci", "full"], default="ci")
    parser.add_argument("--warmup", type=float, default=10)
    parser.add_argument("--window", type=float, default=30)
    parser.add_argument("--size-mib", type=int, default=0)
    parser.add_argument("--only", help="comma-separated row numbers of the full table")
    parser.add_argument("--limit-kb", type=int, help="every row with this limit instead")


def run_rows(args, report):
    """Runs the rows args picks; report(row, figures, target) after each."""
    rows = FULL_ROWS if args.rows == "full" else CI_ROWS
    if args.only:
        rows = [FULL_ROWS[int(i)] for i in args.only.split(",")]
    if args.limit_kb is not None:
        rows = [(r[0], args.limit_kb) + r[2:] for r in rows]
    # Enough that no row runs out of data: the fastest row's whole run, twice.
    size = args.size_mib or int(2 * 2.1 * (args.warmup + args.window + 10)) + 16

    with hd.work_dir() as work:
        seed_dir, _, torrent, info_hash = seed_data(work, size)
        print(f"{'kind':12} {'limit KB/s':>10} {'peers':>5} {'transport':>9} "
              f"{'mean KB/s':>9} {'off':>6} {'best 3 s':>8} {'stall s':>7}", flush=True)
        for index, row in enumerate(rows):
            if row[4] == "udp":
                samples, target = run_udp_row(args, work, os.path.join(seed_dir, "payload"),
                                              row, index)
            else:
                samples, target = run_row(args, work, torrent, seed_dir, info_hash, row, index)
            figures = Figures(samples)
            kind, limit_kb, peers, _, transport = row
            print(f"{kind:12} {limit_kb:>10} {peers:>5} {transport:>9} "
                  f"{figures.mean / KB:>9.1f} {(figures.mean / target - 1) * 100:>+5.1f}% "
                  f"{figures.best / KB:>8.1f} {figures.stall:>7.1f}", flush=True)
            report(row, figures, target)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    add_arguments(parser)
    parser.add_argument("--tolerance", type=float, default=0.10)
    # Longer than any pause a loaded machine makes: the budgets refill every 100 ms.
    parser.add_argument("--stall", type=float, default=5.0)
    args = parser.parse_args()
    failures = []

    def report(row, figures, target):
        kind, limit_kb, peers = row[:3]
        failures.extend(f"{kind} {limit_kb} KB/s with {peers} peers over {row[4]}: {why}"
                        for why in verdicts(figures, target, args.tolerance, args.stall))
    run_rows(args, report)
    if failures:
        hd.fail("; ".join(failures))
    print("PASS")


if __name__ == "__main__":
    main()
