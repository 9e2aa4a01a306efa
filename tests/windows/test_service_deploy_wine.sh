#!/usr/bin/env bash
# Runs a test program that deploys the service program (the deployment
# test, the snapshot chain) under wine64 in a prefix of their own (made
# once, then kept): they end processes by the service program's name, so
# they must not share a prefix with anything else that could run a program
# of that name, and ctest runs them one at a time.
# Usage: test_service_deploy_wine.sh path/to/program.exe prefix-folder
set -euo pipefail
host=${1:?host program}
source "$(dirname "$0")/winelib.sh"
make_wine_prefix "${2:?prefix folder}" || { echo "FAIL: wineboot -i in $WINEPREFIX"; exit 1; }
exec timeout 180 "$WINE" "$host"
