#!/usr/bin/env bash
# NTFS volumes made by mkntfs at 512, 4096 and 65536-byte clusters, filled
# through ntfs-3g, inside MBR and GPT disks, rebuilt packed by the
# folder-level clone onto smaller and larger targets. Judged by ntfsfix,
# ntfsresize's cluster accounting, ntfsclone, ntfsinfo and an ntfs-3g
# mount: the same tree, names, DOS names, bytes, sizes, allocations, times,
# link counts, streams, object ids and reparse points as the source, minus
# the exclusions.
source "$(dirname "$0")/lib.sh"
need sfdisk sgdisk mkntfs ntfs-3g ntfsfix ntfsresize ntfsclone ntfsinfo umount python3

# ntfsresize accounts every cluster against $Bitmap without a complaint.
ntfsresize_clean() {
  local out
  local rc=0
  out=$(ntfsresize -i -f "$1" 2>&1) || rc=$?
  [ "$rc" -eq 0 ] || { echo "$out" >&2; echo "ntfsresize exited with $rc" >&2; return 1; }
  # A here-string, not "echo | grep -q": bash's echo writes line by line and
  # under pipefail the writer dies of SIGPIPE once grep -q has its match.
  grep -q '^Accounting clusters' <<<"$out" || { echo "$out" >&2; return 1; }
  if grep -i -E 'error|fail|corrupt|inconsisten|bad|mismatch' <<<"$out"; then return 1; fi
}

ntfsclone_clean() {
  local out
  out=$(ntfsclone --save-image -O /dev/null "$1" 2>&1) || { echo "$out" >&2; return 1; }
  if grep -i -E 'error|fail|corrupt|inconsisten|bad|mismatch' <<<"$out"; then return 1; fi
}

# The record numbers an index of $Extend names: volume file O|R
view_records() {
  ntfsinfo -v -F "/\$Extend/$2" "$1" 2>/dev/null | python3 -c '
import re, sys
kind, found = sys.argv[1], []
for line in sys.stdin:
    m = re.search(r"MFT Number:\s+(0x[0-9a-f]+)", line) if kind == "O" else re.search(r"Key file id:\s+\d+ \((0x[0-9a-f]+)\)", line)
    if m:
        found.append(int(m.group(1), 16) & 0xFFFFFFFFFFFF)
print(" ".join(str(n) for n in sorted(found)))' "$3"
}

# The unnamed $DATA of a file maps to consecutive clusters, across all its
# segments: volume-file path
one_piece() {
  ntfsinfo -v -F "$2" "$1" 2>/dev/null | python3 -c '
import re, sys
runs, data = [], False
for line in sys.stdin:
    if line.startswith("Dumping attribute"):
        data = "$DATA (0x80)" in line
    if data and re.search(r"Attribute name:", line):
        data = False
    m = re.match(r"\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s*$", line)
    if data and m:
        runs.append(tuple(int(g, 16) for g in m.groups()))
runs.sort()
ok = len(runs) >= 1 and all(b[1] == a[1] + a[2] and b[0] == a[0] + a[2] for a, b in zip(runs, runs[1:]))
sys.exit(0 if ok else 1)'
}

