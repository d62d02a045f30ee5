#!/bin/sh
# Runs fault_probe with each planted fault under this test's environment, the
# one every test of the sanitizer build has: each must end with the
# sanitizer's status (86 or 87) and its report, never with the 1 that the
# probe's path returns and that the tool's refusals return.
# Usage: sanitizer_faults_test.sh FAULT_PROBE
probe="$1"
. "$(dirname "$0")/../e2e/lib.sh"
report=report.txt

"$probe" none 2>"$report"
status=$?
[ "$status" = 1 ] || fail "without a fault the probe ended with $status, not 1"

# fault, then the words its report must hold
while read -r fault says; do
  "$probe" "$fault" 2>"$report"
  status=$?
  case "$status" in
    86 | 87) ;;
    *) fail "$fault ended with status $status, not the sanitizer's 86 or 87: $(head -n 4 "$report")" ;;
  esac
  grep -q "$says" "$report" || fail "the report of $fault does not say '$says': $(head -n 4 "$report")"
done <<'CASES'
heap-overflow heap-buffer-overflow
undefined runtime error: signed integer overflow
leak detected memory leaks
CASES

finish sanitizer_faults_test
