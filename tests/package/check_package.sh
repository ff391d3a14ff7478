#!/usr/bin/env bash
# Tests of what a user gets: the installed tree, the .deb and the .tar.gz, each made afresh from
# the build into a temporary folder, must hold both programs, their man pages and the documents;
# korvel in it must convert the bundled example into its image, and korvel-list must find both
# of its programs intact.
#
#   check_package.sh install|deb|tgz BUILD_DIR SOURCE_DIR VERSION
#
# Exit 77 (a skipped test) with the reason when a tool that the check needs is missing.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 install|deb|tgz BUILD_DIR SOURCE_DIR VERSION" >&2; exit 2; }
mode=$1 build=$2 source=$3 version=$4

skip() { printf 'Skipped\n%s\n' "$*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The program at $1 shows the project's version in its About text and converts the example.
check_program() {
    local program=$1 about run="$work/run"
    [ -x "$program" ] || fail "no program at ${program#"$work/"}"
    about=$("$program" | sed -n 2p)
    [ "$about" == "korvel TRS-80 highspeed cassette converter $version" ] ||
        fail "the About text says [$about], the project version is $version"
    mkdir -p "$run"
    cp "$source/examples/tape.wav" "$run/"
    (cd "$run" && "$program" tape.wav >"$work/summary.txt") || fail "the example did not convert: $(cat "$work/summary.txt")"
    cmp -s "$run/tape.cas" "$source/examples/tape.cas" || fail "the example's image differs from examples/tape.cas"
    grep -qx 'Conversion complete' "$work/summary.txt" || fail "no summary: $(cat "$work/summary.txt")"
    rm -rf "$run"
}

# korvel-list at $1 shows the project's version and reports both programs of the example, in
# the recording and in its image, as intact.
check_list_program() {
    local program=$1 shown
    [ -x "$program" ] || fail "no program at ${program#"$work/"}"
    shown=$("$program" --version)
    [ "$shown" == "korvel-list $version" ] || fail "korvel-list --version says [$shown], the project version is $version"
    shown=$("$program" "$source/examples/tape.wav" "$source/examples/tape.cas") ||
        fail "korvel-list did not find the example intact: $shown"
    [ "$(grep -c ' BASIC .* intact$' <<<"$shown")" -eq 4 ] || fail "korvel-list's report of the example: $shown"
}

# korvel-plot-trace at $1 answers --help, and, where a python3 with matplotlib is at hand, draws
# the trace of the example as its man page says; a recording that is no trace is refused by name.
check_plot_program() {
    local program=$1 run="$work/plot" python
    [ -x "$program" ] || fail "no program at ${program#"$work/"}"
    "$program" --help | grep -q 'usage: korvel-plot-trace' || fail "korvel-plot-trace --help: $("$program" --help 2>&1)"
    mkdir -p "$run"
    cp "$source/examples/tape.wav" "$run/"
    (cd "$run" && "$korvel_at" -d tape.wav >/dev/null) || fail "korvel -d did not convert the example"
    for python in python3 /usr/bin/python3; do
        if command -v "$python" >/dev/null && "$python" -c 'import matplotlib' 2>/dev/null; then
            (cd "$run" && "$program" debug.wav picture.png && "$program" --start 100 --length 5 debug.wav stretch.png) ||
                fail "korvel-plot-trace did not draw the example's trace"
            [ "$(head -c 4 "$run/picture.png" | od -An -tx1 | tr -d ' ')" == 89504e47 ] || fail "korvel-plot-trace wrote no PNG"
            [ -s "$run/stretch.png" ] || fail "korvel-plot-trace --start --length wrote nothing"
            if (cd "$run" && "$program" tape.wav wrong.png 2>"$run/wrong.err"); then fail "korvel-plot-trace took a recording"; fi
            grep -q '^korvel-plot-trace: tape.wav is not a debug.wav' "$run/wrong.err" ||
                fail "korvel-plot-trace said: $(cat "$run/wrong.err")"
            break
        fi
    done
    rm -rf "$run"
}

# The files of an unpacked tree under prefix $1, its man pages with the ending $2 ("" or ".gz",
# as the .deb has them) and its licence named $3 (LICENSE, or copyright in the .deb).
check_tree() {
    local prefix=$1 gz=$2 licence=$3 f page
    for f in bin/korvel bin/korvel-list bin/korvel-plot-trace "share/man/man1/korvel.1$gz" \
             "share/man/man1/korvel-list.1$gz" "share/man/man1/korvel-plot-trace.1$gz" \
             share/doc/korvel/README.md "share/doc/korvel/$licence" share/doc/korvel/docs/trace-example.png \
             share/doc/korvel/docs/index.md share/doc/korvel/docs/troubleshooting.md; do
        [ -f "$prefix/$f" ] || fail "missing $f; the tree holds: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
    done
    for page in korvel.1 korvel-list.1 korvel-plot-trace.1; do
        # Read whole before it is searched: grep -q stops at the first match, and under pipefail
        # the reader cut short by it would fail the pipe.
        local text
        if [ -n "$gz" ]; then text=$(zcat "$prefix/share/man/man1/$page$gz"); else text=$(cat "$prefix/share/man/man1/$page"); fi
        grep -q "korvel $version" <<<"$text" || fail "the man page $page does not carry version $version"
    done
    check_program "$prefix/bin/korvel"
    check_list_program "$prefix/bin/korvel-list"
    korvel_at=$prefix/bin/korvel check_plot_program "$prefix/bin/korvel-plot-trace"
}

case $mode in
install)
    DESTDIR="$work/dest" cmake --install "$build" --prefix /opt/korvel >"$work/install.log" ||
        fail "cmake --install: $(cat "$work/install.log")"
    check_tree "$work/dest/opt/korvel" "" LICENSE
    ;;
