#!/bin/bash
# Making a torrent of 4 GiB held in the page cache: halvern-headless -m next
# to mktorrent (one thread and its default), and transmission-create.
#
#   bench/maker_bench.sh [BUILD_DIR] [GIB]
#   BASELINE=OTHER_BUILD_DIR bench/maker_bench.sh BUILD_DIR   # old and new side by side
#
# The data (GIB files of 1 GiB of random bytes, default 4) is written once
# under $TMPDIR, read once so it sits in the page cache, flushed, and removed
# at the end. Every tool makes a torrent of the same folder with 1 MiB pieces
# (our automatic choice at 4 GiB). There are three rounds, each running every
# tool once (so a change in the machine's load falls on all of them); the
# median of the three counts.
set -euo pipefail

build=${1:-build}
gib=${2:-4}
binary=$build/apps/halvern-headless/halvern-headless
[ -x "$binary" ] || { echo "no $binary: build first" >&2; exit 1; }
baseline=
if [ -n "${BASELINE:-}" ]; then
  baseline=$BASELINE/apps/halvern-headless/halvern-headless
  [ -x "$baseline" ] || { echo "no $baseline" >&2; exit 1; }
fi
for tool in mktorrent transmission-create; do
  command -v $tool >/dev/null || { echo "missing $tool (scripts/deps.sh test)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/halvern-maker-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
data=$work/data
mkdir -p "$data"
for home in home home-cached home-normal base base-cached; do mkdir -p "$work/$home"; done
# Second profiles that read through the page cache instead of direct I/O.
for home in home-cached base-cached; do
  cat >"$work/$home/Halvern.xml" <<'XML'
<?xml version="1.0"?>
<Varnowen><Settings><EnableSystemCache>1</EnableSystemCache></Settings></Varnowen>
XML
done
# And one that also hashes at normal priority, as the other tools do (on a
# busy machine idle-priority threads get what the others leave).
cat >"$work/home-normal/Halvern.xml" <<'XML'
<?xml version="1.0"?>
<Varnowen><Settings><EnableSystemCache>1</EnableSystemCache><HashThreadLowPriority>0</HashThreadLowPriority></Settings></Varnowen>
XML
echo "writing $gib GiB of random data under $work ..."
for i in $(seq 1 "$gib"); do
  head -c 1G /dev/urandom >"$data/part$i.bin"
done
cat "$data"/* >/dev/null
# Written back before any run: a direct read would wait for it, and a run
# beside the write-back would share the disk with it.
sync

now() { date +%s.%N; }

# halvern-headless runs until told to stop: the time is taken from the start
# to the line that says the torrent is written. The line "Making ..." to
# "Torrent made" is the scan-free part, the hashing. Arguments: binary,
# profile folder, torrent.
halvern() {
  local bin=$1 home=$work/$2 out=$work/$3.torrent start line
  rm -f "$out"
  start=$(now)
  coproc HEADLESS { HALVERN_HOME=$home exec "$bin" -m "$data" -o "$out" 2>&1 >/dev/null; }
  while read -r line <&"${HEADLESS[0]}"; do
    case $line in
      "Making "*) now >"$home/hash-start" ;;
      *"Torrent made:"*)
        now >"$home/hash-end"
        awk 'NR == FNR { a = $1; next } { print $1 - a }' "$home/hash-start" "$home/hash-end" \
          >>"$home/hashing"
        break ;;
      *"was not made"*) echo "$line" >&2; break ;;
    esac
  done
  local end
  end=$(now)
  kill -TERM "$HEADLESS_PID" 2>/dev/null || true
  wait "$HEADLESS_PID" 2>/dev/null || true
  [ -s "$out" ] || { echo "our maker wrote nothing" >&2; exit 1; }
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

timed() {
  local start end
  start=$(now)
  "$@" >/dev/null 2>&1
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

ours() { halvern "$binary" home ours; }
cached() { halvern "$binary" home-cached cached; }
normal() { halvern "$binary" home-normal normal; }
base() { halvern "$baseline" base base; }
basecached() { halvern "$baseline" base-cached basecached; }
mk1() { rm -f "$work/mk1.torrent"; timed mktorrent -t 1 -l 20 -a http://127.0.0.1:1/announce -o "$work/mk1.torrent" "$data"; }
mkn() { rm -f "$work/mkn.torrent"; timed mktorrent -l 20 -a http://127.0.0.1:1/announce -o "$work/mkn.torrent" "$data"; }
tc() { rm -f "$work/tc.torrent"; timed transmission-create -s 1024 -t http://127.0.0.1:1/announce -o "$work/tc.torrent" "$data"; }

runs=(ours cached normal mk1 mkn tc)
if [ -n "$baseline" ]; then runs+=(base basecached); fi
for round in 1 2 3; do
  for run in "${runs[@]}"; do "$run" >>"$work/$run.times"; done
done

# The pieces must agree, or the times mean nothing.
/usr/bin/python3 - "$work" "${runs[@]}" <<'PY'
import sys, libtorrent as lt
w = sys.argv[1]
names = [n for n in sys.argv[2:]]
pieces = [lt.bdecode(open(f"{w}/{n}.torrent", "rb").read())[b"info"][b"pieces"] for n in names]
assert all(p == pieces[0] for p in pieces), "the piece hashes differ"
PY

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
t_ours=$(median <"$work/ours.times")
mib=$((gib * 1024))
printf '%-28s %8s %10s %12s\n' tool seconds MiB/s "vs ours"
row() {
  local t
  t=$(median <"$2")
  awk -v n="$1" -v t="$t" -v m="$mib" -v o="$t_ours" 'BEGIN { printf "%-28s %8.2f %10.0f %12.2f\n", n, t, m / t, t / o }'
}
row "halvern-headless -m" "$work/ours.times"
row "  hashing only" "$work/home/hashing"
row "  with EnableSystemCache=1" "$work/cached.times"
row "  hashing only" "$work/home-cached/hashing"
row "  and HashThreadLowPriority=0" "$work/normal.times"
if [ -n "$baseline" ]; then
  row "baseline -m" "$work/base.times"
  row "  with EnableSystemCache=1" "$work/basecached.times"
fi
row "mktorrent -t 1" "$work/mk1.times"
row "mktorrent (default threads)" "$work/mkn.times"
row "transmission-create" "$work/tc.times"
