#!/usr/bin/env bash
# Installing and uninstalling, staged with DESTDIR: an install puts every
# file in its place, the programs stripped with --strip and able to run
# there; an uninstall removes exactly what its install put there, the
# folders it created included, and leaves alone what was there before and
# what another install put elsewhere.
#   tests/install_test.sh CMAKE BUILD_DIR
set -uo pipefail
cmake=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
check() {
  if [ "$2" = "$3" ]; then passed=$((passed + 1)); else
    failed=$((failed + 1))
    printf 'FAIL: %s\n--- got\n%s\n--- wanted\n%s\n' "$1" "$2" "$3"
  fi
}
tree() { (cd "$1" && find . | LC_ALL=C sort); }
install() { DESTDIR=$work/$1 "$cmake" --install "$build" --prefix "$2" "${@:3}" >/dev/null; }

# The layout under a prefix other than /usr, stripped.
install layout /opt/qimtools --strip
missing=""
for file in bin/korval bin/mentro share/man/man1/korval.1 share/man/man1/mentro.1 \
  share/bash-completion/completions/korval share/bash-completion/completions/mentro \
  share/zsh/site-functions/_korval share/zsh/site-functions/_mentro \
  share/fish/vendor_completions.d/korval.fish share/fish/vendor_completions.d/mentro.fish \
  share/doc/qimtools/README.md share/doc/qimtools/CHANGELOG.md share/doc/qimtools/LICENSE; do
  [ -f "$work/layout/opt/qimtools/$file" ] || missing+=" $file"
done
check "files not installed" "$missing" ""
check "the installed korval has no symbols" \
  "$(nm "$work/layout/opt/qimtools/bin/korval" 2>&1 | grep -c -v 'no symbols')" 0
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
check "the installed korval runs" \
  "$("$work/layout/opt/qimtools/bin/korval" "$source_dir/examples/sample.qim")" 4b6f7276
rm -rf "$work/layout"

# A stage with folders and a file of someone else's where ours go.
mkdir -p "$work/a/usr/local/share/doc/other" "$work/a/usr/local/bin"
echo theirs >"$work/a/usr/local/share/doc/other/file"
before=$(tree "$work/a")

install a /usr/local
install b /opt/qimtools
install b /opt/qimtools  # again, over the first
check "the staged install holds korval" "$(test -x "$work/a/usr/local/bin/korval" && echo yes)" yes
b_installed=$(tree "$work/b")

install a /usr/local --component uninstall
check "stage a after its uninstall" "$(tree "$work/a")" "$before"
check "stage b after a's uninstall" "$(tree "$work/b")" "$b_installed"

install b /opt/qimtools --component uninstall
check "stage b after its uninstall" "$(tree "$work/b")" "$(printf '.\n./opt')"
again=$(install b /opt/qimtools --component uninstall 2>&1 && echo "removed again")
check "a second uninstall" "$(grep -o 'This build installed nothing in' <<<"$again")" \
  "This build installed nothing in"

echo "install and uninstall: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
