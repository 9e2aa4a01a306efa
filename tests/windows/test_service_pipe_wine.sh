#!/usr/bin/env bash
# The snapshot service's test build under wine64 with real named pipes, in a
# Wine prefix of its own next to the programs: no argument and an unknown
# one exit 0; a client started before the service retries until it serves;
# every reply byte of the framing cases; vssadmin started with the quoted
# path and the shadow's GUID only; a second -AppStart exits at once and
# -AppStop ends the serving one (exit code 9, as a Windows parent sees it); a delete answers vssadmin's
# exit code; a server that never answers and no server at all end requests
# at the time limit with 1460, and a reply that comes after its request gave
# up is not taken for the next one's. Every process started here is ended by PID.
# Usage: test_service_pipe_wine.sh SERVICE.exe CLIENT.exe FAKE_VSSADMIN.exe
set -u
SERVICE=$(readlink -f "${1:?service}")
CLIENT=$(readlink -f "${2:?client}")
FAKE=$(readlink -f "${3:?fake vssadmin}")
source "$(dirname "$0")/winelib.sh"
work=$(dirname "$SERVICE")/service-pipe-test
mkdir -p "$work"
winpath() { local p; p=$(readlink -f "$1"); echo "Z:${p//\//\\}"; }
# Waits up to $2 seconds for PID $1 to end; its exit status in $rc.
wait_end() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do alive "$1" || break; sleep 0.1; done
  if alive "$1"; then rc=timeout; return 1; fi
  wait "$1"; rc=$?
}
# The client's own checks counted one by one.
client() {  # log mode args...
  local log=$1
  shift
  timeout 120 "$WINE" "$CLIENT" "$@" >"$log" 2>&1
  local status=$?
  local ok bad
  ok=$(grep -c '^ok: ' "$log")
  bad=$(grep -c '^FAIL: ' "$log")
  passed=$((passed + ok))
  failed=$((failed + bad))
  cat "$log"
  check "client $* ends with exit code 0 ($status) after ${ok} checks" [ "$status" -eq 0 -a "$ok" -gt 0 ]
}
start_service() {  # vssadmin exit code
  D2_FAKE_VSSADMIN_EXIT=$1 "$WINE" "$SERVICE" -AppStart >/dev/null 2>&1 &
  service=$!
  pids+=("$service")
}

check "private Wine prefix ready" make_wine_prefix "$work/wineprefix"

mkdir -p "$work/fakesystem"
cp "$FAKE" "$work/fakesystem/vssadmin.exe"
export D2_TEST_VSSADMIN_FOLDER
D2_TEST_VSSADMIN_FOLDER=$(winpath "$work/fakesystem")
export D2_FAKE_VSSADMIN_LOG
D2_FAKE_VSSADMIN_LOG=$(winpath "$work")\\vssadmin.log
rm -f "$work/vssadmin.log"

timeout 60 "$WINE" "$SERVICE" >/dev/null 2>&1; rc=$?
check "no argument: exit code 0 ($rc)" [ "$rc" -eq 0 ]
timeout 60 "$WINE" "$SERVICE" -Whatever >/dev/null 2>&1; rc=$?
check "unknown argument: exit code 0 ($rc)" [ "$rc" -eq 0 ]

# The client first; the service a while later.
timeout 120 "$WINE" "$CLIENT" late >"$work/late.log" 2>&1 &
late=$!
pids+=("$late")
sleep 3
check "the early client still waits for the service" alive "$late"
start_service 0
wait_end "$late" 90
ok=$(grep -c '^ok: ' "$work/late.log")
cat "$work/late.log"
passed=$((passed + ok))
failed=$((failed + $(grep -c '^FAIL: ' "$work/late.log")))
check "client started before the service: exit code 0 ($rc)" [ "$rc" = 0 -a "$ok" -gt 0 ]

client "$work/frames.log" frames

expected="\"$D2_TEST_VSSADMIN_FOLDER\\vssadmin.exe\" Delete Shadows /Shadow={11111111-2222-3333-4444-555555555555} /Quiet"
check "vssadmin started twice (late client and frames), never for the ID that is no GUID" \
  [ "$(grep -c . "$work/vssadmin.log" 2>/dev/null)" = 2 ]
check "vssadmin's command line: quoted path, the GUID, /Quiet" \
  [ "$(sort -u "$work/vssadmin.log" | tr -d '\r')" = "$expected" ]

timeout 60 "$WINE" "$SERVICE" -AppStart >/dev/null 2>&1; rc=$?
check "a second -AppStart exits at once with 0 ($rc)" [ "$rc" -eq 0 ]
check "the first one still serves" alive "$service"
timeout 60 "$WINE" "$SERVICE" -AppStop >/dev/null 2>&1; rc=$?
check "-AppStop exits with 0 ($rc)" [ "$rc" -eq 0 ]
wait_end "$service" 20
check "-AppStop ended the serving one" [ "$rc" != timeout ]
# Wine does not hand a terminated process's exit code to its Unix parent;
# a Windows parent sees it.
client "$work/appstop.log" appstop "$(winpath "$SERVICE")"

start_service 7
client "$work/delete.log" delete 7
kill "$service" 2>/dev/null
wait_end "$service" 20

client "$work/silent.log" silent
client "$work/absent.log" absent
client "$work/late-reply.log" late-reply

echo "service_pipe: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
