#!/bin/sh
# The program-folder benchmark: a real program folder (by default the 32-bit
# Windows DLLs that Debian's libwine:i386 installs, 754 files, 550 MB) packed
# and extracted by quillmar and by its peers, all in the same run:
#   create on every core  vs  tar -cf - | pigz -6 (every core)  and  tar -czf
#   create on one core    (the speed-up of the workers; QUILLMAR_BENCH_SERIAL=0 skips it)
#   extract               vs  tar -xzf
# then a folder of many small files that it makes itself (QUILLMAR_BENCH_SMALL_FILES
# files of about 30 bytes, 200 to a folder; 40000 by default, 0 skips it), the
# medians of QUILLMAR_BENCH_SMALL_RUNS alternated runs (3 by default):
#   create on every core      vs  tar -cf - | pigz -6 (every core)
#   extract on every core     vs  tar -xzf
#   extract and create -j 1   (more jobs must never be slower than one)
# Each line gives the time, the ratio of the output to the folder and the
# peak memory; the ratios after it compare the times. Peak memory is checked
# against the bounds the workers keep: for create, jobs x (the largest file's
# need while packed: its bytes, the packed block and the packer's work areas)
# + 8 MiB; for extract, jobs x (the largest entry's stored and unpacked bytes,
# which the read-ahead holds per worker) + 8 MiB.
#
# Usage: bench/program_folder_bench.sh [BUILD_DIR [FOLDER]]
#   BUILD_DIR defaults to build/ (it must hold cli/quillmar).
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
tool="$build/cli/quillmar"
folder="${2:-}"
if [ -z "$folder" ]; then
  # The folder of libwine:i386 that holds the Windows DLLs.
  folder=$(dpkg -L libwine:i386 2>/dev/null | grep '/i386-windows/' | head -n 1 | sed 's|/[^/]*$||')
fi
[ -x "$tool" ] || { echo "program_folder_bench: build the tool in $build first" >&2; exit 1; }
[ -n "$folder" ] && [ -d "$folder" ] || {
  echo "program_folder_bench: no program folder (install libwine:i386 or give FOLDER)" >&2; exit 1; }
for peer in tar pigz; do
  command -v $peer >/dev/null || { echo "program_folder_bench: $peer is missing" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "program_folder_bench: GNU time (/usr/bin/time) is missing" >&2; exit 1; }

cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=$(find "$folder" -type f | wc -l | tr -d ' ')
bytes=$(find "$folder" -type f -exec cat {} + | wc -c | tr -d ' ')
largest=$(find "$folder" -type f -exec wc -c {} + | grep -v ' total$' | sort -n | tail -n 1 | awk '{print $1}')
size_of() { wc -c < "$1" | tr -d ' '; }

# Runs "$@" (a shell command line) and prints its wall time in seconds, its
# peak resident memory in KiB (of the largest process of the line) and the
# processor time of all its processes in seconds (user + system).
measure() {
  /usr/bin/time -f '%e %M %U %S' -o "$work/time" sh -c "$1"
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$work/time"
}

echo "program folder: $folder ($files files, $bytes bytes, largest $largest bytes)"
echo "machine: $cores cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
find "$folder" -type f -exec cat {} + > /dev/null  # every run reads from the page cache

