#!/bin/sh
# Benchmarks of the main job, each against its peer in the same run:
#   1. `quillmar pack` of the benchmark corpus at the default level, next to
#      `tar -czf` of the same tree: time and ratio (best of three runs each);
#   2. the host launcher's cost over starting its program directly, when the
#      program is already extracted (goal: at most 5 ms per start);
#   3. the host launcher's first start of a large folder with its archive
#      digest and without (the record zeroed), alternated: the digest check's
#      share of a first start (goal: at most 10%);
#   4. `quillmar pack` of a large folder next to `quillmar create` of the
#      same folder, alternated: pack writes the launcher and the archive
#      behind it in one pass, so its time and the bytes it writes should be
#      those of the archive alone (goal: both at most 1.05 times: pack's time
#      against create's, and the bytes pack writes against its output's size).
#
# Usage: bench/pack_bench.sh [BUILD_DIR [CORPUS_DIR [LARGE_DIR]]]
#   BUILD_DIR defaults to build/ (it must hold the tool, the host launcher and
#   examples/program); CORPUS_DIR to corpus/, made by scripts/make-corpus when
#   missing; LARGE_DIR to CORPUS_DIR (the figures in docs/BENCHMARKS.md are of
#   Wine's DLL folder, /usr/lib/i386-linux-gnu/wine/i386-windows, 550 MB).
#   RUNS (default 3) sets how many alternated runs part 3 makes; BASELINE_BUILD
#   (another build tree) adds its launchers to part 3's alternation.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
corpus="${2:-$repo/corpus}"
large="${3:-$corpus}"
runs=${RUNS:-3}
tool="$build/cli/quillmar"
[ -x "$tool" ] && [ -x "$build/cli/quillmar-launcher" ] || {
  echo "pack_bench: build the tool and the host launcher in $build first" >&2; exit 1; }
[ -d "$corpus" ] || "$repo/scripts/make-corpus" "$corpus"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s%N; }
size_of() { wc -c < "$1" | tr -d ' '; }

# ---- 1. Packing the corpus ----------------------------------------------------
program=$(find "$corpus" -maxdepth 1 -type f | sort | head -n 1)
program=${program##*/}
corpus_bytes=$(find "$corpus" -type f -exec cat {} + | wc -c | tr -d ' ')
launcher_bytes=$(size_of "$build/cli/quillmar-launcher")

best_pack=0 best_tar=0
for run in 1 2 3; do
  start=$(now)
  "$tool" pack "$corpus" -o "$work/corpus.run" --program "$program" --target host -q
  took=$(( $(now) - start ))
  [ $best_pack -eq 0 ] || [ $took -lt $best_pack ] && best_pack=$took
  start=$(now)
  tar -czf "$work/corpus.tar.gz" -C "$corpus" .
  took=$(( $(now) - start ))
  [ $best_tar -eq 0 ] || [ $took -lt $best_tar ] && best_tar=$took
done
archive_bytes=$(( $(size_of "$work/corpus.run") - launcher_bytes ))
tar_bytes=$(size_of "$work/corpus.tar.gz")

echo "pack of $corpus ($corpus_bytes bytes), default level, best of 3:"
awk -v cb="$corpus_bytes" -v pb="$archive_bytes" -v tb="$tar_bytes" \
    -v pt="$best_pack" -v tt="$best_tar" 'BEGIN {
  printf "  %-22s %12s %8s %10s %9s\n", "", "bytes", "ratio", "seconds", "MB/s"
  printf "  %-22s %12d %7.1f%% %10.2f %9.1f\n", "quillmar pack (archive)", pb, 100 * pb / cb, pt / 1e9, cb / (pt / 1e3)
  printf "  %-22s %12d %7.1f%% %10.2f %9.1f\n", "tar -czf", tb, 100 * tb / cb, tt / 1e9, cb / (tt / 1e3)
  printf "  quillmar / tar: size %.2f, time %.2f\n", pb / tb, pt / tt
}'

# ---- 2. The host launcher's start cost --------------------------------------------
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
"$tool" pack "$build/examples/program" -o "$work/hello" --program hello --target host -q
"$work/hello" >/dev/null  # extracts once
folder="$XDG_RUNTIME_DIR/quillmar/hello"
starts=300
time_starts() {
  start=$(now)
  i=0
  while [ $i -lt $starts ]; do "$@" >/dev/null; i=$((i + 1)); done
  echo $(( $(now) - start ))
}
direct=$(cd "$folder" && time_starts ./hello)
launched=$(time_starts "$work/hello")
direct=$(cd "$folder" && time_starts ./hello)  # again, after the launcher's runs warmed the cache
echo "host launcher, program already extracted, $starts starts each:"
awk -v d="$direct" -v l="$launched" -v n="$starts" 'BEGIN {
  printf "  program started directly:      %.3f ms per start\n", d / n / 1e6
  printf "  program started by launcher:    %.3f ms per start\n", l / n / 1e6
  printf "  cost of the launcher:           %.3f ms per start (goal: at most 5 ms)\n", (l - d) / n / 1e6
}'

