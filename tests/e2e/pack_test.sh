#!/bin/sh
# End-to-end test of `quillmar pack` and `quillmar settings`: the example
# program packed for the host and run natively, packed for both Windows
# launchers and read back without running them (each when it lies beside the
# tool), the already-extracted start, the removal, a launcher whose switches
# `settings` rewrote, a packed launcher given as --stub to a second pack, and
# the refusals with their messages and exit codes. The Windows launchers it
# writes run under Wine in pack_wine_test.sh.
# Usage: pack_test.sh QUILLMAR HOST_EXAMPLE_FOLDER
quillmar="$1"
host_example="$2"
. "$(dirname "$0")/lib.sh"

# Program folders: the example, and a second version of it with another message.
cp -R "$host_example" v1
cp -R "$host_example" v2
echo "second version" > v2/message.txt

# ---- Host launcher ------------------------------------------------------------
# Fresh launchers (beside the tool) hold the default record exactly once.
default_record="Tolvaspin.exe                                     nnn"
tools="$(dirname "$quillmar")"
for launcher in "$tools/quillmar-launcher" "$tools/launcher.exe" "$tools/launcher64.exe"; do
  [ -f "$launcher" ] || continue
  count=$(grep -o -a -F "$default_record" "$launcher" | wc -l)
  [ "$count" -eq 1 ] || fail "$launcher holds the default record $count times"
done

# A private runtime folder of the test's own: working folders and the
# single-instance lock stay apart from every other test.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
working="$XDG_RUNTIME_DIR/quillmar/hello"
export QUILLMAR_HELLO_LOG="$work/hello.log"
run_host() { rm -f "$QUILLMAR_HELLO_LOG"; expect 0 "$@"; }

# The program is packed last, after files whose names sort behind it.
echo z > v1/zzz.txt
mkdir v1/empty
expect 0 "$quillmar" pack v1 -o hello-host --program hello --target host -q
[ -x hello-host ] || fail "the host launcher is not executable"
expect 0 "$quillmar" list hello-host
last=$(grep -E '^ +[0-9]+ ' stdout.txt | tail -n 1)
case "$last" in *" hello") ;; *) fail "the program is not the last entry: $last" ;; esac
run_host ./hello-host
contains "$QUILLMAR_HELLO_LOG" "Hello from a packed program!"
contains "$QUILLMAR_HELLO_LOG" "I run in: $(pwd -P)"  # the caller's folder
contains "$QUILLMAR_HELLO_LOG" "message.txt: This line was packed"
[ -f "$working/message.txt" ] || fail "message.txt was not extracted"
[ -d "$working/empty" ] || fail "the empty folder was not extracted"

# Already extracted: the copy in the working folder runs, nothing is extracted
# (an extraction writes every file anew).
inode=$(stat -c %i "$working/message.txt")
run_host ./hello-host
[ "$(stat -c %i "$working/message.txt")" = "$inode" ] || fail "an intact folder was extracted again"
# A file changed since the folder was filled: the folder is filled again.
echo "changed in place" > "$working/message.txt"
run_host ./hello-host
contains "$QUILLMAR_HELLO_LOG" "message.txt: This line was packed"

# --launcher-remove removes the working folder and starts nothing.
run_host ./hello-host --launcher-remove
[ -e "$working" ] && fail "--launcher-remove left the working folder"
[ -e "$QUILLMAR_HELLO_LOG" ] && fail "--launcher-remove started the program"

# settings: shows the record; rewritten, the launcher follows the new switch.
expect 0 "$quillmar" settings hello-host
contains stdout.txt "delete after run: no"
expect 0 "$quillmar" settings hello-host --delete-after-run
contains stdout.txt "delete after run: yes"
[ -x hello-host ] || fail "settings lost the launcher's permission to run"
run_host ./hello-host
contains "$QUILLMAR_HELLO_LOG" "message.txt: This line was packed"
[ -e "$working" ] && fail "the rewritten launcher left its working folder"

