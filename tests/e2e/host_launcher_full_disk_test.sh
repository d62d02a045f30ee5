#!/bin/sh
# End-to-end test of the host launcher on a full disk: with a small file
# system as the runtime folder, a working folder that does not fit fails
# with the launcher's message and the system's cause, and leaves neither a
# started program nor a program file behind, and one that fits the files
# once (the launcher makes no second copy) runs. Skipped, saying why, where
# no tmpfs can be mounted (it needs root and mount rights).
# Usage: host_launcher_full_disk_test.sh QUILLMAR HOST_PROBE
quillmar="$1"
probe="$2"
. "$(dirname "$0")/lib.sh"
work=$(cd "$work" && pwd -P)
export PROBE_OUT="$work/probe.out"

small="$work/small"
mkdir "$small"
mount -t tmpfs -o size=2m,mode=0700 tmpfs "$small" 2>mount.txt ||
  skip tmpfs "cannot mount a small tmpfs here (needs root and mount rights): $(head -n 1 mount.txt)"
mounted="$small"

mkdir cprog
cp "$probe" cprog/probe
head -c 3000000 /dev/urandom > cprog/noise.bin
expect 0 "$quillmar" pack cprog -o big.run --program probe --target host -q
expect 125 env XDG_RUNTIME_DIR="$small" ./big.run
said big.run "The archive cannot be opened!"
said big.run "noise.bin: the file could not be written: No space left on device"
[ -e probe.out ] && fail "a full disk started the program"
[ -e "$small/quillmar/probe/probe" ] && fail "a full disk left the program file"

umount "$small" || fail "cannot unmount $small"
mounted=""
if mount -t tmpfs -o size=4m,mode=0700 tmpfs "$small"; then
  mounted="$small"
  expect 0 env XDG_RUNTIME_DIR="$small" ./big.run
  [ -f probe.out ] || fail "the launcher did not run in a folder that fits its files once"
else
  fail "cannot mount the second tmpfs, though the first one mounted"
fi

finish host_launcher_full_disk_test
