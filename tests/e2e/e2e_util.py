#!/usr/bin/python3
"""Shared pieces of the end-to-end tests: data and torrents, halvern-headless as a
child process with its profile, libtorrent sessions, a plain wire-protocol seed
written here, and a tiny HTTP tracker. Loopback only; everything is bounded in
time and stopped by its owner.
"""
import contextlib
import glob
import hashlib
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler, HTTPServer

import libtorrent as lt

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lt_peer  # noqa: E402  (the torrent maker of the interoperability tests)

SUFFIX = ".vn!"
# A complete running task shows as seeding while it has peers, else as
# connecting or without peers.
RUNNING_COMPLETE = ("seeding", "connecting", "no-peers")
BLOCK = 16384


def fail(why):
    raise SystemExit(f"FAIL: {why}")


# The exit code of a skipped case; CTest counts it as skipped, not passed.
SKIP_CODE = 77


def skip_or_fail(why):
    """Ends a case that lacks something from the machine: a skip, or under
    CI=true a failure, since test.sh installs every tool and a skip there means
    a broken install step."""
    if os.environ.get("CI") == "true":
        fail(f"CI=true: {why} (scripts/deps.sh and test.sh should have provided it)")
    print(f"SKIP: {why}", flush=True)
    raise SystemExit(SKIP_CODE)


def need_tool(name):
    """The path of a program the case runs, from PATH; else skip_or_fail."""
    path = shutil.which(name)
    if path is None:
        skip_or_fail(f"{name} is missing from PATH")
    return path


def free_port(host="127.0.0.1"):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


@contextlib.contextmanager
def work_dir():
    """A scratch folder, removed afterwards unless HALVERN_E2E_KEEP is set and
    the case failed: then its path is printed, for a look at the profile."""
    work = tempfile.mkdtemp(prefix="halvern-e2e-")
    keep = False
    try:
        yield work
    except BaseException:
        keep = bool(os.environ.get("HALVERN_E2E_KEEP"))
        if keep:
            print(f"work folder kept: {work}", file=sys.stderr)
        raise
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)


def write_file(path, size, rng):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        remaining = size
        while remaining:
            chunk = min(remaining, 1 << 20)
            f.write(rng.randbytes(chunk))
            remaining -= chunk


def make_data(root, total_mib, seed=20261215):
    """A folder of files of uneven sizes (one empty), random content."""
    rng = random.Random(seed)
    sizes = []
    left = total_mib * 1024 * 1024
    while left > 0:
        n = min(left, rng.randint(1, 40) * 1024 * 1024 + rng.randint(0, 99999))
        sizes.append(n)
        left -= n
    sizes.append(0)
    files = []
    for i, size in enumerate(sizes):
        rel = os.path.join("sub" if i % 2 else "", "deeper" if i % 3 == 2 else "", f"file{i}.bin")
        rel = os.path.normpath(rel)
        write_file(os.path.join(root, rel), size, rng)
        files.append(rel)
    return files


def make_small_files(root, count, seed=500, max_size=40 * 1024):
    """count small files (0 to max_size bytes) spread over a few folders."""
    rng = random.Random(seed)
    files = []
    for i in range(count):
        rel = os.path.join(f"d{i % 7}", f"f{i:04d}.dat")
        write_file(os.path.join(root, rel), rng.randint(0, max_size), rng)
        files.append(rel)
    return files


def make_big_file(root, size, seed=4):
    """One file of size bytes; the content repeats a random MiB (cheap to write)."""
    rng = random.Random(seed)
    mib = rng.randbytes(1 << 20)
    path = os.path.join(root, "big.bin")
    os.makedirs(root, exist_ok=True)
    with open(path, "wb") as f:
        left = size
        n = 0
        while left:
            # A counter in each MiB keeps the pieces different.
            chunk = (struct.pack(">Q", n) + mib[8:])[:min(left, 1 << 20)]
            f.write(chunk)
            left -= len(chunk)
            n += 1
    return ["big.bin"]


def make_torrent(data_dir, torrent_path, piece_length=1 << 18, announce=None):
    lt_peer.make(data_dir, torrent_path, piece_length, announce)
    info = lt.torrent_info(torrent_path)
    return str(info.info_hash()), info