# Files of a mounted tree carrying an attribute: mount xattr
records_with() {
  (cd "$1" && find . -print0 | xargs -0 python3 -c '
import os, sys
found = []
for p in sys.argv[2:]:
    try:
        os.getxattr(p, sys.argv[1], follow_symlinks=False)
        found.append(os.lstat(p).st_ino)
    except OSError:
        pass
print(" ".join(str(n) for n in sorted(found)))' "$2")
}

# Judges one target partition against its source partition.
judge() {  # what cluster source-image source-start source-size target-image target-start target-size excluded...
  local what=$1 cluster=$2 simg=$3 sstart=$4 ssize=$5 timg=$6 tstart=$7 tsize=$8
  shift 8
  extract "$simg" "$sstart" "$ssize" s.part
  extract "$timg" "$tstart" "$tsize" t.part
  check "$what: ntfsfix -n finds nothing to fix" ntfsfix_clean t.part
  check "$what: ntfsresize accounts every cluster" ntfsresize_clean t.part
  check "$what: ntfsclone saves the volume" ntfsclone_clean t.part
  check "$what: backup boot sector equals the boot sector" cmp -s <(dd if=t.part bs=512 count=1 status=none) \
    <(dd if=t.part bs=512 skip=$((tsize - 1)) count=1 status=none)
  check "$what: boot sector names the partition start and leaves the last sector" \
    [ "$(field t.part 28 4) $(field t.part 40 8)" = "$tstart $((tsize - 1))" ]
  check "$what: cluster size kept" [ "$(($(field t.part 11 2) * $(field t.part 13 1)))" = "$cluster" ]
  check "$what: the fragmented file's data is one run of clusters on the target" one_piece t.part /frag.bin
  check "$what: the fragmented file had an attribute list on the source" \
    bash -c "ntfsinfo -F /frag.bin s.part | grep -q ATTRIBUTE_LIST"
  local sobj sreparse tobj treparse
  sobj=$(view_records s.part '$ObjId' O)
  sreparse=$(view_records s.part '$Reparse' R)
  tobj=$(view_records t.part '$ObjId' O)
  treparse=$(view_records t.part '$Reparse' R)
  check "$what: the source's indexes name two object ids ($sobj) and two reparse points ($sreparse)" \
    [ "$(echo $sobj | wc -w) $(echo $sreparse | wc -w)" = "2 2" ]
  # A source partition is listed once, however many targets it is judged against.
  local listed="src.$simg.$sstart.manifest"
  if [ ! -s "$listed" ]; then
    ntfs_mount_ro s.part smnt
    ntfs_manifest source smnt "$@" >"$listed"
    umount smnt
  fi
  cp "$listed" src.manifest
  ntfs_mount_ro t.part tmnt
  ntfs_manifest target tmnt >dst.manifest
  check "$what: same tree, names, bytes, sizes, allocations, times, links and streams" diff src.manifest dst.manifest
  local p
  for p in "$@"; do check "$what: $p left out" bash -c "! grep -q -F '${p%/} |' dst.manifest"; done
  check "$what: \\pagefile.sys and \\\$RECYCLE.BIN left out on a volume without a letter" \
    [ "$(grep -c -e '^pagefile.sys |' -e '^\$RECYCLE.BIN' dst.manifest)" = 0 ]
  check "$what: sparse file keeps its holes" [ "$(stat -c %b tmnt/sparse.bin)" -lt 1000 ]
  check "$what: a hard link left out lowers the link count" \
    bash -c "grep -q '^Links/origin.bin | .* | links=5 |' dst.manifest"
  check "$what: one object id and one reparse point kept" [ "$(echo $tobj | wc -w) $(echo $treparse | wc -w)" = "1 1" ]
  check "$what: \$ObjId names exactly the kept files with object ids ($tobj)" \
    [ "$tobj" = "$(records_with tmnt system.ntfs_object_id)" ]
  check "$what: \$Reparse names exactly the kept reparse points ($treparse)" \
    [ "$treparse" = "$(records_with tmnt system.ntfs_reparse_data)" ]
  umount tmnt
}

clone() {  # source target size excludes...
  local src=$1 dst=$2 size=$3
  shift 3
  rm -f "$dst"
  "$CLI" clone "$src" "$dst" --target-size "$size" --yes --quiet --results "$WORK/res" "$@" >out.txt 2>&1 && rc=0 || rc=$?
  check "$src -> $size exits 0" [ "$rc" -eq 0 ]
  [ "$rc" -eq 0 ] || { cat out.txt >&2; iconv -f UTF-16 -t UTF-8 res/Duplikator2_result*/Log.TXT 2>/dev/null | tail -20 >&2 || true; }
}

# The default rules leave out the profile Temp folder, the page file and the
# recycle bins.
EXCLUDED=(Docs/Private/ Docs/skip-me.txt Users/Ann/AppData/Local/Temp/ pagefile.sys '$RECYCLE.BIN/')

# --- sources -------------------------------------------------------------------
ntfs_volume v4k.vol 96 4096 2048 3000 600
ntfs_volume v64k.vol 160 65536 198656 600 300
truncate -s 260M mbr.img
sfdisk -q mbr.img <<'T'
label: dos
start=2048, size=196608, type=7
start=198656, size=327680, type=7
T
dd if=v4k.vol of=mbr.img bs=512 seek=2048 conv=notrunc status=none
dd if=v64k.vol of=mbr.img bs=512 seek=198656 conv=notrunc status=none

truncate -s 64M gpt.img
sgdisk -n 1:2048:+48M -t 1:0700 -c 1:"Basic data partition" gpt.img >/dev/null
read -r g1s g1e < <(sgdisk_part gpt.img 1)
ntfs_volume v512.vol 48 512 "$g1s" 1000 1000
dd if=v512.vol of=gpt.img bs=512 seek="$g1s" conv=notrunc status=none
rm -f v4k.vol v64k.vol v512.vol

mbr_hash=$(hash mbr.img)
gpt_hash=$(hash gpt.img)
excludes=()
for p in Docs/Private/ Docs/skip-me.txt; do excludes+=(--exclude "1:/$p" --exclude "2:/$p"); done

# --- MBR: 4 KiB and 64 KiB clusters, onto a smaller and a larger target -----------
for size in 150M 400M; do
  clone mbr.img t.img $size "${excludes[@]}"
  check "MBR -> $size: sfdisk verifies the table" sfdisk -q --verify t.img
  read -r s1 n1 _ < <(sfdisk_part t.img 1)
  read -r s2 n2 _ < <(sfdisk_part t.img 2)
  judge "MBR -> $size 4K" 4096 mbr.img 2048 196608 t.img "$s1" "$n1" "${EXCLUDED[@]}"
  judge "MBR -> $size 64K" 65536 mbr.img 198656 327680 t.img "$s2" "$n2" "${EXCLUDED[@]}"
  if [ $size = 150M ]; then
    check "MBR -> $size: both partitions shrank ($n1, $n2 sectors)" [ "$n1" -lt 196608 -a "$n2" -lt 327680 ]
  fi
done
check "MBR source unchanged" [ "$(hash mbr.img)" = "$mbr_hash" ]

# --- GPT: 512-byte clusters onto a smaller target -------------------------------------
clone gpt.img t.img 40M --exclude 1:/Docs/Private/ --exclude 1:/Docs/skip-me.txt
check "GPT -> 40M: sgdisk finds no problems" bash -c "sgdisk -v t.img | grep -q 'No problems found'"
read -r t1s t1e < <(sgdisk_part t.img 1)
judge "GPT -> 40M 512" 512 gpt.img "$g1s" "$((g1e - g1s + 1))" t.img "$t1s" "$((t1e - t1s + 1))" "${EXCLUDED[@]}"
check "GPT -> 40M: the partition shrank" [ "$((t1e - t1s + 1))" -lt "$((g1e - g1s + 1))" ]
check "GPT source unchanged" [ "$(hash gpt.img)" = "$gpt_hash" ]

finish
