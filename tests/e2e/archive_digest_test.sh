#!/bin/sh
# End-to-end test of the whole-archive digest and the PE checksum: every
# writer (pack for each launcher, attach, remove, rekey, settings) leaves a
# launcher whose digest record is the SHA-256 of its archive and, for Windows,
# whose checksum is the whole file's, both computed here by launcher_digest.py
# from the bytes alone; a damaged byte in a stored payload, in a packed
# payload and in the directory is refused by `test`, --launcher-check and the
# host launcher's start, before anything is extracted; over a filled working
# folder the copy runs and nothing is written; a working folder changed after
# it was filled is filled again.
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
