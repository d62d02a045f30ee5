#!/bin/sh
# End-to-end test of `quillmar block`: round trips at several levels, the
# checksum's output format, a hand-assembled block, and the failures a user
# can run into (data that does not shrink, damaged or truncated blocks, usage
# errors), none of which may leave a new or partial output file behind or
# change an existing one.
# Usage: block_verb_test.sh QUILLMAR
quillmar="$1"
. "$(dirname "$0")/lib.sh"

numbered_lines 400 > text.txt
head -c 6000 /dev/urandom > random.bin
printf 'abcd' > abcd.txt

# Round trips at the default level and at the ends of the level range.
for level in default 0 4 8 9; do
  if [ "$level" = default ]; then
    expect 0 "$quillmar" block pack text.txt "text.$level.qb"
  else
    expect 0 "$quillmar" block pack --level "$level" text.txt "text.$level.qb"
  fi
  [ "$(wc -c < "text.$level.qb")" -lt "$(wc -c < text.txt)" ] || fail "level $level did not shrink"
  [ "$(head -c 2 "text.$level.qb")" = "JC" ] || fail "level $level: no JC magic"
  expect 0 "$quillmar" block unpack "text.$level.qb" "text.$level.out"
  cmp -s text.txt "text.$level.out" || fail "level $level: round trip changed the bytes"
done

# Checksums as a block header stores them, including the short-file rule.
expect 0 "$quillmar" block checksum abcd.txt
[ "$(cat stdout.txt)" = "0xACA5A6A2" ] || fail "checksum of abcd printed '$(cat stdout.txt)'"
printf 'abcdef' > abcdef.txt
expect 0 "$quillmar" block checksum abcdef.txt
[ "$(cat stdout.txt)" = "0xDFC1C3C2" ] || fail "checksum of abcdef printed '$(cat stdout.txt)'"
printf 'abc' > abc.txt
expect 0 "$quillmar" block checksum abc.txt
[ "$(cat stdout.txt)" = "0x00000000" ] || fail "checksum of abc printed '$(cat stdout.txt)'"

# A hand-assembled block: literal mode 8, the literals a b c d, end token.
printf 'JC\004\000\000\000\242\246\245\254\126\154\330\040\000\000\040\073' > abcd.qb
expect 0 "$quillmar" block unpack abcd.qb abcd.out
cmp -s abcd.txt abcd.out || fail "hand-assembled block unpacked to '$(cat abcd.out)'"

# A pack that gives up: exit 1, a message, no output file.
expect 1 "$quillmar" block pack random.bin random.qb
expect_message "does not get smaller"
[ -e random.qb ] && fail "a pack that gave up left random.qb"
expect 1 "$quillmar" block pack abc.txt abc.qb
[ -e abc.qb ] && fail "a pack of 3 bytes left abc.qb"
: > empty.bin
expect 1 "$quillmar" block pack empty.bin empty.qb
expect_message "empty"
[ -e empty.qb ] && fail "a pack of an empty file left empty.qb"

# Damaged blocks: exit 1, a message, no output file; an existing one kept.
size=$(wc -c < text.4.qb)
head -c $((size - 4)) text.4.qb > truncated.qb
expect 1 "$quillmar" block unpack truncated.qb truncated.out
expect_message "damaged"
[ -e truncated.out ] && fail "a truncated block left output"
# Another checksum in the header: the stream decodes, the check fails.
{ head -c 6 text.4.qb; printf '\001\002\003\004'; tail -c +11 text.4.qb; } > badsum.qb
expect 1 "$quillmar" block unpack badsum.qb badsum.out
expect_message "checksum mismatch"
[ -e badsum.out ] && fail "a checksum mismatch left output"
# Bytes of the stream overwritten in the middle.
{ head -c 40 text.4.qb; printf '\377\377\377\377\377\377\377\377'; tail -c +49 text.4.qb; } > flipped.qb
expect 1 "$quillmar" block unpack flipped.qb flipped.out
[ -e flipped.out ] && fail "a damaged stream left output"
expect 1 "$quillmar" block unpack text.txt notablock.out
expect_message "not a packed block"
# A header that announces 0 bytes, followed by an end token.
printf 'JC\000\000\000\000\000\000\000\000\000\000\000\000' > zero.qb
expect 1 "$quillmar" block unpack zero.qb zero.out
expect_message "holds no data"
[ -e zero.out ] && fail "an empty block left output"
printf 'keep me' > kept.out
expect 1 "$quillmar" block unpack truncated.qb kept.out
[ "$(cat kept.out)" = "keep me" ] || fail "a failed unpack changed the existing output"
expect 1 "$quillmar" block pack random.bin kept.out
[ "$(cat kept.out)" = "keep me" ] || fail "a failed pack changed the existing output"
expect 1 "$quillmar" block unpack missing.qb missing.out
expect 1 "$quillmar" block checksum missing.bin

