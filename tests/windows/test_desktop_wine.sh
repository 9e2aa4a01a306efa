#!/usr/bin/env bash
# The desktop program's test build under wine64 and Xvfb, in a Wine prefix
# of its own: the main window appears at 750 x 550, a second start brings it
# forward and ends at once, "-restart" waits until the old window is gone,
# Exit asks before it closes, and one whole clone runs through the windows
# between two image files listed as disks. The main window is photographed in English
# and Japanese into the work folder (<LANG>-main.png). Every process started
# here is ended by PID.
# Usage: test_desktop_wine.sh Duplikator2-Test.exe WORK-FOLDER
set -u
PROGRAM=$(readlink -f "${1:?Duplikator2-Test.exe}")
work=$(realpath -m "${2:?work folder}")
source "$(dirname "$0")/winelib.sh"
for tool in Xvfb import convert xdotool fc-list iconv sfdisk mkfs.fat fsck.fat mcopy mtype sha256sum; do
  command -v $tool >/dev/null || { echo "FAIL: $tool missing (scripts/install-deps.sh installs it)"; exit 1; }
done
mkdir -p "$work"
rm -f "$work"/*.png "$work"/*.out

prepare_gui_prefix "$work"

# The language the program starts in: its setup file, UTF-16 with a mark.
appfolder="$WINEPREFIX/drive_c/ProgramData/Varn/Halvard_Duplikator2_UpgradeKit_NvmE"
language() {
  mkdir -p "$appfolder"
  printf '[UI]\r\nLang=%s\r\n' "$1" | { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE; } >"$appfolder/Config.ini"
}

start() {  # output name, arguments...: starts the program; its PID in $!
  local name=$1
  shift
  "$WINE" "$PROGRAM" "$@" >"$work/$name.out" 2>&1 &
  pids+=("$!")
}
# The visible main windows: titled Duplikator2 and 750 x 550 (the boxes
# carry the same title).
main_windows() {
  local w
  for w in $(xdotool search --onlyvisible --name '^Duplikator2$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
    # Off the screen it is still starting (first activation parks it there).
    [ "$WIDTH" = 750 -a "$HEIGHT" = 550 -a "$X" -ge 0 -a "$Y" -ge 0 ] && echo "$w"
  done
}
box_window() {  # a visible Duplikator2 window that is not a main window
  local w
  for w in $(xdotool search --onlyvisible --name '^Duplikator2$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
    [ "$WIDTH" = 750 -a "$HEIGHT" = 550 ] || { echo "$w"; return 0; }
  done
  return 1
}
wait_main() {  # count, seconds: waits until that many main windows show
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    [ "$(main_windows | wc -l)" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
ended() {  # PID, seconds: the program ended on its own within them
  local i
  for ((i = 0; i < $2 * 10; i++)); do alive "$1" || break; sleep 0.1; done
  alive "$1" && return 1
  wait "$1" 2>/dev/null
  code=$?
  return 0
}
geometry() {  # window: X, Y, WIDTH, HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1")"
}
# Exit, top right of the main window, then the question's answer.
exit_clicked() {  # window, key (Return = Yes, Escape = No), name of the question's photo
  geometry "$1"
  xdotool mousemove $((X + 719 + 7)) $((Y + 16 + 7))
  sleep 0.3
  xdotool click 1
  local i box=""
  for ((i = 0; i < 100; i++)); do box=$(box_window) && break; sleep 0.1; done
  [ -n "$box" ] || return 1
  sleep 0.5
  geometry "$box"
  shoot_window "$box" "$3"
  xdotool mousemove $((X + 2)) $((Y + 40)) click 1 2>/dev/null
  sleep 0.2
  xdotool key "$2"
  return 0
}
shoot_window() {  # window, name: the window's rectangle of the screen
  geometry "$1"
  import -display "$DISPLAY" -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$work/$2.png" 2>/dev/null
}

# --- English: the window, a second start, "-restart", Exit ---
language ENG
start first
first=$!
check "ENG: the main window appears" wait_main 1 60
window=$(main_windows | head -n 1)
check "ENG: the main window found" [ -n "$window" ]
if [ -n "$window" ]; then
  geometry "$window"
  check "ENG: 750 x 550 ($WIDTH x $HEIGHT)" [ "$WIDTH" = 750 -a "$HEIGHT" = 550 ]
  check "ENG: centred on the 1024 x 768 screen ($X, $Y)" [ "$X" = 137 -a "$Y" = 109 ]
  sleep 1
  shoot_window "$window" ENG-main
  # The version label is grey text on the dark ground; the ground is dark.
  ground=$(pixel "$work/ENG-main.png" 600 300)
  check "ENG: dark ground ($ground)" [ -n "$ground" ] && [ $((16#${ground:1:2})) -lt 64 ]

  start second
  second=$!
  check "second start: ends at once" ended "$second" 30
  check "second start: exit code 0 (${code:-?})" [ "${code:-1}" = 0 ]
  check "second start: the first still runs" alive "$first"
  check "second start: still one main window" wait_main 1 5

  start restart -RESTART
  restart=$!
  sleep 4
  check "-RESTART: waits while the old window is there" alive "$restart"
  check "-RESTART: no second main window meanwhile" [ "$(main_windows | wc -l)" = 1 ]

  check "Exit answered No: question shown" exit_clicked "$window" Escape ENG-quit-no
  sleep 1
  check "Exit answered No: still running" alive "$first"
  check "Exit answered Yes: question shown" exit_clicked "$window" Return ENG-quit-yes
  check "Exit answered Yes: the first ends" ended "$first" 30
  check "Exit answered Yes: exit code 0 (${code:-?})" [ "${code:-1}" = 0 ]
  check "-RESTART: starts once the old window is gone" wait_main 1 60
  window=$(main_windows | head -n 1)
  check "-RESTART: the new main window found" [ -n "$window" ]
  if [ -n "$window" ]; then
    check "-RESTART: closed by Exit" exit_clicked "$window" Return ENG-quit-restarted
    check "-RESTART: ends" ended "$restart" 30
  fi
fi

# --- Japanese ---
language JPN
start japanese
japanese=$!
check "JPN: the main window appears" wait_main 1 60
window=$(main_windows | head -n 1)
check "JPN: the main window found" [ -n "$window" ]
if [ -n "$window" ]; then
  sleep 1
  shoot_window "$window" JPN-main
  check "JPN: closed by Exit" exit_clicked "$window" Return JPN-quit
  check "JPN: ends" ended "$japanese" 30
fi

# --- a whole clone through the windows: two image files listed as disks ---
# The source: an MBR with one FAT32 partition; the target: twice its size.
export MTOOLS_SKIP_CHECK=1
{
  language ENG
  rm -f "$work/source.img" "$work/target.img"
  truncate -s 64M "$work/source.img"
  truncate -s 128M "$work/target.img"
  printf 'label: dos\nstart=2048, size=100000, type=c\n' | sfdisk -q "$work/source.img"
  check "clone: source image made" mkfs.fat -F 32 --offset=2048 "$work/source.img" 50000 >/dev/null 2>&1
  head -c 3000000 /dev/urandom >"$work/data.bin"
  check "clone: a 3 MB file on the source" mcopy -i "$work/source.img@@$((2048 * 512))" "$work/data.bin" ::/DATA.BIN
  source_hash=$(sha256sum <"$work/source.img")
  export D2_TEST_DISK_IMAGES="$(zpath "$work/source.img");$(zpath "$work/target.img")"
  start clone
  cloning=$!
  unset D2_TEST_DISK_IMAGES
  check "clone: the main window appears" wait_main 1 60
  window=$(main_windows | head -n 1)
  check "clone: the main window found" [ -n "$window" ]
  if [ -n "$window" ]; then
    geometry "$window"
    main_x=$X main_y=$Y
    sleep 2  # the start-up's last steps after the window is placed
    # The source tile, then OK in the disk selector centred over the window
    # (the first disk, the source image, is selected).
    xdotool mousemove $((main_x + 180)) $((main_y + 265))
    sleep 0.3
    xdotool click 1
    sleep 2
    xdotool mousemove $((main_x + 442)) $((main_y + 449))
    sleep 0.3
    xdotool click 1
    sleep 2
    shoot_window "$window" ENG-clone-ready
    # Start, then Yes to the question.
    xdotool mousemove $((main_x + 670)) $((main_y + 515))
    sleep 0.3
    xdotool click 1
    box=""
    for ((i = 0; i < 100; i++)); do box=$(box_window) && break; sleep 0.1; done
    check "clone: Start asks first" [ -n "$box" ]
    if [ -n "$box" ]; then
      shoot_window "$box" ENG-clone-question
      xdotool key Return
      box=""
      sleep 1
      for ((i = 0; i < 600; i++)); do box=$(box_window) && break; sleep 0.1; done
      check "clone: a result box appears" [ -n "$box" ]
      if [ -n "$box" ]; then
        sleep 0.5
        geometry "$box"
        import -display "$DISPLAY" -window root "$work/ENG-clone-result.png" 2>/dev/null
        # The information box of a clean run: one line, the blue "i" icon
        # (a run with errors gets the wider result box with a yellow or red one).
        icon=$(pixel "$work/ENG-clone-result.png" $((X + 24)) $((Y + 70)))
        check "clone: \"Clone completed.\" box, 300 x 154 with the blue icon ($WIDTH x $HEIGHT, $icon)" \
          [ "$WIDTH" = 300 -a "$HEIGHT" = 154 -a "$icon" = "#0079D8" ]
        xdotool key Return
      fi
      sleep 1
      table=$(sfdisk -d "$work/target.img" 2>/dev/null | grep 'type=c')
      check "clone: the target has the FAT32 partition (${table:-none})" [ -n "$table" ]
      boot=$(dd if="$work/target.img" bs=1 skip=$((4096 * 512 + 82)) count=5 2>/dev/null)
      check "clone: its boot sector says FAT32 ($boot)" [ "$boot" = FAT32 ]
      start_sector=$(sed -n 's/.*start= *\([0-9]*\).*/\1/p' <<<"$table")
      sectors=$(sed -n 's/.*size= *\([0-9]*\).*/\1/p' <<<"$table")
      dd if="$work/target.img" of="$work/target.part" bs=512 skip="${start_sector:-0}" count="${sectors:-0}" 2>/dev/null
      check "clone: fsck.fat -n finds the cloned volume clean" fsck.fat -n "$work/target.part"
      check "clone: the file's bytes reached the target" \
        bash -c "mtype -i '$work/target.part' ::/DATA.BIN | cmp -s - '$work/data.bin'"
      check "clone: the source image is unchanged" [ "$(sha256sum <"$work/source.img")" = "$source_hash" ]
      check "clone: closed by Exit" exit_clicked "$window" Return ENG-clone-quit
      check "clone: ends" ended "$cloning" 30
    fi
  fi
}

echo "desktop: $passed passed, $failed failed"
[ "$failed" = 0 ]
