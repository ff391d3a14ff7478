#!/usr/bin/env bash
# The korvel and korvel-list commands of the guide's pages that have no check of their own
# (low-speed.md, data-files.md and rescue.md have theirs): every indented line (in a list too)
# that begins with one of the programs, or with "$ " and one of them, is run here on the
# recording it is given for, and a command this script does not know fails. A "$ " command's output is the block the
# page shows under it; the box lines the pages quote for a command are korvel's own.
# Synopses (with [options]) and the titles of boxes are no commands.
#
#   check_guide_commands.sh SOURCE_DIR KORVEL KORVEL_LIST TAPESYNTH DEGRADE
set -u
[ $# -eq 5 ] || { echo "usage: $0 SOURCE_DIR KORVEL KORVEL_LIST TAPESYNTH DEGRADE" >&2; exit 2; }
source=$(cd "$1" && pwd)
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
korvel=$(absolute "$2") korvel_list=$(absolute "$3") tapesynth=$(absolute "$4") degrade=$(absolute "$5")
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-guide.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pages="converting troubleshooting korvel-list loading debug-wav reference index"

# The page's text with its lines joined, for a quoted line that the page wraps.
joined() { tr '\n' ' ' <"$source/docs/$1.md" | tr -s ' '; }
# The block a "$ " command shows: its indented lines after it, up to the next command or the
# block's end.
shown_after() {  # PAGE COMMAND
    awk -v command="    \$ $2" '$0 == command { on = 1; next }
        on && (/^    \$ / || !/^    /) { exit } on { print substr($0, 5) }' "$source/docs/$1.md"
}
# A fresh folder with the recordings a command is given for.
fresh() {
    rm -rf "$work/run" && mkdir "$work/run" && cd "$work/run" || exit 2
    ln -s "$source/examples" examples
}
printf '10 PRINT "HELLO"\n20 GOTO 10\n' >"$work/hello.bas"
printf '10 CLS\n20 PRINT "GAME OVER"\n' >"$work/game.bas"
"$tapesynth" --baud 500 --bas "$work/low.wav" "$work/hello.bas" "$work/game.bas" >/dev/null &&
    "$tapesynth" --bits 16 --bas "$work/clean.wav" "$work/hello.bas" "$work/game.bas" >/dev/null &&
    "$degrade" --noise 0.125 --seed 2 "$work/clean.wav" "$work/worn.wav" >/dev/null ||
    { echo "FAIL: the recordings"; exit 1; }

ran=0
for page in $pages; do
    while IFS= read -r command; do
        ran=$((ran + 1))
        fresh
        case "$page: $command" in
        "troubleshooting: korvel-list --extract programs in.wav")
            # A low-speed tape: korvel's box ends with the line the page quotes.
            cp "$work/low.wav" in.wav
            box=$("$korvel" in.wav 2>&1)
            line=$(tail -n 1 <<<"$box")
            [ "$line" == "It holds a 500-baud tape (2 programs): korvel-list --extract FOLDER in.wav writes them." ] ||
                fail "korvel in.wav on the low-speed tape: $box"
            joined troubleshooting | grep -qF "\"$line\"" || fail "$page.md does not quote the box's line: $line"
            out=$("$korvel_list" --extract programs in.wav 2>&1) || fail "$command: exit $?: $out"
            for f in in-1-H.cas in-1-H.bas in-1-H.txt in-2-G.cas; do
                [ -s "programs/$f" ] || fail "$command: no programs/$f ($(ls programs 2>&1))"
            done
            [ "$(head -c 1 programs/in-1-H.cas | od -An -tx1 | tr -d ' ')" == 00 ] || fail "$command: not a 500-baud image"
            ;;
        "troubleshooting: korvel-list --rescue --extract programs in.wav")
            # A worn tape the exact decoding loses: the box sends the user to the rescue.
            cp "$work/worn.wav" in.wav
            box=$("$korvel" in.wav 2>&1)
            line=$(tail -n 1 <<<"$box")
            [ "$line" == "korvel-list --rescue --extract FOLDER in.wav may recover it" ] ||
                fail "korvel in.wav on the worn tape: $box"
            joined troubleshooting | grep -qF "\"$line\"" || fail "$page.md does not quote the box's line: $line"
            out=$("$korvel_list" --rescue --extract programs in.wav 2>&1) || fail "$command: exit $?: $out"
            [ "$(grep -c '^in.wav: program [12]: recovered by rescue (' <<<"$out")" == 2 ] || fail "$command: $out"
            grep -q '^10 PRINT "HELLO"' programs/in-1-H.txt || fail "$command: in-1-H.txt: $(cat programs/in-1-H.txt)"
            ;;
        "korvel-list: \$ korvel-list "*)
            set -- ${command#\$ korvel-list }
            out=$("$korvel_list" "$@" 2>&1)
            [ "$out" == "$(shown_after "$page" "${command#\$ }")" ] ||
                fail "$page.md: $command shows"$'\n'"$out"$'\n'"--- and the page:"$'\n'"$(shown_after "$page" "${command#\$ }")"
            ;;
        *) fail "a command this check does not know: $page.md: $command" ;;
        esac
    done < <(grep -E '^ {4,}(\$ )?(korvel|korvel-list) ' "$source/docs/$page.md" | sed 's/^ *//' |
        grep -vE '\[|^korvel (finished|Error)$')
done
[ "$ran" -ge 5 ] || fail "the pages give $ran commands"

if [ "$failures" -eq 0 ]; then echo "the guide's commands pass ($ran)"; fi
[ "$failures" -eq 0 ]
