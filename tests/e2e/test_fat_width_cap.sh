#!/usr/bin/env bash
# A 100 MiB FAT16 partition cloned onto a 5 GiB target: scaled up it would
# pass what FAT16 addresses, so it stays within FAT16's limit and the rest
# of the disk stays free. Judged by sfdisk, fsck.fat and mtools.
source "$(dirname "$0")/lib.sh"
need sfdisk mkfs.fat fsck.fat mcopy python3
export MTOOLS_SKIP_CHECK=1

# The source: a 128 MiB MBR disk, one FAT16 partition of 100 MiB at 2048.
truncate -s 128M src.img
printf 'label: dos\nstart=2048, size=204800, type=6\n' | sfdisk -q src.img
truncate -s 100M vol.img
mkfs.fat -F 16 -n WIDTHCAP vol.img >/dev/null
mkdir -p files/sub
head -c 300000 /dev/urandom >files/data.bin
echo "small file" >files/note.txt
head -c 70000 /dev/urandom >files/sub/inner.bin
mcopy -s -i vol.img files/data.bin files/note.txt files/sub ::/
dd if=vol.img of=src.img bs=512 seek=2048 conv=notrunc status=none

# FAT16's ceiling: 65524 clusters of 64 KiB (512-byte sectors) plus the
# reserved sectors and the root region; the partition must lie below it.
ceiling=$((65524 * 128 + 64))

plan=$("$CLI" plan src.img --target-size 5G) || true
plan_size=$(awk '$1 == "1" && $4 == "FAT16" { print $3 }' <<<"$(sed -n '/^Target:/,$p' <<<"$plan")")
check "plan says ready" grep -q '^Ready to clone\.' <<<"$plan"
check "plan gives the FAT16 partition at most FAT16's ceiling (${plan_size:-none})" \
  test -n "$plan_size" -a "${plan_size:-0}" -le "$ceiling"

truncate -s 5G T.img
rc=0
"$CLI" clone src.img T.img --target-size 5G --yes --quiet --results results || rc=$?
check "clone exits 0" test "$rc" -eq 0
check "sfdisk verifies the target table" sfdisk -V T.img
read -r start size type <<<"$(sfdisk_part T.img 1)"
check "the target partition is FAT16 (type ${type:-none})" test "${type:-}" = 6
check "the partition stays within FAT16's ceiling ($size <= $ceiling)" test "${size:-0}" -gt 0 -a "${size:-0}" -le "$ceiling"
check "the partition is the size the plan showed" test "${size:-0}" = "${plan_size:-x}"
check "it grew past the source" test "${size:-0}" -gt 204800

# Sparse and in large blocks: the partition is 4 GiB, nearly all of it unused.
dd if=T.img of=tvol.img bs=1M iflag=skip_bytes,count_bytes skip=$((start * 512)) count=$((size * 512)) conv=sparse \
  status=none
check "fsck.fat -n finds the target volume clean" fsck.fat -n tvol.img
python3 - tvol.img >bpb.txt <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read(512)
bps, spc, res, nfat, rootent, tot16, media, fat16 = struct.unpack_from('<HBHBHHBH', d, 11)
tot = tot16 or struct.unpack_from('<I', d, 32)[0]
data = res + nfat * fat16 + rootent * 32 // bps
print(tot, (tot - data) // spc, d[54:62].decode())
PY
read -r vol_sectors clusters fstype <bpb.txt
check "the volume fills no more than its partition ($vol_sectors <= $size)" test "$vol_sectors" -le "$size"
check "the volume reads as FAT16 ($clusters clusters, $fstype)" test "$clusters" -ge 4085 -a "$clusters" -le 65524 -a "$fstype" = FAT16

mkdir out
for f in data.bin note.txt sub/inner.bin; do
  mcopy -n -i tvol.img "::/$f" "out/${f//\//_}"
  check "$f is the same" cmp "files/$f" "out/${f//\//_}"
done

finish
