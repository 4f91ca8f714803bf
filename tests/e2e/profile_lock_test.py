#!/usr/bin/python3
"""halvern-headless on a profile that is in use, and files that never end.

  profile_lock_test.py --binary PATH --case second|desktop|never-ending

second:       a second halvern-headless on a profile in use says at once which
              program holds it and ends with 1; the first runs on.
desktop:      the same while the desktop program holds the profile (its lock
              taken here, with its name in the lock file).
never-ending: -s /dev/zero, a link to it and a FIFO as the torrent: each is
              refused and logged, the host's memory stays small, and SIGINT
              ends it at once.
"""
import argparse
import fcntl
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no cache folders in the source tree


def fail(why):
    raise SystemExit(f"FAIL: {why}")


class Host:
    """halvern-headless with its standard error read on a thread."""

    def __init__(self, binary, home, *args):
        env = dict(os.environ, HALVERN_HOME=home)
        self.proc = subprocess.Popen([binary, *args], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stderr:
            self.lines.append(line.rstrip("\n"))

    def wait_line(self, text, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(text in line for line in self.lines):
                return True
            if self.proc.poll() is not None:
                self.reader.join(2)
                return any(text in line for line in self.lines)
            time.sleep(0.05)
        return False

    def wait_exit(self, timeout=20):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def case_second(binary, home):
    first = Host(binary, home)
    try:
        # The first has the profile once its name stands in the lock file.
        lock = os.path.join(home, "instance.lock")
        deadline = time.monotonic() + 20
        while True:
            try:
                with open(lock) as f:
                    if f.read().startswith("halvern-headless "):
                        break
            except FileNotFoundError:
                pass
            if time.monotonic() > deadline or first.proc.poll() is not None:
                fail(f"the first host took no lock (exited, or 20 s hang guard): {first.lines}")
            time.sleep(0.05)
        second = Host(binary, home)
        code = second.wait_exit(20)
        if code != 1:
            second.stop()
            fail(f"the second host ended with {code}: {second.lines}")
        expected = f"in use by halvern-headless (process {first.proc.pid})"
        if not second.wait_line(expected, 5):
            fail(f"the second did not name the first: {second.lines}")
        if first.proc.poll() is not None:
            fail("the first host ended")
        first.proc.send_signal(signal.SIGINT)
        if first.wait_exit(30) != 0:
            fail("the first host did not end cleanly")
    finally:
        first.stop()
    print("second start on a profile in use: refused at once, holder named")


def case_desktop(binary, home):
    os.makedirs(home, exist_ok=True)
    fd = os.open(os.path.join(home, "instance.lock"), os.O_RDWR | os.O_CREAT, 0o600)
    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    os.write(fd, f"halvern {os.getpid()}\n".encode())
    host = Host(binary, home)
    try:
        code = host.wait_exit(20)
        if code != 1:
            fail(f"the host ended with {code} while the desktop held the profile: {host.lines}")
        if not host.wait_line(f"in use by halvern (process {os.getpid()})", 5):
            fail(f"the holder was not named: {host.lines}")
    finally:
        host.stop()
        os.close(fd)
    print("headless start on a profile of the desktop program: refused at once")


def case_never_ending(binary, home):
    work = tempfile.mkdtemp(prefix="halvern-never-")
    fifo = os.path.join(work, "fifo.torrent")
    os.mkfifo(fifo)
    link = os.path.join(work, "zero.torrent")
    os.symlink("/dev/zero", link)
    for name in ("/dev/zero", link, fifo):
        host = Host(binary, home, "-s", name)
        try:
            if not host.wait_line("Refused to read", 20):
                fail(f"{name}: no refusal logged: {host.lines}")
            if host.proc.poll() is not None:
                fail(f"{name}: the host ended: {host.lines}")
            rss = host.rss_kib()
            if rss > 200 * 1024:
                fail(f"{name}: the host holds {rss} KiB")
            host.proc.send_signal(signal.SIGINT)
            if host.wait_exit(20) != 0:
                fail(f"{name}: SIGINT did not end the host")
        finally:
            host.stop()
        print(f"{name}: refused, logged, ended by SIGINT")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--case", required=True, choices=["second", "desktop", "never-ending"])
    args = parser.parse_args()
    home = tempfile.mkdtemp(prefix="halvern-lock-")
    {"second": case_second, "desktop": case_desktop,
     "never-ending": case_never_ending}[args.case](args.binary, os.path.join(home, "profile"))


if __name__ == "__main__":
    main()
