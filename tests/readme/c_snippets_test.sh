#!/usr/bin/env bash
# The README's C snippets compile as written: each ```c block is a file of its own, compiled with
# warnings as errors against the public headers, and one that has a main() is linked against the
# library too. A snippet that uses a name it does not declare or include fails here.
#   c_snippets_test.sh README CC INCLUDE_DIR LIBRARY
set -uo pipefail
[ "$#" -eq 4 ] || { echo "usage: c_snippets_test.sh README CC INCLUDE_DIR LIBRARY" >&2; exit 2; }
readme=$1 cc=$2 include=$3 library=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

awk -v dir="$work" '
  /^```c$/ { n += 1; file = sprintf("%s/snippet-%d.c", dir, n); inside = 1; next }
  /^```/ && inside { inside = 0; close(file); next }
  inside { print > file }' "$readme"
snippets=("$work"/snippet-*.c)
[ -e "${snippets[0]}" ] || { echo "FAIL: no \`\`\`c block in $readme"; exit 1; }

failures=0
for snippet in "${snippets[@]}"; do
  name=${snippet##*/}
  flags=(-std=c11 -Wall -Wextra -Werror -I "$include")
  if grep -q '^int main(' "$snippet"; then
    out=$("$cc" "${flags[@]}" "$snippet" "$library" -o "$work/${name%.c}" 2>&1)
  else
    out=$("$cc" "${flags[@]}" -c "$snippet" -o "$work/${name%.c}.o" 2>&1)
  fi || {
    failures=$((failures + 1))
    echo "FAIL: README's C block $name does not compile as written:"
    sed 's/^/    /' "$snippet"
    printf '%s\n' "$out" | sed 's/^/    /'
  }
done
echo "${#snippets[@]} C blocks, $failures failed"
[ "$failures" -eq 0 ]
