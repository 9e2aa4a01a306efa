#!/usr/bin/env bash
# FAT12, FAT16 and FAT32 volumes made by mkfs.fat and filled by mtools inside
# MBR and GPT disks, rebuilt packed by the folder-level clone onto smaller
# and larger targets. Judged by fsck.fat and by mtools: the same tree,
# names, attributes, label and bytes as the source, minus the exclusions.
source "$(dirname "$0")/lib.sh"
need sfdisk sgdisk mkfs.fat fsck.fat mcopy mmd mdel mdir mattrib mlabel python3
export MTOOLS_SKIP_CHECK=1

# Reads a FAT image's root directory: "runs NAME11" prints the number of
# contiguous runs in that root file's chain, "deleted" the number of deleted
# entries in front of the root's end marker.
cat >fat.py <<'PY'
import mmap, struct, sys
f = open(sys.argv[1], 'rb')
d = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
bps, spc, res, nfat, rootent = struct.unpack_from('<HBHBH', d, 11)
fat16 = struct.unpack_from('<H', d, 22)[0]
if fat16:
    rootoff = (res + nfat * fat16) * bps
    data = rootoff + rootent * 32
    width = 12 if (len(d) - data) // (spc * bps) < 4085 else 16
    fat, root = d[res * bps:(res + fat16) * bps], d[rootoff:data]
else:
    fat32 = struct.unpack_from('<I', d, 36)[0]
    data = (res + nfat * fat32) * bps
    width, fat = 32, d[res * bps:(res + fat32) * bps]
