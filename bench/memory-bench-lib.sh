# Peak memory of one of our commands beside its peer on the same bytes, for
# the memory benchmarks. Set $bench (the script's name, for messages) and
# source it:  . "<repository>/bench/memory-bench-lib.sh"
# It needs GNU time. $over is 1 once a command of ours passed its goal.

[ -x /usr/bin/time ] || { echo "$bench: needs /usr/bin/time (GNU time)" >&2; exit 1; }
over=0

# measure NAME COMMAND: runs COMMAND (a shell command line) and keeps its
# peak resident size (KB) in $kb and its seconds in $seconds.
measure() {
  /usr/bin/time -f '%M %e' -o measured.txt sh -c "$2" || {
    echo "$bench: '$1' failed" >&2; exit 1; }
  kb=$(cut -d' ' -f1 measured.txt)
  seconds=$(cut -d' ' -f2 measured.txt)
}

# ours NAME COMMAND GOAL_MIB PEER_NAME PEER_COMMAND: the peer, then ours,
# on one line with the goal and ours against the peer's memory.
ours() {
  measure "$4" "$5"
  peer_kb=$kb peer_seconds=$seconds
  measure "$1" "$2"
  awk -v n="$1" -v kb="$kb" -v s="$seconds" -v p="$4" -v pkb="$peer_kb" -v ps="$peer_seconds" \
      -v goal="$3" \
    'BEGIN { printf "%-30s %8.1f MiB %7.2f s (goal %4d MiB)   %-14s %6.1f MiB %7.2f s   memory x%.1f\n",
             n, kb / 1024, s, goal, p, pkb / 1024, ps, kb / (pkb > 0 ? pkb : 1) }'
  if [ "$kb" -gt $(($3 * 1024)) ]; then
    echo "  over the goal of $3 MiB"
    over=1
  fi
}
