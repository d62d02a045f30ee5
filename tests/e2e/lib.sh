# What every shell test of the tool begins with: a work folder (the current
# folder from here on, removed at exit), the failure count and the checks
# that add to it. Source it with the tool's path in $quillmar:
#   . "$(dirname "$0")/lib.sh"
# and end with `finish NAME`. A test that must clean up more sets its own
# EXIT trap, which then removes $work as well. A test that cannot run here
# ends with `skip CATEGORY REASON` (scripts/skip-lib.sh); one with a part
# that cannot run calls `skip_part CATEGORY REASON`, goes on with the rest,
# and `finish` then reports it skipped.
set -u
. "$(dirname "$0")/../../scripts/skip-lib.sh"
. "$(dirname "$0")/../../scripts/wine-lib.sh"
skipped_parts=""
work=$(mktemp -d)
# A test that mounts a small file system names it in $mounted, so that it is
# unmounted at exit, before the work folder goes.
mounted=""
trap '[ -n "$mounted" ] && umount "$mounted" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# expect CODE COMMAND...: runs COMMAND, checks its exit code, keeps stdout
# and stderr in stdout.txt and stderr.txt.
expect() {
  want="$1"; shift
  "$@" >stdout.txt 2>stderr.txt
  got=$?
  [ "$got" = "$want" ] || fail "exit $got, wanted $want: $* ($(cat stderr.txt))"
}

# expect_message TEXT: the last command's error message says TEXT, in the
# tool's "quillmar: error: " form.
expect_message() {
  grep -q "$1" stderr.txt || fail "message '$(cat stderr.txt)' does not say '$1'"
  grep -q '^quillmar: error: ' stderr.txt || fail "message '$(cat stderr.txt)' lacks the prefix"
}

# said NAME TEXT: the last command's standard error has TEXT in a message
# that begins with the launcher's file name NAME.
said() { grep -qF -- "$1: $2" stderr.txt || fail "stderr '$(cat stderr.txt)' lacks '$1: $2'"; }

# refuse CODE TEXT COMMAND...: the command fails with CODE and says TEXT.
refuse() {
  code="$1"; text="$2"; shift 2
  expect "$code" "$@"
  grep -q "quillmar: error: .*$text" stderr.txt ||
    fail "'$*' did not say '$text': $(cat stderr.txt)"
}


# numbered_lines COUNT: text that packs well, one numbered sentence a line.
numbered_lines() {
  i=0
  while [ $i -lt "$1" ]; do
    echo "line $i: the quick brown fox jumps over the lazy dog; pack my box with five dozen jugs"
    i=$((i + 1))
  done
}
contains() { grep -qF -- "$2" "$1" || fail "$1 lacks '$2': $(cat "$1" 2>/dev/null)"; }

# each_windows_launcher FUNCTION: runs FUNCTION win32, then FUNCTION win64,
# each when its launcher (launcher.exe, launcher64.exe) lies beside the tool;
# for one that does not, the rest of the test goes on and that part is
# skipped (skip_part). None in a build that tests the host code only.
each_windows_launcher() {
  host_only && return
  for target in win32 win64; do
    launcher_file=launcher.exe
    [ "$target" = win64 ] && launcher_file=launcher64.exe
    if [ -f "$(dirname "$quillmar")/$launcher_file" ]; then
      "$1" "$target"
    else
      skip_part mingw "the ${target#win}-bit Windows launcher's part: no $launcher_file beside the tool (no mingw-w64 when configured)"
    fi
  done
}

# expect_image_form FILE TARGET: file(1), an independent reader, takes FILE
# for the Windows launcher of --target TARGET (win32 or win64); a skipped
# part without file(1).
expect_image_form() {
  command -v file >/dev/null 2>&1 || { skip_part tools "file(1) is not installed: no image read by it"; return; }
  case "$2" in
    win32) form="PE32 executable (GUI) Intel 80386" ;;
    *) form="PE32+ executable (GUI) x86-64" ;;
  esac
  file -b "$1" >file.txt 2>&1
  grep -qF -- "$form" file.txt || fail "file(1) takes $1 for '$(cat file.txt)', not '$form'"
}
size_of() { wc -c < "$1" | tr -d ' '; }

# host_only: true in a build whose end-to-end tests leave the Windows parts
# to the plain build (QUILLMAR_E2E_HOST_ONLY=1: the sanitizer build, which
# tests the host code again), and says so once.
host_only() {
  [ "${QUILLMAR_E2E_HOST_ONLY:-}" = 1 ] || return 1
  [ -n "${host_only_said:-}" ] || echo "the Windows parts are left to the plain build"
  host_only_said=1
}

# skip_part CATEGORY REASON: a part of the test cannot run here; the rest
# goes on, and finish ends the test as skipped, saying REASON (once, however
# often it is given). A failed check where QUILLMAR_REQUIRE names CATEGORY.
skip_part() {
  if required "$1"; then
    fail "QUILLMAR_REQUIRE names '$1', but this cannot run here: $2"
    return
  fi
  case "
$skipped_parts
" in
    *"
$2
"*) return ;;
  esac
  echo "skipped: $2"
  skipped_parts="${skipped_parts:+$skipped_parts
}$2"
}

# finish NAME: exits 1 when a check failed; else 77 (skipped) when a part was
# skipped, naming each, or says that all passed.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$1: $failures check(s) failed" >&2
    exit 1
  fi
  if [ -n "$skipped_parts" ]; then
    echo "$1: every check that ran passed, but parts were skipped:"
    printf '%s\n' "$skipped_parts" | sed 's/^/SKIP: /'
    exit 77
  fi
  echo "$1: all checks passed"
}

# skip_without CATEGORY COMMAND...: the test is skipped (skip CATEGORY)
# unless every COMMAND is installed.
skip_without() {
  category=$1; shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || skip "$category" "$tool is not installed"
  done
}

# start_windows_launcher_wine TARGET PREFIX: the Wine commands that follow
# run the Windows launcher of --target TARGET (win32 or win64) under Wine of
# its width, in a new prefix at PREFIX whose server is ended and which is
# removed at exit (with $work); $wine is the loader to call and $display
# what goes before it (scripts/wine-lib.sh). The test is skipped, saying why,
# where that launcher was not built or Wine cannot run programs of its width
# here; it fails where Wine cannot make the prefix.
start_windows_launcher_wine() {
  launcher_file=launcher.exe
  [ "$1" = win64 ] && launcher_file=launcher64.exe
  [ -f "$(dirname "$quillmar")/$launcher_file" ] ||
    skip mingw "no $launcher_file beside the tool (no mingw-w64 when configured)"
  wine_runs "${1#win}" || skip "$wine_category" "$wine_reason"
  wine_use "${1#win}" "$2"
  rm -rf "$WINEPREFIX"
  trap 'wineserver -k 2>/dev/null; rm -rf "$WINEPREFIX" "$work"' EXIT
  wine_prefix_ready || { echo "FAIL: no Wine prefix at $WINEPREFIX" >&2; exit 1; }
}
