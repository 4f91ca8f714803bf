"""Follows a leech's copy of a payload on disk, the same way for every client:
when its first payload byte is there, and when every byte is there at its
final name. Only the file system is asked, never the client."""
import bisect
import errno
import os
import threading
import time

BLOCK = 16384
# Pieces read in one pass at the most: short passes keep the times exact
# while the watcher catches up.
MOST_VERIFIED = 32
# The sample of a block: its last bytes, which a write of the block puts
# there last.
SAMPLE = 8


def cpu_seconds(pid):
    """User plus system time of a running process (all its threads)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_mib(pid):
    """The highest resident size of a running process so far (VmHWM)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


class Layout:
    """Where each piece of a torrent lies in its files, and what it holds:
    the sample of every block, read from the seed's copy once."""

    def __init__(self, info, source_root):
        fs = info.files()
        self.files = [(fs.file_path(i), fs.file_offset(i), fs.file_size(i))
                      for i in range(fs.num_files()) if fs.file_size(i) > 0]
        self.offsets = [offset for _, offset, _ in self.files]
        self.piece = info.piece_length()
        # The pieces each file has bytes of: first, last.
        self.file_pieces = [(offset // self.piece, (offset + size - 1) // self.piece)
                            for _, offset, size in self.files]
        self.piece = info.piece_length()
        self.total = info.total_size()
        self.count = info.num_pieces()
        self.samples = []
        for i in range(self.count):
            data = self.read_piece(lambda k: os.path.join(source_root, self.files[k][0]), i)
            self.samples.append(self.sample(data))
        # Every whole block's sample: a block of the payload is known wherever
        # a client puts it (a piece may be written away from its place first).
        self.blocks = {s[k:k + SAMPLE] for s in self.samples for k in range(0, len(s), SAMPLE)}

    def piece_range(self, i):
        start = i * self.piece
        return start, min(start + self.piece, self.total)

    def segments(self, start, end):
        """(file index, offset in it, length) of the bytes start..end."""
        out = []
        k = max(0, bisect.bisect_right(self.offsets, start) - 1)
        while k < len(self.files) and self.files[k][1] < end:
            _, offset, size = self.files[k]
            lo, hi = max(start, offset), min(end, offset + size)
            if lo < hi:
                out.append((k, lo - offset, hi - lo))
            k += 1
        return out

    def read_piece(self, where, i):
        """The piece's bytes, file k read at where(k) (None: a file not
        there)."""
        parts = []
        for k, at, length in self.segments(*self.piece_range(i)):
            try:
                path = where(k)
                with open(path, "rb") as f:
                    parts.append(os.pread(f.fileno(), length, at))
            except FileNotFoundError:
                return None
        return b"".join(parts)

    def sample(self, data):
        return b"".join(data[max(0, end - SAMPLE):end]
                        for end in list(range(BLOCK, len(data), BLOCK)) + [len(data)])


def data_extents(path):
    """[(start, end)] of the file's bytes that hold data (not holes); None
    when the file is not there."""
    try:
        fd = os.open(path, os.O_RDONLY)
    except FileNotFoundError:
        return None
    try:
        out, at = [], 0
        while True:
            try:
                start = os.lseek(fd, at, os.SEEK_DATA)
            except OSError as e:
                if e.errno == errno.ENXIO:
                    return out
                raise
            end = os.lseek(fd, start, os.SEEK_HOLE)
            out.append((start, end))
            at = end
    finally:
        os.close(fd)


class PayloadWatch:
    """Watches target_root (the leech's save folder) from its start. A
    client that writes a file under another name until it is complete gives
    that name's suffix; the payload is complete only when every file is at its
    final name. `first`, `last`: the times of the first payload byte and of the
    last one (time.monotonic()); `at_last`: what `measure` returned at that moment.

    A file's extents of data (SEEK_DATA/SEEK_HOLE) tell which pieces may be
    there; a piece counts once the samples of all its blocks agree (the bench
    compares every byte after the run). The first byte is the first 16 KiB block of the payload in a file
    of it, at its place or not (known by the sample)."""

    def __init__(self, layout, target_root, partial_suffix="", measure=lambda: None,
                 interval=0.005):
        self.layout, self.root, self.suffix = layout, target_root, partial_suffix
        self.measure, self.interval = measure, interval
        self.first = self.last = self.at_first = self.at_last = None
        self.verified = [False] * layout.count
        self.verified_at = [0.0] * layout.count  # when the bytes that passed were read
        self.inodes = {}  # file index -> inode its verified pieces were read from
        # Files with a piece not yet verified: the only ones looked at.
        self.open_files = set(range(len(layout.files)))
        # Files not seen at their final names yet, and when each was.
        self.not_final = set(range(len(layout.files)))
        self.final_since = {}
        self.done = threading.Event()
        self.stopped = False
        # The times are as exact as the passes are short.
        self.longest_pass = 0.0
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def stop(self):
        self.stopped = True
        self.thread.join()

    def _where(self, k):
        final = os.path.join(self.root, self.layout.files[k][0])
        if k not in self.not_final or not self.suffix:
            return final
        return final + self.suffix

    def _run(self):
        while not self.stopped and not self.done.is_set():
            began = time.monotonic()
            self._pass()
            self.longest_pass = max(self.longest_pass, time.monotonic() - began)
            time.sleep(self.interval)

    def _pass(self):
        layout = self.layout
        began = time.monotonic()
        for k in list(self.not_final):
            if os.path.exists(os.path.join(self.root, layout.files[k][0])):
                self.not_final.discard(k)
                self.final_since[k] = began
        ranges = []  # torrent offsets that hold data
        inodes = {}
        for k in list(self.open_files):
            path = self._where(k)
            extents = data_extents(path)
            if extents is None:
                continue
            try:
                inodes[k] = os.stat(path).st_ino
            except FileNotFoundError:
                continue
            if self.inodes.get(k, inodes[k]) != inodes[k]:
                self._forget(k)  # a new file took the name: look again
            _, offset, size = layout.files[k]
            ranges.extend((offset + a, offset + min(b, size)) for a, b in extents)
        ranges = self._merged(ranges)
        if self.first is None:
            self._look_for_first(ranges)
        pieces = set()
        for k in self.open_files:
            first, last = layout.file_pieces[k]
            pieces.update(range(first, last + 1))
        looked = 0
        for i in sorted(pieces):
            if looked == MOST_VERIFIED:
                break
            if not self.verified[i] and self._covered(ranges, *layout.piece_range(i)):
                self._verify(i, inodes)
                looked += 1
        self.open_files = {k for k in self.open_files
                           if not all(self.verified[i] for i in range(
                               layout.file_pieces[k][0], layout.file_pieces[k][1] + 1))}
        if not self.open_files and not self.not_final and self._all_final():
            # The last piece's bytes were there when read, the last file at
            # its name when seen there.
            self.last = max(self.verified_at + list(self.final_since.values()))
            self.at_last = self.measure()
            if self.first is None:
                self.first, self.at_first = self.last, self.at_last
            self.done.set()

    def _all_final(self):
        """Every file at its final name, the file its pieces were verified in."""
        for k, (path, _, _) in enumerate(self.layout.files):
            try:
                inode = os.stat(os.path.join(self.root, path)).st_ino
            except FileNotFoundError:
                return False
            if self.inodes.get(k) != inode:
                self._forget(k)
                self.final_since[k] = time.monotonic()
                return False
        return True

    def _forget(self, k):
        first, last = self.layout.file_pieces[k]
        for i in range(first, last + 1):
            self.verified[i] = False
            for j, _, _ in self.layout.segments(*self.layout.piece_range(i)):
                self.open_files.add(j)
        self.inodes.pop(k, None)

    @staticmethod
    def _merged(ranges):
        out = []
        for a, b in sorted(ranges):
            if out and a <= out[-1][1]:
                out[-1][1] = max(out[-1][1], b)
            elif a < b:
                out.append([a, b])
        return out

    @staticmethod
    def _covered(ranges, start, end):
        n = bisect.bisect_right(ranges, [start, float("inf")]) - 1
        return n >= 0 and ranges[n][0] <= start and end <= ranges[n][1]

    def _look_for_first(self, ranges):
        looked = 0
        for a, b in ranges:
            block = -(-a // BLOCK) * BLOCK
            while block + BLOCK <= b and looked < 256:
                looked += 1
                if self._read(block + BLOCK - SAMPLE, SAMPLE) in self.layout.blocks:
                    self.first, self.at_first = time.monotonic(), self.measure()
                    return
                block += BLOCK

    def _read(self, start, length):
        parts = []
        for k, at, n in self.layout.segments(start, start + length):
            try:
                with open(self._where(k), "rb") as f:
                    parts.append(os.pread(f.fileno(), n, at))
            except FileNotFoundError:
                return None
        return b"".join(parts)

    def _verify(self, i, inodes):
        data = self.layout.read_piece(self._where, i)
        read = time.monotonic()
        # Every block's last bytes in place: each block is there whole (a
        # write puts a block's last bytes last). The bench compares the whole
        # payload byte for byte after the run; hashing here would make the
        # watcher slower than a fast client on a busy machine.
        if data is None or self.layout.sample(data) != self.layout.samples[i]:
            return
        self.verified[i] = True
        self.verified_at[i] = read
        for k, _, _ in self.layout.segments(*self.layout.piece_range(i)):
            if k in inodes:
                self.inodes[k] = inodes[k]
