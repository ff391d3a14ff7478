#!/usr/bin/env bash
# Renders a man page with every checker at hand and fails on any warning:
# mandoc -Tlint (Debian: mandoc) and man --warnings (Debian: man-db, groff-base).
#   check_man_page.sh PAGE
# Exit 77 (a skipped test) with the reason when neither checker is installed.
set -uo pipefail
page=$1
[ -f "$page" ] || { echo "FAIL: no man page $page"; exit 1; }
checked=0
status=0
if command -v mandoc >/dev/null; then
    out=$(mandoc -Tlint -Wall "$page" 2>&1)
    if [ -n "$out" ]; then echo "FAIL mandoc -Tlint:"; echo "$out"; status=1; fi
    checked=$((checked + 1))
fi
if command -v man >/dev/null && command -v groff >/dev/null; then
    out=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null)
    if [ -n "$out" ]; then echo "FAIL man --warnings:"; echo "$out"; status=1; fi
    checked=$((checked + 1))
fi
if [ "$checked" -eq 0 ]; then
    printf 'Skipped\nneither mandoc nor man with groff is installed (Debian: mandoc, man-db and groff-base)\n'
    exit 77
fi
[ "$status" -eq 0 ] && echo "PASS: $checked checkers, no warnings"
exit "$status"
