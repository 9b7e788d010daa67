#!/usr/bin/env bash
# What the packages install beside the program must agree with it:
#   - every option and every environment variable of `varid --help` is in the manual
#     page varid(1), and the page names none the program does not know;
#   - the service's unit verifies, and its exposure (systemd-analyze security) is at most 2.5;
#   - the unit keeps the program's own exits for a configuration, a lock and a usage error
#     from restarting it.
#   test_package.sh VARID SOURCE_DIR
set -uo pipefail
varid="$1"; src="$2"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

help="$("$varid" --help)"
page="$(sed 's/\\-/-/g' "$src/packaging/varid.1")"
options() { grep -oE -- '--[a-z][a-z-]*' | sort -u; }
helpOptions="$(options <<<"$help")"
pageOptions="$(options <<<"$page")"
[ -n "$helpOptions" ] || fail "--help lists no option"
while read -r o; do grep -qx -- "$o" <<<"$pageOptions" || fail "varid(1) lacks $o"; done <<<"$helpOptions"
while read -r o; do grep -qx -- "$o" <<<"$helpOptions" || fail "varid(1) names $o, which --help does not"; done <<<"$pageOptions"
for v in $(grep -oE '^  [A-Z][A-Z0-9_]+' <<<"$(sed -n '/^Environment:/,$p' <<<"$help")"); do
  grep -q "$v" <<<"$page" || fail "varid(1) lacks the environment variable $v"
done
for code in 0 1 2 3 64; do
  grep -qE "^  $code " <<<"$help" || fail "--help does not list the exit code $code"
  grep -qx ".B $code" <<<"$page" || fail "varid(1) does not list the exit code $code"
done
grep -q '^Usage: varid ' <<<"$help" || fail "--help does not begin with Usage: varid"

unit="$src/packaging/varid.service"
grep -qx 'RestartPreventExitStatus=2 3 64' "$unit" || fail "the unit restarts on a configuration, lock or usage exit"
if command -v systemd-analyze >/dev/null; then
  tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
  cp "$unit" "$tmp/varid.service"
  score="$(systemd-analyze security --offline=true "$tmp/varid.service" 2>/dev/null | sed -n 's/.*Overall exposure level for varid.service: \([0-9.]*\).*/\1/p')"
  echo "== systemd-analyze security: $score"
  [ -n "$score" ] || fail "systemd-analyze gave no score"
  [ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s <= 2.5) }' || fail "the unit's exposure is $score (at most 2.5)"
  # Every directive known to this systemd (the program's path is the package's).
  bad="$(systemd-analyze verify "$tmp/varid.service" 2>&1 | grep -vE 'Command /usr/bin/varid is not executable|man varid\(1\)|/bin/kill' || true)"
  [ -z "$bad" ] || fail "systemd-analyze verify: $bad"
else
  echo "== systemd-analyze not installed: the unit's exposure not measured"
fi
[ "$failed" = 0 ] && echo "package: the manual, --help and the unit agree"
exit "$failed"
