#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets with real tools, at run time:
# nothing binary is kept in the repository.
# Usage: tests/fuzz/make_seeds.sh OUTPUT_FOLDER
set -euo pipefail
out=${1:?output folder}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/d2seeds.XXXXXX)
mnt=""
cleanup() {
  if [ -n "$mnt" ] && mountpoint -q "$mnt"; then umount "$mnt" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
for t in fsdetect layout clone_plan fat_clone ntfs_clone ntfs_record ntfs_index ntfs_filerecords msgobject inibuffer folder_tree ata_replies scsi_replies nvme_replies service_requests; do
  mkdir -p "$out/$t"
done
cd "$work"
printf 'hello world\n' > hello.txt
head -c 5000 /dev/urandom > blob.bin
mkdir -p Sub/Deep && printf 'note\n' > Sub/note.txt && head -c 3000 /dev/urandom > Sub/Deep/data.bin

# FAT12 and FAT16 volumes with a small tree (FAT32 needs 32 MiB, too large).
truncate -s 256K fat12.img
mkfs.fat -F 12 -n SEED12 fat12.img >/dev/null
truncate -s 2200K fat16.img
mkfs.fat -F 16 -s 1 -n SEED16 fat16.img >/dev/null
truncate -s 33M fat32.img
mkfs.fat -F 32 -s 1 -n SEED32 fat32.img >/dev/null
for img in fat12.img fat16.img; do
  MTOOLS_SKIP_CHECK=1 mcopy -s -i "$img" hello.txt blob.bin Sub ::/
  MTOOLS_SKIP_CHECK=1 mmd -i "$img" '::/A folder with a long name'
  cp "$img" "$out/fat_clone/$img"
  cp "$img" "$out/folder_tree/$img"
done
# Boot sectors followed by the start of the FAT for the detection target.
for img in fat12.img fat16.img fat32.img; do
  head -c 16384 "$img" > "$out/fsdetect/$img"
done

# NTFS: mkntfs's smallest volume, filled through an ntfs-3g mount.
truncate -s 2M ntfs.img
mkntfs -F -Q -q -c 4096 ntfs.img 2>/dev/null
mnt="$work/mnt"
mkdir -p "$mnt"
ntfs-3g ntfs.img "$mnt"
cp -r hello.txt Sub "$mnt/"
head -c 20000 /dev/urandom > "$mnt/nonresident.bin"
mkdir -p "$mnt/Many"
for i in $(seq 1 40); do printf '%s' "$i" > "$mnt/Many/file number $i.txt"; done
umount "$mnt"
mnt=""
cp ntfs.img "$out/ntfs_clone/ntfs.img"
cp ntfs.img "$out/folder_tree/ntfs.img"
head -c 512 ntfs.img > "$out/fsdetect/ntfs-boot.bin"

# Partition tables: MBR with a logical partition, and GPT.
truncate -s 1M mbr.img
printf 'label: dos\nstart=63, size=200, type=6\nstart=300, size=600, type=5\nstart=320, size=100, type=7\nstart=500, size=100, type=c\n' |
  sfdisk -q mbr.img 2>/dev/null
python3 "$here/seed_pieces.py" layout-mbr mbr.img "$out/layout/mbr.bin"
truncate -s 64K gpt.img
sgdisk -n 1:40:80 -t 1:0700 -n 2:81:90 -t 2:ef00 gpt.img >/dev/null
cp gpt.img "$out/layout/gpt.bin"
# The plan target reads a target size (sectors, little-endian) first.
for seed in "$out"/layout/*.bin; do
  for sectors in 2048 200000 5000000000; do
    python3 -c "import struct,sys; sys.stdout.buffer.write(struct.pack('<Q', $sectors))" >"$out/clone_plan/$sectors-$(basename "$seed")"
    cat "$seed" >>"$out/clone_plan/$sectors-$(basename "$seed")"
  done
done

# NTFS records, index pieces and the $MFT, cut out of the volume.
python3 "$here/seed_pieces.py" ntfs ntfs.img "$out"

# Catalog and Config.ini texts.
python3 "$here/seed_pieces.py" texts "$out"

# IDENTIFY blocks and bridge answers built from the ATA layouts.
python3 "$here/seed_pieces.py" ata "$out"

# Snapshot service requests and replies, alone and back to back.
python3 "$here/seed_pieces.py" service "$out"

# SCSI reply queues and storage/USB driver replies.
python3 "$here/seed_pieces.py" scsi "$out"

# NVMe bridge answer streams and IDENTIFY / health-log blocks.
python3 "$here/seed_pieces.py" nvme "$out"
