#!/usr/bin/env bash
# Configures and builds one configuration: native | mingw64 | mingw32 | asan.
# Usage: scripts/build.sh CONFIG [extra cmake args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
config=${1:?config}
shift || true
build="$root/build/$config"
args=(-S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DD2_WERROR=ON)
case "$config" in
  native)  ;;
  asan)    args+=(-DD2_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
  # The cross builds use the other build types, so every optimisation level
  # is built with warnings as errors somewhere in the test command.
  mingw64) args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release) ;;
  mingw32) args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel) ;;
  *) echo "unknown configuration: $config" >&2; exit 64 ;;
esac
# A Windows program carries the service program of both bitnesses; the one
# of the other bitness comes from the other configuration when it is built.
service=HalvardDuplikator2-1Bay-Service.exe
other=""
case "$config" in
  mingw64) other=mingw32 bits=32 ;;
  mingw32) other=mingw64 bits=64 ;;
esac
if [ -n "$other" ] && [ -f "$root/build/$other/service/$service" ]; then
  args+=(-DD2_SERVICE${bits}_PROGRAM="$root/build/$other/service/$service")
fi
# The MinGW builds compile LZO from Debian's lzo2 source package.
case "$config" in
  mingw64|mingw32) args+=(-DD2_LZO_SOURCE_DIR="$("$root/scripts/fetch-lzo.sh")") ;;
esac
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/duplikator2-ccache}
# Paths below the checkout are hashed relative to it, so a fresh clone in
# another folder still finds its objects in the cache.
export CCACHE_BASEDIR="$root"
# Debug info would otherwise put the build folder itself into every hash.
export CCACHE_NOHASHDIR=1
cmake "${args[@]}" "$@" >/dev/null
# D2_TARGETS narrows the build (the demo needs only the CLI).
cmake --build "$build" --parallel "$(nproc)" ${D2_TARGETS:+--target $D2_TARGETS}
