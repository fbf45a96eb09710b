#!/usr/bin/env bash
# The shell completions, in the shell itself: bash (with bash-completion,
# the words split as readline splits them), zsh (an interactive zsh on a
# pseudo-terminal, recording what the completion system offers) and fish
# (complete -C). File names with spaces, : and = included.
#   tests/completion_test.sh bash|zsh|fish COMPLETION_DIR
set -uo pipefail
shell=$1
dir=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && touch sprites.qim small.qim notes.txt "my sprites.qim" a:b.qim k=v.qim && mkdir maps

passed=0
failed=0
# check LINE GOT WANT: the replies (sorted, space-separated) for LINE.
check() {
  if [[ $2 == "$3" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL ($shell): '$1' completes to '$2', not '$3'"
  fi
}
sorted() { sort | tr '\n' ' ' | sed 's/ $//'; }

case $shell in
  bash)
    # expect LINE WANT
    expect() {
      local got
      got=$(bash --norc --noprofile -c '
        source /usr/share/bash-completion/bash_completion
        source "$1/bash/$2"
        COMP_LINE=$3
        COMP_POINT=${#COMP_LINE}
        # Readline splits at blanks, and : and = are words of their own.
        COMP_WORDS=()
        word=""
        for ((i = 0; i < ${#COMP_LINE}; i++)); do
          c=${COMP_LINE:i:1}
          if [[ $c == "\\" ]]; then
            word+=${COMP_LINE:i:2}
            i=$((i + 1))
          elif [[ $c == " " ]]; then
            [[ -n $word ]] && COMP_WORDS+=("$word")
            word=""
          elif [[ $c == [:=] ]]; then
            [[ -n $word ]] && COMP_WORDS+=("$word")
            COMP_WORDS+=("$c")
            word=""
          else
            word+=$c
          fi
        done
        COMP_WORDS+=("$word")
        [[ -z $word && ${COMP_LINE: -1} != " " ]] && unset "COMP_WORDS[-1]"
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        "_$2"
        printf "%s\n" "${COMPREPLY[@]}"' _ "$dir" "${1%% *}" "$1" | sed '/^$/d' | sorted)
      check "$1" "$got" "$2"
    }
    ;;
  zsh)
    # An interactive zsh on a pseudo-terminal, whose compadd also writes
    # each offered word to a log. Every step waits for zsh: a command for
    # the prompt that follows it, a completion for the mark that its TAB
    # key leaves when done, so that nothing is ever typed ahead.
    cat >driver.zsh <<ZSH
zmodload zsh/zpty
zpty z zsh -f -i
# send COMMAND: runs it and reads the output up to the prompt after it,
# which is numbered (a prompt redrawn after a completion list keeps its
# number).
step=0
send() { step=\$((step + 1)); zpty -w z "\$1"; zpty -r z out "*=ready\$step= *" || exit 1; }
wait_for() { for i in {1..1200}; do [[ -e \$1 ]] && return; sleep 0.05; done; exit 1; }
send 'precmd() { PS1="=ready\$((++steps))= "; }; unset zle_bracketed_paste'
send 'fpath=($dir/zsh \$fpath); autoload -Uz compinit; compinit -u -D; cd $work'
send 'compadd() { local -a m; if (( ! \${@[(I)-[OAD]*]} )); then builtin compadd -O m "\$@"; print -rl -- \$m >> \$LOG; fi; builtin compadd "\$@"; }'
send 'qim-tab() { zle complete-word; : >| \$LOG.done; }; zle -N qim-tab; bindkey "^I" qim-tab'
n=0
while IFS= read -r line; do
  n=\$((n + 1))
  send "LOG=$work/log.\$n"
  zpty -w -n z "\$line"\$'\t'
  wait_for $work/log.\$n.done
  zpty -w -n z \$'\C-u'
  send :
done < lines
zpty -d z
ZSH
    lines=() wants=()
    expect() {
      lines+=("$1")
      wants+=("$2")
    }
    ;;
  fish)
    expect() {
      local got
      got=$(fish --no-config -c "source '$dir/fish/${1%% *}.fish'; complete -C '$1'" | cut -f1 | sorted)
      check "$1" "$got" "$2"
    }
    ;;
esac

# The same lines for every shell; zsh and fish show names as they are typed
# or offered, bash as readline inserts them after the last : or =.
if [[ $shell == bash ]]; then after_colon=b.qim after_equals=v.qim spaced="my sprites.qim"; fi
if [[ $shell == zsh ]]; then after_colon=a:b.qim after_equals=k=v.qim spaced='my\ sprites.qim'; fi
if [[ $shell == fish ]]; then after_colon=a:b.qim after_equals=k=v.qim spaced="my sprites.qim"; fi

expect "korval -" "-h -m -v"
expect "korval s" "small.qim sprites.qim"
expect "korval -m sp" "sprites.qim"
expect "korval -m sprites.qim " ""
expect "korval sprites.qim " ""
expect "korval my" "$spaced"
expect "korval a:" "$after_colon"
expect "korval k=" "$after_equals"
expect "mentro -" "-h -v"
expect "mentro sp" "sprites.qim"
expect "mentro a:b.qim sm" "small.qim"
expect "mentro a:b.qim k=v.qim " "32bpp 8bpp"
expect "mentro sprites.qim k=" "$after_equals"
expect "mentro sprites.qim small.qim 3" "32bpp"
expect "mentro sprites.qim small.qim 32bpp " "normal zi2 zi4 zo2 zo4 zo8"
expect "mentro sprites.qim small.qim 32bpp zo" "zo2 zo4 zo8"
expect "mentro sprites.qim small.qim 32bpp zo8 " "32bpp 8bpp"
expect "mentro sprites.qim small.qim 32bpp zo8 8bpp n" "normal"
expect "mentro -v " ""

if [[ $shell == zsh ]]; then
  printf '%s\n' "${lines[@]}" >lines
  zsh -f driver.zsh >/dev/null 2>&1 || echo "zsh did not answer"
  for i in "${!lines[@]}"; do
    got=$(cat "log.$((i + 1))" 2>/dev/null | sort -u | tr '\n' ' ' | sed 's/ $//')
    check "${lines[$i]}" "$got" "${wants[$i]}"
  done
fi

echo "$shell completion: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
