#!/usr/bin/python3
"""Whole transfers side by side on loopback, printed as ratios (ours / theirs).

  bench/transfer_bench.py [--binary PATH] [--size-mib N] [--files N] [--rounds N]
                          [--many-files N] [--make-mib N] [--check-mib N] [--far-mib N]
                          [--round-trips MS,MS] [--tasks N]
                          [--only download,download-many,seed,seed-plain,seed-aria2,seed-lt,make,check,
                                  far-download,far-seed,tasks]

Every part runs --rounds times (3 by default); the figures are medians, the
ratios medians of the ratios paired by round.

download: one libtorrent seed (lt_client.py, high_performance_seed) per round;
          ours, aria2 and a libtorrent leech each fetch the same torrent from
          it in turn, each told of it by the bench's tracker: from the spawn
          to the first and to the last byte of the payload on disk (by size
          and content, payload_watch.py), CPU time and peak memory at the
          last byte, the seed's CPU share over the transfer.
download-many:
          the same, with the payload cut into --many-files files (2000 by
          default) in the same run.
seed:     ours and a libtorrent seed each send the torrent to the same kind of
          libtorrent leech: time until the leech is complete, seeder CPU time.
seed-plain:
          the same with a leech that starts in plain (its out_enc_policy
          pe_disabled): libtorrent's default first tries an encrypted
          handshake, which we do not speak, and tries again in plain a
          second later.
seed-aria2, seed-lt:
          ours and a libtorrent seed each send the torrent to a fresh aria2
          (through a tracker that names the seed) or libtorrent leech: time
          from the leech's first payload byte to its completion, seeder CPU
          over that span (the wait for our first unchoke is left out).
make:     a torrent of the data (or of --make-mib MiB of its own, removed
          afterwards): our maker's hashing (its "Making" line to "Torrent
          made"), mktorrent -t 1 and libtorrent's set_piece_hashes, the latter
          two with the piece size ours chose.
check:    a hash check of the data: ours (a new task over complete files) against
          libtorrent's force_recheck, and both against one core's SHA-1 speed.
far-download, far-seed:
          download and seed-aria2/seed-lt again, each link through a delay
          relay on loopback that holds every byte half of the round trip
          each way (--round-trips, 50 and 200 ms by default); the tracker
          names the relay as the seed.
--make-mib, --check-mib and --far-mib give make, check and the far parts a
payload of their own of that size (0: the run's).
tasks:    memory per seeding task, ours and transmission-daemon alike: the
          resident size of the program started with --tasks seeding tasks
          (1000 by default) of small torrents, once all are ready, less that
          of the idle program, over the count; and the time to ready.

The data is one file of --size-mib MiB (256 by default, up to 4096) from a
seeded random stream, or that much in --files files of uneven lengths,
written just before, so it sits in the page cache. Our download also prints what it wrote to disk (write_bytes
of /proc/PID/io) against the payload. Use a Release build of
halvern-headless (build-rel/).
"""
import argparse
import base64
import hashlib
import json
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import socket
import struct
import threading
import time
import urllib.error
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no cache folders in the source tree
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from delay_relay import DelayRelay  # noqa: E402
from e2e_util import (RUNNING_COMPLETE, Host, LtPeer, Tracker, add_peer_urls,  # noqa: E402
                      check_data, free_port, make_torrent, work_dir,
                      write_seeding_tasks, write_settings)
from payload_watch import Layout, PayloadWatch, cpu_seconds, peak_mib  # noqa: E402

import libtorrent as lt  # noqa: E402

LT_PEER = os.path.join(HERE, "..", "tests", "e2e", "lt_peer.py")
LT_CLIENT = os.path.join(HERE, "lt_client.py")


class PeakWatcher:
    """Follows a child's peak resident size (VmHWM; the fork's copy of this
    script before exec does not count, as it would in the rusage figure)."""

    def __init__(self, pid):
        self.pid, self.peak, self.done = pid, 0.0, False
        self.thread = threading.Thread(target=self._poll, daemon=True)
        self.thread.start()

    def _poll(self):
        while not self.done:
            try:
                with open(f"/proc/{self.pid}/status") as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            self.peak = max(self.peak, int(line.split()[1]) / 1024)
            except OSError:
                return
            time.sleep(0.05)


def make_many_files(root, size, count, seed=5):
    """size bytes in count files of uneven lengths (file ends fall anywhere
    in a piece); the content is random."""
    rng = random.Random(seed)
    os.makedirs(root, exist_ok=True)
    lengths, left = [], size
    for i in range(count):
        mean = left // (count - i)
        n = left if i + 1 == count else mean // 2 + rng.randrange(max(1, mean))
        lengths.append(n)
        left -= n
    names = []
    for i, n in enumerate(lengths):
        name = f"d{i // 100:02}/f{i:04}.bin"
        os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
        with open(os.path.join(root, name), "wb") as f:
            f.write(rng.randbytes(n))
        names.append(name)
    return names


def written_bytes(pid):
    """Bytes the process has caused to be sent to storage so far."""
    try:
        with open(f"/proc/{pid}/io") as f:
            for line in f:
                if line.startswith("write_bytes:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def reap(proc, watcher=None):
    """Waits for a child; its CPU seconds and peak resident MiB."""
    _, _, usage = os.wait4(proc.pid, 0)
    proc.returncode = 0
    if watcher:
        watcher.done = True
    return usage.ru_utime + usage.ru_stime, watcher.peak if watcher else None


def make_stream_file(root, size, seed=4):
    """One file of size bytes from a seeded random stream: no two blocks
    alike, so a block's bytes tell where it belongs."""
    rng = random.Random(seed)
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "big.bin"), "wb") as f:
        left = size
        while left:
            chunk = rng.randbytes(min(left, 1 << 20))
            f.write(chunk)
            left -= len(chunk)
    return ["big.bin"]


