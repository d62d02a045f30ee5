#!/bin/sh
# End-to-end test of the whole-archive digest and the PE checksum: every
# writer (pack for each launcher, attach, remove, rekey, settings) leaves a
# launcher whose digest record is the SHA-256 of its archive and, for Windows,
# whose checksum is the whole file's, both computed here by launcher_digest.py
# from the bytes alone; a damaged byte in a stored payload, in a packed
# payload and in the directory is refused by `test`, --launcher-check and the
# host launcher's start, which leaves nothing in the working folder (what it
# unpacked while it checked is removed); over a filled working folder the
# copy runs and nothing is written; a start killed at any moment leaves
# nothing in the working folder that is not the intact archive's, and
# nothing at all of a damaged one; a working folder changed after it was
# filled is filled again.
# Usage: archive_digest_test.sh QUILLMAR
quillmar="$1"
. "$(dirname "$0")/lib.sh"
inspect="$(dirname "$0")/launcher_digest.py"

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
working="$XDG_RUNTIME_DIR/quillmar/show"
export SHOW_OUT="$work/show.out"

# Noise is stored (packing cannot shorten it), counting text is packed.
mkdir src
head -c 40000 /dev/urandom > src/noise.bin
seq 1 5000 > src/count.txt
cat > src/show.sh <<'SCRIPT'
#!/bin/sh
tail -n 1 "$QUILLMAR_WORKING_FOLDER/count.txt" > "$SHOW_OUT"
SCRIPT
chmod +x src/show.sh

digest_holds() {
  python3 "$inspect" check "$@" > inspect.txt || fail "$(cat inspect.txt)"
}

# ---- Every writer keeps the record and the checksum true ---------------------
expect 0 "$quillmar" pack src -o show.run --program show.sh --target host -q
digest_holds show.run
expect 0 "$quillmar" test show.run
contains stdout.txt "archive digest: matches"
contains stdout.txt "verified  noise.bin"  # stored, but covered by the digest
expect 0 "$quillmar" list show.run
contains stdout.txt "archive digest: $(python3 -c "
import hashlib, struct, sys
d = open('show.run', 'rb').read()
print(hashlib.sha256(d[struct.unpack_from('<I', d, len(d) - 8)[0]:]).hexdigest())")"
expect 0 "$quillmar" settings show.run --json
python3 -c "import json; assert len(json.load(open('stdout.txt'))['archiveDigest']) == 64" \
  || fail "settings --json shows no archiveDigest"

# A launcher streamed into a FIFO cannot be stamped afterwards: it goes out
# as a tool without digests wrote it, and its launcher accepts it.
mkfifo stream.fifo
cat stream.fifo > streamed.run &
expect 0 "$quillmar" pack src -o stream.fifo --program show.sh --target host -q
wait
expect 0 "$quillmar" test streamed.run
contains stdout.txt "archive digest: none"

cp src/show.sh src/show.exe
for target in win32 win64; do
  if "$quillmar" pack src -o "show-$target.exe" --program show.exe --target "$target" -q \
     2>pack.err; then
    digest_holds "show-$target.exe"
    expect 0 "$quillmar" create plain.qar src
    expect 0 "$quillmar" attach --force "show-$target.exe" plain.qar -o "attached-$target.exe"
    digest_holds "attached-$target.exe"
    expect 0 "$quillmar" remove "show-$target.exe" noise.bin -q
    digest_holds "show-$target.exe"
    printf 'a key of at least twenty-four bytes\n' > key.txt
    expect 0 "$quillmar" rekey "show-$target.exe" --new-key-file key.txt -q -f
    digest_holds "show-$target.exe"
    expect 0 "$quillmar" rekey "show-$target.exe" --key-file key.txt --no-key -q -f
    expect 0 "$quillmar" settings "show-$target.exe" --splash -q
    digest_holds "show-$target.exe"
  else
    skip_part mingw "no $target launcher: $(cat pack.err)"
  fi
done
rm -f src/show.exe

