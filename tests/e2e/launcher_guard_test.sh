#!/bin/sh
# End-to-end test of what the tool refuses to do to a launcher unless forced:
# remove its program entry, give it a keyed archive by rekey or attach, attach
# an archive without its program or with STUB and ARCHIVE swapped; the
# warning for --large-splash without --splash; and, for the Windows launcher,
# names Windows cannot create and names that differ only in letter case,
# each reported by name (as is a name without a Windows-1252 form).
# Usage: launcher_guard_test.sh QUILLMAR
quillmar="$1"
. "$(dirname "$0")/lib.sh"
printf '%032d' 1 > new.key

mkdir src
printf '#!/bin/sh\necho run\n' > src/prog
echo data > src/data.txt
expect 0 "$quillmar" pack src -o launcher --program prog --target host -q
cp launcher original

# ---- Removing the program entry ------------------------------------------------
# pack puts the program last: entry 0 is data.txt, entry 1 the program.
expect 0 "$quillmar" list launcher
contains stdout.txt data.txt
program=1 data=0
refuse 1 "is the program the launcher" "$quillmar" remove launcher "$program"
cmp -s launcher original || fail "a refused remove changed the launcher"
expect 0 "$quillmar" remove launcher "$data"
expect 0 "$quillmar" remove --force original "$program"

# ---- A keyed archive for a launcher ----------------------------------------------
cp launcher before-rekey
refuse 1 "cannot open a keyed archive" "$quillmar" rekey launcher --new-key-file new.key
cmp -s launcher before-rekey || fail "a refused rekey changed the launcher"
expect 0 "$quillmar" rekey --force launcher --new-key-file new.key
expect 0 "$quillmar" rekey launcher --key-file new.key --no-key

expect 0 "$quillmar" create -q keyed.qar --key-file new.key src/data.txt
cp launcher before-attach
refuse 1 "cannot open the keyed archive" "$quillmar" attach launcher keyed.qar --key-file new.key
refuse 1 "cannot open the keyed archive" "$quillmar" attach launcher keyed.qar --key-file new.key -o copy
cmp -s launcher before-attach || fail "a refused attach changed the launcher"
[ -e copy ] && fail "a refused attach wrote its output"
expect 0 "$quillmar" attach --force launcher keyed.qar --key-file new.key -o copy

# ---- attach: an archive without the program, STUB and ARCHIVE swapped ---------
expect 0 "$quillmar" create -q noprog.qar src/data.txt
cp noprog.qar noprog.before
cp launcher launcher.before
rm -f copy
# args | what the refusal says
while IFS='|' read -r args says; do
  # shellcheck disable=SC2086  # the arguments split at blanks on purpose
  refuse 1 "$says" "$quillmar" attach $args
  grep -qF -- "--force attaches it" stderr.txt || fail "attach $args does not name --force"
done <<'CASES'
launcher noprog.qar -o copy|holds no file 'prog' at its top, the program the launcher 'launcher' starts
launcher noprog.qar|holds no file 'prog'
noprog.qar launcher -o copy|the stub 'noprog.qar' is an archive, not a program (were STUB and ARCHIVE swapped?)
noprog.qar launcher|is an archive, not a program
CASES
cmp -s launcher launcher.before || fail "a refused attach changed the launcher"
cmp -s noprog.qar noprog.before || fail "a refused attach changed the archive"
[ -e copy ] && fail "a refused attach wrote its output"
# Forced, it does what it is told: such a launcher finds no program.
expect 0 "$quillmar" attach --force launcher noprog.qar -o copy
expect 127 ./copy
expect 0 "$quillmar" attach --force noprog.qar launcher -o swapped
# An archive with the program, behind a bare launcher named for it, is attached.
expect 0 "$quillmar" create -q withprog.qar src
expect 0 "$quillmar" attach launcher withprog.qar -o again
expect 0 ./again
contains stdout.txt run

# ---- Names ---------------------------------------------------------------------
# Names an archive cannot hold, each refused with its own reason and all of
# them in one run: by pack (which writes nothing) and by create (which writes
# the rest and exits 1).
mkdir unicode
cp src/prog unicode/prog
snow="snow$(printf '\342\230\203')"
latin1="caf$(printf '\351')"
echo a > "unicode/$snow"
echo b > 'unicode/back\slash'
echo c > "unicode/$latin1"
mkdir "unicode/dir-$snow"
echo d > "unicode/dir-$snow/inside.txt"
# name | reason
names_refused() {
  while IFS='|' read -r name reason; do
    grep -qF -- "$name': $reason; not archived" stderr.txt ||
      fail "$1 did not refuse '$name' for '$reason': $(cat stderr.txt)"
  done <<NAMES
$snow|'$(printf '\342\230\203')' (U+2603) has no Windows-1252 form
back\\slash|the name holds '\\', which an archive reads as the separator between folders
$latin1|the name is not valid UTF-8 text
dir-$snow/|'$(printf '\342\230\203')' (U+2603) has no Windows-1252 form
NAMES
}
refuse 1 "names in the folder cannot be stored in an archive" \
  "$quillmar" pack unicode -o u --program prog --target host
names_refused pack
grep -q "could not be read whole" stderr.txt && fail "an unrepresentable name was reported as a read failure"
[ -e u ] && fail "a refused pack wrote its launcher"
expect 1 "$quillmar" create u.qar unicode
names_refused create
expect 0 "$quillmar" list -q u.qar
[ "$(wc -l < stdout.txt)" = 1 ] || fail "create kept more than the program: $(cat stdout.txt)"

if [ -f "$(dirname "$quillmar")/launcher.exe" ]; then
  mkdir win
  echo program > win/setup.exe
  expect 0 "$quillmar" pack win -o w.exe --program setup.exe --large-splash -q
  contains stderr.txt "without"
  mkdir -p win/sub
  echo a > win/Readme.txt
  echo b > win/README.TXT
  echo c > win/sub/CON.txt
  echo d > 'win/what?'
  echo e > 'win/dot.'
  refuse 1 "Windows cannot extract 4 of the names" "$quillmar" pack win -o bad.exe --program setup.exe
  contains stderr.txt "only in letter case"
  contains stderr.txt "device name"
  contains stderr.txt "'?'"
  contains stderr.txt "dot or blank"
  [ -e bad.exe ] && fail "a refused pack wrote its launcher"
  # The host launcher extracts on a case-sensitive system: the names are fine there.
  cp src/prog win/prog
  expect 0 "$quillmar" pack win -o w-host --program prog --target host -q
fi

finish launcher_guard_test
