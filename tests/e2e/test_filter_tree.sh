#!/usr/bin/env bash
# The filter tree over real volumes: `ls` shows the names and sizes that
# mtools and ntfsls show (minus what the default rules hide), an exclusion
# given to the tree leaves exactly that subtree out of a clone, and the
# bytes it excludes decide whether a clone fits its target at all.
source "$(dirname "$0")/lib.sh"
need sfdisk mkfs.fat fsck.fat mcopy mmd mdir mkntfs ntfs-3g ntfsls ntfsfix umount python3
export MTOOLS_SKIP_CHECK=1 LC_ALL=C

# "SIZE NAME" (folders "DIR NAME/") per entry of a folder, sorted by name.
# From the CLI: ls output; from mtools: mdir output; from ntfs-3g: ntfsls.
from_ls() { sed -E 's/^ *(<DIR>|[0-9]+)  (.*)$/\1 \2/; s/^<DIR> /DIR /' | sort -k2; }
from_mdir() {
  python3 -c '
import re, sys
for line in sys.stdin:
    m = re.match(r"^(.{8}) (.{3}) +(<DIR>|\d+) +\d{4}-\d\d-\d\d +\d\d?:\d\d(?:  (.+)| ?)$", line.rstrip("\n"))
    if not m:
        continue
    base, ext, size, long = m.group(1).strip(), m.group(2).strip(), m.group(3), m.group(4)
    name = long if long else (base + ("." + ext if ext else ""))
    if name in (".", ".."):
        continue
    print(("DIR " + name + "/") if size == "<DIR>" else (size + " " + name))
' | sort -k2
}
from_ntfsls() {  # volume path
  # -l: size, date and name; -F: a folder's name ends with "/".
  ntfsls -l -F -p "$2" "$1" | python3 -c '
import re, sys
for line in sys.stdin:
    m = re.match(r"^ *(\d+) \w{3} +\d+ \d\d:\d\d \d{4} (.+)$", line.rstrip("\n"))
    if not m or m.group(2) in ("./", "../"):
        continue
    size, name = m.groups()
    print(("DIR " + name) if name.endswith("/") else (size + " " + name))
' | sort -k2
}

# The profile Temp folder and the root's page file, which mdir and ntfsls
# list and ls never does.
drop_temp() { grep -v -x -e 'DIR Temp/' -e '[0-9]* pagefile.sys' || true; }

# --- a disk with a FAT16 and an NTFS partition ------------------------------------
truncate -s 80M disk.img
sfdisk -q disk.img <<'T'
label: dos
start=2048, size=61440, type=6
start=63488, size=98304, type=7
T
truncate -s $((61440 * 512)) fat.vol
mkfs.fat -F 16 -n FILTER16 -h 2048 fat.vol >/dev/null
truncate -s $((98304 * 512)) ntfs.vol
mkntfs -F -Q -q -p 63488 -H 255 -S 63 -L FILTERNT ntfs.vol >/dev/null 2>&1

mkdir -p stage
( cd stage
  mkdir -p Docs/Private/Deeper "Users/Ann/AppData/Local/Temp" Temp Many
  head -c 3000 /dev/urandom >README.TXT
  head -c 12345 /dev/urandom >"Long File Name.dat"
  head -c 5000 /dev/urandom >pagefile.sys
  head -c 4000 /dev/urandom >Docs/notes.txt
  head -c 600 /dev/urandom >Docs/Private/secret.txt
  head -c 7000 /dev/urandom >Docs/Private/Deeper/x.bin
  : >Docs/empty.txt
  head -c 3000 /dev/urandom >Users/Ann/AppData/Local/Temp/t.tmp
  head -c 100 /dev/urandom >Users/Ann/AppData/Local/keep.txt
  head -c 50 /dev/urandom >Temp/kept.tmp
  for i in $(seq 1 30); do head -c $((i * 41)) /dev/urandom >"Many/entry number $i.txt"; done )
docs_private=$((600 + 7000))
docs_total=$((4000 + docs_private))

