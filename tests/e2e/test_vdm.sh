#!/usr/bin/env bash
# The metadata image: a source whose file system is damaged (a FAT16 file
# chain broken in the first FAT; an NTFS file record whose update-sequence
# tail no longer matches) is cloned, the run ends with errors and keeps its
# result folder with Log.TXT and Duplikator2.VDM, and vdm-export turns that
# image into a sparse raw disk whose metadata sectors equal the source's,
# while file data was never recorded.
source "$(dirname "$0")/lib.sh"
need sfdisk mkfs.fat mcopy mmd mkntfs ntfs-3g python3 cmp stat
export MTOOLS_SKIP_CHECK=1

# Prints "first-sector count" of the named region of a volume file, from
# its own boot sector: fat-boot, fat1, fat-root, fat-data CLUSTER, fat-chain
# NAME11 (start cluster of a root entry), ntfs-boot, ntfs-mft RECORDS.
cat >regions.py <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
what = sys.argv[2]
bps = struct.unpack_from('<H', d, 11)[0]
spc = d[13]
if what.startswith('fat'):
    res, nfat, rootent = struct.unpack_from('<HBH', d, 14)
    fatsz = struct.unpack_from('<H', d, 22)[0]
    root = res + nfat * fatsz
    data = root + rootent * 32 // bps
    if what == 'fat-boot': print(0, 1)
    elif what == 'fat1': print(res, fatsz)
    elif what == 'fat-root': print(root, rootent * 32 // bps)
    elif what == 'fat-data': print(data + (int(sys.argv[3]) - 2) * spc, spc)
    elif what == 'fat-start':
        for i in range(rootent):
            e = d[root * bps + 32 * i: root * bps + 32 * i + 32]
            if e[:11] == sys.argv[3].encode():
                print(struct.unpack_from('<H', e, 26)[0])
else:
    mft = struct.unpack_from('<Q', d, 48)[0] * spc
    code = struct.unpack_from('<b', d, 64)[0]
    rec = 1 << -code if code < 0 else code * spc * bps
    if what == 'ntfs-boot': print(0, 1)
    elif what == 'ntfs-mft': print(mft, int(sys.argv[3]) * rec // bps)
    elif what == 'ntfs-record-sector': print(mft + int(sys.argv[3]) * rec // bps)
    elif what == 'ntfs-find':
        # The record number of the file record named sys.argv[3] (UTF-16 name).
        name = sys.argv[3].encode('utf-16-le')
        for n in range(16, 1024):
            r = d[mft * bps + n * rec: mft * bps + (n + 1) * rec]
            if r[:4] == b'FILE' and name in r:
                print(n); break
PY
region() { python3 regions.py "$@"; }

# Sectors [start, start+count) of two disk images are equal.
same_sectors() {  # a b start count
  cmp -s <(dd if="$1" bs=512 skip="$3" count="$4" status=none) <(dd if="$2" bs=512 skip="$3" count="$4" status=none)
}
# Sectors [start, start+count) of an image are all zero.
zero_sectors() {  # image start count
  cmp -s <(dd if="$1" bs=512 skip="$2" count="$3" status=none) <(head -c $(($3 * 512)) /dev/zero)
}

nonzero_sectors() { ! zero_sectors "$@"; }

# The clone of a damaged source: exit 1, folder kept with log and image.
clone_damaged() {  # name source
  local name=$1 src=$2 rc
  rm -rf "res-$name"
  mkdir "res-$name"
  "$CLI" clone "$src" "$name.target.img" --target-size "$(stat -c %s "$src")" --yes --quiet \
    --results "$WORK/res-$name" >"$name.out" 2>&1 && rc=0 || rc=$?
  check "$name: clone of the damaged source exits 1" [ "$rc" -eq 1 ]
  folder=$(find "res-$name" -mindepth 1 -maxdepth 1 -type d -name 'Duplikator2_result *' | head -1)
  check "$name: the result folder is kept" [ -n "$folder" ]
  check "$name: it holds Log.TXT" [ -s "$folder/Log.TXT" ]
  check "$name: it holds Duplikator2.VDM" [ -s "$folder/Duplikator2.VDM" ]
  check "$name: the image ends with its trailer" \
    [ "$(tail -c 512 "$folder/Duplikator2.VDM" | head -c 16)" = "Varn Disk Image " ]
  rm -f "$name.export.img"
  "$CLI" vdm-export "$folder/Duplikator2.VDM" "$name.export.img" >"$name.export.out" 2>&1 && rc=0 || rc=$?
  check "$name: vdm-export exits 0" [ "$rc" -eq 0 ]
  check "$name: the export has the source disk's size" [ "$(stat -c %s "$name.export.img")" = "$(stat -c %s "$src")" ]
  # Sparse: far fewer bytes allocated than the disk's size.
  check "$name: the export is sparse" [ $(($(stat -c %b "$name.export.img") * 512)) -lt $(($(stat -c %s "$src") / 8)) ]
  check "$name: the MBR sector equals the source's" same_sectors "$src" "$name.export.img" 0 1
}

# --- FAT16 with a broken chain ------------------------------------------------------------------
FAT_START=2048
FAT_SECTORS=65536
truncate -s $(((FAT_START + FAT_SECTORS + 2048) * 512)) fat.img
printf 'label: dos\nstart=%d, size=%d, type=6\n' $FAT_START $FAT_SECTORS | sfdisk -q fat.img
truncate -s $((FAT_SECTORS * 512)) fat.vol
mkfs.fat -F 16 -s 4 -n DAMAGED -h $FAT_START fat.vol >/dev/null
head -c 40000 /dev/urandom >BIG.BIN
head -c 3000 /dev/urandom >NOTE.TXT
head -c 5000 /dev/urandom >INNER.DAT
mmd -i fat.vol ::/DOCS ::/DOCS/DEEP
mcopy -i fat.vol BIG.BIN NOTE.TXT ::/
mcopy -i fat.vol INNER.DAT ::/DOCS/DEEP/
# BIG.BIN's second cluster is marked free in the first FAT: its chain now
# ends in a free cluster.
big=$(region fat.vol fat-start 'BIG     BIN')
read -r fat1 fatn < <(region fat.vol fat1)
second=$(python3 -c "import struct,sys; d=open('fat.vol','rb').read(); print(struct.unpack_from('<H', d, $fat1*512 + 2*$big)[0])")
printf '\x00\x00' | dd of=fat.vol bs=1 seek=$((fat1 * 512 + 2 * second)) conv=notrunc status=none
dd if=fat.vol of=fat.img bs=512 seek=$FAT_START conv=notrunc status=none
before=$(hash fat.img)

clone_damaged fat fat.img
check "fat: the log names the damaged file" grep -a -q "B.I.G...B.I.N" "$folder/Log.TXT"
check "fat: the source is unchanged" [ "$(hash fat.img)" = "$before" ]
for r in fat-boot fat1 fat-root; do
  read -r s n < <(region fat.vol $r)
  check "fat: $r sectors equal the source's" same_sectors fat.img fat.export.img $((FAT_START + s)) "$n"
done
# The folders below the root are metadata too; their clusters come from
# the source's own entries.
docs=$(region fat.vol fat-start 'DOCS       ')
read -r s n < <(region fat.vol fat-data "$docs")
check "fat: the DOCS folder's cluster equals the source's" same_sectors fat.img fat.export.img $((FAT_START + s)) "$n"
check "fat: the DOCS folder is not empty in the export" nonzero_sectors fat.export.img $((FAT_START + s)) "$n"
read -r s n < <(region fat.vol fat-data "$big")
check "fat: BIG.BIN's data was not recorded" zero_sectors fat.export.img $((FAT_START + s)) "$n"
check "fat: the second FAT was not recorded" zero_sectors fat.export.img $((FAT_START + fat1 + fatn)) "$fatn"

# --- NTFS with a torn file record ---------------------------------------------------------------
NTFS_START=2048
NTFS_SECTORS=65536
truncate -s $(((NTFS_START + NTFS_SECTORS + 2048) * 512)) ntfs.img
printf 'label: dos\nstart=%d, size=%d, type=7\n' $NTFS_START $NTFS_SECTORS | sfdisk -q ntfs.img
truncate -s $((NTFS_SECTORS * 512)) ntfs.vol
mkntfs -F -Q -q -p $NTFS_START -H 255 -S 63 ntfs.vol 2>/dev/null
mkdir mnt
ntfs-3g ntfs.vol mnt
CLEANUPS+=("umount '$WORK/mnt' 2>/dev/null")
mkdir -p mnt/Folder/Deep
head -c 70000 /dev/urandom >payload.bin
cp payload.bin mnt/Folder/payload.bin
head -c 100 /dev/urandom >mnt/Folder/Deep/small.txt
for i in 1 2 3 4 5 6; do head -c 9000 /dev/urandom >"mnt/Folder/file$i.dat"; done
umount mnt
# payload.bin's record: the last two bytes of its first sector no longer
# match the update sequence number.
rec=$(region ntfs.vol ntfs-find payload.bin)
check "ntfs: payload.bin has a file record" [ -n "$rec" ]
sector=$(region ntfs.vol ntfs-record-sector "$rec")
printf '\xde\xad' | dd of=ntfs.vol bs=1 seek=$((sector * 512 + 510)) conv=notrunc status=none
dd if=ntfs.vol of=ntfs.img bs=512 seek=$NTFS_START conv=notrunc status=none
before=$(hash ntfs.img)

clone_damaged ntfs ntfs.img
check "ntfs: the source is unchanged" [ "$(hash ntfs.img)" = "$before" ]
read -r s n < <(region ntfs.vol ntfs-boot)
check "ntfs: the boot sector equals the source's" same_sectors ntfs.img ntfs.export.img $((NTFS_START + s)) "$n"
read -r s n < <(region ntfs.vol ntfs-mft 64)
check "ntfs: the first 64 MFT records equal the source's" same_sectors ntfs.img ntfs.export.img $((NTFS_START + s)) "$n"
check "ntfs: the torn record was recorded as read" same_sectors ntfs.img ntfs.export.img $((NTFS_START + sector)) 1
# payload.bin is random data: where its first sector lies on the source.
payload=$(python3 -c "d = open('ntfs.img', 'rb').read(); print(d.find(open('payload.bin', 'rb').read(512)) // 512)")
check "ntfs: payload.bin's data lies on the source" [ "$payload" -gt 0 ]
check "ntfs: payload.bin's data was not recorded" zero_sectors ntfs.export.img "$payload" 8

# --- vdm-export refusals ------------------------------------------------------------------------
"$CLI" vdm-export >usage.out 2>&1 && rc=0 || rc=$?
check "vdm-export without arguments is a usage error (64)" [ "$rc" -eq 64 ]
"$CLI" vdm-export "$folder/Duplikator2.VDM" ntfs.export.img >exists.out 2>&1 && rc=0 || rc=$?
check "vdm-export refuses to overwrite (3)" [ "$rc" -eq 3 ]
head -c $(($(stat -c %s "$folder/Duplikator2.VDM") - 1)) "$folder/Duplikator2.VDM" >cut.VDM
"$CLI" vdm-export cut.VDM cut.img >cut.out 2>&1 && rc=0 || rc=$?
check "vdm-export of a truncated image fails (3)" [ "$rc" -eq 3 ]
check "it says why" grep -q "not a usable disk image file" cut.out
check "and writes nothing" [ ! -e cut.img ]

finish
