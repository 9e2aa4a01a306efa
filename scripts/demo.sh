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

echo "== A sample 256 MiB GPT disk: an EFI system partition (FAT32), a data partition"
echo "   with an unknown file system, an exFAT volume and a small reserved partition"
truncate -s 256M source.img
sgdisk -n 1:2048:+48M -t 1:ef00 -c 1:"EFI system partition" \
       -n 2:0:+48M -t 2:8300 -c 2:"data" \
       -n 3:0:+96M -t 3:0700 -c 3:"exfat" \
       -n 4:0:+16M -t 4:0c01 -c 4:"reserved" source.img >/dev/null
read -r s0 < <(sgdisk -i 1 source.img | awk '/First sector:/ {print $3}')
read -r s1 < <(sgdisk -i 2 source.img | awk '/First sector:/ {print $3}')
read -r s2 < <(sgdisk -i 3 source.img | awk '/First sector:/ {print $3}')
truncate -s 48M efi.part
mkfs.fat -F 32 -n EFI -h "$s0" efi.part >/dev/null
mmd -i efi.part ::/EFI ::/EFI/Boot
printf 'demo loader\n' > bootx64.efi
mcopy -i efi.part bootx64.efi ::/EFI/Boot/bootx64.efi
dd if=efi.part of=source.img bs=512 seek="$s0" conv=notrunc status=none
head -c $((48 * 1048576)) /dev/urandom > data.part
printf '\x55\xaa' | dd of=data.part bs=1 seek=510 conv=notrunc status=none
dd if=data.part of=source.img bs=512 seek="$s1" conv=notrunc status=none
truncate -s 96M exfat.part
mkfs.exfat -L DEMO exfat.part >/dev/null
dd if=exfat.part of=source.img bs=512 seek="$s2" conv=notrunc status=none
sha256sum source.img > source.sha256

echo
echo "== duplikator2-cli plan source.img --target-size 236M"
"$cli" plan source.img --target-size 236M

echo
echo "== duplikator2-cli clone source.img target.img --target-size 236M --yes"
"$cli" clone source.img target.img --target-size 236M --yes --results "$demo/results"

echo
echo "== The target's table, as sgdisk sees it"
sgdisk -p target.img | sed -n '/^Number/,$p'
sgdisk -v target.img | grep -E '^No problems|problems found'
echo
echo "== The EFI system partition on the target, checked by fsck.fat and listed by mtools"
read -r t0 e0 < <(sgdisk -i 1 target.img | awk '/First sector:/ {s=$3} /Last sector:/ {print s, $3}')
dd if=target.img of=efi.target bs=512 skip="$t0" count=$((e0 - t0 + 1)) status=none
fsck.fat -n efi.target | tail -1
mdir -i efi.target -/ ::/ | grep -i efi
echo
echo "== The source is unchanged:"
sha256sum -c source.sha256