# ---- A damaged archive is refused before anything is written -----------------
entry_offset() {
  "$quillmar" list --json show.run | python3 -c "
import json, sys
archive = json.load(sys.stdin)['archives'][0]
entry = [e for e in archive['entries'] if e['name'] == sys.argv[1]][0]
print(entry['offset'] + entry['storedSize'] // 2)" "$1"
}
# A payload's damage is found by the digest alone (a stored payload has no
# checksum); the packed directory's already by the open, which refuses it.
stored_at=$(entry_offset noise.bin)
packed_at=$(entry_offset count.txt)
for case in "stored payload:payload $stored_at" "packed payload:payload $packed_at" \
            "directory:directory"; do
  what=${case%%:*} part=${case#*:}
  for folder in absent filled; do
    rm -rf "$XDG_RUNTIME_DIR/quillmar" "$SHOW_OUT"
    [ "$folder" = filled ] && { expect 0 ./show.run; rm -f "$SHOW_OUT"; }
    cp show.run damaged.run
    python3 "$inspect" damage damaged.run $part
    expect 1 "$quillmar" test damaged.run
    if [ "$part" = directory ]; then
      expect_message "'damaged.run' is damaged"
      expect 125 ./damaged.run --launcher-check
    else
      contains stdout.txt "archive digest: DAMAGED"
      expect_message "does not match its launcher's digest"
      expect 1 ./damaged.run --launcher-check
      said damaged.run "the archive does not match its digest"
    fi
    before=$(find "$XDG_RUNTIME_DIR" -type f -exec ls -li --time-style=full-iso {} + 2>/dev/null)
    if [ "$folder" = filled ] && [ "$part" != directory ]; then
      # The copy is trusted by its sizes and times; the archive is not read whole.
      expect 0 ./damaged.run
      contains "$SHOW_OUT" "5000"
    else
      expect 125 ./damaged.run
      said damaged.run "The archive cannot be opened!"
      [ -e "$SHOW_OUT" ] && fail "$what, folder $folder: the damaged launcher ran its program"
    fi
    [ "$(find "$XDG_RUNTIME_DIR" -type f -exec ls -li --time-style=full-iso {} + 2>/dev/null)" \
      = "$before" ] || fail "$what, folder $folder: the damaged launcher wrote a file"
    [ -z "$(find "$XDG_RUNTIME_DIR" -name '*.unpacking-*')" ] ||
      fail "$what, folder $folder: the damaged launcher left what it unpacked"
  done
done

# ---- A killed first start leaves nothing that a later start trusts -----------
# Large enough that a kill after a few milliseconds lands in the extraction
# or the moves: 24 MiB stored in 96 files, in folders.
mkdir -p big/a big/b
for i in $(seq 1 48); do
  head -c 262144 /dev/urandom > big/a/n$i.bin
  head -c 262144 /dev/urandom > big/b/n$i.bin
done
cp src/show.sh src/count.txt big/
expect 0 "$quillmar" pack big -o big.run --program show.sh --target host -q
cp big.run big-damaged.run
python3 "$inspect" damage big-damaged.run payload "$("$quillmar" list --json big.run | python3 -c "
import json, sys
entries = json.load(sys.stdin)['archives'][0]['entries']
print([e for e in entries if e['name'].endswith('n48.bin')][-1]['offset'] + 100)")"
for delay in 0.002 0.005 0.008 0.012 0.016 0.02 0.05; do
  for launcher in big-damaged.run big.run; do
    rm -rf "$XDG_RUNTIME_DIR/quillmar" "$SHOW_OUT"
    ./$launcher >/dev/null 2>&1 &
    started=$!
    sleep $delay
    kill -9 $started 2>/dev/null
    wait $started 2>/dev/null
    # Only files of the intact archive, each whole, may stand there.
    if [ -d "$working" ]; then
      ( cd "$working" && find . -type f ) > found.txt
      if [ "$launcher" = big-damaged.run ]; then
        [ -s found.txt ] && fail "killed after $delay s: the damaged launcher left $(head -n 3 found.txt)"
      else
        while read -r file; do
          cmp -s "$working/$file" "big/$file" || fail "killed after $delay s: $file is not whole"
        done < found.txt
      fi
    fi
    [ -e "$SHOW_OUT" ] && [ "$launcher" = big-damaged.run ] &&
      fail "killed after $delay s: the damaged launcher ran its program"
    # A later start of the damaged launcher trusts nothing of it: it runs
    # only from a folder that the intact one filled whole.
    rm -f "$SHOW_OUT"
    ./big-damaged.run >/dev/null 2>&1
    if [ -e "$SHOW_OUT" ]; then
      diff -r big "$working" >/dev/null || fail "killed after $delay s: the damaged launcher ran from a partial folder"
    fi
    expect 0 ./big.run
    diff -r big "$working" >/dev/null || fail "killed after $delay s: the next start did not fill the folder"
    [ -z "$(find "$XDG_RUNTIME_DIR" -name '*.unpacking-*')" ] ||
      fail "killed after $delay s: what the killed start unpacked was left"
  done
done

# ---- A working folder changed after it was filled is filled again ------------
rm -rf "$working"
expect 0 ./show.run
echo 17 >> "$working/count.txt"
expect 0 ./show.run
contains "$SHOW_OUT" "5000"
cmp -s "$working/count.txt" src/count.txt || fail "the changed file was not extracted again"
rm "$working/noise.bin"
expect 0 ./show.run
cmp -s "$working/noise.bin" src/noise.bin || fail "the removed file was not extracted again"

finish archive_digest_test
