#!/bin/sh
# Peak memory of the verbs that work on one stream of any size, next to
# their peer on the same bytes in the same run: `quillmar block pack` and
# `block unpack` against gzip -1 and gunzip, `quillmar cipher encipher` and
# `decipher` against a plain copy (cat), each from a file and through a
# pipe, and `block checksum`. Goal: at most 256 MiB for every one of ours,
# whatever the input (before, block pack of 2.2 GB took 4.4 GB).
#
# Usage: bench/stream_memory.sh [BUILD_DIR [MEGABYTES]]
#   BUILD_DIR defaults to build/; MEGABYTES (millions of bytes; default 2100,
#   below the cipher's 2 GiB payload limit) is the input's size: text that
#   packs well. The input, the packed block and the enciphered copy lie in
#   $TMPDIR.
# Prints one line per command: its peak resident size and time, and ours
# against the peer's. Exits 1 when one of ours passes the goal.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
megabytes=${2:-2100}
tool="$build/cli/quillmar"
[ -x "$tool" ] || { echo "stream_memory: build the tool in $build first" >&2; exit 1; }
bench=stream_memory
. "$repo/bench/memory-bench-lib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '8642097531864209753186420\n' > key.txt
awk -v lines=$((megabytes * 1000000 / 70)) 'BEGIN {
  for (i = 0; i < lines; i++)
    printf "record %09d: the quick brown fox jumps over the lazy dog, %06d\n", i, (i * 7919) % 1000000
}' > input.txt
echo "input: $(wc -c < input.txt | tr -d ' ') bytes of text"

ours "block pack (file)" "'$tool' block pack input.txt input.qb" \
  256 "gzip -1" "gzip -1 -c input.txt > input.gz"
ours "block pack (pipe)" "'$tool' block pack - - < input.txt > piped.qb" \
  256 "gzip -1 (pipe)" "gzip -1 < input.txt > /dev/null"
cmp -s input.qb piped.qb || { echo "stream_memory: a pipe packed other bytes" >&2; exit 1; }
ours "block unpack (file)" "'$tool' block unpack input.qb unpacked.txt" \
  256 "gunzip" "gunzip -c input.gz > /dev/null"
cmp -s input.txt unpacked.txt || { echo "stream_memory: unpack changed the bytes" >&2; exit 1; }
rm -f unpacked.txt piped.qb
ours "block checksum (pipe)" "'$tool' block checksum - < input.txt > /dev/null" \
  256 "cat" "cat input.txt > /dev/null"
ours "cipher encipher (file)" "'$tool' cipher encipher --key-file key.txt input.txt input.enc" \
  256 "cat" "cat input.txt > copy.txt"
ours "cipher encipher (pipe)" "'$tool' cipher encipher --key-file key.txt - - < input.txt > piped.enc" \
  256 "cat (pipe)" "cat < input.txt > /dev/null"
cmp -s input.enc piped.enc || { echo "stream_memory: a pipe enciphered other bytes" >&2; exit 1; }
rm -f piped.enc copy.txt
ours "cipher decipher (pipe)" "'$tool' cipher decipher --key-file key.txt - - < input.enc > deciphered.txt" \
  256 "cat (pipe)" "cat < input.enc > /dev/null"
cmp -s input.txt deciphered.txt || { echo "stream_memory: decipher changed the bytes" >&2; exit 1; }
exit "$over"
