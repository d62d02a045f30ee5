#!/bin/sh
# End-to-end test of the host launcher as a command, with a packed small C
# program and a packed shell script: arguments, current folder, environment,
# standard streams and exit statuses; several instances of one program and of
# two programs at once; waiting for an extraction; --delete-after-run with
# two instances and a removal of a folder in use; the launcher's own options;
# a damaged payload, a missing program entry and a new version over an old
# one's folder; working folders and program files that others could have
# planted. (A full disk: host_launcher_full_disk_test.sh.)
# Usage: host_launcher_test.sh QUILLMAR HOST_PROBE
quillmar="$1"
probe="$2"
. "$(dirname "$0")/lib.sh"

# A runtime folder of the test's own: the working folders stay apart from
# every other test and from the user's.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
base="$XDG_RUNTIME_DIR/quillmar"
work=$(cd "$work" && pwd -P)

# wait_for COUNT PATTERN: waits up to ten seconds until COUNT files match.
wait_for() {
  tries=0
  while [ "$(ls $2 2>/dev/null | wc -l)" -lt "$1" ] && [ $tries -lt 200 ]; do
    sleep 0.05
    tries=$((tries + 1))
  done
  [ "$(ls $2 2>/dev/null | wc -l)" -ge "$1" ] || fail "no $1 of $2 after ten seconds"
}
# The payload of entry NAME in launcher FILE gets one byte flipped in its middle.
damage_payload() {
  "$quillmar" list --json "$1" > listing.json
  python3 - "$1" "$2" <<'EOF'
import json, sys
path, name = sys.argv[1], sys.argv[2]
listing = json.load(open("listing.json"))
archive = listing["archives"][0] if "archives" in listing else listing
entry = [e for e in archive["entries"] if e["name"] == name][0]
with open(path, "r+b") as f:
    f.seek(entry["offset"] + entry["storedSize"] // 2)
    byte = f.read(1)
    f.seek(-1, 1)
    f.write(bytes([byte[0] ^ 0x55]))
EOF
  [ $? -eq 0 ] || fail "could not damage $2 in $1"
}

# ---- The C program: arguments, folder, environment, streams, status ----------
mkdir cprog caller
cp "$probe" cprog/probe
awk 'BEGIN { for (i = 0; i < 4000; i++) print "line " i " of the data the program carries" }' > cprog/data.txt
expect 0 "$quillmar" pack cprog -o probe.run --program probe --target host -q
export PROBE_OUT="$work/probe.out"
cd caller
expect 0 ../probe.run "a b" "" '"quoted"' "it's" /d -c /data/in.txt --help
cd "$work"
{
  printf '[%s]\n' "a b" "" '"quoted"' "it's" /d -c /data/in.txt --help
  echo "cwd: $work/caller"
  echo "argv0: $base/probe/probe"
  echo "working: $base/probe"
  echo "launcher: $work/probe.run"
} > probe.expected
cmp -s probe.expected probe.out || fail "the program saw: $(cat probe.out)"
[ -f "$base/probe/data.txt" ] || fail "data.txt was not extracted"
# The working folder is made once and never holds a second copy.
[ "$(ls "$base")" = "probe" ] || fail "the base holds more than the working folder: $(ls "$base")"

expect 3 env PROBE_EXIT=3 ./probe.run
expect 0 env PROBE_EXIT=0 ./probe.run
echo "piped through" | PROBE_COPY_STDIN=1 ./probe.run > piped.txt ||
  fail "a pipe into the launcher failed"
contains piped.txt "piped through"

# SIGTERM sent to the launcher reaches the program, and the launcher still
# cleans up after it (with --delete-after-run) and reports the death.
expect 0 "$quillmar" settings probe.run --delete-after-run
rm -f probe.out
PROBE_EXIT=wait ./probe.run 2>stderr.txt &
launcher=$!
wait_for 1 probe.out
sleep 0.2
kill -TERM "$launcher"
wait "$launcher"
status=$?
[ "$status" = 143 ] || fail "a program ended by SIGTERM gave $status, wanted 143"
[ -e "$base/probe" ] && fail "the launcher did not clean up after SIGTERM"
expect 0 "$quillmar" settings probe.run --keep-after-run

# The signals a program is told things with reach it as well, each as it was
# sent (the next one goes only when the program has the last), and the
# launcher lives on through them.
rm -f probe.out signals.txt
PROBE_EXIT=wait PROBE_SIGNALS="$work/signals.txt" ./probe.run 2>stderr.txt &
launcher=$!
wait_for 1 probe.out
for signal in USR1 USR2 WINCH CONT; do
  kill -"$signal" "$launcher"
  tries=0
  while ! grep -qx "$signal" signals.txt 2>/dev/null && [ $tries -lt 200 ]; do
    sleep 0.05
    tries=$((tries + 1))
  done
  grep -qx "$signal" signals.txt 2>/dev/null || fail "SIG$signal sent to the launcher did not reach the program"
done
kill -TERM "$launcher"
wait "$launcher"
status=$?
[ "$status" = 143 ] || fail "after the passed-on signals the launcher exited $status, wanted 143"
# A launcher that died of one left its program behind: end it.
program=$(sed -n 's/^pid //p' signals.txt)
[ -n "$program" ] && kill -TERM "$program" 2>/dev/null && fail "the program outlived its launcher"
[ "$(sed 1d signals.txt | tr '\n' ' ')" = "USR1 USR2 WINCH CONT " ] ||
  fail "the program got $(sed 1d signals.txt | tr '\n' ' ')"

# ---- The launcher's own options ---------------------------------------------
expect 0 ./probe.run --launcher-help
contains stdout.txt "--launcher-extract DIR"
expect 0 ./probe.run --launcher-list
contains stdout.txt "data.txt"
contains stdout.txt "probe"
expect 0 ./probe.run --launcher-info
contains stdout.txt "working folder:   $base/probe"
expect 0 ./probe.run --launcher-check
contains stdout.txt "verified  data.txt"
# Its own output that cannot be written is a failure, not a listing nobody got.
if [ -w /dev/full ]; then
  for option in --launcher-list --launcher-info --launcher-check --launcher-help; do
    ./probe.run "$option" >/dev/full 2>stderr.txt
    status=$?
    [ "$status" = 125 ] || fail "$option into a full disk exited $status, wanted 125"
    contains stderr.txt "probe.run: cannot write standard output"
  done
fi
rm -f probe.out
expect 0 ./probe.run --launcher-extract "$work/out dir"
cmp -s cprog/data.txt "out dir/data.txt" || fail "--launcher-extract did not extract data.txt"
[ -e probe.out ] && fail "--launcher-extract ran the program"
expect 125 ./probe.run --launcher-bogus
said probe.run "unknown option '--launcher-bogus'"
# After "--" and after the first argument, options are the program's.
expect 0 ./probe.run -- --launcher-help
contains probe.out "[--launcher-help]"

# ---- A damaged payload, a missing program entry --------------------------------
expect 0 ./probe.run --launcher-remove
[ -e "$base/probe" ] && fail "--launcher-remove left the working folder"
cp probe.run damaged.run
damage_payload damaged.run data.txt
expect 1 ./damaged.run --launcher-check
contains stdout.txt "DAMAGED   data.txt"
said damaged.run "1 of 2 entries damaged"
said damaged.run "the archive does not match its digest"
rm -f probe.out
expect 125 ./damaged.run
said damaged.run "The archive cannot be opened!"
said damaged.run "the archive does not match its digest"
[ -e probe.out ] && fail "a damaged payload started the program"
[ -e "$base/probe/probe" ] && fail "a failed extraction left the program file"
expect 0 ./probe.run  # the intact launcher extracts again and runs
[ -f probe.out ] || fail "the intact launcher did not run after the damaged one"

mkdir other
echo "no program here" > other/readme.txt
expect 0 "$quillmar" create other.qar other
expect 0 "$quillmar" attach --force probe.run other.qar -o noprogram.run
rm -f probe.out
expect 127 ./noprogram.run
said noprogram.run "the archive holds no program named 'probe'"
[ -e probe.out ] && fail "a launcher without its program started one"

# ---- The shell script: relative paths, its helper, a new version --------------
mkdir sprog
cat > sprog/tool.sh <<'EOF'
#!/bin/sh
# Packed by the test: reads files relative to the caller, runs its helper,
# and waits for a file so that several instances run at once.
case "$1" in
  read) cat "$2" ;;
  helper) "$QUILLMAR_WORKING_FOLDER/helper.sh" "$2" ;;
  version) cat "$(dirname "$0")/version.txt" ;;
  wait)
    : > "started.$$"
    while [ ! -e "$2" ]; do sleep 0.05; done ;;
