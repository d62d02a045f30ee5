#!/bin/sh
# The Debian package: `cpack -G DEB` of the build, unpacked into a scratch
# root with dpkg -x. lintian finds no error and no warning that the package's
# overrides do not name with a reason; the tool and the host launcher carry
# the hardening a distribution's programs do. The installed tool finds the
# launchers, packs the example program and the host launcher runs it; the man
# page covers every verb and the host launcher's options and exit statuses,
# names the prefix it was installed under and formats without warnings; bash
# completion offers verbs, options and option values.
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
[ "$(dpkg-deb -f "$deb" Recommends)" = bash-completion ] ||
  fail "the package does not recommend bash-completion, which reads its completion"
dpkg-deb -c "$deb" > contents.txt
for path in ./usr/bin/quillmar ./usr/lib/quillmar/launcher.exe ./usr/lib/quillmar/quillmar-launcher \
            ./usr/share/man/man1/quillmar.1.gz ./usr/share/bash-completion/completions/quillmar \
            ./usr/share/doc/quillmar/USER-GUIDE.md ./usr/share/doc/quillmar/copyright \
            ./usr/share/doc/quillmar/changelog.gz ./usr/share/lintian/overrides/quillmar; do
  grep -q " $path\$" contents.txt || fail "the package lacks $path"
done

# lintian: no error, and nothing at any level (warnings, information,
# pedantic notes) that the package's overrides do not name, each with its
# reason; an override that no longer matches is reported too.
if command -v lintian >/dev/null 2>&1; then
  lintian --display-level ">=pedantic" --fail-on error,warning "$deb" >lintian.txt 2>lintian.err
  status=$?
  [ "$status" = 0 ] || fail "lintian fails the package ($status): $(cat lintian.txt lintian.err)"
  [ -s lintian.txt ] && fail "lintian says what no override names: $(cat lintian.txt)"
else
  skip_part tools "the lintian check: lintian is not installed (./scripts/install-deps installs it)"
fi

expect 0 dpkg -x "$deb" root

# Hardening of the tool and the host launcher: position-independent, with a
# read-only relocation table bound at start, the stack protector and the C
# library's checked functions.
if command -v readelf >/dev/null 2>&1; then
  for program in usr/bin/quillmar usr/lib/quillmar/quillmar-launcher; do
    readelf -hlW "root/$program" > headers.txt
    readelf -dW "root/$program" > dynamic.txt
    readelf --dyn-syms -W "root/$program" > symbols.txt
    grep -q "Type:.*DYN" headers.txt && grep -q "INTERP" headers.txt ||
      fail "$program is not a position-independent executable"
    grep -q "GNU_RELRO" headers.txt || fail "$program has no read-only relocations (RELRO)"
    grep -qE "BIND_NOW|FLAGS_1.*NOW" dynamic.txt || fail "$program does not bind at start (-z now)"
    grep -q "__stack_chk_fail" symbols.txt || fail "$program has no stack protector"
    grep -qE "__[a-z]+_chk@" symbols.txt || fail "$program calls no checked function (fortify)"
  done
else
  skip_part tools "the hardening check: readelf is not installed"
fi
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

# The man page: one subsection per verb, the host launcher's options and exit
# statuses, the prefix it was installed under, and groff finds nothing to
# warn about.
zcat "$work/root/usr/share/man/man1/quillmar.1.gz" > quillmar.1 || fail "the man page is not gzip"
page="$work/quillmar.1"
for verb in $("$installed" --help | sed -n '/^Verbs:$/,/^$/p' | awk 'NR > 1 && NF { print $1 }'); do
  grep -q "^\\.SS $verb\$" "$page" || fail "the man page has no section for '$verb'"
done
groff -man -Tutf8 -ww -z "$page" 2> groff.txt
[ -s groff.txt ] && fail "groff warns about the man page: $(cat groff.txt)"
for option in $("$work/root/usr/lib/quillmar/quillmar-launcher" --launcher-help |
                grep -oE -- '--launcher-[a-z]+' | sort -u); do
  grep -qF -- "$option" "$page" || fail "the man page lacks the host launcher's $option"
done
for status in 125 126 127; do
  grep -q "$status (" "$page" || fail "the man page does not explain the exit status $status"
done
grep -qF "/usr/lib/quillmar/" "$page" || fail "the man page does not name /usr/lib/quillmar/"
grep -qE "<prefix>|@QUILLMAR_PREFIX@" "$page" && fail "the man page names no real prefix"
# Installed elsewhere, the page names that prefix.
expect 0 cmake --install "$build" --prefix "$work/local"
zcat "$work/local/share/man/man1/quillmar.1.gz" | grep -qF "$work/local/lib/quillmar/" ||
  fail "the man page installed under $work/local does not name it"

# Completion, as bash would ask for it, in a folder without files (the
# values of --icon are completed with file names too).
cat > complete.bash <<'BASH'
. "$1"
complete_line() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _quillmar; echo "${COMPREPLY[*]}"; }
complete_line quillmar ex
complete_line quillmar extract a.qar --k
complete_line quillmar pack . --target ""
complete_line quillmar pack . --icon ""
complete_line quillmar pack . --version-info ""
complete_line quillmar pack . --icon n
SOURCE_DATE_EPOCH=1000000000 complete_line quillmar create a.qar . --mtime ""
BASH
mkdir no-files
(cd no-files && PATH="$work/root/usr/bin:$PATH" bash ../complete.bash \
  "$work/root/usr/share/bash-completion/completions/quillmar") > completions.txt 2>&1
[ "$(sed -n 1p completions.txt)" = "extract" ] || fail "verbs: $(cat completions.txt)"
[ "$(sed -n 2p completions.txt)" = "--keep-old-files --key-file" ] || fail "options: $(cat completions.txt)"
[ "$(sed -n 3p completions.txt)" = "win32 win64 host" ] || fail "--target: $(cat completions.txt)"
[ "$(sed -n 4p completions.txt)" = "auto none" ] || fail "--icon: $(cat completions.txt)"
[ "$(sed -n 5p completions.txt)" = "auto none" ] || fail "--version-info: $(cat completions.txt)"
[ "$(sed -n 6p completions.txt)" = "none" ] || fail "--icon n: $(cat completions.txt)"
[ "$(sed -n 7p completions.txt)" = "@1000000000" ] || fail "--mtime: $(cat completions.txt)"

finish package_test