# ---- 3. The digest check's share of a host launcher's first start ----------------
large_program=$(find "$large" -maxdepth 1 -type f | sort | head -n 1)
large_program=${large_program##*/}
first_folder="$XDG_RUNTIME_DIR/quillmar/${large_program%.*}"
# Each launcher as it is and without its digest record (the record zeroed,
# as a tool that kept none would have written it): their difference is the
# check's cost. With BASELINE_BUILD (another build tree), its tool packs the
# same folder too and its launchers start in the same alternation: before
# and after a change in one run.
first_kinds="first"
"$tool" pack "$large" -o "$work/first.run" --program "$large_program" --target host -q 2>/dev/null
if [ -n "${BASELINE_BUILD:-}" ]; then
  "$BASELINE_BUILD/cli/quillmar" pack "$large" -o "$work/baseline.run" --program "$large_program" \
    --target host -q 2>/dev/null
  first_kinds="first baseline"
fi
for kind in $first_kinds; do
  cp "$work/$kind.run" "$work/$kind-nodigest.run"
  python3 "$repo/tests/e2e/launcher_digest.py" forget "$work/$kind-nodigest.run"
  eval "best_$kind=0 best_${kind}_nodigest=0"
done
time_first() {
  rm -rf "$first_folder"
  start=$(now)
  "$1" >/dev/null 2>&1 || true  # the folder's first file need not be a program
  took=$(( $(now) - start ))
  eval "best=\$$2"
  [ "$best" -eq 0 ] || [ $took -lt "$best" ] && eval "$2=$took"
  return 0
}
run=0
while [ $run -lt "$runs" ]; do
  run=$((run + 1))
  for kind in $first_kinds; do
    time_first "$work/$kind.run" "best_$kind"
    time_first "$work/$kind-nodigest.run" "best_${kind}_nodigest"
  done
done
rm -rf "$first_folder"
for kind in $first_kinds; do
  [ "$kind" = first ] && name="this build's" || name="BASELINE_BUILD's"
  echo "$name host launcher's first start of $large ($(size_of "$work/$kind.run")-byte launcher), best of $runs:"
  eval "d=\$best_$kind n=\$best_${kind}_nodigest"
  awk -v d="$d" -v n="$n" 'BEGIN {
    printf "  with its archive digest checked:   %8.1f ms\n", d / 1e6
    printf "  without a digest record:           %8.1f ms\n", n / 1e6
    printf "  the digest check: %.1f ms, %.1f%% of the first start (goal: at most 10%%)\n", (d - n) / 1e6, 100 * (d - n) / d
  }'
  rm -f "$work/$kind.run" "$work/$kind-nodigest.run"
done

# ---- 4. Pack against create of a large folder -------------------------------------
# The bytes a command writes: the shell's own I/O record after the command
# has been reaped holds the command's (wchar: what it handed to write calls;
# write_bytes: what it made the page cache send to the disk).
written_by() {
  sh -c '"$@" || exit 1; grep -E "^(wchar|write_bytes):" /proc/$$/io' written_by "$@"
}
large_bytes=$(find "$large" -type f -exec cat {} + | wc -c | tr -d ' ')
best_create=0 best_pack=0 create_out=0 pack_out=0 create_wchar=0 pack_wchar=0 pack_disk=0
time_create() {
  start=$(now)
  io=$(written_by "$tool" create "$work/large.qar" "$large" -q)
  took=$(( $(now) - start ))
  [ $best_create -eq 0 ] || [ $took -lt $best_create ] && best_create=$took
  create_out=$(size_of "$work/large.qar")
  create_wchar=$(echo "$io" | awk '/^wchar:/ { print $2 }')
  rm -f "$work/large.qar"
}
time_pack() {
  start=$(now)
  io=$(written_by "$tool" pack "$large" -o "$work/large.run" --program "$large_program" --target host -q)
  took=$(( $(now) - start ))
  [ $best_pack -eq 0 ] || [ $took -lt $best_pack ] && best_pack=$took
  pack_out=$(size_of "$work/large.run")
  pack_wchar=$(echo "$io" | awk '/^wchar:/ { print $2 }')
  pack_disk=$(echo "$io" | awk '/^write_bytes:/ { print $2 }')
  rm -f "$work/large.run"
}
# Each goes first in every other pair, so neither always follows the other's writes.
run=0
while [ $run -lt "$runs" ]; do
  run=$((run + 1))
  if [ $((run % 2)) -eq 1 ]; then time_create; time_pack; else time_pack; time_create; fi
done
echo "pack and create of $large ($large_bytes bytes), default level, alternated, best of $runs:"
awk -v ct="$best_create" -v pt="$best_pack" -v co="$create_out" -v po="$pack_out" \
    -v cw="$create_wchar" -v pw="$pack_wchar" -v pd="$pack_disk" 'BEGIN {
  printf "  %-16s %10s %14s %14s %10s\n", "", "seconds", "output bytes", "bytes written", "written/out"
  printf "  %-16s %10.2f %14d %14d %10.3f\n", "quillmar create", ct / 1e9, co, cw, cw / co
  printf "  %-16s %10.2f %14d %14d %10.3f\n", "quillmar pack", pt / 1e9, po, pw, pw / po
  printf "  pack / create: time %.3f (goal: at most 1.05)\n", pt / ct
  printf "  pack: bytes written / output %.3f, to the disk %.3f (goal: at most 1.05)\n", pw / po, pd / po
}'