# Past what one block holds: refused on the size alone, before any work
# (sparse files here, so nothing is read), the old output kept.
truncate -s 4294967288 huge.bin
refuse 1 "more than the 4294967287 bytes that one block can" \
  "$quillmar" block pack huge.bin kept.out
truncate -s 4294967296 huge.qb
refuse 1 "larger than any packed block can be" "$quillmar" block unpack huge.qb kept.out
refuse 1 "larger than any block can hold" "$quillmar" block checksum huge.qb
[ "$(cat kept.out)" = "keep me" ] || fail "an input past the limit changed the existing output"
rm -f huge.bin huge.qb

# A block announcing 3 GiB where memory (address space) is short: the tool
# says it lacks memory, never that the block is damaged.
printf 'JC\000\000\000\300\000\000\000\000\000\000\000\000' > claims-3g.qb
if (ulimit -v 400000 && "$quillmar" --version) >/dev/null 2>&1; then
  (ulimit -v 400000 && exec "$quillmar" block unpack claims-3g.qb claims.out) 2>stderr.txt
  [ $? = 1 ] || fail "an unpack without the memory it needs did not exit 1"
  grep -q "not enough memory" stderr.txt || fail "a lack of memory was said as '$(cat stderr.txt)'"
  grep -q "damaged" stderr.txt && fail "a lack of memory was called damage"
  [ -e claims.out ] && fail "an unpack without memory left output"
else
  echo "SKIP: lack of memory: this build cannot run with a small address space (sanitizers)"
fi

# Far more than the verbs keep in memory at once (they hand back what lies
# behind their work every 16 MiB): through pipes and through files alike.
numbered_lines 1200000 > big.txt
"$quillmar" block pack - - < big.txt > big.qb 2>stderr.txt || fail "pack from a pipe: $(cat stderr.txt)"
expect 0 "$quillmar" block pack big.txt big-file.qb
cmp -s big.qb big-file.qb || fail "a pipe packed other bytes than the file"
"$quillmar" block unpack - - < big.qb > big.out 2>stderr.txt || fail "unpack from a pipe: $(cat stderr.txt)"
cmp -s big.txt big.out || fail "the large round trip changed the bytes"
expect 0 "$quillmar" block checksum big.txt
sum=$(cat stdout.txt)
"$quillmar" block checksum - < big.txt > piped-sum.txt || fail "checksum from a pipe"
[ "$(cat piped-sum.txt)" = "$sum" ] || fail "the checksum of a pipe differs: $(cat piped-sum.txt) != $sum"
rm -f big.txt big.qb big-file.qb big.out

# Usage errors: exit 2.
expect 2 "$quillmar" block
expect 2 "$quillmar" block squeeze text.txt x.qb
expect 2 "$quillmar" block pack text.txt
expect 2 "$quillmar" block unpack text.4.qb
expect 2 "$quillmar" block checksum
expect 2 "$quillmar" block checksum abc.txt abcd.txt
expect 2 "$quillmar" block pack --level 10 text.txt x.qb
expect 2 "$quillmar" block pack --level x text.txt x.qb
expect 2 "$quillmar" block pack --level -1 text.txt x.qb
expect 2 "$quillmar" block unpack --level 3 text.4.qb x.out
expect 2 "$quillmar" block pack --fast text.txt x.qb
[ -e x.qb ] || [ -e x.out ] && fail "a usage error wrote output"
expect 0 "$quillmar" block --help
grep -q 'block pack' stdout.txt || fail "--help does not show the usage"

finish "block verb"
