#!/bin/sh
# Start-time benchmark of the Windows launchers under Wine, headless under
# Xvfb: each width's launcher under Wine of its width, the 32-bit one where
# this machine runs 32-bit programs and the 64-bit one always (a width that
# cannot run is reported with the reason and left out).
#
# 1. Already extracted: the launcher's own cost over starting the program
#    directly. Both are started the same way (one `wine` command each, with a
#    persistent wineserver), interleaved, in one run; the launcher starts the
#    program as a second process, so its goal is at most one extra process
#    start: "extra / direct" near 1.0.
# 2. First start with a 50 MiB program folder (the scratch copy the reader
#    takes icons from, then its files moved into the working folder), next to
#    `quillmar extract` of the same file natively. With FOLDER, a copy of that folder instead
#    (for instance the 32-bit Windows DLLs of `dpkg -L libwine:i386`), with a
#    program that ends at once beside its files; the same folder is then also
#    packed as stored entries, which shows what the unpacking costs. With
#    BASELINE launchers, the folder is also packed with the one of each
#    width, which starts in turn with the others: before and after a change
#    in one run.
# 3. Where one first start goes: the scratch copy's and the working folder's
#    sizes every 0.1 s during one start, as the phases they show, and the
#    peak of their sum against the folder's size (the disk a first start
#    needs); for the BASELINE launcher too.
#
# Usage: bench/launcher_start.sh BUILD_DIR [RUNS [FOLDER [BASELINE...]]]
#   BUILD_DIR  a host build with cli/quillmar, cli/launcher.exe, cli/launcher64.exe
#              and the Wine test helpers (tests/e2e/wine/wine_pack,
#              tests/e2e/wine/win32/hello_probe.exe and win64/hello_probe.exe)
#   RUNS       starts per measurement (default 9); medians are printed
#   FOLDER     a program folder for the first start (default: 50 MiB made here;
#              "" keeps the default when a BASELINE follows)
#   BASELINE   other launchers (one per width at most) to time beside
#              BUILD_DIR's launcher of the same width
set -eu
build=$(cd "$1" && pwd)
runs=${2:-9}
folder=${3:+$(cd "$3" && pwd)}
# The arguments stay as they are: the script runs itself again under Xvfb.
baselines= position=0
for b in "$@"; do
  position=$((position + 1))
  [ $position -gt 3 ] || continue
  [ -e "$b" ] || { echo "launcher_start: missing $b" >&2; exit 1; }
  baselines="$baselines $(cd "$(dirname "$b")" && pwd)/$(basename "$b")"
done
quillmar="$build/cli/quillmar"
pack="$build/tests/e2e/wine/wine_pack"
for f in "$quillmar" "$pack"; do
  [ -e "$f" ] || { echo "launcher_start: missing $f (build the host tree first)" >&2; exit 1; }
done
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../scripts/wine-lib.sh"
. "$here/../scripts/skip-lib.sh"
. "$here/wine-bench-lib.sh"
wine_bench_under_xvfb "$@"
wine_bench_work
unset QUILLMAR_PROBE_SLEEP_MS