def nxt(c):
    if width == 12:
        v = struct.unpack_from('<H', fat, c * 3 // 2)[0]
        return v >> 4 if c & 1 else v & 0xFFF
    if width == 16:
        return struct.unpack_from('<H', fat, c * 2)[0]
    return struct.unpack_from('<I', fat, c * 4)[0] & 0x0FFFFFFF
end = {12: 0xFF8, 16: 0xFFF8, 32: 0x0FFFFFF8}[width]
def chain(c):
    while c < end:
        yield c
        c = nxt(c)
if width == 32:
    root = b''.join(d[data + (c - 2) * spc * bps:data + (c - 1) * spc * bps]
                    for c in chain(struct.unpack_from('<I', d, 44)[0]))
entries = [root[i:i + 32] for i in range(0, len(root), 32)]
if sys.argv[2] == 'deleted':
    live = entries[:next((i for i, e in enumerate(entries) if e[0] == 0), len(entries))]
    print(sum(1 for e in live if e[0] == 0xE5))
else:
    runs = 0
    for e in entries:
        if e[:11] == sys.argv[3].encode():
            start = struct.unpack_from('<H', e, 26)[0]
            if width == 32:
                start |= struct.unpack_from('<H', e, 20)[0] << 16
            clusters = list(chain(start))
            runs = 1 + sum(1 for a, b in zip(clusters, clusters[1:]) if b != a + 1)
    print(runs)
PY
fat() { python3 fat.py "$@"; }



# Judges one target partition against its source partition.
judge() {  # what width source-image source-start source-size target-image target-start target-size excluded...
  local what=$1 width=$2 simg=$3 sstart=$4 ssize=$5 timg=$6 tstart=$7 tsize=$8
  shift 8
  extract "$simg" "$sstart" "$ssize" s.part
  extract "$timg" "$tstart" "$tsize" t.part
  check "$what: fsck.fat -n finds the volume clean" fsck_clean t.part
  local text=$([ "$width" = 32 ] && echo 82 || echo 54)
  check "$what: FAT$width volume" [ "$(dd if=t.part bs=1 skip="$text" count=8 status=none)" = "FAT$width   " ]
  check "$what: hidden sectors = partition start" [ "$(field t.part 28 4)" = "$tstart" ]
  check "$what: no deleted entries in the root" [ "$(fat t.part deleted)" = 0 ]
  check "$what: fragmented file now in one piece" [ "$(fat t.part runs 'FRAG    BIN')" = 1 ]
  fat_snapshot s.part src
  fat_snapshot t.part dst
  # The default rules leave these out of every root.
  fat_exclude_from src ::/pagefile.sys '::/$RECYCLE.BIN/' "$@"
  check "$what: same tree, names and order" diff src/tree dst/tree
  check "$what: same attributes" diff src/attributes dst/attributes
  check "$what: same volume label" diff src/label dst/label
  check "$what: every file's bytes equal" diff -r src/files dst/files
  local p
  for p in "$@"; do check "$what: $p left out" bash -c "! grep -q -F '${p%/}' dst/tree"; done
  # An image's partitions have no letter; the root rules hold all the same.
  check "$what: \\pagefile.sys and \\\$RECYCLE.BIN left out on a drive without a letter" \
    [ "$(grep -c -F -e '::/pagefile.sys' -e '::/$RECYCLE.BIN' dst/tree)" = 0 ]
  if [ "$width" = 32 ]; then
    check "$what: backup boot sector equals sector 0" cmp -s <(dd if=t.part bs=512 count=1 status=none) \
      <(dd if=t.part bs=512 skip=6 count=1 status=none)
    check "$what: FSInfo signatures" [ "$(field t.part 512 4) $(field t.part 996 4) $(field t.part 1022 2)" = \
      "1096897106 1631679090 43605" ]
  fi
}

clone() {  # source target size excludes...
  local src=$1 dst=$2 size=$3
  shift 3
  rm -f "$dst"
  "$CLI" clone "$src" "$dst" --target-size "$size" --yes --quiet --results "$WORK/res" "$@" >out.txt 2>&1 && rc=0 || rc=$?
  check "$src -> $size exits 0" [ "$rc" -eq 0 ]
  [ "$rc" -eq 0 ] || { cat out.txt >&2; iconv -f UTF-16 -t UTF-8 res/Duplikator2_result*/Log.TXT 2>/dev/null | tail -20 >&2 || true; }
}

# --- sources -----------------------------------------------------------------
fat_volume fat12.vol 8192 12 SMALL12 2048
fat_volume fat16.vol 65536 16 DATA16 10240
fat_volume fat32.vol 131072 32 BIG32 75776
for v in fat12 fat16 fat32; do
  check "$v source has a fragmented file" [ "$(fat $v.vol runs 'FRAG    BIN')" -ge 2 ]
  check "$v source has deleted entries in its root" [ "$(fat $v.vol deleted)" -ge 2 ]
  check "$v source volume checks clean" fsck_clean $v.vol
done

truncate -s 110M mbr.img
sfdisk -q mbr.img <<'T'
label: dos
start=2048, size=8192, type=1
start=10240, size=65536, type=6
start=75776, size=131072, type=c
T
dd if=fat12.vol of=mbr.img bs=512 seek=2048 conv=notrunc status=none
dd if=fat16.vol of=mbr.img bs=512 seek=10240 conv=notrunc status=none
dd if=fat32.vol of=mbr.img bs=512 seek=75776 conv=notrunc status=none

# GPT: an EFI system partition (FAT32), a FAT16 data partition, a FAT12 one.
truncate -s 128M gpt.img
sgdisk -n 1:2048:+64M -t 1:ef00 -c 1:"EFI system partition" -n 2:0:+40M -t 2:0700 -n 3:0:+4M -t 3:0700 \
  gpt.img >/dev/null
for n in 1 2 3; do read -r s e < <(sgdisk_part gpt.img $n); eval "g${n}s=$s g${n}n=$((e - s + 1))"; done
fat_volume esp.vol "$g1n" 32 EFI "$g1s"
# 8 KiB clusters, which a smaller target has to halve.
fat_volume data16.vol "$g2n" 16 GPTDATA "$g2s" 16
fat_volume small12.vol "$g3n" 12 TINY "$g3s"
dd if=esp.vol of=gpt.img bs=512 seek="$g1s" conv=notrunc status=none
dd if=data16.vol of=gpt.img bs=512 seek="$g2s" conv=notrunc status=none
dd if=small12.vol of=gpt.img bs=512 seek="$g3s" conv=notrunc status=none

mbr_hash=$(hash mbr.img)
gpt_hash=$(hash gpt.img)

# --- MBR onto a smaller and a larger target ------------------------------------
for size in 96M 256M; do
  clone mbr.img t.img $size --exclude 2:/Docs/Private/ --exclude 1:/UPPER.txt
  check "MBR -> $size: sfdisk verifies the table" sfdisk -q --verify t.img
  read -r s1 n1 _ < <(sfdisk_part t.img 1)
  read -r s2 n2 _ < <(sfdisk_part t.img 2)
  read -r s3 n3 _ < <(sfdisk_part t.img 3)
  judge "MBR -> $size FAT12" 12 mbr.img 2048 8192 t.img "$s1" "$n1" ::/UPPER.txt
  judge "MBR -> $size FAT16" 16 mbr.img 10240 65536 t.img "$s2" "$n2" ::/Docs/Private/
  judge "MBR -> $size FAT32" 32 mbr.img 75776 131072 t.img "$s3" "$n3"
  if [ $size = 96M ]; then
    check "MBR -> $size: FAT32 partition is smaller than its source" [ "$n3" -lt 131072 ]
  fi
done
check "MBR source unchanged" [ "$(hash mbr.img)" = "$mbr_hash" ]

# --- GPT: EFI system partition and data partitions, smaller and larger ------------
for size in 100M 300M; do
  clone gpt.img t.img $size --exclude 2:/Docs/Private/
  check "GPT -> $size: sgdisk finds no problems" bash -c "sgdisk -v t.img | grep -q 'No problems found'"
  for n in 1 2 3; do read -r s e < <(sgdisk_part t.img $n); eval "t${n}s=$s t${n}n=$((e - s + 1))"; done
  judge "GPT -> $size EFI FAT32" 32 gpt.img "$g1s" "$g1n" t.img "$t1s" "$t1n"
  judge "GPT -> $size FAT16" 16 gpt.img "$g2s" "$g2n" t.img "$t2s" "$t2n" ::/Docs/Private/
  judge "GPT -> $size FAT12" 12 gpt.img "$g3s" "$g3n" t.img "$t3s" "$t3n"
  if [ $size = 100M ]; then
    check "GPT -> $size: the data partition shrank" [ "$t2n" -lt "$g2n" ]
    extract t.img "$t2s" 1 t.boot
    check "GPT -> $size: its clusters were halved (source 16 sectors, target $(field t.boot 13 1))" \
      [ "$(field t.boot 13 1)" -lt 16 ]
  fi
done
check "GPT source unchanged" [ "$(hash gpt.img)" = "$gpt_hash" ]

finish
