#!/usr/bin/env bash
# The guide's picture of a trace and its two commands: tools/plot-trace draws a debug.wav that
# korvel wrote, tools/make-trace-picture remakes the picture of the bundled example, and the
# picture the guide shows is there, of the same size.
#
#   check_trace_picture.sh SOURCE_DIR KORVEL
#
# Exit 77 (a skipped test) with the reason when no python3 at hand has matplotlib.
set -uo pipefail
source=$1 korvel=$2
fail() { echo "FAIL: $*"; exit 1; }

have_matplotlib=no
for python in python3 /usr/bin/python3; do
    if command -v "$python" >/dev/null && "$python" -c 'import matplotlib' 2>/dev/null; then have_matplotlib=yes; fi
done
if [ "$have_matplotlib" == no ]; then
    printf 'Skipped\nno python3 with matplotlib (Debian: apt install python3-matplotlib); tools/plot-trace not run\n'
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-trace-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Width and height of a PNG, from its IHDR chunk; empty when the file is no PNG.
png_size() {
    [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" == 89504e470d0a1a0a ] || return 0
    od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}

cp "$source/examples/tape.wav" "$work/"
(cd "$work" && "$korvel" -d tape.wav >/dev/null) || fail "korvel -d did not convert the example"

# The guide's command for a trace of one's own, run as the guide gives it.
(cd "$work" && "$source/tools/plot-trace" debug.wav picture.png) || fail "tools/plot-trace debug.wav picture.png"
drawn=$(png_size "$work/picture.png")
[ -n "$drawn" ] || fail "tools/plot-trace wrote no PNG"
(cd "$work" && "$source/tools/plot-trace" --start 100 --length 5 debug.wav stretch.png) || fail "plot-trace --start --length"
[ "$(png_size "$work/stretch.png")" == "$drawn" ] || fail "plot-trace --start --length wrote no picture of the same size"

# A file that is no debug.wav is refused with a reason, and no picture is written.
if (cd "$work" && "$source/tools/plot-trace" tape.wav wrong.png 2>"$work/wrong.err"); then fail "plot-trace took a mono recording"; fi
grep -q 'is not a debug.wav' "$work/wrong.err" || fail "plot-trace said: $(cat "$work/wrong.err")"
[ ! -e "$work/wrong.png" ] || fail "plot-trace wrote a picture of a recording"

# The guide's command that remakes its picture, into a file of the test's own.
KORVEL=$korvel "$source/tools/make-trace-picture" "$work/remade.png" >/dev/null || fail "tools/make-trace-picture"
[ "$(png_size "$work/remade.png")" == "$drawn" ] || fail "tools/make-trace-picture made [$(png_size "$work/remade.png")]"

# The picture the guide shows.
grep -q '](trace-example.png)' "$source/docs/debug-wav.md" || fail "docs/debug-wav.md does not show trace-example.png"
[ "$(png_size "$source/docs/trace-example.png")" == "$drawn" ] ||
    fail "docs/trace-example.png is [$(png_size "$source/docs/trace-example.png")], not a picture of $drawn; run tools/make-trace-picture"
echo "PASS: pictures of $drawn"
