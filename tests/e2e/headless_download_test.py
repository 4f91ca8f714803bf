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
import hashlib
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

import libtorrent as lt

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lt_peer  # noqa: E402  (the torrent maker of the interoperability tests)

SUFFIX = ".vn!"
# A complete running task shows as seeding while it has peers, else as
# connecting or without peers.
RUNNING_COMPLETE = ("seeding", "connecting", "no-peers")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_data(root, total_mib):
    """A folder of files of uneven sizes (one empty), random content."""
    rng = random.Random(20261215)
    sizes = []
    left = total_mib * 1024 * 1024
    while left > 0:
        n = min(left, rng.randint(1, 40) * 1024 * 1024 + rng.randint(0, 99999))
        sizes.append(n)
        left -= n
    sizes.append(0)
    os.makedirs(os.path.join(root, "sub", "deeper"))
    files = []
    for i, size in enumerate(sizes):
        rel = os.path.join("sub" if i % 2 else "", "deeper" if i % 3 == 2 else "", f"file{i}.bin")
        rel = os.path.normpath(rel)
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            remaining = size
            while remaining:
                chunk = min(remaining, 1 << 20)
                f.write(rng.randbytes(chunk))
                remaining -= chunk
        files.append(rel)
    return files


def make_torrent(data_dir, torrent_path):
    lt_peer.make(data_dir, torrent_path, 1 << 18)
    info = lt.torrent_info(torrent_path)
    return str(info.info_hash()), info


class Seed:
    def __init__(self, torrent_path, save_dir):
        self.port = free_port()
        self.session = lt.session({
            "listen_interfaces": f"127.0.0.1:{self.port}",
            "enable_dht": False, "enable_lsd": False, "enable_upnp": False,
            "enable_natpmp": False, "allow_multiple_connections_per_ip": True,
            "alert_mask": 0,
        })
        params = lt.add_torrent_params()
        params.ti = lt.torrent_info(torrent_path)
        params.save_path = save_dir
        params.flags |= lt.torrent_flags.seed_mode
        self.handle = self.session.add_torrent(params)

    def close(self):
        self.session.remove_torrent(self.handle)
        del self.session


class Host:
    """halvern-headless with its output collected."""

    def __init__(self, binary, home, args):
        env = dict(os.environ, HALVERN_HOME=home)
        self.proc = subprocess.Popen([binary] + args, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.lines = []
        self.log = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, args=(self.proc.stdout, self.lines), daemon=True).start()
        threading.Thread(target=self._read, args=(self.proc.stderr, self.log), daemon=True).start()

    def _read(self, stream, sink):
        for line in stream:
            with self.lock:
                sink.append(line.rstrip("\n"))

    def status(self):
        """The newest status line: (name, status, permille, down, up, peers)."""
        with self.lock:
            for line in reversed(self.lines):
                m = re.match(r"(.*)\t(\S+)\t(-?\d+)\tdown (\d+)\tup (\d+)\tpeers (\d+)$", line)
                if m:
                    return m.group(2), int(m.group(3))
        return None, 0

    def wait_for(self, predicate, timeout, what):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                self.fail(f"exited with {self.proc.returncode} while waiting for {what}")
            status, permille = self.status()
            if predicate(status, permille):
                return status, permille
            time.sleep(0.2)
        self.fail(f"no {what} within {timeout} s (last: {self.status()})")

    def stop(self, sig=signal.SIGINT, timeout=180):
        self.proc.send_signal(sig)
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.fail("did not exit after the signal")
        return code

    def fail(self, why):
        with self.lock:
            tail = "\n".join(self.log[-40:] + self.lines[-10:])
        if self.proc.poll() is None:
            self.proc.kill()
        raise SystemExit(f"FAIL: {why}\n--- output ---\n{tail}")


