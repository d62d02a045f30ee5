# How a test that cannot run here says so: CTest reports exit 77 as
# "Skipped" (the tests set SKIP_RETURN_CODE 77), and the reason goes to the
# test's output, from which ./scripts/test-all lists every skip at its end.
# On a machine where a kind of test must run, QUILLMAR_REQUIRE names its
# category (a comma-separated list, or "all"), and the skip fails instead.
# Categories: wine (no Wine that runs a program), win32 (no 32-bit Windows
# programs), display (no Xvfb), signing (no osslsigncode), root (needs root),
# tmpfs (needs a mountable small file system), mingw (no cross compiler when
# configured), disk (too little free disk space), tools (another checking
# tool missing).
# Source it:  . "<repository>/scripts/skip-lib.sh"

# required CATEGORY: whether QUILLMAR_REQUIRE names CATEGORY.
required() {
  case ",${QUILLMAR_REQUIRE:-}," in
    *",$1,"* | *",all,"*) return 0 ;;
  esac
  return 1
}

# skip CATEGORY REASON: ends the test as skipped, saying why; or as failed
# when the category is required, or when checks counted in $failures (as
# tests/e2e/lib.sh and the Wine tests count them) failed before the skip.
skip() {
  if [ "${failures:-0}" -ne 0 ]; then
    echo "FAIL: $failures check(s) failed before this skip: $2"
    exit 1
  fi
  if required "$1"; then
    echo "FAIL: QUILLMAR_REQUIRE names '$1', but this cannot run here: $2"
    exit 1
  fi
  echo "SKIP: $2"
  exit 77
}
