#!/usr/bin/env bash
# Partitions without a boot signature (ext4, swap) are copied whole, on MBR
# and GPT sources cloned onto a smaller target; only the Microsoft reserved
# partition is left uncopied.
source "$(dirname "$0")/lib.sh"
need sfdisk sgdisk mkfs.ext4 e2fsck debugfs mkswap blkid mkfs.fat python3

# An ext4 volume with a few files, built apart and placed into the image.
mkdir -p tree/docs
head -c 300000 /dev/urandom >tree/docs/report.bin
echo "hello from ext4" >tree/hello.txt
truncate -s 24M ext4.part
mkfs.ext4 -q -F -L LINUX -d tree ext4.part
truncate -s 8M swap.part
mkswap -L SWAPSPACE swap.part >/dev/null
swap_uuid=$(blkid -o value -s UUID swap.part)

place() { dd if="$1" of="$2" bs=512 seek="$3" conv=notrunc status=none; }
sectors() { echo $(($(stat -c %s "$1") / 512)); }

# Judges one copied partition: image start.
judge_ext4() {  # what image start
  part "$2" "$3" "$(sectors ext4.part)" >e.part
  check "$1: ext4 checks clean" bash -c "e2fsck -fn e.part >/dev/null 2>&1"
  check "$1: ext4 file read back" bash -c "debugfs -R 'cat /docs/report.bin' e.part 2>/dev/null | cmp -s - tree/docs/report.bin"
  check "$1: ext4 label kept" [ "$(blkid -o value -s LABEL e.part)" = LINUX ]
}
judge_swap() {  # what image start
  part "$2" "$3" "$(sectors swap.part)" >s.part
  check "$1: swap signature and identity kept" \
    [ "$(blkid -o value -s TYPE s.part) $(blkid -o value -s UUID s.part)" = "swap $swap_uuid" ]
}

# --- MBR: FAT16 data, ext4, swap -------------------------------------------
truncate -s 160M mbr.img
sfdisk -q mbr.img <<'T'
label: dos
start=2048, size=131072, type=6
start=133120, size=49152, type=83
start=182272, size=16384, type=82
T
truncate -s $((131072 * 512)) fat.part
mkfs.fat -F 16 -n DATA fat.part >/dev/null
place fat.part mbr.img 2048
place ext4.part mbr.img 133120
place swap.part mbr.img 182272
mbr_hash=$(hash mbr.img)

"$CLI" plan mbr.img t.img --target-size 96M >plan.txt 2>&1 || true
check "MBR plan copies the ext4 and swap partitions whole" bash -c \
  "grep -q -E '^ +2 +133120 +49152 +unknown .* 24.00 MB *\$' plan.txt && grep -q -E '^ +3 +182272 +16384 +unknown .* 8.00 MB *\$' plan.txt"
rm -f t.img
"$CLI" clone mbr.img t.img --target-size 96M --yes --quiet --results "$WORK" >out.txt 2>&1 && rc=0 || rc=$?
check "MBR -> 96M exits 0" [ "$rc" -eq 0 ]
[ "$rc" -eq 0 ] || cat out.txt >&2
check "MBR -> 96M: sfdisk verifies the table" sfdisk -q --verify t.img
read -r s2 z2 t2 < <(sfdisk_part t.img 2)
read -r s3 z3 t3 < <(sfdisk_part t.img 3)
check "MBR -> 96M: ext4 partition keeps its size" [ "$z2" -ge 49152 ]
check "MBR -> 96M: swap partition keeps its size" [ "$z3" -ge 16384 ]
judge_ext4 "MBR -> 96M" t.img "$s2"
judge_swap "MBR -> 96M" t.img "$s3"
check "MBR source unchanged" [ "$(hash mbr.img)" = "$mbr_hash" ]

# --- GPT: Microsoft reserved, ext4, swap -----------------------------------
truncate -s 160M gpt.img
sgdisk -n 1:2048:+16M -t 1:0C01 -n 2:0:+64M -t 2:0700 -n 3:0:+24M -t 3:8300 -n 4:0:+8M -t 4:8200 gpt.img >/dev/null
for n in 1 2 3 4; do read -r s e < <(sgdisk_part gpt.img $n); eval "g${n}s=$s g${n}e=$e"; done
# The reserved partition holds bytes without a signature; they must not travel.
head -c $(((g1e - g1s + 1) * 512)) /dev/urandom >msr.part
place msr.part gpt.img "$g1s"
truncate -s 64M fat2.part
mkfs.fat -F 16 -n DATA2 fat2.part >/dev/null
place fat2.part gpt.img "$g2s"
place ext4.part gpt.img "$g3s"
place swap.part gpt.img "$g4s"
gpt_hash=$(hash gpt.img)

rm -f t.img
"$CLI" clone gpt.img t.img --target-size 96M --yes --quiet --results "$WORK" >out.txt 2>&1 && rc=0 || rc=$?
check "GPT -> 96M exits 0" [ "$rc" -eq 0 ]
[ "$rc" -eq 0 ] || cat out.txt >&2
check "GPT -> 96M: sgdisk verifies the table" bash -c "sgdisk -v t.img | grep -q 'No problems found'"
read -r t1s t1e < <(sgdisk_part t.img 1)
read -r t3s t3e < <(sgdisk_part t.img 3)
read -r t4s t4e < <(sgdisk_part t.img 4)
part gpt.img "$g1s" 2048 >msr.src
part t.img "$t1s" 2048 >msr.dst
check "GPT -> 96M: reserved partition's bytes not copied" bash -c "! cmp -s msr.src msr.dst"
judge_ext4 "GPT -> 96M" t.img "$t3s"
judge_swap "GPT -> 96M" t.img "$t4s"
check "GPT source unchanged" [ "$(hash gpt.img)" = "$gpt_hash" ]

finish
