#!/usr/bin/env bash
# The commands of docs/low-speed.md, run on a 500-baud recording of two BASIC programs as the page gives
# them: every indented line that begins with korvel-list or korvel is run, and what it must do is
# checked; the box the page shows is korvel's own, byte for byte. A command on the page that this
# script does not know fails.
#
#   check_low_speed_commands.sh SOURCE_DIR KORVEL KORVEL_LIST TAPESYNTH
set -u
[ $# -eq 4 ] || { echo "usage: $0 SOURCE_DIR KORVEL KORVEL_LIST TAPESYNTH" >&2; exit 2; }
page=$1/docs/low-speed.md
korvel=$2
korvel_list=$3
tapesynth=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-low-speed.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cd "$work" || exit 2
printf '10 PRINT "HELLO"\n20 GOTO 10\n' >hello.bas
printf '10 CLS\n20 PRINT "GAME OVER"\n' >game.bas
"$tapesynth" --baud 500 --bas tape.wav hello.bas game.bas >/dev/null || { echo "FAIL: tapesynth"; exit 1; }

commands=$(awk '/^    (korvel|korvel-list) / { print substr($0, 5) }' "$page")
[ -n "$commands" ] || fail "the page gives no command"
while IFS= read -r command; do
    [ -n "$command" ] || continue
    set -- $command
    tool=$1
    shift
    case "$tool" in
    korvel) program=$korvel ;;
    korvel-list) program=$korvel_list ;;
    *) fail "an unknown program: $command"; continue ;;
    esac
    out=$("$program" "$@" 2>&1)
    status=$?
    case "$command" in
    "korvel-list tape.wav")
        [ $status -eq 0 ] || fail "$command: exit $status"
        [ "$(printf '%s\n' "$out" | grep -c '  500  .*intact$')" -eq 2 ] || fail "$command: two intact 500-baud programs: $out"
        ;;
    "korvel-list --extract programs tape.wav")
        [ $status -eq 0 ] || fail "$command: exit $status"
        [ -s programs/tape-1-H.cas ] && [ -s programs/tape-1-H.bas ] && [ -s programs/tape-1-H.txt ] ||
            fail "$command: the BASIC program's files: $(ls programs)"
        [ "$(head -c 1 programs/tape-1-H.cas | od -An -tx1 | tr -d ' ')" = 00 ] || fail "$command: not a 500-baud image"
        ;;
    "korvel-list --extract programs-1500 --speed 1500 tape.wav")
        [ $status -eq 0 ] || fail "$command: exit $status"
        [ "$(head -c 1 programs-1500/tape-1-H.cas | od -An -tx1 | tr -d ' ')" = 55 ] ||
            fail "$command: not a 1500-baud image"
        ;;
    "korvel tape.wav")
        [ $status -eq 5 ] || fail "$command: exit $status"
        # The box as the page shows it: the indented lines after "shows", the title before them.
        shown=$(awk '/^shows$/ { on = 1; next } on && /^    / { print substr($0, 5); seen = 1; next }
                     seen && /^$/ { print ""; next } seen { exit }' "$page" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}')
        [ "$out" = "korvel Error
$shown" ] || fail "$command: the box is
$out
and the page shows
$shown"
        ;;
    *) fail "a command this check does not know: $command" ;;
    esac
done <<<"$commands"

[ $failures -eq 0 ] || exit 1
echo "every command of docs/low-speed.md ran as it says"