set -- $(measure "'$tool' create '$work/all.qar' '$folder' -q -j $cores")
create_all=$1 create_all_kb=$2 create_all_cpu=$3
archive_bytes=$(size_of "$work/all.qar")
# The largest stored + unpacked size of one entry: what extraction holds per worker.
largest_entry=$("$tool" list --json "$work/all.qar" | python3 -c '
import json, sys
entries = json.load(sys.stdin)["archives"][0]["entries"]
print(max([e["storedSize"] + e["fileSize"] for e in entries] + [0]))')
if [ "${QUILLMAR_BENCH_SERIAL:-1}" != 0 ]; then
  set -- $(measure "'$tool' create '$work/one.qar' '$folder' -q -j 1")
  create_one=$1 create_one_kb=$2
  cmp -s "$work/one.qar" "$work/all.qar" || { echo "program_folder_bench: -j 1 and -j $cores differ" >&2; exit 1; }
else
  create_one=0 create_one_kb=0
fi
set -- $(measure "tar -cf - -C '$folder' . | pigz -6 -p $cores > '$work/pigz.tar.gz'")
pigz_time=$1 pigz_kb=$2 pigz_cpu=$3
set -- $(measure "tar -czf '$work/tar.tar.gz' -C '$folder' .")
tar_time=$1 tar_kb=$2
mkdir "$work/x-quillmar" "$work/x-tar"
set -- $(measure "'$tool' extract '$work/all.qar' -C '$work/x-quillmar' -q -j $cores")
extract_time=$1 extract_kb=$2
set -- $(measure "tar -xzf '$work/tar.tar.gz' -C '$work/x-tar'")
untar_time=$1 untar_kb=$2
diff -r -q "$folder" "$work/x-quillmar" > /dev/null || { echo "program_folder_bench: extraction differs" >&2; exit 1; }
echo "machine: load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"

awk -v b="$bytes" -v big="$largest" -v cores="$cores" -v bigentry="$largest_entry" \
    -v ab="$archive_bytes" -v pb="$(size_of "$work/pigz.tar.gz")" -v tb="$(size_of "$work/tar.tar.gz")" \
    -v ca="$create_all" -v cak="$create_all_kb" -v co="$create_one" -v cok="$create_one_kb" \
    -v cac="$create_all_cpu" -v pt="$pigz_time" -v pk="$pigz_kb" -v pc="$pigz_cpu" -v tt="$tar_time" -v tk="$tar_kb" \
    -v et="$extract_time" -v ek="$extract_kb" -v ut="$untar_time" -v uk="$untar_kb" 'BEGIN {
  row = "  %-34s %9.2f s %7.1f%% %9.1f MiB\n"
  printf "  %-34s %11s %8s %13s\n", "", "time", "ratio", "peak memory"
  printf row, "quillmar create -j " cores, ca, 100 * ab / b, cak / 1024
  if (co > 0) printf row, "quillmar create -j 1", co, 100 * ab / b, cok / 1024
  printf row, "tar -cf - | pigz -6 -p " cores, pt, 100 * pb / b, pk / 1024
  printf row, "tar -czf", tt, 100 * tb / b, tk / 1024
  printf "  %-34s %9.2f s %8s %9.1f MiB\n", "quillmar extract", et, "", ek / 1024
  printf "  %-34s %9.2f s %8s %9.1f MiB\n", "tar -xzf", ut, "", uk / 1024
  printf "ratios (peer time / quillmar time; above 1 quillmar is faster):\n"
  printf "  create, all cores / tar + pigz -6:  %.2f  (goal >= 1.0)\n", pt / ca
  printf "  create, all cores / tar -czf:       %.2f  (goal >= 5)\n", tt / ca
  if (co > 0) printf "  create, one core / all cores:       %.2f  (speed-up of the workers)\n", co / ca
  printf "  extract / tar -xzf:                 %.2f  (goal >= 3)\n", ut / et
  # With every core busy, the wall time can be no less than the processor
  # time over the cores: this says how much of the gap is work per byte and
  # how much is cores left idle.
  mb = b / 1e6
  printf "processor time per MB (user + system, all processes):\n"
  printf "  quillmar create -j %d:  %.1f ms/MB (%.2f s, %.2f s over %d cores)\n", cores, 1000 * cac / mb, cac, cac / cores, cores
  printf "  tar + pigz -6:          %.1f ms/MB (%.2f s, %.2f s over %d cores)\n", 1000 * pc / mb, pc, pc / cores, cores
  printf "  quillmar / pigz:        %.2f\n", cac / pc
  # The packer at the default level takes at most about 1.4 MiB of work areas.
  need = 2 * big + 8 + 1.4 * 1048576
  bound = cores * need / 1048576 + 8
  printf "memory: peak %.1f MiB with %d jobs; bound %d x %.1f MiB (largest file packed) + 8 MiB = %.1f MiB: %s\n",
         cak / 1024, cores, cores, need / 1048576, bound, cak / 1024 <= bound ? "met" : "NOT met"
  xbound = cores * bigentry / 1048576 + 8
  printf "memory: extract peak %.1f MiB with %d jobs; bound %d x %.1f MiB (largest entry stored and unpacked) + 8 MiB = %.1f MiB: %s\n",
         ek / 1024, cores, cores, bigentry / 1048576, xbound, ek / 1024 <= xbound ? "met" : "NOT met"
}'

