#!/usr/bin/python3
"""halvern-headless under rough handling, on loopback.

  robustness_test.py --binary PATH --case CASE [--restarts N]

restarts:  SIGKILL at random moments of a download, N times (5 by default; the
           long run uses 100), from a seed whose upload limit holds on loopback:
           most kills land mid-download, no piece that was right on disk goes
           wrong, a task shown complete has correct data, and the last run
           completes correctly.
announced: SIGKILL at random moments of a download from a libtorrent seed, N
           times: no piece the host announced (HAVE, as the seed saw it) or
           recorded more than 2 s before a kill is sent to it again after the
           restart, no recorded piece holds wrong data, and the last run
           completes correctly. Prints how long pieces took from HAVE to the
           record.
hostile:   a torrent whose name and paths climb with "..": nothing is written
           outside the save folder.
disk-full: the save folder is a small tmpfs (skipped unless run as root): the
           task shows the full disk, never counts as complete, tells of it
           once per file, keeps running and stops cleanly; once the volume
           has room the next start completes with correct data.
journal:   stopped cleanly, started again and killed, three times, each time
           with the journal of the moves since the status file cut in half,
           replaced by random bytes or deleted: the finished download is
           right.
truncated-list: "Downloads.xml" cut in half: the next start keeps every task.
"""
import argparse
import glob
import hashlib
import os
import random
import shutil
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET

import libtorrent as lt

sys.dont_write_bytecode = True  # no cache folders in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_util import (SUFFIX, Host, LtPeer, WireSeed, add_peer_urls, check_data,  # noqa: E402
                      fail, free_port, good_pieces, list_entries, make_data, make_torrent,
                      skip_or_fail, wait_until, work_dir, write_settings)


def setup(work, mib, seed_settings=None):
    seed_dir = os.path.join(work, "seed")
    data_dir = os.path.join(seed_dir, "payload")
    files = make_data(data_dir, mib)
    torrent = os.path.join(work, "payload.torrent")
    info_hash, info = make_torrent(data_dir, torrent)
    seed = LtPeer(torrent, seed_dir, seed=True, **(seed_settings or {}))
    home = os.path.join(work, "home")
    return data_dir, files, torrent, info_hash, info, seed, home


