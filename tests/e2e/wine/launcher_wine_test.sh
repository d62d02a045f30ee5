#!/bin/sh
# End-to-end test of the Windows launcher under Wine, headless under Xvfb, in
# a Wine prefix of its own inside OUTPUT_DIR: packed launchers are started one
# after another (named kernel objects live in the prefix's wineserver) and
# checked for where they extract and run, the switches, the single-instance
# guard, the development-build guard, German and English texts, a damaged
# archive, a damaged payload, an archive changed since its digest was taken,
# a working folder changed since it was filled, a missing program entry, a
# new version over an old folder and the please-wait window in both layouts.
# Message boxes and the window are read back by window_probe.exe, which also
# dismisses the boxes; screenshots of the window and the probe's reports are
# kept in OUTPUT_DIR (everything else too, when a check fails).
#
# Usage: launcher_wine_test.sh LAUNCHER_EXE WINE_PACK HELLO_PROBE_EXE WINDOW_PROBE_EXE OUTPUT_DIR
# Exits 77 (skipped), saying why, when there is no launcher or probe, or
# Wine cannot run programs of the launcher's width here.
set -u
if [ $# -ne 5 ]; then echo "usage: $0 LAUNCHER_EXE WINE_PACK HELLO_PROBE WINDOW_PROBE OUTPUT_DIR" >&2; exit 2; fi
launcher=$1 pack=$2 hello=$3 probe=$4 out=$5
here=$(cd "$(dirname "$0")" && pwd)

. "$here/../../../scripts/wine-lib.sh"
. "$here/../../../scripts/skip-lib.sh"

[ -f "$launcher" ] || skip mingw "no Windows launcher at '$launcher' (not built: no mingw-w64 when configured)"
for file in "$hello" "$probe"; do
  [ -f "$file" ] || skip mingw "no probe program '$file' (no mingw-w64 C compiler when configured)"
done
width=$(pe_width "$launcher")
[ -n "$width" ] || { echo "FAIL: '$launcher' is not a Windows image"; exit 1; }
wine_runs "$width" || skip "$wine_category" "$wine_reason"
for tool in xvfb-run xwd; do
  command -v "$tool" >/dev/null 2>&1 || skip display "$tool is not installed"
done
if [ -z "${QUILLMAR_E2E_UNDER_XVFB:-}" ]; then
  QUILLMAR_E2E_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" sh "$0" "$@"
fi

rm -rf "$out" && mkdir -p "$out" && cd "$out" || exit 1
out=$(pwd)
wine_use "$width" "$out/wineprefix"
# English unless a check asks for German; the locale is read when the
# prefix's wineserver starts.
export LC_ALL=C.UTF-8
unset QUILLMAR_PROBE_SLEEP_MS
wine_prefix_ready || exit 1
trap 'wineserver -k >/dev/null 2>&1' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
echo "the $width-bit launcher under $width-bit Wine"

winpath() { printf 'Z:%s' "$(printf %s "$1" | tr / '\\')"; }
temp="$WINEPREFIX/drive_c/windows/temp"
log="$out/probe.log"
: > "$log"
export QUILLMAR_PROBE_LOG="$(winpath "$log")"
runs() { grep -c '^hello-probe-ran' "$log"; }

# packed NAME PROGRAM FLAGS [SOURCE_PROGRAM [--break-trailer]]: makes NAME.exe,
# a launcher for PROGRAM with the record flags FLAGS, whose archive holds the
# probe program as SOURCE_PROGRAM (default PROGRAM) and a data file.
packed() {
  name=$1 program=$2 flags=$3 source=${4:-$2} extra=${5:-}
  src="$out/src-$name"
  mkdir -p "$src/data"
  cp "$hello" "$src/$source"
  printf 'data of %s\n' "$name" > "$src/data/readme.txt"
  "$pack" "$launcher" "$out/$name.exe" "$program" "$flags" "$src" $extra || fail "packing $name"
}

# launch EXE [ARGS...]: runs a launcher to its end; its exit code must be 0.
# A launcher that waits for a box nobody dismisses is ended after 60 s.
launch() {
  exe=$1; shift
  timeout 60 "$wine" "$out/$exe" "$@"
  code=$?
  [ "$code" = 0 ] || fail "$exe $*: exit code $code"
}

# launch_with_box REPORT EXE [ARGS...]: the same while the probe reads and
# dismisses the message box the launcher shows.
launch_with_box() {
  report=$1; shift
  rm -f "$out/$report"
  "$wine" "$probe" message "$(winpath "$out/$report")" 20000 &
  probe_pid=$!
  launch "$@"
  wait $probe_pid
}

# expect_box REPORT TEXT: the box had our title, TEXT, one OK button and the
# exclamation icon (flags 0x30).
expect_box() {
  report="$out/$1" text=$2
  if [ ! -f "$report" ] || grep -qx none "$report"; then fail "$1: no message box"; return; fi
  grep -qxF 'title= QuillmarPacker' "$report" || fail "$1: title: $(grep '^title=' "$report")"
  grep -qxF "text=$text" "$report" || fail "$1: text: $(grep '^text=' "$report"), wanted $text"
  [ "$(grep -c '^button' "$report")" = 1 ] && grep -q '^button id=1 ' "$report" \
    || fail "$1: buttons: $(grep '^button' "$report" | tr '\n' ' ')"
  grep -q '^icon .*kind=exclamation' "$report" || fail "$1: icon: $(grep '^icon' "$report")"
  pass "$1: \"$text\""
}

# ---- First start, second start, removal -----------------------------------
packed hello hello.exe nnn
user_temp=$(ls -d "$WINEPREFIX"/drive_c/users/*/Temp 2>/dev/null | head -n 1)
scratch_before=$(ls "$user_temp" 2>/dev/null | wc -l)
launch hello.exe
if grep -qxF 'hello-probe-ran cwd=C:\windows\Temp\hello cmd="C:\windows\Temp\hello\hello.exe"' "$log" \
   && [ -f "$temp/hello/data/readme.txt" ] && [ -f "$temp/hello/hello.exe" ]; then
  pass "first start extracts into C:\\windows\\Temp\\hello\\ and runs the program there"
else
  fail "first start: $(cat "$log"); $(ls -R "$temp/hello" 2>&1 | tr '\n' ' ')"
fi
[ "$(ls "$user_temp" 2>/dev/null | wc -l)" = "$scratch_before" ] || fail "scratch copy left in $user_temp"

# An extraction writes every file anew: the same file means none.
inode=$(stat -c %i "$temp/hello/data/readme.txt")
launch hello.exe
if [ "$(runs)" = 2 ] && [ "$(stat -c %i "$temp/hello/data/readme.txt")" = "$inode" ]; then
  pass "second start runs the extracted program without extracting"
else
  fail "second start: runs $(runs), readme $(ls -i "$temp/hello/data" 2>&1)"
fi
# A file of the folder changed since it was filled: the folder is filled again.
printf 'changed\n' > "$temp/hello/data/readme.txt"
launch hello.exe
if [ "$(runs)" = 3 ] && grep -q 'data of hello' "$temp/hello/data/readme.txt"; then
  pass "a changed working folder is filled again before the program runs"
else
  fail "changed working folder: runs $(runs), readme $(cat "$temp/hello/data/readme.txt")"
fi

for switch in /d -D; do
  [ -d "$temp/hello" ] || launch hello.exe
  before=$(runs)
  launch hello.exe "$switch"
  if [ ! -e "$temp/hello" ] && [ "$(runs)" = "$before" ]; then
    pass "\"$switch\" removes the working folder (read-only file included) and runs nothing"
  else
    fail "\"$switch\": $(ls -R "$temp/hello" 2>&1 | tr '\n' ' ')"
  fi
done

# The program exits at once, while the system may still hold its folder for a
# moment: every one of several starts must leave nothing behind.
packed cleaner cleaner.exe nnj
left=0
for attempt in 1 2 3 4 5 6; do
  launch cleaner.exe
  [ -e "$temp/cleaner" ] && left=$((left + 1)) && rm -rf "$temp/cleaner"
done
if [ "$(grep -c 'cwd=C:\\windows\\Temp\\cleaner ' "$log")" = 6 ] && [ "$left" = 0 ]; then
  pass "the delete switch removes the folder after each of 6 runs, read-only output included"
else
  fail "delete switch: the folder stayed after $left of 6 runs"
fi

# An entry whose path in the working folder would pass MAX_PATH cannot be
# written: the extraction is incomplete, so nothing is started and no program
# file stays behind to be trusted by the next start.
long_folder="$out/src-longentry/$(printf '%0120d' 0 | tr 0 a)/$(printf '%0100d' 0 | tr 0 b)"
mkdir -p "$long_folder"
printf 'deep\n' > "$long_folder/$(printf '%030d' 0 | tr 0 c).txt"
packed longentry longentry.exe nnn
before=$(runs)
launch_with_box longentry-en.txt longentry.exe
expect_box longentry-en.txt "The archive cannot be opened!"
if [ "$(runs)" = "$before" ] && [ ! -e "$temp/longentry/longentry.exe" ] \
   && [ -z "$(find "$temp/longentry" -name 'ccc*')" ]; then
  pass "an entry whose path would pass MAX_PATH: nothing started, no program file left"
else
  fail "long entry: runs $before -> $(runs), $(find "$temp/longentry" | tr '\n' ' ')"
fi

# An entry whose path fits the working folder but not the scratch copy below
# the user's temporary folder (which is longer): the program runs, and the
# scratch copy goes whole (Wine made a file past MAX_PATH there by renaming
# it into place, which nothing could remove again).
deep_folder="$out/src-deep/$(printf '%060d' 0 | tr 0 a)/$(printf '%060d' 0 | tr 0 b)/$(printf '%060d' 0 | tr 0 d)"
mkdir -p "$deep_folder"
printf 'deep\n' > "$deep_folder/$(printf '%040d' 0 | tr 0 c).txt"
packed deep deep.exe nnn
before=$(runs)
launch deep.exe
if [ "$(runs)" = $((before + 1)) ] && [ -n "$(find "$temp/deep" -name 'ccc*')" ] \
   && [ "$(ls "$user_temp" 2>/dev/null | wc -l)" = "$scratch_before" ]; then
  pass "an entry whose scratch copy would pass MAX_PATH: extracted and run, no scratch copy left"
else
  fail "deep entry: runs $before -> $(runs), left in the user's Temp: $(ls "$user_temp" | tr '\n' ' ')"
fi

for switch in /p -P /c:12 /C; do
  before=$(runs)
  launch hello.exe "$switch"
  if [ ! -e "$temp/hello" ] && [ "$(runs)" = "$before" ]; then
    pass "\"$switch\" ends at once with nothing extracted"
  else
    fail "\"$switch\" extracted or ran something"
  fi
done

# ---- Single instance ----------------------------------------------------------
packed sleeper sleeper.exe nnn
QUILLMAR_PROBE_SLEEP_MS=6000 timeout 60 "$wine" "$out/sleeper.exe" &
first=$!
waited=0
while ! grep -q 'cwd=C:\\windows\\Temp\\sleeper ' "$log" && [ $waited -lt 300 ]; do
  sleep 0.1; waited=$((waited + 1))
done
before=$(runs)
started=$(date +%s)
launch sleeper.exe /d
launch hello.exe
if [ -f "$temp/sleeper/sleeper.exe" ] && [ ! -e "$temp/hello" ] && [ "$(runs)" = "$before" ] \
   && [ $(( $(date +%s) - started )) -lt 5 ]; then
  pass "launchers started while another waits end at once, silently (also with \"/d\")"
else
  fail "second instance: runs $before -> $(runs), $(ls "$temp" | tr '\n' ' ')"
fi
wait $first
code=$?
[ "$code" = 0 ] || fail "first launcher: exit code $code"
grep -q '^hello-probe-done' "$log" || fail "the first launcher did not wait for its program"

# ---- Messages -------------------------------------------------------------------
# (A name of exactly nine characters, which must not count, has no room for
# ".exe"; the unit tests cover it.)
cp "$out/hello.exe" "$out/KorvandelTool.exe"
launch_with_box dev-en.txt KorvandelTool.exe
expect_box dev-en.txt "The program does not run under IDE!"
[ -e "$temp/hello" ] && fail "the development build extracted"

packed damaged damaged.exe nnn damaged.exe --break-trailer
launch_with_box archive-en.txt damaged.exe
expect_box archive-en.txt "The archive cannot be opened!"
[ -e "$temp/damaged" ] && fail "the damaged archive left $temp/damaged"
# With the splash switch the message comes while the window is up, and the
# window (in front, ours) owns the box.
packed damagedsplash damagedsplash.exe jnn damagedsplash.exe --break-trailer
launch_with_box archive-splash.txt damagedsplash.exe
expect_box archive-splash.txt "The archive cannot be opened!"
grep -qx 'owner=1' "$out/archive-splash.txt" && pass "over the please-wait window, which owns it" \
  || fail "archive message over the window: $(grep '^owner' "$out/archive-splash.txt")"

# An archive without the program's entry: nothing is extracted or started.
packed missing missing.exe nnn present.exe
before=$(runs)
launch_with_box missing-en.txt missing.exe
expect_box missing-en.txt "The archive cannot be opened!"
[ ! -e "$temp/missing" ] && [ "$(runs)" = "$before" ] \
  && pass "an archive without the program's entry extracts and starts nothing" \
  || fail "missing program entry: runs $before -> $(runs), $(ls -R "$temp/missing" 2>&1 | tr '\n' ' ')"

# A damaged payload, of another file or of the program itself: the archive
# message and nothing started (not even the shell's "not found" box); the
# program file is not left behind, so an intact launcher extracts again.
for broken in 'data\readme.txt' brokenpayload.exe; do
  rm -rf "$temp/brokenpayload"
  label=$(printf '%s' "$broken" | tr '\\' /)  # the messages go through echo
  packed brokenpayload brokenpayload.exe nnn brokenpayload.exe "--damage-payload $broken"
  before=$(runs)
  launch_with_box payload-en.txt brokenpayload.exe
  expect_box payload-en.txt "The archive cannot be opened!"
  if [ "$(runs)" = "$before" ] && [ ! -e "$temp/brokenpayload/brokenpayload.exe" ] \
     && ! grep -q '^extra' "$out/payload-en.txt"; then
    pass "a damaged payload ($label) starts nothing and leaves no program file"
  else
    fail "damaged payload ($label): runs $before -> $(runs), $(grep '^extra' "$out/payload-en.txt")," \
      "$(ls -R "$temp/brokenpayload" 2>&1 | tr '\n' ' ')"
  fi
  packed brokenpayload brokenpayload.exe nnn
  launch brokenpayload.exe
  [ "$(runs)" = $((before + 1)) ] && [ -f "$temp/brokenpayload/data/readme.txt" ] \
    && pass "after it an intact launcher extracts again and runs" \
    || fail "after a damaged payload ($label): runs $before -> $(runs)"
done

# The archive digest: an intact archive with its digest runs; one byte
# changed since it was written, where no checksum covers it (a stored
# payload, the stored directory) or where one does (a packed payload), gives
# the archive message with nothing in the working folder (not even the
# folder) and no scratch copy left (the 64-bit launcher makes one while it
# reads the archive). Over a filled folder the copy runs (its files have
# their entries' sizes and times) and nothing is written.
packed digest digest.exe nnn digest.exe "--digest"
before=$(runs)
launch digest.exe
[ "$(runs)" = $((before + 1)) ] && pass "an archive that matches its digest runs" \
  || fail "intact archive with its digest: runs $before -> $(runs)"
for case in 'stored payload:--flip payload:data\readme.txt' \
            'packed payload:--pack data\readme.txt --flip payload:data\readme.txt' \
            'directory:--flip directory'; do
  what=${case%%:*} damage=${case#*:}
  for folder in absent filled; do
    # A byte of the directory may stand for a name, size or time of the copy.
    [ "$folder" = filled ] && [ "$what" = directory ] && continue
    rm -rf "$temp/digestbad"
    packed digestbad digestbad.exe nnn digestbad.exe "--digest"
    [ "$folder" = filled ] && launch digestbad.exe
    # The same files, so the same times: only the archive's bytes differ.
    "$pack" "$launcher" "$out/digestbad.exe" digestbad.exe nnn "$out/src-digestbad" --digest $damage \
      || fail "packing digestbad with $damage"
    # (The program writes its report into the folder; the folder's own files stay.)
    listing=$(ls -lRi --time-style=full-iso "$temp/digestbad/data" "$temp/digestbad/digestbad.exe" 2>/dev/null)
    before=$(runs)
    left=
    if [ "$folder" = filled ]; then
      launch digestbad.exe
      after=$((before + 1))
    else
      in_user_temp=$(ls "$user_temp" 2>/dev/null | wc -l)
      launch_with_box digest-en.txt digestbad.exe
      expect_box digest-en.txt "The archive cannot be opened!"
      after=$before
      [ -e "$temp/digestbad" ] && left="$temp/digestbad"
      [ "$(ls "$user_temp" 2>/dev/null | wc -l)" = "$in_user_temp" ] || left="$left a scratch copy"
    fi
    if [ "$(runs)" = "$after" ] && [ -z "$left" ] \
       && [ "$(ls -lRi --time-style=full-iso "$temp/digestbad/data" "$temp/digestbad/digestbad.exe" 2>/dev/null)" = "$listing" ]; then
      pass "a changed $what (folder $folder): runs $((after - before)), writes nothing"
    else
      fail "changed $what (folder $folder): runs $before -> $(runs), left:${left:- none}, folder $(ls -R "$temp/digestbad" 2>&1 | tr '\n' ' ')"
    fi
  done
done

# A launcher of a new version over the folder of the old one extracts its own
# program and files instead of starting the old program.
packed version version.exe nnn
launch version.exe
mkdir -p "$out/src-version2/data"
cp "$hello" "$out/src-version2/version.exe"
printf 'version two' >> "$out/src-version2/version.exe"
printf 'data of version two\n' > "$out/src-version2/data/readme.txt"
"$pack" "$launcher" "$out/version.exe" version.exe nnn "$out/src-version2" || fail "packing version two"
before=$(runs)
launch version.exe
if [ "$(runs)" = $((before + 1)) ] && cmp -s "$temp/version/version.exe" "$out/src-version2/version.exe" \
   && grep -q 'version two' "$temp/version/data/readme.txt"; then
  pass "a new version's launcher over the old folder extracts and runs the new program"
else
  fail "new version: runs $before -> $(runs), $(cat "$temp/version/data/readme.txt")"
fi
inode=$(stat -c %i "$temp/version/data/readme.txt")
launch version.exe
[ "$(runs)" = $((before + 2)) ] && [ "$(stat -c %i "$temp/version/data/readme.txt")" = "$inode" ] \
  && pass "its next start runs its program without extracting" \
  || fail "new version, second start: runs $(runs), $(ls -i "$temp/version/data" 2>&1)"

# A program that is there but cannot be started: the start message.
mkdir -p "$out/src-unstartable"
printf 'not a program\n' > "$out/src-unstartable/unstartable.exe"
"$pack" "$launcher" "$out/unstartable.exe" unstartable.exe nnn "$out/src-unstartable" \
  || fail "packing unstartable"
launch_with_box start-en.txt unstartable.exe
expect_box start-en.txt "The program cannot become started!"
# The shell may report a failed start in a box of its own first.
grep '^extra' "$out/start-en.txt" | sed 's/^/  (the shell said) /'
[ -f "$temp/unstartable/unstartable.exe" ] \
  && pass "a program that cannot be started keeps the extracted files" \
  || fail "unstartable program: files gone"

wineserver -k; wineserver -w 2>/dev/null
export LC_ALL=de_DE.UTF-8
launch_with_box dev-de.txt KorvandelTool.exe
expect_box dev-de.txt 'Das Programm ist in der IDE nicht lauff\xE4hig!'
launch_with_box archive-de.txt damaged.exe
expect_box archive-de.txt 'Das Archiv kann nicht ge\xF6ffnet werden!'
launch_with_box start-de.txt unstartable.exe
expect_box start-de.txt 'Das Programm kann nicht gestartet werden!'

# ---- The please-wait window ----------------------------------------------------
# splash NAME FLAGS REPORT: starts NAME.exe, holds its window on screen while
# the probe reads it, takes a screenshot and lets the launcher go on.
splash() {
  name=$1 flags=$2 report="$out/$3"
  # Enough to extract that the window is still up after the probe's wait
  # (which lets the launcher run 250 ms and more on a loaded machine), also
  # with a fast disk cache: a large file, and many small ones, each of which
  # costs Wine file calls however fast the launcher writes.
  mkdir -p "$out/src-$name"
  head -c 134217728 /dev/urandom > "$out/src-$name/bulk.bin"
  for folder in $(seq 1 30); do
    mkdir -p "$out/src-$name/many/$folder"
    for file in $(seq 1 100); do echo "$folder/$file" > "$out/src-$name/many/$folder/$file.txt"; done
  done
  packed "$name" "$name.exe" "$flags"
  rm -f "$report" "$out/go"
  "$wine" "$probe" splash "$(winpath "$report")" "$(winpath "$out/go")" 20000 &
  probe_pid=$!
  timeout 60 "$wine" "$out/$name.exe" &
  launcher_pid=$!
  waited=0
  while [ ! -f "$report" ] && [ $waited -lt 400 ]; do sleep 0.05; waited=$((waited + 1)); done
  xwd -root -silent > "$out/$name.xwd" 2>/dev/null \
    && python3 "$here/xwd_to_png.py" "$out/$name.xwd" "$out/$name.png" && rm -f "$out/$name.xwd"
  touch "$out/go"
  wait $probe_pid
  wait $launcher_pid
  code=$?
  [ "$code" = 0 ] || fail "$name: exit code $code"
  grep -q "cwd=C:\\\\windows\\\\Temp\\\\$name " "$log" || fail "$name: the program did not run"
}

# control REPORT ID LEFT TOP WIDTH HEIGHT TEXT
control() {
  grep -qxF "control id=$2 class=Static left=$3 top=$4 width=$5 height=$6 $7" "$out/$1" \
    || fail "$1: control $2: $(grep "^control id=$2 " "$out/$1")"
}

# window REPORT LEFT TOP HEIGHT CONTROLS WHAT: the window's place and size and
# its number of controls.
window() {
  if grep -q "^window left=$2 top=$3 width=300 height=$4 " "$out/$1" \
     && [ "$(grep -c '^control' "$out/$1")" = "$5" ]; then
    pass "$6 window at ($2,$3), 300 x $4, $5 controls"
  else
    fail "$6 window: $(head -n 1 "$out/$1"), $(grep -c '^control' "$out/$1") controls"
  fi
}

splash small jnn splash-small.txt
window splash-small.txt 362 334 100 3 "small (German)"
control splash-small.txt 1 0 20 300 20 'style=0x50020001 text=>>> Bitte etwas Geduld <<<'
control splash-small.txt 2 0 40 300 20 'style=0x50020001 text=small.exe'
control splash-small.txt 3 0 60 300 20 'style=0x50020001 text=     wird gestartet.....'

wineserver -k; wineserver -w 2>/dev/null
export LC_ALL=C.UTF-8
splash tall jjn splash-tall.txt
window splash-tall.txt 362 309 150 4 "tall (English)"
control splash-tall.txt 1 0 20 300 20 'style=0x50020001 text=>>> Please wait a moment <<<'
control splash-tall.txt 2 0 90 300 20 'style=0x50020001 text=tall.exe'
control splash-tall.txt 3 0 110 300 20 'style=0x50020001 text=     will be started.....'
control splash-tall.txt 4 134 50 32 32 'style=0x50000103 text='
for report in splash-small.txt splash-tall.txt; do
  # WS_POPUP | WS_VISIBLE, no caption or border, not topmost; painted, and
  # still up after the close request the probe sent.
  grep -q '^window .* style=0x9[04]000000 exstyle=0x00000000$' "$out/$report" \
    || fail "$report: styles: $(head -n 1 "$out/$report")"
  grep -qx 'held=1 painted=1' "$out/$report" || fail "$report: $(grep '^held' "$out/$report")"
  grep -qx 'title=' "$out/$report" || fail "$report: the window has a title"
done
[ -f "$out/small.png" ] && [ -f "$out/tall.png" ] && pass "screenshots: $out/small.png $out/tall.png" \
  || fail "no screenshots"

echo "$failures failure(s)"
if [ "$failures" = 0 ]; then
  # Keep the reports and screenshots; the prefix and the launchers are large.
  wineserver -k >/dev/null 2>&1; wineserver -w 2>/dev/null
  rm -rf "$WINEPREFIX" "$out"/src-* "$out"/*.exe
fi
[ "$failures" = 0 ]