# FAT: mcopy the staged tree in.
mcopy -s -i fat.vol stage/* ::/
# NTFS: through an ntfs-3g mount.
mkdir -p fill
ntfs-3g ntfs.vol fill
cp -r stage/. fill/
umount fill
dd if=fat.vol of=disk.img bs=512 seek=2048 conv=notrunc status=none
dd if=ntfs.vol of=disk.img bs=512 seek=63488 conv=notrunc status=none
disk_hash=$(hash disk.img)

# --- ls against mdir and ntfsls --------------------------------------------------
for folder in / /Docs /Docs/Private /Many /Users/Ann/AppData/Local; do
  "$CLI" ls disk.img "1:$folder" >ls.out
  check "FAT ls $folder: same names and sizes as mdir" \
    diff <(from_ls <ls.out | drop_temp) <(mdir -a -i fat.vol "::$folder" | from_mdir | drop_temp)
  "$CLI" ls disk.img "2:$folder" >ls.out
  check "NTFS ls $folder: same names and sizes as ntfsls" \
    diff <(from_ls <ls.out | drop_temp) <(from_ntfsls ntfs.vol "$folder" | drop_temp)
done
# The profile Temp folder is never offered; a Temp folder elsewhere is.
for n in 1 2; do
  check "partition $n: \\Users\\Ann\\AppData\\Local\\Temp hidden" \
    bash -c "! '$CLI' ls disk.img $n:/Users/Ann/AppData/Local | grep -q 'Temp/'"
  check "partition $n: \\Temp shown" bash -c "'$CLI' ls disk.img $n:/ | grep -q -x ' *<DIR>  Temp/'"
  # Without a letter the root rules hold all the same.
  check "partition $n: \\pagefile.sys hidden on a drive without a letter" \
    bash -c "! '$CLI' ls disk.img $n:/ | grep -q 'pagefile.sys'"
  "$CLI" ls disk.img "$n:/Users/Ann/AppData/Local/Temp" >/dev/null 2>&1 && rc=0 || rc=$?
  check "partition $n: ls of the hidden folder is refused" [ "$rc" -eq 3 ]
  "$CLI" ls disk.img "$n:/Docs" --sizes >ls.out
  check "partition $n: --sizes gives \\Docs\\Private its total" grep -q -x " *$docs_private  Private/" ls.out
  "$CLI" ls disk.img "$n:/" --sizes >ls.out
  check "partition $n: --sizes gives \\Docs its total" grep -q -x " *$docs_total  Docs/" ls.out
  "$CLI" ls disk.img "$n:/Docs" --exclude "$n:/Docs/Private" >ls.out
  check "partition $n: ls marks an excluded folder" grep -q -x ' *<DIR>  Private/  (excluded)' ls.out
done

# --- an exclusion through the tree leaves exactly that subtree out ---------------
# Given without a trailing slash: the tree knows Private is a folder.
rm -f t.img
"$CLI" clone disk.img t.img --target-size 80M --yes --quiet --results "$WORK/res" \
  --exclude 1:/Docs/Private --exclude 2:/Docs/Private >out.txt 2>&1 && rc=0 || rc=$?
check "clone with exclusions exits 0" [ "$rc" -eq 0 ]
[ "$rc" -eq 0 ] || cat out.txt >&2
read -r s1 n1 _ < <(sfdisk_part t.img 1)
read -r s2 n2 _ < <(sfdisk_part t.img 2)
extract() { dd if="$1" of="$4" bs=1M iflag=skip_bytes,count_bytes skip=$(($2 * 512)) count=$(($3 * 512)) status=none; }
extract t.img "$s1" "$n1" tfat.vol
extract t.img "$s2" "$n2" tntfs.vol
check "target FAT checks clean" bash -c "fsck.fat -n tfat.vol >/dev/null 2>&1"
check "target NTFS checks clean" bash -c "ntfsfix -n tntfs.vol >/dev/null 2>&1"

# What the source holds, as paths with sizes, minus the default rules'
# profile Temp and page file and minus the excluded subtree.
expected() {
  ( cd stage && find . -mindepth 1 \( -type d -printf 'DIR %P/\n' \) -o \( -type f -printf '%s %P\n' \) ) |
    grep -v -e 'Users/Ann/AppData/Local/Temp/' -e 'Docs/Private/' -e '^[0-9]* pagefile.sys$' | sort -k2
}
mkdir -p fatout
mcopy -s -n -m -i tfat.vol '::/*' fatout/
check "FAT clone: the tree less \\Docs\\Private, the profile Temp and the page file" \
  diff <(expected) <(cd fatout && find . -mindepth 1 \( -type d -printf 'DIR %P/\n' \) -o \( -type f -printf '%s %P\n' \) | sort -k2)
check "FAT clone: kept files' bytes equal" diff -r -x Private -x Temp -x pagefile.sys stage fatout
check "FAT clone: \\Temp kept" diff -r stage/Temp fatout/Temp
mkdir -p ro
ntfs-3g -o ro tntfs.vol ro
CLEANUPS+=("umount '$WORK/ro' 2>/dev/null")
check "NTFS clone: the tree less \\Docs\\Private, the profile Temp and the page file" \
  diff <(expected) <(cd ro && find . -mindepth 1 \( -type d -printf 'DIR %P/\n' \) -o \( -type f -printf '%s %P\n' \) | sort -k2)
check "NTFS clone: kept files' bytes equal" diff -r -x Private -x Temp stage/Docs ro/Docs
check "NTFS clone: \\Temp kept" diff -r stage/Temp ro/Temp
umount ro
check "source unchanged" [ "$(hash disk.img)" = "$disk_hash" ]

# --- the excluded bytes decide whether a clone fits ------------------------------
# A FAT32 partition of 200 MiB that is mostly one big folder.
truncate -s 220M big.img
sfdisk -q big.img <<'T'
label: dos
start=2048, size=409600, type=c
T
truncate -s $((409600 * 512)) big.vol
mkfs.fat -F 32 -n BIGFAT -h 2048 big.vol >/dev/null
head -c $((150 << 20)) /dev/urandom >stage/huge.bin
mmd -i big.vol ::/Bulk ::/Keep
mcopy -i big.vol stage/huge.bin ::/Bulk/
mcopy -i big.vol stage/README.TXT stage/Docs/notes.txt ::/Keep/
dd if=big.vol of=big.img bs=512 seek=2048 conv=notrunc status=none
big_hash=$(hash big.img)

truncate -s 100M small.img
small_hash=$(hash small.img)
"$CLI" plan big.img small.img >plan.out && rc=0 || rc=$?
check "plan: 150 MiB of files do not fit 100 MiB" [ "$rc" -eq 3 ]
check "plan: says the data is too big" grep -q 'Not ready: The data is too big' plan.out
"$CLI" clone big.img small.img --yes --quiet --results "$WORK/res" >out.txt 2>&1 && rc=0 || rc=$?
check "clone refused before writing" [ "$rc" -eq 3 ]
check "refusal names the size" grep -q 'too big' out.txt
check "refused target untouched" [ "$(hash small.img)" = "$small_hash" ]

"$CLI" plan big.img small.img --exclude 1:/Bulk/ >plan.out && rc=0 || rc=$?
check "plan with \\Bulk excluded: ready" [ "$rc" -eq 0 ]
# The selected column: what the file system holds less the excluded bytes.
selected=$(awk '/^Source/ { s = 1 } /^Target/ { s = 0 } s && $1 == 1 && $4 == "FAT32" { print $5, $6 }' plan.out)
check "plan shows under 1 MB selected on partition 1 (got '$selected')" \
  bash -c "[[ '$selected' =~ ^[0-9.]+\ (KB|Bytes?)$ ]]"
"$CLI" clone big.img small.img --yes --quiet --results "$WORK/res" --exclude 1:/Bulk/ >out.txt 2>&1 && rc=0 || rc=$?
check "clone with \\Bulk excluded exits 0" [ "$rc" -eq 0 ]
[ "$rc" -eq 0 ] || cat out.txt >&2
read -r s n _ < <(sfdisk_part small.img 1)
extract small.img "$s" "$n" small.vol
check "small target checks clean" bash -c "fsck.fat -n small.vol >/dev/null 2>&1"
check "small target: \\Bulk gone, \\Keep whole" \
  diff <(printf '%s\n' ::/Keep/ ::/Keep/README.TXT ::/Keep/notes.txt) <(mdir -/ -b -i small.vol ::/ | sort)
mkdir -p keep
mcopy -n -i small.vol ::/Keep/README.TXT ::/Keep/notes.txt keep/
check "small target: kept bytes equal" bash -c "cmp stage/README.TXT keep/README.TXT && cmp stage/Docs/notes.txt keep/notes.txt"
check "big source unchanged" [ "$(hash big.img)" = "$big_hash" ]

finish
