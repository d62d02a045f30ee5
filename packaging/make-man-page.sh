#!/bin/sh
# Writes the man page of the quillmar tool from its own help texts, so that
# the page says what the built tool does: help2man formats the overview
# (`quillmar --help`, `--version`), and every verb's `quillmar VERB --help`
# becomes a subsection of VERBS, as preformatted text.
# Usage: make-man-page.sh QUILLMAR OUTPUT
set -eu
tool="$1"
output="$2"
include="$output.include"
trap 'rm -f "$include" "$output.tmp"' EXIT

# Roff escapes: a backslash is \e, and a line that begins with '.' or "'"
# would be read as a request.
roff_text() { sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"; }

verbs=$("$tool" --help | sed -n '/^Verbs:$/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
[ -n "$verbs" ] || { echo "make-man-page: no verbs in '$tool --help'" >&2; exit 1; }
{
  echo "[DESCRIPTION]"
  echo "quillmar turns a program folder into one self-extracting launcher (for"
  echo "Windows, or for this system), and makes, lists, extracts, tests and"
  echo "rewrites the archives behind such launchers."
  echo "[VERBS]"
  for verb in $verbs; do
    echo ".SS $verb"
    echo ".nf"
    "$tool" "$verb" --help | roff_text
    echo ".fi"
  done
  echo "[EXIT STATUS]"
  echo "0 when the work was done, 1 when it failed (a message on standard error"
  echo "says why), 2 for a wrong command line."
  echo "[ENVIRONMENT]"
  echo ".TP"
  echo ".B QUILLMAR_KEY"
  echo "The key of keyed archives when no \\-\\-key\\-file is given."
  echo "[FILES]"
  echo ".TP"
  echo ".I <prefix>/lib/quillmar/"
  echo "The launchers that pack writes: launcher.exe (32\\-bit Windows, the default),"
  echo "launcher64.exe (64\\-bit Windows) and quillmar\\-launcher (this system)."
  echo "[SEE ALSO]"
  echo "The user guide, USER\\-GUIDE.md, in <prefix>/share/doc/quillmar/."
} > "$include"

help2man --no-info --no-discard-stderr --section=1 \
  --name="pack a program folder into one self-extracting launcher" \
  --include="$include" --output="$output.tmp" "$tool"
mv "$output.tmp" "$output"
