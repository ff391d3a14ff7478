#!/usr/bin/env bash
# The commands of docs/rescue.md, run as it gives them on a worn recording of two BASIC programs
# that the exact decoding loses: korvel's box sends the user to the rescue, and korvel-list
# --rescue recovers both, in the table, the JSON and the files of --extract.
#
#   check_rescue_commands.sh SOURCE_DIR KORVEL KORVEL_LIST TAPESYNTH DEGRADE
set -u
[ $# -eq 5 ] || { echo "usage: $0 SOURCE_DIR KORVEL KORVEL_LIST TAPESYNTH DEGRADE" >&2; exit 2; }
doc=$1/docs/rescue.md
bin_dir=$(mktemp -d -t korvel-rescue-bin.XXXXXX)
work=$(mktemp -d -t korvel-rescue.XXXXXX)
trap 'rm -rf "$work" "$bin_dir"' EXIT
# The programs under the names the page gives them.
ln -s "$(cd "$(dirname "$2")" && pwd)/$(basename "$2")" "$bin_dir/korvel"
ln -s "$(cd "$(dirname "$3")" && pwd)/$(basename "$3")" "$bin_dir/korvel-list"
tapesynth=$4
degrade=$5
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cd "$work" || exit 2
printf '10 PRINT "HELLO WORLD"\n20 FOR I=1 TO 10:PRINT I:NEXT I\n30 GOTO 10\n' >a.bas
printf '10 REM SECOND\n20 PRINT "TWO"\n' >b.bas
"$tapesynth" --bits 16 --bas clean.wav a.bas b.bas >/dev/null &&
    "$degrade" --noise 0.125 --seed 2 clean.wav tape.wav >/dev/null || { echo "FAIL: the recording"; exit 1; }

# Every line of an indented block that starts with one of the programs.
mapfile -t commands < <(grep -E '^    (korvel|korvel-list) ' "$doc" | sed 's/^    //')
[ "${#commands[@]}" -ge 4 ] || fail "the page gives ${#commands[@]} commands"
for command in "${commands[@]}"; do
    out=$(PATH="$bin_dir:$PATH" bash -c "$command" 2>&1)
    code=$?
    case "$command" in
    "korvel tape.wav")
        [ "$code" == 0 ] || fail "$command: exit $code"
        [ "$(tail -n 1 <<<"$out")" == "korvel-list --rescue --extract FOLDER tape.wav may recover it" ] ||
            fail "$command: the box ends otherwise:"$'\n'"$out"
        grep -q '^ends with the line `korvel-list --rescue --extract FOLDER tape.wav may recover it`' "$doc" ||
            fail "the page does not give the box's line as korvel shows it"
        ;;
    *--json*)
        [ "$code" == 0 ] || fail "$command: exit $code"$'\n'"$out"
        [ "$(grep -o '"rescue": {"pass": ' <<<"$out" | wc -l)" == 2 ] || fail "$command: $out"
        grep -q '"rescue_passes": \["exact", ' <<<"$out" || fail "$command: no rescue_passes: $out"
        ;;
    *--extract*)
        [ "$code" == 0 ] || fail "$command: exit $code"$'\n'"$out"
        for f in tape-1-A.cas tape-1-A.bas tape-1-A.txt tape-2-B.cas tape-2-B.bas tape-2-B.txt; do
            [ -s "programs/$f" ] || fail "$command: no programs/$f ($(ls programs 2>&1))"
        done
        grep -q '^10 PRINT "HELLO WORLD"' programs/tape-1-A.txt || fail "$command: tape-1-A.txt: $(cat programs/tape-1-A.txt)"
        ;;
    "korvel-list --rescue tape.wav")
        [ "$code" == 0 ] || fail "$command: exit $code"$'\n'"$out"
        [ "$(grep -c 'recovered by rescue (' <<<"$out")" == 2 ] || fail "$command: $out"
        grep -q '^  rescue: [0-9]* passes: exact; conditioned' <<<"$out" || fail "$command: no rescue line: $out"
        ;;
    *) fail "a command this check does not know: $command" ;;
    esac
done
# The labels the page explains are those the table shows.
for label in 'recovered by rescue (' 'intact, verified by ' 'damaged (passes read it intact with other bytes)'; do
    grep -qF -- "$label" "$doc" || fail "the page does not explain \"$label\""
done

if [ "$failures" -eq 0 ]; then echo "rescue: the commands pass"; fi
[ "$failures" -eq 0 ]
