#!/usr/bin/env bash
# Installs the build into a scratch root as a distribution would (prefix /usr) and checks
# that every file lands where the desktop finds it and that the installed binary runs.
#   installed_tree_test.sh CMAKE BUILD_DIR "FILE..."
set -euo pipefail
cmake=$1 build=$2 expected=$3
. "$(dirname "$0")/tree_checks.sh"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root "$cmake" --install "$build" --prefix /usr >/dev/null || fail "cmake --install failed"
check_tree "$root" /usr "$expected"
echo "installed tree OK"
