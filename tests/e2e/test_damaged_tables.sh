#!/usr/bin/env bash
# Sources whose partition table is damaged: a GPT whose primary copy is
# broken but whose backup is whole, a GPT broken in both copies, and an
# extended partition chain that links back to an earlier record.
source "$(dirname "$0")/lib.sh"
need sfdisk sgdisk python3

# Flips one byte of an image in place: image byte-offset
flip() {
  python3 - "$1" "$2" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(int(sys.argv[2]))
    b = f.read(1)[0]
    f.seek(int(sys.argv[2]))
    f.write(bytes([b ^ 0xFF]))
PY
}

# --- GPT: primary header damaged, backup whole ---------------------------
truncate -s 64M gpt.img
sgdisk -n 1:2048:+8M -t 1:8300 -n 2:0:+16M -t 2:8300 gpt.img >/dev/null
for n in 1 2; do read -r s e < <(sgdisk_part gpt.img $n); eval "g${n}s=$s g${n}e=$e"; done
fill_unknown gpt.img "$g1s" $((g1e - g1s + 1)) 21
fill_unknown gpt.img "$g2s" $((g2e - g2s + 1)) 22
flip gpt.img $((512 + 40))  # FirstUsableLBA: the header CRC no longer matches
check "primary GPT header is damaged" bash -c "sgdisk -v gpt.img 2>&1 | grep -qi 'main GPT header.*\(corrupt\|invalid\)\|Caution: invalid main GPT header'"
gpt_hash=$(hash gpt.img)

"$CLI" clone gpt.img t.img --target-size 64M --yes --quiet --results "$WORK" >out.txt 2>err.txt && rc=0 || rc=$?
check "backup GPT: clone exits 0 ($rc)" [ "$rc" -eq 0 ]
check "backup GPT: the damage is named" grep -q 'Primary GPT damaged, backup GPT used' err.txt
check "backup GPT: sgdisk finds no problems on the target" bash -c "sgdisk -v t.img | grep -q 'No problems found'"
for n in 1 2; do
  read -r s e < <(sgdisk_part t.img $n)
  src=$(eval echo "\$g${n}s")
  cnt=$(($(eval echo "\$g${n}e") - src + 1))
  check "backup GPT: partition $n holds the source's bytes" cmp -s <(part gpt.img "$src" "$cnt") <(part t.img "$s" "$cnt")
done
check "backup GPT: source unchanged" [ "$(hash gpt.img)" = "$gpt_hash" ]

# --- GPT: both copies damaged --------------------------------------------
cp gpt.img both.img
flip both.img $(( (64 * 2048 - 1) * 512 + 40 ))
rm -f t2.img
"$CLI" clone both.img t2.img --target-size 64M --yes --quiet --results "$WORK" >out.txt 2>err.txt && rc=0 || rc=$?
check "no GPT copy: clone refused ($rc)" [ "$rc" -eq 3 ]
check "no GPT copy: the damage is named" grep -q 'cannot clone both.img: Primary and backup GPT damaged' err.txt
check "no GPT copy: no target created" [ ! -e t2.img ]

# --- MBR: the last extended boot record links back to the first ---------
truncate -s 64M mbr.img
sfdisk -q mbr.img <<'T'
label: dos
start=2048, size=8192, type=83
start=12288, size=100000, type=5
start=14336, size=8192, type=83
start=24576, size=8192, type=83
start=36864, size=8192, type=83
T
fill_unknown mbr.img 2048 8192 31
fill_unknown mbr.img 14336 8192 32
fill_unknown mbr.img 24576 8192 33
fill_unknown mbr.img 36864 8192 34
# sfdisk puts each extended boot record 2048 sectors in front of its
# partition; the third (34816) gets a link back to the second (22528, that
# is 10240 sectors into the container).
python3 - mbr.img <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    f.seek(34816 * 512 + 446 + 16)
    f.write(struct.pack("<B3xB3xII", 0, 5, 10240, 8192))
PY
mbr_hash=$(hash mbr.img)
"$CLI" clone mbr.img t3.img --target-size 64M --yes --quiet --results "$WORK" >out.txt 2>err.txt && rc=0 || rc=$?
check "looping chain: clone exits 0 ($rc)" [ "$rc" -eq 0 ]
check "looping chain: the damage is named" grep -q 'Extended partition chain links back' err.txt
check "looping chain: sfdisk verifies the target" sfdisk -q --verify t3.img
check "looping chain: every partition up to the loop is cloned" \
  [ "$(sfdisk -d t3.img | grep -c 'type=83')" -eq 4 ]
# On the target the first three are primaries, the fourth is logical (5).
set -- 1 2 3 5
for src in 2048 14336 24576 36864; do
  n=$1
  shift
  read -r start sz type < <(sfdisk_part t3.img $n)
  check "looping chain: partition $n holds the source's bytes" cmp -s <(part mbr.img $src 8192) <(part t3.img "$start" 8192)
done
check "looping chain: source unchanged" [ "$(hash mbr.img)" = "$mbr_hash" ]

# --- MBR: one damaged entry in sector 0 -----------------------------------
# Entry 2's status byte is neither 0 nor 0x80: the entry is left out, named,
# and the good partitions around it are cloned.
truncate -s 64M bad.img
sfdisk -q bad.img <<'T'
label: dos
start=2048, size=8192, type=83
start=12288, size=8192, type=83
start=22528, size=8192, type=83
T
fill_unknown bad.img 2048 8192 41
fill_unknown bad.img 12288 8192 42
fill_unknown bad.img 22528 8192 43
printf '\x13' | dd of=bad.img bs=1 seek=$((446 + 16)) conv=notrunc status=none
bad_hash=$(hash bad.img)
"$CLI" clone bad.img t4.img --target-size 64M --yes --quiet --results "$WORK" >out.txt 2>err.txt && rc=0 || rc=$?
check "damaged entry: clone exits 0 ($rc)" [ "$rc" -eq 0 ]
check "damaged entry: the entry is named" grep -q 'source bad.img: Partition table entry 2 damaged, left out' err.txt
check "damaged entry: sfdisk verifies the target" sfdisk -q --verify t4.img
check "damaged entry: the two good partitions are cloned" [ "$(sfdisk -d t4.img | grep -c 'type=83')" -eq 2 ]
set -- 1 2
for src in 2048 22528; do
  n=$1
  shift
  read -r start sz type < <(sfdisk_part t4.img $n)
  check "damaged entry: partition $n holds the source's bytes" cmp -s <(part bad.img $src 8192) <(part t4.img "$start" 8192)
done
check "damaged entry: source unchanged" [ "$(hash bad.img)" = "$bad_hash" ]

finish
