#!/bin/sh
# The Debian package: `cpack -G DEB` of the build, unpacked into a scratch
# root with dpkg -x. The installed tool finds the launchers, packs the
# example program and the host launcher runs it; the man page covers every
# verb and formats without warnings; bash completion offers verbs and options.
# Usage: package_test.sh QUILLMAR BUILD_DIR HOST_EXAMPLE_FOLDER WINDOWS_EXAMPLE_FOLDER
quillmar="$1"
build="$2"
host_example="$3"
windows_example="$4"
. "$(dirname "$0")/lib.sh"

expect 0 cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package"
deb=$(ls "$work"/package/quillmar_*.deb 2>/dev/null | head -n 1)
[ -f "$deb" ] || { fail "cpack wrote no package: $(cat stdout.txt stderr.txt)"; finish package_test; }
[ "$(dpkg-deb -f "$deb" Package)" = quillmar ] || fail "the package is not named quillmar"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "no dependency on the C library was found"
dpkg-deb -c "$deb" > contents.txt
for path in ./usr/bin/quillmar ./usr/lib/quillmar/launcher.exe ./usr/lib/quillmar/quillmar-launcher \
            ./usr/share/man/man1/quillmar.1 ./usr/share/bash-completion/completions/quillmar \
            ./usr/share/doc/quillmar/USER-GUIDE.md; do
  grep -q " $path\$" contents.txt || fail "the package lacks $path"
done

expect 0 dpkg -x "$deb" root
installed="$work/root/usr/bin/quillmar"
[ "$("$installed" --version)" = "$("$quillmar" --version)" ] || fail "the installed tool is another version"

# The installed tool packs with the launchers installed in ../lib/quillmar/.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export QUILLMAR_HELLO_LOG="$work/hello.log"
cp -R "$host_example" hello
expect 0 "$installed" pack hello -o hello.run --program hello --target host -q
expect 0 ./hello.run
contains "$QUILLMAR_HELLO_LOG" "Hello from a packed program!"
cp -R "$windows_example" hello-windows
expect 0 "$installed" pack hello-windows -o hello.exe --program hello.exe -q
expect 0 "$installed" settings hello.exe
contains stdout.txt "launcher:         Windows (32-bit)"
# The 64-bit Windows launcher, when the build made one, is installed beside it.
if [ -f "$build/cli/launcher64.exe" ]; then
  grep -q " ./usr/lib/quillmar/launcher64.exe\$" contents.txt ||
    fail "the package lacks ./usr/lib/quillmar/launcher64.exe"
  expect 0 "$installed" pack hello-windows -o hello64.exe --program hello.exe --target win64 -q
  expect 0 "$installed" settings hello64.exe
  contains stdout.txt "launcher:         Windows (64-bit)"
fi

# The man page: one subsection per verb, and groff finds nothing to warn about.
page="$work/root/usr/share/man/man1/quillmar.1"
for verb in $("$installed" --help | sed -n '/^Verbs:$/,/^$/p' | awk 'NR > 1 && NF { print $1 }'); do
  grep -q "^\\.SS $verb\$" "$page" || fail "the man page has no section for '$verb'"
done
groff -man -Tutf8 -ww -z "$page" 2> groff.txt
[ -s groff.txt ] && fail "groff warns about the man page: $(cat groff.txt)"

# Completion, as bash would ask for it.
cat > complete.bash <<'BASH'
. "$1"
complete_line() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _quillmar; echo "${COMPREPLY[*]}"; }
complete_line quillmar ex
complete_line quillmar extract a.qar --k
complete_line quillmar pack . --target ""
BASH
PATH="$work/root/usr/bin:$PATH" bash complete.bash \
  "$work/root/usr/share/bash-completion/completions/quillmar" > completions.txt 2>&1
[ "$(sed -n 1p completions.txt)" = "extract" ] || fail "verbs: $(cat completions.txt)"
[ "$(sed -n 2p completions.txt)" = "--keep-old-files --key-file" ] || fail "options: $(cat completions.txt)"
[ "$(sed -n 3p completions.txt)" = "win32 win64 host" ] || fail "--target: $(cat completions.txt)"

finish package_test
