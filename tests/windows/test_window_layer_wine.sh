#!/usr/bin/env bash
# The window layer's Windows backend under wine64 and Xvfb: the host shows a
# borderless form at a fixed place; xdotool moves the mouse onto the picture
# and the label, clicks, moves away, picks a combo box line with the
# keyboard; the host's lines must show each event once it happened. Pixels of
# a screenshot must show the shapes' fills, the picture's green and the
# label's text. A tree view's node opens with the keyboard and gets its
# children then; a click on a check box checks and unchecks it; a click on
# a list box line selects it. A modal dialog disables the form until
# Return. A closed tree node lets go of its children and gets them again
# when it opens. A tree with the system's small icons asks once for a node's
# icon when the node is first drawn and shows it left of the text. O shows a white form dimmed by a layered overlay at alpha 153:
# grey on the screen, the overlay kept over its owner and under a modal
# dialog. The screenshots stay in the work folder. Every process
# started here is ended by PID.
# Usage: test_window_layer_wine.sh HOST.exe WORK-FOLDER
set -u
HOST=$(readlink -f "${1:?host}")
work=$(realpath -m "${2:?work folder}")
source "$(dirname "$0")/winelib.sh"
for tool in Xvfb import convert xdotool; do
  command -v $tool >/dev/null || { echo "FAIL: $tool missing (scripts/install-deps.sh installs it)"; exit 1; }
done
mkdir -p "$work"

start_xvfb "$work"
check "private Wine prefix ready" make_wine_prefix "$work/wineprefix"
[ -e "$WINEPREFIX/.made" ] || exit 1
# No window manager here: Wine places the windows itself.
timeout 60 "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1

log=$work/host.out
rm -f "$log"
"$WINE" "$HOST" >"$log" 2>&1 &
host=$!
pids+=("$host")
lines() { tr -d '\r' <"$log" 2>/dev/null; }
waitfor() {  # a whole line the host must print within 20 seconds
  local i
  for ((i = 0; i < 200; i++)); do lines | grep -qx -- "$1" && return 0; alive "$host" || break; sleep 0.1; done
  lines | grep -qx -- "$1"
}
waitfor_count() {  # N LINE: the host printed that whole line N times within 20 seconds
  local i
  for ((i = 0; i < 200; i++)); do [ "$(lines | grep -cx -- "$2")" = "$1" ] && return 0; alive "$host" || break; sleep 0.1; done
  [ "$(lines | grep -cx -- "$2")" = "$1" ]
}
check "host ready" waitfor "ready"
check "picture decoded at its size" waitfor "picture: 53x53"
check "form at its place" waitfor "form: 100 100 600 300"
check "the system's move and size reach the form" waitfor "moved by the system, form: 130 120 640 300"
check "the system's size reaches the anchors and onResize" waitfor "form: resized to client 640x300"
check "the form's bounds reach its window" waitfor "window: 100 100 600 300"
check "minimised by the system" waitfor "minimised: 1"
check "restored by the application" waitfor "restored: minimised 0 iconic 0"
check "a missing picture is null" waitfor "missing picture: null"
check "the timer fired" waitfor "timer: fired"
measure=$(lines | sed -n 's/^measure: //p')
read -r mw mh _ ew eh _ ww wh <<<"$(tr 'x' ' ' <<<"$measure")"
check "text measured ($measure)" [ "${mw:-0}" -gt 40 -a "${mh:-0}" -gt 10 ]
check "empty text is one line high, no width" [ "${ew:-1}" = 0 -a "${eh:-0}" = "${mh:-x}" ]
check "text wrapped at 80 pixels: two lines no wider" [ "${ww:-99}" -le 80 -a "${wh:-0}" = $((2 * ${mh:-0})) ]
read -r lx ly lw lh <<<"$(lines | sed -n 's/^label: \([0-9]* [0-9]* [0-9]* [0-9]*\)$/\1/p')"
check "label sized to its text (${lw:-?}x${lh:-?})" [ "${lw:-0}" -gt 40 -a "${lh:-0}" -gt 10 ]

