#!/bin/sh
# End-to-end test of the Windows launchers that `quillmar pack` and
# `quillmar settings` write, of one width, run under Wine of that width: the
# example program packed and started, a launcher whose switches `settings`
# rewrote (its working folder gone after the run), a packed launcher given
# as --stub to a second pack, which runs the new version, one whose longest
# path just fits Windows' limit, a signed launcher
# and a branded one (icon and version resource), signed: each starts its
# program. The same launchers' files are checked without Wine by
# pack_test.sh, signing_test.sh and branding_test.sh.
# Usage: pack_wine_test.sh QUILLMAR WINDOWS_EXAMPLE_FOLDER WINE_PREFIX TARGET ICO_FILE
#   TARGET  win32 or win64; the example folder holds hello.exe of that width
# The Wine prefix is made by the test and removed at its end. Skipped, saying
# why, where the launcher or the example was not built or Wine cannot run
# programs of the width here.
quillmar="$1"
windows_example="$2"
wine_prefix="$3"
target="$4"
icon="$5"
. "$(dirname "$0")/lib.sh"
[ -f "$windows_example/hello.exe" ] ||
  skip mingw "no ${target#win}-bit Windows example program (no mingw-w64 when configured)"
command -v osslsigncode >/dev/null 2>&1 && command -v openssl >/dev/null 2>&1 ||
  skip signing "osslsigncode or openssl is not installed"
start_windows_launcher_wine "$target" "$wine_prefix"

temp="$WINEPREFIX/drive_c/windows/temp/hello"
windows_log="$WINEPREFIX/drive_c/hello.log"
run_windows() {
  rm -f "$windows_log"
  # A message box would wait for a click that never comes: time out instead.
  QUILLMAR_HELLO_LOG='C:\hello.log' expect 0 $display timeout 120 "$wine" "$@"
  wineserver -w
}
cp -R "$windows_example" w1
cp -R "$windows_example" w2
echo "second version" > w2/message.txt

expect 0 "$quillmar" pack w1 -o hello.exe --program hello.exe --target "$target" -q
refuse 2 "four-character extension" "$quillmar" pack w1 -o bad.exe --program hello --target "$target"
run_windows ./hello.exe
contains "$windows_log" "Hello from a packed program!"
contains "$windows_log" 'I run in: C:\windows\Temp\hello'
contains "$windows_log" "message.txt: This line was packed"

expect 0 "$quillmar" settings hello.exe --delete-after-run
contains stdout.txt "launcher:         Windows (${target#win}-bit)"
run_windows ./hello.exe
contains "$windows_log" "Hello from a packed program!"
[ -e "$temp" ] && fail "the rewritten Windows launcher left its working folder"

expect 0 "$quillmar" pack w2 -o fresh.exe --program hello.exe --target "$target" -q
expect 0 "$quillmar" pack w2 -o repacked.exe --program hello.exe --stub hello.exe -q
[ "$(size_of repacked.exe)" -le "$(size_of fresh.exe)" ] ||
  fail "repacking grew the Windows launcher: $(size_of repacked.exe) > $(size_of fresh.exe)"
run_windows ./repacked.exe
contains "$windows_log" "message.txt: second version"

# A path that just fits Windows' limit in the working folder (22 + 237 + the
# terminating zero = 260 characters, as pack measures it) is extracted; its
# scratch copy below the user's temporary folder does not fit, so the first
# start unpacks that file a second time instead of moving the copy.
deep="$(printf 'd%.0s' $(seq 100))/$(printf 'e%.0s' $(seq 100))"
leaf=$(printf 'f%.0s' $(seq 35))
cp -R w1 wdeep && mkdir -p "wdeep/$deep" && echo "deep file" > "wdeep/$deep/$leaf"
expect 0 "$quillmar" pack wdeep -o deep.exe --program hello.exe --target "$target" -q
expect 0 "$wine" ./deep.exe /d
run_windows ./deep.exe
contains "$windows_log" "Hello from a packed program!"
contains "$temp/$deep/$leaf" "deep file"

# Signed, and branded then signed: the signature and the grown resource
# section leave the launcher able to find its archive and start its program.
expect 0 openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=Quillmar test signer" -addext "extendedKeyUsage=codeSigning"
sign() {
  expect 0 osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n hello -in "$1" -out "$2"
}
expect 0 "$quillmar" pack w1 -o plain.exe --program hello.exe --target "$target" -q
sign plain.exe signed.exe
expect 0 "$wine" ./signed.exe /d
run_windows ./signed.exe
contains "$windows_log" "Hello from a packed program!"
contains "$windows_log" "message.txt: This line was packed"
expect 0 "$quillmar" pack w1 -o branded.exe --program hello.exe --target "$target" --icon "$icon" \
  --product-name Hello-Tool --file-version 2.1.3.4 --company Example-Ltd -q
sign branded.exe branded-signed.exe
expect 0 "$wine" ./branded-signed.exe /d
run_windows ./branded-signed.exe
contains "$windows_log" "Hello from a packed program!"
contains "$windows_log" "message.txt: This line was packed"

finish "pack_wine_test ($target)"
