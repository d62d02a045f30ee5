#!/bin/sh
# End-to-end test of signed Windows launchers, the 32-bit and the 64-bit one
# (each when it lies beside the tool): a packed launcher signed with
# osslsigncode and a certificate made here with openssl verifies, lists,
# tests and extracts like the unsigned one, refuses setting changes unless
# the signature is stripped (which gives back the unsigned file byte for
# byte), serves as a --stub with its signature dropped, and fails
# verification once a byte of its archive is changed. Signed launchers run
# under Wine in pack_wine_test.sh.
# Usage: signing_test.sh QUILLMAR WINDOWS_EXAMPLE_FOLDER
# Skipped, saying why, without the Windows example, osslsigncode or openssl.
quillmar="$1"
windows_example="$2"
. "$(dirname "$0")/lib.sh"
skip_without signing osslsigncode openssl
[ -n "$windows_example" ] && [ -f "$windows_example/hello.exe" ] ||
  skip mingw "no Windows example program (no mingw-w64 when configured)"

# A self-signed code-signing certificate, made for this run only.
expect 0 openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=Quillmar test signer" -addext "extendedKeyUsage=codeSigning"
sign() {
  expect 0 osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n "hello" \
    -in "$1" -out "$2"
}
verify() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >verify.txt 2>&1; }
# same_but_checksum A B: the files differ at most in the PE checksum field,
# which sits 88 bytes after the PE header (whose offset is at 0x3C) in PE32
# and PE32+ images alike.
same_but_checksum() {
  pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  cmp -l "$1" "$2" >diff.txt 2>/dev/null
  [ "$(size_of "$1")" = "$(size_of "$2")" ] &&
    awk -v lo=$((pe + 89)) -v hi=$((pe + 92)) '$1 < lo || $1 > hi { bad = 1 } END { exit bad }' diff.txt
}

# check_signing TARGET: the checks below on the launcher of --target TARGET,
# in a folder of its own named after it.
check_signing() {
  mkdir "$1" && cd "$1" || return
  cp -R "$windows_example" program
  expect 0 "$quillmar" pack program -o hello.exe --program hello.exe --target "$1" -q

  sign hello.exe signed.exe
  verify signed.exe || fail "osslsigncode does not verify the signed launcher: $(cat verify.txt)"
  [ "$(size_of signed.exe)" -gt "$(size_of hello.exe)" ] || fail "signing added nothing"

  # The tool reads the signed launcher as it read the unsigned one.
  expect 0 "$quillmar" settings signed.exe
  contains stdout.txt "launcher:         Windows (${1#win}-bit)"
  contains stdout.txt "program:          hello.exe"
  contains stdout.txt "-byte certificate table (not verified)"
  expect 0 "$quillmar" settings hello.exe
  contains stdout.txt "signature:        none"
  expect 0 "$quillmar" list signed.exe
  contains stdout.txt "hello.exe"
  contains stdout.txt "message.txt"
  expect 0 "$quillmar" test signed.exe
  expect 0 "$quillmar" extract signed.exe -C out
  cmp -s out/hello.exe program/hello.exe || fail "extracted hello.exe differs"
  cmp -s out/message.txt program/message.txt || fail "extracted message.txt differs"

  # Settings change only before signing, or with the signature removed.
  cp signed.exe kept.exe
  refuse 1 "change the settings before signing" "$quillmar" settings kept.exe --splash
  cmp -s kept.exe signed.exe || fail "a refused change altered the signed launcher"
  # So do its archive's entries: a rewrite would leave a signature that no
  # longer verifies, its table entry pointing past the file's end.
  expect 0 "$quillmar" create extra.qar program/message.txt -q
  refuse 1 "is signed, and removing entries would break" "$quillmar" remove kept.exe message.txt
  refuse 1 "is signed, and rekeying" "$quillmar" rekey kept.exe --new-key-file "$work/key.pem" --force
  refuse 1 "is signed, and attaching" "$quillmar" attach kept.exe extra.qar -o attached.exe
  contains stderr.txt "--strip-signature"
  cmp -s kept.exe signed.exe || fail "a refused rewrite altered the signed launcher"
  [ -e attached.exe ] && fail "a refused attach wrote its output"
  cp signed.exe stripped.exe
  expect 0 "$quillmar" settings stripped.exe --strip-signature
  contains stdout.txt "signature:        none"
  same_but_checksum stripped.exe hello.exe ||
    fail "stripping the signature did not give back the unsigned file"
  verify stripped.exe && fail "osslsigncode verifies a launcher whose signature was removed"
  cp signed.exe resigned.exe
  expect 0 "$quillmar" settings resigned.exe --strip-signature --splash --large-splash
  contains stdout.txt "splash:           yes"
  sign resigned.exe resigned-signed.exe
  verify resigned-signed.exe || fail "a launcher changed after stripping does not sign again"

  # A signed launcher as the stub of another pack: the new one is unsigned.
  expect 0 "$quillmar" pack program -o repacked.exe --program hello.exe --stub signed.exe -q
  contains stderr.txt "is signed; the new launcher is not"
  same_but_checksum repacked.exe hello.exe || fail "packing with a signed stub differs from a fresh pack"

  # The signature covers the archive, stored payloads too (they carry no
  # checksum of their own): one changed byte of the stored message.txt and
  # verification fails.
  expect 0 "$quillmar" settings signed.exe
  start=$(sed -n 's/^archive: *from offset //p' stdout.txt)
  cp signed.exe tampered.exe
  printf 'X' | dd of=tampered.exe bs=1 seek=$((start + 3)) conv=notrunc 2>/dev/null
  cmp -s tampered.exe signed.exe && fail "the byte was not changed"
  verify tampered.exe && fail "osslsigncode verifies a launcher whose archive was changed"
  # The digest the launcher records covers the stored entry, which carries no
  # checksum of its own: test refuses the change (and the launcher would too).
  expect 0 "$quillmar" test signed.exe
  contains stdout.txt "archive digest: matches"
  expect 1 "$quillmar" test tampered.exe
  contains stdout.txt "archive digest: DAMAGED, differs"
  expect_message "does not match its launcher's digest"
  expect 0 "$quillmar" extract tampered.exe -C tampered
  cmp -s tampered/message.txt program/message.txt && fail "the changed byte is not in message.txt"

  cd "$work" || exit 1
}

each_windows_launcher check_signing


finish signing_test
