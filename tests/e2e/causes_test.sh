#!/bin/sh
# End-to-end test of the causes the tool and the host launcher give: every
# verb that writes names what the system said when its output's folder is
# read-only ("Permission denied") or its disk is full ("No space left on
# device"); a source it cannot read says why, and one past the size limit
# that it is too large; the host launcher says which variable it needs when
# HOME is not set. The permission cases run as an unprivileged user (root
# passes every permission check), the full disk on a small tmpfs.
# Usage: causes_test.sh QUILLMAR
quillmar="$1"
. "$(dirname "$0")/lib.sh"
work=$(cd "$work" && pwd -P)
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

mkdir src
printf '#!/bin/sh\necho run\n' > src/prog
numbered_lines 2000 > src/data.txt
printf '%032d' 1 > key.txt
expect 0 "$quillmar" create -q src.qar src
expect 0 "$quillmar" pack src -o src.run --program prog --target host -q
cp "$(dirname "$quillmar")/quillmar-launcher" bare
expect 0 "$quillmar" block pack src/data.txt data.jc

# each_writer OUT: the writing commands, one a line, with their output at OUT
# (a folder that must exist for extract).
each_writer() {
  cat <<CASES
create $1/a.qar src
pack src -o $1/a.run --program prog --target host -q
attach --force bare src.qar -o $1/a.run
extract src.qar -C $1
block pack src/data.txt $1/b.jc
block unpack data.jc $1/b.txt
cipher encipher --key-file key.txt src/data.txt $1/c.enc
CASES
}

# ---- A read-only folder --------------------------------------------------------
# as_user COMMAND...: runs COMMAND as a user whom permissions hold back.
as_user() { "$@"; }
permissions=yes
if [ "$(id -u)" = 0 ]; then
  if command -v setpriv >/dev/null 2>&1; then
    as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
    # The unprivileged user reads the tool, the sources and the work folder.
    chmod -R a+rX "$work"
    chmod 755 "$work"
  else
    permissions=""
    skip_part root "the permission cases: running as root without setpriv to drop privileges"
  fi
fi
if [ -n "$permissions" ]; then
  mkdir locked
  chmod 555 locked
  each_writer locked > writers.txt
  while read -r args; do
    # shellcheck disable=SC2086  # the arguments split at blanks on purpose
    as_user "$quillmar" $args >stdout.txt 2>stderr.txt
    got=$?
    [ "$got" = 1 ] || fail "exit $got, wanted 1: $args ($(cat stderr.txt))"
    grep -q "^quillmar: error: .*Permission denied" stderr.txt ||
      fail "$args into a read-only folder did not say 'Permission denied': $(cat stderr.txt)"
  done < writers.txt
  [ -z "$(ls locked)" ] || fail "a refused write left something in the folder: $(ls locked)"
  as_user "$quillmar" settings src.run --splash >stdout.txt 2>stderr.txt
  grep -q "^quillmar: error: .*Permission denied" stderr.txt ||
    fail "settings of a launcher it may not replace: $(cat stderr.txt)"

  # Sources it cannot read: a file, a folder; each named with the cause,
  # the archive written without them (exit 1), the launcher not written.
  mkdir -m 777 open
  mkdir -p shut/inner
  printf '#!/bin/sh\n' > shut/prog
  echo secret > shut/closed.txt
  echo inner > shut/inner/file.txt
  chmod 000 shut/closed.txt shut/inner
  as_user "$quillmar" create open/shut.qar shut >stdout.txt 2>stderr.txt
  got=$?
  [ "$got" = 1 ] || fail "create of unreadable sources exited $got, wanted 1"
  contains stderr.txt "closed.txt: the source file could not be read: Permission denied"
  contains stderr.txt "cannot read the folder 'shut/inner/': Permission denied"
  expect 0 "$quillmar" list open/shut.qar -q
  grep -q "inner" stdout.txt && fail "an unreadable folder was archived as an empty one"
  as_user "$quillmar" pack shut -o open/shut.run --program prog --target host \
    >stdout.txt 2>stderr.txt
  [ $? = 1 ] || fail "pack of an unreadable folder did not fail"
  contains stderr.txt "cannot read the folder '$work/shut/inner/': Permission denied"
  [ -e open/shut.run ] && fail "pack wrote a launcher without the files it could not read"
  chmod 755 shut/inner
  chmod 644 shut/closed.txt

  # The host launcher without HOME: the unprivileged user's home folder in the
  # user database (/nonexistent on Debian) cannot stand in for it.
  if [ "$(id -u)" = 0 ]; then
    env -i PATH=/usr/bin:/bin setpriv --reuid=65534 --regid=65534 --clear-groups ./src.run \
      >stdout.txt 2>stderr.txt
    got=$?
    [ "$got" = 125 ] || fail "the launcher without HOME exited $got, wanted 125"
    contains stderr.txt "src.run: HOME is not set (nor XDG_RUNTIME_DIR or XDG_CACHE_HOME)"
    contains stderr.txt "set HOME"
  else
    skip_part root "the launcher without HOME: needs a user without a home folder (root and setpriv)"
  fi
fi

# ---- A source past the size limit ------------------------------------------------
mkdir huge
printf '#!/bin/sh\n' > huge/prog
# A sparse file: it takes no room, and the limit is found before any read.
truncate -s 2200M huge/big.bin 2>/dev/null || dd if=/dev/zero of=huge/big.bin bs=1 count=0 seek=2200M 2>/dev/null
expect 1 "$quillmar" create -q huge.qar huge
contains stderr.txt "big.bin: file too large for the archive (at most 2 GiB)"
expect 1 "$quillmar" pack huge -o huge.run --program prog --target host -q
contains stderr.txt "big.bin: file too large for the archive (at most 2 GiB)"
[ -e huge.run ] && fail "pack wrote a launcher without the file past the limit"
rm huge/big.bin

# ---- A full disk ------------------------------------------------------------------
head -c 400000 /dev/urandom > src/noise.bin
expect 0 "$quillmar" pack src -o noise.run --program prog --target host -q
small="$work/small"
mkdir "$small"
if mount -t tmpfs -o size=256k tmpfs "$small" 2>mount.txt; then
  mounted="$small"
  # Filled to the last block, every write fails.
  mkdir "$small/out"
  cat /dev/zero > "$small/filler" 2>/dev/null
  each_writer "$small/out" > writers.txt
  while read -r args; do
    # shellcheck disable=SC2086  # the arguments split at blanks on purpose
    "$quillmar" $args >stdout.txt 2>stderr.txt
    got=$?
    [ "$got" = 1 ] || fail "exit $got, wanted 1: $args ($(cat stderr.txt))"
    grep -q "^quillmar: error: .*No space left on device" stderr.txt ||
      fail "$args on a full disk did not say 'No space left on device': $(cat stderr.txt)"
  done < writers.txt
  # The launcher's files do not fit the empty file system.
  rm -rf "${small:?}"/*
  expect 125 env XDG_RUNTIME_DIR="$small" ./noise.run
  said noise.run "noise.bin: the file could not be written: No space left on device"
else
  skip_part tmpfs "the full disk: cannot mount a small tmpfs here: $(head -n 1 mount.txt)"
fi

finish causes_test
