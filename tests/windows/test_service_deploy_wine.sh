#!/usr/bin/env bash
# Runs the service deployment test program under wine64 in a prefix of its
# own (made once, then kept): the test ends processes by the service
# program's name, so it must not share a prefix with anything else that
# could run a program of that name.
# Usage: test_service_deploy_wine.sh path/to/d2_service_deploy_host.exe prefix-folder
set -euo pipefail
host=${1:?host program}
# Wine wants an absolute prefix path.
export WINEPREFIX=$(realpath -m "${2:?prefix folder}")
export WINEDEBUG=-all
WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || { echo "FAIL: missing $WINE"; exit 1; }
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  timeout 300 "$WINE" wineboot -i >/dev/null 2>&1 || { echo "FAIL: wineboot -i in $WINEPREFIX"; exit 1; }
fi
exec timeout 180 "$WINE" "$host"
