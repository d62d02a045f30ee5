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
[ -x /usr/bin/time ] || { echo "stream_memory: needs /usr/bin/time (GNU time)" >&2; exit 1; }
goal_kb=$((256 * 1024))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '8642097531864209753186420\n' > key.txt
awk -v lines=$((megabytes * 1000000 / 70)) 'BEGIN {
  for (i = 0; i < lines; i++)
    printf "record %09d: the quick brown fox jumps over the lazy dog, %06d\n", i, (i * 7919) % 1000000
}' > input.txt
echo "input: $(wc -c < input.txt | tr -d ' ') bytes of text"

# measure NAME COMMAND: runs COMMAND (a shell command line) and keeps its
# peak resident size (KB) in $kb and its seconds in $seconds.
measure() {
  /usr/bin/time -f '%M %e' -o measured.txt sh -c "$2" || {
    echo "stream_memory: '$1' failed" >&2; exit 1; }
  kb=$(cut -d' ' -f1 measured.txt)
  seconds=$(cut -d' ' -f2 measured.txt)
}
over=0
# ours NAME COMMAND PEER_NAME PEER_COMMAND: both, one line, and the goal.
ours() {
  measure "$3" "$4"
  peer_kb=$kb peer_seconds=$seconds
  measure "$1" "$2"
  awk -v n="$1" -v kb="$kb" -v s="$seconds" -v p="$3" -v pkb="$peer_kb" -v ps="$peer_seconds" \
    'BEGIN { printf "%-34s %8.1f MiB %7.2f s   %-14s %6.1f MiB %7.2f s   memory x%.1f\n",
             n, kb / 1024, s, p, pkb / 1024, ps, kb / (pkb > 0 ? pkb : 1) }'
  if [ "$kb" -gt "$goal_kb" ]; then
    echo "  over the goal of 256 MiB"
    over=1
  fi
}

ours "block pack (file)" "'$tool' block pack input.txt input.qb" \
  "gzip -1" "gzip -1 -c input.txt > input.gz"
ours "block pack (pipe)" "'$tool' block pack - - < input.txt > piped.qb" \
  "gzip -1 (pipe)" "gzip -1 < input.txt > /dev/null"
cmp -s input.qb piped.qb || { echo "stream_memory: a pipe packed other bytes" >&2; exit 1; }
ours "block unpack (file)" "'$tool' block unpack input.qb unpacked.txt" \
  "gunzip" "gunzip -c input.gz > /dev/null"
cmp -s input.txt unpacked.txt || { echo "stream_memory: unpack changed the bytes" >&2; exit 1; }
rm -f unpacked.txt piped.qb
ours "block checksum (pipe)" "'$tool' block checksum - < input.txt > /dev/null" \
  "cat" "cat input.txt > /dev/null"
ours "cipher encipher (file)" "'$tool' cipher encipher --key-file key.txt input.txt input.enc" \
  "cat" "cat input.txt > copy.txt"
ours "cipher encipher (pipe)" "'$tool' cipher encipher --key-file key.txt - - < input.txt > piped.enc" \
  "cat (pipe)" "cat < input.txt > /dev/null"
cmp -s input.enc piped.enc || { echo "stream_memory: a pipe enciphered other bytes" >&2; exit 1; }
rm -f piped.enc copy.txt
ours "cipher decipher (pipe)" "'$tool' cipher decipher --key-file key.txt - - < input.enc > deciphered.txt" \
  "cat (pipe)" "cat < input.enc > /dev/null"
cmp -s input.txt deciphered.txt || { echo "stream_memory: decipher changed the bytes" >&2; exit 1; }
exit "$over"