# Screen = form (100, 100) + control.
sleep 1
shot=$work/window_layer.png
import -display "$DISPLAY" -window root "$shot" 2>/dev/null
check "screenshot taken ($shot)" [ -s "$shot" ]
near() {  # x y #RRGGBB: the pixel within 8 of that colour in each channel
  local got want c
  got=$(pixel "${image:-$shot}" "$1" "$2")
  want=$3
  [ -n "$got" ] || return 1
  for c in 1 3 5; do
    local a=$((16#${got:$c:2})) b=$((16#${want:$c:2}))
    [ $((a > b ? a - b : b - a)) -le 8 ] || { echo "  pixel $1,$2 is $got, expected $want"; return 1; }
  done
}
check "form background" near 480 110 "#202020"
check "filled shape" near 170 140 "#3366CC"
check "rounded shape's fill" near 260 230 "#E0484D"
check "rounded shape's pen" near 260 200 "#FFFFFF"
check "rounded shape's corner left clear" near 201 201 "#202020"
check "form's rounded corner cut by its region" near 101 101 "#000000"
check "picture's green disc" near 146 212 "#8CC63F"
check "picture's check mark" near 151 227 "#ECEFF2"
check "picture's corner blends with the form" near 121 201 "#202020"
colours=$(convert "$shot" -crop "${lw:-1}x${lh:-1}+$((100 + ${lx:-0}))+$((100 + ${ly:-0}))" +repage -format '%k' info: 2>/dev/null)
check "label text drawn (${colours:-0} colours in its rectangle)" [ "${colours:-0}" -gt 2 ]
check "label's text pixels on the form's colour" [ "$(convert "$shot" -crop "${lw:-1}x${lh:-1}+$((100 + ${lx:-0}))+$((100 + ${ly:-0}))" +repage -fill black -opaque '#202020' -fill white +opaque black -format '%[fx:mean>0]' info: 2>/dev/null)" = 1 ]

# --- the icon tree: a drawn node asks once for its small system icon, shown
# left of its text; a node without one shows none; a node not drawn is not asked ---
asked() { lines | sed -n "s/^icons: asked $1 \(-\?[0-9]*\)\$/\1/p"; }
check "icons: the drive asked once, with an icon ($(asked C:))" [ "$(asked C: | wc -l)" = 1 -a "$(asked C:)" -ge 0 ]
check "icons: a \\\\?\\ path asked once, with an icon ($(asked notepad.exe))" \
  [ "$(asked notepad.exe | wc -l)" = 1 -a "$(asked notepad.exe)" -ge 0 ]
check "icons: a path that does not exist has none" [ "$(asked missing)" = -1 ]
check "icons: the node under a closed one is not asked" [ -z "$(asked windows)" ]
iconcell() {  # IMAGE NODE: "X Y" of the 16x16 cell left of the node's text
  local l t r b
  read -r l t r b <<<"$(lines | sed -n "s/^icons row $2: //p")"
  [ -n "${b:-}" ] && echo "$((l - 18)) $((t + (b - t - 16) / 2))"
}
inked() {  # IMAGE X Y: pixels of the 16x16 cell that are neither the white nor the black text
  convert "$1" -crop "16x16+$2+$3" +repage -fx 'max(max(r,g),b)<0.9 && max(max(r,g),b)>0.2' \
    -format '%[fx:round(mean*w*h)]' info: 2>/dev/null
}
for node in C: notepad.exe missing; do
  read -r cx cy <<<"$(iconcell "$shot" $node)"
  n=$(inked "$shot" "${cx:-0}" "${cy:-0}")
  if [ $node = missing ]; then
    check "icons: no icon left of \"$node\" (cell ${cx:-?},${cy:-?}: ${n:-?} pixels)" [ "${n:-1}" = 0 ]
  else
    check "icons: an icon left of \"$node\" (cell ${cx:-?},${cy:-?}: ${n:-?} pixels)" [ "${n:-0}" -ge 10 ]
  fi
done

# --- the mouse ---
xdotool mousemove 146 226
check "image: enter" waitfor "image: enter"
# Resting on the picture shows its hint in a tooltip below the pointer.
sleep 2
hintshot=$work/window_layer_hint.png
import -display "$DISPLAY" -window root "$hintshot" 2>/dev/null
hintcolours=$(convert "$hintshot" -crop 120x40+140+230 +repage -fill black -opaque '#202020' -format '%[fx:mean>0.3]' info: 2>/dev/null)
check "the picture's hint shows below the pointer" [ "$hintcolours" = 1 ]
xdotool click 1
check "image: click" waitfor "image: click"
xdotool mousemove 480 380
check "image: leave" waitfor "image: leave"
xdotool mousemove $((100 + lx + lw / 2)) $((100 + ly + lh / 2))
check "label: enter" waitfor "label: enter"
xdotool mousemove 480 380
check "label: leave" waitfor "label: leave"
check "no click on the label" [ -z "$(lines | grep -x 'label: click')" ]

# --- the combo box: opened with a click, the next line picked with the keys ---
check "combo box at its place" waitfor "combo: 150 200 200 24"
xdotool mousemove 350 312 click 1
sleep 0.5
xdotool key Down
sleep 0.2
xdotool key Return
check "combo: onChange with the picked line" waitfor "combo: change 1 Second"
check "combo: one change only" [ "$(lines | grep -c '^combo: change')" = 1 ]
shot2=$work/window_layer_combo.png
import -display "$DISPLAY" -window root "$shot2" 2>/dev/null

# --- the tree view: select, open with the keyboard, check and uncheck ---
read -r tl tt tr tb _ indent <<<"$(lines | sed -n 's/^tree row: //p')"
check "tree row found (${tl:-?} ${tt:-?} ${tr:-?} ${tb:-?}, indent ${indent:-?})" [ -n "${indent:-}" ]
tl=${tl:-0} tt=${tt:-0} tr=${tr:-0} tb=${tb:-0} indent=${indent:-0}
xdotool mousemove $(((tl + tr) / 2)) $(((tt + tb) / 2)) click 1
check "tree: the clicked node selected" waitfor "tree: select Disk 1"
check "tree: nothing opened by the click" [ -z "$(lines | grep '^tree: expanding')" ]
xdotool key Right
check "tree: opening asks for the children" waitfor "tree: expanding Disk 1"
sleep 0.5
# The child's check box sits left of its text, one indent further in.
childy=$((tb + (tb - tt) / 2))
boxx=$((tl + indent - 9))
xdotool mousemove $boxx $childy click 1
check "tree: the child's check box checks it" waitfor "tree: check Partition 1 1"
check "tree: a check box click does not select" [ -z "$(lines | grep -x 'tree: select Partition 1')" ]
sleep 0.5
import -display "$DISPLAY" -window root "$work/window_layer_tree.png" 2>/dev/null
checked=$(convert "$work/window_layer_tree.png" -crop "12x12+$((boxx - 6))+$((childy - 6))" +repage -format '%[fx:mean]' info: 2>/dev/null)
xdotool mousemove $boxx $childy click 1
check "tree: a second click unchecks it" waitfor "tree: check Partition 1 0"
sleep 0.5
import -display "$DISPLAY" -window root "$work/window_layer_tree2.png" 2>/dev/null
unchecked=$(convert "$work/window_layer_tree2.png" -crop "12x12+$((boxx - 6))+$((childy - 6))" +repage -format '%[fx:mean]' info: 2>/dev/null)
check "tree: the check box is darker checked ($checked) than unchecked ($unchecked)" \
  awk -v a="${checked:-1}" -v b="${unchecked:-0}" 'BEGIN { exit !(a < b - 0.02) }'
# Closed with the keyboard: the children go, from the control too; opened
# again, the node asks for them afresh and they are back in their place.
xdotool key Left
check "tree: closing deletes the children" waitfor "tree: collapsed Disk 1, deleted 2, items 1"
xdotool key Right
check "tree: opening again asks again" waitfor_count 2 "tree: expanding Disk 1"
sleep 0.5
xdotool mousemove $boxx $childy click 1
check "tree: the child is back, its check box works" waitfor_count 2 "tree: check Partition 1 1"

# --- the icon tree's drive opened: its child is drawn now and asked once ---
read -r il it ir ib <<<"$(lines | sed -n 's/^icons row C:: //p')"
xdotool mousemove $(((${il:-0} + ${ir:-0}) / 2)) $(((${it:-0} + ${ib:-0}) / 2)) click 1
sleep 0.3
xdotool key Right
for ((i = 0; i < 100; i++)); do [ -n "$(asked windows)" ] && break; sleep 0.1; done
check "icons: the opened node's child asked for its icon, and has one ($(asked windows))" \
  [ "$(asked windows | wc -l)" = 1 -a "$(asked windows | head -1)" -ge 0 ]
sleep 0.5
import -display "$DISPLAY" -window root "$work/window_layer_icons.png" 2>/dev/null

# --- the list box ---
read -r ll lt lr lb <<<"$(lines | sed -n 's/^list line: //p')"
xdotool mousemove $(((${ll:-0} + ${lr:-0}) / 2)) $(((${lt:-0} + ${lb:-0}) / 2)) click 1
check "list: the clicked line selected" waitfor "list: change 1"

# --- a modal dialog from a click on the rounded shape: the main form
# disabled meanwhile, Return ends it ---
xdotool mousemove 260 230 click 1
check "dialog: shown with the main form disabled" waitfor "dialog: running, main form enabled 0"
read -r fw fh cw ch <<<"$(lines | sed -n 's/^dialog: frame \([0-9]*\)x\([0-9]*\) client \([0-9]*\)x\([0-9]*\)$/\1 \2 \3 \4/p')"
check "dialog: a frame around a smaller client area (${fw:-?}x${fh:-?}, client ${cw:-?}x${ch:-?})" \
  [ "${fh:-0}" -gt "${fw:-0}" -a "${fw:-0}" -gt 0 -a "$((${cw:-0} + ${fw:-0}))" = 300 -a "$((${ch:-0} + ${fh:-0}))" = 200 ]
sleep 0.5
image=$work/window_layer_dialog.png
import -display "$DISPLAY" -window root "$image" 2>/dev/null
check "dialog: its client area painted" near 450 $((420 + ${fh:-0} + 20)) "#3366CC"
unset image
xdotool key Return
check "modal: ended with mrOk, the main form enabled again" waitfor "modal: result 1, main form enabled 1"

# --- a layered overlay at alpha 153 dims a white form it is owned by: the
# screen shows grey there, neither white nor black; the overlay follows the
# owner, never takes the activation, and a modal dialog lies above it ---
grey() {  # x y: every channel of the pixel well between black and white
  local got c v
  got=$(pixel "$image" "$1" "$2")
  [ -n "$got" ] || return 1
  for c in 1 3 5; do
    v=$((16#${got:$c:2}))
    [ "$v" -ge 64 -a "$v" -le 160 ] || { echo "  pixel $1,$2 is $got, not grey"; return 1; }
  done
}
start_compositor
xdotool key o
check "overlay: owned, above its owner, layered, no activation, over the owner at (-10, -10)" \
  waitfor "overlay: owned 1 above 1 layered 1 noactivate 1 owner active 1 window 690 90 321 221"
sleep 0.5
image=$work/window_layer_overlay.png
import -display "$DISPLAY" -window root "$image" 2>/dev/null
check "overlay: screenshot taken ($image)" [ -s "$image" ]
check "overlay: the white form shows grey under it (middle)" grey 850 200
check "overlay: the white form shows grey under it (corner)" grey 705 105
# White under black at 153 / 255 is 102 per channel; the desktop beside
# the owner is grey too, but lighter, and stays as it was.
check "overlay: the owner's colour is 60 % dimmed (middle)" near 850 200 "#666666"
check "overlay: the owner's colour is 60 % dimmed (corner)" near 705 105 "#666666"
check "overlay: nothing dimmed beside the owner, inside the overlay's own rectangle" \
  [ "$(pixel "$image" 695 95)" = "$(pixel "$image" 1020 95)" ]
check "overlay: follows the owner moved by the system" waitfor "overlay: moved, window 680 100 321 221"
check "overlay: a modal dialog over it, the overlay over the owner" \
  waitfor "overlay: dialog running, dialog above overlay 1 overlay above owner 1 dialog active 1"
sleep 0.3
image=$work/window_layer_overlay_dialog.png
import -display "$DISPLAY" -window root "$image" 2>/dev/null
read -r dfw dfh <<<"$(lines | sed -n 's/^dialog: frame \([0-9]*\)x\([0-9]*\) .*/\1 \2/p')"
check "overlay: the dialog's client area is not dimmed" near 860 $((150 + ${dfh:-0} + 30)) "#3366CC"
check "overlay: the owner still dimmed beside the dialog" near 700 280 "#666666"
unset image
xdotool key Return
check "overlay: the dialog ended, the overlay never active" waitfor "overlay: dialog result 1, overlay active 0"
sleep 0.5

# --- a key of the focused control reaches the form; Escape ends the host ---
xdotool key Escape
for ((i = 0; i < 100; i++)); do alive "$host" || break; sleep 0.1; done
check "Escape reached the form" waitfor "key: 27"
check "host ended after Escape" waitfor "done"
wait "$host"
check "host exit code 0" [ "$?" = 0 ]
for node in C: windows notepad.exe missing; do
  check "icons: $node asked once in the whole run" [ "$(asked $node | wc -l)" = 1 ]
done
echo "--- host output"
lines
echo "window_layer: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
