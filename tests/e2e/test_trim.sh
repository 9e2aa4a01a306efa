#!/usr/bin/env bash
# Handing the target's unwritten space back: a FAT32 and an NTFS volume in
# an MBR disk cloned onto an image file first filled with 0xA5 bytes. With
# --trim (and by default on an image file) no sector of the old pattern is
# left, the file takes less space, and the clone still passes fsck.fat,
# ntfsfix, sfdisk and a comparison of every file; with --no-trim the
# pattern stays where the clone wrote nothing. A loop device (whose discard
# punches holes in its backing file) is trimmed only when asked.
source "$(dirname "$0")/lib.sh"
need losetup sfdisk mkfs.fat fsck.fat mcopy mmd mdel mdir mattrib mlabel mkntfs ntfs-3g ntfsfix umount stat python3
export MTOOLS_SKIP_CHECK=1

# Sectors of the file that hold nothing but 0xA5: image -> count
pattern_sectors() {
  python3 - "$1" <<'PY'
import sys
pattern = b'\xA5' * 512
count = 0
with open(sys.argv[1], 'rb') as f:
    while True:
        block = f.read(1 << 20)
        if not block:
            break
        view = memoryview(block)
        count += sum(1 for o in range(0, len(block), 512) if view[o:o + 512] == pattern)
print(count)
PY
}

# Bytes of the file's holes, found with SEEK_HOLE/SEEK_DATA, and whether
# they all read as zeros: image -> "bytes zeros|nonzero"
holes() {
  python3 - "$1" <<'PY'
import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
size = os.fstat(fd).st_size
total, clean, at = 0, True, 0
while at < size:
    hole = os.lseek(fd, at, os.SEEK_HOLE)
    if hole >= size:
        break
    try:
        data = os.lseek(fd, hole, os.SEEK_DATA)
    except OSError:
        data = size
    total += data - hole
    os.lseek(fd, hole, os.SEEK_SET)
    left = data - hole
    while left:
        chunk = os.read(fd, min(left, 1 << 20))
        if chunk.count(0) != len(chunk):
            clean = False
        left -= len(chunk)
    at = data
print(total, 'zeros' if clean else 'nonzero')
PY
}

patterned() {  # image bytes
  rm -f "$1"
  head -c "$2" /dev/zero | tr '\0' '\245' >"$1"
}

clone() {  # source target options...
  local src=$1 dst=$2
  shift 2
  "$CLI" clone "$src" "$dst" --yes --quiet --results "$WORK/res" "$@" >out.txt 2>&1 && rc=0 || rc=$?
  check "clone $* exits 0" [ "$rc" -eq 0 ]
  [ "$rc" -eq 0 ] || { cat out.txt >&2; iconv -f UTF-16 -t UTF-8 res/Duplikator2_result*/Log.TXT 2>/dev/null | tail -20 >&2 || true; }
}

judge() {  # what target-image
  local what=$1 img=$2 s1 n1 s2 n2
  check "$what: sfdisk verifies the table" sfdisk -q --verify "$img"
  read -r s1 n1 _ < <(sfdisk_part "$img" 1)
  read -r s2 n2 _ < <(sfdisk_part "$img" 2)
  extract "$img" "$s1" "$n1" t1.part
  extract "$img" "$s2" "$n2" t2.part
  check "$what: fsck.fat -n finds the FAT32 volume clean" fsck_clean t1.part
  fat_snapshot t1.part dst
  check "$what: same FAT tree" diff src/tree dst/tree
  check "$what: same FAT attributes" diff src/attributes dst/attributes
  check "$what: same FAT file bytes" diff -r src/files dst/files
  check "$what: ntfsfix -n finds nothing to fix" ntfsfix_clean t2.part
  ntfs_mount_ro t2.part tmnt
  ntfs_manifest target tmnt >dst.manifest
  umount tmnt
  check "$what: same NTFS tree, bytes, sizes, times, links and streams" diff src.manifest dst.manifest
  rm -f t1.part t2.part
}

