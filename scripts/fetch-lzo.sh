#!/usr/bin/env bash
# Fetches Debian's lzo2 source package for the MinGW builds, which compile
# LZO with the cross toolchain (there is no Windows build of liblzo2 in
# Debian). Prints the unpacked source folder. A second run only prints it.
# Usage: scripts/fetch-lzo.sh [CACHE_DIR]   (default ~/.cache/duplikator2-lzo)
# The system's apt sources are left alone: the deb-src line and the package
# lists live in a private temporary folder.
set -euo pipefail
cache=${1:-${D2_LZO_CACHE:-$HOME/.cache/duplikator2-lzo}}
dest="$cache/lzo2"
if [ -f "$dest/src/lzo1x_1.c" ] && [ -f "$dest/include/lzo/lzo1x.h" ]; then
  echo "$dest"
  exit 0
fi
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
# Another build may have fetched it while this one waited for the lock.
if [ -f "$dest/src/lzo1x_1.c" ] && [ -f "$dest/include/lzo/lzo1x.h" ]; then
  echo "$dest"
  exit 0
fi
command -v dpkg-source >/dev/null || { echo "fetch-lzo: dpkg-source missing (install dpkg-dev)" >&2; exit 1; }

# The Debian mirror and suite the system already uses, as a deb-src line.
mirror_line() {
  local f uri suite
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822 stanzas: take the first whose URI is a Debian archive (not security).
    read -r uri suite < <(awk '
      /^[[:space:]]*$/ { if (u != "" && s != "" && u !~ /security/ && u ~ /debian\/?$/) { print u, s; exit } u = ""; s = "" }
      /^URIs:/ { u = $2 }
      /^Suites:/ { s = $2 }
      END { if (u != "" && s != "" && u !~ /security/ && u ~ /debian\/?$/) print u, s }' "$f" | head -1) || true
    if [ -n "${uri:-}" ]; then echo "deb-src $uri $suite main"; return; fi
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    read -r uri suite < <(sed -E 's/\[[^]]*\]//' "$f" |
      awk '$1 == "deb" && $2 ~ /debian\/?$/ && $2 !~ /security/ { print $2, $3; exit }') || true
    if [ -n "${uri:-}" ]; then echo "deb-src $uri $suite main"; return; fi
  done
  echo "fetch-lzo: no Debian archive found in the apt sources" >&2
  return 1
}

work=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/parts" "$work/unpack"
mirror_line > "$work/sources.list"
apt_opts=(-o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts="$work/parts"
          -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" -o APT::Sandbox::User=root -qq)
apt-get "${apt_opts[@]}" update >&2
(cd "$work/unpack" && apt-get "${apt_opts[@]}" source lzo2 >&2)
src=$(find "$work/unpack" -mindepth 1 -maxdepth 1 -type d -name 'lzo2-*' | head -1)
if [ -z "$src" ] || [ ! -f "$src/src/lzo1x_1.c" ]; then
  echo "fetch-lzo: the lzo2 source package did not unpack as expected" >&2
  exit 1
fi
rm -rf "$dest"
mv "$src" "$dest"
echo "$dest"
