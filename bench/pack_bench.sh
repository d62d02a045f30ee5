#!/bin/sh
# Benchmarks of the main job, each against its peer in the same run:
#   1. `quillmar pack` of the benchmark corpus at the default level, next to
#      `tar -czf` of the same tree: time and ratio (best of three runs each);
#   2. the host launcher's cost over starting its program directly, when the
#      program is already extracted (goal: at most 5 ms per start).
#
# Usage: bench/pack_bench.sh [BUILD_DIR [CORPUS_DIR]]
#   BUILD_DIR defaults to build/ (it must hold the tool, the host launcher and
#   examples/program); CORPUS_DIR to corpus/, made by scripts/make-corpus when
#   missing.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
corpus="${2:-$repo/corpus}"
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