def digest(path):
    h = hashlib.sha1()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def data_problem(source_root, target_root, files):
    """What is wrong with the copy of `files` under target_root: None when
    every file is there with the source's content and no unfinished file is
    left."""
    for rel in files:
        target = os.path.join(target_root, rel)
        if not os.path.isfile(target):
            return f"{rel} missing"
        if os.path.getsize(target) != os.path.getsize(os.path.join(source_root, rel)) or \
                digest(os.path.join(source_root, rel)) != digest(target):
            return f"{rel} differs"
    for dirpath, _, names in os.walk(target_root):
        for name in names:
            if name.endswith(SUFFIX):
                return f"unfinished file left: {os.path.join(dirpath, name)}"
    return None


def check_data(source_root, target_root, files, what="ours"):
    problem = data_problem(source_root, target_root, files)
    if problem:
        fail(f"{what}: {problem}")


def check_chat_log(home, name):
    """The one chat log of a profile's task is well-formed and has the log's
    root; presence and logout are never logged, so it holds no lines."""
    logs = glob.glob(os.path.join(home, "Torrents", "*_chat.xml"))
    if len(logs) != 1:
        fail(f"{name}: chat logs {logs}")
    root = ET.parse(logs[0]).getroot()
    if root.tag != "VarnowenLog" or root.get("Author") != "Pelladyn" or \
            root.get("Version") != "0.1":
        fail(f"{name}: log root {root.tag} {root.attrib}")
    if len(root) != 0:
        fail(f"{name}: unexpected log lines {[e.attrib for e in root]}")


def good_pieces(info, target_root):
    """The indexes of the pieces whose bytes on disk (finished or unfinished
    file names) hash right."""
    fs = info.files()
    handles = {}

    def read(i, offset, size):
        if i not in handles:
            rel = fs.file_path(i)
            path = os.path.join(os.path.dirname(target_root), rel)
            for p in (path, path + SUFFIX):
                if os.path.isfile(p):
                    handles[i] = open(p, "rb")
                    break
            else:
                handles[i] = None
        f = handles[i]
        if f is None:
            return b""
        f.seek(offset)
        return f.read(size)

    good = set()
    try:
        for piece in range(info.num_pieces()):
            data = b"".join(read(s.file_index, s.offset, s.size)
                            for s in info.map_block(piece, 0, info.piece_size(piece)))
            if len(data) == info.piece_size(piece) and \
                    hashlib.sha1(data).digest() == info.hash_for_piece(piece):
                good.add(piece)
    finally:
        for f in handles.values():
            if f:
                f.close()
    return good


# --- our program -------------------------------------------------------------

def write_profile(home, settings=""):
    """A profile's settings file: SETTINGS (XML elements) and, for every test,
    hash checks and the maker's hashing at normal priority: at the default
    nice 19 their threads get almost no time beside a busy loop."""
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(home, "Halvern.xml"), "w") as f:
        f.write('<?xml version="1.0"?>\n<Varnowen><Settings>'
                "<HashThreadLowPriority>0</HashThreadLowPriority>"
                f"{settings}</Settings></Varnowen>\n")


def write_settings(home, listen_port, downloads, extra="", auto_run=1):
    """auto_run None leaves StartupAutoRunTask at its default."""
    auto = "" if auto_run is None else f"<StartupAutoRunTask>{auto_run}</StartupAutoRunTask>"
    write_profile(home, f"<ListenPort>{listen_port}</ListenPort>"
                        "<EnableIPFilter>0</EnableIPFilter>"
                        f"{auto}"
                        f"<DefaultDownloadPath>{downloads}</DefaultDownloadPath>"
                        f"{extra}")


def add_peer_urls(home, info_hash, addresses):
    """The peers a task loads from its status file when it starts."""
    torrents = os.path.join(home, "Torrents")
    os.makedirs(torrents, exist_ok=True)
    peers = "".join(f"<Peer>btp://{host}:{port}/</Peer>" for host, port in addresses)
    with open(os.path.join(torrents, info_hash + ".xml"), "w") as f:
        f.write(f"<?xml version='1.0' ?>\n<Varnowen><PeerList>{peers}</PeerList></Varnowen>\n")


def list_entries(home):
    root = ET.parse(os.path.join(home, "Downloads.xml")).getroot()
    return [e.attrib for e in root.findall("./Torrents/*")]


