#!/usr/bin/env bash
# The main job: builds the program, makes a sample source disk, shows the
# plan for a smaller target and clones onto it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
D2_TARGETS=duplikator2-cli "$root/scripts/build.sh" native >/dev/null
cli="$root/build/native/cli/duplikator2-cli"

demo="$root/build/demo"
rm -rf "$demo"
mkdir -p "$demo/results"
cd "$demo"

echo "== A sample 256 MiB GPT disk: a data partition with an unknown file system,"
echo "   an exFAT volume and a small reserved partition"
truncate -s 256M source.img
sgdisk -n 1:2048:+64M -t 1:8300 -c 1:"data" \
       -n 2:0:+96M -t 2:0700 -c 2:"exfat" \
       -n 3:0:+16M -t 3:0c01 -c 3:"reserved" source.img >/dev/null
read -r s1 < <(sgdisk -i 1 source.img | awk '/First sector:/ {print $3}')
read -r s2 < <(sgdisk -i 2 source.img | awk '/First sector:/ {print $3}')
head -c $((64 * 1048576)) /dev/urandom > data.part
printf '\x55\xaa' | dd of=data.part bs=1 seek=510 conv=notrunc status=none
dd if=data.part of=source.img bs=512 seek="$s1" conv=notrunc status=none
truncate -s 96M exfat.part
mkfs.exfat -L DEMO exfat.part >/dev/null
dd if=exfat.part of=source.img bs=512 seek="$s2" conv=notrunc status=none
sha256sum source.img > source.sha256

echo
echo "== duplikator2-cli plan source.img --target-size 200M"
"$cli" plan source.img --target-size 200M

echo
echo "== duplikator2-cli clone source.img target.img --target-size 200M --yes"
"$cli" clone source.img target.img --target-size 200M --yes --results "$demo/results"

echo
echo "== The target's table, as sgdisk sees it"
sgdisk -p target.img | sed -n '/^Number/,$p'
sgdisk -v target.img | grep -E '^No problems|problems found'
echo
echo "== The source is unchanged:"
sha256sum -c source.sha256
