# Shared helpers for the end-to-end tests. Each test script sources this,
# gets a scratch folder that is removed at exit, and fails loudly.
set -euo pipefail

E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

CLI=${1:?path to duplikator2-cli}
CLI=$(readlink -f "$CLI")
WORK=$(mktemp -d /tmp/d2e2e.XXXXXX)
CLEANUPS=()
cleanup() {
  local i
  for ((i = ${#CLEANUPS[@]} - 1; i >= 0; i--)); do eval "${CLEANUPS[$i]}" || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
cd "$WORK"

FAILS=0
CHECKS=0
fail() { echo "FAIL: $*" >&2; FAILS=$((FAILS + 1)); }
check() {  # description, then a command that must succeed
  local what=$1
  shift
  CHECKS=$((CHECKS + 1))
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}
finish() {
  echo "$CHECKS checks, $FAILS failed"
  [ "$FAILS" -eq 0 ]
}

source "$E2E_DIR/tools.sh"
