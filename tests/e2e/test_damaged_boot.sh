#!/usr/bin/env bash
# FAT16 and NTFS volumes made by mkfs.fat and mkntfs whose boot sectors are
# then given values no volume can have (255 FATs; an $MFT cluster past the
# volume's end). The clone must not rebuild them from those fields: each
# partition is copied sector by sector to its new place, the run ends with
# errors (exit 1) and a log line naming the reason, and the source stays as
# it was.
source "$(dirname "$0")/lib.sh"
need sfdisk mkfs.fat fsck.fat mcopy mkntfs iconv cmp python3
export MTOOLS_SKIP_CHECK=1

START=2048
SECTORS=65536

# disk image, volume file, partition type -> the volume placed in an MBR disk
place() {
  truncate -s $(((START + SECTORS + 2048) * 512)) "$1"
  printf 'label: dos\nstart=%d, size=%d, type=%s\n' $START $SECTORS "$3" | sfdisk -q "$1"
  dd if="$2" of="$1" bs=512 seek=$START conv=notrunc status=none
}

# name source reason: clone, then judge exit code, copy, source and log.
clone_and_judge() {
  local name=$1 src=$2 reason=$3 rc before
  before=$(hash "$src")
  rm -rf "res-$name"
  mkdir "res-$name"
  # Room for the whole partition and the planner's margin.
  "$CLI" clone "$src" "$name.target.img" --target-size $(($(stat -c %s "$src") + 64 * 1048576)) --yes --quiet \
    --results "$WORK/res-$name" >"$name.out" 2>&1 && rc=0 || rc=$?
  check "$name: the clone ends with errors (exit 1)" [ "$rc" -eq 1 ]
  check "$name: the source is unchanged" [ "$(hash "$src")" = "$before" ]
  local tstart tsize ttype
  read -r tstart tsize ttype < <(sfdisk_part "$name.target.img" 1)
  check "$name: the target partition holds the whole source partition" [ "${tsize:-0}" -ge $SECTORS ]
  check "$name: the partition is copied byte for byte at its new place" \
    cmp -s <(part "$src" $START $SECTORS) <(part "$name.target.img" "${tstart:-0}" $SECTORS)
  local folder
  folder=$(find "res-$name" -mindepth 1 -maxdepth 1 -type d -name 'Duplikator2_result *' | head -1)
  check "$name: the result folder is kept with its log" [ -s "$folder/Log.TXT" ]
  check "$name: the log names the reason" \
    grep -q -F "** CloneProcess BootData damaged - $reason, copied sector by sector" \
    <(iconv -f UTF-16LE -t UTF-8 "$folder/Log.TXT" 2>/dev/null)
  # A run with errors leaves the machine's device report beside its log.
  check "$name: the result folder holds the device report" [ -s "$folder/DeviceInfo.txt" ]
  check "$name: the device report starts with the UTF-16LE byte-order mark" \
    [ "$(head -c 2 "$folder/DeviceInfo.txt" | od -An -tx1 | tr -d ' ')" = "fffe" ]
  local report
  report=$(iconv -f UTF-16 -t UTF-8 "$folder/DeviceInfo.txt" 2>/dev/null | tr -d '\r')
  local header
  for header in "Duplikator2 Device Information Version 5.01.04" "OS Info :" "CPU ID :" "SM-BIOS :" "Disk Class :"; do
    check "$name: the device report has the line '$header'" grep -q -x -F "$header" <<<"$report"
  done
}

# --- FAT16 whose boot sector claims 255 FATs ------------------------------------------------
truncate -s $((SECTORS * 512)) fat.vol
mkfs.fat -F 16 -s 4 -n BADBOOT -h $START fat.vol >/dev/null
head -c 40000 /dev/urandom >DATA.BIN
mcopy -i fat.vol DATA.BIN ::/
check "fat: fsck.fat accepts the volume as made" fsck.fat -n fat.vol >/dev/null
printf '\xff' | dd of=fat.vol bs=1 seek=16 conv=notrunc status=none
check "fat: fsck.fat refuses it with 255 FATs" eval '! fsck.fat -n fat.vol >/dev/null 2>&1'
place fat.img fat.vol 6
"$CLI" ls fat.img 1:/ >fat.ls 2>&1 && rc=0 || rc=$?
check "fat: ls refuses the damaged volume (exit 3)" [ "$rc" -eq 3 ]
check "fat: ls names the damage" \
  grep -q -F "ls 1:/: the partition's boot sector is damaged (number of FATs not 1 to 4)" fat.ls
clone_and_judge fat fat.img "number of FATs not 1 to 4"

# --- NTFS whose $MFT cluster lies past the volume ----------------------------------------------
truncate -s $((SECTORS * 512)) ntfs.vol
mkntfs -F -f -q -p $START -H 255 -S 63 ntfs.vol >/dev/null 2>&1
check "ntfs: mkntfs made a volume" [ "$(head -c 11 ntfs.vol | tail -c 8)" = "NTFS    " ]
python3 - ntfs.vol <<'PY'
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    boot = bytearray(f.read(512))
    total = struct.unpack_from('<Q', boot, 40)[0]
    struct.pack_into('<Q', boot, 48, total)  # a cluster number no smaller than the sector count
    f.seek(0)
    f.write(boot)
PY
place ntfs.img ntfs.vol 7
clone_and_judge ntfs ntfs.img "MFT cluster past the end of the volume"

finish
