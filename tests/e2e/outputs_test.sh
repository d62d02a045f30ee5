#!/bin/sh
# End-to-end test of where the tool's outputs go: a symbolic link is written
# through to its target and stays a link, a FIFO or character device is
# written into and stays what it was, "-" is standard output (and input) for
# the verbs that write one stream, names of up to 255 bytes are replaced
# whole, and a planted hard link never carries a write outside.
# Usage: outputs_test.sh QUILLMAR
quillmar="$1"
. "$(dirname "$0")/lib.sh"

numbered_lines 300 > text.txt
printf '%032d' 7 > key.txt

# ---- Links: the target is replaced, the link stays -------------------------------
mkdir real
echo old > real/block.qb
ln -s real/block.qb link.qb
expect 0 "$quillmar" block pack text.txt link.qb
[ -L link.qb ] || fail "block pack replaced the link by a file"
expect 0 "$quillmar" block unpack real/block.qb roundtrip.txt
cmp -s text.txt roundtrip.txt || fail "the link's target does not hold the new block"

expect 0 "$quillmar" create -q real/archive.qar text.txt
ln -s real/archive.qar link.qar
expect 0 "$quillmar" create -q link.qar key.txt text.txt
[ -L link.qar ] || fail "create replaced the link by a file"
expect 0 "$quillmar" list real/archive.qar
contains stdout.txt key.txt
expect 0 "$quillmar" remove link.qar 0
[ -L link.qar ] || fail "remove replaced the link by a file"

# ---- Devices and FIFOs are written into ------------------------------------------
expect 0 "$quillmar" block pack text.txt /dev/null
[ -c /dev/null ] || fail "/dev/null is no longer a character device"
expect 0 "$quillmar" create -q /dev/null text.txt
[ -c /dev/null ] || fail "create made /dev/null a file"
mkfifo pipe
cat pipe > from-pipe.qb &
reader=$!
expect 0 "$quillmar" block pack text.txt pipe
wait $reader
[ -p pipe ] || fail "the FIFO was replaced"
expect 0 "$quillmar" block unpack from-pipe.qb from-pipe.txt
cmp -s text.txt from-pipe.txt || fail "the block written into the FIFO is not whole"

# ---- "-" is standard output and input --------------------------------------------
"$quillmar" block pack text.txt - > stdout.qb 2>stderr.txt || fail "block pack to -: $(cat stderr.txt)"
"$quillmar" block unpack - - < stdout.qb > stdout.txt 2>stderr.txt ||
  fail "block unpack - -: $(cat stderr.txt)"
cmp -s text.txt stdout.txt || fail "block through standard input and output changed the bytes"
[ -e ./- ] && fail "a file named - was written"
"$quillmar" block checksum - < text.txt > sum-stdin.txt || fail "block checksum -"
expect 0 "$quillmar" block checksum text.txt
cmp -s stdout.txt sum-stdin.txt || fail "the checksum of standard input differs"
QUILLMAR_KEY=$(cat key.txt) "$quillmar" cipher encipher - - < text.txt > ciphered.bin 2>stderr.txt ||
  fail "cipher encipher - -: $(cat stderr.txt)"
QUILLMAR_KEY=$(cat key.txt) "$quillmar" cipher decipher ciphered.bin - > deciphered.txt ||
  fail "cipher decipher to -"
cmp -s text.txt deciphered.txt || fail "cipher through standard input and output changed the bytes"

# ---- Names of 243 to 255 bytes; a planted hard link -------------------------------
mkdir outside
echo precious > outside/precious
for length in 243 250 255; do
  name=$(printf "%${length}s" "" | tr ' ' 'n')
  echo old > "$name"
  expect 0 "$quillmar" block pack text.txt "$name"
  expect 0 "$quillmar" block unpack "$name" long.txt
  cmp -s text.txt long.txt || fail "a $length-byte output name was not replaced whole"
  rm "$name"
  ln outside/precious "$name"
  expect 0 "$quillmar" block pack text.txt "$name"
  [ "$(cat outside/precious)" = precious ] || fail "a $length-byte name wrote through a hard link"
  rm "$name"
done
left=$(ls -A | grep -e '^\.quillmar-' -e 'quillmar-' | tr '\n' ' ')
[ -z "$left" ] || fail "temporary files were left: $left"

finish outputs_test
