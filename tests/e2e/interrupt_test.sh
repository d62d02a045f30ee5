#!/bin/sh
# End-to-end test of an interrupted tool: `quillmar create` and `quillmar
# pack` stopped by SIGINT, SIGTERM or SIGHUP while they write. Each must say
# "interrupted", exit with 128 + the signal's number, leave the file it was
# replacing byte for byte as it was, and leave no temporary file beside it
# and nothing in the temporary folder.
# Usage: interrupt_test.sh QUILLMAR
quillmar="$1"
. "$(dirname "$0")/lib.sh"
export TMPDIR="$work/tmp"
mkdir "$TMPDIR"

# About 8 MiB of text that packs, but slowly at level 9: seconds of work. It
# opens like a script, so that pack, which packs it as the host launcher's
# program below, has no warning to print before its interrupt message.
mkdir src
{ printf '#!/bin/sh\n'
  awk 'BEGIN { srand(7); for (i = 0; i < 150000; i++)
    printf "record %d: value %d, weight %d, %s\n", i, int(rand() * 1e6), int(rand() * 1000),
           (rand() < 0.5 ? "alpha beta gamma" : "delta epsilon") }'; } > src/data.txt
printf 'the old archive\n' > small.txt

# writing PID: PID holds a new file open below $work, unnamed (O_TMPFILE,
# shown as deleted) or under an output's short temporary name.
writing() {
  ls -l "/proc/$1/fd" 2>/dev/null | grep -qE " -> $work/.*(\(deleted\)|/\.quillmar-)"
}

# interrupt SIGNAL TARGET COMMAND...: starts COMMAND, which writes TARGET;
# sends SIGNAL once a new file it holds open shows that the write is under
# way, and keeps the exit code in $got.
interrupt() {
  signal="$1" target="$2"; shift 2
  "$@" >stdout.txt 2>stderr.txt &
  pid=$!
  tries=0
  while ! writing "$pid" && [ $tries -lt 400 ]; do
    sleep 0.05
    tries=$((tries + 1))
  done
  [ $tries -lt 400 ] || fail "$*: no new file for $target was being written"
  kill -s "$signal" "$pid"
  wait "$pid"
  got=$?
}

# check_left TARGET ORIGINAL CODE: the exit code, the message, TARGET as
# ORIGINAL, nothing beside it, nothing in the temporary folder.
check_left() {
  [ "$got" = "$3" ] || fail "exit $got, wanted $3 ($(cat stderr.txt))"
  [ "$(cat stderr.txt)" = "quillmar: error: interrupted" ] ||
    fail "message was '$(cat stderr.txt)'"
  cmp -s "$1" "$2" || fail "$1 is not as it was before the interrupted write"
  left=$(ls -A | grep -e "^$1\." -e '^\.quillmar-' | tr '\n' ' ')
  [ -z "$left" ] || fail "temporary files left beside $1: $left"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "left in the temporary folder: $(ls -A "$TMPDIR")"
}

# An archive being replaced, for each signal.
expect 0 "$quillmar" create -q old.qar small.txt
cp old.qar original.qar
for case in "INT 130" "TERM 143" "HUP 129"; do
  set -- $case
  interrupt "$1" old.qar "$quillmar" create -q --level 9 old.qar src
  check_left old.qar original.qar "$2"
done
# A new archive is not created at all.
interrupt INT new.qar "$quillmar" create -q --level 9 new.qar src
[ "$got" = 130 ] || fail "new archive: exit $got, wanted 130"
[ -e new.qar ] && fail "an interrupted create left new.qar"
[ -z "$(ls -A | grep -e new.qar -e '^\.quillmar-')" ] ||
  fail "an interrupted create left $(ls -A | grep -e new.qar -e '^\.quillmar-')"

# A launcher being replaced: pack's own temporary files go as well.
if [ -e "$(dirname "$quillmar")/quillmar-launcher" ]; then
  printf 'old launcher\n' > launcher
  cp launcher original.launcher
  interrupt TERM launcher "$quillmar" pack src -o launcher --program data.txt --target host \
    --level 9 -q --force
  check_left launcher original.launcher 143
fi

# Archives through standard streams leave nothing in the temporary folder,
# however the process ends: killed while it copies standard input (by any
# signal, SIGKILL too), ended by a signal no verb takes while it writes an
# archive for standard output, or by SIGPIPE once its reader has gone.
spooling() { ls -l "/proc/$1/fd" 2>/dev/null | grep -q " -> $TMPDIR/.*(deleted)"; }
expect 0 "$quillmar" create -q src.qar src
for signal in TERM KILL; do
  mkfifo feed
  "$quillmar" list - < feed >stdout.txt 2>stderr.txt &
  pid=$!
  exec 3>feed
  head -c 3000000 src.qar >&3  # a part of it, and the stream stays open
  tries=0
  while ! spooling "$pid" && [ $tries -lt 200 ]; do sleep 0.05; tries=$((tries + 1)); done
  kill -s "$signal" "$pid"
  wait "$pid"
  exec 3>&-
  rm -f feed
  [ -z "$(ls -A "$TMPDIR")" ] || fail "list - killed by SIG$signal left $(ls -A "$TMPDIR")"
done
for signal in USR1 ALRM; do
  "$quillmar" create -q --level 9 - src > /dev/null 2>stderr.txt &
  pid=$!
  tries=0
  while [ -z "$(ls -A "$TMPDIR")" ] && [ $tries -lt 200 ]; do sleep 0.05; tries=$((tries + 1)); done
  kill -s "$signal" "$pid"
  wait "$pid"
  got=$?
  [ "$got" -gt 128 ] || fail "create - ended by SIG$signal exited $got"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "create - ended by SIG$signal left $(ls -A "$TMPDIR")"
done
"$quillmar" create -q - src 2>stderr.txt | head -c 10 > /dev/null
[ -z "$(ls -A "$TMPDIR")" ] || fail "create - into a closed pipe left $(ls -A "$TMPDIR")"

finish interrupt_test
