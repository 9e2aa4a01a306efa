#!/usr/bin/env bash
# The safe-mode first boot under wine64, in a Wine prefix of its own: the
# host arms the prefix's Windows as a system clone does (Restarter's test
# build written from its resources, shell swapped, a stand-in bcdedit.exe in
# the prefix's system folder asked to set safe boot), arming twice keeps the
# first backup, Restarter under Xvfb restores the shell, has bcdedit delete
# the element and asks for the restart (recorded, not done); a Restarter
# without backup and one whose bcdedit fails do not ask; disarming after a
# run restores the shell and deletes the file. The registry is read with
# Wine's reg.exe in the 64-bit view. A screenshot of Restarter's window is
# left in the work folder. Every process started here is ended by PID.
# Usage: test_safeboot_wine.sh HOST.exe FAKE_BCDEDIT.exe WORK-FOLDER
set -u
HOST=$(readlink -f "${1:?host}")
FAKE=$(readlink -f "${2:?fake bcdedit}")
work=$(realpath -m "${3:?work folder}")
source "$(dirname "$0")/winelib.sh"
for tool in Xvfb import; do
  command -v $tool >/dev/null || { echo "FAIL: $tool missing (scripts/install-deps.sh installs it)"; exit 1; }
done
mkdir -p "$work"
stop() {  # ends a process this script started and waits for it
  alive "$1" && kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
  return 0
}

start_xvfb "$work"

# Safe boot is armed on Windows 10 and later only; Wine plays Windows 7
# unless told otherwise.
check "private Wine prefix ready" make_wine_prefix "$work/wineprefix" win10
[ -e "$WINEPREFIX/.made" ] || exit 1

drive=$WINEPREFIX/drive_c
cp "$FAKE" "$drive/windows/system32/bcdedit.exe"
export D2_FAKE_BCDEDIT_LOG='C:\bcdedit.log'
export D2_TEST_RESTART_LOG='C:\restart.log'
bcdlog=$drive/bcdedit.log
restartlog=$drive/restart.log
rm -f "$bcdlog" "$restartlog"
key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\Winlogon'
original='explorer.exe'

value() {  # the value's text, or <absent>
  local out
  out=$(timeout 60 "$WINE" reg query "$key" /v "$1" /reg:64 2>/dev/null) || { echo "<absent>"; return; }
  tr -d '\r' <<<"$out" | sed -n "s/^ *$1 *REG_SZ *//p"
}
# The prefix starts each case from a shell that is not armed.
reset_shell() {
  timeout 60 "$WINE" reg add "$key" /v Shell /t REG_SZ /d "$original" /f /reg:64 >/dev/null 2>&1
  timeout 60 "$WINE" reg delete "$key" /v ShellCloneBackup /f /reg:64 >/dev/null 2>&1
  check "start: Shell is $original, no backup" [ "$(value Shell)" = "$original" -a "$(value ShellCloneBackup)" = "<absent>" ]
}
host() {  # mode; its line in $line, its exit status in $rc
  timeout 120 "$WINE" "$HOST" "$1" >"$work/host.out" 2>&1
  rc=$?
  line=$(tr -d '\r' <"$work/host.out")
  echo "$line"
}
calls() { [ -f "$bcdlog" ] && tr -d '\r' <"$bcdlog" || true; }
restarts() {
  if [ -f "$restartlog" ]; then grep -c 'restart' "$restartlog"; else echo 0; fi
}

# --- arming, twice ---
reset_shell
host arm
check "arm succeeds ($rc)" [ "$rc" = 0 ]
winpath=$(sed -n 's/^arm: .* path //p' <<<"$line")
check "Restarter path in the application folder" [ "$winpath" = 'C:\ProgramData\Varn\Halvard_Duplikator2_UpgradeKit_NvmE\Restarter.exe' ]
restarter=$drive/ProgramData/Varn/Halvard_Duplikator2_UpgradeKit_NvmE/Restarter.exe
check "Restarter written" [ -s "$restarter" ]
check "Shell names Restarter" [ "$(value Shell)" = "$winpath" ]
check "ShellCloneBackup holds the shell before" [ "$(value ShellCloneBackup)" = "$original" ]
check "bcdedit asked to set minimal safe boot" grep -qx '"C:\\windows\\system32\\bcdedit.exe" /set {default} safeboot minimal' <(calls)
host arm
check "second arm succeeds ($rc)" [ "$rc" = 0 ]
check "second arm keeps the first backup" [ "$(value ShellCloneBackup)" = "$original" ]

