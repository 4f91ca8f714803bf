"""A TCP relay on loopback that delays every byte: the bench's long link."""
import collections
import socket
import threading
import time


class DelayRelay:
    """A TCP relay on loopback that holds every byte `round_trip_ms` / 2 on
    its way in each direction: a link through it has that round trip.

    Each leg is a loopback connection that the relay reads as fast as it
    comes, so the ends' socket buffers limit nothing across the delay; the
    bytes held in one direction are bounded by the largest window the
    kernel's receive autotuning may open (tcp_rmem's maximum), which is what
    a long link would let be in flight."""

    def __init__(self, target, round_trip_ms, host="127.0.0.4"):
        self.target, self.half = target, round_trip_ms / 2000
        try:
            with open("/proc/sys/net/ipv4/tcp_rmem") as f:
                self.limit = int(f.read().split()[2])
        except (OSError, ValueError, IndexError):
            self.limit = 6 << 20
        self.listener = socket.create_server((host, 0))
        self.address = (host, self.listener.getsockname()[1])
        self.sockets = []
        threading.Thread(target=self._accept, daemon=True).start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.listener.close()
        for s in self.sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def _accept(self):
        while True:
            try:
                near, _ = self.listener.accept()
            except OSError:
                return
            try:
                far = socket.create_connection(self.target)
            except OSError:
                near.close()
                continue
            for s in (near, far):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.sockets += [near, far]
            self._carry(near, far)
            self._carry(far, near)

    def _carry(self, source, sink):
        held = collections.deque()
        state = {"bytes": 0}
        cond = threading.Condition()

        def read():
            while True:
                with cond:
                    while state["bytes"] > self.limit:
                        cond.wait()
                try:
                    data = source.recv(1 << 18)
                except OSError:
                    data = b""
                with cond:
                    held.append((time.monotonic() + self.half, data))
                    state["bytes"] += len(data)
                    cond.notify_all()
                if not data:
                    return

        def write():
            while True:
                with cond:
                    while not held:
                        cond.wait()
                    due, data = held[0]
                wait = due - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                with cond:
                    # Everything due by now goes out in one send.
                    now, chunks = time.monotonic(), []
                    while held and held[0][0] <= now and held[0][1]:
                        chunks.append(held.popleft()[1])
                    ended = not chunks and held and not held[0][1]
                out = b"".join(chunks)
                try:
                    if ended:
                        sink.shutdown(socket.SHUT_WR)
                        return
                    sink.sendall(out)
                except OSError:
                    return
                with cond:
                    state["bytes"] -= len(out)
                    cond.notify_all()

        threading.Thread(target=read, daemon=True).start()
        threading.Thread(target=write, daemon=True).start()
