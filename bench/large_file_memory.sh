#!/bin/sh
# Peak memory of the archive verbs on one large file, next to gzip on the
# same bytes in the same run, for scale: `quillmar create -j 1` against
# `gzip -6`, `extract -j 1` against `gunzip`, and `test -j 8` of a hostile
# archive (8 entries that share one small payload that really unpacks to
# nearly 2 GiB) against `pigz -t -p 8` of the gzip file. Goals: at most
# 128 MiB for create and extract, at most 640 MiB for the hostile test,
# whatever the file's size (before: 3,888 / 1,945 / 16,221 MiB).
#
# Usage: bench/large_file_memory.sh [BUILD_DIR [MEGABYTES [HOSTILE_MEGABYTES]]]
#   BUILD_DIR defaults to build/; MEGABYTES (MiB; default 1945, 1.9 GiB) is
#   the file's size: text that packs about as well as program files do;
#   HOSTILE_MEGABYTES (MiB; default 2047) what the hostile payload unpacks
#   to. The file, the archives and the extracted copy lie in $TMPDIR (about
#   3.5 times MEGABYTES of room).
# Prints one line per command: its peak resident size and time, and ours
# against the peer's. Exits 1 when one of ours passes its goal.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
megabytes=${2:-1945}
hostile_megabytes=${3:-2047}
tool="$build/cli/quillmar"
[ -x "$tool" ] || { echo "large_file_memory: build the tool in $build first" >&2; exit 1; }
bench=large_file_memory
. "$repo/bench/memory-bench-lib.sh"
command -v pigz >/dev/null || { echo "large_file_memory: needs pigz" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir src
# Records with counters and a rotating vocabulary: packs to about a third,
# at about the packer's speed on program files.
awk -v bytes=$((megabytes * 1048576)) 'BEGIN {
  split("load store call jump return push pop move compare branch table entry", w, " ")
  n = 0
  for (i = 0; n < bytes; i++) {
    line = sprintf("%08x %s %s r%d, [r%d + %d] ; %06d\n", i * 16, w[i % 12 + 1],
                   w[(i * 7) % 12 + 1], i % 16, (i * 3) % 16, (i * 7919) % 4096, i % 999983)
    if (n + length(line) > bytes) line = substr(line, 1, bytes - n)
    printf "%s", line
    n += length(line)
  }
}' > src/large.bin
echo "input: $(wc -c < src/large.bin | tr -d ' ') bytes"

# The hostile archive: one packed block of zeros, named by 8 records.
truncate -s $((hostile_megabytes * 1048576)) zeros.bin
"$tool" block pack zeros.bin zeros.qb
rm zeros.bin
python3 - "$((hostile_megabytes * 1048576))" zeros.qb hostile.qar <<'EOF'
import struct, sys
size, block_path, out_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
block = open(block_path, "rb").read()
records = b"".join(b"zeros%d.bin\0" % i + struct.pack("<IIIIQQ", 1, size, len(block), 0, 0, 0)
                   for i in range(8))
directory = struct.pack("<I", 8) + records
trailer = struct.pack("<IIII", len(directory), len(directory), 0, 0x6B636150)
open(out_path, "wb").write(block + directory + trailer)
EOF
echo "hostile archive: $(wc -c < hostile.qar | tr -d ' ') bytes, 8 entries of $hostile_megabytes MiB"

ours "create -j 1" "'$tool' create large.qar src -j 1 -q" 128 \
  "gzip -6" "gzip -6 -c src/large.bin > large.gz"
ours "extract -j 1" "'$tool' extract large.qar -C out -j 1 -q" 128 \
  "gunzip" "gzip -dc large.gz > unzipped.bin"
cmp -s src/large.bin out/large.bin || { echo "large_file_memory: extract changed the file" >&2; exit 1; }
rm -rf out unzipped.bin
ours "test -j 8 (hostile)" "'$tool' test hostile.qar -j 8 -q" 640 \
  "pigz -t -p 8" "pigz -t -p 8 large.gz"
awk -v a="$(wc -c < large.qar)" -v g="$(wc -c < large.gz)" 'BEGIN {
  printf "archive / gzip file: %.3f\n", a / g }'
exit $over
