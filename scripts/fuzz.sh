#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (build/fuzz, apart
# from the gcc builds) and runs them on seeds made at run time.
# Usage: scripts/fuzz.sh smoke              every target briefly (about 2.5 min)
#        scripts/fuzz.sh long SECONDS [T..] every target (or the named ones) SECONDS each
#        scripts/fuzz.sh repro TARGET FILE.. run one target on given inputs
#        scripts/fuzz.sh build              build only
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-smoke}
shift || true
build="$root/build/fuzz"
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/duplikator2-ccache}
export CCACHE_BASEDIR="$root"
# Debug info would otherwise put the build folder itself into every hash.
export CCACHE_NOHASHDIR=1

need=()
command -v clang++-14 >/dev/null || need+=(clang-14)
[ -e /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a ] ||
  ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null || exit 1
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$root/tests/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 "${launcher[@]}" >/dev/null || exit 1
cmake --build "$build" --parallel "$(nproc)" || exit 1
[ "$mode" = build ] && exit 0

targets=()
for exe in "$build"/fuzz_*; do [ -x "$exe" ] && targets+=("$(basename "$exe")"); done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

if [ "$mode" = repro ]; then
  target=${1:?target}
  shift
  exec "$build/$target" -runs=1 "$@"
fi

# Seeds are made fresh once per build folder; the working corpora grow.
if [ ! -e "$build/seeds/.made" ]; then
  rm -rf "$build/seeds"
  bash "$root/tests/fuzz/make_seeds.sh" "$build/seeds" || exit 1
  touch "$build/seeds/.made"
fi

max_len() {
  case "$1" in
    fuzz_fat_clone | fuzz_folder_tree) echo 2400000 ;;
    fuzz_ntfs_clone) echo 2200000 ;;
    fuzz_layout) echo 262144 ;;
    fuzz_clone_plan) echo 262152 ;;
    fuzz_ntfs_filerecords) echo 131072 ;;
    fuzz_fsdetect) echo 16384 ;;
    *) echo 16384 ;;
  esac
}

case "$mode" in
  smoke) seconds=12 ;;
  long) seconds=${1:?seconds}; shift; [ $# -gt 0 ] && targets=("$@") ;;
  *) echo "unknown mode: $mode" >&2; exit 64 ;;
esac

status=0
summary=()
for t in "${targets[@]}"; do
  seeds="$build/seeds/${t#fuzz_}"
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t/"
  mkdir -p "$corpus" "$artifacts"
  log="$build/$t.log"
  echo "== $t for ${seconds}s"
  "$build/$t" "$corpus" ${seeds:+$([ -d "$seeds" ] && echo "$seeds")} -max_total_time="$seconds" \
    -max_len="$(max_len "$t")" -timeout=20 -rss_limit_mb=3072 -print_final_stats=1 \
    -artifact_prefix="$artifacts" >"$log" 2>&1
  rc=$?
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' | tail -1)
  if [ $rc -ne 0 ]; then
    status=1
    summary+=("$t: FAILED after ${runs:-?} runs (exit $rc), see $log and $artifacts")
    grep -E 'ERROR:|runtime error|SUMMARY' "$log" | head -5
  else
    summary+=("$t: ${runs:-?} runs, no finding")
  fi
done
printf '%s\n' "${summary[@]}"
passed=0
failed=0
for s in "${summary[@]}"; do case "$s" in *FAILED*) failed=$((failed + 1)) ;; *) passed=$((passed + 1)) ;; esac; done
echo "fuzz: $passed passed, $failed failed"
exit $status