esac
EOF
printf '#!/bin/sh\necho "helper says $1"\n' > sprog/helper.sh
echo "version 1" > sprog/version.txt
expect 0 "$quillmar" pack sprog -o tool.run --program tool.sh --target host -q
mkdir -p caller/sub
echo "relative content" > caller/sub/in.txt
cd caller
expect 0 ../tool.run read sub/in.txt
cd "$work"
contains caller/stdout.txt "relative content"
expect 0 ./tool.run helper hi
contains stdout.txt "helper says hi"
expect 0 ./tool.run version
contains stdout.txt "version 1"

# A launcher of a new version over the old one's folder runs the new one.
echo "version 2" > sprog/version.txt
echo "# version 2" >> sprog/tool.sh
expect 0 "$quillmar" pack sprog -o tool2.run --program tool.sh --target host -q
expect 0 ./tool2.run version
contains stdout.txt "version 2"
expect 0 ./tool.run version  # and the old launcher its own again
contains stdout.txt "version 1"

# ---- Several instances ------------------------------------------------------
# Two instances of one program at once, and another program meanwhile.
./tool.run wait go 2>first.err &
first=$!
./tool.run wait go 2>second.err &
second=$!
wait_for 2 'started.*'
rm -f probe.out
expect 4 env PROBE_EXIT=4 ./probe.run
[ -f probe.out ] || fail "another program did not run while the first one ran"
: > go
wait "$first" || fail "the first of two instances failed: $(cat first.err)"
wait "$second" || fail "the second of two instances failed: $(cat second.err)"
rm -f go started.*

