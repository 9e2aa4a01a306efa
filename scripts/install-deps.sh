#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages the build and the tests need
# (plus any named as arguments);
# only what is missing, so a second run is quick and changes nothing.
set -euo pipefail

packages=(
  cmake g++ make ccache googletest pkg-config
  mingw-w64 wine64
  liblzo2-dev dpkg-dev
  gdisk fdisk util-linux e2fsprogs dosfstools mtools ntfs-3g exfatprogs xxd libhivex-bin
  xvfb imagemagick xdotool xcompmgr fonts-noto-cjk fonts-liberation2
  python3 python3-pil fonts-dejavu-core
)
# Callers with needs of their own (the benchmark) name extra packages.
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
