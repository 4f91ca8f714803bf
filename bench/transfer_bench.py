#!/usr/bin/python3
"""Whole transfers side by side on loopback, printed as ratios (ours / theirs).

  bench/transfer_bench.py [--binary PATH] [--size-mib N] [--files N] [--rounds N]
                          [--many-files N] [--make-mib N] [--check-mib N] [--far-mib N]
                          [--round-trips MS,MS] [--tasks N]
                          [--only download,download-many,seed,seed-aria2,seed-lt,make,check,
                                  far-download,far-seed,tasks]

Every part runs --rounds times (3 by default); the figures are medians, the
ratios medians of the ratios paired by round.

download: one libtorrent seed; ours, aria2 and a libtorrent leech each fetch the
          same torrent from it in turn: wall time, CPU time, peak memory.
download-many:
          the same, with the payload cut into --many-files files (2000 by
          default) in the same run.
seed:     ours and a libtorrent seed each send the torrent to the same kind of
          libtorrent leech: time until the leech is complete, seeder CPU time.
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
          and our peer list name the relay as the seed.
--make-mib, --check-mib and --far-mib give make, check and the far parts a
payload of their own of that size (0: the run's).
tasks:    memory per seeding task: the headless host's resident size with
          --tasks seeding tasks (1000 by default) of small torrents, less its
          size with none, divided by the count.

The data is one file of --size-mib MiB (256 by default, up to 4096), or that
much in --files files of uneven lengths, written just before, so it sits in
the page cache. Our download also prints what it wrote to disk (write_bytes
of /proc/PID/io) against the payload. Use a Release build of
halvern-headless (build-rel/).
"""
import argparse
import hashlib
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no cache folders in the source tree
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from delay_relay import DelayRelay  # noqa: E402
from e2e_util import (RUNNING_COMPLETE, Host, LtPeer, Tracker, add_peer_urls,  # noqa: E402
                      check_data, free_port, make_big_file, make_torrent, work_dir,
                      write_seeding_tasks, write_settings)

import libtorrent as lt  # noqa: E402

LT_PEER = os.path.join(HERE, "..", "tests", "e2e", "lt_peer.py")
CLK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User plus system time of a running process."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK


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


def after_sync(download, *args):
    """A download that starts with nothing left to write back: what the one
    before it (or the payload's making) left in the page cache would else go
    to the disk during it, and only a client that writes to the disk itself
    waits for that."""
    os.sync()
    return download(*args)


class Result:
    def __init__(self, name, wall, cpu, peak_mib=None):
        self.name, self.wall, self.cpu, self.peak = name, wall, cpu, peak_mib


