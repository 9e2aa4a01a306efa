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

echo "== A sample 320 MiB GPT disk: an EFI system partition (FAT32), a reserved"
echo "   partition, a Windows partition (NTFS), a data partition with an unknown file"
echo "   system and an exFAT volume"
truncate -s 320M source.img
sgdisk -n 1:2048:+48M -t 1:ef00 -c 1:"EFI system partition" \
       -n 2:0:+16M -t 2:0c01 -c 2:"Microsoft reserved partition" \
       -n 3:0:+160M -t 3:0700 -c 3:"Windows" \
       -n 4:0:+24M -t 4:8300 -c 4:"data" \
       -n 5:0:+48M -t 5:0700 -c 5:"exfat" source.img >/dev/null
first() { sgdisk -i "$1" source.img | awk '/First sector:/ {print $3}'; }
truncate -s 48M efi.part
mkfs.fat -F 32 -n EFI -h "$(first 1)" efi.part >/dev/null
mmd -i efi.part ::/EFI ::/EFI/Boot
printf 'demo loader\n' > bootx64.efi
mcopy -i efi.part bootx64.efi ::/EFI/Boot/bootx64.efi
dd if=efi.part of=source.img bs=512 seek="$(first 1)" conv=notrunc status=none

# The Windows partition gets a small tree through an ntfs-3g mount; the
# user's temp folder is one the clone leaves out.
truncate -s 160M windows.part
mkntfs -F -Q -q -p "$(first 3)" -L Windows windows.part >/dev/null 2>&1
mkdir -p mnt
ntfs-3g windows.part mnt
trap 'umount "$demo/mnt" 2>/dev/null || true' EXIT
mkdir -p mnt/Windows/System32/Config mnt/Users/Ann/Documents mnt/Users/Ann/AppData/Local/Temp
for i in $(seq 1 40); do head -c $((i * 7001)) /dev/urandom > "mnt/Users/Ann/Documents/report-$i.dat"; done
head -c 3M /dev/urandom > mnt/Windows/System32/Config/SYSTEM
head -c 2M /dev/urandom > mnt/Users/Ann/AppData/Local/Temp/setup.tmp
umount mnt
trap - EXIT
dd if=windows.part of=source.img bs=512 seek="$(first 3)" conv=notrunc status=none

head -c $((24 * 1048576)) /dev/urandom > data.part
printf '\x55\xaa' | dd of=data.part bs=1 seek=510 conv=notrunc status=none
dd if=data.part of=source.img bs=512 seek="$(first 4)" conv=notrunc status=none
truncate -s 48M exfat.part
mkfs.exfat -L DEMO exfat.part >/dev/null
dd if=exfat.part of=source.img bs=512 seek="$(first 5)" conv=notrunc status=none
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
echo "== The EFI system partition on the target, checked by fsck.fat and listed by mtools"
read -r t0 e0 < <(sgdisk -i 1 target.img | awk '/First sector:/ {s=$3} /Last sector:/ {print s, $3}')
dd if=target.img of=efi.target bs=512 skip="$t0" count=$((e0 - t0 + 1)) status=none
fsck.fat -n efi.target | tail -1
mdir -i efi.target -/ ::/ | grep -i efi
echo
echo "== The Windows partition on the target, checked by ntfsfix and listed by ntfsls"
read -r t0 e0 < <(sgdisk -i 3 target.img | awk '/First sector:/ {s=$3} /Last sector:/ {print s, $3}')
dd if=target.img of=windows.target bs=512 skip="$t0" count=$((e0 - t0 + 1)) status=none
ntfsfix -n windows.target | tail -1
ntfsls -a windows.target | grep -v '^\$' | tr '\n' ' '; echo
echo
echo "== The source is unchanged:"
sha256sum -c source.sha256
