#!/usr/bin/env bash
# The program's own command line: --help names every option and the environment it reads,
# --version prints the release, and a bad option fails with status 2 before anything is
# written.
#   command_line_test.sh ORVU_CHAT_BINARY VERSION
set -u
binary=$1
version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# args | expected status | text expected on stdout (|-separated) | text expected on stderr
cases=(
  "--help|0|--shot NAME --out FILE.png|--list-shots|--size WxH|--scale S|--theme light|--version|--join LINK|--replace-workspace|--listen [ADDRESS:]PORT|--no-listen|--sync-server|ORVU_CHAT_DATA|ORVU_CHAT_ATTACH_DIR|XDG_CONFIG_HOME|ORVU_SCALE|DISPLAY|DBUS_SESSION_BUS_ADDRESS|"
  "-h|0|Usage: orvu-chat|"
  "--version|0|Orvu Chat $version|"
  "--listen 4000 --help|0|Usage: orvu-chat|"
  "--bogus|2||unknown option \"--bogus\""
  "--shot|2||--shot: missing value"
  "--listen nowhere|2||--listen: expected"
  "--theme blue --shot narrow --out x.png|2||--theme: expected light or dark"
)
for row in "${cases[@]}"; do
  IFS='|' read -r -a fields <<<"$row"
  read -r -a args <<<"${fields[0]}"
  want_status=${fields[1]}
  ORVU_CHAT_DATA="$tmp/data" "$binary" "${args[@]}" >"$tmp/out" 2>"$tmp/err" </dev/null
  status=$?
  [ "$status" = "$want_status" ] || fail "${fields[0]}: status $status, expected $want_status ($(cat "$tmp/err"))"
  if [ "$want_status" = 0 ]; then
    for ((i = 2; i < ${#fields[@]}; i++)); do
      [ -z "${fields[i]}" ] && continue
      grep -qF -- "${fields[i]}" "$tmp/out" || fail "${fields[0]}: stdout lacks \"${fields[i]}\""
    done
  else
    grep -qF -- "${fields[3]}" "$tmp/err" || fail "${fields[0]}: stderr lacks \"${fields[3]}\": $(cat "$tmp/err")"
    [ -s "$tmp/out" ] && fail "${fields[0]}: printed on stdout: $(cat "$tmp/out")"
  fi
done

# A sharing option next to a bad one changes nothing on disk.
ORVU_CHAT_DATA="$tmp/data" "$binary" --listen 4000 --bogus >/dev/null 2>&1
[ $? = 2 ] || fail "--listen 4000 --bogus did not fail with status 2"
[ -e "$tmp/data/sync.json" ] && fail "--listen 4000 --bogus wrote sync.json"

[ "$failures" = 0 ] && echo "all command line cases pass"
exit $((failures > 0))