class RecordedPieces:
    """What a killed host will find again at its restart: the pieces its
    status file holds, plus those of the record of pieces verified since
    (whole lines only, as the host reads it), each at the slot it was
    recorded in. After each kill: every piece right on disk a few seconds
    before it is recorded, the recorded count never falls, and no recorded
    piece holds wrong data."""

    # Seconds a piece right on disk may take to reach the record: a piece is
    # recorded within 2 s of its verification, and a loaded machine may take
    # a moment more to verify and sync what it wrote.
    GRACE = 3.0

    def __init__(self, info, home, target_root):
        self.info, self.home, self.target_root = info, home, target_root
        self.count = 0
        # Right on disk at the last kill but unknown to the host (the kill
        # came before their record): downloaded again, so their bytes on
        # disk say nothing of this run.
        self.unknown = set()

    def status_path(self):
        for path in glob.glob(os.path.join(self.home, "Torrents", "*.xml")):
            with open(path, "rb") as f:
                if b"<BitFieldStatus" in f.read():
                    return path
        return None

    def recorded(self):
        """{piece: slot} of what the status file and its record claim."""
        path = self.status_path()
        if path is None:
            return {}
        claims = {}
        status = ET.parse(path).getroot().find("BitFieldStatus")
        placed = {}
        for node in status.findall("Placement"):
            for pair in filter(None, (node.text or "").split(",")):
                slot, piece = pair.split(":")
                placed[int(piece)] = int(slot)
        for node in status.findall("BitField"):
            bits = bytes.fromhex(node.text or "")
            for piece in range(min(self.info.num_pieces(), len(bits) * 8)):
                if bits[piece // 8] & (0x80 >> (piece % 8)):
                    claims[piece] = placed.get(piece, piece)
        try:
            with open(path + ".verified", "rb") as f:
                record = f.read()
        except FileNotFoundError:
            record = b""
        for line in record.split(b"\n")[:-1]:
            checksum, _, body = line.partition(b" ")
            if hashlib.sha1(body).hexdigest()[:16].encode() != checksum:
                break
            for entry in filter(None, body.split(b";")[0].split(b",")):
                piece, slot = entry.split(b"@")
                claims[int(piece)] = int(slot)
        return claims

    def holds(self, piece, slot):
        fs = self.info.files()
        size = self.info.piece_size(piece)
        data = b""
        for s in self.info.map_block(slot, 0, size):
            path = os.path.join(os.path.dirname(self.target_root), fs.file_path(s.file_index))
            for p in (path, path + SUFFIX):
                if os.path.isfile(p):
                    with open(p, "rb") as f:
                        f.seek(s.offset)
                        data += f.read(s.size)
                    break
        return len(data) == size and hashlib.sha1(data).digest() == self.info.hash_for_piece(piece)

    def sleep_and_sample(self, seconds):
        """Sleeps; the pieces right on disk GRACE seconds before its end."""
        early = set()
        if seconds > self.GRACE:
            time.sleep(seconds - self.GRACE)
            early = good_pieces(self.info, self.target_root)
            seconds = self.GRACE
        time.sleep(seconds)
        return early

    def check_after_kill(self, run, early):
        claims = self.recorded()
        lost = sorted(early - self.unknown - set(claims))
        if lost:
            fail(f"run {run}: pieces {lost[:10]} were right on disk {self.GRACE} s before "
                 f"the kill and are not recorded")
        if len(claims) < self.count:
            fail(f"run {run}: recorded pieces fell from {self.count} to {len(claims)}")
        # Pieces a move had in flight are named in the journal and checked
        # again at the restart, not trusted.
        journal = set()
        path = self.status_path()
        if path and os.path.exists(path + ".journal"):
            with open(path + ".journal", "rb") as f:
                # Entry lines after their checksums: "piece@slot" or "piece"
                # per entry, comma-separated.
                for line in f.read().split(b"\n"):
                    body = line.partition(b" ")[2]
                    journal |= {int(p.split(b"@")[0]) for p in body.split(b",")
                                if p.split(b"@")[0].isdigit()}
        wrong = sorted(p for p, slot in claims.items()
                       if p not in journal and not self.holds(p, slot))
        if wrong:
            fail(f"run {run}: pieces {wrong[:10]} recorded with wrong data")
        self.count = len(claims)
        self.unknown = good_pieces(self.info, self.target_root) - set(claims)
        return len(claims)


def case_restarts(binary, restarts):
    rng = random.Random()
    # Slow enough that, even if every verified piece survived its kill, the
    # download would outlast the runs: most kills must land mid-download.
    mib, rate = (32, 1 << 20) if restarts <= 10 else (128, 512 << 10)
    with work_dir() as work:
        data_dir, files, torrent, info_hash, info, seed, home = setup(
            work, mib, {"upload_rate_limit": rate})
        write_settings(home, free_port(), os.path.join(work, "downloads"))
        add_peer_urls(home, info_hash, [seed.address])
        target_root = os.path.join(work, "target", "payload")
        args = ["-s", "-o", target_root, torrent]
        good = set()
        mid_download = 0
        recorded = RecordedPieces(info, home, target_root)
        for run in range(restarts):
            sent_before = seed.handle.status().total_payload_upload
            host = Host(binary, home, args)
            # A moment of the download: a start's check of the files already
            # there lasts seconds on a busy machine, and kills landing in it
            # would leave the download where it was.
            host.wait_for(lambda s, p: s not in (None, "checking"), 300,
                          "the end of the start's check")
            early = recorded.sleep_and_sample(rng.uniform(0.3, 5.0))
            status = host.status()
            host.kill()
            sent = seed.handle.status().total_payload_upload - sent_before
            count = recorded.check_after_kill(run, early)
            now = good_pieces(info, target_root)
            if not good <= now:
                fail(f"run {run}: pieces {sorted(good - now)[:10]} went bad")
            # While checking, the figure is the part of the check done.
            if status[0] != "checking" and status[1] == 1000 and len(now) != info.num_pieces():
                fail(f"run {run}: shown complete with {len(now)} of {info.num_pieces()} pieces")
            # Mid-download: data was coming in and the task was not finished.
            if sent > 0 and len(now) < info.num_pieces():
                mid_download += 1
            good = now
            print(f"run {run}: {status}, {sent >> 10} KiB sent to it, {len(good)} pieces right, "
                  f"{count} recorded", flush=True)
        print(f"{mid_download} of {restarts} kills mid-download", flush=True)
        # A handful of runs says little: then one such kill is enough.
        needed = restarts // 2 + 1 if restarts >= 20 else 1
        if mid_download < needed:
            fail(f"only {mid_download} of {restarts} kills mid-download (at least {needed})")
        seed.session.apply_settings({"upload_rate_limit": 0})
        host = Host(binary, home, args)
        host.wait_complete(240)
        host.stop_cleanly()
        check_data(data_dir, target_root, files)
        seed.close()


class AnnouncedPieces:
    """What the seed sees of the host: when each piece was first announced
    (its bit field and HAVE messages, as libtorrent keeps them per peer) and
    every block it sends; also when each piece first shows in the host's
    status file or record."""

    POLL = 0.05

    def __init__(self, seed, recorded):
        self.seed, self.recorded = seed, recorded
        self.lock = threading.Lock()
        self.announced = {}  # piece -> first time announced in this run
        self.at_connect = None  # the pieces of this run's bit field
        # Pieces announced while a status file the restart can use was there
        # (before the first one a restart checks all files instead).
        self.with_status = set()
        self.usable = False
        self.lags = []  # seconds from HAVE to the record, pieces of one run
        self.in_record = {}  # piece -> first time recorded
        self.sent = []  # (time, piece) of every block sent
        self.running = True
        seed.session.apply_settings({"alert_mask": lt.alert.category_t.upload_notification |
                                     lt.alert.category_t.block_progress_notification})
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        turn = 0
        while self.running:
            now = time.monotonic()
            for alert in self.seed.session.pop_alerts():
                if isinstance(alert, lt.block_uploaded_alert):
                    with self.lock:
                        self.sent.append((now, alert.piece_index))
            for peer in self.seed.handle.get_peer_info():
                with self.lock:
                    pieces = {piece for piece, has in enumerate(peer.pieces) if has}
                    if self.at_connect is None:
                        self.at_connect = pieces
                    for piece in pieces - self.announced.keys():
                        self.announced[piece] = now
                        if self.usable:
                            self.with_status.add(piece)
            turn += 1
            if turn % 4 == 0:
                try:
                    self.usable = self.recorded.status_path() is not None
                    claims = self.recorded.recorded()
                except (ET.ParseError, OSError, ValueError):
                    claims = {}  # caught mid-rename
                with self.lock:
                    for piece in claims:
                        if piece in self.in_record:
                            continue
                        self.in_record[piece] = now
                        # HAVE only: what the start announces came from a
                        # check of the files.
                        if piece in self.with_status and piece in self.announced and \
                                piece not in (self.at_connect or ()):
                            self.lags.append(now - self.announced[piece])
            time.sleep(self.POLL)

    def new_run(self):
        """The host starts again: it announces anew what it has."""
        with self.lock:
            self.announced = {}
            self.at_connect = None
            self.with_status = set()

    def before(self, moment):
        """Pieces announced or recorded before `moment`."""
        with self.lock:
            return ({p for p, t in self.announced.items() if t < moment} |
                    {p for p, t in self.in_record.items() if t < moment})

    def sent_after(self, moment):
        with self.lock:
            return {p for t, p in self.sent if t > moment}

    def record_lags(self):
        """Seconds from each piece's HAVE to its record."""
        with self.lock:
            return list(self.lags)

    def close(self):
        self.running = False
        self.thread.join(5)


def case_announced(binary, kills, mib, rate_kib):
    rng = random.Random()
    grace = 2.0
    with work_dir() as work:
        data_dir, files, torrent, info_hash, info, seed, home = setup(
            work, mib, {"upload_rate_limit": rate_kib << 10})
        write_settings(home, free_port(), os.path.join(work, "downloads"))
        add_peer_urls(home, info_hash, [seed.address])
        target_root = os.path.join(work, "target", "payload")
        args = ["-s", "-o", target_root, torrent]
        recorded = RecordedPieces(info, home, target_root)
        watch = AnnouncedPieces(seed, recorded)
        good = set()
        protected = {}  # piece -> the kill after which it must not come again
        mid_download = 0
        lost_total = 0

        def check_not_sent_again(since, what):
            again = sorted(p for p in watch.sent_after(since) if p in protected)
            if again:
                fail(f"{what}: pieces {again[:10]} announced or recorded more than {grace} s "
                     f"before kill {protected[again[0]]} were downloaded again")

        for run in range(kills):
            watch.new_run()
            started = time.monotonic()
            host = Host(binary, home, args)
            # A moment of the download: a start's check of the files already
            # there lasts seconds on a busy machine, and kills landing in it
            # would leave the download where it was.
            host.wait_for(lambda s, p: s not in (None, "checking"), 300,
                          "the end of the start's check")
            time.sleep(rng.uniform(0.5, 4.5))
            status = host.status()
            killed = time.monotonic()
            host.kill()
            check_not_sent_again(started, f"run {run}")
            early = watch.before(killed - grace)
            for piece in early:
                protected.setdefault(piece, run)
            count = recorded.check_after_kill(run, set())
            # Everything announced early must be found again at the restart:
            # in the status file or its record, or by the check of all files
            # that a start without a usable status file makes.
            usable = recorded.status_path() is not None
            missing = sorted(early - set(recorded.recorded())) if usable else []
            lost_total += len(missing)
            if missing:
                fail(f"run {run}: pieces {missing[:10]} announced more than {grace} s before "
                     f"the kill are not recorded")
            now = good_pieces(info, target_root)
            if not good <= now:
                fail(f"run {run}: pieces {sorted(good - now)[:10]} went bad")
            # While checking, the figure is the part of the check done.
            if status[0] != "checking" and status[1] == 1000 and len(now) != info.num_pieces():
                fail(f"run {run}: shown complete with {len(now)} of {info.num_pieces()} pieces")
            if len(now) < info.num_pieces() and watch.sent_after(started):
                mid_download += 1
            good = now
            print(f"run {run}: {status}, {len(early)} announced {grace} s before the kill, "
                  f"{count} recorded, {len(good)} right on disk", flush=True)
        # The last run takes the rest at full speed: its times say nothing of
        # the kills.
        lags = sorted(watch.record_lags())
        started = time.monotonic()
        seed.session.apply_settings({"upload_rate_limit": 0})
        host = Host(binary, home, args)
        host.wait_complete(240)
        host.stop_cleanly()
        check_not_sent_again(started, "the last run")
        check_data(data_dir, target_root, files)
        watch.close()
        seed.close()
        if lags:
            # Sampled every 0.2 s, so up to that much late.
            print(f"HAVE to record: median {lags[len(lags) // 2]:.2f} s, "
                  f"max {lags[-1]:.2f} s over {len(lags)} pieces, "
                  f"{sum(lag > grace for lag in lags)} over {grace} s", flush=True)
        print(f"{kills} kills, {mid_download} mid-download, {len(protected)} pieces protected, "
              f"{lost_total} of them lost, no wrong byte", flush=True)
        if mid_download < kills // 2 + 1:
            fail(f"only {mid_download} of {kills} kills mid-download")


def journal_names_a_piece(home):
    for path in glob.glob(os.path.join(home, "Torrents", "*.xml.journal")):
        with open(path, "rb") as f:
            # Entry lines ("piece@slot,...") after their checksums.
            lines = f.read().split(b"\n")
        if any((line.partition(b" ")[2] or line)[:1].isdigit() for line in lines):
            return True
    return False


def case_journal(binary):
    """Three rounds: stopped cleanly (the status file places pieces away
    from home), started again and killed once more has come (pieces moved
    since), the journal of those moves cut in half, replaced by as many
    random bytes or deleted. The finished download is right."""
    with work_dir() as work:
        data_dir, files, torrent, info_hash, info, seed, home = setup(
            work, 32, {"upload_rate_limit": 2 << 20})
        write_settings(home, free_port(), os.path.join(work, "downloads"))
        add_peer_urls(home, info_hash, [seed.address])
        target_root = os.path.join(work, "target", "payload")
        args = ["-s", "-o", target_root, torrent]
        for k, damage in enumerate(("cut", "random", "deleted")):
            host = Host(binary, home, args)
            host.wait_for(lambda s, p: p >= 250 * k + 200, 120, f"{250 * k + 200} permille")
            host.stop_cleanly()
            host = Host(binary, home, args)
            host.wait_for(lambda s, p: journal_names_a_piece(home) or p >= 250 * k + 450, 120,
                          "a move")
            host.kill()
            for path in glob.glob(os.path.join(home, "Torrents", "*.xml.journal")):
                with open(path, "rb") as f:
                    text = f.read()
                os.remove(path)
                if damage != "deleted":
                    with open(path, "wb") as f:
                        f.write(text[:len(text) // 2] if damage == "cut" else os.urandom(len(text)))
                print(f"round {k}: {len(text)} bytes of journal {damage}", flush=True)
        seed.session.apply_settings({"upload_rate_limit": 0})
        host = Host(binary, home, args)
        host.wait_complete(240)
        host.stop_cleanly()
        check_data(data_dir, target_root, files)
        seed.close()


def bencode_torrent(name, files, piece_length, payload):
    pieces = b"".join(hashlib.sha1(payload[i:i + piece_length]).digest()
                      for i in range(0, len(payload), piece_length))
    info = {"name": name, "piece length": piece_length, "pieces": pieces,
            "files": [{"length": size, "path": path} for path, size in files]}
    return lt.bencode({"info": info})


def all_files(root):
    return {os.path.join(d, n) for d, _, names in os.walk(root) for n in names}


def case_hostile(binary):
    with work_dir() as work:
        rng = random.Random(9)
        files = [(["..", "..", "escape1.bin"], 40000), (["ok", "fine.bin"], 30000),
                 (["sub", "..", "..", "..", "escape2.bin"], 50000), ([".."], 20000),
                 (["/", "tmp", "escape3.bin"], 10000)]
        payload = rng.randbytes(sum(size for _, size in files))
        torrent = os.path.join(work, "hostile.torrent")
        with open(torrent, "wb") as f:
            f.write(bencode_torrent("../../climb", files, 16384, payload))
        info = lt.torrent_info(torrent)
        seed = WireSeed(info, lambda offset, length: payload[offset:offset + length], "127.0.0.2")
        home = os.path.join(work, "home")
        save = os.path.join(work, "a", "b", "save")
        os.makedirs(save)
        write_settings(home, free_port(), save)
        add_peer_urls(home, str(info.info_hash()), [seed.address])
        before = all_files(work)
        host = Host(binary, home, ["-s", torrent])
        # Either the task is refused or it downloads; give it time to write.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and host.status()[1] != 1000:
            time.sleep(0.5)
        host.stop_cleanly()
        seed.close()
        home_files = os.path.join(home, "")
        outside = {p for p in all_files(work) - before
                   if not p.startswith(os.path.join(save, "")) and not p.startswith(home_files)}
        if outside or os.path.exists("/tmp/escape3.bin"):
            fail(f"written outside the save folder: {sorted(outside)}")
        print("hostile torrent: status", host.status(), "files in save:",
              sorted(os.path.relpath(p, save) for p in all_files(save)))


def case_disk_full(binary):
    with work_dir() as work:
        small = os.path.join(work, "small")
        os.makedirs(small)
        if os.geteuid() != 0 or subprocess.run(
                ["mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", small],
                capture_output=True).returncode != 0:
            skip_or_fail("cannot mount a tmpfs here (needs root)")
        try:
            data_dir, files, torrent, info_hash, info, seed, home = setup(work, 24)
            write_settings(home, free_port(), small)
            add_peer_urls(home, info_hash, [seed.address])
            args = ["-s", torrent]
            host = Host(binary, home, args)
            # Full: what is left is too small for the next write (a piece's
            # span goes down in one write, so up to a piece may stay free).
            wait_until(lambda: shutil.disk_usage(small).free < 64 * 1024 or
                       host.status()[0] == "disk-full" or host.proc.poll() is not None, 60,
                       "a full disk")
            host.wait_for(lambda s, p: s == "disk-full", 30, "the disk-full status")
            time.sleep(3)
            if host.proc.poll() is not None:
                host.fail("exited on a full disk")
            status, permille = host.status()
            if status != "disk-full" or permille == 1000 or host.log_has("Download complete"):
                host.fail(f"a full disk counted as complete: {status} {permille}")
            with host.lock:
                told = [line.split(": ")[1] for line in host.log if line.startswith("Disk Full: ")]
            if not told or len(told) != len(set(told)):
                host.fail(f"the full disk was not told once per file: {told}")
            print("told of a full disk for", told, flush=True)
            host.stop_cleanly()
            entries = list_entries(home)
            if len(entries) != 1 or entries[0].get("Left") == "0":
                fail(f"download list after a full disk: {entries}")
            # With room again the next start finishes, and what was kept is right.
            subprocess.run(["mount", "-o", "remount,size=64m", small], check=True)
            host = Host(binary, home, args)
            host.wait_complete(120)
            host.stop_cleanly()
            check_data(data_dir, os.path.join(small, "payload"), files)
            seed.close()
        finally:
            subprocess.run(["umount", "-l", small])


def case_truncated_list(binary):
    with work_dir() as work:
        home = os.path.join(work, "home")
        write_settings(home, free_port(), os.path.join(work, "downloads"))
        names = []
        for i in range(3):
            data_dir = os.path.join(work, f"src{i}", f"payload{i}")
            make_data(data_dir, 1, seed=i)
            torrent = os.path.join(work, f"t{i}.torrent")
            make_torrent(data_dir, torrent)
            host = Host(binary, home, ["-s", "-p", torrent])
            wait_until(lambda: host.log_has("Task added"), 30, "the added task")
            host.stop_cleanly()
            names.append(f"payload{i}")
        # One more ordinary run: its saves leave a backup as full as the list.
        host = Host(binary, home, [])
        time.sleep(3)
        host.stop_cleanly()
        path = os.path.join(home, "Downloads.xml")
        if len(list_entries(home)) != 3:
            fail(f"the list before damage: {list_entries(home)}")
        with open(path, "rb") as f:
            text = f.read()
        with open(path, "wb") as f:
            f.write(text[:len(text) // 2])
        host = Host(binary, home, [])
        time.sleep(3)
        host.stop_cleanly()
        entries = list_entries(home)
        if len(entries) != 3:
            fail(f"tasks after a truncated list: {entries}\n" + "\n".join(host.log))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--case", required=True,
                        choices=["restarts", "announced", "journal", "hostile", "disk-full",
                                 "truncated-list"])
    parser.add_argument("--restarts", type=int, default=5)
    parser.add_argument("--mib", type=int, default=48, help="announced: payload size")
    parser.add_argument("--rate-kib", type=int, default=2048,
                        help="announced: the seed's upload limit")
    args = parser.parse_args()
    if args.case == "restarts":
        case_restarts(args.binary, args.restarts)
    elif args.case == "announced":
        case_announced(args.binary, args.restarts, args.mib, args.rate_kib)
    elif args.case == "journal":
        case_journal(args.binary)
    elif args.case == "hostile":
        case_hostile(args.binary)
    elif args.case == "disk-full":
        case_disk_full(args.binary)
    else:
        case_truncated_list(args.binary)
    print("PASS")


if __name__ == "__main__":
    main()
