#!/usr/bin/env bash
# The desktop program's test build under wine64 and Xvfb, in a Wine prefix
# of its own: the main window appears at 750 x 550, a second start brings it
# forward and ends at once, "-restart" waits until the old window is gone,
# Exit asks before it closes, and one whole clone runs through the windows
# between two image files listed as disks. Then, in English and in Japanese:
# the demo disk refused for a target too small, made to fit by leaving a
# folder out in the filter window, cloned and judged by the Linux tools; and
# a long clone cancelled during the copy, its result folder kept. In
# English the settings window's Information button writes the device
# report to the desktop and opens it. Every
# screen is photographed into the work folder (<LANG>-<screen>.png). Every
# process started here is ended by PID.
# Usage: test_desktop_wine.sh Duplikator2-Test.exe WORK-FOLDER
set -u
PROGRAM=$(readlink -f "${1:?Duplikator2-Test.exe}")
work=$(realpath -m "${2:?work folder}")
source "$(dirname "$0")/winelib.sh"
source "$(dirname "$0")/../e2e/tools.sh"
source "$(dirname "$0")/../e2e/demodisk.sh"
source "$(dirname "$0")/../e2e/demojudge.sh"
for tool in Xvfb import convert xdotool fc-list iconv sfdisk sgdisk mkfs.fat fsck.fat mcopy mtype mdir mattrib mlabel \
  mkntfs ntfs-3g ntfsfix mkfs.exfat fsck.exfat hivexget hivexsh xxd python3 sha256sum; do
  command -v $tool >/dev/null || { echo "FAIL: $tool missing (scripts/install-deps.sh installs it)"; exit 1; }
