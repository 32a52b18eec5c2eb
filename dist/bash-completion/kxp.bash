# bash completion for the KXP companions: kxlist, kxfind, kxrestore, kxverify, kxbrowse,
# kxforget, kxp-tape.
# Catalog operands complete to the base names of *.DTA files.

_kxp_catalogs() {
  local f
  COMPREPLY=()
  for f in "$1"*.[Dd][Tt][Aa]; do
    [ -e "$f" ] && COMPREPLY+=("${f%.*}")
  done
}

_kxlist() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  if [[ $prev == --label ]]; then
    COMPREPLY=()
    return
  fi
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--csv --json --sum --check --tree --sha256sums --label --help
      --version' -- "$cur"))
  else
    _kxp_catalogs "$cur"
  fi
}

_kxbrowse() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--help --version --' -- "$cur"))
  else
    _kxp_catalogs "$cur"
  fi
}

_kxfind() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  case $prev in
    --dir | --label | --path | --newer | --older | --min-size | --max-size | --copies-below | \
      --copies-above)
      COMPREPLY=()
      return
      ;;
    --same-as)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--dir --label --path --newer --older --min-size --max-size --media
      --copies-below --copies-above --same-as --csv --json --help --' -- "$cur"))
  else
    _kxp_catalogs "$cur"
  fi
}

_kxrestore() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  case $prev in
    -C | --to)
      COMPREPLY=($(compgen -d -- "$cur"))
      return
      ;;
    --tape)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --replace)
      COMPREPLY=($(compgen -W 'never ifnewer always' -- "$cur"))
      return
      ;;
    --dir | --label | --path | --newer | --older | --min-size | --max-size | --as-of | --drive)
      COMPREPLY=()
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--dir --label --path --newer --older --min-size --max-size --to
      --replace --force --as-of --all-copies --drive --tape --print --help --version --' -- "$cur"))
  else
    _kxp_catalogs "$cur"
  fi
}

_kxverify() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  case $prev in
    --tape)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --drive)
      COMPREPLY=()
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--drive --tape --hash-missing --help --version --' -- "$cur"))
  else
    _kxp_catalogs "$cur"
  fi
}

_kxforget() {
  local cur=${COMP_WORDS[COMP_CWORD]} i operands=0
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--yes --help --version --' -- "$cur"))
    return
  fi
  # The first operand is the catalog; the labels after it are the user's.
  for ((i = 1; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} == -* ]] || ((operands++))
  done
  if ((operands == 0)); then
    _kxp_catalogs "$cur"
  else
    COMPREPLY=()
  fi
}

_kxp_tape() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  case $prev in
    -t | --tape)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    -v | --volume | --available)
      COMPREPLY=()
      return
      ;;
  esac
  COMPREPLY=($(compgen -W '--tape= --volume= --available= --help' -- "$cur"))
}

complete -F _kxlist kxlist
complete -F _kxfind kxfind
complete -F _kxrestore kxrestore
complete -F _kxverify kxverify
complete -F _kxbrowse kxbrowse
complete -F _kxforget kxforget
complete -F _kxp_tape kxp-tape
