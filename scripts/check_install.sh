#!/usr/bin/env bash
# Installs a build into a fresh folder and checks what a desktop reads there:
# both programs, a valid launcher entry naming the installed program, the
# icons, the file type and the man pages.
#   scripts/check_install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
DESTDIR="" cmake --install "$build" --prefix "$prefix" >/dev/null
fail=0
need() { [ -e "$prefix/$1" ] || { echo "missing: $1"; fail=1; }; }
need bin/halvern
need bin/halvern-headless
need share/applications/halvern.desktop
for size in 16 22 24 32 48 64 128 256; do need "share/icons/hicolor/${size}x${size}/apps/halvern.png"; done
need share/icons/hicolor/scalable/apps/halvern.svg
need share/mime/packages/halvern.xml
need share/man/man1/halvern.1
need share/man/man1/halvern-headless.1
entry="$prefix/share/applications/halvern.desktop"
if [ -f "$entry" ]; then
  desktop-file-validate "$entry" || fail=1
  grep -qxF "Exec=\"$prefix/bin/halvern\" %F" "$entry" ||
    { echo "the launcher does not name the installed program:"; grep '^Exec=' "$entry"; fail=1; }
fi
# The system already defines the .torrent type; the package adds only ours.
if grep -q 'application/x-bittorrent' "$prefix/share/mime/packages/halvern.xml" 2>/dev/null; then
  echo "the file type package redefines application/x-bittorrent"; fail=1
fi
[ "$fail" -eq 0 ] && echo "installed layout: ok"
exit "$fail"