# A packed launcher as the stub: its archive is replaced, not kept inside;
# its settings are kept unless given.
expect 0 "$quillmar" pack v2 -o fresh-host --program hello --target host -q
expect 0 "$quillmar" pack v2 -o repacked-host --program hello --stub hello-host -q
[ "$(size_of repacked-host)" -le "$(size_of fresh-host)" ] ||
  fail "repacking grew the launcher: $(size_of repacked-host) > $(size_of fresh-host)"
run_host ./repacked-host
contains "$QUILLMAR_HELLO_LOG" "message.txt: second version"
expect 0 "$quillmar" settings repacked-host
contains stdout.txt "delete after run: yes"  # kept from the stub, as no switch was given
expect 0 "$quillmar" pack v2 -o repacked-host --stub hello-host --keep-after-run -q
expect 0 "$quillmar" settings repacked-host
contains stdout.txt "program:          hello"  # kept, though not given
contains stdout.txt "delete after run: no"

# ---- Refusals -------------------------------------------------------------------
long=$(printf '%051d' 0)
cp v1/hello "v1/$long"
mkdir -p v1/sub
echo "old" > existing
refuse 1 "not a file at the top" "$quillmar" pack v1 -o out --program missing --target host
refuse 2 "without a folder part" "$quillmar" pack v1 -o out --program sub/hello --target host
refuse 1 "not a file at the top" "$quillmar" pack v1 -o out --program sub --target host
refuse 2 "at most 50" "$quillmar" pack v1 -o out --program "$long" --target host
refuse 2 "inside SOURCE_DIR" "$quillmar" pack v1 -o v1/out --program hello --target host
refuse 2 "inside SOURCE_DIR" "$quillmar" pack v1 -o v1/sub/out --program hello --target host
refuse 2 "inside SOURCE_DIR" "$quillmar" pack v1 -o "$work/v1" --program hello --target host
refuse 1 "cannot be used as a launcher" "$quillmar" pack v1 -o existing --program hello --stub v1/message.txt
refuse 2 "not one for --target win32" "$quillmar" pack v1 -o out --program hello --stub hello-host --target win32
refuse 2 "from 0 to 9" "$quillmar" pack v1 -o out --program hello --target host --level 12
refuse 2 "win32, win64 or host" "$quillmar" pack v1 -o out --program hello --target mac
refuse 2 "not one for --target win64" "$quillmar" pack v1 -o out --program hello --stub hello-host --target win64
refuse 2 "with --program" "$quillmar" pack v1 -o out --target host
refuse 1 "is not a folder" "$quillmar" pack v1/hello -o out --program hello --target host
refuse 1 "is a folder" "$quillmar" pack v1 -o v2 --program hello --target host
refuse 1 "is not a launcher; not replaced" "$quillmar" pack v1 -o existing --program hello --target host
[ "$(cat existing)" = "old" ] || fail "a refused pack changed the existing output"
[ -e out ] && fail "a refused pack wrote its output"
ls ./*quillmar-* ./.quillmar-* >/dev/null 2>&1 && fail "a pack left temporary files: $(ls -A | grep quillmar-)"
# With --force a file that is no launcher is replaced.
cp existing forced
expect 0 "$quillmar" pack v1 -o forced --program hello --target host --force -q
expect 0 "$quillmar" settings forced
contains stdout.txt hello
refuse 1 "not a launcher" "$quillmar" settings v1/message.txt
refuse 1 "not a launcher" "$quillmar" settings v1/hello
refuse 2 "contradict" "$quillmar" settings hello-host --splash --no-splash
refuse 1 "holds no file" "$quillmar" settings hello-host --program other
refuse 2 "at most 50" "$quillmar" settings hello-host --program "$long"
expect 0 "$quillmar" settings hello-host
contains stdout.txt "program:          hello"

# ---- Both Windows launchers, read back without running them ----------------------
# What each one packs: its own kind of image with the record and the archive
# behind it, shown by settings and kept by a settings change and a repack.
mkdir wp
printf 'MZ' > wp/hello.exe
echo "packed for Windows" > wp/message.txt
check_windows_pack() {
  bits=${1#win}
  expect 0 "$quillmar" pack wp -o "w$bits.exe" --program hello.exe --target "$1"
  contains stdout.txt "($bits-bit Windows launcher, "
  expect_image_form "w$bits.exe" "$1"
  expect 0 "$quillmar" settings "w$bits.exe"
  contains stdout.txt "launcher:         Windows ($bits-bit)"
  contains stdout.txt "archive:          from offset $(size_of "$tools/$launcher_file")"
  expect 0 "$quillmar" extract "w$bits.exe" -C "out$bits"
  cmp -s "out$bits/message.txt" wp/message.txt || fail "$1: message.txt differs"
  expect 0 "$quillmar" settings "w$bits.exe" --splash --delete-after-run -q
  expect_image_form "w$bits.exe" "$1"
  expect 0 "$quillmar" test "w$bits.exe"
  # A packed launcher as the stub, without --target: it says which one it is.
  expect 0 "$quillmar" pack wp -o "re$bits.exe" --stub "w$bits.exe"
  contains stdout.txt "($bits-bit Windows launcher, "
  [ "$(size_of "re$bits.exe")" = "$(size_of "w$bits.exe")" ] ||
    fail "$1: repacking changed the size: $(size_of "re$bits.exe") != $(size_of "w$bits.exe")"
  expect 0 "$quillmar" settings "re$bits.exe"
  contains stdout.txt "launcher:         Windows ($bits-bit)"
  contains stdout.txt "delete after run: yes"
  # attach writes an archive behind the bare launcher the same way; the bare
  # launcher names a program of its own, which wp.qar lacks, so it is forced
  # and the settings then name the archive's program.
  [ -f wp.qar ] || expect 0 "$quillmar" create wp.qar wp -q
  refuse 1 "holds no file 'Tolvaspin.exe'" "$quillmar" attach "$tools/$launcher_file" wp.qar \
    -o "att$bits.exe"
  expect 0 "$quillmar" attach --force "$tools/$launcher_file" wp.qar -o "att$bits.exe" -q
  expect 0 "$quillmar" settings "att$bits.exe" --program hello.exe
  contains stdout.txt "launcher:         Windows ($bits-bit)"
  contains stdout.txt "archive:          from offset $(size_of "$tools/$launcher_file")"
  expect_image_form "att$bits.exe" "$1"
  # A certificate table entry that names the archive's own last bytes: a
  # cut there would lose the archive, so the signature is not removed.
  pe=$(od -An -tu4 -j60 -N4 "w$bits.exe" | tr -d ' ')
  entry=$((pe + 24 + (bits == 32 ? 96 : 112) + 4 * 8))
  size=$(size_of "w$bits.exe")
  claimed=$((size - 64))
  cp "w$bits.exe" forged.exe
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o\\100\\000\\000\\000' $((claimed & 255)) \
    $((claimed >> 8 & 255)) $((claimed >> 16 & 255)) $((claimed >> 24)))" |
    dd of=forged.exe bs=1 seek="$entry" conv=notrunc 2>/dev/null
  cp forged.exe forged-before.exe
  refuse 1 "names the end of its archive; it is unchanged" \
    "$quillmar" settings forged.exe --strip-signature --splash
  cmp -s forged.exe forged-before.exe || fail "$1: a refused strip changed the launcher"
}
each_windows_launcher check_windows_pack
# A stub of one width is refused for the other.
if [ -f w32.exe ] && [ -f w64.exe ]; then
  refuse 2 "is a 32-bit Windows launcher, not one for --target win64" \
    "$quillmar" pack wp -o out.exe --stub w32.exe --target win64
  refuse 2 "is a 64-bit Windows launcher, not one for --target win32" \
    "$quillmar" pack wp -o out.exe --stub w64.exe --target win32
  [ -e out.exe ] && fail "a refused pack wrote its launcher"
fi

finish pack_test
