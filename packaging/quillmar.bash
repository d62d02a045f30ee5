# Bash completion for quillmar. The verbs and each verb's options are read
# from the tool's own help, so they never fall behind the tool; file names
# are completed where a verb takes files.

_quillmar_verbs() {
  "$1" --help 2>/dev/null | sed -n '/^Verbs:$/,/^$/p' | awk 'NR > 1 && NF { print $1 }'
}

# Every option the verb's help names, long and short.
_quillmar_options() {
  { "$1" "$2" --help 2>/dev/null | grep -oE '(^|[ ,[])--?[A-Za-z][A-Za-z0-9-]*' |
    sed 's/^[ ,[]//'; echo --version; echo -V; } | sort -u
}

_quillmar() {
  local cur prev tool verb i
  COMPREPLY=()
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  tool="${COMP_WORDS[0]}"

  # The verb is the first word after the tool's name.
  verb=""
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ "${COMP_WORDS[i]}" != -* ]]; then
      verb="${COMP_WORDS[i]}"
      break
    fi
  done
  if [[ -z "$verb" ]]; then
    COMPREPLY=($(compgen -W "$(_quillmar_verbs "$tool") --help --version" -- "$cur"))
    return 0
  fi

  case "$prev" in
    --target)
      COMPREPLY=($(compgen -W "win32 win64 host" -- "$cur"))
      return 0
      ;;
    --level)
      COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 8 9" -- "$cur"))
      return 0
      ;;
    -C | --directory)
      COMPREPLY=($(compgen -d -- "$cur"))
      return 0
      ;;
    --icon)
      # auto (the program's own), none (the stock icon) or an .ico file.
      COMPREPLY=($(compgen -W "auto none" -- "$cur") $(compgen -f -- "$cur"))
      return 0
      ;;
    --version-info)
      COMPREPLY=($(compgen -W "auto none" -- "$cur"))
      return 0
      ;;
    --mtime)
      # TIME is @SECONDS since 1970 or an ISO 8601 date or date and time
      # (2024-05-01, 2024-05-01T12:30:00Z, a zone such as +02:00; without
      # one, UTC): SOURCE_DATE_EPOCH's when it is set, else now in both forms.
      if [[ -n "${SOURCE_DATE_EPOCH:-}" ]]; then
        COMPREPLY=($(compgen -W "@$SOURCE_DATE_EPOCH" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "@$(date +%s) $(date -u +%Y-%m-%dT%H:%M:%SZ)" -- "$cur"))
      fi
      return 0
      ;;
    -o | --output | --key-file | --new-key-file | --stub)
      COMPREPLY=($(compgen -f -- "$cur"))
      return 0
      ;;
  esac

  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$(_quillmar_options "$tool" "$verb")" -- "$cur"))
    return 0
  fi
  case "$verb" in
    block)
      [[ "$prev" == block ]] && COMPREPLY=($(compgen -W "pack unpack checksum" -- "$cur")) && return 0
      ;;
    cipher)
      [[ "$prev" == cipher ]] && COMPREPLY=($(compgen -W "encipher decipher" -- "$cur")) && return 0
      ;;
  esac
  COMPREPLY=($(compgen -f -- "$cur"))
  return 0
}

complete -o filenames -F _quillmar quillmar