def write_settings(home, listen_port, downloads):
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(home, "Halvern.xml"), "w") as f:
        f.write('<?xml version="1.0"?>\n<Varnowen><Settings>'
                f"<ListenPort>{listen_port}</ListenPort>"
                "<EnableIPFilter>0</EnableIPFilter>"
                "<StartupAutoRunTask>1</StartupAutoRunTask>"
                f"<DefaultDownloadPath>{downloads}</DefaultDownloadPath>"
                "</Settings></Varnowen>\n")


def seed_peer_url(home, info_hash, seed_port):
    torrents = os.path.join(home, "Torrents")
    os.makedirs(torrents, exist_ok=True)
    with open(os.path.join(torrents, info_hash + ".xml"), "w") as f:
        f.write("<?xml version='1.0' ?>\n<Varnowen><PeerList>"
                f"<Peer>btp://127.0.0.1:{seed_port}/</Peer></PeerList></Varnowen>\n")


def digest(path):
    h = hashlib.sha1()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def check_data(source_root, target_root, files):
    for rel in files:
        target = os.path.join(target_root, rel)
        if not os.path.isfile(target):
            raise SystemExit(f"FAIL: {rel} missing")
        if digest(os.path.join(source_root, rel)) != digest(target):
            raise SystemExit(f"FAIL: {rel} differs")
    for dirpath, _, names in os.walk(target_root):
        for name in names:
            if name.endswith(SUFFIX):
                raise SystemExit(f"FAIL: unfinished file left: {os.path.join(dirpath, name)}")


def list_entry(home):
    root = ET.parse(os.path.join(home, "Downloads.xml")).getroot()
    entries = root.findall("./Torrents/*")
    if len(entries) != 1:
        raise SystemExit(f"FAIL: {len(entries)} entries in the download list")
    return entries[0].attrib


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--case", choices=["full", "kill"], default="full")
    parser.add_argument("--size-mib", type=int, default=128)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="halvern-e2e-")
    try:
        seed_dir = os.path.join(work, "seed")
        data_dir = os.path.join(seed_dir, "payload")
        files = make_data(data_dir, args.size_mib)
        torrent = os.path.join(work, "payload.torrent")
        info_hash, _ = make_torrent(data_dir, torrent)
        seed = Seed(torrent, seed_dir)

        home = os.path.join(work, "home")
        downloads = os.path.join(work, "downloads")
        write_settings(home, free_port(), downloads)
        seed_peer_url(home, info_hash, seed.port)
        target = os.path.join(work, "target")
        target_root = os.path.join(target, "payload")

        host = Host(args.binary, home, ["-s", "-o", target_root, torrent])
        if args.case == "kill":
            host.wait_for(lambda s, p: s == "downloading" and 150 <= p < 800, 300,
                          "download under way")
            host.proc.kill()
            host.proc.wait()
            # The same command line again: the task exists and starts from what
            # its status file and the files on disk say.
            host = Host(args.binary, home, ["-s", "-o", target_root, torrent])
            host.wait_for(lambda s, p: s in ("downloading", "seeding", "checking"), 120,
                          "the resumed task")
        host.wait_for(lambda s, p: s in RUNNING_COMPLETE and p == 1000, 800, "a complete download")
        code = host.stop()
        if code != 0:
            raise SystemExit(f"FAIL: exit code {code}")
        check_data(data_dir, target_root, files)
        entry = list_entry(home)
        if entry.get("Left") != "0" or entry.get("AutoRun") != "true":
            raise SystemExit(f"FAIL: download list entry {entry}")
        status_file = os.path.join(home, "Torrents", info_hash + ".xml")
        if ET.parse(status_file).getroot().find("./BitFieldStatus") is None:
            raise SystemExit("FAIL: no resume data in the status file")

        if args.case == "full":
            seed.close()
            host = Host(args.binary, home, [])
            # The seed is gone: only what is on disk can make it complete.
            host.wait_for(lambda s, p: s in RUNNING_COMPLETE and p == 1000, 60,
                          "seeding after restart")
            host.stop()
            check_data(data_dir, target_root, files)
        print("PASS")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