class SeedTracker:
    """Answers every announce with `peers` (compact), which the bench sets
    before each leech starts."""

    def __init__(self):
        self.peers = []
        tracker = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                compact = b"".join(socket.inet_aton(h) + struct.pack(">H", p)
                                   for h, p in tracker.peers)
                body = b"d8:intervali30e5:peers%d:%se" % (len(compact), compact)
                try:
                    self.send_response(200)
                    self.send_header("Content-Type", "text/plain")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                except OSError:
                    pass  # a stopping client that did not wait for the answer

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/announce"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Result:
    def __init__(self, name, wall, cpu, peak_mib=None):
        self.name, self.wall, self.cpu, self.peak = name, wall, cpu, peak_mib
        self.first = self.seed_cpu = None


class Bench:
    def __init__(self, work, binary, size_mib, file_count=1):
        self.work, self.binary, self.size = work, binary, size_mib << 20
        self.seed_dir = os.path.join(work, "seed")
        self.data_dir = os.path.join(self.seed_dir, "payload")
        if file_count > 1:
            self.files = make_many_files(self.data_dir, self.size, file_count)
        else:
            self.files = make_stream_file(self.data_dir, self.size)
        self.tracker = SeedTracker()
        self.torrent = os.path.join(work, "payload.torrent")
        self.piece = 1 << 20 if size_mib <= 1024 else 4 << 20
        make_torrent(self.data_dir, self.torrent, self.piece)
        self.info = lt.torrent_info(self.torrent)
        # The same torrent with the tracker in it, for the downloads.
        self.tracked = os.path.join(work, "tracked.torrent")
        meta = lt.bdecode(open(self.torrent, "rb").read())
        meta[b"announce"] = self.tracker.url.encode()
        with open(self.tracked, "wb") as f:
            f.write(lt.bencode(meta))
        self._layout = None
        self.info_hash = str(self.info.info_hash())
        self.runs = 0
        self.checks_alone = []

    @property
    def layout(self):
        if self._layout is None:
            self._layout = Layout(self.info, self.seed_dir)
        return self._layout

    def close(self):
        """Its tracker closed and its data removed (a second payload in the
        same run need not sit on the disk beside the first)."""
        if self.tracker:
            self.tracker.close()
            self.tracker = None
        shutil.rmtree(self.work, ignore_errors=True)

    def fresh(self, what):
        self.runs += 1
        return os.path.join(self.work, f"{what}{self.runs}")

    def our_profile(self, peers=()):
        home = self.fresh("home")
        write_settings(home, free_port(), os.path.join(home, "downloads"))
        if peers:
            add_peer_urls(home, self.info_hash, peers)
        return home

    def wait_ours(self, host, timeout):
        host.wait_complete(timeout)
        return time.monotonic()

    def start_ours(self, home, args):
        host = Host(self.binary, home, args)
        host.watcher = PeakWatcher(host.proc.pid)
        return host

    def stop_ours(self, host):
        host.proc.send_signal(signal.SIGINT)
        return reap(host.proc, host.watcher)

    # --- download ------------------------------------------------------------
    # Every leech is timed alike: from its spawn to the last byte of the
    # payload on disk at its final name, checked by size and content
    # (payload_watch.py); the first byte is the first block of the payload in
    # place. Each learns of the seed from the same tracker and dials it; the
    # seed is a fresh libtorrent process of one preset (lt_client.py), whose
    # CPU over the transfer is read from /proc.

    def start_seed(self):
        proc = subprocess.Popen(["/usr/bin/python3", LT_CLIENT, "seed", self.torrent,
                                 self.seed_dir, "127.0.0.2"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
        line = proc.stdout.readline().split()
        if line[:1] != ["ready"]:
            proc.kill()
            raise SystemExit(f"FAIL: the seed did not start: {line}")
        proc.address = ("127.0.0.2", int(line[1]))
        return proc

    def spawn_ours(self, save):
        home = self.our_profile()
        host = self.start_ours(home, ["-s", "-o", os.path.join(save, "payload"), self.tracked])
        return host.proc, lambda: self.stop_ours(host)

    def spawn_aria2(self, save):
        proc = subprocess.Popen(
            ["aria2c", f"--listen-port={free_port()}", "--enable-dht=false",
             "--bt-enable-lpd=false", "--enable-peer-exchange=false", "--seed-time=0",
             "--summary-interval=0", "--console-log-level=warn", "--file-allocation=none",
             "--bt-hash-check-seed=false", f"--dir={save}", self.tracked],
            stdout=subprocess.DEVNULL)
        return proc, lambda: reap(proc)

    def spawn_libtorrent(self, save):
        proc = subprocess.Popen(["/usr/bin/python3", LT_CLIENT, "leech", self.tracked, save],
                                stdin=subprocess.PIPE, text=True)

        def stop():
            proc.stdin.close()
            return reap(proc)
        return proc, stop

    # Ours writes an unfinished file under this suffix and renames it when
    # complete (the default of `UnfinishedAddExtension`).
    PARTIAL = {"ours": ".vn!"}

    def download_one(self, name, seed, address):
        self.tracker.peers = [address]
        save = self.fresh(name)
        os.makedirs(save)
        start = time.monotonic()
        proc, stop = getattr(self, f"spawn_{name}")(save)

        def measure():
            try:
                return cpu_seconds(proc.pid), peak_mib(proc.pid), cpu_seconds(seed.pid)
            except OSError:
                return None
        watch = PayloadWatch(self.layout, save, self.PARTIAL.get(name, ""), measure)
        limit = time.monotonic() + 3600
        while not watch.done.wait(0.1):
            if proc.poll() is not None or time.monotonic() > limit:
                watch.stop()
                stop()
                raise SystemExit(f"FAIL: {name} ended or hung before the payload was complete"
                                 f" (exit {proc.returncode})")
        written = written_bytes(proc.pid) if name == "ours" else None
        stop()
        check_data(self.data_dir, os.path.join(save, "payload"), self.files, name)
        shutil.rmtree(save, ignore_errors=True)
        cpu, peak, seed_last = watch.at_last
        seed_first = watch.at_first[2] if watch.at_first else seed_last
        span = watch.last - watch.first
        result = Result(name, watch.last - start, cpu, peak)
        result.first = watch.first - start
        result.seed_cpu = (seed_last - seed_first) / span if span > 0 else None
        result.longest_pass = watch.longest_pass
        if written is not None:
            print(f"  (ours wrote {written / self.size:.2f}x the payload to disk by completion)")
        return result

    CLIENTS = ("ours", "aria2", "libtorrent")

    def download(self, round_no=0, round_trip_ms=None):
        """One round: a fresh seed, and each client in turn (the first one
        changes from round to round), after a sync."""
        seed = self.start_seed()
        relay = DelayRelay(seed.address, round_trip_ms) if round_trip_ms else None
        try:
            results = {}
            for k in range(len(self.CLIENTS)):
                name = self.CLIENTS[(round_no + k) % len(self.CLIENTS)]
                os.sync()
                results[name] = self.download_one(name, seed,
                                                  relay.address if relay else seed.address)
            return [results[name] for name in self.CLIENTS]
        finally:
            if relay:
                relay.close()
            seed.stdin.close()
            reap(seed)

    def far_download(self, round_trip_ms, round_no=0):
        """The download again, the seed round_trip_ms away: the tracker names
        a delay relay in front of it."""
        return self.download(round_no, round_trip_ms)

    # --- seeding -------------------------------------------------------------

    def leech_from(self, pid, host, port, plain=False):
        # out_enc_policy 2 is pe_disabled: the first handshake is a plain one.
        settings = {"out_enc_policy": 2} if plain else {}
        leech = LtPeer(self.torrent, self.fresh("leech"), seed=False, host="127.0.0.3",
                       **settings)
        cpu0 = cpu_seconds(pid)
        start = time.monotonic()
        while not leech.complete():
            if leech.handle.status().num_peers == 0:
                leech.connect(host, port)
            time.sleep(0.05)
        end = time.monotonic()
        cpu = cpu_seconds(pid) - cpu0
        leech.close()
        return end - start, cpu

    def seed_ours(self, plain=False):
        home = self.our_profile()
        port = int(open(os.path.join(home, "Halvern.xml")).read()
                   .split("<ListenPort>")[1].split("<")[0])
        host = self.start_ours(home, ["-s", "-o", self.data_dir, self.torrent])
        self.wait_ours(host, 3600)
        wall, cpu = self.leech_from(host.proc.pid, "127.0.0.1", port, plain)
        self.stop_ours(host)
        return Result("ours", wall, cpu)

    def seed_libtorrent(self, plain=False):
        # Port 0: the seed finds no leech of its own; the leech here connects to it.
        proc = subprocess.Popen(["/usr/bin/python3", LT_PEER, "seed", self.torrent,
                                 self.seed_dir, "0"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
        seed_port = int(proc.stdout.readline().split()[1])
        wall, cpu = self.leech_from(proc.pid, "127.0.0.1", seed_port, plain)
        proc.stdin.close()
        reap(proc)
        return Result("libtorrent", wall, cpu)

    def seed(self, plain=False):
        return [self.seed_ours(plain), self.seed_libtorrent(plain)]

    # --- seeding, timed from the leech's first byte ------------------------------
    # The leech's side decides when data starts to flow (our first unchoke
    # waits for the choking pass): the time runs from the first payload byte
    # the leech holds to its completion, the seeder's CPU over the same span.

    def timed_seeding(self, pid, has_data, done, timeout=600):
        limit = time.monotonic() + timeout
        while not has_data():
            if time.monotonic() > limit:
                raise SystemExit("FAIL: no data reached the leech")
            time.sleep(0.01)
        start, cpu0 = time.monotonic(), cpu_seconds(pid)
        while not done():
            if time.monotonic() > limit:
                raise SystemExit("FAIL: the leech did not complete")
            time.sleep(0.01)
        return time.monotonic() - start, cpu_seconds(pid) - cpu0

    def lt_leech_of(self, pid, host, port):
        leech = LtPeer(self.torrent, self.fresh("leech"), seed=False, host="127.0.0.3")

        def has_data():
            if leech.handle.status().num_peers == 0:
                leech.connect(host, port)
            return leech.handle.status().total_done > 0
        try:
            return self.timed_seeding(pid, has_data, leech.complete)
        finally:
            leech.close()

    def aria2_leech_of(self, pid, address):
        tracker = Tracker([address])
        torrent = os.path.join(self.work, "seeded.torrent")
        make_torrent(self.data_dir, torrent, self.piece, tracker.url)
        save = self.fresh("aria2")
        proc = subprocess.Popen(
            ["aria2c", f"--listen-port={free_port()}", "--enable-dht=false",
             "--bt-enable-lpd=false", "--enable-peer-exchange=false", "--seed-time=0",
             "--summary-interval=0", "--console-log-level=warn", "--file-allocation=none",
             "--bt-hash-check-seed=false", f"--dir={save}", torrent],
            stdout=subprocess.DEVNULL)

        def has_data():
            # Its files get disk blocks as data arrives (they are sparse
            # before: their length may be set at once). Its control file,
            # written at the start as payload.aria2__temp and renamed, has
            # blocks at once and is no sign of data.
            for root, _, names in os.walk(save):
                for n in names:
                    try:
                        if not n.endswith((".aria2", ".aria2__temp")) and os.stat(
                                os.path.join(root, n)).st_blocks > 0:
                            return True
                    except FileNotFoundError:
                        pass  # renamed by aria2 meanwhile
            return proc.poll() is not None
        try:
            result = self.timed_seeding(pid, has_data, lambda: proc.poll() is not None)
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            tracker.close()
        check_data(self.data_dir, os.path.join(save, "payload"), self.files, "aria2")
        return result

    def seeding_pair(self, leech):
        """Ours and a libtorrent seed, each to a fresh leech of one kind."""
        home = self.our_profile()
        port = int(open(os.path.join(home, "Halvern.xml")).read()
                   .split("<ListenPort>")[1].split("<")[0])
        host = self.start_ours(home, ["-s", "-o", self.data_dir, self.torrent])
        self.wait_ours(host, 3600)
        try:
            wall, cpu = leech(host.proc.pid, "127.0.0.1", port)
        finally:
            self.stop_ours(host)
        results = [Result("ours", wall, cpu)]
        proc = subprocess.Popen(["/usr/bin/python3", LT_PEER, "seed", self.torrent,
                                 self.seed_dir, "0"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            seed_port = int(proc.stdout.readline().split()[1])
            wall, cpu = leech(proc.pid, "127.0.0.1", seed_port)
        finally:
            proc.stdin.close()
            reap(proc)
        results.append(Result("libtorrent", wall, cpu))
        return results

    def seed_to_aria2(self):
        return self.seeding_pair(lambda pid, host, port: self.aria2_leech_of(pid, (host, port)))

    def seed_to_libtorrent(self):
        return self.seeding_pair(self.lt_leech_of)

    def far_seed_to_aria2(self, round_trip_ms):
        def leech(pid, host, port):
            with DelayRelay((host, port), round_trip_ms) as relay:
                return self.aria2_leech_of(pid, relay.address)
        return self.seeding_pair(leech)

    def far_seed_to_libtorrent(self, round_trip_ms):
        def leech(pid, host, port):
            with DelayRelay((host, port), round_trip_ms) as relay:
                return self.lt_leech_of(pid, *relay.address)
        return self.seeding_pair(leech)

    # --- making a torrent ----------------------------------------------------------

    def made_path(self, name):
        folder = self.fresh("made")
        os.makedirs(folder)
        return os.path.join(folder, name)

    def make_ours(self):
        """Our maker's hashing alone: from its "Making" line to "Torrent made"."""
        home = self.our_profile()
        out = self.made_path("ours.torrent")
        host = self.start_ours(home, ["-m", self.data_dir, "-o", out])
        cpu0 = None
        start = end = None
        limit = time.monotonic() + 3600
        while end is None:
            if time.monotonic() > limit or host.proc.poll() is not None:
                raise SystemExit("FAIL: our maker did not finish")
            if start is None and host.log_has("Making "):
                start, cpu0 = time.monotonic(), cpu_seconds(host.proc.pid)
            if host.log_has("was not made"):
                raise SystemExit("FAIL: our maker failed")
            if host.log_has("Torrent made"):
                end = time.monotonic()
                cpu = cpu_seconds(host.proc.pid) - (cpu0 or 0)
            time.sleep(0.005)
        self.stop_ours(host)
        return Result("ours", end - (start or end), cpu), out

    def make_mktorrent(self, piece, threads=1):
        """mktorrent on `threads` threads (0: one per core)."""
        name = f"mktorrent-{threads}" if threads else "mktorrent-all"
        out = self.made_path(f"{name}.torrent")
        start = time.monotonic()
        proc = subprocess.Popen(["mktorrent", "-t", str(threads or os.cpu_count()),
                                 "-l", str(piece.bit_length() - 1),
                                 "-a", "http://127.0.0.1:1/announce", "-o", out, self.data_dir],
                                stdout=subprocess.DEVNULL)
        cpu, _ = reap(proc)
        return Result(name, time.monotonic() - start, cpu), out

    def make_libtorrent(self, piece):
        out = self.made_path("lt.torrent")
        fs = lt.file_storage()
        lt.add_files(fs, self.data_dir)
        t = lt.create_torrent(fs, piece, lt.create_torrent.v1_only)
        start, cpu0 = time.monotonic(), time.process_time()
        lt.set_piece_hashes(t, os.path.dirname(self.data_dir))
        result = Result("libtorrent", time.monotonic() - start, time.process_time() - cpu0)
        with open(out, "wb") as f:
            f.write(lt.bencode(t.generate()))
        return result, out

    def make(self):
        ours = self.make_ours()
        # The others use the piece size our maker chose.
        piece = lt.bdecode(open(ours[1], "rb").read())[b"info"][b"piece length"]
        made = [ours, self.make_mktorrent(piece), self.make_mktorrent(piece, 0),
                self.make_libtorrent(piece)]
        pieces = [lt.bdecode(open(path, "rb").read())[b"info"][b"pieces"] for _, path in made]
        if any(other != pieces[0] for other in pieces[1:]):
            raise SystemExit("FAIL: the makers' piece hashes differ")
        return [r for r, _ in made]

    # --- hash check ------------------------------------------------------------

    def check_ours(self):
        """Ours from process start, and the check alone: from its first
        "checking" status line to the line that tells it complete."""
        home = self.our_profile()
        start = time.monotonic()
        host = self.start_ours(home, ["-s", "-o", self.data_dir, self.torrent])
        seen = end = None
        cpu0 = 0.0
        limit = time.monotonic() + 3600
        while end is None:
            if time.monotonic() > limit or host.proc.poll() is not None:
                raise SystemExit("FAIL: our check did not finish")
            status = host.status()
            if status and seen is None and status[0] == "checking":
                seen, cpu0 = time.monotonic(), cpu_seconds(host.proc.pid)
            if status and status[0] in RUNNING_COMPLETE and status[1] == 1000:
                end = time.monotonic()
                cpu_alone = cpu_seconds(host.proc.pid) - cpu0
            time.sleep(0.005)
        cpu, peak = self.stop_ours(host)
        self.checks_alone.append(Result("ours alone", end - (seen or start), cpu_alone))
        return Result("ours", end - start, cpu, peak)

    def check_libtorrent(self):
        ses = lt.session({"listen_interfaces": "127.0.0.1:0", "enable_dht": False,
                          "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
                          "alert_mask": lt.alert.category_t.status_notification})
        params = lt.add_torrent_params()
        params.ti = self.info
        params.save_path = self.seed_dir
        params.flags |= lt.torrent_flags.seed_mode
        handle = ses.add_torrent(params)
        while handle.status().state != lt.torrent_status.states.seeding:
            time.sleep(0.02)
        ses.pop_alerts()
        cpu0 = time.process_time()
        start = time.monotonic()
        handle.force_recheck()
        checked = False
        while not checked:
            ses.wait_for_alert(1000)
            checked = any(isinstance(a, lt.torrent_checked_alert) for a in ses.pop_alerts())
        end = time.monotonic()
        if not handle.status().is_seeding:
            raise SystemExit("FAIL: libtorrent's check found the data incomplete")
        result = Result("libtorrent", end - start, time.process_time() - cpu0)
        ses.remove_torrent(handle)
        return result

    def sha1_speed(self):
        block = os.urandom(64 << 20)
        start = time.process_time()
        hashlib.sha1(block).digest()
        return len(block) / (time.process_time() - start)

    def check(self):
        # The payload was just written: flushed, so that a direct read does
        # not wait for its write-back first.
        os.sync()
        return [self.check_ours(), self.check_libtorrent()]

    def direct_read_rate(self):
        """The device's sequential read rate over the payload's files: dd
        with direct I/O, 4 MiB at a time, the page cache dropped first."""
        drop_page_cache()
        start = time.monotonic()
        for name in self.files:
            subprocess.run(["dd", f"if={os.path.join(self.data_dir, name)}", "of=/dev/null",
                            "bs=4M", "iflag=direct", "status=none"], check=True)
        return self.size / (time.monotonic() - start)

    def check_cold(self):
        """Ours and libtorrent's check with nothing of the payload in the
        page cache, each after a drop of the cache."""
        drop_page_cache()
        ours = self.check_ours()
        drop_page_cache()
        return [ours, self.check_libtorrent()]


def drop_page_cache():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class TaskMemory:
    """Memory per seeding task, one method for ours and Transmission: the
    program started on a profile with no task, its resident size (VmRSS)
    once settled (5 s); the program started on a profile that knows `count`
    complete seeding tasks of 16 KiB torrents, its resident size 3 s after
    every task reports seeding; the growth over the count. The time to ready
    runs from the spawn to the last task seeding. Each round starts both
    programs on fresh copies of both profiles."""

    def __init__(self, work, binary, count):
        self.work, self.binary, self.count, self.runs = work, binary, count, 0
        self.full = os.path.join(work, "home-full")
        self.empty = os.path.join(work, "home-empty")
        for home in (self.full, self.empty):
            write_settings(home, free_port(), os.path.join(home, "downloads"))
        write_seeding_tasks(self.full, work, count)
        self.transmission = Transmission(work, count) if shutil.which(
            "transmission-daemon") else None

    def copy(self, home):
        self.runs += 1
        copy = os.path.join(self.work, f"run{self.runs}")
        shutil.copytree(home, copy)
        return copy

    def ours(self, home, tasks):
        """(resident KiB, seconds to ready) of the host on a copy of home."""
        copy = self.copy(home)
        start = time.monotonic()
        host = Host(self.binary, copy, [])
        try:
            host.wait_tasks_complete(tasks)
            ready = time.monotonic() - start
            # Settled (the idle one past the start-up's delayed run of the tasks).
            time.sleep(5 if tasks == 0 else 3)
            return resident_kib(host.proc.pid), ready
        finally:
            host.stop_cleanly()
            shutil.rmtree(copy, ignore_errors=True)

    def round(self):
        """{program: (idle KiB, full KiB, seconds to ready)} of one round."""
        empty, _ = self.ours(self.empty, 0)
        full, ready = self.ours(self.full, self.count)
        out = {"ours": (empty, full, ready)}
        if self.transmission:
            out["Transmission"] = self.transmission.round(self.copy)
        return out


class Transmission:
    """transmission-daemon (Debian's) on loopback: settings at their
    defaults but TRANSMISSION_LOOPBACK; tasks known from its own torrents/ and
    resume/ files, written by a first run of the daemon that was given the
    same torrents over RPC and verified them (that run is timed too: the
    daemon from idle to `count` added tasks seeding, in one process)."""

    def __init__(self, work, count):
        self.work, self.count = work, count
        self.data = os.path.join(work, "data")
        self.empty = self.config("tr-empty")
        self.full = self.config("tr-full")
        daemon = self.start(self.full)
        try:
            idle = self.settled(daemon, 5)
            torrents = sorted(os.path.join(work, "home-full", "Torrents", n)
                              for n in os.listdir(os.path.join(work, "home-full", "Torrents"))
                              if n.endswith(".torrent"))
            start = time.monotonic()
            for path in torrents:
                with open(path, "rb") as f:
                    self.rpc(daemon, "torrent-add", {
                        "metainfo": base64.b64encode(f.read()).decode(),
                        "download-dir": self.data})
            self.wait_seeding(daemon, count)
            self.added = (idle, self.settled(daemon, 3), time.monotonic() - start)
        finally:
            self.stop(daemon)

    def config(self, name):
        folder = os.path.join(self.work, name)
        os.makedirs(folder)
        settings = dict(TRANSMISSION_LOOPBACK, **{
            "rpc-port": free_port(), "peer-port": free_port(), "download-dir": self.data})
        with open(os.path.join(folder, "settings.json"), "w") as f:
            json.dump(settings, f)
        return folder

    def start(self, config):
        proc = subprocess.Popen(["transmission-daemon", "-f", "-g", config],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(os.path.join(config, "settings.json")) as f:
            proc.rpc_port = json.load(f)["rpc-port"]
        proc.session_id = ""
        limit = time.monotonic() + 60
        while True:
            try:
                self.rpc(proc, "session-get", {})
                return proc
            except OSError:
                if time.monotonic() > limit or proc.poll() is not None:
                    proc.kill()
                    raise SystemExit("FAIL: transmission-daemon did not answer")
                time.sleep(0.05)

    def rpc(self, proc, method, arguments):
        body = json.dumps({"method": method, "arguments": arguments}).encode()
        for _ in range(2):
            request = urllib.request.Request(
                f"http://127.0.0.1:{proc.rpc_port}/transmission/rpc", body,
                {"X-Transmission-Session-Id": proc.session_id})
            try:
                with urllib.request.urlopen(request, timeout=30) as answer:
                    reply = json.load(answer)
                    if reply.get("result") != "success":
                        raise SystemExit(f"FAIL: transmission {method}: {reply.get('result')}")
                    return reply["arguments"]
            except urllib.error.HTTPError as e:
                if e.code != 409:
                    raise
                proc.session_id = e.headers["X-Transmission-Session-Id"]
        raise SystemExit("FAIL: transmission kept refusing the session id")

    def wait_seeding(self, proc, count, timeout=900):
        limit = time.monotonic() + timeout
        while True:
            torrents = self.rpc(proc, "torrent-get", {"fields": ["status", "percentDone"]})
            seeding = sum(1 for t in torrents["torrents"]
                          if t["status"] == 6 and t["percentDone"] == 1)
            if seeding >= count:
                return
            if time.monotonic() > limit or proc.poll() is not None:
                raise SystemExit(f"FAIL: transmission seeds {seeding} of {count} tasks")
            time.sleep(0.2)

    @staticmethod
    def settled(proc, seconds):
        time.sleep(seconds)
        return resident_kib(proc.pid)

    @staticmethod
    def stop(proc):
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(120)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

    def round(self, copy):
        """(idle KiB, full KiB, seconds to ready) on fresh copies."""
        empty = copy(self.empty)
        daemon = self.start(empty)
        try:
            idle = self.settled(daemon, 5)
        finally:
            self.stop(daemon)
            shutil.rmtree(empty, ignore_errors=True)
        full = copy(self.full)
        start = time.monotonic()
        daemon = self.start(full)
        try:
            self.wait_seeding(daemon, self.count)
            ready = time.monotonic() - start
            return idle, self.settled(daemon, 3), ready
        finally:
            self.stop(daemon)
            shutil.rmtree(full, ignore_errors=True)


# transmission-daemon's settings that differ from its defaults: loopback only,
# no discovery, no port mapping, RPC open to the bench.
TRANSMISSION_LOOPBACK = {
    "bind-address-ipv4": "127.0.0.1", "bind-address-ipv6": "::1",
    "rpc-bind-address": "127.0.0.1", "rpc-authentication-required": False,
    "rpc-whitelist-enabled": False, "rpc-host-whitelist-enabled": False,
    "dht-enabled": False, "lpd-enabled": False, "pex-enabled": False, "utp-enabled": False,
    "port-forwarding-enabled": False, "message-level": 1,
}


def fresh_dir(work, name):
    path = os.path.join(work, name)
    os.makedirs(path)
    return path


def mib_s(size, seconds):
    return size / (1 << 20) / seconds if seconds > 0 else float("inf")


def median(values):
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def report(title, size, rounds, memory=True):
    """rounds: one list of results per round, ours first. Prints each
    client's medians and the medians of the ratios paired by round: ours
    against each other client, and against the best of them in that round."""
    print(f"\n{title} (medians of {len(rounds)} round{'s' if len(rounds) > 1 else ''})")
    timed = all(r.first is not None for r in rounds[0])
    print(f"  {'':<11}{'wall s':>9}{'MiB/s':>9}{'CPU s':>8}{'CPU s/GiB':>10}"
          + (f"{'peak MiB':>10}" if memory else "")
          + (f"{'first s':>9}{'seed CPU':>10}" if timed else ""))
    for k, first in enumerate(rounds[0]):
        wall = median([r[k].wall for r in rounds])
        cpu = median([r[k].cpu for r in rounds])
        line = (f"  {first.name:<11}{wall:>9.2f}{mib_s(size, wall):>9.0f}{cpu:>8.2f}"
                f"{cpu / (size / (1 << 30)):>10.2f}")
        if memory:
            peaks = [r[k].peak for r in rounds if r[k].peak is not None]
            line += f"{median(peaks):>10.0f}" if peaks else f"{'-':>10}"
        if timed:
            shares = [r[k].seed_cpu for r in rounds if r[k].seed_cpu is not None]
            line += f"{median([r[k].first for r in rounds]):>9.2f}"
            line += f"{median(shares):>9.0%} " if shares else f"{'-':>10}"
        print(line)
    for k in range(1, len(rounds[0])):
        name = rounds[0][k].name
        ratio = f"  ours/{name}: time {median([r[0].wall / r[k].wall for r in rounds]):.2f}"
        if all(r[k].cpu > 0 for r in rounds):
            ratio += f", CPU {median([r[0].cpu / r[k].cpu for r in rounds]):.2f}"
        if memory and all(r[0].peak and r[k].peak for r in rounds):
            ratio += f", peak memory {median([r[0].peak / r[k].peak for r in rounds]):.2f}"
        print(ratio)
    if len(rounds[0]) > 2:
        best = [min(r[1:], key=lambda x: x.wall) for r in rounds]
        print(f"  ours/best of the others in the same round: time "
              f"{median([r[0].wall / b.wall for r, b in zip(rounds, best)]):.2f} "
              f"(best: {', '.join(b.name for b in best)})")
    if timed:
        longest = max(getattr(r[k], "longest_pass", 0) for r in rounds for k in range(len(r)))
        print(f"  (the watcher's longest pass: {longest * 1000:.0f} ms)")
        print("  (wall: spawn to the last byte on disk; first: spawn to the first; CPU and peak "
              "at the last byte; seed CPU: the seed's share of one core from first to last)")


def own_payload(bench, work, what, size_mib):
    """A payload of its own for a part whose size differs (0: the run's)."""
    if not size_mib or size_mib << 20 == bench.size:
        return bench
    return Bench(fresh_dir(work, what), bench.binary, size_mib)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(
        HERE, "..", "build-rel", "apps", "halvern-headless", "halvern-headless"))
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--files", type=int, default=1)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--many-files", type=int, default=2000)
    parser.add_argument("--make-mib", type=int, default=0)
    parser.add_argument("--check-mib", type=int, default=0)
    parser.add_argument("--far-mib", type=int, default=0)
    parser.add_argument("--round-trips", default="50,200")
    parser.add_argument("--tasks", type=int, default=1000)
    parser.add_argument("--only", default="download,download-many,seed,seed-plain,seed-aria2,"
                        "seed-lt,make,"
                        "check,check-cold,far-download,far-seed,tasks")
    args = parser.parse_args()
    if not 1 <= args.size_mib <= 4096 or not all(
            0 <= n <= 4096 for n in (args.make_mib, args.check_mib, args.far_mib)):
        parser.error("--size-mib is 1 to 4096, --make-mib, --check-mib and --far-mib 0 to 4096")
    resource.setrlimit(resource.RLIMIT_NOFILE, (4096, 4096))
    wanted = args.only.split(",")
    with work_dir() as work:
        bench = Bench(work, os.path.abspath(args.binary), args.size_mib, args.files)
        size = bench.size
        files = "one file" if args.files <= 1 else f"{args.files} files"
        print(f"{args.size_mib} MiB, {files}, {bench.piece >> 10} KiB pieces, loopback; "
              f"ratios are ours / theirs (below 1: ours is better)")
        rounds = max(1, args.rounds)
        if "download" in wanted:
            report("download from a libtorrent seed", size,
                   [bench.download(r) for r in range(rounds)])
        if "download-many" in wanted:
            # The same payload in many files, side by side in the same run.
            many = Bench(fresh_dir(work, "many"), bench.binary, args.size_mib, args.many_files)
            report(f"download from a libtorrent seed, {args.many_files} files", size,
                   [many.download(r) for r in range(rounds)])
            many.close()
        if "seed" in wanted:
            report("seeding to a libtorrent leech (seeder CPU)", size,
                   [bench.seed() for _ in range(rounds)], False)
        if "seed-plain" in wanted:
            report("seeding to a libtorrent leech that starts in plain (seeder CPU)", size,
                   [bench.seed(plain=True) for _ in range(rounds)], False)
        if "seed-aria2" in wanted:
            report("seeding to an aria2 leech, first byte to done (seeder CPU)", size,
                   [bench.seed_to_aria2() for _ in range(rounds)], False)
        if "seed-lt" in wanted:
            report("seeding to a libtorrent leech, first byte to done (seeder CPU)", size,
                   [bench.seed_to_libtorrent() for _ in range(rounds)], False)
        if "make" in wanted:
            # Its own data when --make-mib asks for another size (the 4 GiB).
            made = own_payload(bench, work, "make", args.make_mib)
            results = [made.make() for _ in range(rounds)]
            report(f"making a torrent of {made.size >> 20} MiB (hashing alone)", made.size,
                   results, False)
            sha1 = bench.sha1_speed()
            print(f"  one core's SHA-1: {sha1 / (1 << 20):.0f} MiB/s; ours makes at "
                  f"{made.size / median([r[0].wall for r in results]) / sha1:.0%} of it, "
                  f"mktorrent -t 1 at "
                  f"{made.size / median([r[1].wall for r in results]) / sha1:.0%}")
            if made is not bench:
                made.close()
        if "check" in wanted:
            checked = own_payload(bench, work, "check", args.check_mib)
            size = checked.size
            results = [checked.check() for _ in range(rounds)]
            report(f"hash check of {size >> 20} MiB (ours from process start)", size, results)
            alone = checked.checks_alone
            alone_wall = median([r.wall for r in alone])
            alone_cpu = median([r.cpu for r in alone])
            print(f"  ours, the check alone (its first \"checking\" line to complete): "
                  f"{alone_wall:.2f} s, {mib_s(size, alone_wall):.0f} MiB/s, CPU {alone_cpu:.2f} s")
            sha1 = bench.sha1_speed()
            ours = median([r[0].wall for r in results])
            theirs = median([r[1].wall for r in results])
            print(f"  one core's SHA-1: {sha1 / (1 << 20):.0f} MiB/s; ours checks at "
                  f"{size / ours / sha1:.0%} of it from process start, "
                  f"{size / alone_wall / sha1:.0%} alone; libtorrent at {size / theirs / sha1:.0%}")
            if "check-cold" in wanted and os.geteuid() == 0:
                cold = [checked.check_cold() for _ in range(rounds)]
                device = median([checked.direct_read_rate() for _ in range(rounds)])
                report(f"hash check of {size >> 20} MiB, the page cache dropped before each "
                       "(ours from process start)", size, cold)
                alone = checked.checks_alone[-rounds:]
                alone_wall = median([r.wall for r in alone])
                print(f"  ours, the check alone: {alone_wall:.2f} s, "
                      f"{mib_s(size, alone_wall):.0f} MiB/s; the device's sequential read "
                      f"(dd iflag=direct bs=4M): {device / (1 << 20):.0f} MiB/s; ours checks "
                      f"at {size / alone_wall / device:.0%} of it")
            elif "check-cold" in wanted:
                print("  (the check with the page cache dropped needs root: left out)")
            if checked is not bench:
                checked.close()
        round_trips = [int(ms) for ms in args.round_trips.split(",") if ms]
        far = bench
        if "far-download" in wanted or "far-seed" in wanted:
            far = own_payload(bench, work, "far", args.far_mib)
        size = far.size
        if "far-download" in wanted:
            for ms in round_trips:
                report(f"download from a libtorrent seed {ms} ms of round trip away", size,
                       [far.far_download(ms, r) for r in range(rounds)])
        if "far-seed" in wanted:
            for ms in round_trips:
                report(f"seeding to an aria2 leech {ms} ms of round trip away, first byte "
                       "to done (seeder CPU)", size,
                       [far.far_seed_to_aria2(ms) for _ in range(rounds)], False)
                report(f"seeding to a libtorrent leech {ms} ms of round trip away, first "
                       "byte to done (seeder CPU)", size,
                       [far.far_seed_to_libtorrent(ms) for _ in range(rounds)], False)
        if far is not bench:
            far.close()
        if "tasks" in wanted:
            memory = TaskMemory(fresh_dir(work, "tasks"), bench.binary, args.tasks)
            results = [memory.round() for _ in range(rounds)]
            print(f"\n{args.tasks} seeding tasks, resident growth from the idle program "
                  f"(medians of {len(results)})")
            for name in results[0]:
                empty, full, ready = (median([r[name][i] for r in results]) for i in range(3))
                per_task = median([(r[name][1] - r[name][0]) / args.tasks for r in results])
                print(f"  {name:<13} idle {empty / 1024:.1f} MiB, with the tasks "
                      f"{full / 1024:.1f} MiB: {per_task:.1f} KiB per task, ready in "
                      f"{ready:.1f} s")
            if "Transmission" in results[0]:
                ratio = median([(r["ours"][1] - r["ours"][0]) /
                                (r["Transmission"][1] - r["Transmission"][0]) for r in results])
                print(f"  ours/Transmission: memory per task {ratio:.2f}")
                idle, full, ready = memory.transmission.added
                print(f"  (Transmission given the tasks over RPC while running, one process: "
                      f"{(full - idle) / args.tasks:.1f} KiB per task, all seeding "
                      f"{ready:.1f} s after the first add)")
        bench.tracker.close()


if __name__ == "__main__":
    main()
