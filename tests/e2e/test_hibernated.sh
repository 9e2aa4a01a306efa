#!/usr/bin/env bash
# NTFS sources whose \hiberfil.sys holds a stored Windows session (each
# signature Windows writes) are refused before anything is written, with
# the partition, the cause and the fix named; --force clones them without
# the file and the clone checks clean. A zeroed header clones as usual; a
# volume marked dirty gives one warning and is cloned.
source "$(dirname "$0")/lib.sh"
need sfdisk mkntfs ntfs-3g ntfsfix ntfsinfo umount python3 cmp
P2_START=18432
P2_SIZE=98304

# Sets VOLUME_IS_DIRTY in $Volume's $VOLUME_INFORMATION (record 3), in the
# $MFT and in its mirror, which holds records 0-3 too.
cat >dirty.py <<'PY'
import struct, sys
f = open(sys.argv[1], 'r+b')
boot = f.read(512)
bps = struct.unpack_from('<H', boot, 11)[0]
spc = boot[13]
code = struct.unpack_from('<b', boot, 64)[0]
rec = 1 << -code if code < 0 else code * spc * bps
bases = [struct.unpack_from('<Q', boot, at)[0] * spc * bps + 3 * rec for at in (48, 56)]
f.seek(bases[0])
r = bytearray(f.read(rec))
at = struct.unpack_from('<H', r, 20)[0]
while True:
    kind, length = struct.unpack_from('<II', r, at)
    if kind == 0xFFFFFFFF: sys.exit('no $VOLUME_INFORMATION')
    if kind == 0x70: break
    at += length
flags = at + struct.unpack_from('<H', r, at + 20)[0] + 10
if flags % 512 >= 510: sys.exit('flags under an update-sequence slot')
r[flags] |= 1
for base in bases:
    f.seek(base)
    f.write(r)
PY

# The NTFS volume of partition 2: header is a signature or "zero".
make_volume() {  # header
  rm -f ntfs.vol
  truncate -s $((P2_SIZE * 512)) ntfs.vol
  mkntfs -q -F -f -s 512 -c 4096 -p $P2_START -H 255 -S 63 ntfs.vol >/dev/null 2>&1
  mkdir -p m
  ntfs-3g ntfs.vol m
  python3 - "$1" m/hiberfil.sys <<'PY'
import random, sys
head, path = sys.argv[1], sys.argv[2]
rng = random.Random(7)
data = bytearray(rng.randbytes(96 * 1024))
if head == 'zero':
    data[:4096] = bytes(4096)
else:
    data[:4] = head.encode()
open(path, 'wb').write(data)
PY
  mkdir -p m/Docs
  echo "kept text" >m/Docs/a.txt
  head -c 300000 /dev/urandom >m/big.bin
  cp m/Docs/a.txt docs_a.txt
  cp m/big.bin big.bin
  umount m
}

make_disk() {  # image
  rm -f "$1"
  truncate -s 72M "$1"
  printf 'start=2048, size=16384, type=da\nstart=%s, size=%s, type=7\n' $P2_START $P2_SIZE | sfdisk -q "$1" 2>/dev/null
  fill_unknown "$1" 2048 16384 5
  dd if=ntfs.vol of="$1" bs=512 seek=$P2_START conv=notrunc status=none
}

clone() {  # target extra-args... -> rc in $rc, output in out.txt
  local target=$1
  shift
  rm -rf res "$target"
  "$CLI" clone src.img "$target" --target-size 80M --yes --quiet --results "$WORK/res" "$@" >out.txt 2>&1 && rc=0 || rc=$?
}

# The clone's partition 2 checks clean, holds the other files, and holds
# hiberfil.sys or not: target want(yes|no)
judge_target() {
  local what=$1 want=$2
  read -r s z _ < <(sfdisk_part t.img 2)
  part t.img "$s" "$z" >t.vol
  check "$what: the clone's NTFS volume checks clean" ntfsfix_clean t.vol
  ntfs_mount_ro t.vol tm
  check "$what: the other files are there" bash -c "cmp -s tm/Docs/a.txt docs_a.txt && cmp -s tm/big.bin big.bin"
  if [ "$want" = yes ]; then
    check "$what: hiberfil.sys is cloned" cmp -s tm/hiberfil.sys m.hiberfil
  else
    check "$what: hiberfil.sys is left out" bash -c "! ls -a tm | grep -qi '^hiberfil.sys$'"
  fi
  umount tm
}

