#!/bin/sh
# Many small files: the Windows launcher's first start of a program folder of
# FILES files of about 30 bytes in folders of 200 (as Python, Node or Electron
# programs have them), against `wine xcopy` of the same folder into the same
# prefix: Wine's own cost of writing that many files, alternated with the
# starts in one run. Each width that Wine runs here is measured in a prefix
# of its own; a width that cannot run is named with the reason, and the run
# ends as skipped (77) when none can.
#
# Usage: bench/launcher_small_files.sh BUILD_DIR [RUNS [FILES]]
#   BUILD_DIR  a host build with cli/quillmar, cli/launcher.exe, cli/launcher64.exe
#              and tests/e2e/wine/win32/hello_probe.exe and win64/hello_probe.exe
#   RUNS       first starts and copies per width (default 3); medians are printed
#   FILES      files in the folder (default 40000)
set -eu
build=$(cd "$1" && pwd)
runs=${2:-3}
count=${3:-40000}
quillmar="$build/cli/quillmar"
[ -x "$quillmar" ] || { echo "launcher_small_files: missing $quillmar (build the host tree first)" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../scripts/wine-lib.sh"
. "$here/../scripts/skip-lib.sh"
. "$here/wine-bench-lib.sh"
wine_bench_under_xvfb "$@"
wine_bench_work

folder="$work/small"
python3 "$here/make_small_files.py" "$folder" "$count"

measured=0 why="" category=wine
for width in 32 64; do
  if [ "$width" = 32 ]; then launcher="$build/cli/launcher.exe"; else launcher="$build/cli/launcher64.exe"; fi
  hello="$build/tests/e2e/wine/win$width/hello_probe.exe"
  if [ ! -e "$launcher" ] || [ ! -e "$hello" ]; then
    why="$launcher or $hello is not built" category=mingw
    echo "the $width-bit launcher: not measured: $why"
    continue
  fi
  if ! wine_runs "$width"; then
    why=$wine_reason category=$wine_category
    echo "the $width-bit launcher: not measured: $why"
    continue
  fi
  wine_use "$width" "$work/win$width/wineprefix"
  wine_prefix_ready
  wineserver -p
  rm -f "$folder/small.exe"
  cp "$hello" "$folder/small.exe"
  exe="$work/win$width/small-launcher.exe"
  "$quillmar" pack "$folder" -o "$exe" --program small.exe --stub "$launcher" -q
  drive="$WINEPREFIX/drive_c"
  working="$drive/windows/temp/small"
  : > "$work/start.ms"; : > "$work/xcopy.ms"
  i=0
  while [ $i -lt "$runs" ]; do
    rm -rf "$working" "$drive/copy"
    t0=$(now_ms); "$wine" "$exe"; t1=$(now_ms)
    [ -f "$working/small.exe" ] || { echo "launcher_small_files: the start left no $working/small.exe" >&2; exit 1; }
    "$wine" xcopy /E /I /Q "Z:$(echo "$folder" | tr / '\\')" 'C:\copy' >/dev/null; t2=$(now_ms)
    [ "$(find "$drive/copy" -type f | wc -l)" -eq $((count + 1)) ] ||
      { echo "launcher_small_files: xcopy did not copy every file" >&2; exit 1; }
    echo $((t1 - t0)) >> "$work/start.ms"
    echo $((t2 - t1)) >> "$work/xcopy.ms"
    i=$((i + 1))
  done
  start_ms=$(median < "$work/start.ms")
  xcopy_ms=$(median < "$work/xcopy.ms")
  echo "the $width-bit launcher under $width-bit Wine, $count files of about 30 bytes in folders of 200, median of $runs:"
  echo "  first start (scratch copy, moved into the working folder): $start_ms ms"
  echo "  wine xcopy /E /I of the same folder:                       $xcopy_ms ms"
  awk -v a="$start_ms" -v b="$xcopy_ms" 'BEGIN { printf "  first start / xcopy: %.2f\n", a / b }'
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
  rm -rf "$work/win$width"
  measured=$((measured + 1))
done
[ "$measured" -gt 0 ] || skip "$category" "no launcher could be measured: $why"
