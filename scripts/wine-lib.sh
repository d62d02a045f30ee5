# Running Windows programs under Wine, for the tests, the demo and the
# benchmarks: the one place that decides whether this machine runs Windows
# programs of a width, and how a prefix of that width is made and used.
# Source it:  . "<repository>/scripts/wine-lib.sh"
#
# Debian's `wine` command is a script that takes the 32-bit loader whenever
# wine32 is installed, also where the kernel cannot run it, so every run here
# names its loader itself and sets WINELOADER to it.

WINE_LOADER_32=${QUILLMAR_WINE32:-/usr/lib/wine/wine}
WINE_LOADER_64=${QUILLMAR_WINE64:-/usr/lib/wine/wine64}

# wine_runs WIDTH: true when Wine runs Windows programs of WIDTH (32 or 64)
# bits here, decided by starting that width's loader (a Linux program of the
# same width). Otherwise false, with the reason in $wine_reason and its skip
# category (scripts/skip-lib.sh) in $wine_category: win32 where the kernel
# runs no 32-bit programs, wine otherwise. Wine counts as installed when
# `wine` and `wineserver` are on PATH. The answer for 32 bits is "no" when
# QUILLMAR_WIN32_RUNS=no, so that both paths can be tested on any machine.
wine_runs() {
  wine_reason="" wine_category=wine
  if ! command -v wine >/dev/null 2>&1 || ! command -v wineserver >/dev/null 2>&1; then
    wine_reason="Wine is not installed (no wine and wineserver on PATH)"
    return 1
  fi
  case "$1" in
    32) _wine_loader=$WINE_LOADER_32 ;;
    64) _wine_loader=$WINE_LOADER_64 ;;
    *) wine_reason="no Windows programs of $1 bits"; return 1 ;;
  esac
  if [ "$1" = 32 ] && [ "${QUILLMAR_WIN32_RUNS:-}" = no ]; then
    wine_reason="this kernel runs no 32-bit programs (QUILLMAR_WIN32_RUNS=no)" wine_category=win32
    return 1
  fi
  if [ ! -x "$_wine_loader" ]; then
    wine_reason="$1-bit Wine is not installed (no $_wine_loader)"
    return 1
  fi
  if ! _wine_said=$("$_wine_loader" --version 2>&1); then
    case "$_wine_said" in
      *"Exec format error"* | *"cannot execute binary file"*)
        if [ "$1" = 32 ]; then
          wine_reason="this kernel runs no 32-bit programs" wine_category=win32
        else
          wine_reason="this kernel runs no 64-bit programs"
        fi
        ;;
      *) wine_reason="$1-bit Wine does not start: $_wine_said" ;;
    esac
    return 1
  fi
  return 0
}

# pe_width FILE: prints 32 for a PE32 image, 64 for a PE32+ image, nothing
# for anything else.
pe_width() {
  _pe_at=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$_pe_at" ] || return 0
  case "$(od -An -tx2 -j$((_pe_at + 24)) -N2 "$1" 2>/dev/null | tr -d ' ')" in
    010b) echo 32 ;;
    020b) echo 64 ;;
  esac
}

# wine_use WIDTH PREFIX: the Wine commands that follow run programs of WIDTH
# bits in the prefix PREFIX, quietly and without offering the .NET and HTML
# engines (which cannot be downloaded here). Sets $wine to the loader to call
# in place of `wine`, and $display to what goes before it so that it has a
# screen (xvfb-run when there is no display).
wine_use() {
  case "$1" in
    32) wine=$WINE_LOADER_32 WINEARCH=win32 ;;
    64) wine=$WINE_LOADER_64 WINEARCH=win64 ;;
  esac
  WINELOADER=$wine WINEPREFIX=$2
  WINEDEBUG=${QUILLMAR_WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH WINELOADER WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
  # shellcheck disable=SC2034  # read by the scripts that source this file
  if [ -n "${DISPLAY:-}" ]; then display=""; else display="xvfb-run -a"; fi
}

# wine_prefix_ready: creates the prefix of the last wine_use unless it exists
# (a first start in a new prefix creates it, and two first starts in one new
# prefix race) and waits for its server. False, with a message, when Wine
# cannot create it: the runs that follow would fail for a reason that is not
# the program's.
wine_prefix_ready() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    if ! _wine_said=$("$wine" wineboot --init 2>&1); then
      echo "wine: cannot create the $WINEARCH prefix $WINEPREFIX: $_wine_said" >&2
      return 1
    fi
  fi
  if ! wineserver -w; then
    echo "wine: the server of $WINEPREFIX did not end" >&2
    return 1
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine: cannot create the $WINEARCH prefix $WINEPREFIX (no system.reg)" >&2
    return 1
  fi
}
