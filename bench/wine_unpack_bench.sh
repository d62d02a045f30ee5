#!/bin/sh
# The decoder where the Windows launchers run it: bench/unpack_bench built for
# Windows (cross-built with the toolchain files in cmake/, MinSizeRel as the
# launcher, so the decoder is built for speed as it ships) against zlib's
# inflate built for Windows too, both under Wine, in one run, on the same
# files. Each width that Wine runs here is measured (32 bits only where the
# kernel runs 32-bit programs); a width that cannot run is named with the
# reason. Ends as skipped (77) when no width can run.
#
# Usage: bench/wine_unpack_bench.sh BUILD_DIR [SECONDS [FILE...]]
#   BUILD_DIR  a host build folder; the Windows builds go into
#              BUILD_DIR/bench-win32 and BUILD_DIR/bench-win64, each with its
#              Wine prefix (bench/wine-bench-lib.sh)
#   SECONDS    time per decoder and file (default 1)
#   FILE...    default: the six largest DLLs of the 32-bit Windows DLL folder
#              of Debian's libwine:i386 (the program folder of the launcher
#              benchmarks)
# Needs the mingw-w64 compilers and Debian's libz-mingw-w64-dev.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=${2:-1}
[ $# -ge 2 ] && shift 2 || shift $#
. "$repo/scripts/skip-lib.sh"
. "$repo/scripts/wine-lib.sh"
. "$repo/bench/wine-bench-lib.sh"
if [ $# -eq 0 ]; then
  dlls=/usr/lib/i386-linux-gnu/wine/i386-windows
  [ -d "$dlls" ] || { echo "wine_unpack_bench: no $dlls: give the files" >&2; exit 1; }
  set -- $(ls -S "$dlls"/*.dll | head -n 6)
fi
files=""
for f in "$@"; do
  [ -f "$f" ] || { echo "wine_unpack_bench: no file $f" >&2; exit 1; }
  files="$files Z:$(cd "$(dirname "$f")" && pwd)/$(basename "$f")"
done

measured=0
for width in 32 64; do
  windows_bench_width_runs $width "the $width-bit decoder" || continue
  windows_bench_build "$repo" "$build" $width unpack_bench
  echo "the $width-bit decoder under Wine ($("$wine" --version)), $seconds s per decoder and file:"
  # shellcheck disable=SC2086  # one Windows path per file, none with a blank
  "$wine" "$tree/bench/unpack_bench.exe" --seconds "$seconds" $files
  wineserver -k 2>/dev/null || true
  measured=$((measured + 1))
done
windows_bench_done "$measured"
