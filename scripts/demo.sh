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
source "$root/tests/e2e/demodisk.sh"
trap 'umount "$demo/mnt" 2>/dev/null || true' EXIT
make_demo_disk
trap - EXIT
extract() { dd if="$1" of="$3" bs=512 skip="$(first "$1" "$2")" count=$(($(last "$1" "$2") - $(first "$1" "$2") + 1)) status=none; }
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
