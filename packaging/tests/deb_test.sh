#!/usr/bin/env bash
# Builds the Debian package and checks its name, its control fields (dependencies computed
# from the binary's libraries) and its files, then unpacks it and runs the binary from it.
#   deb_test.sh CPACK BUILD_DIR "FILE..."
set -euo pipefail
cpack=$1 build=$2 expected=$3
. "$(dirname "$0")/tree_checks.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }

debs=("$work"/out/orvu-chat_*_"$(dpkg --print-architecture)".deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one orvu-chat_VERSION_ARCH.deb, found: $(ls "$work/out")"
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = orvu-chat ] || fail "the package is not named orvu-chat"
depends=$(dpkg-deb -f "$deb" Depends)
# Libraries the binary links: present only if dpkg-shlibdeps ran.
for need in libc6 libsdl2 libcairo2 libpango fonts-inter; do
    echo "$depends" | grep -q "$need" || fail "Depends lacks $need: $depends"
done

# CMake list separators or escapes leaking into the description show up as a ";" or "\".
if dpkg-deb -f "$deb" Description | grep -q '^ *;\|\\'; then
    fail "the description is mangled: $(dpkg-deb -f "$deb" Description)"
fi

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in $expected; do
    echo "$contents" | grep -qx "\./usr/$file" || fail "the package lacks /usr/$file"
done

dpkg-deb -x "$deb" "$work/root"
check_tree "$work/root" /usr "$expected"
echo "package OK: $(basename "$deb"), Depends: $depends"
