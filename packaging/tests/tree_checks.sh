# Checks shared by the install and package tests; sourced, not run.
# check_tree ROOT PREFIX "FILE..." checks an installed tree under ROOT/PREFIX.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The width and height of a PNG, read from its IHDR chunk.
png_size() {
    local w h
    w=$(od -An -tu4 --endian=big -j16 -N4 "$1" | tr -d ' ')
    h=$(od -An -tu4 --endian=big -j20 -N4 "$1" | tr -d ' ')
    echo "${w}x${h}"
}

check_tree() {
    local root=$1 prefix=$2 expected=$3 file
    for file in $expected; do
        [ -s "$root$prefix/$file" ] || fail "missing or empty after install: $prefix/$file"
    done

    # Each PNG is the size its folder claims; a desktop picks icons by folder name.
    local png dir
    for png in "$root$prefix"/share/icons/hicolor/*x*/apps/*.png; do
        dir=$(basename "$(dirname "$(dirname "$png")")")
        [ "$(png_size "$png")" = "$dir" ] || fail "$png is $(png_size "$png"), not $dir"
    done

    # The desktop entry starts a binary that is installed and names an icon that is.
    local desktop=$root$prefix/share/applications/so.orvu.chat.desktop exec icon
    exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    [ -x "$root$prefix/bin/$exec" ] || fail "Exec=$exec is not an installed program"
    [ -f "$root$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "Icon=$icon is not installed"
    grep -q "<launchable type=\"desktop-id\">so.orvu.chat.desktop</launchable>" \
        "$root$prefix/share/metainfo/so.orvu.chat.metainfo.xml" || fail "the metainfo does not launch the desktop entry"

    # An installed binary must not look for libraries in the build tree.
    local bin=$root$prefix/bin/orvu-chat
    if readelf -d "$bin" | grep -qE 'RPATH|RUNPATH'; then
        fail "the installed binary carries a library search path: $(readelf -d "$bin" | grep -E 'RPATH|RUNPATH')"
    fi

    # It runs from the installed tree, away from the source and build trees, with a home of its own.
    local home=$root/home
    mkdir -p "$home"
    local shots
    shots=$(cd "$root" && env -i PATH=/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$home/data" \
        XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
        ASAN_OPTIONS="${ASAN_OPTIONS:-}" LSAN_OPTIONS="${LSAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
        "$bin" --list-shots) || fail "orvu-chat --list-shots failed"
    echo "$shots" | grep -qx narrow || fail "--list-shots does not list the narrow scenario: $shots"
    (cd "$root" && env -i PATH=/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$home/data" \
        XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
        ASAN_OPTIONS="${ASAN_OPTIONS:-}" LSAN_OPTIONS="${LSAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
        "$bin" --shot narrow --out "$root/narrow.png" --size 480x320 --scale 1) ||
        fail "the installed binary cannot render a shot"
    [ "$(png_size "$root/narrow.png")" = 480x320 ] || fail "the shot is $(png_size "$root/narrow.png"), not 480x320"
}
