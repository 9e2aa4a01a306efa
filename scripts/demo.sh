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

echo "== A sample 320 MiB Windows-like GPT disk: an EFI system partition (FAT32) with"
echo "   the boot manager's BCD store, a reserved partition, the Windows partition (NTFS)"
echo "   with the SYSTEM hive and ReAgent.xml, a recovery partition (NTFS) and an exFAT"
echo "   data volume"
truncate -s 320M source.img
sgdisk -n 1:2048:+48M -t 1:ef00 -c 1:"EFI system partition" \
       -n 2:0:+16M -t 2:0c01 -c 2:"Microsoft reserved partition" \
       -n 3:0:+160M -t 3:0700 -c 3:"Windows" \
       -n 4:0:+32M -t 4:2700 -c 4:"Recovery" \
       -n 5:0:+48M -t 5:0700 -c 5:"data" source.img >/dev/null
first() { sgdisk -i "$2" "$1" | awk '/First sector:/ {print $3}'; }
last() { sgdisk -i "$2" "$1" | awk '/Last sector:/ {print $3}'; }
disk_guid() { sgdisk -p "$1" | awk '/^Disk identifier \(GUID\):/ { print $4 }'; }
part_guid() { sgdisk -i "$2" "$1" | awk '/^Partition unique GUID:/ { print $4 }'; }
extract() { dd if="$1" of="$3" bs=512 skip="$(first "$1" "$2")" count=$(($(last "$1" "$2") - $(first "$1" "$2") + 1)) status=none; }
place() { dd if="$2" of="$1" bs=512 seek="$(first "$1" "$3")" conv=notrunc status=none; }

# Boot data naming the source's disk and partitions, as Windows writes it.
source "$root/tests/e2e/bootcarriers.sh"
sdisk=$(python3 id.py guid "$(disk_guid source.img)")
make_bcd bcd "$(python3 id.py guid "$(part_guid source.img 1)"):$sdisk" \
             "$(python3 id.py guid "$(part_guid source.img 3)"):$sdisk"
make_system system '\DosDevices\C:'="$(python3 id.py dmio "$(python3 id.py guid "$(part_guid source.img 3)")")"
reagent "$(($(first source.img 4) * 512))" "{$(disk_guid source.img | tr A-Z a-z)}" > ReAgent.xml

truncate -s 48M efi.part
mkfs.fat -F 32 -n EFI -h "$(first source.img 1)" efi.part >/dev/null
mmd -i efi.part ::/EFI ::/EFI/Boot ::/EFI/Microsoft ::/EFI/Microsoft/Boot
printf 'demo loader\n' > bootx64.efi
mcopy -i efi.part bootx64.efi ::/EFI/Boot/bootx64.efi
mcopy -i efi.part bcd ::/EFI/Microsoft/Boot/BCD
place source.img efi.part 1

# The Windows partition gets a small tree through an ntfs-3g mount; the
# user's temp folder is one the clone leaves out.
trap 'umount "$demo/mnt" 2>/dev/null || true' EXIT
mkdir -p mnt
ntfs_volume() {  # file MiB label start-sector
  truncate -s "$2M" "$1"
  mkntfs -F -Q -q -p "$4" -L "$3" "$1" >/dev/null 2>&1
  ntfs-3g "$1" mnt
}
ntfs_volume windows.part 160 Windows "$(first source.img 3)"
mkdir -p mnt/Windows/System32/Config mnt/Windows/System32/Recovery mnt/Users/Ann/Documents mnt/Users/Ann/AppData/Local/Temp
cp system mnt/Windows/System32/Config/SYSTEM
cp ReAgent.xml mnt/Windows/System32/Recovery/ReAgent.xml
for i in $(seq 1 40); do head -c $((i * 7001)) /dev/urandom > "mnt/Users/Ann/Documents/report-$i.dat"; done
head -c 2M /dev/urandom > mnt/Users/Ann/AppData/Local/Temp/setup.tmp
umount mnt
place source.img windows.part 3
ntfs_volume recovery.part 32 Recovery "$(first source.img 4)"
mkdir -p mnt/Recovery/WindowsRE
head -c 5M /dev/urandom > mnt/Recovery/WindowsRE/Winre.wim
umount mnt
trap - EXIT
place source.img recovery.part 4

truncate -s 48M exfat.part
mkfs.exfat -L DATA exfat.part >/dev/null
place source.img exfat.part 5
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
extract target.img 1 efi.target
fsck.fat -n efi.target | tail -1
mdir -i efi.target -/ ::/ | grep -i -e efi -e bcd
echo
echo "== The Windows partition on the target, checked by ntfsfix and listed by ntfsls"
extract target.img 3 windows.target
ntfsfix -n windows.target | tail -1
echo "Users/Ann/Documents: $(ntfsls windows.target -p /Users/Ann/Documents | grep -c report) files;" \
     "Users/Ann/AppData/Local: [$(ntfsls windows.target -p /Users/Ann/AppData/Local | grep -v '^\.' | tr '\n' ' ')] (Temp left out)"
echo
echo "== Boot data on the target names the target's own partitions"
ntfscat windows.target /Windows/System32/Recovery/ReAgent.xml > ReAgent.target
echo "recovery partition: source sector $(first source.img 4), target sector $(first target.img 4)"
echo "ReAgent.xml before: $(grep -o 'WinreLocation[^/]*' ReAgent.xml)"
echo "ReAgent.xml after:  $(grep -o 'WinreLocation[^/]*' ReAgent.target)"
mcopy -n -i efi.target ::/EFI/Microsoft/Boot/BCD bcd.target
element() {  # hive object -> "partition {GUID} on disk {GUID}" of its device element
  hivexget "$1" "\\Objects\\{0000000$2-0000-0000-0000-000000000000}\\Elements\\11000001" Element |
    python3 -c 'import sys, uuid; b = sys.stdin.buffer.read(); print("partition {%s} on disk {%s}" % (uuid.UUID(bytes_le=b[32:48]), uuid.UUID(bytes_le=b[56:72])))'
}
echo "BCD boot manager device: $(element bcd.target 1)"
echo "BCD Windows device:      $(element bcd.target 2)"
echo "sgdisk, target:          disk {$(disk_guid target.img | tr A-Z a-z)}, EFI {$(part_guid target.img 1 | tr A-Z a-z)}, Windows {$(part_guid target.img 3 | tr A-Z a-z)}"
echo
echo "== The source is unchanged:"
sha256sum -c source.sha256
