#!/usr/bin/python3
"""An ordinary BitTorrent client for the interoperability tests, on loopback only.

  lt_peer.py make DATA_DIR TORRENT PIECE_LENGTH   torrent of every file under DATA_DIR
  lt_peer.py seed TORRENT SAVE_DIR PORT [RATE]    seeds and connects to 127.0.0.1:PORT,
                                                  giving at most RATE bytes/s when given
  lt_peer.py leech TORRENT SAVE_DIR [told]        prints "port N", downloads, prints "complete";
                                                  with "told", also "reqq N" for each queue
                                                  length a peer tells it (logs every message)

DHT, local discovery, port mapping and uTP are off; every run ends by itself after
TIME_LIMIT seconds, or when standard input closes.
"""
import os
import re
import select
import sys
import time

import libtorrent as lt

TIME_LIMIT = 280


def say(*words):
    print(*words, flush=True)


def make(data_dir, torrent, piece_length, announce=None):
    fs = lt.file_storage()
    lt.add_files(fs, data_dir)
    t = lt.create_torrent(fs, int(piece_length), lt.create_torrent.v1_only)
    if announce:
        t.add_tracker(announce)
    lt.set_piece_hashes(t, os.path.dirname(os.path.abspath(data_dir)))
    with open(torrent, "wb") as f:
        f.write(lt.bencode(t.generate()))


def session(upload_rate=0, peer_log=False):
    ses = lt.session({
        "listen_interfaces": "127.0.0.1:0",
        "enable_dht": False,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "enable_outgoing_utp": False,
        "enable_incoming_utp": False,
        "allow_multiple_connections_per_ip": True,
        "alert_mask": lt.alert.category_t.error_notification
        | lt.alert.category_t.peer_notification
        | lt.alert.category_t.connect_notification
        | (lt.alert.category_t.peer_log_notification if peer_log else 0),
        "upload_rate_limit": upload_rate,
    })
    if upload_rate:
        # Loopback peers are in libtorrent's local class, which no rate limit
        # applies to: the limit holds only in the global class.
        classes = lt.ip_filter()
        classes.add_rule("127.0.0.0", "127.255.255.255", 1 << lt.session.global_peer_class_id)
        ses.set_peer_class_filter(classes)
    return ses


def stdin_closed():
    ready, _, _ = select.select([sys.stdin], [], [], 0)
    return bool(ready) and sys.stdin.read(1) == ""


def run(mode, torrent, save_dir, port=None, upload_rate=0, peer_log=False):
    ses = session(upload_rate, peer_log)
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(torrent)
    params.save_path = save_dir
    # Running at once: a paused torrent closes incoming connections.
    params.flags &= ~(lt.torrent_flags.paused | lt.torrent_flags.auto_managed)
    handle = ses.add_torrent(params)
    end = time.monotonic() + TIME_LIMIT
    # A torrent that is still checking its files refuses connections.
    checking = (lt.torrent_status.states.checking_files,
                lt.torrent_status.states.checking_resume_data)
    while (handle.status().state in checking or handle.status().paused) and time.monotonic() < end:
        time.sleep(0.1)
    say("port", ses.listen_port())
    connected = False
    last_connect = 0.0
    while time.monotonic() < end and not stdin_closed():
        for a in ses.pop_alerts():
            if isinstance(a, lt.peer_log_alert):
                told = re.search(r"<== EXTENDED_HANDSHAKE .*'reqq': (\d+)", a.message())
                if told:
                    say("reqq", told.group(1))
                continue
            # Connection notes go to the test's log.
            print("lt:", a.message(), file=sys.stderr, flush=True)
        st = handle.status()
        if mode == "seed" and st.is_seeding and not connected:
            handle.connect_peer(("127.0.0.1", int(port)))
            connected = True
            last_connect = time.monotonic()
            say("seeding")
        if mode == "leech" and st.is_seeding:
            handle.flush_cache()
            say("complete", st.num_pieces)
            time.sleep(0.5)
            return 0
        if mode == "seed" and connected and st.num_peers == 0 and time.monotonic() - last_connect > 2:
            # The peer went away (it closes once it has everything): try again.
            handle.connect_peer(("127.0.0.1", int(port)))
            last_connect = time.monotonic()
        time.sleep(0.2)
    say("time limit", handle.status().progress)
    return 1 if mode == "leech" else 0


def main(argv):
    if argv[1] == "make":
        make(argv[2], argv[3], argv[4])
        return 0
    if argv[1] == "seed":
        return run("seed", argv[2], argv[3], argv[4], int(argv[5]) if len(argv) > 5 else 0)
    if argv[1] == "leech":
        return run("leech", argv[2], argv[3], peer_log=argv[4:5] == ["told"])
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
