# The benchmarks that run under Wine: a Windows build of this tree per width
# (cross-built with the toolchain files in cmake/, MinSizeRel as the
# launchers) with its own Wine prefix. Source it after scripts/skip-lib.sh
# and scripts/wine-lib.sh:  . "<repository>/bench/wine-bench-lib.sh"

# windows_bench_build REPO BUILD_DIR WIDTH TARGET...: builds the targets in
# BUILD_DIR/bench-winWIDTH (sets $tree to it), then makes its Wine prefix the
# one the Wine commands use (wine_use). Ends the script with the build's
# last lines when the build fails, or when the prefix cannot be made.
windows_bench_build() {
  _repo=$1 _width=$3
  tree="$2/bench-win$_width"
  shift 3
  case $_width in
    32) _toolchain=toolchain-i686-w64-mingw32.cmake ;;
    64) _toolchain=toolchain-x86_64-w64-mingw32.cmake ;;
  esac
  mkdir -p "$tree"
  if ! { cmake -S "$_repo" -B "$tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$_repo/cmake/$_toolchain" \
           -DCMAKE_BUILD_TYPE=MinSizeRel -DQUILLMAR_TESTS=OFF -DQUILLMAR_BENCH=ON &&
         cmake --build "$tree" --target "$@"; } >"$tree/build.log" 2>&1; then
    echo "the $_width-bit build failed; the end of $tree/build.log:" >&2
    tail -n 20 "$tree/build.log" >&2
    exit 1
  fi
  wine_use "$_width" "$tree/wineprefix"
  wine_prefix_ready || exit 1
}

# windows_bench_width_runs WIDTH WHAT: true when Wine runs programs of WIDTH
# bits here. Otherwise says that WHAT was not measured and why, and keeps the
# reason for windows_bench_done; or fails the run where QUILLMAR_REQUIRE
# names the reason's category.
windows_bench_width_runs() {
  wine_runs "$1" && return 0
  if required "$wine_category"; then skip "$wine_category" "$1 bits: $wine_reason"; fi
  echo "$2: not measured: $wine_reason"
  _bench_reasons="${_bench_reasons:-}; $1 bits: $wine_reason" _bench_category=$wine_category
  return 1
}

# windows_bench_done MEASURED: ends the run as skipped when no width was measured.
windows_bench_done() {
  [ "$1" -gt 0 ] || skip "$_bench_category" "no width of Windows program runs here$_bench_reasons"
}

# wine_bench_under_xvfb ARGS...: runs the script again, with the same
# arguments, under an X server of its own (the launchers open windows), unless
# it already runs under one.
wine_bench_under_xvfb() {
  if [ -z "${QUILLMAR_BENCH_UNDER_XVFB:-}" ]; then
    QUILLMAR_BENCH_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" sh "$0" "$@"
  fi
}

# wine_bench_work: makes $work, a scratch folder removed (with the Wine
# server) when the script ends, quiets the probe program's log, and defines
# now_ms, median (of numbers on standard input) and winpath (a host path as
# Wine names it).
wine_bench_work() {
  work=$(mktemp -d)
  export LC_ALL=C.UTF-8
  export QUILLMAR_PROBE_LOG='Z:\dev\null'
  trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
}
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
winpath() { echo "Z:$1" | tr / '\\'; }
