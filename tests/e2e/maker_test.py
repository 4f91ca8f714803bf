#!/usr/bin/python3
"""The torrent maker of halvern-headless against ordinary tools, no network.

  maker_test.py --binary PATH --case folder|sparse|mktorrent|refusals

folder:    a folder of nested files (UTF-8 names, an empty file) becomes a
           torrent that libtorrent loads with our info hash and our file list,
           and libtorrent's check of the source data passes.
sparse:    the same with a 3 GiB sparse file among them (slow: labelled long).
mktorrent: for one file and the same piece length, our "piece length" and
           "pieces" equal mktorrent's.
refusals:  a missing source, an existing target (kept unchanged) and a target
           whose folder is missing make nothing and say so.
"""
import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import libtorrent as lt

sys.dont_write_bytecode = True  # no cache folders in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_util import need_tool, write_profile  # noqa: E402

MADE = re.compile(r"Torrent made: (.*) \(info hash ([0-9a-f]{40})\)")
NOT_MADE = "The torrent was not made"


def run_maker(binary, home, source, target, timeout=600):
    """Runs halvern-headless -m SOURCE -o TARGET until it says how the make
    ended; returns (info hash hex or None, all stderr lines)."""
    if not os.path.exists(os.path.join(home, "Halvern.xml")):
        write_profile(home)
    env = dict(os.environ, HALVERN_HOME=home)
    proc = subprocess.Popen([binary, "-m", source, "-o", target], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    lines, found = [], None
    deadline = time.monotonic() + timeout
    try:
        for line in proc.stderr:
            lines.append(line.rstrip("\n"))
            m = MADE.search(line)
            if m:
                found = m.group(2)
                break
            if NOT_MADE in line or time.monotonic() > deadline:
                break
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return found, lines


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_folder(root, sparse):
    rng = random.Random(20261215)
    files = {
        "a/b/données.bin": rng.randbytes(3 * 1024 * 1024 + 17),
        "a/empty.txt": b"",
        "Zeta/日本語/名前.txt": "こんにちは".encode() * 1000,
        "top.bin": rng.randbytes(1 << 20),
    }
    for rel, data in files.items():
        write(os.path.join(root, rel), data)
    if sparse:
        path = os.path.join(root, "a/sparse.img")
        with open(path, "wb") as f:
            f.truncate(3 << 30)
            f.seek(1 << 30)
            f.write(b"a few bytes in the middle")


def lt_file_list(info):
    fs = info.files()
    return sorted((fs.file_path(i).split(os.sep, 1)[1], fs.file_size(i))
                  for i in range(fs.num_files()))


def disk_file_list(root):
    out = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            out.append((os.path.relpath(path, root), os.path.getsize(path)))
    return sorted(out)


def lt_check_passes(torrent, save_path, timeout):
    ses = lt.session({"listen_interfaces": "127.0.0.1:0", "enable_dht": False,
                      "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False})
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(torrent)
    params.save_path = save_path
    params.flags &= ~lt.torrent_flags.auto_managed
    params.flags &= ~lt.torrent_flags.paused
    handle = ses.add_torrent(params)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        status = handle.status()
        checking = status.state in (lt.torrent_status.checking_files,
                                    lt.torrent_status.checking_resume_data)
        if not checking and status.num_pieces == params.ti.num_pieces():
            return True
        time.sleep(0.2)
    print("libtorrent has", handle.status().num_pieces, "of", params.ti.num_pieces(), "pieces")
    return False


def case_folder(binary, work, sparse):
    home = os.path.join(work, "home")
    source = os.path.join(work, "Quelle ä")
    make_folder(source, sparse)
    target = os.path.join(work, "made.torrent")
    started = time.monotonic()
    found, lines = run_maker(binary, home, source, target)
    assert found, "no torrent made:\n" + "\n".join(lines)
    print(f"made in {time.monotonic() - started:.1f} s")
    info = lt.torrent_info(target)
    assert str(info.info_hash()) == found, (str(info.info_hash()), found)
    assert info.name() == "Quelle ä", info.name()
    assert lt_file_list(info) == disk_file_list(source), (lt_file_list(info),
                                                          disk_file_list(source))
    started = time.monotonic()
    assert lt_check_passes(target, work, 600), "libtorrent's check failed"
    print(f"libtorrent checked in {time.monotonic() - started:.1f} s")


def case_mktorrent(binary, work):
    home = os.path.join(work, "home")
    source = os.path.join(work, "single.bin")
    write(source, random.Random(7).randbytes(10 * 1024 * 1024 + 12345))
    ours = os.path.join(work, "ours.torrent")
    found, lines = run_maker(binary, home, source, ours)
    assert found, "no torrent made:\n" + "\n".join(lines)
    theirs = os.path.join(work, "theirs.torrent")
    # Below 16 MiB our piece length is 32 KiB (2^15).
    subprocess.run([need_tool("mktorrent"), "-l", "15", "-a", "http://127.0.0.1:1/announce",
                    "-o", theirs, source], check=True, stdout=subprocess.DEVNULL)
    a = lt.bdecode(open(ours, "rb").read())[b"info"]
    b = lt.bdecode(open(theirs, "rb").read())[b"info"]
    assert a[b"piece length"] == b[b"piece length"] == 32768, (a[b"piece length"],
                                                              b[b"piece length"])
    assert a[b"pieces"] == b[b"pieces"], "the piece hashes differ"
    assert a[b"length"] == b[b"length"]
    assert a[b"name.utf-8"] == a[b"name"] == b[b"name"]


def case_refusals(binary, work):
    home = os.path.join(work, "home")
    source = os.path.join(work, "data.bin")
    write(source, b"x" * 5000)
    existing = os.path.join(work, "existing.torrent")
    write(existing, b"keep me")
    cases = [
        (os.path.join(work, "missing"), os.path.join(work, "m.torrent"), "does not exist"),
        (source, existing, "exists already"),
        (source, os.path.join(work, "no-folder", "x.torrent"), "Cannot write"),
    ]
    for src, target, why in cases:
        found, lines = run_maker(binary, home, src, target, timeout=120)
        assert not found, f"made from {src} to {target}"
        said = [line for line in lines if NOT_MADE in line]
        assert said and why in said[0], (why, lines)
    assert open(existing, "rb").read() == b"keep me"
    assert not os.path.exists(os.path.join(work, "m.torrent"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--case", required=True,
                        choices=["folder", "sparse", "mktorrent", "refusals"])
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="halvern-maker-e2e-")
    try:
        if args.case in ("folder", "sparse"):
            case_folder(args.binary, work, args.case == "sparse")
        elif args.case == "mktorrent":
            case_mktorrent(args.binary, work)
        else:
            case_refusals(args.binary, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
