# Shared by the Windows programs' wine tests: wine64, a private prefix made
# once per folder and kept, and the ok/FAIL checks with their counts.
WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || { echo "FAIL: missing $WINE"; exit 1; }
export WINEDEBUG=-all
passed=0
failed=0

# Processes a test started (append their PIDs); ended when the test exits.
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && kill "$p" 2>/dev/null; done
  return 0
}
trap cleanup EXIT
alive() { kill -0 "$1" 2>/dev/null; }

check() {  # description, then a command that must succeed
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $what"; else failed=$((failed + 1)); echo "FAIL: $what"; fi
}

# make_wine_prefix FOLDER [WINDOWS-VERSION]: exports WINEPREFIX=FOLDER (made
# absolute, as Wine wants) and makes the prefix unless an earlier run did.
make_wine_prefix() {
  export WINEPREFIX
  WINEPREFIX=$(realpath -m "$1")
  [ -e "$WINEPREFIX/.made" ] && return 0
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  timeout 300 "$WINE" wineboot -i >/dev/null 2>&1 || return 1
  if [ -n "${2:-}" ]; then timeout 120 "$WINE" winecfg /v "$2" >/dev/null 2>&1 || return 1; fi
  touch "$WINEPREFIX/.made"
}

# start_xvfb FOLDER: a 1024x768 Xvfb of the test's own (ended with the
# test), DISPLAY exported. Every Wine program of the run sees it: Wine's
# desktop process, started by the first of them, serves the later windows.
start_xvfb() {
  local i
  rm -f "$1/display"
  Xvfb -displayfd 7 -screen 0 1024x768x24 -nolisten tcp 7>"$1/display" >/dev/null 2>&1 &
  pids+=("$!")
  for ((i = 0; i < 100; i++)); do [ -s "$1/display" ] && break; sleep 0.1; done
  check "Xvfb started" [ -s "$1/display" ]
  export DISPLAY=:$(cat "$1/display")
}

# pixel PNG X Y: the colour there as #RRGGBB.
pixel() {
  convert "$1" -crop "1x1+$2+$3" +repage -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-Fa-f]\{6\}' | head -n 1
}
