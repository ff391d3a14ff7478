#!/usr/bin/env bash
# korvel-list.exe under Wine against the Linux korvel-list: the same report, listing, dump,
# JSON and exit code for each case.
#
#   tests/windows/list_console.sh KORVEL_LIST_EXE LINUX_BUILD_DIR
#
# LINUX_BUILD_DIR holds korvel-list, korvel and the tape synthesizer of the Linux build. Runs in
# the Wine prefix of the environment (WINEPREFIX), as the cross-built unit tests do.
set -u
[ $# -eq 2 ] || { echo "usage: $0 KORVEL_LIST_EXE LINUX_BUILD_DIR" >&2; exit 2; }
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
linux=$(cd "$2" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
examples=$here/../../examples
wine=$(command -v wine64 || command -v wine) || { echo "Skipped: wine is not installed"; exit 77; }
for f in "$exe" "$linux/korvel-list" "$linux/korvel" "$linux/tools/tapesynth/tapesynth"; do
    [ -f "$f" ] || { echo "FAIL setup: missing $f (build it first)"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-list-wine.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$examples/tape.wav" "$examples/tape.cas" .
# A damaged tape: a SYSTEM program whose second byte run has noise enough to flip bits.
printf 'U' >game.bin
printf 'GAME  ' >>game.bin
printf '\x3c\x03\x00\x70\x01\x02\x03\x76\x3c\x01\x03\x70\xc9\x3c\x78\x00\x70' >>game.bin
"$linux/tools/tapesynth/tapesynth" --rate 22050 --framed --noise 0.15 --seed 3 noisy.wav game.bin >/dev/null
"$linux/korvel" noisy.wav noisy.cas >/dev/null
cp tape.cas 'カセット.cas'   # a name beyond most code pages

failures=0
passes=0
check() {  # ARGS...: the same output and exit code from both programs
    linux_args=("$@")
    check_against "$@"
}
check_against() {  # ARGS...: korvel-list.exe ARGS against the Linux program given linux_args
    local want got want_code got_code
    want=$("$linux/korvel-list" "${linux_args[@]}" 2>&1)
    want_code=$?
    WINEDEBUG=-all "$wine" "$exe" "$@" >wine.out 2>&1
    got_code=$?
    got=$(tr -d '\r' <wine.out)
    if [ "$got" == "$want" ] && [ "$got_code" == "$want_code" ]; then
        passes=$((passes + 1))
    else
        failures=$((failures + 1))
        echo "FAIL korvel-list $*: exit $got_code, expected $want_code"
        diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | head -20
    fi
}

check tape.wav
check tape.cas
check tape.wav tape.cas noisy.cas
check --json tape.wav noisy.wav
check --basic 2 tape.wav
check --hex 1 tape.cas
check 'カセット.cas'
check missing.wav

# No shell expands wildcards on Windows: korvel-list.exe does, as the Linux shell does for the
# Linux program; a pattern that matches nothing stays as typed.
check_expanded() {  # PATTERN: korvel-list.exe PATTERN against the Linux program given its matches
    local collation=${LC_COLLATE-}
    LC_COLLATE=C  # the matches in the order of their bytes, as korvel-list.exe gives them
    # shellcheck disable=SC2206
    linux_args=($1)
    if [ -n "$collation" ]; then LC_COLLATE=$collation; else unset LC_COLLATE; fi
    check_against "$1"
}
check_expanded '*.cas'
check_expanded 'n?isy.*'
check '*.bas'
check --basic 9 tape.cas
check

# --extract: the same report and the same files, byte for byte; run again, every file is in the
# way: exit code 3, and none changes.
"$linux/korvel-list" --extract lin tape.wav noisy.cas >lin.out 2>&1
lin_code=$?
WINEDEBUG=-all "$wine" "$exe" --extract win tape.wav noisy.cas >win.out 2>&1
win_code=$?
if [ "$lin_code" == "$win_code" ] && diff <(sed 's#lin/#DIR/#g' lin.out) <(tr -d '\r' <win.out | sed 's#win/#DIR/#g') &&
    diff -r lin win; then
    passes=$((passes + 1))
else
    failures=$((failures + 1))
    echo "FAIL korvel-list --extract: exit $win_code, expected $lin_code"
fi
WINEDEBUG=-all "$wine" "$exe" -x win/ tape.wav >win.out 2>&1
win_code=$?
if [ "$win_code" == 3 ] && [ "$(grep -c 'a file is in the way; not written' win.out)" == 6 ] && diff -r lin win; then
    passes=$((passes + 1))
else
    failures=$((failures + 1))
    echo "FAIL korvel-list --extract into files in the way: exit $win_code, expected 3"
    head -10 win.out
fi

echo "korvel-list.exe: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
