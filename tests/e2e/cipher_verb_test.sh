#!/bin/sh
# End-to-end test of `quillmar cipher`: round trips through files, a known
# enciphered file, the key from the environment, and the failures a user can
# run into (short key, no key, truncated input), which must leave an existing
# output file alone.
# Usage: cipher_verb_test.sh QUILLMAR
quillmar="$1"
unset QUILLMAR_KEY
. "$(dirname "$0")/lib.sh"

printf '8642097531864209753186420\n' > key.txt
printf 'short key\n' > short.txt
printf 'another key of enough length\n' > other.txt

: > empty.bin
printf 'x' > one.bin
printf 'Hello, world' > hello.bin
head -c 5000 /dev/urandom > random.bin

for f in empty.bin one.bin hello.bin random.bin; do
  expect 0 "$quillmar" cipher encipher --key-file key.txt "$f" "$f.enc"
  expect 0 "$quillmar" cipher decipher --key-file key.txt "$f.enc" "$f.dec"
  size=$(wc -c < "$f"); encsize=$(wc -c < "$f.enc")
  [ "$encsize" -eq $((size + 4)) ] || fail "$f: enciphered size $encsize, wanted $((size + 4))"
  cmp -s "$f" "$f.dec" || fail "$f: round trip changed the bytes"
done
cmp -s random.bin random.bin.enc && fail "enciphering left the bytes as they were"

# The bytes the cipher's own tests pin, through the tool.
hex=$(od -An -tx1 -v hello.bin.enc | tr -d ' \n')
[ "$hex" = "1dd507dc058959abc6af16002a6d60b6" ] || fail "hello.bin enciphered to $hex"

# The key from the environment gives the same result.
expect 0 env QUILLMAR_KEY=8642097531864209753186420 "$quillmar" cipher encipher hello.bin env.enc
cmp -s env.enc hello.bin.enc || fail "QUILLMAR_KEY gave other bytes than --key-file"

# A wrong key deciphers to bytes of the right length that are not the input.
expect 0 "$quillmar" cipher decipher --key-file other.txt random.bin.enc wrong.dec
[ "$(wc -c < wrong.dec)" -eq 5000 ] || fail "wrong key: wrong length"
cmp -s wrong.dec random.bin && fail "wrong key gave the plain bytes back"

# Failures: a clear message, exit 1 (work) or 2 (usage), the old output kept.
printf 'keep me' > kept.out
expect 1 "$quillmar" cipher encipher --key-file short.txt hello.bin kept.out
grep -q 'at least 24' stderr.txt || fail "short key: message was '$(cat stderr.txt)'"
printf 'abc' > truncated.enc
expect 1 "$quillmar" cipher decipher --key-file key.txt truncated.enc kept.out
grep -q 'too short' stderr.txt || fail "truncated input: message was '$(cat stderr.txt)'"
expect 1 "$quillmar" cipher encipher --key-file key.txt missing.bin kept.out
expect 1 "$quillmar" cipher encipher --key-file missing-key.txt hello.bin kept.out
[ "$(cat kept.out)" = "keep me" ] || fail "a failed run changed the existing output"
expect 2 "$quillmar" cipher encipher hello.bin kept.out
expect 2 "$quillmar" cipher encipher --key 8642097531864209753186420 hello.bin x.out
expect 2 "$quillmar" cipher scramble --key-file key.txt hello.bin x.out
expect 2 "$quillmar" cipher encipher --key-file key.txt hello.bin
expect 0 "$quillmar" cipher --help

# Past what one payload holds: refused before any work from a file (sparse
# here, so nothing is read), and from a pipe as soon as the stream passes it;
# the old output stays either way.
truncate -s 2147483644 big.bin
refuse 1 "more than the 2147483643 bytes that one payload of the cipher can" \
  "$quillmar" cipher encipher --key-file key.txt big.bin kept.out
truncate -s 2147483648 big.enc
refuse 1 "more than the 2147483647 bytes" "$quillmar" cipher decipher --key-file key.txt big.enc kept.out
head -c 2147483650 /dev/zero | "$quillmar" cipher decipher --key-file key.txt - kept.out 2>stderr.txt
[ $? = 1 ] || fail "a piped input past the limit was not refused"
grep -q "cannot decipher standard input: it holds more than" stderr.txt ||
  fail "piped input past the limit: message was '$(cat stderr.txt)'"
[ "$(cat kept.out)" = "keep me" ] || fail "an input past the limit changed the existing output"
rm -f big.bin big.enc

# Many pieces (the verbs stream 1 MiB at a time), an odd length: a file and a
# pipe encipher alike, and decipher back.
head -c 3145731 /dev/urandom > pieces.bin
expect 0 "$quillmar" cipher encipher --key-file key.txt pieces.bin pieces.enc
"$quillmar" cipher encipher --key-file key.txt - piped.enc < pieces.bin || fail "piped encipher"
cmp -s pieces.enc piped.enc || fail "a pipe enciphered other bytes than the file"
expect 0 "$quillmar" cipher decipher --key-file key.txt pieces.enc pieces.dec
cmp -s pieces.bin pieces.dec || fail "many pieces: the round trip changed the bytes"

# Standard streams: data through a pipe, or the key from one (not both at once).
"$quillmar" cipher encipher --key-file key.txt - - < random.bin 2>stderr.txt |
  "$quillmar" cipher decipher --key-file key.txt - piped.dec || fail "cipher through pipes failed"
cmp -s random.bin piped.dec || fail "cipher through pipes changed the bytes"
"$quillmar" cipher encipher --key-file - hello.bin stdin-key.enc < key.txt || fail "key from - failed"
cmp -s stdin-key.enc hello.bin.enc || fail "a key from standard input gave other bytes"
refuse 2 "both be standard input" "$quillmar" cipher encipher --key-file - - x.out

finish "cipher verb"
