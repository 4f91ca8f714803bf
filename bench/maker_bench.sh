#!/bin/bash
# Making a torrent of 4 GiB held in the page cache: halvern-headless -m next
# to mktorrent (one thread and its default), and transmission-create.
#
#   bench/maker_bench.sh [BUILD_DIR] [GIB]
#
# The data (GIB files of 1 GiB of random bytes, default 4) is written once
# under $TMPDIR, read once so it sits in the page cache, and removed at the
# end. Every tool makes a torrent of the same folder with 1 MiB pieces (our
# automatic choice at 4 GiB); each is run three times and the median counts.
set -euo pipefail

build=${1:-build}
gib=${2:-4}
binary=$build/apps/halvern-headless/halvern-headless
[ -x "$binary" ] || { echo "no $binary: build first" >&2; exit 1; }
for tool in mktorrent transmission-create; do
  command -v $tool >/dev/null || { echo "missing $tool (scripts/deps.sh test)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/halvern-maker-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
data=$work/data
mkdir -p "$data" "$work/home" "$work/home-cached"
# A second profile that reads through the page cache instead of direct I/O.
cat >"$work/home-cached/Halvern.xml" <<'XML'
<?xml version="1.0"?>
<Varnowen><Settings><EnableSystemCache>1</EnableSystemCache></Settings></Varnowen>
XML
echo "writing $gib GiB of random data under $work ..."
for i in $(seq 1 "$gib"); do
  head -c 1G /dev/urandom >"$data/part$i.bin"
done
cat "$data"/* >/dev/null

now() { date +%s.%N; }

# halvern-headless runs until told to stop: the time is taken from the start
# to the line that says the torrent is written. The command line runs on the
# engine's first one-second tick, so about a second of it is start-up; the
# line "Making ..." to "Torrent made" is the scan-free part, the hashing.
ours() {
  local out=$work/ours.torrent start line home=${HOME_DIR:-$work/home}
  rm -f "$out"
  start=$(now)
  coproc HEADLESS { HALVERN_HOME=$home exec "$binary" -m "$data" -o "$out" 2>&1 >/dev/null; }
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

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
best() {
  for _ in 1 2 3; do "$@"; done | median
}

mk1() { rm -f "$work/mk1.torrent"; timed mktorrent -t 1 -l 20 -a http://127.0.0.1:1/announce -o "$work/mk1.torrent" "$data"; }
mkn() { rm -f "$work/mkn.torrent"; timed mktorrent -l 20 -a http://127.0.0.1:1/announce -o "$work/mkn.torrent" "$data"; }
tc() { rm -f "$work/tc.torrent"; timed transmission-create -s 1024 -t http://127.0.0.1:1/announce -o "$work/tc.torrent" "$data"; }

t_ours=$(best ours)
t_cached=$(HOME_DIR=$work/home-cached best ours)
t_mk1=$(best mk1)
t_mkn=$(best mkn)
t_tc=$(best tc)

# The pieces must agree, or the times mean nothing.
/usr/bin/python3 - "$work" <<'PY'
import sys, libtorrent as lt
w = sys.argv[1]
pieces = [lt.bdecode(open(f"{w}/{n}.torrent", "rb").read())[b"info"][b"pieces"]
          for n in ("ours", "mk1", "mkn", "tc")]
assert all(p == pieces[0] for p in pieces), "the piece hashes differ"
PY

mib=$((gib * 1024))
printf '%-28s %8s %10s %12s\n' tool seconds MiB/s "vs ours"
row() { awk -v n="$1" -v t="$2" -v m="$mib" -v o="$t_ours" 'BEGIN { printf "%-28s %8.2f %10.0f %12.2f\n", n, t, m / t, t / o }'; }
hashing() { median <"$1/hashing"; }
row "halvern-headless -m" "$t_ours"
row "  hashing only" "$(hashing "$work/home")"
row "  with EnableSystemCache=1" "$t_cached"
row "  hashing only" "$(hashing "$work/home-cached")"
row "mktorrent -t 1" "$t_mk1"
row "mktorrent (default threads)" "$t_mkn"
row "transmission-create" "$t_tc"
