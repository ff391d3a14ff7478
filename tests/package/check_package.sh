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

# The files of an unpacked tree under prefix $1, its man pages with the ending $2 ("" or ".gz",
# as the .deb has them).
check_tree() {
    local prefix=$1 gz=$2 f page
    for f in bin/korvel bin/korvel-list "share/man/man1/korvel.1$gz" "share/man/man1/korvel-list.1$gz" \
             share/doc/korvel/README.md share/doc/korvel/LICENSE share/doc/korvel/docs/trace-example.png; do
        [ -f "$prefix/$f" ] || fail "missing $f; the tree holds: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
    done
    for page in korvel.1 korvel-list.1; do
        if [ -n "$gz" ]; then zcat "$prefix/share/man/man1/$page$gz"; else cat "$prefix/share/man/man1/$page"; fi |
            grep -q "korvel $version" || fail "the man page $page does not carry version $version"
    done
    check_program "$prefix/bin/korvel"
    check_list_program "$prefix/bin/korvel-list"
}

case $mode in
install)
    DESTDIR="$work/dest" cmake --install "$build" --prefix /opt/korvel >"$work/install.log" ||
        fail "cmake --install: $(cat "$work/install.log")"
    check_tree "$work/dest/opt/korvel" ""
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
    for f in ./usr/bin/korvel ./usr/bin/korvel-list ./usr/share/man/man1/korvel.1.gz ./usr/share/man/man1/korvel-list.1.gz \
             ./usr/share/doc/korvel/README.md ./usr/share/doc/korvel/LICENSE ./usr/share/doc/korvel/copyright; do
        grep -q " $f\$" <<<"$contents" || fail "dpkg-deb --contents does not list $f: $contents"
    done
    [ "$(dpkg-deb -f "$deb" Package)" == korvel ] || fail "package name $(dpkg-deb -f "$deb" Package)"
    [ "$(dpkg-deb -f "$deb" Version)" == "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
    [ "$(dpkg-deb -f "$deb" Section)" == utils ] || fail "section $(dpkg-deb -f "$deb" Section)"
    # The dependencies come from dpkg-shlibdeps: at least the C library.
    dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>= ' || fail "depends [$(dpkg-deb -f "$deb" Depends)]"
    description=$(dpkg-deb -f "$deb" Description)
    [ "$(wc -l <<<"$description")" -ge 2 ] || fail "no long description"
    awk 'length > 80 { exit 1 }' <<<"$description" || fail "description lines longer than 80 characters"
    dpkg-deb -x "$deb" "$work/unpacked"
    check_tree "$work/unpacked/usr" .gz
    [ -z "$(find "$work/unpacked/usr/share/man" -type f ! -name '*.gz')" ] || fail "a man page of the .deb is not compressed"
    ;;
tgz)
    cpack --config "$build/CPackConfig.cmake" -G TGZ -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
        fail "cpack -G TGZ: $(cat "$work/cpack.log")"
    tgz=$(find "$work/pkg" -maxdepth 1 -name 'korvel-*.tar.gz')
    [[ "$(basename "$tgz")" == "korvel-${version}-linux-"*.tar.gz ]] || fail "package file [$(basename "$tgz")]"
    mkdir "$work/unpacked"
    tar -xzf "$tgz" -C "$work/unpacked"
    check_tree "$work/unpacked/$(basename "$tgz" .tar.gz)" ""
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
echo "PASS $mode"