# --- Restarter as the first session's shell ---
# Xvfb has no window manager: Wine then draws the caption and border itself.
timeout 60 "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
timeout 60 "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
rm -f "$bcdlog"
"$WINE" "$restarter" >/dev/null 2>&1 &
shell=$!
pids+=("$shell")
for ((i = 0; i < 600; i++)); do [ "$(restarts)" -gt 0 ] && break; alive "$shell" || break; sleep 0.1; done
check "Restarter asked for the restart once" [ "$(restarts)" = 1 ]
check "Restarter stays open after asking" alive "$shell"
check "Shell restored" [ "$(value Shell)" = "$original" ]
check "ShellCloneBackup gone" [ "$(value ShellCloneBackup)" = "<absent>" ]
check "bcdedit asked to delete the safeboot element (and nothing else)" \
  [ "$(calls)" = '"C:\windows\system32\bcdedit.exe" /deletevalue {default} safeboot' ]
host window
check "Restarter's window as designed ($rc)" [ "$rc" = 0 ]
sleep 1
import -display "$DISPLAY" -window root "$work/restarter.png" 2>/dev/null
check "screenshot taken ($work/restarter.png)" [ -s "$work/restarter.png" ]
stop "$shell"

# --- Restarter without a backup ---
rm -f "$bcdlog" "$restartlog"
"$WINE" "$restarter" >/dev/null 2>&1 &
shell=$!
pids+=("$shell")
for ((i = 0; i < 100; i++)); do timeout 30 "$WINE" "$HOST" window >/dev/null 2>&1 && break; sleep 0.2; done
sleep 2
check "no backup: no restart asked" [ "$(restarts)" = 0 ]
check "no backup: bcdedit not started" [ -z "$(calls)" ]
check "no backup: Shell unchanged" [ "$(value Shell)" = "$original" ]
check "no backup: Restarter stays open" alive "$shell"
stop "$shell"

# --- Restarter whose bcdedit fails ---
reset_shell
host arm
check "arm succeeds ($rc)" [ "$rc" = 0 ]
rm -f "$bcdlog" "$restartlog"
D2_FAKE_BCDEDIT_EXIT=1 "$WINE" "$restarter" >/dev/null 2>&1 &
shell=$!
pids+=("$shell")
for ((i = 0; i < 300; i++)); do [ -n "$(calls)" ] && break; alive "$shell" || break; sleep 0.1; done
sleep 2
check "failing bcdedit was asked to delete the element" grep -q '/deletevalue {default} safeboot' <(calls)
check "failing bcdedit: no restart asked" [ "$(restarts)" = 0 ]
check "failing bcdedit: Shell restored all the same" [ "$(value Shell)" = "$original" ]
stop "$shell"

# --- disarming after a run ---
reset_shell
host arm
check "arm succeeds ($rc)" [ "$rc" = 0 ]
rm -f "$bcdlog"
host disarm
check "disarm succeeds ($rc)" [ "$rc" = 0 ]
check "disarm: Shell restored" [ "$(value Shell)" = "$original" ]
check "disarm: ShellCloneBackup gone" [ "$(value ShellCloneBackup)" = "<absent>" ]
check "disarm: bcdedit asked to delete the element" \
  [ "$(calls)" = '"C:\windows\system32\bcdedit.exe" /deletevalue {default} safeboot' ]
check "disarm: Restarter deleted" [ ! -e "$restarter" ]
host disarm
check "disarm without arming finds nothing to undo ($rc)" [ "$rc" = 1 -a "$(value Shell)" = "$original" ]

echo "safeboot: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