deb)
    for tool in dpkg-deb dpkg-shlibdeps; do
        command -v "$tool" >/dev/null || skip "$tool is not installed (Debian: dpkg-dev)"
    done
    cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
        fail "cpack -G DEB: $(cat "$work/cpack.log")"
    deb=$(find "$work/pkg" -maxdepth 1 -name 'korvel_*.deb')
    [ "$(basename "$deb")" == "korvel_${version}_$(dpkg --print-architecture).deb" ] ||
        fail "package file [$(basename "$deb")]"
    contents=$(dpkg-deb --contents "$deb")
    for f in ./usr/bin/korvel ./usr/bin/korvel-list ./usr/bin/korvel-plot-trace ./usr/share/man/man1/korvel.1.gz \
             ./usr/share/man/man1/korvel-list.1.gz ./usr/share/man/man1/korvel-plot-trace.1.gz \
             ./usr/share/doc/korvel/README.md ./usr/share/doc/korvel/copyright ./usr/share/doc/korvel/changelog.gz; do
        grep -q " $f\$" <<<"$contents" || fail "dpkg-deb --contents does not list $f: $contents"
    done
    [ "$(dpkg-deb -f "$deb" Package)" == korvel ] || fail "package name $(dpkg-deb -f "$deb" Package)"
    [ "$(dpkg-deb -f "$deb" Version)" == "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
    [ "$(dpkg-deb -f "$deb" Section)" == utils ] || fail "section $(dpkg-deb -f "$deb" Section)"
    # The dependencies come from dpkg-shlibdeps: at least the C library.
    dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>= ' || fail "depends [$(dpkg-deb -f "$deb" Depends)]"
    # korvel-plot-trace is a Python script that draws with matplotlib.
    dpkg-deb -f "$deb" Depends | grep -qE '(^|, )python3(,|$)' || fail "depends [$(dpkg-deb -f "$deb" Depends)] lacks python3"
    [ "$(dpkg-deb -f "$deb" Recommends)" == python3-matplotlib ] || fail "recommends [$(dpkg-deb -f "$deb" Recommends)]"
    description=$(dpkg-deb -f "$deb" Description)
    [ "$(wc -l <<<"$description")" -ge 2 ] || fail "no long description"
    awk 'length > 80 { exit 1 }' <<<"$description" || fail "description lines longer than 80 characters"
    dpkg-deb -x "$deb" "$work/unpacked"
    check_tree "$work/unpacked/usr" .gz copyright
    [ -z "$(find "$work/unpacked/usr/share/man" -type f ! -name '*.gz')" ] || fail "a man page of the .deb is not compressed"
    [ ! -e "$work/unpacked/usr/share/doc/korvel/LICENSE" ] || fail "the licence is in the .deb twice"
    [ "$(head -n 1 "$work/unpacked/usr/bin/korvel-plot-trace")" == '#!/usr/bin/python3' ] ||
        fail "korvel-plot-trace starts [$(head -n 1 "$work/unpacked/usr/bin/korvel-plot-trace")]"
    # The changelog's newest entry is this version's, so a new version cannot go out without one.
    zcat "$work/unpacked/usr/share/doc/korvel/changelog.gz" >"$work/changelog"
    if command -v dpkg-parsechangelog >/dev/null; then
        [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" == "$version" ] ||
            fail "the changelog's newest entry is for [$(dpkg-parsechangelog -l "$work/changelog" -S Version)], not $version"
    fi
    [ "$(head -n 1 "$work/changelog")" == "korvel ($version) unstable; urgency=medium" ] ||
        fail "the changelog begins [$(head -n 1 "$work/changelog")]"
    # lintian, where installed: no error but the maintainer's missing address (the project names no
    # person or address to give).
    if command -v lintian >/dev/null; then
        lintian --suppress-tags malformed-contact "$deb" >"$work/lintian.log" 2>&1 || true
        ! grep -q '^E: ' "$work/lintian.log" || fail "lintian: $(grep '^E: ' "$work/lintian.log")"
    fi
    ;;
tgz)
    cpack --config "$build/CPackConfig.cmake" -G TGZ -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
        fail "cpack -G TGZ: $(cat "$work/cpack.log")"
    tgz=$(find "$work/pkg" -maxdepth 1 -name 'korvel-*.tar.gz')
    [[ "$(basename "$tgz")" == "korvel-${version}-linux-"*.tar.gz ]] || fail "package file [$(basename "$tgz")]"
    mkdir "$work/unpacked"
    tar -xzf "$tgz" -C "$work/unpacked"
    check_tree "$work/unpacked/$(basename "$tgz" .tar.gz)" "" LICENSE
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
echo "PASS $mode"
