#!/bin/sh
# End-to-end test of the Windows launchers, 32-bit and 64-bit (each when it
# lies beside the tool), branded with the program's icon and version
# resource: an independent reader (icoutils' wrestool) lists and extracts the
# icon group and the version resource, the extracted icon holds the given
# .ico file's images, `auto` takes a PE program's own, `none` keeps the stock
# ones, packing is reproducible, and the branded launcher signs and verifies.
# Branded launchers, signed, run under Wine in pack_wine_test.sh.
# Usage: branding_test.sh QUILLMAR WINDOWS_EXAMPLE_FOLDER ICO_FILE
# Skipped, saying why, without the Windows example, wrestool, osslsigncode
# or openssl.
quillmar="$1"
windows_example="$2"
icon="$3"
. "$(dirname "$0")/lib.sh"
skip_without tools wrestool
skip_without signing osslsigncode openssl
[ -n "$windows_example" ] && [ -f "$windows_example/hello.exe" ] ||
  skip mingw "no Windows example program (no mingw-w64 when configured)"

cp -R "$windows_example" program
brand="--product-name Hello-Tool --product-version 2.1.0.7 --file-version 2.1.3.4
       --company Example-Ltd --description Says-hello --copyright (c)-2026-Example"
expect 0 openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=Quillmar test signer" -addext "extendedKeyUsage=codeSigning"

# check_branding TARGET: the checks below on the launcher of --target TARGET,
# in a folder of its own named after it (program/ is the example's copy).
check_branding() {
  mkdir "$1" && cd "$1" || return
  # shellcheck disable=SC2086
  expect 0 "$quillmar" pack ../program -o branded.exe --program hello.exe --target "$1" \
    --icon "$icon" $brand -q

  # The grown resource section leaves an image of the same kind; wrestool
  # sees icon group 1 with the file's two images and the version.
  expect_image_form branded.exe "$1"
  wrestool -l branded.exe >resources.txt 2>&1 || fail "wrestool cannot list: $(cat resources.txt)"
  contains resources.txt "--type=14 --name=1 "
  contains resources.txt "--type=16 --name=1 "
  [ "$(grep -c -- '--type=3 ' resources.txt)" = 2 ] || fail "not two icon images: $(cat resources.txt)"
  wrestool -x -t14 -n1 branded.exe -o extracted.ico || fail "wrestool cannot extract the icon"
  # wrestool writes a few bytes of its own behind the images: compare the
  # directory and every image, which make up the given file.
  cmp -s -n "$(size_of "$icon")" extracted.ico "$icon" || fail "the extracted icon's images differ"
  wrestool -x --raw -t16 -n1 branded.exe -o version.bin || fail "wrestool cannot extract the version"
  for text in Hello-Tool 2.1.0.7 Example-Ltd Says-hello "(c)-2026-Example" ProductName; do
    strings -el version.bin | grep -qF -- "$text" || fail "the version resource lacks '$text'"
  done

  expect 0 "$quillmar" settings branded.exe
  contains stdout.txt "launcher:         Windows (${1#win}-bit)"
  contains stdout.txt "icon:             16x16 (32-bit), 48x48 (32-bit)"
  contains stdout.txt "file version:     2.1.3.4"
  contains stdout.txt "product version:  2.1.0.7"
  contains stdout.txt "CompanyName:     Example-Ltd"
  # The file is named as the launcher was written, one blank after the longest key.
  contains stdout.txt "  OriginalFilename: branded.exe"

  # Reproducible: the same tree, options, launcher and output name give the
  # same bytes.
  mkdir again
  # shellcheck disable=SC2086
  expect 0 "$quillmar" pack ../program -o again/branded.exe --program hello.exe --target "$1" \
    --icon "$icon" $brand -q
  cmp -s branded.exe again/branded.exe || fail "packing twice gave different launchers"

  # auto: a PE program's own icon and version (here: the branded launcher as
  # the program of another folder); none: the launcher's stock ones.
  mkdir second
  cp branded.exe second/tool.exe
  expect 0 "$quillmar" pack second -o auto.exe --program tool.exe --target "$1" -q
  expect 0 "$quillmar" settings auto.exe
  contains stdout.txt "icon:             16x16 (32-bit), 48x48 (32-bit)"
  contains stdout.txt "ProductName:     Hello-Tool"
  # The program's version names the program's file: the launcher's own name replaces it.
  contains stdout.txt "  OriginalFilename: auto.exe"
  expect 0 "$quillmar" pack second -o plain.exe --program tool.exe --target "$1" --icon none \
    --version-info none -q
  expect 0 "$quillmar" settings plain.exe
  contains stdout.txt "icon:             32x32 (4-bit)"
  contains stdout.txt "version info:     none"
  expect 0 "$quillmar" pack second -o override.exe --program tool.exe --target "$1" \
    --company Other-Corp -q
  expect 0 "$quillmar" settings override.exe
  contains stdout.txt "CompanyName:     Other-Corp"
  contains stdout.txt "ProductName:     Hello-Tool"

  # Branded, then signed, then verified.
  expect 0 osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n hello \
    -in branded.exe -out signed.exe
  osslsigncode verify -CAfile "$work/cert.pem" -in signed.exe >verify.txt 2>&1 ||
    fail "the branded launcher does not verify once signed: $(cat verify.txt)"
  cd "$work" || exit 1
}

each_windows_launcher check_branding

# The host launcher has no resources: the options are ignored, with a warning.
expect 0 "$quillmar" pack program -o hello.run --program hello.exe --target host --icon "$icon" -q
contains stderr.txt "carries no icon or version resource"

printf 'not an icon' > bad.ico
refuse 1 "is not an icon file" "$quillmar" pack program -o bad.exe --program hello.exe --icon bad.ico
refuse 2 "auto or none" "$quillmar" pack program -o bad.exe --program hello.exe --version-info some
# A version resource's lengths are 16 bits: 40,000 characters cannot be
# written, and were once written with lengths that read as no version at all.
long=$(printf '%040000d' 0)
refuse 1 "do not fit a version resource" \
  "$quillmar" pack program -o bad.exe --program hello.exe --description "$long"
[ -e bad.exe ] && fail "a refused pack wrote its launcher"


finish branding_test