# measure WIDTH LAUNCHER HELLO: sections 1 to 3 for one launcher, in a prefix
# of its width.
measure() {
width=$1 launcher=$2 hello=$3
work_all=$work work="$work/win$1"
mkdir -p "$work"
wine_use "$width" "$work/wineprefix"
wine_prefix_ready
# Keep the server between starts, as it is on a running Windows session.
wineserver -p
temp="$WINEPREFIX/drive_c/windows/temp"
echo
echo "==== the $width-bit launcher ($(wc -c < "$launcher") bytes) under $width-bit Wine ===="

# ---- 1. Already extracted ----------------------------------------------------
mkdir -p "$work/small"
cp "$hello" "$work/small/hello.exe"
"$pack" "$launcher" "$work/hello-launcher.exe" hello.exe nnn "$work/small"
"$wine" "$work/hello-launcher.exe"            # extracts once
(cd "$temp/hello" && "$wine" ./hello.exe) 2>/dev/null || true  # warms the program's image too (in its folder: it writes a file there)
: > "$work/launcher.ms"; : > "$work/direct.ms"
i=0
while [ $i -lt "$runs" ]; do
  t0=$(now_ms); "$wine" "$work/hello-launcher.exe"; t1=$(now_ms)
  (cd "$temp/hello" && "$wine" ./hello.exe) || true; t2=$(now_ms)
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
# The same launcher without its archive digest record, as a tool that kept
# none would have written it: the difference is the digest's check, which
# reads the whole archive (beside the scratch copy where the launcher has
# threads) before anything reaches the working folder; the same for BASELINE.
digest_share=
if python3 "$here/../tests/e2e/launcher_digest.py" check "$work/big-launcher.exe" >/dev/null 2>&1; then
  cp "$work/big-launcher.exe" "$work/big-nodigest.exe"
  python3 "$here/../tests/e2e/launcher_digest.py" forget "$work/big-nodigest.exe"
  files="$files big-nodigest.exe"
  digest_share=1
fi
with_baseline= baseline=
for b in $baselines; do
  if [ "$(pe_width "$b")" = "$width" ]; then baseline=$b with_baseline=1; fi
done
if [ -n "$with_baseline" ]; then
  # Packing gives the same archive again: only the stub differs.
  "$quillmar" pack "$big" -o "$work/big-baseline.exe" --program big.exe --stub "$baseline" >/dev/null
  files="$files big-baseline.exe"
  if [ -n "$digest_share" ]; then
    cp "$work/big-baseline.exe" "$work/big-baseline-nodigest.exe"
    python3 "$here/../tests/e2e/launcher_digest.py" forget "$work/big-baseline-nodigest.exe"
    files="$files big-baseline-nodigest.exe"
  fi
fi
if [ -n "$folder" ]; then
  "$pack" "$launcher" "$work/big-stored.exe" big.exe nnn "$big"
  files="$files big-stored.exe"
fi
: > "$work/extract.ms"; : > "$work/extract1.ms"
one_thread=
if "$quillmar" extract -j 1 "$work/big-launcher.exe" -C "$work/probe-j" >/dev/null 2>&1; then one_thread=1; fi
rm -rf "$work/probe-j"
for f in $files; do : > "$work/$f.ms"; done
i=0
first_runs=$(( runs < 5 ? runs : 5 ))
while [ $i -lt "$first_runs" ]; do
  # The files take turns, so a burst of load on a shared machine hits all
  # alike, and each round begins with the next one, so none is always first
  # after the native extraction.
  order=$files j=0
  while [ $j -lt $i ] && [ "${order#* }" != "$order" ]; do
    order="${order#* } ${order%% *}" j=$((j + 1))
  done
  for f in $order; do
    rm -rf "$temp/big"
    t0=$(now_ms); "$wine" "$work/$f"; t1=$(now_ms)
    echo $((t1 - t0)) >> "$work/$f.ms"
  done
  rm -rf "$work/extracted"
  t1=$(now_ms); "$quillmar" extract "$work/big-launcher.exe" -C "$work/extracted" >/dev/null; t2=$(now_ms)
  echo $((t2 - t1)) >> "$work/extract.ms"
  # The launcher works on one thread; where the tool can use more, the
  # one-thread extraction is its like-for-like peer.
  if [ -n "$one_thread" ]; then
    rm -rf "$work/extracted"
    t1=$(now_ms); "$quillmar" extract -j 1 "$work/big-launcher.exe" -C "$work/extracted" >/dev/null; t2=$(now_ms)
    echo $((t2 - t1)) >> "$work/extract1.ms"
  fi
  i=$((i + 1))
done
first_ms=$(median < "$work/big-launcher.exe.ms")
extract_ms=$(median < "$work/extract.ms")
size=$(wc -c < "$work/big-launcher.exe")
echo "first start with a $what ($how, file of $size bytes), median of $first_runs:"
echo "  launcher under Wine (scratch copy, moved into the working folder):     $first_ms ms"
if [ -n "$digest_share" ]; then
  nodigest_ms=$(median < "$work/big-nodigest.exe.ms")
  echo "  the same launcher without a digest record (no check), under Wine:     $nodigest_ms ms"
  awk -v a="$first_ms" -v b="$nodigest_ms" \
    'BEGIN { printf "  the digest check: %d ms, %.1f%% of the first start (goal: at most 10%%)\n", a - b, 100 * (a - b) / a }'
  # The two medians may come from rounds of other loads; each round's own
  # difference does not.
  round_ms=$(paste -d' ' "$work/big-launcher.exe.ms" "$work/big-nodigest.exe.ms" | awk '{ print $1 - $2 }' | median)
  echo "  the starts with the check: $(tr '\n' ' ' < "$work/big-launcher.exe.ms")ms; without: $(tr '\n' ' ' < "$work/big-nodigest.exe.ms")ms"
  awk -v d="$round_ms" -v a="$first_ms" \
    'BEGIN { printf "  the digest check, median of the differences within a round: %d ms, %.1f%% of the first start\n", d, 100 * d / a }'
fi
if [ -n "$with_baseline" ]; then
  baseline_ms=$(median < "$work/big-baseline.exe.ms")
  echo "  the same archive behind BASELINE ($(wc -c < "$baseline")-byte launcher), under Wine: $baseline_ms ms"
  if [ -n "$digest_share" ]; then
    baseline_nodigest_ms=$(median < "$work/big-baseline-nodigest.exe.ms")
    round_ms=$(paste -d' ' "$work/big-baseline.exe.ms" "$work/big-baseline-nodigest.exe.ms" | awk '{ print $1 - $2 }' | median)
    echo "  BASELINE without a digest record (no check), under Wine:              $baseline_nodigest_ms ms"
    awk -v d="$round_ms" -v a="$baseline_ms" \
      'BEGIN { printf "  the digest check of BASELINE, median of the differences within a round: %d ms, %.1f%% of its first start\n", d, 100 * d / a }'
  fi
fi
if [ -n "$folder" ]; then
  echo "  the same folder as stored entries (no unpacking), under Wine:        $(median < "$work/big-stored.exe.ms") ms"
fi
echo "  quillmar extract of the packed file, native:                          $extract_ms ms"
awk -v a="$first_ms" -v b="$extract_ms" 'BEGIN { printf "  ratio: %.2f\n", a / b }'
if [ -n "$one_thread" ]; then
  extract1_ms=$(median < "$work/extract1.ms")
  echo "  quillmar extract -j 1 (one thread, as the launcher), native:         $extract1_ms ms"
  awk -v a="$first_ms" -v b="$extract1_ms" 'BEGIN { printf "  ratio against one thread: %.2f\n", a / b }'
fi
if [ -n "$with_baseline" ]; then
  awk -v a="$baseline_ms" -v b="$extract_ms" 'BEGIN { printf "  ratio with BASELINE: %.2f\n", a / b }'
  if [ -n "$one_thread" ]; then
    awk -v a="$baseline_ms" -v b="$extract1_ms" \
      'BEGIN { printf "  ratio with BASELINE against one thread: %.2f\n", a / b }'
  fi
fi

# ---- 3. Where one first start goes ---------------------------------------------
# The scratch copy is made in the user's Temp folder, the working folder in
# the Windows one; the samples are KiB in each (the user's Temp less what it
# held before) and the time since the start.
scratch_root="$WINEPREFIX/drive_c/users/$(id -un)/Temp"
mkdir -p "$scratch_root"
kib() { du -sk "$1" 2>/dev/null | cut -f1 || echo 0; }
folder_kib=$(kib "$big")
timeline() {
rm -rf "$temp/big"
before=$(kib "$scratch_root")
t0=$(now_ms)
"$wine" "$work/$1" &
pid=$!
while kill -0 $pid 2>/dev/null; do
  echo "$(( $(now_ms) - t0 )) $(( $(kib "$scratch_root") - before )) $(kib "$temp/big")"
  sleep 0.1
done > "$work/timeline.txt"
wait $pid || true
end_ms=$(( $(now_ms) - t0 ))
echo "one first start of $2, from the folders' sizes every 0.1 s (ms since the start):"
awk -v end="$end_ms" -v folder="$folder_kib" '
  { t[NR] = $1; s[NR] = $2 + 0; w[NR] = $3 + 0; if (s[NR] > smax) smax = s[NR]; if (w[NR] > wmax) wmax = w[NR]
    if (s[NR] + w[NR] > peak) peak = s[NR] + w[NR] }
  END {
    for (i = 1; i <= NR; i++) {
      if (!sa && s[i] > 0) sa = t[i]
      if (!sf && smax > 0 && s[i] >= smax) sf = t[i]
      if (!wa && w[i] > 0) wa = t[i]
      if (!wf && wmax > 0 && w[i] >= wmax) wf = t[i]
      if (wf && !sg && s[i] <= 0) sg = t[i]
    }
    if (!sg) sg = end
    # A phase shorter than a sample may not be seen: it then takes no time.
    if (!sf) sf = sa
    if (!wa) wa = sf
    if (!wf) wf = wa
    if (sg < wf) sg = wf
    printf "  until the scratch copy starts (Wine, directory check, splash): %6d\n", sa
    printf "  scratch copy filling (%d MiB):                                  %6d\n", smax / 1024, sf - sa
    printf "  then until the working folder starts (shell icons):            %6d\n", wa - sf
    printf "  working folder filling (%d MiB):                                %6d\n", wmax / 1024, wf - wa
    printf "  removing the scratch copy:                                     %6d\n", sg - wf
    printf "  the program and the end:                                       %6d\n", end - sg
    printf "  whole start:                                                   %6d\n", end
    printf "  peak disk (scratch copy + working folder) / folder size:       %6.2f\n", peak / folder
  }' "$work/timeline.txt"
}
timeline big-launcher.exe "BUILD_DIR's launcher"
[ -z "$with_baseline" ] || timeline big-baseline.exe BASELINE
wineserver -k >/dev/null 2>&1 || true
wineserver -w 2>/dev/null || true
rm -rf "$work"
work=$work_all
}

measured=0 why="" category=mingw
for width in 32 64; do
  if [ "$width" = 32 ]; then exe="$build/cli/launcher.exe"; else exe="$build/cli/launcher64.exe"; fi
  probe="$build/tests/e2e/wine/win$width/hello_probe.exe"
  if [ ! -e "$exe" ] || [ ! -e "$probe" ]; then
    why="$exe or $probe is not built"
    echo "the $width-bit launcher: not measured: $why"
  elif ! wine_runs "$width"; then
    why=$wine_reason category=$wine_category
    echo "the $width-bit launcher: not measured: $why"
  else
    measure "$width" "$exe" "$probe"
    measured=$((measured + 1))
  fi
done
[ "$measured" -gt 0 ] || skip "$category" "no launcher could be measured: $why"
