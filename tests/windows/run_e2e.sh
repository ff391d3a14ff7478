#!/usr/bin/env bash
# End-to-end tests of the Windows program: korvel.exe under Wine on a virtual X display.
#
#   tests/windows/run_e2e.sh BUILD_DIR
#
# BUILD_DIR holds the cross-built korvel.exe (e.g. build/windows). The Linux build in
# build/default (or $KORVEL_LINUX_BUILD) supplies the tape synthesizer and the reference outputs.
#
# Each case runs korvel.exe in a folder of its own, waits for its message box by title, reads
# the box text from Wine's msgbox trace on standard error, dismisses the box with Return, then
# checks the exit code and the files left behind. Every wait is bounded.
set -u
# Names beyond ASCII are handled as UTF-8, here and by Wine for the file names it maps.
export LC_ALL=C.UTF-8

usage() { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
[ $# -eq 1 ] || usage

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build_dir=$(cd "$1" 2>/dev/null && pwd) || { echo "no such build folder: $1" >&2; exit 2; }
linux_build=${KORVEL_LINUX_BUILD:-$root/build/default}

missing=()
for tool in wine wineserver wineboot Xvfb xdotool; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Windows tests skipped: ${missing[*]} not installed"
    exit 0
fi

exe=$build_dir/korvel.exe
# The version the About box must show: the project's, as the build of korvel.exe set it.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
[ -n "$version" ] || { echo "FAIL setup: no project version in $build_dir/CMakeCache.txt"; exit 2; }
linux_korvel=$linux_build/korvel
tapesynth=$linux_build/tools/tapesynth/tapesynth
for f in "$exe" "$linux_korvel" "$tapesynth"; do
    [ -f "$f" ] || { echo "FAIL setup: missing $f (build it first)"; exit 2; }
done

BOX_WAIT=60    # seconds for a box to appear
END_WAIT=30    # seconds for the program to end once its box is dismissed

work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-wine.XXXXXX")
xvfb_pid=
korvel_pid=
export WINEPREFIX=$work/prefix
# No Mono or Gecko install dialogs, no menu entries or file associations in $HOME.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# No debug output but errors and the msgbox channel, which prints the text of every box.
export WINEDEBUG=-all,err+all,trace+msgbox
unset WINEARCH WINESERVER WINELOADER

cleanup() {
    if [ -n "$korvel_pid" ] && kill -0 "$korvel_pid" 2>/dev/null; then kill "$korvel_pid" 2>/dev/null; fi
    if [ -d "$WINEPREFIX" ]; then
        wineserver -k >/dev/null 2>&1
        timeout 20 wineserver -w >/dev/null 2>&1
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- the virtual display: the first free number from :99, by its lock file ---------------------

start_xvfb() {
    local n deadline
    for n in $(seq 99 199); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
        xvfb_pid=$!
        # Another run may have taken the same number a moment earlier: the display is ours only
        # when the lock file holds our server's process id (the loser exits).
        deadline=$((SECONDS + 15))
        while [ $SECONDS -lt $deadline ]; do
            if ! kill -0 "$xvfb_pid" 2>/dev/null; then break; fi
            local owner
            owner=$( { tr -dc '0-9' <"/tmp/.X$n-lock"; } 2>/dev/null)
            if [ "$owner" == "$xvfb_pid" ] && DISPLAY=":$n" xdotool getdisplaygeometry >/dev/null 2>&1; then
                export DISPLAY=":$n"
                return 0
            fi
            sleep 0.1
        done
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
        xvfb_pid=
    done
    return 1
}

if ! start_xvfb; then
    echo "FAIL setup: no virtual display could be started"
    cat "$work/xvfb.log" 2>/dev/null
    exit 1
fi

# --- a fresh Wine prefix, made with the display present so its desktop gets the X driver ---------

# One wine server for the whole run, until cleanup ends it.
mkdir -p "$WINEPREFIX"
wineserver -p
if ! timeout 300 wineboot -i >"$work/wineboot.log" 2>&1; then
    echo "FAIL setup: wineboot -i did not complete"
    tail -20 "$work/wineboot.log"
    exit 1
fi

# --- inputs and reference outputs --------------------------------------------------------------

inputs=$work/inputs
mkdir -p "$inputs"
if ! "$tapesynth" --bits 16 --channels 2 --noise 0.02 --seed 7 --hex \
        "$inputs/tape.wav" 0102030405060708090a 55aa7f00ff10 >"$work/tapesynth.log" 2>&1; then
    echo "FAIL setup: tapesynth"
    cat "$work/tapesynth.log"
    exit 1
fi
printf 'RIFF but not a wave at all\n' >"$inputs/text.wav"

# The Linux program's run of the same command in a folder of its own: its box (title, text) and files.
reference() {  # DIR ARGS...
    local dir=$1
    shift
    (cd "$dir" && "$linux_korvel" "$@" >"$dir.out" 2>&1)
}

ref=$work/ref
mkdir -p "$ref/plain" "$ref/debug"
cp "$inputs/tape.wav" "$ref/plain/" && reference "$ref/plain" tape
cp "$inputs/tape.wav" "$ref/debug/" && reference "$ref/debug" -d tape
if ! grep -qx '2 programs found' "$ref/plain.out" || [ ! -s "$ref/debug/debug.wav" ]; then
    echo "FAIL setup: the Linux korvel does not convert the synthesized tape"
    cat "$ref/plain.out"
    exit 1
fi
# The finished box's text: the console prints the title line first. Its first four lines stand
# as they always did; then a blank line, "Written to OUT" and the lines of the programs.
four_lines=$(sed -n 2,5p "$ref/plain.out")
finished_text=$(tail -n +2 "$ref/plain.out")
program_lines=$(tail -n +8 "$ref/plain.out")
if [ "$(sed -n 6,7p "$ref/plain.out")" != $'\nWritten to tape.cas' ] || [ -z "$program_lines" ]; then
    echo "FAIL setup: the Linux korvel's box does not say where the image went and what it holds"
    cat "$ref/plain.out"
    exit 1
fi
# The finished box for an image written to OUT.
# The program lines end with the rescue's line, which names the recording: RECORDING when it is
# not tape.wav.
finished_for() {  # OUT [RECORDING]
    printf '%s\n\nWritten to %s\n%s' "$four_lines" "$1" "${program_lines//FOLDER tape.wav /FOLDER ${2:-tape.wav} }"
}

# --- running one case ---------------------------------------------------------------------------

failures=0
passes=0
case_name=''
case_dir=''
case_log=''

# Wine's trace writes a text as a C string literal: backslash, double quote and line feed escaped,
# and every character beyond ASCII as a backslash and four hex digits of its UTF-16 code.
escape_text() {
    local s=$1 out='' ch i
    s=${s//\\/\\\\}
    s=${s//\"/\\\"}
    s=${s//$'\n'/\\n}
    for ((i = 0; i < ${#s}; i++)); do
        ch=${s:i:1}
        if [[ $ch == [[:ascii:]] ]]; then out+=$ch; else out+=$(printf '\\%04x' "'$ch"); fi
    done
    printf '%s' "$out"
}

files_in() { (cd "$1" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | tr '\n' ' '); }

new_case() {  # NAME: a fresh folder to run in
    case_name=$1
    problems=()
    case_dir=$work/cases/$1
    case_log=$work/logs/$1
    mkdir -p "$case_dir" "$case_log"
}

# Runs korvel.exe with ARGS in the case folder and fills box_title, box_text (escaped as in the
# trace, empty when not seen), box_count and exit_code. Returns non-zero when no box appeared or
# the program would not end.
run_exe() {
    box_title='' box_text='' box_count=0 exit_code=''
    local err=$case_log/stderr wid='' deadline
    (cd "$case_dir" && exec wine "$exe" "$@") >"$case_log/stdout" 2>"$err" &
    korvel_pid=$!

    deadline=$((SECONDS + BOX_WAIT))
    while [ $SECONDS -lt $deadline ]; do
        wid=$(xdotool search --onlyvisible --name '^korvel|korvel$' 2>/dev/null | head -n 1)
        [ -n "$wid" ] && break
        kill -0 "$korvel_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$wid" ]; then
        run_problem="no box appeared"
        stop_exe
        return 1
    fi
    box_title=$(xdotool getwindowname "$wid" 2>/dev/null)

    # Return presses the default (only) button. A key sent before the box is ready for it is
    # lost, so it is sent again until the program ends.
    deadline=$((SECONDS + END_WAIT))
    while kill -0 "$korvel_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
        xdotool key --window "$wid" Return >/dev/null 2>&1
        for _ in 1 2 3 4 5 6 7 8 9 10; do
            kill -0 "$korvel_pid" 2>/dev/null || break
            sleep 0.1
        done
    done
    if kill -0 "$korvel_pid" 2>/dev/null; then
        run_problem="the program did not end after its box was dismissed"
        stop_exe
        return 1
    fi
    wait "$korvel_pid"
    exit_code=$?
    korvel_pid=

    local lines
    lines=$(grep -a 'trace:msgbox:MSGBOX_OnInit L"' "$err")
    box_count=$(printf '%s' "$lines" | grep -c 'MSGBOX_OnInit' || true)
    box_text=$(printf '%s\n' "$lines" | head -n 1 | sed -e 's/^.*MSGBOX_OnInit L"//' -e 's/"\r\{0,1\}$//')
    return 0
}

stop_exe() {
    kill "$korvel_pid" 2>/dev/null
    wait "$korvel_pid" 2>/dev/null
    korvel_pid=
}

problems=()
expect() {  # DESCRIPTION ACTUAL EXPECTED
    [ "$2" == "$3" ] || problems+=("$1: got [$2], expected [$3]")
}
expect_same_file() {  # ACTUAL EXPECTED WHAT-EXPECTED-IS
    if [ ! -f "$1" ]; then problems+=("missing ${1#"$case_dir/"}")
    elif ! cmp -s "$1" "$2"; then problems+=("${1#"$case_dir/"} differs from $3")
    fi
}

# Runs korvel.exe with ARGS and checks its one box, its exit code and the files the case folder
# holds afterwards: check_case TITLE TEXT EXIT FILES ARGS... A TEXT ending in "..." only has to
# start with the rest. More checks of the case may follow before finish_case.
check_case() {
    local title=$1 text=$2 code=$3 files=$4
    shift 4
    if run_exe "$@"; then
        expect "box title" "$box_title" "$title"
        expect "boxes shown" "$box_count" 1
        local want
        if [[ $text == *... ]]; then
            want=$(escape_text "${text%...}")
            expect "box text start" "${box_text:0:${#want}}" "$want"
        elif [[ $box_text == *'"...' ]]; then
            # Wine's trace shows only the beginning of a long text: that much must be the same.
            local shown=${box_text%\"...}
            want=$(escape_text "$text")
            expect "box text (as far as Wine's trace shows it)" "$shown" "${want:0:${#shown}}"
            expect "box text shown at least" "$((${#shown} >= 200))" 1
        else
            # Wine's trace may also cut a long line short without marking it.
            want=$(escape_text "$text")
            if [ ${#box_text} -lt 200 ] || [ ${#box_text} -ge ${#want} ] || [ "${want:0:${#box_text}}" != "$box_text" ]; then
                expect "box text" "$box_text" "$want"
            fi
        fi
        expect "exit code" "$exit_code" "$code"
        expect "files" "$(files_in "$case_dir")" "$files"
    else
        problems+=("$run_problem")
    fi
}

finish_case() {
    if [ ${#problems[@]} -eq 0 ]; then
        echo "PASS $case_name"
        passes=$((passes + 1))
    else
        echo "FAIL $case_name"
        local p
        for p in "${problems[@]}"; do echo "    $p"; done
        echo "    --- wine's standard error (last lines) ---"
        tail -n 15 "$case_log/stderr" 2>/dev/null | sed 's/^/    /'
        failures=$((failures + 1))
    fi
}

# --- the cases ---------------------------------------------------------------------------------

new_case about
check_case "About korvel" "korvel TRS-80 highspeed cassette converter $version"$'\n...' 0 ""
finish_case

new_case missing_input
check_case "korvel Error" $'nothere.wav\nUnable to open file!' 2 "" nothere
finish_case

new_case not_a_wav
cp "$inputs/text.wav" "$case_dir/"
check_case "korvel Error" $'text.wav\nis not a proper wav file!' 2 "text.wav " text
expect_same_file "$case_dir/text.wav" "$inputs/text.wav" "the input as it was"
finish_case

new_case conversion
cp "$inputs/tape.wav" "$case_dir/"
check_case "korvel finished" "$finished_text" 0 "tape.cas tape.wav " tape
expect "text start" "${finished_text:0:37}" $'Conversion complete\nInput levels min:'
expect "the four lines" "${finished_text:0:${#four_lines}}" "$four_lines"
expect "the lines added" "$finished_text" "$(finished_for tape.cas)"
expect_same_file "$case_dir/tape.cas" "$ref/plain/tape.cas" "the Linux build's"
finish_case

new_case debug_wav
cp "$inputs/tape.wav" "$case_dir/"
check_case "korvel finished" "$finished_text" 0 "debug.wav tape.cas tape.wav " -d tape.wav
expect_same_file "$case_dir/debug.wav" "$ref/debug/debug.wav" "the Linux build's"
expect_same_file "$case_dir/tape.cas" "$ref/debug/tape.cas" "the Linux build's"
finish_case

# Earlier files of both names are replaced, each by a temporary moved over it once whole: none is
# left behind. The earlier debug.wav is a trace korvel wrote (the start of one): any other file of
# that name would be kept as a recording.
new_case earlier_outputs_replaced
cp "$inputs/tape.wav" "$case_dir/"
printf 'old image' >"$case_dir/tape.cas"
head -c 1046 "$ref/debug/debug.wav" >"$case_dir/debug.wav"
check_case "korvel finished" "$finished_text" 0 "debug.wav tape.cas tape.wav " -d tape.wav
expect_same_file "$case_dir/debug.wav" "$ref/debug/debug.wav" "the Linux build's"
expect_same_file "$case_dir/tape.cas" "$ref/debug/tape.cas" "the Linux build's"
finish_case

# An output name that is an existing folder, or ends in a separator, means the input's name with
# .cas in that folder; the guards hold for the name so made.
new_case output_names_a_folder
cp "$inputs/tape.wav" "$case_dir/"
mkdir "$case_dir/out.cas"
check_case "korvel finished" "$(finished_for 'out.cas\tape.cas')" 0 "out.cas out.cas/tape.cas tape.wav " tape out.cas
expect_same_file "$case_dir/out.cas/tape.cas" "$ref/plain/tape.cas" "the Linux build's"
finish_case

new_case output_ends_in_a_backslash
cp "$inputs/tape.wav" "$case_dir/"
mkdir "$case_dir/out"
check_case "korvel finished" "$(finished_for 'out\tape.cas')" 0 "out out/tape.cas tape.wav " tape.wav 'out\'
finish_case

new_case output_ends_in_a_slash
cp "$inputs/tape.wav" "$case_dir/"
mkdir "$case_dir/out"
check_case "korvel finished" "$(finished_for 'out/tape.cas')" 0 "out out/tape.cas tape.wav " tape out/
finish_case

new_case output_folder_missing
cp "$inputs/tape.wav" "$case_dir/"
check_case "korvel Error" 'Cannot open/create nodir\tape.cas!' 3 "tape.wav " tape 'nodir\'
finish_case

new_case output_folder_holds_a_recording
cp "$inputs/tape.wav" "$case_dir/"
mkdir "$case_dir/wavs"
cp "$inputs/tape.wav" "$case_dir/wavs/tape.cas"
check_case "korvel Error" $'wavs\\tape.cas\nis a wav recording and is not overwritten!' 3 \
    "tape.wav wavs wavs/tape.cas " tape wavs
expect_same_file "$case_dir/wavs/tape.cas" "$inputs/tape.wav" "the recording as it was"
finish_case

new_case no_output_folder
cp "$inputs/tape.wav" "$case_dir/"
check_case "korvel Error" 'Cannot open/create nodir\out.cas!' 3 "tape.wav " tape 'nodir\out.cas'
finish_case

# The input named again as the output, spelled in other letter case: the same file on Windows,
# so it is refused and the recording stays as it was.
new_case output_is_input
cp "$inputs/tape.wav" "$case_dir/"
check_case "korvel Error" $'TAPE.WAV\nis a wav recording and is not overwritten!' 3 "tape.wav " tape.wav TAPE.WAV
expect_same_file "$case_dir/tape.wav" "$inputs/tape.wav" "the input as it was"
finish_case

# Several recordings at once, as from a drop of many files: each converted on its own, one box
# with a line for each, the same as the Linux program's for the same command.
several_case() {  # NAME TITLE EXIT FILES ARGS...: the case folder holds the recordings already
    local name=$1 title=$2 code=$3 files=$4
    shift 4
    mkdir -p "$ref/$name"
    cp -r "$case_dir/." "$ref/$name/"
    reference "$ref/$name" "$@"
    check_case "$title" "$(tail -n +2 "$ref/$name.out")" "$code" "$files" "$@"
}

new_case two_recordings
cp "$inputs/tape.wav" "$case_dir/a.wav"
cp "$inputs/tape.wav" "$case_dir/b.wav"
several_case two_recordings "korvel finished" 0 "a.cas a.wav b.cas b.wav " a.wav b.wav
expect_same_file "$case_dir/b.wav" "$inputs/tape.wav" "the recording as it was"
expect_same_file "$case_dir/a.cas" "$ref/plain/tape.cas" "the Linux build's"
expect_same_file "$case_dir/b.cas" "$ref/plain/tape.cas" "the Linux build's"
finish_case

# With -d and several recordings no debug.wav: the box says so.
new_case two_recordings_debug
mkdir -p "$case_dir/rec"
cp "$inputs/tape.wav" "$case_dir/rec/a.wav"
cp "$inputs/tape.wav" "$case_dir/rec/b.wav"
mkdir -p "$ref/two_recordings_debug"
cp -r "$case_dir/rec" "$ref/two_recordings_debug/"
reference "$ref/two_recordings_debug" -d rec/a.wav rec/b.wav  # the Linux program's names take a slash
check_case "korvel finished" "$(tail -n +2 "$ref/two_recordings_debug.out" | sed 's#^rec/#rec\\#')" 0 \
    "rec rec/a.cas rec/a.wav rec/b.cas rec/b.wav " -d 'rec\a.wav' 'rec\b.wav'
no_trace=$(escape_text 'No debug.wav was written: the trace is written for one recording at a time.')
expect "the last line" "${box_text: -${#no_trace}}" "$no_trace"
finish_case

# One intact, one damaged, one not a WAV file, and a name that does not exist.
new_case several_recordings
cp "$inputs/tape.wav" "$case_dir/tape1.wav"
"$tapesynth" --hex --framed "$case_dir/tape2.wav" 0102 5547414D4520203C020070AABB00780070 >/dev/null 2>&1
cp "$inputs/text.wav" "$case_dir/tape3.wav"
several_case several_recordings "korvel Error" 2 "tape1.cas tape1.wav tape2.cas tape2.wav tape3.wav " \
    tape1.wav tape2.wav tape3.wav gone.wav
grep -q '^tape2.wav: 2 programs, 1 damaged (GAME at 0:0' "$ref/several_recordings.out" ||
    problems+=("the Linux box lacks the damaged line")
expect_same_file "$case_dir/tape1.cas" "$ref/plain/tape.cas" "the Linux build's"
finish_case

# Two names of which the second is no recording: it names the CAS file, as always.
new_case second_not_a_recording
cp "$inputs/tape.wav" "$case_dir/"
cp "$inputs/tape.wav" "$case_dir/b.wav"
check_case "korvel finished" "$(finished_for b.cas)" 0 "b.cas b.wav tape.wav " tape.wav b
expect_same_file "$case_dir/b.wav" "$inputs/tape.wav" "the recording as it was"
finish_case

# One image that cannot be made (a folder in its way): its line says so, the others convert.
new_case several_one_not_created
for n in a b c; do cp "$inputs/tape.wav" "$case_dir/$n.wav"; done
mkdir "$case_dir/b.cas"
several_case several_one_not_created "korvel Error" 3 "a.cas a.wav b.cas b.wav c.cas c.wav " a.wav b.wav c.wav
expect "the line of b" "$(grep -c '^b.wav: Cannot open/create b.cas!$' "$ref/several_one_not_created.out")" 1
finish_case

# 25 recordings dropped on the icon at once, each by its full path in a folder with a blank in
# its name: one box of 20 lines and "... 5 more".
new_case dropped_twenty_five
mkdir -p "$case_dir/drop folder" "$ref/twenty_five"
dropped=()
for k in $(seq 1 25); do
    cp "$inputs/tape.wav" "$case_dir/drop folder/side $k.wav"
    cp "$inputs/tape.wav" "$ref/twenty_five/side $k.wav"
    dropped+=("Z:${case_dir//\//\\}\\drop folder\\side $k.wav")
done
(cd "$ref/twenty_five" && "$linux_korvel" side\ {1..25}.wav >"$ref/twenty_five.out" 2>&1)
want=''
while IFS= read -r l; do
    [[ $l == side* ]] && l="Z:${case_dir//\//\\}\\drop folder\\$l"
    want+=$l$'\n'
done < <(tail -n +2 "$ref/twenty_five.out")
want=${want%$'\n'}
expect "Linux's lines" "$(grep -c '^side' "$ref/twenty_five.out")" 20
expect "Linux's last line" "$(tail -n 1 "$ref/twenty_five.out")" "... 5 more"
check_case "korvel finished" "$want" 0 "$(cd "$ref/twenty_five" && printf 'drop folder '; for k in $(seq 1 25); do
    printf 'side %s.cas\nside %s.wav\n' "$k" "$k"; done | LC_ALL=C sort | sed 's#^#drop folder/#' | tr '\n' ' ')" \
    "${dropped[@]}"
expect_same_file "$case_dir/drop folder/side 25.cas" "$ref/plain/tape.cas" "the Linux build's"
finish_case

# A drop of three of which the second is a FLAC file someone named .wav: all three are recordings,
# each converted on its own, the FLAC's line says it is no WAV file korvel reads, and it stays as
# it was (it is not taken for the output of the first). The same box as the Linux program's.
new_case dropped_three_with_a_flac
mkdir -p "$case_dir/drop folder" "$ref/three_with_a_flac"
printf 'fLaC\0\0\0\042\020\0\020\0 some sound of a FLAC file' >"$inputs/flac.wav"
for f in "$case_dir/drop folder" "$ref/three_with_a_flac"; do
    cp "$inputs/tape.wav" "$f/a.wav"
    cp "$inputs/flac.wav" "$f/b.wav"
    cp "$inputs/tape.wav" "$f/c.wav"
done
dropped=()
for n in a b c; do dropped+=("Z:${case_dir//\//\\}\\drop folder\\$n.wav"); done
(cd "$ref/three_with_a_flac" && "$linux_korvel" a.wav b.wav c.wav >"$ref/three_with_a_flac.out" 2>&1)
want=''
while IFS= read -r l; do
    [[ $l == [abc].wav:* ]] && l="Z:${case_dir//\//\\}\\drop folder\\$l"
    want+=$l$'\n'
done < <(tail -n +2 "$ref/three_with_a_flac.out")
want=${want%$'\n'}
expect "Linux's line of the FLAC" "$(grep -cx 'b.wav: is not a proper wav file!' "$ref/three_with_a_flac.out")" 1
expect "Linux's first line" "$(sed -n 2p "$ref/three_with_a_flac.out")" "2 of 3 recordings converted"
check_case "korvel Error" "$want" 2 \
    "drop folder drop folder/a.cas drop folder/a.wav drop folder/b.wav drop folder/c.cas drop folder/c.wav " \
    "${dropped[@]}"
expect_same_file "$case_dir/drop folder/b.wav" "$inputs/flac.wav" "the FLAC file as it was"
expect_same_file "$case_dir/drop folder/a.cas" "$ref/plain/tape.cas" "the Linux build's"
finish_case

# A FLAC file named b.cas, the output that "tape b" names: refused, and it stays as it was.
new_case output_is_a_flac
cp "$inputs/tape.wav" "$case_dir/"
cp "$inputs/flac.wav" "$case_dir/b.cas"
check_case "korvel Error" $'b.cas\nis a wav recording and is not overwritten!' 3 "b.cas tape.wav " tape b
expect_same_file "$case_dir/b.cas" "$inputs/flac.wav" "the FLAC file as it was"
finish_case

# A file dropped on the icon: its full Windows path, quoted because it holds spaces; the CAS file
# goes next to it, not into the current folder.
new_case name_with_space
mkdir -p "$case_dir/drop folder"
cp "$inputs/tape.wav" "$case_dir/drop folder/my tape.wav"
dropped="Z:${case_dir//\//\\}\\drop folder\\my tape.wav"
check_case "korvel finished" "$(finished_for "${dropped%.wav}.cas")" 0 \
    "drop folder drop folder/my tape.cas drop folder/my tape.wav " "$dropped"
expect_same_file "$case_dir/drop folder/my tape.cas" "$ref/plain/tape.cas" "the Linux build's"
finish_case

# A name outside every ANSI code page: the manifest makes UTF-8 the program's code page, so the
# name reaches fopen whole and the CAS file gets the same name.
new_case name_beyond_the_code_page
cp "$inputs/tape.wav" "$case_dir/テープ.wav"
check_case "korvel finished" "$(finished_for テープ.cas テープ.wav)" 0 "テープ.cas テープ.wav " "テープ.wav"
expect_same_file "$case_dir/テープ.cas" "$ref/plain/tape.cas" "the Linux build's"
finish_case

# What came through, told in the box as on Linux: a SYSTEM block whose checksum is wrong, a leader
# whose program never came, a recording above 150000 frames a second, and more than twelve
# programs.
verdict_case() {  # NAME "TAPESYNTH OPTIONS" "A LINE OF THE BOX" PROGRAM...: "korvel t" against Linux's
    local name=$1 options=$2 line=$3
    shift 3
    new_case "verdict_$name"
    # shellcheck disable=SC2086
    if ! "$tapesynth" $options "$case_dir/t.wav" "$@" >"$case_log/tapesynth.log" 2>&1; then
        problems+=("tapesynth: $(cat "$case_log/tapesynth.log")")
        finish_case
        return
    fi
    mkdir -p "$ref/verdict_$name"
    cp "$case_dir/t.wav" "$ref/verdict_$name/"
    reference "$ref/verdict_$name" t
    local linux_text
    linux_text=$(tail -n +2 "$ref/verdict_$name.out")
    expect "Linux's first line" "$(sed -n 2p "$ref/verdict_$name.out")" "Conversion complete"
    expect "Linux's written line" "$(sed -n 6,7p "$ref/verdict_$name.out")" $'\nWritten to t.cas'
    expect "Linux's line" "$(grep -cxE "$line" "$ref/verdict_$name.out")" 1
    check_case "korvel finished" "$linux_text" 0 "t.cas t.wav " t
    expect_same_file "$case_dir/t.cas" "$ref/verdict_$name/t.cas" "the Linux build's"
    finish_case
}
# "GAME", one block of two bytes at 7000 with the checksum 00 (the data give D5), entry 7000.
verdict_case checksum "--hex --framed" '1 SYSTEM "GAME": damaged at 0:0[0-9]\.[0-9]{3}: block 1: checksum 00' \
    5547414D4520203C020070AABB00780070
verdict_case leader_only "--hex" '2 a leader at 0:0[0-9]\.[0-9]{3} without its program' 010203 --no-sync ""
verdict_case rate "--rate 192000 --hex" 'At 192000 frames a second the first bit of every program is read wrong:' 010203
verdict_case thirteen "--rate 8000 --hex" '\.\.\. 1 more: korvel-list t\.cas' \
    01 02 03 04 05 06 07 08 09 0a 0b 0c 0d

new_case missing_name_beyond_the_code_page
check_case "korvel Error" $'カセット.wav\nUnable to open file!' 2 "" "カセット"
finish_case

# The zip a Windows user downloads, unpacked: one folder korvel-VERSION with just korvel.exe,
# korvel-list.exe, README.txt and LICENSE.txt, the texts with CRLF line ends; its korvel.exe shows the version of the zip's name
# and converts the bundled example into its image, and its korvel-list.exe reports on it as the
# Linux program does.
zip=$(find "$build_dir" -maxdepth 1 -name 'korvel-*-win64.zip' | head -n 1)
if [ -z "$zip" ]; then
    echo "SKIP zip: no korvel-VERSION-win64.zip in $build_dir (made by: cmake --build --preset windows --target package)"
else
    version=$(basename "$zip" -win64.zip)
    version=${version#korvel-}
    new_case zip
    if command -v unzip >/dev/null 2>&1; then
        unzip -q "$zip" -d "$case_dir"
    else
        python3 -m zipfile -e "$zip" "$case_dir"
    fi
    top=korvel-$version
    expect "zip contents" "$(files_in "$case_dir")" \
        "$top $top/LICENSE.txt $top/README.txt $top/korvel-list.exe $top/korvel.exe "
    case_dir=$case_dir/$top
    for text in README.txt LICENSE.txt; do
        [ -s "$case_dir/$text" ] && awk '!/\r$/ { bad = 1 } END { exit bad }' "$case_dir/$text" ||
            problems+=("$text is empty or has a line without CRLF")
    done
    grep -q 'is a wav recording and is not overwritten!' "$case_dir/README.txt" || problems+=("README.txt lacks the outcomes")
    grep -q 'Drag and drop' "$case_dir/README.txt" || problems+=("README.txt lacks the Windows part")
    grep -q 'N of M recordings converted' "$case_dir/README.txt" || problems+=("README.txt lacks drops of many")
    # The rest of what README.txt must hold, and nothing that sends a Windows user to a file the
    # zip lacks: no file of the source tree, and no program but the zip's own and the converters
    # and shell the user has. Its sox and ffmpeg commands are those of the README and the guide
    # (which the docs tests run), each in its Windows form.
    readme_txt=$(tr -d '\r' <"$case_dir/README.txt")
    for part in 'When a tape does not convert' 'Reading debug.wav' 'What korvel promises' 'sox.exe' 'ffmpeg.exe'; do
        grep -qF "$part" <<<"$readme_txt" || problems+=("README.txt lacks [$part]")
    done
    strays=$(grep -oE '\b(examples|tools|docs|tests|cmake|src|man|bench|fuzz|build)/[^ `)]*|[A-Za-z0-9_.-]+\.(md|png)\b' \
        <<<"$readme_txt" | sort -u | tr '\n' ' ')
    [ -z "$strays" ] || problems+=("README.txt names files that are not in the zip: $strays")
    for named in $(grep -oE '(^|[^A-Za-z0-9_.-])([A-Za-z0-9_-]+\.exe|[A-Z]+\.txt)\b' <<<"$readme_txt" |
        sed -E 's/^[^A-Za-z0-9_-]//' | sort -u); do
        case $named in
        sox.exe | ffmpeg.exe | cmd.exe) ;;
        *) [ -e "$case_dir/$named" ] || problems+=("README.txt names $named, which is not in the zip") ;;
        esac
    done
    commands_of() { grep -oE "^ +$1 .*" | sed -E 's/^ +//; s/ +$//' | sort; }
    for tool in sox ffmpeg; do
        in_pages=$(cat "$root/README.md" "$root"/docs/*.md | commands_of "$tool" | sort -u)
        in_txt=$(commands_of "$tool.exe" <<<"$readme_txt" | sed "s/^$tool.exe /$tool /" | sort -u)
        [ -n "$in_txt" ] && [ -z "$(comm -13 <(echo "$in_pages") <(echo "$in_txt"))" ] ||
            problems+=("README.txt does not give the commands of the README and the guide as $tool.exe")
        ! grep -qE "^ +$tool |\`$tool " <<<"$readme_txt" || problems+=("README.txt gives a $tool command in its Linux form")
    done
    grep -q 'Copyright (c) 2026 the korvel authors' "$case_dir/LICENSE.txt" || problems+=("LICENSE.txt lacks the copyright")
    build_exe=$exe
    exe=$case_dir/korvel.exe
    check_case "About korvel" "korvel TRS-80 highspeed cassette converter $version"$'\n...' 0 \
        "LICENSE.txt README.txt korvel-list.exe korvel.exe "
    mkdir -p "$ref/example"
    cp "$root/examples/tape.wav" "$ref/example/" && reference "$ref/example" tape
    cp "$root/examples/tape.wav" "$case_dir/"
    check_case "korvel finished" "$(tail -n +2 "$ref/example.out")" 0 \
        "LICENSE.txt README.txt korvel-list.exe korvel.exe tape.cas tape.wav " tape
    expect_same_file "$case_dir/tape.cas" "$root/examples/tape.cas" "examples/tape.cas"
    # The zip's korvel-list.exe, a console program: the report of the Linux build, exit code 0.
    list_out=$(cd "$case_dir" && WINEDEBUG=-all wine korvel-list.exe tape.wav tape.cas 2>&1)
    expect "korvel-list.exe exit code" "$?" 0
    expect "korvel-list.exe report" "$(tr -d '\r' <<<"$list_out")" \
        "$(cd "$case_dir" && "$linux_build/korvel-list" tape.wav tape.cas 2>&1)"
    exe=$build_exe
    finish_case
fi

echo "windows-e2e: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
