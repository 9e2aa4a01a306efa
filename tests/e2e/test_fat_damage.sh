#!/usr/bin/env bash
# FAT16 and FAT32 sources made by mkfs.fat and mtools, then damaged by hand:
# long-name entries whose sequence number is broken (Windows and fsck.fat
# ignore them and keep the short name; so must the clone, with a warning),
# and folders whose first cluster leads back to themselves, their parent or
# the root (left out as damage, with errors; the clone must end). The
# target is judged by fsck.fat -n and by mtools.
source "$(dirname "$0")/lib.sh"
need sfdisk mkfs.fat fsck.fat mcopy mmd mdir python3 timeout iconv cmp
export MTOOLS_SKIP_CHECK=1

# Finds the short entry NAME11 (not a long-name entry) on a volume image:
# "offset" prints its byte offset, "cluster" its first cluster; "set
# CLUSTER" points it at another first cluster; "lfn1 BYTE" sets the
# sequence byte of the long-name entry right in front of it. The names
# used here are unique on their volumes.
cat >entry.py <<'PY'
import mmap, struct, sys
path, name, what = sys.argv[1], sys.argv[2].encode(), sys.argv[3]
with open(path, 'r+b') as f:
    d = mmap.mmap(f.fileno(), 0)
    hits = [o for o in range(0, len(d), 32) if d[o:o + 11] == name and d[o + 11] != 0x0F and d[o] != 0xE5]
    if len(hits) != 1:
        sys.exit('%d entries named %r' % (len(hits), name))
    o = hits[0]
    if what == 'offset':
        print(o)
    elif what == 'cluster':
        print(struct.unpack_from('<H', d, o + 26)[0] | struct.unpack_from('<H', d, o + 20)[0] << 16)
    elif what == 'set':
        c = int(sys.argv[4])
        struct.pack_into('<HH', d, o + 26, c & 0xFFFF, 0)
        struct.pack_into('<H', d, o + 20, c >> 16)
    elif what == 'lfn1':
        if d[o - 32 + 11] != 0x0F or d[o - 32] & 0x3F != 1:
            sys.exit('no long-name entry 1 in front of %r' % name)
        d[o - 32] = int(sys.argv[4], 0)
PY
entry() { python3 entry.py "$@"; }

# fsck.fat -n finds nothing: exit 0 and no line besides its banner, the
# unset free-cluster hint and the summary.

not_clean() { ! fsck_clean "$1" 2>/dev/null; }

# The files every volume gets, kept here to compare with.
mkdir files
head -c 7000 /dev/urandom >"files/Long File Name.txt"
head -c 3000 /dev/urandom >"files/Another long name.dat"
head -c 500 /dev/urandom >files/keep.txt
head -c 9000 /dev/urandom >files/deep.bin
head -c 800 /dev/urandom >files/inside.txt

make_volume() {  # file sectors width [sectors-per-cluster]
  local file=$1 sectors=$2 width=$3 cluster=${4:-}
  truncate -s $((sectors * 512)) "$file"
  mkfs.fat -F "$width" -n DAMAGED -h 2048 ${cluster:+-s "$cluster"} "$file" >/dev/null
  local m=(-i "$file")
  mcopy "${m[@]}" "files/Long File Name.txt" files/keep.txt ::/
  mmd "${m[@]}" ::/Docs ::/Docs/Inner ::/Docs/Inner/Root ::/Loops ::/Loops/Self ::/Loops/Self/Again ::/Loops/Up \
    ::/Loops/Up/Deeper ::/Loops/Up/Deeper/Back ::/Loops/Fine
  mcopy "${m[@]}" "files/Another long name.dat" ::/Docs/
  mcopy "${m[@]}" files/deep.bin ::/Docs/Inner/
  mcopy "${m[@]}" files/inside.txt ::/Loops/Fine/
}

disk() {  # volume disk: an MBR disk with the volume as its partition 1 at 2048
  local sectors=$(($(stat -c %s "$1") / 512))
  truncate -s $(((2048 + sectors) * 512 + 1048576)) "$2"
  printf 'label: dos\nstart=2048, size=%d, type=%s\n' "$sectors" "$3" | sfdisk -q "$2"
  dd if="$1" of="$2" bs=512 seek=2048 conv=notrunc status=none
}

clone() {  # source target expected-exit
  rm -rf res "$2"
  timeout 300 "$CLI" clone "$1" "$2" --target-size 96M --yes --quiet --results "$WORK/res" >out.txt 2>&1 && rc=0 ||
    rc=$?
  check "$1: the clone ends (exit $rc, $3 expected)" [ "$rc" -eq "$3" ]
  [ "$rc" -eq "$3" ] || { cat out.txt >&2; iconv -f UTF-16 -t UTF-8 res/Duplikator2_result*/Log.TXT 2>/dev/null | tail -20 >&2 || true; }
}

target_volume() {  # disk volume-file
  read -r s n _ < <(sfdisk_part "$1" 1)
  dd if="$1" of="$2" bs=512 skip="$s" count="$n" status=none
}

