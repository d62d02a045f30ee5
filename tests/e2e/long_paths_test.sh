#!/bin/sh
# End-to-end test of Windows' path limit in `pack` and `test --windows`: a
# path that just fits the working folder C:\Windows\Temp\Tool\ packs (with a
# warning for the scratch copy below the user's temporary folder), one a
# character longer, or an empty folder past the folder limit, is refused by
# name and by how much, and written only with --allow-long-paths; `test
# --windows` names the same entries in a launcher and, against the longest
# working folder, in an archive alone; the host launcher has no such limit.
# Usage: long_paths_test.sh QUILLMAR
quillmar="$1"
. "$(dirname "$0")/lib.sh"

# Folder names of 100 characters: C:\Windows\Temp\Tool\ (21) + 100 + 1 +
# 100 + 1 + 37 characters + the terminating zero = 261.
a=$(printf 'a%.0s' $(seq 100))
b=$(printf 'b%.0s' $(seq 100))
fits=$(printf 'f%.0s' $(seq 36))
mkdir -p fits/$a/$b long/$a/$b folder/$a
for tree in fits long folder; do printf 'MZ' > $tree/Tool.exe; done
echo x > fits/$a/$b/$fits
echo x > long/$a/$b/${fits}g
# An empty folder: 21 + 100 + 1 + 126 + the terminating zero = 249, one past
# the 248 of a folder.
mkdir folder/$a/$(printf 'e%.0s' $(seq 126))

windows_paths() {
  target=$1
  expect 0 "$quillmar" pack fits -o fits.exe --program Tool.exe --target "$target" -q
  grep -q "warning: '$a/$b/$fits': may be 53 characters too long for Windows in C:.Users.<user>.AppData.Local.Temp.31122027-235959-999.test.:" stderr.txt ||
    fail "$target: no warning for the scratch copy: $(cat stderr.txt)"
  contains stderr.txt "the user's temporary folder was assumed C:\\Users\\<user>\\AppData\\Local\\Temp\\"
  expect 0 "$quillmar" test --windows -q fits.exe

  rm -f long.exe
  refuse 1 "'$a/$b/${fits}g': 1 character too long for Windows in C:.Windows.Temp.Tool.: its path there would have 261 characters" \
    "$quillmar" pack long -o long.exe --program Tool.exe --target "$target" -q
  contains stderr.txt "the launcher was not written: 1 of its paths would pass Windows' limit"
  contains stderr.txt "--allow-long-paths"
  [ -e long.exe ] && fail "$target: a refused pack wrote its launcher"

  refuse 1 "its folder '$a/e*' would have 249 characters with the terminating zero, of the 248" \
    "$quillmar" pack folder -o folder.exe --program Tool.exe --target "$target" -q

  expect 0 "$quillmar" pack long -o long.exe --program Tool.exe --target "$target" -q --allow-long-paths
  contains stderr.txt "warning: '$a/$b/${fits}g': 1 character too long for Windows"
  expect 1 "$quillmar" test --windows long.exe
  grep -q "^ *0  WINDOWS   $a/$b/${fits}g: 1 character too long for Windows in C:.Windows.Temp.Tool.:" stdout.txt ||
    fail "$target: test --windows does not name the long path: $(cat stdout.txt)"
  contains stdout.txt "1 Windows could not extract"
  contains stderr.txt "long.exe: 1 entry that a Windows launcher could not extract"
  # Without --windows the launcher is sound.
  expect 0 "$quillmar" test -q long.exe
}
each_windows_launcher windows_paths

# The host launcher works on paths of any length.
printf '#!/bin/sh\n' > long/tool
expect 0 "$quillmar" pack long -o long.run --program tool --target host -q
[ -s stderr.txt ] && fail "the host pack said: $(cat stderr.txt)"

# An archive alone: measured in the working folder of the longest name a
# program gives (46 characters), so the path that fits Tool\ passes by 42;
# names Windows cannot create are named too. The JSON document lists both.
echo x > fits/con.txt
expect 0 "$quillmar" create alone.qar fits -q
expect 1 "$quillmar" test --windows alone.qar
contains stdout.txt "$a/$b/$fits: 42 characters too long for Windows in C:\\Windows\\Temp\\<program name of 46 characters>\\"
grep -q "WINDOWS   con.txt: " stdout.txt || fail "test --windows does not name con.txt: $(cat stdout.txt)"
expect 1 "$quillmar" test --windows --json alone.qar
python3 - stdout.txt <<'END' || fail "the JSON document lacks the Windows problems: $(cat stdout.txt)"
import json, sys
problems = json.load(open(sys.argv[1]))["windows"]
assert sorted(p["name"].split("/")[-1][:4] for p in problems) == ["con.", "ffff"], problems
END
# Patterns choose what is checked.
expect 0 "$quillmar" test --windows -q alone.qar Tool.exe

finish long_paths_test
