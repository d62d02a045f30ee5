#!/bin/sh
# Runs race_probe with and without its planted data race under this test's
# environment, the one every test of the ThreadSanitizer build has: the race
# must end with the sanitizer's status 88 and its report, never with the 1
# that the probe's path returns and that the tool's refusals return.
# Usage: sanitizer_race_test.sh RACE_PROBE
probe="$1"
. "$(dirname "$0")/../e2e/lib.sh"
report=report.txt

"$probe" none 2>"$report"
status=$?
[ "$status" = 1 ] || fail "without a race the probe ended with $status, not 1: $(head -n 4 "$report")"

"$probe" race 2>"$report"
status=$?
[ "$status" = 88 ] || fail "the race ended with status $status, not the sanitizer's 88: $(head -n 4 "$report")"
grep -q "ThreadSanitizer: data race" "$report" || fail "the report does not name the race: $(head -n 4 "$report")"

finish sanitizer_race_test