for sig in hibr HIBR wake WAKE rstr RSTR; do
  make_volume "$sig"
  make_disk src.img
  src_hash=$(hash src.img)
  clone t.img
  check "$sig: refused (exit $rc)" [ "$rc" -eq 3 ]
  check "$sig: the message names partition 2 and the signature" grep -q "partition 2: Windows is hibernated or was shut down with Fast Startup (hiberfil.sys starts with \"$sig\")" out.txt
  check "$sig: the message gives the fix" grep -q 'shut it down fully (Shift + Shut down) or turn off Fast Startup' out.txt
  check "$sig: nothing was written" [ ! -e t.img ]
  check "$sig: no result folder" [ ! -e res ]
  "$CLI" plan src.img --target-size 80M >plan.txt 2>&1 && rc=0 || rc=$?
  check "$sig: plan refuses (exit $rc)" [ "$rc" -eq 3 ]
  check "$sig: plan names the partition" grep -q "^  2: hibernated (\"$sig\"), refused without --force, volume clean$" plan.txt
  check "$sig: plan says nothing of partition 1" bash -c "! grep -q '^  1: ' plan.txt"
  check "$sig: source unchanged" [ "$(hash src.img)" = "$src_hash" ]
done

# ntfs-3g, the independent reader, sees the same hibernated volume (it
# knows the "hibr" signature only) and falls back to a read-only mount.
for sig in hibr HIBR; do
  make_volume "$sig"
  ntfs-3g ntfs.vol m >ntfs3g.txt 2>&1 || fail "ntfs-3g cannot mount the $sig volume: $(cat ntfs3g.txt)"
  check "$sig: ntfs-3g finds Windows hibernated" grep -q 'Windows is hibernated' ntfs3g.txt
  check "$sig: ntfs-3g mounts it read-only" bash -c "grep ' $WORK/m ' /proc/mounts | grep -q ' ro,'"
  umount m
done

for sig in hibr WAKE; do
  make_volume "$sig"
  make_disk src.img
  src_hash=$(hash src.img)
  "$CLI" plan src.img --target-size 80M --force >plan.txt 2>&1 && rc=0 || rc=$?
  check "$sig --force: plan is ready (exit $rc)" [ "$rc" -eq 0 ]
  check "$sig --force: plan says the file is left out" grep -q "^  2: hibernated (\"$sig\"), hiberfil.sys left out, volume clean$" plan.txt
  clone t.img --force
  check "$sig --force: completed (exit $rc)" [ "$rc" -eq 0 ]
  check "$sig --force: says the file is left out" grep -q "partition 2: .*--force: hiberfil.sys is left out" out.txt
  judge_target "$sig --force" no
  check "$sig --force: source unchanged" [ "$(hash src.img)" = "$src_hash" ]
done

# Leaving the file out by hand is as good as --force.
clone t.img --exclude 2:/hiberfil.sys
check "WAKE, hiberfil.sys excluded: completed (exit $rc)" [ "$rc" -eq 0 ]
judge_target "WAKE, hiberfil.sys excluded" no

# A cleared header: no session, cloned as it is.
make_volume zero
make_disk src.img
mkdir -p m && ntfs-3g -o ro ntfs.vol m && cp m/hiberfil.sys m.hiberfil && umount m
"$CLI" plan src.img --target-size 80M >plan.txt 2>&1 && rc=0 || rc=$?
check "zeroed: plan is ready (exit $rc)" [ "$rc" -eq 0 ]
check "zeroed: plan line" grep -q '^  2: no stored Windows session, volume clean$' plan.txt
clone t.img
check "zeroed: completed (exit $rc)" [ "$rc" -eq 0 ]
check "zeroed: no warning" bash -c "! grep -q 'duplikator2-cli:' out.txt"
judge_target "zeroed" yes

# The dirty flag set by a byte edit, confirmed by ntfsinfo.
python3 dirty.py ntfs.vol
check "dirty: ntfsinfo sees the flag" bash -c "ntfsinfo -f -m ntfs.vol 2>/dev/null | grep -q 'Volume Flags: 0x0001 DIRTY'"
make_disk src.img
"$CLI" plan src.img --target-size 80M >plan.txt 2>&1 && rc=0 || rc=$?
check "dirty: plan is ready (exit $rc)" [ "$rc" -eq 0 ]
check "dirty: plan line" grep -q '^  2: no stored Windows session, volume marked dirty$' plan.txt
clone t.img
check "dirty: completed (exit $rc)" [ "$rc" -eq 0 ]
check "dirty: one warning line" [ "$(grep -c 'warning: partition 2: the NTFS volume is marked dirty' out.txt)" -eq 1 ]
judge_target "dirty" yes

finish
