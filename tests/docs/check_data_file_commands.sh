#!/usr/bin/env bash
# The commands of docs/data-files.md, run as it gives them on a recording of the data file it
# shows (three records): the table it shows, the JSON's data file, and the text of --extract. Every
# korvel-list command in an indented block of the page must be one run here, and each run here
# must be on the page.
#
#   check_data_file_commands.sh SOURCE_DIR KORVEL_LIST TAPESYNTH
set -u
[ $# -eq 3 ] || { echo "usage: $0 SOURCE_DIR KORVEL_LIST TAPESYNTH" >&2; exit 2; }
page=$1/docs/data-files.md
list=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
tapesynth=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-data-files.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The indented block that follows the line `after` (its first block after it), without the indent
# and with the blanks at the ends of its lines dropped.
block_after() {
    awk -v after="$1" '$0 == after { on = 1; next } on && /^    / { print substr($0, 5); seen = 1; next }
                       seen { exit }' "$page" | sed -e 's/ *$//'
}
ran=("korvel-list tape.wav" "korvel-list --json tape.wav" "korvel-list --extract out tape.wav")
given=$(grep -E '^    korvel-list' "$page" | sed -e 's/^    //')
[ "$given" == "$(printf '%s\n' "${ran[@]}")" ] ||
    fail "the page's commands are not the ones run here:"$'\n'"$given"

cd "$work" || exit 2
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
"$tapesynth" --framed --hex tape.wav "$(hex '"SMITH, JOHN", 42 ')0d" "$(hex '"DOE, JANE", 37 ')0d" \
    "$(hex '"END", 0 ')0d" >/dev/null || { echo "FAIL: tapesynth"; exit 1; }

out=$($list tape.wav)
code=$?
[ "$code" == 0 ] || fail "korvel-list tape.wav: exit $code"
[ "$(sed -e 's/ *$//' <<<"$out")" == "$(block_after shows)" ] ||
    fail "korvel-list tape.wav does not show the page's table:"$'\n'"$out"$'\n'"--- the page's:"$'\n'"$(block_after shows)"

out=$($list --json tape.wav)
code=$?
[ "$code" == 0 ] || fail "korvel-list --json tape.wav: exit $code"
for part in '"type": "data"' '"records": 3' '"record": 3, "offset": 556' '"text": "\"DOE, JANE\", 37 "'; do
    grep -qF -- "$part" <<<"$out" || fail "korvel-list --json tape.wav lacks $part:"$'\n'"$out"
done

out=$($list --extract out tape.wav)
code=$?
[ "$code" == 0 ] || fail "korvel-list --extract out tape.wav: exit $code"
[ "$(ls out)" == "$(printf 'tape-1.cas\ntape-1.txt')" ] || fail "--extract wrote: $(ls out)"
[ "$(sed -e 's/ *$//' out/tape-1.txt)" == "$(block_after '`out/tape-1.txt` holds:')" ] ||
    fail "out/tape-1.txt is not the page's:"$'\n'"$(cat out/tape-1.txt)"
# The image holds the records as the machine writes them: read again, the same data file.
again=$($list out/tape-1.cas)
grep -q '^  1 .* data .* 46  1500  intact$' <<<"$again" || fail "out/tape-1.cas reads as:"$'\n'"$again"

if [ "$failures" -eq 0 ]; then echo "data files: the commands pass"; fi
[ "$failures" -eq 0 ]