class Bench:
    def __init__(self, work, binary, size_mib, file_count=1):
        self.work, self.binary, self.size = work, binary, size_mib << 20
        self.seed_dir = os.path.join(work, "seed")
        self.data_dir = os.path.join(self.seed_dir, "payload")
        if file_count > 1:
            self.files = make_many_files(self.data_dir, self.size, file_count)
        else:
            self.files = make_big_file(self.data_dir, self.size)
        self.tracker = None
        self.tracked_seed = None
        self.torrent = os.path.join(work, "payload.torrent")
        self.piece = 1 << 20 if size_mib <= 1024 else 4 << 20
        make_torrent(self.data_dir, self.torrent, self.piece)
        self.info = lt.torrent_info(self.torrent)
        self.info_hash = str(self.info.info_hash())
        self.runs = 0
        self.checks_alone = []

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
        return time.time()

    def start_ours(self, home, args):
        host = Host(self.binary, home, args)
        host.watcher = PeakWatcher(host.proc.pid)
        return host

    def stop_ours(self, host):
        host.proc.send_signal(signal.SIGINT)
        return reap(host.proc, host.watcher)

    # --- download ------------------------------------------------------------

    def download_ours(self, seed, address=None):
        home = self.our_profile([address or seed.address])
        target = os.path.join(self.fresh("ours"), "payload")
        start = time.time()
        host = self.start_ours(home, ["-s", "-o", target, self.torrent])
        end = self.wait_ours(host, 3600)
        written = written_bytes(host.proc.pid)
        cpu, peak = self.stop_ours(host)
        check_data(self.data_dir, target, self.files)
        print(f"  (ours wrote {written / self.size:.2f}x the payload to disk by completion)")
        return Result("ours", end - start, cpu, peak)

    def download_aria2(self, seed, address=None):
        address = address or seed.address
        if self.tracker is None or self.tracked_seed != (seed, address):
            # Each round's seed is new: so is the tracker that names it.
            if self.tracker is not None:
                self.tracker.close()
            self.tracker, self.tracked_seed = Tracker([address]), (seed, address)
            self.aria_torrent = os.path.join(self.work, "tracked.torrent")
            make_torrent(self.data_dir, self.aria_torrent, self.piece, self.tracker.url)
        save = self.fresh("aria2")
        start = time.time()
        proc = subprocess.Popen(
            ["aria2c", f"--listen-port={free_port()}", "--enable-dht=false",
             "--bt-enable-lpd=false", "--enable-peer-exchange=false", "--seed-time=0",
             "--summary-interval=0", "--console-log-level=warn", "--file-allocation=none",
             "--bt-hash-check-seed=false", f"--dir={save}", self.aria_torrent],
            stdout=subprocess.DEVNULL)
        cpu, peak = reap(proc, PeakWatcher(proc.pid))
        end = time.time()
        check_data(self.data_dir, os.path.join(save, "payload"), self.files, "aria2")
        return Result("aria2", end - start, cpu, peak)

    def download_libtorrent(self, seed, round_trip_ms=None):
        save = self.fresh("lt")
        start = time.time()
        proc = subprocess.Popen(["/usr/bin/python3", LT_PEER, "leech", self.torrent, save],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        watcher = PeakWatcher(proc.pid)
        port = int(proc.stdout.readline().split()[1])
        relay = None
        if round_trip_ms:
            # The seed connects to the leech, here through the relay.
            relay = DelayRelay(("127.0.0.1", port), round_trip_ms)
            seed.connect(*relay.address)
        else:
            seed.connect("127.0.0.1", port)
        for line in proc.stdout:
            if line.startswith("complete"):
                break
        end = time.time()
        proc.stdin.close()
        if relay:
            relay.close()
        cpu, peak = reap(proc, watcher)
        check_data(self.data_dir, os.path.join(save, "payload"), self.files, "libtorrent")
        return Result("libtorrent", end - start, cpu, peak)

    def download(self):
        seed = LtPeer(self.torrent, self.seed_dir, seed=True, host="127.0.0.2")
        try:
            return [after_sync(self.download_ours, seed), after_sync(self.download_aria2, seed),
                    after_sync(self.download_libtorrent, seed)]
        finally:
            seed.close()

    def far_download(self, round_trip_ms):
        """The download again, the seed round_trip_ms away: everyone reaches
        it through a delay relay."""
        seed = LtPeer(self.torrent, self.seed_dir, seed=True, host="127.0.0.2")
        try:
            with DelayRelay(seed.address, round_trip_ms) as relay:
                return [after_sync(self.download_ours, seed, relay.address),
                        after_sync(self.download_aria2, seed, relay.address),
                        after_sync(self.download_libtorrent, seed, round_trip_ms)]
        finally:
            seed.close()

    # --- seeding -------------------------------------------------------------

    def leech_from(self, pid, host, port):
        leech = LtPeer(self.torrent, self.fresh("leech"), seed=False, host="127.0.0.3")
        cpu0 = cpu_seconds(pid)
        start = time.time()
        while not leech.complete():
            if leech.handle.status().num_peers == 0:
                leech.connect(host, port)
            time.sleep(0.05)
        end = time.time()
        cpu = cpu_seconds(pid) - cpu0
        leech.close()
        return end - start, cpu

    def seed_ours(self):
        home = self.our_profile()
        port = int(open(os.path.join(home, "Halvern.xml")).read()
                   .split("<ListenPort>")[1].split("<")[0])
        host = self.start_ours(home, ["-s", "-o", self.data_dir, self.torrent])
        self.wait_ours(host, 3600)
        wall, cpu = self.leech_from(host.proc.pid, "127.0.0.1", port)
        self.stop_ours(host)
        return Result("ours", wall, cpu)

    def seed_libtorrent(self):
        # Port 0: the seed finds no leech of its own; the leech here connects to it.
        proc = subprocess.Popen(["/usr/bin/python3", LT_PEER, "seed", self.torrent,
                                 self.seed_dir, "0"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
        seed_port = int(proc.stdout.readline().split()[1])
        wall, cpu = self.leech_from(proc.pid, "127.0.0.1", seed_port)
        proc.stdin.close()
        reap(proc)
        return Result("libtorrent", wall, cpu)

    def seed(self):
        return [self.seed_ours(), self.seed_libtorrent()]

    # --- seeding, timed from the leech's first byte ------------------------------
    # The leech's side decides when data starts to flow (our first unchoke
    # waits for the choking pass): the time runs from the first payload byte
    # the leech holds to its completion, the seeder's CPU over the same span.

    def timed_seeding(self, pid, has_data, done, timeout=600):
        limit = time.time() + timeout
        while not has_data():
            if time.time() > limit:
                raise SystemExit("FAIL: no data reached the leech")
            time.sleep(0.01)
        start, cpu0 = time.time(), cpu_seconds(pid)
        while not done():
            if time.time() > limit:
                raise SystemExit("FAIL: the leech did not complete")
            time.sleep(0.01)
        return time.time() - start, cpu_seconds(pid) - cpu0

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
        limit = time.time() + 3600
        while end is None:
            if time.time() > limit or host.proc.poll() is not None:
                raise SystemExit("FAIL: our maker did not finish")
            if start is None and host.log_has("Making "):
                start, cpu0 = time.time(), cpu_seconds(host.proc.pid)
            if host.log_has("was not made"):
                raise SystemExit("FAIL: our maker failed")
            if host.log_has("Torrent made"):
                end = time.time()
                cpu = cpu_seconds(host.proc.pid) - (cpu0 or 0)
            time.sleep(0.005)
        self.stop_ours(host)
        return Result("ours", end - (start or end), cpu), out

    def make_mktorrent(self, piece, threads=1):
        """mktorrent on `threads` threads (0: one per core)."""
        name = f"mktorrent-{threads}" if threads else "mktorrent-all"
        out = self.made_path(f"{name}.torrent")
        start = time.time()
        proc = subprocess.Popen(["mktorrent", "-t", str(threads or os.cpu_count()),
                                 "-l", str(piece.bit_length() - 1),
                                 "-a", "http://127.0.0.1:1/announce", "-o", out, self.data_dir],
                                stdout=subprocess.DEVNULL)
        cpu, _ = reap(proc)
        return Result(name, time.time() - start, cpu), out

    def make_libtorrent(self, piece):
        out = self.made_path("lt.torrent")
        fs = lt.file_storage()
        lt.add_files(fs, self.data_dir)
        t = lt.create_torrent(fs, piece, lt.create_torrent.v1_only)
        start, cpu0 = time.time(), time.process_time()
        lt.set_piece_hashes(t, os.path.dirname(self.data_dir))
        result = Result("libtorrent", time.time() - start, time.process_time() - cpu0)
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
        start = time.time()
        host = self.start_ours(home, ["-s", "-o", self.data_dir, self.torrent])
        seen = end = None
        cpu0 = 0.0
        limit = time.time() + 3600
        while end is None:
            if time.time() > limit or host.proc.poll() is not None:
                raise SystemExit("FAIL: our check did not finish")
            status = host.status()
            if status and seen is None and status[0] == "checking":
                seen, cpu0 = time.time(), cpu_seconds(host.proc.pid)
            if status and status[0] in RUNNING_COMPLETE and status[1] == 1000:
                end = time.time()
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
        start = time.time()
        handle.force_recheck()
        checked = False
        while not checked:
            ses.wait_for_alert(1000)
            checked = any(isinstance(a, lt.torrent_checked_alert) for a in ses.pop_alerts())
        end = time.time()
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


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class TaskMemory:
    """Profiles of the headless host: one with `count` seeding tasks of small
    torrents (complete, their pieces marked had, so nothing is checked) and
    one with none. A round runs the host on fresh copies of both."""

    def __init__(self, work, binary, count):
        self.work, self.binary, self.count, self.runs = work, binary, count, 0
        self.full = os.path.join(work, "home-full")
        self.empty = os.path.join(work, "home-empty")
        for home in (self.full, self.empty):
            write_settings(home, free_port(), os.path.join(home, "downloads"))
        write_seeding_tasks(self.full, work, count)

    def resident(self, home, tasks):
        """The host's resident KiB once `tasks` tasks run complete and it has
        settled."""
        self.runs += 1
        copy = os.path.join(self.work, f"run{self.runs}")
        shutil.copytree(home, copy)
        host = Host(self.binary, copy, [])
        try:
            host.wait_tasks_complete(tasks)
            # Past the start-up's delayed run of the tasks, and settled.
            time.sleep(5 if tasks == 0 else 3)
            return resident_kib(host.proc.pid)
        finally:
            host.stop_cleanly()
            shutil.rmtree(copy, ignore_errors=True)

    def round(self):
        empty = self.resident(self.empty, 0)
        full = self.resident(self.full, self.count)
        return empty, full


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
    client's medians and the medians of the ratios paired by round."""
    print(f"\n{title} (medians of {len(rounds)} round{'s' if len(rounds) > 1 else ''})")
    print(f"  {'':<11}{'wall s':>9}{'MiB/s':>9}{'CPU s':>8}{'CPU s/GiB':>10}"
          + (f"{'peak MiB':>10}" if memory else ""))
    for k, first in enumerate(rounds[0]):
        wall = median([r[k].wall for r in rounds])
        cpu = median([r[k].cpu for r in rounds])
        line = (f"  {first.name:<11}{wall:>9.2f}{mib_s(size, wall):>9.0f}{cpu:>8.2f}"
                f"{cpu / (size / (1 << 30)):>10.2f}")
        if memory:
            peaks = [r[k].peak for r in rounds if r[k].peak is not None]
            line += f"{median(peaks):>10.0f}" if peaks else f"{'-':>10}"
        print(line)
    for k in range(1, len(rounds[0])):
        name = rounds[0][k].name
        ratio = f"  ours/{name}: time {median([r[0].wall / r[k].wall for r in rounds]):.2f}"
        if all(r[k].cpu > 0 for r in rounds):
            ratio += f", CPU {median([r[0].cpu / r[k].cpu for r in rounds]):.2f}"
        if memory and all(r[0].peak and r[k].peak for r in rounds):
            ratio += f", peak memory {median([r[0].peak / r[k].peak for r in rounds]):.2f}"
        print(ratio)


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
    parser.add_argument("--only", default="download,download-many,seed,seed-aria2,seed-lt,make,"
                        "check,far-download,far-seed,tasks")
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
                   [bench.download() for _ in range(rounds)])
        if "download-many" in wanted:
            # The same payload in many files, side by side in the same run.
            many = Bench(fresh_dir(work, "many"), bench.binary, args.size_mib, args.many_files)
            report(f"download from a libtorrent seed, {args.many_files} files", size,
                   [many.download() for _ in range(rounds)])
            many.close()
        if "seed" in wanted:
            report("seeding to a libtorrent leech (seeder CPU)", size,
                   [bench.seed() for _ in range(rounds)], False)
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
                       [far.far_download(ms) for _ in range(rounds)])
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
            per_task = median([(full - empty) / args.tasks for empty, full in results])
            print(f"\n{args.tasks} seeding tasks (medians of {len(results)}): resident "
                  f"{median([full for _, full in results]) / 1024:.1f} MiB, with none "
                  f"{median([empty for empty, _ in results]) / 1024:.1f} MiB: "
                  f"{per_task:.1f} KiB per task")
        if bench.tracker:
            bench.tracker.close()


if __name__ == "__main__":
    main()
