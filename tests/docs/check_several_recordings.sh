#!/usr/bin/env bash
# The guide's and the man page's commands for several recordings, run as they give them:
# `korvel *.wav` on an intact, a damaged and an unreadable recording shows the guide's box
# (the time of the damage aside); `korvel -d a.wav b.wav c.wav` writes no debug.wav and says
# why; `korvel a.wav b` and `korvel a.wav new.wav` keep the second name as the output.
#
#   check_several_recordings.sh SOURCE_DIR KORVEL TAPESYNTH
set -u
[ $# -eq 3 ] || { echo "usage: $0 SOURCE_DIR KORVEL TAPESYNTH" >&2; exit 2; }
readme=$1/docs/converting.md
korvel=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
tapesynth=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-several.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The box the guide shows: the indented block after "Several recordings at once".
box=$(awk '/^Several recordings at once/ { on = 1 } on && /^    / { print substr($0, 5); seen = 1; next }
           seen && !/^    / && !/^$/ { exit } seen && /^$/ { print "" }' "$readme" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}')
[ -n "$box" ] || fail "the guide shows no box for several recordings"

cd "$work" || exit 2
mask() { sed -E 's/[0-9]+:[0-9]{2}\.[0-9]{3}/M:SS.MMM/g'; }
# "GAME", a SYSTEM program of one block of two bytes: its checksum D5 right, then wrong.
good=5547414D4520203C020070AABBD5780070
bad=5547414D4520203C020070AABB00780070
"$tapesynth" --framed --hex tape1.wav $good $good $good >/dev/null &&
    "$tapesynth" --framed --hex tape2.wav $good $bad >/dev/null || { echo "FAIL: tapesynth"; exit 1; }
printf 'RIFF but not a wave at all\n' >tape3.wav
# shellcheck disable=SC2035  # the command as the guide gives it
out=$("$korvel" *.wav 2>&1)
code=$?
[ "$code" == 2 ] || fail "korvel *.wav: exit $code, expected 2"
[ "$(mask <<<"$out")" == "$(mask <<<"$box")" ] ||
    fail "korvel *.wav does not show the guide's box:"$'\n'"$out"$'\n'"--- the guide's:"$'\n'"$box"
for n in 1 2; do [ -s tape$n.cas ] || fail "no tape$n.cas"; done

mkdir d && cd d && for n in a b c; do cp ../tape1.wav $n.wav; done
out=$("$korvel" -d a.wav b.wav c.wav 2>&1)
code=$?
[ "$code" == 0 ] || fail "korvel -d a.wav b.wav c.wav: exit $code"
[ "$(tail -n 1 <<<"$out")" == "No debug.wav was written: the trace is written for one recording at a time." ] ||
    fail "korvel -d a.wav b.wav c.wav: $out"
[ ! -e debug.wav ] && [ -s a.cas ] && [ -s b.cas ] && [ -s c.cas ] || fail "korvel -d a.wav b.wav c.wav: files $(ls)"

rm -f ./*.cas
"$korvel" a.wav b >/dev/null && [ -s b.cas ] && [ ! -e a.cas ] || fail "korvel a.wav b: files $(ls)"
"$korvel" a.wav new.wav >/dev/null && [ -s new.wav ] && [ ! -e a.cas ] || fail "korvel a.wav new.wav: files $(ls)"
"$korvel" a.wav a.wav >/dev/null 2>&1
[ $? == 3 ] || fail "korvel a.wav a.wav: not refused"

if [ "$failures" -eq 0 ]; then echo "several recordings: the commands pass"; fi
[ "$failures" -eq 0 ]
