#!/bin/sh
# Where a first start of the Windows launcher goes, timed inside it: the
# timing build of the launcher (bench/launcher_steps_win32.cc: the launcher's
# own sequence with each seam timed) packed with a program folder and started
# under Wine once per run, next to `quillmar extract -j 1` of the same file
# natively (one thread, as the launcher). Each width that Wine runs here is
# measured; a width that cannot run is named with the reason, and the run
# ends as skipped (77) when none can.
#
# Usage: bench/launcher_steps.sh BUILD_DIR [RUNS [FOLDER]]
#   BUILD_DIR  a host build with cli/quillmar; the Windows builds go into
#              BUILD_DIR/bench-win32 and bench-win64 (bench/wine-bench-lib.sh)
#   RUNS       first starts per width (default 1), each with its own table
#   FOLDER     the program folder (default: the 32-bit Windows DLLs of
#              Debian's libwine:i386, 754 files, 550 MB); the tree's example
#              program is started from it, as big.exe
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
runs=${2:-1}
folder=${3:-/usr/lib/i386-linux-gnu/wine/i386-windows}
quillmar="$build/cli/quillmar"
[ -x "$quillmar" ] || { echo "launcher_steps: missing $quillmar (build the host tree first)" >&2; exit 1; }
[ -d "$folder" ] || { echo "launcher_steps: no program folder $folder" >&2; exit 1; }
folder=$(cd "$folder" && pwd)
. "$repo/scripts/skip-lib.sh"
. "$repo/scripts/wine-lib.sh"
. "$repo/bench/wine-bench-lib.sh"

wine_bench_work
files=$(find "$folder" -type f | wc -l | tr -d ' ')
mib=$(du -sm "$folder" | cut -f1)

measured=0
for width in 32 64; do
  windows_bench_width_runs $width "the $width-bit launcher" || continue
  windows_bench_build "$repo" "$build" $width launcher_steps hello
  big="$work/win$width/big"
  mkdir -p "$work/win$width"
  # Hard links where the file system allows them: the copy costs no space.
  cp -al "$folder" "$big" 2>/dev/null || cp -R "$folder" "$big"
  rm -f "$big/big.exe"
  cp "$tree/examples/program/hello.exe" "$big/big.exe"
  steps="$work/win$width/steps.exe"
  "$quillmar" pack "$big" -o "$steps" --program big.exe --stub "$tree/bench/launcher_steps.exe" -q
  working="$WINEPREFIX/drive_c/windows/temp/big"
  echo
  echo "==== the $width-bit launcher under $width-bit Wine: first start with $mib MiB in $files files ===="
  run=1
  while [ $run -le "$runs" ]; do
    rm -rf "$working" "$work/extracted"
    QUILLMAR_STEPS_LOG="Z:$work/steps.txt" "$wine" "$steps" >/dev/null
    wineserver -w
    [ -f "$working/big.exe" ] || { echo "launcher_steps: the start left no $working/big.exe" >&2; exit 1; }
    cat "$work/steps.txt"
    t0=$(now_ms)
    "$quillmar" extract -j 1 "$steps" -C "$work/extracted" -q
    t1=$(now_ms)
    diff -r -q "$big" "$work/extracted" >/dev/null ||
      { echo "launcher_steps: quillmar extract gave another folder" >&2; exit 1; }
    whole=$(awk '/^  whole start/ { print $NF }' "$work/steps.txt")
    awk -v w="$whole" -v x=$((t1 - t0)) 'BEGIN {
      printf "  quillmar extract -j 1 of the same file, native: %d ms; the start / it: %.2f\n", x, w / x }'
    run=$((run + 1))
  done
  wineserver -k 2>/dev/null || true
  measured=$((measured + 1))
done
windows_bench_done "$measured"
