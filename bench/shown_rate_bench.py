#!/usr/bin/python3
"""The download rate we show against the bytes the seed sent, on loopback.

One libtorrent seed (127.0.0.2, at most RATE MiB/s, or unlimited) sends a
torrent to halvern-headless. Every status line's "down" figure (bytes/s) is
compared with what the seed sent (all bytes, protocol included, as our meter
counts) over the `--window` seconds before the line; lines from `--settle`
seconds after the first byte to the end of the transfer count.

  shown_rate_bench.py [--binary PATH] [--rates 1,30,0] [--seconds 30]

A rate of 0 is the seed at full speed; its payload is `--full-mib` MiB (the
transfer ends when it is done).
"""
import argparse
import os
import statistics
import sys
import threading
import time

sys.dont_write_bytecode = True  # no cache folders in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from e2e_util import (Host, LtPeer, add_peer_urls, free_port, make_big_file,  # noqa: E402
                      make_torrent, work_dir, write_settings)


class TimedHost(Host):
    """The host, with the time each status line came."""

    def __init__(self, *args):
        self.timed = []
        super().__init__(*args)

    def _read(self, stream, sink):
        if sink is not self.lines:
            return super()._read(stream, sink)
        for line in stream:
            m = self.STATUS.match(line.rstrip("\n"))
            with self.lock:
                sink.append(line.rstrip("\n"))
                # A complete task seeds: its download rate is not shown.
                if m and int(m.group(3)) < 1000:
                    self.timed.append((time.monotonic(), int(m.group(4))))


def run(binary, rate_mib, seconds, full_mib, window, settle):
    size = int(full_mib if rate_mib == 0 else rate_mib * (seconds + 10)) << 20
    with work_dir() as work:
        data_dir = os.path.join(work, "seed", "payload")
        os.makedirs(data_dir)
        make_big_file(data_dir, size)
        torrent = os.path.join(work, "payload.torrent")
        info_hash, _ = make_torrent(data_dir, torrent, 1 << 20)
        limit = {"upload_rate_limit": int(rate_mib * (1 << 20))} if rate_mib else {}
        seed = LtPeer(torrent, os.path.join(work, "seed"), seed=True, host="127.0.0.2", **limit)
        home = os.path.join(work, "home")
        write_settings(home, free_port(), os.path.join(work, "downloads"))
        add_peer_urls(home, info_hash, [seed.address])
        host = TimedHost(binary, home, ["-s", "-o", os.path.join(work, "target"), torrent])
        sent = []  # (time, bytes the seed sent)
        done = threading.Event()

        def sample():
            while not done.is_set():
                sent.append((time.monotonic(), seed.handle.status().total_upload))
                time.sleep(0.05)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        deadline = time.monotonic() + seconds + 300
        end = None
        while time.monotonic() < deadline:
            status, permille = host.status()
            if permille == 1000 and end is None:
                end = time.monotonic()
            if end is not None or (rate_mib and sent and sent[-1][1] > 0 and
                                   time.monotonic() - first_byte(sent) > seconds):
                break
            time.sleep(0.2)
        done.set()
        sampler.join()
        host.kill()
        seed.close()
        start = first_byte(sent)
        stop = end if end is not None else sent[-1][0]

        def sent_at(t):
            before = [b for at, b in sent if at <= t]
            return before[-1] if before else 0

        ratios = []
        with host.lock:
            timed = list(host.timed)
        counted = [(at, shown) for at, shown in timed if start + settle <= at <= stop]
        for at, shown in counted:
            true = (sent_at(at) - sent_at(at - window)) / window
            if true > 0:
                ratios.append(shown / true)
        # The seed's counters move in steps of its own tick: the lines' mean
        # against the seed's bytes over the span they cover as well.
        span_ratio = None
        if len(counted) >= 2:
            first, last = counted[0][0] - window, counted[-1][0]
            true = (sent_at(last) - sent_at(first)) / (last - first)
            if true > 0:
                span_ratio = statistics.mean(s for _, s in counted) / true
        true_mean = (sent_at(stop) - sent_at(start)) / max(stop - start, 1e-3) / (1 << 20)
        return true_mean, stop - start, ratios, span_ratio


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--binary", default=os.path.normpath(os.path.join(
        HERE, "..", "build-rel", "apps", "halvern-headless", "halvern-headless")))
    p.add_argument("--rates", default="1,30,0", help="MiB/s at the seed; 0 is no limit")
    p.add_argument("--seconds", type=float, default=30)
    p.add_argument("--full-mib", type=int, default=4096)
    p.add_argument("--window", type=float, default=2.0)
    p.add_argument("--settle", type=float, default=25.0,
                   help="seconds after the first byte before lines count")
    args = p.parse_args()
    print("seed limit   seed sent   span   lines  shown/sent: median  min    max  mean/span")
    for rate in (float(r) for r in args.rates.split(",")):
        settle = args.settle if rate else min(args.settle, 3.0)
        mean, span, ratios, span_ratio = run(args.binary, rate, args.seconds, args.full_mib, args.window,
                                 settle)
        name = f"{rate:g} MiB/s" if rate else "none"
        if not ratios:
            print(f"{name:>10}  {mean:7.1f} MiB/s {span:5.1f} s  no lines to compare")
            continue
        print(f"{name:>10}  {mean:7.1f} MiB/s {span:5.1f} s {len(ratios):5d}"
              f"  {statistics.median(ratios):19.3f} {min(ratios):6.3f} {max(ratios):6.3f}"
              f"  {span_ratio if span_ratio is not None else float('nan'):9.3f}")


def first_byte(sent):
    for at, b in sent:
        if b > 0:
            return at
    return sent[-1][0] if sent else time.monotonic()


if __name__ == "__main__":
    main()
