#!/bin/sh
# The Windows launchers as every packed program carries them: each one's file
# size, the size of each of its sections (each takes whole 512-byte sectors
# of the file) and the DLLs it imports. Their budgets are held by the
# launcher_image tests (tests/e2e/CMakeLists.txt).
#
# Usage: bench/launcher_size.sh BUILD_DIR
#   BUILD_DIR  a host build with cli/launcher.exe and cli/launcher64.exe
set -eu
build=$(cd "$1" && pwd)
shown=0
for launcher in "$build/cli/launcher.exe" "$build/cli/launcher64.exe"; do
  [ -f "$launcher" ] || { echo "$(basename "$launcher"): not built"; continue; }
  case $(basename "$launcher") in
    launcher.exe) objdump=i686-w64-mingw32-objdump ;;
    *) objdump=x86_64-w64-mingw32-objdump ;;
  esac
  echo "$(basename "$launcher"): $(wc -c < "$launcher" | tr -d ' ') bytes"
  if command -v $objdump >/dev/null; then
    # Columns of -h: index, name, size, VMA, LMA, file offset, alignment.
    $objdump -h "$launcher" | awk '$1 ~ /^[0-9]+$/ { print $2, $3 }' |
      while read -r name size; do printf "  section %-8s %7d bytes\n" "$name" "0x$size"; done
    printf "  imports:"
    $objdump -p "$launcher" | awk '/DLL Name:/ { printf " %s", $3 }'
    echo
  fi
  shown=$((shown + 1))
done
[ "$shown" -gt 0 ] || { echo "launcher_size: no Windows launcher in $build/cli" >&2; exit 1; }
