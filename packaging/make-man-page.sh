#!/bin/sh
# Writes the man page of the quillmar tool from its own help texts, so that
# the page says what the built tool does: help2man formats the overview
# (`quillmar --help`, `--version`), and every verb's `quillmar VERB --help`
# becomes a subsection of VERBS, as preformatted text; the host launcher's
# own help (`--launcher-help`) gives its options and exit statuses. Where
# the page names installed files it says @QUILLMAR_PREFIX@, which the
# install step replaces by the prefix the files go to.
# Usage: make-man-page.sh QUILLMAR HOST_LAUNCHER OUTPUT
set -eu
tool="$1"
launcher="$2"
output="$3"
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
  echo "[THE HOST LAUNCHER]"
  # printf prints them as they are; dash's echo reads backslashes.
  printf '%s\n' 'A launcher made with' '.B pack \-\-target host' \
    "runs its program like a command: every argument reaches the program" \
    "unchanged, in the caller's folder, and the launcher ends with the" \
    "program's exit status. Its own options begin with \\-\\-launcher\\- and" \
    'count only before every other argument:'
  echo ".PP"
  echo ".nf"
  # From its option list to the end: the usage line names the bare
  # launcher's own file and program, which a packed launcher replaces.
  "$launcher" --launcher-help | sed -n '/^Launcher options/,$p' | roff_text
  echo ".fi"
  echo "[EXIT STATUS]"
  echo "quillmar exits with 0 when the work was done, 1 when it failed (a message"
  echo "on standard error says why), 2 for a wrong command line."
  echo ".PP"
  echo "A host launcher exits with its program's status, 128 + N when signal N"
  echo "ended the program, and for its own failures with 125 (the launcher"
  echo "failed: a damaged archive, a working folder it may not use), 126 (the"
  echo "program cannot be run) or 127 (the archive holds no such program);"
  echo "\\-\\-launcher\\-check ends with 1 when the archive does not match the digest"
  echo "the launcher records. A Windows launcher always exits with 0."
  echo "[ENVIRONMENT]"
  echo ".TP"
  echo ".B QUILLMAR_KEY"
  echo "The key of keyed archives when no \\-\\-key\\-file is given."
  echo ".TP"
  echo ".B SOURCE_DATE_EPOCH"
  echo "A whole number of seconds since 1970\\-01\\-01 UTC: create and pack store no file"
  echo "time later than it, so the same folder gives the same bytes from any copy"
  echo "of it; \\-\\-mtime TIME outranks it. Any other value is refused."
  echo "[FILES]"
  echo ".TP"
  echo ".I @QUILLMAR_PREFIX@/lib/quillmar/"
  echo "The launchers that pack writes: launcher.exe (32\\-bit Windows, the default),"
  echo "launcher64.exe (64\\-bit Windows) and quillmar\\-launcher (this system)."
  echo "[SEE ALSO]"
  echo "The user guide, USER\\-GUIDE.md, in @QUILLMAR_PREFIX@/share/doc/quillmar/."
} > "$include"

help2man --no-info --no-discard-stderr --section=1 \
  --name="pack a program folder into one self-extracting launcher" \
  --include="$include" --output="$output.tmp" "$tool"
mv "$output.tmp" "$output"
