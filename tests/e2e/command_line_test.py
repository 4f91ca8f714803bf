#!/usr/bin/python3
"""halvern-headless's command line as a terminal and a script see it.

  command_line_test.py --binary PATH

--help and -h: the usage on standard output (without the desktop program's
/tray and /dummy), nothing on standard error, exit 0. --version and -V: the
name and version on standard output, exit 0. An unknown option: the error and
the usage on standard error, nothing on standard output, exit 2. None of them
touches the profile.
"""
import argparse
import os
import subprocess
import sys
import tempfile


def fail(why):
    raise SystemExit(f"FAIL: {why}")


def run(binary, home, *args):
    env = dict(os.environ, HALVERN_HOME=home)
    done = subprocess.run([binary, *args], env=env, capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="halvern-cli-") as home:
        for flag in ("--help", "-h", "/?"):
            code, out, err = run(args.binary, home, flag)
            if code != 0 or err or not out.startswith("Usage: halvern-headless "):
                fail(f"{flag}: exit {code}, stdout {out!r}, stderr {err!r}")
            if "tray" in out or "dummy" in out or ".torrent file" not in out:
                fail(f"{flag}: the usage is not the headless program's: {out!r}")
        for flag in ("--version", "-V", "/v"):
            code, out, err = run(args.binary, home, flag)
            if (code, out, err) != (0, "halvern-headless 1.1\n", ""):
                fail(f"{flag}: exit {code}, stdout {out!r}, stderr {err!r}")
        for flag in ("--frobnicate", "-tray"):
            code, out, err = run(args.binary, home, flag, "x.torrent")
            if code != 2 or out or not err.startswith(f"Unrecognized argument '{flag}'.\n\nUsage: "):
                fail(f"{flag}: exit {code}, stdout {out!r}, stderr {err!r}")
        if os.listdir(home):
            fail(f"the profile was touched: {os.listdir(home)}")
    print("PASS")


if __name__ == "__main__":
    main()