# --- source: FAT32 and NTFS in an MBR disk ------------------------------------------
fat_volume fat32.vol 131072 32 TRIM32 2048
ntfs_volume ntfs.vol 48 4096 133120 300 100
truncate -s 120M src.img
sfdisk -q src.img <<'T'
label: dos
start=2048, size=131072, type=c
start=133120, size=98304, type=7
T
dd if=fat32.vol of=src.img bs=512 seek=2048 conv=notrunc status=none
dd if=ntfs.vol of=src.img bs=512 seek=133120 conv=notrunc status=none
src_hash=$(hash src.img)

# What the clone must carry: the default rules leave these out.
fat_snapshot fat32.vol src
fat_exclude_from src ::/pagefile.sys '::/$RECYCLE.BIN/'
ntfs_mount_ro ntfs.vol smnt
ntfs_manifest source smnt Users/Ann/AppData/Local/Temp/ pagefile.sys '$RECYCLE.BIN/' >src.manifest
umount smnt
rm -f fat32.vol ntfs.vol

size=$((160 << 20))

# --- --no-trim: the pattern stays where nothing was written ---------------------------
patterned t.img "$size"
full_blocks=$(stat -c %b t.img)
clone src.img t.img --no-trim
judge "--no-trim" t.img
kept=$(pattern_sectors t.img)
check "--no-trim: the pattern stays in $kept unwritten sectors" [ "$kept" -gt 100000 ]
check "--no-trim: the file keeps its space" [ "$(stat -c %b t.img)" -ge "$full_blocks" ]

# --- --trim: every unwritten sector is a hole --------------------------------------
patterned t.img "$size"
clone src.img t.img --trim
judge "--trim" t.img
check "--trim: no sector of the pattern is left" [ "$(pattern_sectors t.img)" = 0 ]
read -r hole_bytes hole_state < <(holes t.img)
check "--trim: the holes ($hole_bytes bytes) read as zeros" [ "$hole_state" = zeros ]
check "--trim: at least the pattern's sectors became holes" [ "$hole_bytes" -ge $((kept * 512 - (1 << 20))) ]
trimmed_blocks=$(stat -c %b t.img)
check "--trim: the file shrank from $full_blocks to $trimmed_blocks blocks" \
  [ "$trimmed_blocks" -lt $((full_blocks - kept + 2048)) ]
check "--trim: the target keeps its size" [ "$(stat -c %s t.img)" = "$size" ]

# --- an image file is trimmed without being asked -------------------------------------
patterned t.img "$size"
clone src.img t.img
check "default on an image: no sector of the pattern is left" [ "$(pattern_sectors t.img)" = 0 ]
check "default on an image: the file shrank" [ "$(stat -c %b t.img)" -lt $((full_blocks - kept + 2048)) ]

# --- a new image file made for the clone ----------------------------------------------
rm -f new.img
clone src.img new.img --target-size 150M --trim
judge "new image" new.img

# --- a device: discarded with --trim, left alone without it ------------------------
patterned dev.img "$size"
loop=$(losetup -f --show dev.img)
CLEANUPS+=("losetup -d $loop")
clone src.img "$loop"
check "device without --trim: the pattern stays" [ "$(pattern_sectors "$loop")" -gt 100000 ]
clone src.img "$loop" --trim
sync
# sfdisk names a device's partitions differently; its bytes are judged as a file.
dd if="$loop" of=d.img bs=1M status=none
judge "device --trim" d.img
rm -f d.img
# The loop device discards in 4 KiB units: a unit the clone wrote part of keeps its pattern.
left=$(pattern_sectors "$loop")
check "device --trim: only partly written units keep the pattern ($left sectors)" [ "$left" -lt 2000 ]
check "device --trim: its backing file shrank" [ "$(stat -c %b dev.img)" -lt $((full_blocks - kept + 2048)) ]

"$CLI" clone src.img t.img --trim --no-trim --yes --quiet --results "$WORK/res" >out.txt 2>&1 && rc=0 || rc=$?
check "--trim with --no-trim is a usage error" [ "$rc" -eq 64 ]
check "the source was only read" [ "$(hash src.img)" = "$src_hash" ]

finish
