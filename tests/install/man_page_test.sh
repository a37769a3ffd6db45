#!/usr/bin/env bash
# The man page against the binary: every option --help-all lists is in the
# page, and groff renders the page without a warning.
# Usage: man_page_test.sh BINARY PAGE
set -euo pipefail
binary=$1
page=$2

# The page's text with roff's \- as - and the font escapes taken out.
text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$page")
options=$("$binary" --help-all | grep -oE '^ +(-[a-zA-Z],)?--[a-z][a-z-]*' | tr ',' '\n' |
  sed 's/^ *//' | sort -u)
[ "$(wc -l <<<"$options")" -ge 30 ]
missing=0
for option in $options; do
  if ! grep -qE -- "(^|[^-[:alnum:]])${option}([^-[:alnum:]]|$)" <<<"$text"; then
    echo "the man page does not describe $option"
    missing=1
  fi
done
[ "$missing" -eq 0 ]

warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
[ -z "$warnings" ] || { echo "$warnings"; exit 1; }
rendered=$(MANWIDTH=80 man -l "$page" 2>&1)
for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS INPUT OUTPUT "EXIT STATUS" \
  ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
  grep -q "^$section" <<<"$rendered" || { echo "no $section section"; exit 1; }
done
grep -q "normscan $(sed -n 's/^project(normscan VERSION \([0-9.]*\).*/\1/p' \
  "$(dirname "$0")/../../CMakeLists.txt")" <<<"$rendered"