class Host:
    """halvern-headless with its output collected."""

    STATUS = re.compile(r"(.*)\t(\S+)\t(-?\d+)\tdown (\d+)\tup (\d+)\tpeers (\d+)$")

    def __init__(self, binary, home, args):
        env = dict(os.environ, HALVERN_HOME=home)
        self.proc = subprocess.Popen([binary] + args, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, errors="replace")
        self.home = home
        self.lines = []
        self.log = []
        # Says more of the other side when a wait fails: a callable giving text.
        self.diagnose = None
        self.lock = threading.Lock()
        self.readers = [
            threading.Thread(target=self._read, args=(self.proc.stdout, self.lines), daemon=True),
            threading.Thread(target=self._read, args=(self.proc.stderr, self.log), daemon=True)]
        for r in self.readers:
            r.start()

    def _read(self, stream, sink):
        for line in stream:
            with self.lock:
                sink.append(line.rstrip("\n"))
        if os.environ.get("HALVERN_E2E_KEEP") and sink is self.log:
            # Beside the profile, one file per run, for a kept work folder.
            name = os.path.join(os.path.dirname(self.home), f"host-{self.proc.pid}.log")
            with self.lock, open(name, "w") as f:
                f.write("\n".join(self.log + ["--- status lines ---"] + self.lines) + "\n")

    def statuses(self):
        """The newest status line of every task: {name: (status, permille)}."""
        found = {}
        with self.lock:
            for line in reversed(self.lines[-200:]):
                m = self.STATUS.match(line)
                if m and m.group(1) not in found:
                    found[m.group(1)] = (m.group(2), int(m.group(3)))
        return found

    def status(self):
        """The newest status line: (status, permille)."""
        with self.lock:
            for line in reversed(self.lines):
                m = self.STATUS.match(line)
                if m:
                    return m.group(2), int(m.group(3))
        return None, 0

    def log_has(self, text):
        with self.lock:
            return any(text in line for line in self.log)

    def wait_for(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                self.fail(f"exited with {self.proc.returncode} while waiting for {what}")
            status, permille = self.status()
            if predicate(status, permille):
                return status, permille
            time.sleep(0.2)
        self.fail(f"hang guard: no {what} within {timeout} s (last: {self.status()})")

    def wait_complete(self, timeout):
        return self.wait_for(lambda s, p: s in RUNNING_COMPLETE and p == 1000, timeout,
                             "a complete download")

    def wait_tasks_complete(self, count, timeout=300):
        """Waits until `count` tasks have each said they run complete."""
        deadline = time.monotonic() + timeout
        while count:
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise SystemExit(f"FAIL: {count} tasks did not all run (exited, or hang guard "
                                 f"of {timeout} s)")
            with self.lock:
                seen = {}
                for line in self.lines:
                    m = self.STATUS.match(line)
                    if m:
                        seen[m.group(1)] = (m.group(2), int(m.group(3)))
            if sum(1 for st, pm in seen.values() if st in RUNNING_COMPLETE and pm == 1000) >= count:
                return
            time.sleep(0.2)

    def stop(self, sig=signal.SIGINT, timeout=180):
        self.proc.send_signal(sig)
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.fail("did not exit after the signal")
        for r in self.readers:
            r.join(5)
        return code

    def stop_cleanly(self):
        code = self.stop()
        if code != 0:
            self.fail(f"exit code {code}")

    def kill(self):
        self.proc.kill()
        self.proc.wait()
        for r in self.readers:
            r.join(5)

    def tail(self):
        """The log's end and a sample of the status lines on the way there."""
        with self.lock:
            # Every status line would be too many.
            step = max(1, len(self.lines) // 10)
            return "\n".join(self.log[-40:] + self.lines[:-10:step] + self.lines[-10:])

    def fail(self, why):
        tail = self.tail()
        if self.diagnose:
            tail += "\n--- peers ---\n" + self.diagnose()
        if self.proc.poll() is None:
            self.proc.kill()
        raise SystemExit(f"FAIL: {why}\n--- output ---\n{tail}")


def kill_running(*hosts):
    """Kills whichever of the hosts (None for one not started) still runs."""
    for host in hosts:
        if host and host.proc.poll() is None:
            host.kill()


# --- libtorrent --------------------------------------------------------------

def lt_session(host="127.0.0.1", **settings):
    port = free_port(host)
    pack = {
        "listen_interfaces": f"{host}:{port}",
        "outgoing_interfaces": host,
        "enable_dht": False, "enable_lsd": False, "enable_upnp": False,
        "enable_natpmp": False, "enable_outgoing_utp": False, "enable_incoming_utp": False,
        "allow_multiple_connections_per_ip": True, "alert_mask": 0,
    }
    pack.update(settings)
    session = lt.session(pack)
    if settings.get("upload_rate_limit") or settings.get("download_rate_limit"):
        # libtorrent puts loopback peers in its local class, which no rate
        # limit applies to: a limit asked for is one had only in the global one.
        classes = lt.ip_filter()
        classes.add_rule("127.0.0.0", "127.255.255.255", 1 << lt.session.global_peer_class_id)
        session.set_peer_class_filter(classes)
    return session, port


class LtPeer:
    """A libtorrent session with one torrent: a seed (seed_mode, no check) or a
    leech."""

    def __init__(self, torrent_path, save_dir, seed, host="127.0.0.1", **settings):
        self.host = host
        self.session, self.port = lt_session(host, **settings)
        params = lt.add_torrent_params()
        params.ti = lt.torrent_info(torrent_path)
        params.save_path = save_dir
        params.flags &= ~(lt.torrent_flags.paused | lt.torrent_flags.auto_managed)
        if seed:
            params.flags |= lt.torrent_flags.seed_mode
        self.handle = self.session.add_torrent(params)

    @property
    def address(self):
        return (self.host, self.port)

    def connect(self, host, port):
        self.handle.connect_peer((host, port))

    def complete(self):
        return self.handle.status().is_seeding

    def describe(self):
        """One line per connected peer: what each side wants of the other."""
        lines = []
        for p in self.handle.get_peer_info():
            f = p.flags
            lines.append(f"lt {self.host} - {p.ip[0]}:{p.ip[1]}: "
                         f"we choke {bool(f & lt.peer_info.choked)}, "
                         f"it is interested {bool(f & lt.peer_info.remote_interested)}, "
                         f"it chokes {bool(f & lt.peer_info.remote_choked)}, "
                         f"upload queue {p.upload_queue_length}, sent {p.total_upload}")
        return "\n".join(lines) or f"lt {self.host}: no peers"

    def close(self):
        self.session.remove_torrent(self.handle)
        del self.session


# --- a plain wire-protocol seed ------------------------------------------------

class WireSeed:
    """A seed speaking only the base protocol on host:port (handshake, bitfield,
    unchoke, pieces). It serves from data_at(offset, length); corrupt(index)
    says which pieces it spoils. After the last block of a piece it waits
    piece_pause seconds, so the receiver has checked that piece before more
    data from here arrives; block_pause paces every block."""

    def __init__(self, info, data_at, host, corrupt=lambda index: False, piece_pause=0.0,
                 block_pause=0.0):
        self.info = info
        self.info_hash = bytes.fromhex(str(info.info_hash()))
        self.data_at = data_at
        self.corrupt = corrupt
        self.piece_pause = piece_pause
        self.block_pause = block_pause
        self.lock = threading.Lock()
        self.bad_pieces_sent = set()
        self.good_blocks_sent = 0
        self.connections = 0
        self.closed_connections = 0
        self.stopping = False
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, 0))
        self.listener.listen(8)
        self.listener.settimeout(0.5)
        self.address = self.listener.getsockname()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.stopping:
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _recv(self, conn, n):
        data = b""
        while len(data) < n:
            part = conn.recv(n - len(data))
            if not part:
                raise ConnectionError("closed")
            data += part
        return data

    def _serve(self, conn):
        conn.settimeout(120)
        with self.lock:
            self.connections += 1
        try:
            hs = self._recv(conn, 68)
            if hs[:20] != b"\x13BitTorrent protocol" or hs[28:48] != self.info_hash:
                return
            conn.sendall(b"\x13BitTorrent protocol" + bytes(8) + self.info_hash +
                         b"-PY0001-" + os.urandom(6).hex().encode())
            count = self.info.num_pieces()
            bits = bytearray((count + 7) // 8)
            for i in range(count):
                bits[i // 8] |= 0x80 >> (i % 8)
            conn.sendall(struct.pack(">IB", 1 + len(bits), 5) + bytes(bits))
            conn.sendall(struct.pack(">IB", 1, 1))  # unchoke
            served = {}
            while not self.stopping:
                length = struct.unpack(">I", self._recv(conn, 4))[0]
                if length == 0:
                    continue
                body = self._recv(conn, length)
                if body[0] != 6 or length != 13:
                    continue
                index, begin, size = struct.unpack(">III", body[1:])
                block = self.data_at(index * self.info.piece_length() + begin, size)
                bad = self.corrupt(index)
                if bad:
                    block = bytes(b ^ 0x5A for b in block)
                conn.sendall(struct.pack(">IBII", 9 + len(block), 7, index, begin) + block)
                with self.lock:
                    if bad:
                        self.bad_pieces_sent.add(index)
                    else:
                        self.good_blocks_sent += 1
                served[index] = served.get(index, 0) + size
                if self.block_pause:
                    time.sleep(self.block_pause)
                if served[index] >= self.info.piece_size(index) and self.piece_pause:
                    time.sleep(self.piece_pause)
        except (ConnectionError, OSError, struct.error):
            pass
        finally:
            conn.close()
            with self.lock:
                self.closed_connections += 1

    def describe(self):
        with self.lock:
            return (f"wire seed {self.address[0]}: {self.connections} connections, "
                    f"{self.closed_connections} closed, bad pieces {sorted(self.bad_pieces_sent)}, "
                    f"{self.good_blocks_sent} good blocks")

    def close(self):
        self.stopping = True
        self.listener.close()


def file_reader(info, root):
    """data_at(offset, length) over the files of info under root's parent."""
    fs = info.files()

    def data_at(offset, length):
        out = b""
        piece, begin = divmod(offset, info.piece_length())
        for s in info.map_block(piece, begin, length):
            with open(os.path.join(os.path.dirname(root), fs.file_path(s.file_index)), "rb") as f:
                f.seek(s.offset)
                out += f.read(s.size)
        return out
    return data_at


# --- a tiny HTTP tracker -------------------------------------------------------

class Tracker:
    """Answers every announce with the same compact peer list."""

    def __init__(self, peers, host="127.0.0.1"):
        compact = b"".join(socket.inet_aton(h) + struct.pack(">H", p) for h, p in peers)
        body = b"d8:intervali5e12:min intervali5e5:peers%d:%se" % (len(compact), compact)
        self.announces = []
        tracker = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                query = urllib.parse.urlparse(self.path).query
                tracker.announces.append((self.client_address[0], query))
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = HTTPServer((host, 0), Handler)
        self.url = f"http://{host}:{self.server.server_address[1]}/announce"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def wait_until(predicate, timeout, what, poll=0.2):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(poll)
    fail(f"hang guard: no {what} within {timeout} s")


def write_seeding_tasks(home, work, count):
    """Lists `count` complete seeding tasks of small torrents in the profile
    `home` (its settings already written): each a 16 KiB file under
    work/data, its status file marking the one piece had, so nothing is
    checked at start."""
    torrents = os.path.join(home, "Torrents")
    os.makedirs(torrents)
    entries = []
    for i in range(count):
        name = f"task{i:04}"
        data_dir = os.path.join(work, "data", name)
        os.makedirs(data_dir)
        data = os.path.join(data_dir, "f.bin")
        with open(data, "wb") as f:
            f.write(random.Random(i).randbytes(16384))
        info_hash, _ = make_torrent(data_dir, os.path.join(torrents, name + ".torrent"), 16384)
        mtime = int(os.stat(data).st_mtime)
        with open(os.path.join(torrents, info_hash + ".xml"), "w") as f:
            f.write(
                '<?xml version="1.0"?>\n<Varnowen Author="Pelladyn" Version="0.1">\n'
                f'<TorrentInfo TorrentPathName="Torrents/{name}.torrent" '
                f'InfoHashHex="{info_hash}"></TorrentInfo>\n'
                f'<FileList SaveLocation="{data_dir}" StandAlone="false" BaseName="{name}">'
                f'<FileEntry RelativePathName="f.bin" Size="16384" StartAt="0" Priority="0" '
                f'LastWriteTime="{mtime}" WithVNExt="false"></FileEntry>\n</FileList>\n'
                '<BitFieldStatus TotalLength="16384" PieceLength="16384">'
                '<BitField>80</BitField>\n</BitFieldStatus>\n'
                "<TrackerList></TrackerList>\n</Varnowen>\n")
        entries.append(
            f'<Torrent TorrentRelativePath="true" SaveLocation="{data_dir}" Size="16384" '
            'SelectedSize="16384" Left="0" SeedOnly="false" AutoRun="true" '
            f'TorrentFile="Torrents/{name}.torrent" ShowName="{name}" '
            f'InfoHashHex="{info_hash}"></Torrent>\n')
    with open(os.path.join(home, "Downloads.xml"), "w") as f:
        f.write('<?xml version="1.0"?>\n<Varnowen Author="Pelladyn" Version="0.1">\n'
                "<Torrents>" + "".join(entries) + "</Torrents>\n</Varnowen>\n")
