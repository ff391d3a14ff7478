#!/usr/bin/env bash
# The zip's README.txt, made from the README and the guide's pages as the Windows build makes it,
# read as Notepad shows it: plain text with CRLF line ends, no Markdown left (no heading marks, no
# tables of pipes, no code marks, emphasis or links), nothing for Linux alone, no file of the
# source tree, every page of the guide there, and the sox and ffmpeg commands in their Windows
# form.
#
#   check_readme_txt.sh SOURCE_DIR VERSION PAGES   (PAGES: page,page,...)
set -uo pipefail
[ $# -eq 3 ] || { echo "usage: $0 SOURCE_DIR VERSION PAGES" >&2; exit 2; }
source=$1 version=$2 pages=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-readme-txt.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake -DSOURCE_DIR="$source" -DOUTPUT_DIR="$work" -DVERSION="$version" -DPAGES="$pages" \
    -P "$source/cmake/windows-texts.cmake" >"$work/cmake.log" 2>&1 || { echo "FAIL: $(cat "$work/cmake.log")"; exit 1; }
[ -s "$work/cmake.log" ] && fail "making README.txt said: $(cat "$work/cmake.log")"
readme=$work/README.txt
[ -s "$readme" ] || { echo "FAIL: no README.txt"; exit 1; }
awk '!/\r$/ { bad = 1 } END { exit bad }' "$readme" || fail "a line of README.txt does not end in CRLF"
text=$(tr -d '\r' <"$readme")

# What Markdown would leave, each with the lines that show it.
check_absent() {  # WHAT PATTERN
    local found
    found=$(grep -nE -- "$2" <<<"$text" | head -3)
    [ -z "$found" ] || fail "README.txt holds $1: $found"
}
check_absent "a heading mark" '^#'
check_absent "a table of pipes" '^ *\|'
check_absent "a code mark" '`'
check_absent "bold marks" '\*\*'
check_absent "emphasis marks" '(^|[ (])\*[A-Za-z][^*]*\*'
check_absent "a link" '\]\(|^!\['
check_absent "a comment mark" '<!--'
check_absent "a signal of Linux" 'SIGTERM|SIGHUP|SIGINT|SIGXFSZ|ulimit'
check_absent "Linux's quick start" '^On Linux$|plot-trace'
check_absent "a file of the source tree or a page" '\b(examples|tools|docs|tests|cmake|src|man|bench|fuzz|build)/|[A-Za-z0-9_.-]+\.(md|png)\b'
check_absent "a sox or ffmpeg command in its Linux form" '^ +(sox|ffmpeg) |(^| )(sox|ffmpeg) (in\.wav|-i|--ignore)'

# Every page's title, underlined, and the README's parts for Windows.
IFS=, read -ra names <<<"$pages"
for page in "${names[@]}"; do
    title=$(sed -n '1s/^# //p' "$source/docs/$page.md")
    rule=$(printf '%*s' "${#title}" '' | tr ' ' '=')
    grep -qxF -A1 "$title" <<<"$text" && [ "$(grep -xF -A1 "$title" <<<"$text" | sed -n 2p)" == "$rule" ] ||
        fail "README.txt lacks the page $page.md under its title [$title]"
done
for part in 'Quick start on Windows' 'Reading the box' 'The three most common fixes' 'Drag and drop' \
            'N of M recordings converted' 'is a wav recording and is not overwritten!' "korvel $version for Windows"; do
    grep -qF "$part" <<<"$text" || fail "README.txt lacks [$part]"
done
# Each table became a list: the outcomes' first row, with its cells named by the header.
grep -qx -- '- no name given' <<<"$text" && grep -qx -- '    exit code: 0' <<<"$text" ||
    fail "the table of outcomes is not a list"
for tool in sox ffmpeg; do
    grep -qE "^ +$tool\.exe " <<<"$text" || fail "README.txt gives no $tool.exe command"
done

if [ "$failures" -eq 0 ]; then echo "PASS: README.txt, $(wc -l <<<"$text") lines of plain text"; fi
[ "$failures" -eq 0 ]
