#!/usr/bin/env bash
# The man pages of korvel and korvel-list as they are made of the user's guide, read as man shows
# them: no Markdown left (no code marks, tables of pipes, heading marks, bold or emphasis marks,
# links or comments), every section their templates take from the guide there, every option that
# the program's own usage text gives in the section OPTIONS, and every command of EXAMPLES run
# on the bundled example as typed, with exit code 0.
#
#   check_man_contents.sh MAN_DIR SOURCE_DIR KORVEL KORVEL_LIST
#
# Exit 77 (a skipped test) with the reason when neither man with groff nor mandoc is installed.
set -uo pipefail
[ $# -eq 4 ] || { echo "usage: $0 MAN_DIR SOURCE_DIR KORVEL KORVEL_LIST" >&2; exit 2; }
man_dir=$1 source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-man.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if command -v man >/dev/null && command -v groff >/dev/null; then
    render() { MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$1" 2>/dev/null | col -bx; }
elif command -v mandoc >/dev/null; then
    render() { mandoc -Tascii -Owidth=80 "$1" | col -bx; }
else
    printf 'Skipped\nneither man with groff nor mandoc is installed (Debian: man-db and groff-base, or mandoc)\n'
    exit 77
fi
# The programs under their own names, for the examples.
mkdir "$work/bin" "$work/run"
ln -s "$(cd "$(dirname "$3")" && pwd)/$(basename "$3")" "$work/bin/korvel"
ln -s "$(cd "$(dirname "$4")" && pwd)/$(basename "$4")" "$work/bin/korvel-list"

# The text of the section $2 of the rendered page $1: the lines under its heading.
section() { awk -v name="$2" '/^[A-Z]/ { inside = ($0 == name); next } inside' <<<"$1"; }

for page in korvel korvel-list; do
    file=$man_dir/$page.1
    [ -s "$file" ] || { fail "no man page $file"; continue; }
    text=$(render "$file")
    [ "$(wc -l <<<"$text")" -gt 100 ] || { fail "$page.1 renders as: $text"; continue; }
    check_absent() {  # WHAT PATTERN
        local found
        found=$(grep -nE -- "$2" <<<"$text" | head -3)
        [ -z "$found" ] || fail "$page.1 holds $1: $found"
    }
    check_absent "a code mark" '`'
    check_absent "a table of pipes" '^ *\|'
    check_absent "a heading mark" '^ *#{1,6} [^ ]'
    check_absent "bold marks" '\*\*'
    check_absent "emphasis marks" '(^|[ (])\*[A-Za-z][^*]*\*'
    check_absent "a link or a picture" '\]\(|!\['
    check_absent "a comment mark" '<!--'
    check_absent "a character held apart while it was made" '<(semicolon|lb|rb|star)>'
    check_absent "a roff request shown as text" '^ *\.(PP|IP|TP|RS|RE|SS|SH|nf|fi|br)\b'

    # Every section the template takes from the guide, with text under it.
    while IFS= read -r name; do
        [ -n "$(section "$text" "$name" | tr -d ' \n')" ] || fail "$page.1 has no section $name, or nothing in it"
    done < <(sed -n 's/^\.\\" guide \([^:]*\):.*/\1/p' "$source/man/$page.1.in")

    # The options of the program's usage text, each in OPTIONS as a word of its own.
    if [ "$page" == korvel ]; then
        options=$("$work/bin/korvel" | grep -oE '^ +-[a-z] ' | tr -d ' ')
    else
        options=$("$work/bin/korvel-list" --help | sed -n '/^  -/p; /^usage:/,/^$/p' |
            grep -oE '(^|[ ,[])--?[a-z]+' | grep -oE -- '--?[a-z]+' | sort -u)
    fi
    [ "$(wc -w <<<"$options")" -ge 1 ] || fail "no option found in the usage text of $page"
    [ "$page" == korvel ] || [ "$(wc -w <<<"$options")" -ge 7 ] || fail "korvel-list's options: $options"
    described=$(section "$text" OPTIONS)
    for option in $options; do
        grep -qE -- "(^|[^-[:alnum:]])$option([^-[:alnum:]]|$)" <<<"$described" ||
            fail "the option $option of $page's usage text is not in OPTIONS of $page.1"
    done

    # The examples, run as typed where the bundled recording and its image lie.
    mapfile -t examples < <(section "$text" EXAMPLES | sed -n 's/^ \{11\}\(korvel\(-list\)\? .*\)$/\1/p')
    [ "${#examples[@]}" -ge 2 ] || fail "$page.1 gives ${#examples[@]} examples"
    for example in "${examples[@]}"; do
        rm -rf "$work/run" && mkdir "$work/run" && cp "$source/examples/tape.wav" "$source/examples/tape.cas" "$work/run/"
        out=$(cd "$work/run" && PATH="$work/bin:$PATH" bash -c "$example" 2>&1) || fail "$page.1's example [$example]: $out"
    done
done

if [ "$failures" -eq 0 ]; then echo "PASS: korvel.1 and korvel-list.1 as man shows them"; fi
[ "$failures" -eq 0 ]
