#!/usr/bin/env bash
# Builds the AddressSanitizer + UndefinedBehaviorSanitizer configuration
# (build/asan) and runs the unit and end-to-end tests under it. Any
# sanitizer report fails the test that triggered it.
# Usage: scripts/test-asan.sh [ctest args...]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/install-deps.sh" || exit 1

start=$(date +%s)
echo "== build asan"
if ! "$root/scripts/build.sh" asan; then
  echo "build asan failed"
  echo "0 passed, 1 failed"
  exit 1
fi
# halt_on_error and a non-zero exit code make every report a failure;
# leak checking stays on (LeakSanitizer runs at exit).
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
log="$root/build/asan/ctest.log"
(cd "$root/build/asan" && ctest --output-on-failure -j "$(nproc)" "$@" 2>&1 | tee "$log")
status=${PIPESTATUS[0]}
line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
echo "== asan tests took $(( $(date +%s) - start )) s"
if [ -z "$line" ]; then
  echo "no ctest summary for asan"
  echo "0 passed, 1 failed"
  exit 1
fi
failed=$(echo "$line" | sed -E 's/.*passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
total=$(echo "$line" | sed -E 's/.*failed out of ([0-9]+).*/\1/')
echo "asan: $((total - failed)) passed, $failed failed"
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
