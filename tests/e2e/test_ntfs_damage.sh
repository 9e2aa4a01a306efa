#!/usr/bin/env bash
# NTFS folders whose index lists the folder itself or a folder above it: the
# clone leaves that entry out with an error, raises the file-system problem
# (exit 1, details file kept), ends, and the target's tree is finite and
# checks clean.
source "$(dirname "$0")/lib.sh"
need sfdisk mkntfs ntfs-3g ntfsfix ntfsls python3 timeout
START=2048

# Points the index entry of folder PARENT/NAME at record TARGET (its own
# number or an ancestor's), keeping the key: a folder that lists itself.
cat >relink.py <<'PY'
import struct, sys
vol, folder, name, target = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
f = open(vol, 'r+b')
boot = f.read(512)
bps = struct.unpack_from('<H', boot, 11)[0]
spc = boot[13]
code = struct.unpack_from('<b', boot, 64)[0]
rec = 1 << -code if code < 0 else code * spc * bps
mft = struct.unpack_from('<Q', boot, 48)[0] * spc * bps

def record(n):
    f.seek(mft + n * rec)
    r = bytearray(f.read(rec))
    usa, count = struct.unpack_from('<HH', r, 4)
    for i in range(1, count):  # undo the update-sequence fix-ups
        r[i * 512 - 2:i * 512] = r[usa + 2 * i:usa + 2 * i + 2]
    return r

def store(n, r):
    usa, count = struct.unpack_from('<HH', r, 4)
    for i in range(1, count):
        r[usa + 2 * i:usa + 2 * i + 2] = r[i * 512 - 2:i * 512]
        r[i * 512 - 2:i * 512] = r[usa:usa + 2]
    f.seek(mft + n * rec)
    f.write(r)

sequence = struct.unpack_from('<H', record(target), 16)[0]
r = record(folder)
at = struct.unpack_from('<H', r, 20)[0]
while True:
    kind, length = struct.unpack_from('<II', r, at)
    if kind == 0xFFFFFFFF: sys.exit('no index root')
    if kind == 0x90: break
    at += length
value = at + struct.unpack_from('<H', r, at + 20)[0]
entry = value + 16 + struct.unpack_from('<I', r, value + 16)[0]
while True:
    length, keylen, flags = struct.unpack_from('<HHI', r, entry + 8)
    if flags & 2: sys.exit('entry not found in the index root')
    key = r[entry + 16:entry + 16 + keylen]
    if key[66:66 + 2 * key[64]].decode('utf-16-le') == name:
        struct.pack_into('<Q', r, entry, target | sequence << 48)
        store(folder, r)
        sys.exit(0)
    entry += length
PY

make_source() {  # image: partition 1 holds an NTFS volume with \A\B\x.txt and \A\B\keep.txt
  truncate -s 64M ntfs.vol
  mkntfs -q -F -f -s 512 -c 4096 ntfs.vol >/dev/null 2>&1
  mkdir -p m
  ntfs-3g ntfs.vol m
  mkdir -p m/A/B
  echo loop >m/A/B/x.txt
  echo kept >m/A/B/keep.txt
  echo top >m/top.txt
  A=$(stat -c %i m/A)
  B=$(stat -c %i m/A/B)
  umount m
  truncate -s 80M "$1"
  echo "start=2048, size=131072, type=7" | sfdisk -q "$1" 2>/dev/null
}

for variant in itself ancestor; do
  make_source src.img
  if [ $variant = itself ]; then target=$B; else target=$A; fi
  python3 relink.py ntfs.vol "$B" x.txt "$target"
  dd if=ntfs.vol of=src.img bs=512 seek=$START conv=notrunc status=none
  src_hash=$(hash src.img)
  rm -rf res t.img
  timeout 300 "$CLI" clone src.img t.img --target-size 80M --yes --quiet --results "$WORK/res" >out.txt 2>&1 && rc=0 || rc=$?
  check "$variant: the clone ends with errors (exit $rc)" [ "$rc" -eq 1 ]
  iconv -f UTF-16 -t UTF-8 res/Duplikator2_result*/Log.TXT >log.txt 2>/dev/null || true
  check "$variant: the log names the looping entry" grep -q 'x.txt.*folder listed inside itself' log.txt
  check "$variant: details file kept" bash -c "ls res/Duplikator2_result*/Duplikator2.VDM >/dev/null"
  read -r s z _ < <(sfdisk_part t.img 1)
  part t.img "$s" "$z" >t.vol
  check "$variant: target checks clean" bash -c "ntfsfix -n t.vol >/dev/null 2>&1"
  timeout 60 ntfsls -R -p / t.vol >listing.txt 2>/dev/null && lrc=0 || lrc=$?
  # "/A/B:" headers and names below them -> full paths.
  awk '/:$/ { d = substr($0, 1, length($0) - 1); if (d == "/") d = ""; next }
       NF && $0 != "." && $0 != ".." { print d "/" $0 }' listing.txt >tree.txt
  check "$variant: the target's tree is finite ($lrc)" [ "$lrc" -eq 0 ]
  check "$variant: the rest of the folder is kept" bash -c "grep -q '/A/B/keep.txt' tree.txt && grep -q '/top.txt' tree.txt"
  check "$variant: no folder inside itself" bash -c "! grep -q '/A/B/x.txt' tree.txt"
  check "$variant: source unchanged" [ "$(hash src.img)" = "$src_hash" ]
done

finish
