#!/bin/sh
# One large file: the Windows launcher's first start of a program folder
# holding a file of SIZE bytes (text-like, as `seq` writes it, so that it
# packs), under Wine of each width that runs here, with the peak memory of
# the launcher's process (/usr/bin/time) and what came of it: the file
# extracted (and compared with its source) or the message the launcher
# showed (read back by the Wine tests' window probe, which dismisses it).
# A width that cannot run is named with the reason, and the run ends as
# skipped (77) when none can.
#
# Usage: bench/launcher_large_file.sh BUILD_DIR [SIZE]
#   BUILD_DIR  a host build with cli/quillmar, cli/launcher.exe, cli/launcher64.exe
#              and the Wine test helpers (tests/e2e/wine/winNN/hello_probe.exe
#              and window_probe.exe)
#   SIZE       the file's size in bytes (default 2040109465, 1.9 GiB)
set -eu
build=$(cd "$1" && pwd)
size=${2:-2040109465}
quillmar="$build/cli/quillmar"
[ -x "$quillmar" ] || { echo "launcher_large_file: missing $quillmar (build the host tree first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "launcher_large_file: /usr/bin/time is not installed" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../scripts/wine-lib.sh"
. "$here/../scripts/skip-lib.sh"
. "$here/wine-bench-lib.sh"
wine_bench_under_xvfb "$@"
wine_bench_work

folder="$work/large"
mkdir -p "$folder"
seq 1 400000000 | head -c "$size" > "$folder/data.bin"
[ "$(wc -c < "$folder/data.bin")" -eq "$size" ] ||
  { echo "launcher_large_file: could not make a file of $size bytes" >&2; exit 1; }

measured=0 why="" category=wine
for width in 32 64; do
  if [ "$width" = 32 ]; then launcher="$build/cli/launcher.exe"; else launcher="$build/cli/launcher64.exe"; fi
  probes="$build/tests/e2e/wine/win$width"
  if [ ! -e "$launcher" ] || [ ! -e "$probes/hello_probe.exe" ] || [ ! -e "$probes/window_probe.exe" ]; then
    why="$launcher or the probes in $probes are not built" category=mingw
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
  cp "$probes/hello_probe.exe" "$folder/big.exe"
  exe="$work/win$width/large-launcher.exe"
  "$quillmar" pack "$folder" -o "$exe" --program big.exe --stub "$launcher" -q -f
  working="$WINEPREFIX/drive_c/windows/temp/big"
  box="$work/win$width/box.txt"
  "$wine" "$probes/window_probe.exe" message "$(winpath "$box")" 900000 &
  probe=$!
  t0=$(now_ms)
  /usr/bin/time -f "%M" -o "$work/win$width/peak" "$wine" "$exe"
  t1=$(now_ms)
  if [ -f "$working/data.bin" ] && cmp -s "$working/data.bin" "$folder/data.bin"; then
    result="extracted, the same bytes as the source"
    kill "$probe" 2>/dev/null || true
  else
    wait "$probe" || true
    result="nothing started; its message: $(sed -n 's/^text=//p' "$box" 2>/dev/null)"
  fi
  wait "$probe" 2>/dev/null || true
  echo "the $width-bit launcher under $width-bit Wine, a file of $size bytes ($(wc -c < "$exe") bytes packed):"
  echo "  first start: $((t1 - t0)) ms, peak memory $(( $(cat "$work/win$width/peak") / 1024 )) MiB"
  echo "  $result"
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
  rm -rf "$work/win$width"
  measured=$((measured + 1))
done
[ "$measured" -gt 0 ] || skip "$category" "no launcher could be measured: $why"