done
mkdir -p "$work"
rm -f "$work"/*.png "$work"/*.out

prepare_gui_prefix "$work"
start_compositor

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

# --- the flows of a user, per language ---
click() {  # x y (screen): the pointer goes there, then one click
  xdotool mousemove "$1" "$2"
  sleep 0.3
  xdotool click 1
}
shoot_rect() {  # name x y width height: that part of the screen
  import -display "$DISPLAY" -window root -crop "${4}x${5}+${2}+${3}" +repage "$work/$1.png" 2>/dev/null
}
wait_box() {  # seconds: the first box window in $box
  local i
  box=""
  for ((i = 0; i < $1 * 10; i++)); do box=$(box_window) && return 0; sleep 0.1; done
  return 1
}
# Colour classes of a pixel: red, green or blue clearly strongest.
hue_is() {  # colour #RRGGBB, red|green|blue
  local c=$1 r g b
  [ -n "$c" ] || return 1
  r=$((16#${c:1:2})) g=$((16#${c:3:2})) b=$((16#${c:5:2}))
  case $2 in
    red) [ "$r" -gt $((g + 60)) -a "$r" -gt $((b + 60)) ] ;;
    green) [ "$g" -gt $((r + 40)) -a "$g" -gt $((b + 40)) ] ;;
    blue) [ "$b" -gt $((r + 60)) -a "$b" -gt $((g + 30)) ] ;;
  esac
}
# The status sign of the main window (a red cross or a green tick).
sign_is() {  # name-of-main-photo, red|green
  hue_is "$(pixel "$work/$1.png" $((348 + 26)) $((400 + 40)))" "$2"
}
no_box() { ! box_window >/dev/null; }
# launch WHAT [NAME=VALUE...]: the program with those settings in its
# environment; waits for its main window: $run, $window and its corner
# $mx, $my.
launch() {
  local what=$1
  shift
  (export "$@" && exec "$WINE" "$PROGRAM") >"$work/${what// /-}.out" 2>&1 &
  run=$!
  pids+=("$run")
  check "$what: the main window appears" wait_main 1 60
  window=$(main_windows | head -n 1)
  [ -n "$window" ] || return 1
  geometry "$window"
  mx=$X my=$Y
  sleep 2  # the start-up's last steps after the window is placed
}
# The mean brightness (0..255) of a part of a photo.
brightness() {  # png x y width height
  convert "$1" -crop "${4}x${5}+${2}+${3}" +repage -colorspace Gray -format '%[fx:int(mean*255)]' info: 2>/dev/null
}
# The overlay dims what it covers to 40 % (black at 60 % opacity): darker,
# but not black.
dimmed() {  # brightness before, while dimmed
  [ -n "$1" -a -n "$2" ] && [ "$1" -ge 20 ] && [ "$2" -ge $(($1 * 25 / 100)) -a "$2" -le $(($1 * 60 / 100)) ]
}
desktop_results() { ls -d "$WINEPREFIX/drive_c/users/Public/Desktop/Duplikator2_result "* 2>/dev/null; }

# The demo disk, the source of the first flow, made once.
demo=$work/demo
rm -rf "$demo"
mkdir -p "$demo"
# In the demo folder itself: make_demo_disk defines the boot-data helpers
# the judges use later.
cd "$demo" && make_demo_disk >/dev/null 2>&1
cd - >/dev/null
check "demo disk made" [ -s "$demo/source.img" ]
CLEANUPS+=("umount '$demo/mnt' 2>/dev/null" "umount '$demo/tmnt' 2>/dev/null" "umount '$demo/smnt' 2>/dev/null")
demo_hash=$(sha256sum <"$demo/source.img")

# The demo disk (320 MB, 139 MB selected) onto 136 MB: refused until the
# filter window leaves Users\Ann\Documents out, then cloned and judged.
demo_flow() {  # language
  local lang=$1 fx fy
  language "$lang"
  rm -rf "$WINEPREFIX/drive_c/users/Public/Desktop/Duplikator2_result "*
  rm -f "$demo/big.img" "$demo/small.img"
  truncate -s 200M "$demo/big.img"
  truncate -s 136M "$demo/small.img"
  launch "$lang demo" D2_TEST_DISK_IMAGES="$(zpath "$demo/source.img");$(zpath "$demo/big.img");$(zpath "$demo/small.img")" ||
    return 1
  # The source tile; the selector (500 x 400, centred) lists the three
  # disks with the demo disk first and selected, over the dimmed window.
  shoot_window "$window" "$lang-before-selector"
  click $((mx + 180)) $((my + 265))
  sleep 2
  shoot_rect "$lang-select-source" $((mx + 125)) $((my + 75)) 500 400
  shoot_window "$window" "$lang-select-source-over-main"
  local before during
  before=$(brightness "$work/$lang-before-selector.png" 0 0 750 70)
  during=$(brightness "$work/$lang-select-source-over-main.png" 0 0 750 70)
  check "$lang demo: the overlay dims the main window (banner brightness $before -> $during)" dimmed "$before" "$during"
  click $((mx + 442)) $((my + 449))
  sleep 2
  # The 200 MB disk became the target by itself; the target selector's
  # second line (16 pixels a line below the 30-pixel title) is the 136 MB one.
  click $((mx + 550)) $((my + 265))
  sleep 2
  click $((mx + 225)) $((my + 30 + 75 + 16 + 8))
  sleep 0.5
  shoot_rect "$lang-select-target" $((mx + 125)) $((my + 75)) 500 400
  click $((mx + 442)) $((my + 449))
  sleep 2
  shoot_window "$window" "$lang-refused"
  check "$lang demo: too big for 136 MB, the sign is the red cross" sign_is "$lang-refused" red
  click $((mx + 670)) $((my + 515))
  sleep 2
  check "$lang demo: Start is disabled (no question)" no_box
  # Filter: the window (750 x 500) centred over the main window; one row
  # of the tree is 18 pixels, a level 19. Open the Windows partition (third
  # root), Users, Ann, then clear Documents' box.
  click $((mx + 180)) $((my + 379))
  sleep 3
  fx=$mx fy=$((my + 25))
  shoot_rect "$lang-filter-open" "$fx" "$fy" 750 500
  check "$lang demo: the filter window's tree is shown (white)" \
    [ "$(pixel "$work/$lang-filter-open.png" 400 300)" = "#FFFFFF" ]
  click $((fx + 10)) $((fy + 119 + 2 * 18))
  sleep 1.5
  click $((fx + 29)) $((fy + 119 + 3 * 18))
  sleep 1.5
  click $((fx + 48)) $((fy + 119 + 4 * 18))
  sleep 1.5
  click $((fx + 85)) $((fy + 119 + 6 * 18))
  sleep 3
  shoot_rect "$lang-filter" "$fx" "$fy" 750 500
  check "$lang demo: with Documents left out the filter's sign is the green tick" \
    hue_is "$(pixel "$work/$lang-filter.png" $((16 + 10)) $((444 + 26)))" green
  click $((fx + 568)) $((fy + 469))
  sleep 2
  shoot_window "$window" "$lang-ready"
  check "$lang demo: it fits now, the sign is the green tick" sign_is "$lang-ready" green
  click $((mx + 670)) $((my + 515))
  check "$lang demo: Start asks first" wait_box 10
  [ -n "$box" ] || return 1
  shoot_window "$box" "$lang-start-question"
  xdotool key Return
  sleep 1
  shoot_window "$window" "$lang-progress"
  check "$lang demo: a result box appears" wait_box 120
  [ -n "$box" ] || return 1
  sleep 0.5
  geometry "$box"
  local bx=$X by=$Y
  import -display "$DISPLAY" -window root "$work/$lang-completed-screen.png" 2>/dev/null
  shoot_window "$window" "$lang-completed"
  check "$lang demo: \"Clone completed.\" box with the blue icon" \
    [ "$(pixel "$work/$lang-completed-screen.png" $((bx + 24)) $((by + 70)))" = "#0079D8" ]
  xdotool key Return
  sleep 1
  check "$lang demo: a clean run leaves no result folder" [ -z "$(desktop_results)" ]
  (cd "$demo" && judge_demo_clone "$lang demo -> 136M" source.img small.img Users/Ann/Documents/)
  check "$lang demo: the source image is unchanged" [ "$(sha256sum <"$demo/source.img")" = "$demo_hash" ]
  check "$lang demo: closed by Exit" exit_clicked "$window" Return "$lang-demo-quit"
  check "$lang demo: ends" ended "$run" 30
}

# A FAT32 source with 100 MB of data read as from a slow drive (the test
# build's pace: 40 ms a read), so the copy lasts a few seconds: Cancel while
# the bar moves, Yes, and the run ends as aborted with its result folder kept.
long=$work/long
rm -rf "$long"
mkdir -p "$long"
truncate -s 200M "$long/source.img"
printf 'label: dos\nstart=2048, size=400000, type=c\n' | sfdisk -q "$long/source.img"
mkfs.fat -F 32 --offset=2048 "$long/source.img" 200000 >/dev/null 2>&1
head -c 100M /dev/urandom >"$long/big.bin"
check "long clone: 100 MB on the source" mcopy -i "$long/source.img@@$((2048 * 512))" "$long/big.bin" ::/BIG.BIN
rm -f "$long/big.bin"
cancel_flow() {  # language
  local lang=$1 i fill
  language "$lang"
  rm -rf "$WINEPREFIX/drive_c/users/Public/Desktop/Duplikator2_result "*
  rm -f "$long/target.img"
  truncate -s 200M "$long/target.img"
  launch "$lang cancel" D2_TEST_DISK_IMAGES="$(zpath "$long/source.img");$(zpath "$long/target.img")" \
    D2_TEST_READ_PACE_MS=40 || return 1
  click $((mx + 180)) $((my + 265))
  sleep 2
  click $((mx + 442)) $((my + 449))
  sleep 2
  click $((mx + 670)) $((my + 515))
  check "$lang cancel: Start asks first" wait_box 10
  [ -n "$box" ] || return 1
  xdotool key Return
  # The bar's fill (#8D8D8D inside its outline) shows the copy has begun.
  fill=""
  for ((i = 0; i < 100; i++)); do
    shoot_window "$window" "$lang-progress-moving"
    fill=$(pixel "$work/$lang-progress-moving.png" 38 419)
    [ "$fill" = "#8D8D8D" ] && break
    sleep 0.2
  done
  check "$lang cancel: the progress bar moves ($fill)" [ "$fill" = "#8D8D8D" ]
  click $((mx + 670)) $((my + 515))
  check "$lang cancel: Cancel asks first" wait_box 10
  [ -n "$box" ] || return 1
  shoot_window "$box" "$lang-cancel-question"
  xdotool key Return
  sleep 1
  check "$lang cancel: a result box appears" wait_box 120
  [ -n "$box" ] || return 1
  sleep 0.5
  geometry "$box"
  local bx=$X by=$Y
  import -display "$DISPLAY" -window root "$work/$lang-aborted-screen.png" 2>/dev/null
  shoot_window "$window" "$lang-aborted"
  # The aborted box carries the red error icon; the clean box's is blue.
  check "$lang cancel: the aborted box with the red icon" \
    hue_is "$(pixel "$work/$lang-aborted-screen.png" $((bx + 24)) $((by + 70)))" red
  local folder
  folder=$(desktop_results | head -n 1)
  check "$lang cancel: the result folder is on the desktop (${folder##*/})" [ -n "$folder" ]
  check "$lang cancel: its log says \"Clone Aborted\"" \
    bash -c "iconv -f UTF-16 -t UTF-8 '$folder/Log.TXT' | grep -q 'Clone Aborted'"
  xdotool key Escape
  sleep 1
  check "$lang cancel: the box closes" no_box
  check "$lang cancel: the result folder is kept" [ -n "$folder" -a -d "$folder" ]
  check "$lang cancel: closed by Exit" exit_clicked "$window" Return "$lang-cancel-quit"
  check "$lang cancel: ends" ended "$run" 30
}

