# Shared by the Windows programs' wine tests: wine64, a private prefix made
# once per folder and kept, and the ok/FAIL checks with their counts.
WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || { echo "FAIL: missing $WINE"; exit 1; }
export WINEDEBUG=-all
passed=0
failed=0

# Processes a test started (append their PIDs); ended when the test exits.
# CLEANUPS holds commands run at exit too, last first (the e2e tools add
# their unmounts there).
pids=()
CLEANUPS=()
cleanup() {
  local p i
  for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && kill "$p" 2>/dev/null; done
  for ((i = ${#CLEANUPS[@]} - 1; i >= 0; i--)); do eval "${CLEANUPS[$i]}" || true; done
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

# prepare_gui_prefix FOLDER: an Xvfb and a private prefix under FOLDER for
# programs with windows. Wine places the windows itself (no window manager
# here), and the faces the windows ask for map to installed ones: Liberation
# Sans (Arial's metrics) for Arial, DejaVu Sans for Segoe UI, Noto Sans CJK
# for the Japanese and Chinese ones
# (their Traditional Chinese name too, so the settings go in as a UTF-16
# .reg file). One Wine server serves the whole run and ends with it.
prepare_gui_prefix() {
  local family arial latin jp sc tc
  family() { fc-list : family | tr ',' '\n' | grep -x "$1" | head -n 1; }
  arial=$(family 'Liberation Sans')
  latin=$(family 'DejaVu Sans')
  jp=$(family 'Noto Sans CJK JP')
  sc=$(family 'Noto Sans CJK SC')
  tc=$(family 'Noto Sans CJK TC')
  check "fonts for the replacements installed (${arial:-?}, ${latin:-?}, ${jp:-?}, ${sc:-?}, ${tc:-?})" \
    [ -n "$arial" -a -n "$latin" -a -n "$jp" -a -n "$sc" -a -n "$tc" ]
  start_xvfb "$1"
  check "private Wine prefix ready" make_wine_prefix "$1/wineprefix"
  [ -e "$WINEPREFIX/.made" ] || exit 1
  "${WINE%/*}/wineserver" -p >/dev/null 2>&1
  trap '"${WINE%/*}/wineserver" -k >/dev/null 2>&1; cleanup' EXIT
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Decorated"="N"\r\n"Managed"="N"\r\n\r\n'
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
    printf '"Segoe UI"="%s"\r\n"Arial"="%s"\r\n' "$latin" "$arial"
    printf '"Yu Gothic UI"="%s"\r\n' "$jp"
    printf '"Microsoft YaHei"="%s"\r\n' "$sc"
    printf '"Microsoft JhengHei"="%s"\r\n' "$tc"
    printf '"微軟正黑體"="%s"\r\n' "$tc"
  } | { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE; } >"$1/settings.reg"
  check "registry settings imported" timeout 60 "$WINE" regedit /S "$(zpath "$1/settings.reg")"
  GUI_JP_FONT=$jp
}

# start_compositor: the opacity of layered windows reaches the screen only
# through a compositing manager; one of the test's own, ended with it.
start_compositor() {
  if ! command -v xcompmgr >/dev/null; then
    check "xcompmgr installed (scripts/install-deps.sh installs it)" false
    return 1
  fi
  xcompmgr >/dev/null 2>&1 &
  pids+=("$!")
  sleep 0.5
}

# zpath PATH: the Linux path as Wine's Z: path.
zpath() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }
