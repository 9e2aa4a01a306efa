#!/usr/bin/env bash
# The message boxes, the settings window and the skinned controls under
# wine64 and Xvfb, in a Wine prefix of its own, in every shipped language:
# each window is found by its title, measured, photographed into the work
# folder (<LANG>-<what>.png) and answered like a person would (Enter, Esc,
# a click where the layout puts the button). The faces the program asks for
# are mapped to the Noto CJK and DejaVu fonts through Wine's font
# replacements. Every process started here is ended by PID.
# Usage: test_ui_gallery_wine.sh ui_gallery.exe WORK-FOLDER
set -u
GALLERY=$(readlink -f "${1:?ui_gallery.exe}")
work=$(realpath -m "${2:?work folder}")
source "$(dirname "$0")/winelib.sh"
for tool in Xvfb import convert xdotool fc-list iconv; do
  command -v $tool >/dev/null || { echo "FAIL: $tool missing (scripts/install-deps.sh installs it)"; exit 1; }
done
mkdir -p "$work"
rm -f "$work"/*.png "$work"/*.out

prepare_gui_prefix "$work"
value() {  # key, value name: the value's data
  timeout 60 "$WINE" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_SZ *//p"
}
check "Yu Gothic UI stands for $GUI_JP_FONT" [ "$(value 'HKCU\Software\Wine\Fonts\Replacements' 'Yu Gothic UI')" = "$GUI_JP_FONT" ]

# --- one window at a time ---
export D2_GALLERY_CONFIG='C:\ui_gallery\Config.ini'
mkdir -p "$WINEPREFIX/drive_c/ui_gallery"
run=""      # the running gallery's PID
out=""      # its output file
window=""   # the X window found
X=0 Y=0 WIDTH=0 HEIGHT=0
start() {  # LANG WHAT: starts the gallery
  out=$work/$1-$2.out
  "$WINE" "$GALLERY" "$1" "$2" >"$out" 2>&1 &
  run=$!
  pids+=("$run")
}
find_window() {  # title regex: waits for the visible window and reads its geometry
  window=""
  local i
  for ((i = 0; i < 150; i++)); do
    window=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    alive "$run" || break
    sleep 0.1
  done
  [ -n "$window" ] || return 1
  sleep 0.5  # painted
  eval "$(xdotool getwindowgeometry --shell "$window")"
}
shoot() {  # name
  import -display "$DISPLAY" -window root "$work/$1.png" 2>/dev/null
}
finished() {  # waits for the gallery to exit on its own
  local i
  for ((i = 0; i < 100; i++)); do alive "$run" || break; sleep 0.1; done
  if alive "$run"; then kill "$run" 2>/dev/null; wait "$run" 2>/dev/null; return 1; fi
  wait "$run" 2>/dev/null
  return 0
}
said() { tr -d '\r' <"$out" | grep -qxF "$1"; }  # a whole line, literally
press() {  # key: typed into the found window
  xdotool mousemove $((X + 2)) $((Y + 40)) click 1 2>/dev/null  # focus: a click on the box's own surface
  sleep 0.2
  xdotool key "$1"
}
click() {  # x y inside the window
  xdotool mousemove $((X + $1)) $((Y + $2))
  sleep 0.3
  xdotool click 1
}

# How each language answers the question: Enter, Esc, or a click on Yes/No.
declare -A question=([ENG]=Return [DEU]=Escape [JPN]=yes [CHS]=no [CHT]=Return)
for lang in ENG DEU JPN CHS CHT; do
  # The error box with a text long enough to wrap at 558 pixels.
  start "$lang" error
  if check "$lang error: box shown" find_window '^Duplikator2$'; then
    shoot "$lang-error"
    check "$lang error: text wrapped, box 640 wide ($WIDTH x $HEIGHT)" [ "$WIDTH" = 640 -a "$HEIGHT" -gt 154 ]
    press Return
  fi
  check "$lang error: closed by Enter" finished
  check "$lang error: result 1" said 'result: 1'

  # Warning and information: one line, one button; Esc answers 0.
  for kind in warning info; do
    start "$lang" $kind
    if check "$lang $kind: box shown" find_window '^Duplikator2$'; then
      shoot "$lang-$kind"
      check "$lang $kind: one-line box ($WIDTH x $HEIGHT)" [ "$WIDTH" -ge 300 -a "$HEIGHT" = 154 ]
      press Escape
    fi
    check "$lang $kind: closed by Esc" finished
    check "$lang $kind: result 0" said 'result: 0'
  done

  start "$lang" question
  if check "$lang question: box shown" find_window '^Duplikator2$'; then
    shoot "$lang-question"
    # One line of text: as high as the icon needs; at least 300 wide, wider
    # only for a long question (the German one).
    check "$lang question: one-line box ($WIDTH x $HEIGHT)" [ "$WIDTH" -ge 300 -a "$HEIGHT" = 154 ]
    case ${question[$lang]} in
      yes) click $((WIDTH - 20 - 50)) $((HEIGHT - 20 - 14)); expected=yes ;;
      no) click $((WIDTH - 20 - 100 - 8 - 50)) $((HEIGHT - 20 - 14)); expected=no ;;
      Return) press Return; expected=yes ;;
      Escape) press Escape; expected=no ;;
    esac
  fi
  check "$lang question: closed (${question[$lang]})" finished
  check "$lang question: answer $expected" said "answer: $expected"

  # The result box: View detail keeps it open, Close answers 1.
  start "$lang" result
  if check "$lang result: box shown" find_window '^Duplikator2$'; then
    shoot "$lang-result"
    click $((WIDTH - 20 - 100 - 8 - 50)) $((HEIGHT - 20 - 14))
    sleep 0.5
    check "$lang result: View detail opens the log" said 'detail: Duplikator2_result 12-16-03-50\Log.TXT'
    check "$lang result: box still open" alive "$run"
    click $((WIDTH - 20 - 50)) $((HEIGHT - 20 - 14))
  fi
  check "$lang result: closed by Close" finished
  check "$lang result: result 1" said 'result: 1'

  start "$lang" settings
  if check "$lang settings: window shown" find_window '^Settings$'; then
    shoot "$lang-settings"
    check "$lang settings: 600 x 250 ($WIDTH x $HEIGHT)" [ "$WIDTH" = 600 -a "$HEIGHT" = 250 ]
    click $((484 + 50)) $((205 + 14))
  fi
  check "$lang settings: closed by Close" finished
  check "$lang settings: language kept" said "language: $lang"
done

# --- the controls: hover lights the big button, a click reaches its handler ---
start ENG controls
if check "controls: window shown" find_window '^Duplikator2 controls$'; then
  read -r _ bx by bw bh < <(tr -d '\r' <"$out" | grep '^big:')
  shoot ENG-controls
  # A point of the button's picture left of its caption.
  px=$((X + bx + 4)) py=$((Y + by + bh / 2))
  normal=$(pixel "$work/ENG-controls.png" $px $py)
  xdotool mousemove $((X + bx + bw / 2)) $((Y + by + bh / 2))
  sleep 0.6
  shoot ENG-controls-hot
  hot=$(pixel "$work/ENG-controls-hot.png" $px $py)
  check "controls: the hot picture differs from the normal one ($normal -> $hot)" [ -n "$normal" -a -n "$hot" -a "$normal" != "$hot" ]
  xdotool click 1
  sleep 0.5
  check "controls: click reached the handler" said 'clicked: big'
  read -r _ ex ey _ _ < <(tr -d '\r' <"$out" | grep '^exit:')
  click $((ex + 7)) $((ey + 7))
fi
check "controls: closed by the exit button" finished
check "controls: exit clicked" said 'clicked: exit'

echo "ui_gallery: $passed passed, $failed failed"
[ "$failed" = 0 ]
