#!/bin/sh
# End-to-end test of reproducible outputs: two copies of one folder, made at
# different times (so with different creation, access and, for one, last-write
# times), give byte-identical launchers (host and both Windows ones) and
# archives under SOURCE_DATE_EPOCH and under --mtime; the times stored are
# the clamped or the given ones; a TIME or SOURCE_DATE_EPOCH that is no time
# is refused, with nothing written.
# Usage: reproducible_test.sh QUILLMAR
quillmar="$1"
. "$(dirname "$0")/lib.sh"

mkdir -p source/data/deep source/empty
printf 'MZ' > source/Tool.exe
printf '#!/bin/sh\necho tool\n' > source/tool
chmod +x source/tool
numbered_lines 200 > source/data/readme.txt
head -c 5000 /dev/urandom > source/data/deep/noise.bin
: > source/data/zero-length
# Older than every epoch below: a clamp keeps its own time.
touch -d '1990-06-15 12:00:00 UTC' source/data/old.txt

# Two copies a second apart: each file has new creation and access times in
# each, and in the second one file a new last-write time too (still later
# than the epoch, as a checkout gives every file).
cp -a source copy1
sleep 1
cp -a source copy2
touch copy2/data/readme.txt
touch -a -d '2011-11-11 11:11:11 UTC' copy2/data/deep/noise.bin

# SOURCE_DATE_EPOCH: 2001-09-09T01:46:40Z.
epoch=1000000000

# same_outputs LABEL COMMAND...: runs COMMAND (which writes OUT) for copy1
# and copy2, each to OUT in a folder of its own (the launcher's version
# resource names its file), and checks that the two are the same bytes.
same_outputs() {
  label="$1"; shift
  for copy in copy1 copy2; do
    mkdir -p "out-$copy"
    expect 0 env COPY="$copy" OUT="out-$copy/$label" sh -c "$*"
  done
  cmp -s "out-copy1/$label" "out-copy2/$label" ||
    fail "$label: the packs of the two copies differ: $(cmp "out-copy1/$label" "out-copy2/$label")"
}

same_outputs host.run "SOURCE_DATE_EPOCH=$epoch '$quillmar' pack \$COPY -o \$OUT --program tool --target host -q"
same_outputs mtime.run "'$quillmar' pack \$COPY -o \$OUT --program tool --target host -q --mtime 2020-02-02T02:02:02Z"
same_outputs archive.qar "SOURCE_DATE_EPOCH=$epoch '$quillmar' create \$OUT \$COPY -q"
same_outputs mtime.qar "'$quillmar' create \$OUT \$COPY -q --mtime @1580608922"

windows_packs() {
  same_outputs "Tool-$1.exe" "SOURCE_DATE_EPOCH=$epoch '$quillmar' pack \$COPY -o \$OUT --program Tool.exe --target $1 -q"
  same_outputs "Tool-mtime-$1.exe" "'$quillmar' pack \$COPY -o \$OUT --program Tool.exe --target $1 -q --mtime 2020-02-02"
}
each_windows_launcher windows_packs

# What is stored: under the clamp every time is the epoch but the older
# file's own; under --mtime every file's two times are the one given.
stored_times() {
  expect 0 "$quillmar" list --json "$1"
  python3 - "$2" stdout.txt <<'END' || fail "$1: the stored times are not as wanted ($2)"
import json, sys
want, listing = sys.argv[1], json.load(open(sys.argv[2]))
for entry in listing["archives"][0]["entries"]:
    if entry["kind"] == "folder":
        assert entry["creationTime"] is None and entry["lastWriteTime"] is None, entry
        continue
    for field in ("creationTime", "lastWriteTime"):
        utc = entry[field]["utc"]
        if want == "clamp":
            old = entry["name"] == "data/old.txt" and field == "lastWriteTime"
            expected = "1990-06-15T12:00:00Z" if old else "2001-09-09T01:46:40Z"
        else:
            expected = want
        assert utc == expected, (entry["name"], field, utc, expected)
END
}
stored_times out-copy2/archive.qar clamp
stored_times out-copy2/mtime.qar 2020-02-02T02:02:02Z
stored_times out-copy2/host.run clamp
stored_times out-copy2/mtime.run 2020-02-02T02:02:02Z
# "@1580608922", "2020-02-02T02:02:02Z" and this are one instant.
expect 0 "$quillmar" create mtime-iso.qar copy1 -q --mtime 2020-02-02T04:02:02+02:00
cmp -s mtime-iso.qar out-copy2/mtime.qar || fail "the two TIME forms of one instant give two archives"

# --mtime outranks SOURCE_DATE_EPOCH.
expect 0 env SOURCE_DATE_EPOCH=$epoch "$quillmar" create both.qar copy1 -q --mtime 2020-02-02T02:02:02Z
cmp -s both.qar out-copy2/mtime.qar || fail "--mtime did not outrank SOURCE_DATE_EPOCH"

# Refused, with nothing written: a TIME that is no time, and a
# SOURCE_DATE_EPOCH that is not a whole number of seconds.
for bad in "yesterday" "2024-02-30" "@12.5" "1700000000"; do
  refuse 2 "--mtime: '$bad' is not a time" "$quillmar" create bad.qar copy1 --mtime "$bad"
  refuse 2 "--mtime: '$bad' is not a time" "$quillmar" pack copy1 -o bad.run --program tool --target host --mtime "$bad"
done
for bad in "soon" "-5" "1.5" "@100"; do
  refuse 2 "SOURCE_DATE_EPOCH is '$bad'" env SOURCE_DATE_EPOCH="$bad" "$quillmar" create bad.qar copy1
  refuse 2 "SOURCE_DATE_EPOCH is '$bad'" env SOURCE_DATE_EPOCH="$bad" "$quillmar" pack copy1 -o bad.run --program tool --target host
done
[ -e bad.qar ] || [ -e bad.run ] && fail "a refused time still wrote an output"
# An empty SOURCE_DATE_EPOCH is no epoch: the times are the files' own.
expect 0 env SOURCE_DATE_EPOCH= "$quillmar" create own.qar copy1 -q
expect 0 "$quillmar" list --json own.qar
grep -q '"1990-06-15T12:00:00Z"' stdout.txt || fail "an empty SOURCE_DATE_EPOCH changed the times"

finish reproducible_test
