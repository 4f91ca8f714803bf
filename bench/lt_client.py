#!/usr/bin/python3
"""libtorrent as the bench's seed or leech, each in a process of its own (so
that /proc tells its CPU and memory apart from the bench's).

  lt_client.py seed TORRENT SAVE_DIR HOST   checks SAVE_DIR, then prints "ready PORT" and
                                            seeds on HOST:PORT until standard input closes
  lt_client.py leech TORRENT SAVE_DIR       downloads into SAVE_DIR from the peers the
                                            torrent's tracker names, until standard input
                                            closes

The seed runs libtorrent's `high_performance_seed` preset; the leech runs
libtorrent's defaults. Both differ from those only in what tests/e2e's
`lt_session` sets for loopback: no DHT, local discovery, port mapping or uTP,
several connections from one address allowed. Neither dials anyone but
through its tracker: the seed has none, so every leech dials it.
"""
import os
import select
import sys
import time

sys.dont_write_bytecode = True  # no cache folders in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from e2e_util import LtPeer  # noqa: E402

import libtorrent as lt  # noqa: E402

# A process left behind by a failed bench run ends by itself.
TIME_LIMIT = 900


def preset():
    """What `high_performance_seed` changes from the defaults."""
    defaults = lt.default_settings()
    return {k: v for k, v in lt.high_performance_seed().items() if defaults.get(k) != v}


def stdin_closed(timeout):
    ready, _, _ = select.select([sys.stdin], [], [], timeout)
    return bool(ready) and sys.stdin.read(1) == ""


def main(argv):
    if argv[1:2] == ["seed"] and len(argv) == 5:
        # A full check before any leech comes (not seed mode, which hashes
        # each piece at its first request, on the clock of the leech).
        peer = LtPeer(argv[2], argv[3], seed=False, host=argv[4], **preset())
    elif argv[1:2] == ["leech"] and len(argv) == 4:
        peer = LtPeer(argv[2], argv[3], seed=False)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    end = time.monotonic() + TIME_LIMIT
    if argv[1] == "seed":
        while not peer.complete():
            if time.monotonic() > end:
                print("not seeding", flush=True)
                return 1
            time.sleep(0.05)
        print("ready", peer.port, flush=True)
    while time.monotonic() < end and not stdin_closed(0.5):
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
