#!/bin/sh
# A file of 1.9 GiB, more than a 32-bit process can hold and far more than
# one job's memory: packed behind the host launcher, listed, tested and
# extracted by the tool, and started by the host launcher, whose program
# finds it whole. Its bytes are generated text that packs as program files
# do; everything lies in the test's folder and goes with it. (Memory
# figures: bench/large_file_memory.sh.)
# Usage: large_file_test.sh QUILLMAR
quillmar="$1"
. "$(dirname "$0")/lib.sh"

size=$((1945 * 1048576))
# The file, the launcher, an extracted copy and the scratch copies beside
# them, with room to spare.
free_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
[ "$free_kb" -ge $((7 * 1048576)) ] ||
  skip disk "$((free_kb / 1024)) MiB free in $work, fewer than the 7 GiB a 1.9 GiB file's test needs"
export TMPDIR="$work/tmp"
mkdir "$TMPDIR"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

mkdir app
# A 64 MiB piece of numbered records, repeated farther apart than the
# packer reaches: the file packs as its piece does.
awk -v bytes=67108864 'BEGIN {
  split("load store call jump return push pop move compare branch table entry", w, " ")
  for (i = 0; n < bytes; i++) {
    line = sprintf("%08x %s %s r%d, [r%d + %d] ; %06d\n", i * 16, w[i % 12 + 1],
                   w[(i * 7) % 12 + 1], i % 16, (i * 3) % 16, (i * 7919) % 4096, i % 999983)
    printf "%s", line
    n += length(line)
  }
}' | head -c 67108864 > piece.bin
i=0
while [ $i -lt 31 ]; do cat piece.bin; i=$((i + 1)); done | head -c $size > app/big.bin
rm piece.bin
[ "$(wc -c < app/big.bin)" -eq $size ] || fail "the generated file is not $size bytes"
printf '#!/bin/sh\ncmp -s "$(dirname "$0")/big.bin" "$1" && echo whole\n' > app/run.sh
chmod +x app/run.sh

expect 0 "$quillmar" pack app -o big.run --program run.sh --target host -q
expect 0 "$quillmar" list big.run --json
python3 - "$size" stdout.txt <<'PY' || fail "the listing does not show big.bin of $size bytes"
import json, sys
listing = json.load(open(sys.argv[2]))
archive = listing["archives"][0] if "archives" in listing else listing
sizes = {entry["name"]: entry["fileSize"] for entry in archive["entries"]}
sys.exit(0 if sizes.get("big.bin") == int(sys.argv[1]) else 1)
PY
expect 0 "$quillmar" test big.run -q
expect 0 "$quillmar" extract big.run -C out -j 1 -q
cmp -s app/big.bin out/big.bin || fail "the extracted file differs"
rm -rf out

expect 0 ./big.run "$work/app/big.bin"
contains stdout.txt whole
[ -z "$(ls -A "$TMPDIR")" ] || fail "scratch files were left in $TMPDIR: $(ls -A "$TMPDIR")"
finish large_file_test