# A flow that stopped early leaves its program running; the next start
# would only bring that one forward.
end_run() {
  if [ -n "${run:-}" ] && alive "$run"; then
    kill "$run" 2>/dev/null
    wait "$run" 2>/dev/null
    sleep 2
  fi
  run=""
}
# The settings window's Information button: the device report is written
# to the desktop and opened with the shell (wine opens it in its notepad).
info_flow() {
  local info="$WINEPREFIX/drive_c/users/Public/Desktop/Duplikator2_Info.TXT" i viewer
  language ENG
  rm -f "$info"
  launch "ENG info" || return 1
  click $((mx + 697 + 7)) $((my + 16 + 7))
  check "ENG info: Options opens the settings window" wait_settings
  [ -n "$settings" ] || return 1
  geometry "$settings"
  local sx=$X sy=$Y
  click $((sx + 16 + 30)) $((sy + 205 + 12))
  for ((i = 0; i < 300; i++)); do
    [ -s "$info" ] && break
    sleep 0.1
  done
  sleep 1
  check "ENG info: the report is on the desktop" [ -s "$info" ]
  local text
  text=$(iconv -f UTF-16 -t UTF-8 "$info" 2>/dev/null | tr -d '\r')
  check "ENG info: it is the device report" grep -q -x -F "Duplikator2 Device Information Version 5.01.04" <<<"$text"
  check "ENG info: with the disks of the machine" grep -q -x -F "Disk Class :" <<<"$text"
  check "ENG info: and its drive letters" grep -q -E '^C: = \[' <<<"$text"
  # The shell's default verb for a text file: a viewer naming the report.
  viewer=""
  for ((i = 0; i < 150; i++)); do
    viewer=$(pgrep -f 'Duplikator2_Info.TXT' | head -n 1)
    [ -n "$viewer" ] && break
    sleep 0.1
  done
  check "ENG info: the report is opened with the shell" [ -n "$viewer" ]
  if [ -n "$viewer" ]; then
    pids+=("$viewer")
    sleep 2
    import -display "$DISPLAY" -window root "$work/ENG-info-opened.png" 2>/dev/null
    kill "$viewer" 2>/dev/null
  fi
  click $((sx + 484 + 50)) $((sy + 205 + 14))
  sleep 1
  check "ENG info: Close closes the settings window" bash -c "! xdotool search --onlyvisible --name '^Settings\$' >/dev/null 2>&1"
  check "ENG info: closed by Exit" exit_clicked "$window" Return "ENG-info-quit"
  check "ENG info: ends" ended "$run" 30
}
wait_settings() {
  local i
  settings=""
  for ((i = 0; i < 100; i++)); do
    settings=$(xdotool search --onlyvisible --name '^Settings$' 2>/dev/null | head -n 1)
    [ -n "$settings" ] && { sleep 0.5; shoot_window "$settings" ENG-settings; return 0; }
    sleep 0.1
  done
  return 1
}

info_flow
end_run
for lang in ENG JPN; do
  demo_flow "$lang"
  end_run
  cancel_flow "$lang"
  end_run
done

echo "desktop: $passed passed, $failed failed"
[ "$failed" = 0 ]