same_file() {  # image mtools-path local-file
  rm -f got.bin
  mcopy -n -i "$1" "$2" got.bin && cmp -s got.bin "$3"
}

for width in 16 32; do
  if [ $width = 16 ]; then sectors=65536 type=6 spc=; else sectors=131072 type=c spc=1; fi

  # --- orphaned long-name entries -----------------------------------------
  make_volume orphan$width.vol $sectors $width $spc
  # Sequence 1 of "Long File Name.txt" (two long entries) becomes 5 in the
  # root; in \Docs, "Another long name.dat" loses its sequence 1 likewise.
  entry orphan$width.vol 'LONGFI~1TXT' lfn1 0x05
  entry orphan$width.vol 'ANOTHE~1DAT' lfn1 0x45
  check "FAT$width orphans: fsck.fat sees the damage on the source" not_clean orphan$width.vol
  disk orphan$width.vol orphan$width.img $type
  hash_before=$(hash orphan$width.img)
  clone orphan$width.img t.img 0
  target_volume t.img t.vol
  check "FAT$width orphans: fsck.fat -n finds the target clean" fsck_clean t.vol
  mdir -/ -b -i t.vol ::/ >tree.txt 2>&1 || true
  check "FAT$width orphans: the root file is there by its short name" grep -q -x -F '::/LONGFI~1.TXT' tree.txt
  check "FAT$width orphans: the folder's file too" grep -q -x -F '::/Docs/ANOTHE~1.DAT' tree.txt
  check "FAT$width orphans: no long name survived for them" \
    bash -c "! grep -q -e 'Long File Name' -e 'Another long name' tree.txt"
  check "FAT$width orphans: the root file's bytes" same_file t.vol ::/LONGFI~1.TXT "files/Long File Name.txt"
  check "FAT$width orphans: the folder file's bytes" same_file t.vol ::/Docs/ANOTHE~1.DAT "files/Another long name.dat"
  check "FAT$width orphans: the rest of the tree" same_file t.vol ::/Docs/Inner/deep.bin files/deep.bin
  check "FAT$width orphans: source unchanged" [ "$(hash orphan$width.img)" = "$hash_before" ]

  # --- folders that lead back into their own tree --------------------------
  make_volume loops$width.vol $sectors $width $spc
  # FAT32 keeps its root in a cluster of its own; FAT12/16 name it 0.
  root=0
  [ $width = 32 ] && root=$(od -A n -t u4 -j 44 -N 4 --endian=little loops$width.vol | tr -d ' ')
  entry loops$width.vol 'AGAIN      ' set "$(entry loops$width.vol 'SELF       ' cluster)"   # its parent
  entry loops$width.vol 'BACK       ' set "$(entry loops$width.vol 'LOOPS      ' cluster)"   # an ancestor
  entry loops$width.vol 'ROOT       ' set "$root"                                           # the root
  check "FAT$width loops: fsck.fat sees the damage on the source" not_clean loops$width.vol
  disk loops$width.vol loops$width.img $type
  hash_before=$(hash loops$width.img)

  # The filter tree's sizes walk every folder below one: it must end.
  timeout 60 "$CLI" ls loops$width.img 1:/Loops --sizes >ls.txt 2>&1 && rc=0 || rc=$?
  # It ends, and the looping folders below count as damage: exit 1.
  check "FAT$width loops: ls --sizes ends with the damage reported (exit $rc)" [ "$rc" -eq 1 ]
  check "FAT$width loops: ls lists the folders" bash -c "grep -q 'Self/' ls.txt && grep -q 'Up/' ls.txt"

  clone loops$width.img t.img 1
  iconv -f UTF-16 -t UTF-8 res/Duplikator2_result*/Log.TXT >log.txt 2>/dev/null || true
  for p in '\Loops\Self\Again\' '\Loops\Up\Deeper\Back\' '\Docs\Inner\Root\'; do
    check "FAT$width loops: the log names $p" grep -q -F "** [$p] - FDT fail" log.txt
  done
  check "FAT$width loops: the log says why" grep -q -F '** FDT loop - first cluster' log.txt
  target_volume t.img t.vol
  check "FAT$width loops: fsck.fat -n finds the target clean" fsck_clean t.vol
  mdir -/ -b -i t.vol ::/ >tree.txt 2>&1 || true
  check "FAT$width loops: the looping folders are left out" \
    bash -c "! grep -q -e '/Again' -e '/Back' -e '/Inner/Root' tree.txt"
  check "FAT$width loops: the folders around them stay" bash -c "grep -q -x -F '::/Loops/Self/' tree.txt && \
    grep -q -x -F '::/Loops/Up/Deeper/' tree.txt"
  check "FAT$width loops: the rest of the tree" same_file t.vol ::/Loops/Fine/inside.txt files/inside.txt
  check "FAT$width loops: and its deepest file" same_file t.vol ::/Docs/Inner/deep.bin files/deep.bin
  check "FAT$width loops: source unchanged" [ "$(hash loops$width.img)" = "$hash_before" ]
done

finish