small=${QUILLMAR_BENCH_SMALL_FILES:-40000}
[ "$small" -gt 0 ] || exit 0
runs=${QUILLMAR_BENCH_SMALL_RUNS:-3}
python3 "$repo/bench/make_small_files.py" "$work/small" "$small"
small_bytes=$(find "$work/small" -type f -exec cat {} + | wc -c | tr -d ' ')
echo "many small files: $small files ($small_bytes bytes) in $(( (small + 199) / 200 )) folders, medians of $runs runs"
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Appends the wall time of the command line $1 to the file $2 in the work folder.
time_into() {
  wall=$(measure "$1")
  echo "${wall%% *}" >> "$work/$2"
}
fresh() { rm -rf "${work:?}/$1"; mkdir "$work/$1"; }
for run in $(seq "$runs"); do
  time_into "'$tool' create '$work/small-all.qar' '$work/small' -q -j $cores" create_all
  time_into "'$tool' create '$work/small-one.qar' '$work/small' -q -j 1" create_one
  time_into "tar -cf - -C '$work/small' . | pigz -6 -p $cores > '$work/small.tar.gz'" pigz
  fresh sx-all
  time_into "'$tool' extract '$work/small-all.qar' -C '$work/sx-all' -q -j $cores" extract_all
  fresh sx-one
  time_into "'$tool' extract '$work/small-all.qar' -C '$work/sx-one' -q -j 1" extract_one
  fresh sx-tar
  time_into "tar -xzf '$work/small.tar.gz' -C '$work/sx-tar'" untar
done
cmp -s "$work/small-one.qar" "$work/small-all.qar" || {
  echo "program_folder_bench: small files: -j 1 and -j $cores differ" >&2; exit 1; }
for x in sx-all sx-one; do
  diff -r -q "$work/small" "$work/$x" > /dev/null || {
    echo "program_folder_bench: small files: $x differs" >&2; exit 1; }
done
ca=$(median < "$work/create_all") co=$(median < "$work/create_one") pt=$(median < "$work/pigz")
ea=$(median < "$work/extract_all") eo=$(median < "$work/extract_one") ut=$(median < "$work/untar")
awk -v n="$small" -v cores="$cores" -v ca="$ca" -v co="$co" -v pt="$pt" \
    -v ea="$ea" -v eo="$eo" -v ut="$ut" 'BEGIN {
  row = "  %-34s %9.2f s %8.1f us/file\n"
  printf row, "quillmar create -j " cores, ca, 1e6 * ca / n
  printf row, "quillmar create -j 1", co, 1e6 * co / n
  printf row, "tar -cf - | pigz -6 -p " cores, pt, 1e6 * pt / n
  printf row, "quillmar extract -j " cores, ea, 1e6 * ea / n
  printf row, "quillmar extract -j 1", eo, 1e6 * eo / n
  printf row, "tar -xzf", ut, 1e6 * ut / n
  # A time of 0.00 s (a tiny smoke folder) counts as 0.01 s.
  if (ca == 0) ca = 0.01; if (ea == 0) ea = 0.01; if (eo == 0) eo = 0.01
  printf "ratios (peer time / quillmar time; above 1 quillmar is faster):\n"
  printf "  small files, create all cores / tar + pigz -6:  %.2f  (goal >= 1.0)\n", pt / ca
  printf "  small files, extract all cores / tar -xzf:      %.2f  (goal >= 1.5)\n", ut / ea
  printf "  small files, extract -j 1 / tar -xzf:           %.2f  (goal >= 0.8)\n", ut / eo
  printf "  small files, -j 1 time / all cores time:        create %.2f, extract %.2f  (goal >= 1)\n", co / ca, eo / ea
}'
