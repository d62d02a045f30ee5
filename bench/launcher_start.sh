#!/bin/sh
# Start-time benchmark of the Windows launcher under Wine, headless under Xvfb.
#
# 1. Already extracted: the launcher's own cost over starting the program
#    directly. Both are started the same way (one `wine` command each, with a
#    persistent wineserver), interleaved, in one run; the launcher starts the
#    program as a second process, so its goal is at most one extra process
#    start: "extra / direct" near 1.0.
# 2. First start with a 50 MiB program folder (extraction, which also writes
#    the scratch copy the reader takes icons from), next to `quillmar extract`
#    of the same file natively. With FOLDER, a copy of that folder instead
#    (for instance the 32-bit Windows DLLs of `dpkg -L libwine:i386`), with a
#    program that ends at once beside its files; the same folder is then also
#    packed as stored entries, which shows what the unpacking costs.
#
# Usage: bench/launcher_start.sh BUILD_DIR [RUNS [FOLDER]]
#   BUILD_DIR  a host build with cli/quillmar, cli/launcher.exe and the Wine
#              test helpers (tests/e2e/wine/wine_pack, hello_probe.exe)
#   RUNS       starts per measurement (default 9); medians are printed
#   FOLDER     a program folder for the first start (default: 50 MiB made here)
set -eu
build=$(cd "$1" && pwd)
runs=${2:-9}
folder=${3:+$(cd "$3" && pwd)}
quillmar="$build/cli/quillmar"
launcher="$build/cli/launcher.exe"
pack="$build/tests/e2e/wine/wine_pack"
hello="$build/tests/e2e/wine/hello_probe.exe"
for f in "$quillmar" "$launcher" "$pack" "$hello"; do
  [ -e "$f" ] || { echo "launcher_start: missing $f (build the host tree first)" >&2; exit 1; }
done
if [ -z "${QUILLMAR_BENCH_UNDER_XVFB:-}" ]; then
  QUILLMAR_BENCH_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" sh "$0" "$@"
fi

work=$(mktemp -d)
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32
export LC_ALL=C.UTF-8
unset QUILLMAR_PROBE_SLEEP_MS
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$work"' EXIT
wineboot --init >/dev/null 2>&1
wineserver -w
# Keep the server between starts, as it is on a running Windows session.
wineserver -p
export QUILLMAR_PROBE_LOG='Z:\dev\null'

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
temp="$WINEPREFIX/drive_c/windows/temp"

# ---- 1. Already extracted ----------------------------------------------------
mkdir -p "$work/small"
cp "$hello" "$work/small/hello.exe"
"$pack" "$launcher" "$work/hello-launcher.exe" hello.exe nnn "$work/small"
wine "$work/hello-launcher.exe"            # extracts once
(cd "$temp/hello" && wine ./hello.exe) 2>/dev/null || true  # warms the program's image too (in its folder: it writes a file there)
: > "$work/launcher.ms"; : > "$work/direct.ms"
i=0
while [ $i -lt "$runs" ]; do
  t0=$(now_ms); wine "$work/hello-launcher.exe"; t1=$(now_ms)
  (cd "$temp/hello" && wine ./hello.exe) || true; t2=$(now_ms)
  echo $((t1 - t0)) >> "$work/launcher.ms"
  echo $((t2 - t1)) >> "$work/direct.ms"
  i=$((i + 1))
done
launcher_ms=$(median < "$work/launcher.ms")
direct_ms=$(median < "$work/direct.ms")
extra=$((launcher_ms - direct_ms))
echo "already extracted, median of $runs starts under Wine:"
echo "  launcher (finds the program, starts it, waits):  $launcher_ms ms"
echo "  the program started directly:                    $direct_ms ms"
awk -v e="$extra" -v d="$direct_ms" 'BEGIN { printf "  the launcher adds %d ms = %.2f x one direct process start\n", e, e / d }'

# ---- 2. First start with a large program folder -------------------------------
big="$work/big"
if [ -n "$folder" ]; then
  # Hard links where the file system allows them: the copy costs no space.
  cp -al "$folder" "$big" 2>/dev/null || cp -R "$folder" "$big"
  what="$(du -sm "$big" | cut -f1) MiB program folder of $(find "$big" -type f | wc -l) files"
else
  what="50 MiB program folder"
  mkdir -p "$big/data"
  # 25 MiB of text-like data in 1 MiB files, 25 MiB of random bytes in 5 MiB files.
  python3 - "$big/data" <<'EOF'
import os, random, sys
folder = sys.argv[1]
rng = random.Random(5)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(4000)]
for i in range(25):
    out = bytearray()
    while len(out) < 1 << 20:
        out += rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
    open(os.path.join(folder, "text%02d.txt" % i), "wb").write(out[: 1 << 20])
for i in range(5):
    open(os.path.join(folder, "blob%d.bin" % i), "wb").write(os.urandom(5 << 20))
EOF
fi
rm -f "$big/big.exe"
cp "$hello" "$big/big.exe"
if "$quillmar" pack "$big" -o "$work/big-launcher.exe" --program big.exe --stub "$launcher" >/dev/null 2>&1; then
  how="quillmar pack, default level"
else
  "$pack" "$launcher" "$work/big-launcher.exe" big.exe nnn "$big"
  how="stored entries (wine_pack)"
fi
files="big-launcher.exe"
if [ -n "$folder" ]; then
  "$pack" "$launcher" "$work/big-stored.exe" big.exe nnn "$big"
  files="$files big-stored.exe"
fi
: > "$work/extract.ms"
for f in $files; do : > "$work/$f.ms"; done
i=0
first_runs=$(( runs < 5 ? runs : 5 ))
while [ $i -lt "$first_runs" ]; do
  # The files take turns, so a burst of load on a shared machine hits all alike.
  for f in $files; do
    rm -rf "$temp/big"
    t0=$(now_ms); wine "$work/$f"; t1=$(now_ms)
    echo $((t1 - t0)) >> "$work/$f.ms"
  done
  rm -rf "$work/extracted"
  t1=$(now_ms); "$quillmar" extract "$work/big-launcher.exe" -C "$work/extracted" >/dev/null; t2=$(now_ms)
  echo $((t2 - t1)) >> "$work/extract.ms"
  i=$((i + 1))
done
first_ms=$(median < "$work/big-launcher.exe.ms")
extract_ms=$(median < "$work/extract.ms")
size=$(wc -c < "$work/big-launcher.exe")
echo "first start with a $what ($how, file of $size bytes), median of $first_runs:"
echo "  launcher under Wine (extracts twice: scratch copy and working folder): $first_ms ms"
if [ -n "$folder" ]; then
  echo "  the same folder as stored entries (no unpacking), under Wine:        $(median < "$work/big-stored.exe.ms") ms"
fi
echo "  quillmar extract of the packed file, native:                          $extract_ms ms"
awk -v a="$first_ms" -v b="$extract_ms" 'BEGIN { printf "  ratio: %.2f\n", a / b }'
