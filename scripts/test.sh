#!/usr/bin/env bash
# Runs every test: native unit and end-to-end tests, the same unit tests
# built for Windows x86_64 under wine64 and clones by the Windows x86_64 CLI
# under wine64 judged by the Linux tools, the Windows i686 build (built and
# linked only: this kernel cannot run 32-bit Windows programs), both suites
# again under AddressSanitizer + UndefinedBehaviorSanitizer, and a short run
# of every fuzz target.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/install-deps.sh" || exit 1

export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-duplikator2}
jobs=$(nproc)
passed=0
failed=0
status=0

run_ctest() {  # config
  local log="$root/build/$1/ctest.log"
  (cd "$root/build/$1" && ctest --output-on-failure -j "$jobs" 2>&1 | tee "$log")
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$line" ]; then
    echo "no ctest summary for $1"; status=1; failed=$((failed + 1)); return
  fi
  local f t
  f=$(echo "$line" | sed -E 's/.*passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
  t=$(echo "$line" | sed -E 's/.*failed out of ([0-9]+).*/\1/')
  passed=$((passed + t - f))
  failed=$((failed + f))
  [ "$f" -eq 0 ] || status=1
}

build() {  # config
  echo "== build $1"
  if ! "$root/scripts/build.sh" "$1"; then
    echo "build $1 failed"; status=1; failed=$((failed + 1)); return 1
  fi
}

# A helper script ending in "NAME: N passed, N failed" adds its counts.
run_counted() {  # name script args...
  local name=$1 log="$root/build/$1.log"
  shift
  echo "== $name"
  mkdir -p "$root/build"
  "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]} line
  line=$(grep -E "^$name: [0-9]+ passed, [0-9]+ failed" "$log" | tail -1)
  if [ -z "$line" ]; then
    echo "no summary from $name"; status=1; failed=$((failed + 1)); return
  fi
  passed=$((passed + $(echo "$line" | sed -E 's/.*: ([0-9]+) passed.*/\1/')))
  failed=$((failed + $(echo "$line" | sed -E 's/.* ([0-9]+) failed.*/\1/')))
  [ "$rc" -eq 0 ] || status=1
}

start=$(date +%s)
build native && run_ctest native
build mingw64 && run_ctest mingw64 &&
  run_counted wineclone "$root/tests/windows/test_cli_clone_wine.sh" "$root/build/mingw64/cli/duplikator2-cli.exe" \
    "$root/build/native/cli/duplikator2-cli"
build mingw32
run_counted asan "$root/scripts/test-asan.sh"
run_counted fuzz "$root/scripts/fuzz.sh" smoke
echo "== test command took $(( $(date +%s) - start )) s"
echo "$passed passed, $failed failed"
exit $status