# Four first starts at once: one extracts, the others wait for it, all run.
expect 0 ./probe.run --launcher-remove
pids=""
for i in 1 2 3 4; do
  PROBE_OUT="$work/first.$i" ./probe.run 2>"first.$i.err" &
  pids="$pids $!"
done
for pid in $pids; do
  wait "$pid" || fail "one of four first starts at once failed: $(cat first.*.err)"
done
[ "$(ls first.? 2>/dev/null | wc -l)" -eq 4 ] || fail "not all of four first starts ran"
rm -f first.*

# --delete-after-run with two instances: the folder is left to the last one.
expect 0 "$quillmar" settings tool.run --delete-after-run
./tool.run wait go1 2>first.err &
first=$!
./tool.run wait go2 2>second.err &
second=$!
wait_for 2 'started.*'
: > go1
wait "$first" || fail "the first instance failed: $(cat first.err)"
grep -qF "tool.run: $base/tool is in use by another instance: left in place" first.err ||
  fail "the first instance did not say it left the folder: $(cat first.err)"
[ -d "$base/tool" ] || fail "the first instance removed the folder the second one uses"
: > go2
wait "$second" || fail "the second instance failed: $(cat second.err)"
[ -e "$base/tool" ] && fail "the last instance left the working folder"
rm -f go1 go2 started.*
expect 0 "$quillmar" settings tool.run --keep-after-run

# A start that finds the folder taken alone (an extraction or a removal in
# progress) waits for it and says so after a second; a removal leaves a
# folder that an instance uses.
expect 0 ./tool.run version
flock -x "$base/tool" sleep 2 &
holder=$!
sleep 0.3
expect 0 ./tool.run version
said tool.run "waiting for another instance to finish with $base/tool"
contains stdout.txt "version 1"
wait "$holder"
flock -s "$base/tool" sleep 1 &
holder=$!
sleep 0.3
expect 125 ./tool.run --launcher-remove
said tool.run "$base/tool is in use by another instance: left in place"
[ -d "$base/tool" ] || fail "--launcher-remove removed a folder in use"
wait "$holder"

# ---- Folders and program files that others could have planted -----------------
expect 0 ./tool.run version
chmod 0770 "$base/tool"
expect 125 ./tool.run version
said tool.run "$base/tool: writable by other users"
# Readable is enough to hold the folder (and its lock) open for ever: such a
# folder is refused, not repaired.
chmod 0750 "$base/tool"
expect 125 ./tool.run version
said tool.run "$base/tool: open to other users, who may hold it open"
[ "$(stat -c %a "$base/tool")" = 750 ] || fail "a folder open to others was changed"
chmod 0700 "$base/tool"
# A level above the base that others may write into without the sticky bit
# lets them swap the launcher's folders: refused, and named; with the sticky
# bit they cannot rename what is ours.
mkdir -p shared-home
for mode in 0777 0770; do
  chmod "$mode" shared-home
  expect 125 env -u XDG_RUNTIME_DIR -u XDG_CACHE_HOME HOME="$work/shared-home" ./tool.run version
  said tool.run "$work/shared-home: other users may write into it and it has no sticky bit"
  [ -e shared-home/.cache/quillmar ] && fail "a base was made below a level others may change"
done
chmod 1777 shared-home
expect 0 env -u XDG_RUNTIME_DIR -u XDG_CACHE_HOME HOME="$work/shared-home" ./tool.run version
contains stdout.txt "version 1"
rm "$base/tool/tool.sh"
ln -s /bin/true "$base/tool/tool.sh"
expect 125 ./tool.run version
said tool.run "$base/tool/tool.sh: a symbolic link, not the program"
rm "$base/tool/tool.sh"
expect 0 ./tool.run version  # a missing program is extracted again
contains stdout.txt "version 1"

finish host_launcher_test
