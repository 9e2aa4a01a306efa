#!/usr/bin/env bash
# Whole-disk clones of partitions the engine copies sector by sector
# (unknown file systems, exFAT), MBR and GPT, onto smaller and larger
# targets; refusals before anything is written; a target that stops
# accepting writes.
source "$(dirname "$0")/lib.sh"
need sfdisk sgdisk mkfs.exfat fsck.exfat python3

# --- sources -------------------------------------------------------------
truncate -s 128M mbr.img
# Four primaries: unknown, exFAT, no boot signature, unknown.
sfdisk -q mbr.img <<'T'
label: dos
start=2048, size=32768, type=83
start=36864, size=49152, type=7
start=88064, size=16384, type=83
start=106496, size=32768, type=83
T
fill_unknown mbr.img 2048 32768 1
# mkfs.exfat formats a file from its start: build the volume apart and place it.
truncate -s $((49152 * 512)) exfat.part
mkfs.exfat -L DATA exfat.part >/dev/null
dd if=exfat.part of=mbr.img bs=512 seek=36864 conv=notrunc status=none
fill_unknown mbr.img 106496 32768 4

truncate -s 128M gpt.img
sgdisk -n 1:2048:+16M -t 1:8300 -n 2:0:+24M -t 2:0700 -n 3:0:+8M -t 3:8300 -A 3:set:0 gpt.img >/dev/null
for n in 1 2 3; do read -r s e < <(sgdisk_part gpt.img $n); eval "g${n}s=$s g${n}e=$e"; done
fill_unknown gpt.img "$g1s" $((g1e - g1s + 1)) 11
dd if=exfat.part of=gpt.img bs=512 seek="$g2s" conv=notrunc status=none
fill_unknown gpt.img "$g3s" $((g3e - g3s + 1)) 13

mbr_hash=$(hash mbr.img)
gpt_hash=$(hash gpt.img)

# --- MBR onto a smaller and a larger target ------------------------------
for size in 96M 256M; do
  rm -f t.img
  "$CLI" clone mbr.img t.img --target-size $size --yes --quiet --results "$WORK" >out.txt 2>&1
  rc=$?
  check "MBR -> $size exits 0" [ "$rc" -eq 0 ]
  check "MBR -> $size: sfdisk verifies the table" sfdisk -q --verify t.img
  # Scaled partitions end on a 1 MiB boundary too, so sgdisk has no caution.
  check "MBR -> $size: sgdisk finds every partition aligned" \
    bash -c "sgdisk -v t.img 2>&1 | { ! grep -q '2048-sector boundary'; }"
  # Four primaries become three primaries and a logical partition.
  check "MBR -> $size: extended container in slot 4" bash -c "sfdisk -d t.img | grep -q 't.img4 .*type=f'"
  i=0
  for n in 1 2 3 5; do
    i=$((i + 1))
    read -r start sz type < <(sfdisk_part t.img $n)
    check "MBR -> $size: partition $n starts on a 1 MiB boundary ($start)" [ $((start % 2048)) -eq 0 ]
    case $i in
      1) src=2048; cnt=32768 ;; 2) src=36864; cnt=49152 ;; 3) src=88064; cnt=16384 ;; 4) src=106496; cnt=32768 ;;
    esac
    check "MBR -> $size: partition $n is at least its source size" [ "$sz" -ge "$cnt" ]
    if [ $i -ne 3 ]; then
      check "MBR -> $size: partition $n holds the source's bytes" cmp -s <(part mbr.img $src $cnt) <(part t.img "$start" $cnt)
    fi
  done
  read -r start sz type < <(sfdisk_part t.img 2)
  part t.img "$start" 49152 >x.part
  check "MBR -> $size: exFAT volume checks clean" fsck.exfat -n x.part
  check "MBR -> $size: logical partition has its EBR 2048 sectors in front" \
    bash -c "[ \$(sfdisk -d t.img | awk '/t.img5/{gsub(/[,=]/,\" \"); print \$4}') -ge 4096 ]"
done
check "MBR source unchanged" [ "$(hash mbr.img)" = "$mbr_hash" ]

# --- GPT onto a smaller and a larger target ------------------------------
for size in 80M 200M; do
  rm -f t.img
  "$CLI" clone gpt.img t.img --target-size $size --yes --quiet --results "$WORK" >out.txt 2>&1
  rc=$?
  check "GPT -> $size exits 0" [ "$rc" -eq 0 ]
  check "GPT -> $size: sgdisk finds no problems" bash -c "sgdisk -v t.img | grep -q 'No problems found'"
  for n in 1 2 3; do
    read -r s e < <(sgdisk_part t.img $n)
    eval "ss=\$g${n}s se=\$g${n}e"
    check "GPT -> $size: partition $n starts on a 1 MiB boundary ($s)" [ $((s % 2048)) -eq 0 ]
    check "GPT -> $size: partition $n holds the source's bytes" \
      cmp -s <(part gpt.img "$ss" $((se - ss + 1))) <(part t.img "$s" $((se - ss + 1)))
  done
  check "GPT -> $size: attribute bit 0 kept" bash -c "sgdisk -A 3:show t.img | grep -q 'system partition'"
  check "GPT -> $size: backup header at the last sector" \
    bash -c "[ \"\$(dd if=t.img bs=512 skip=\$(( \$(stat -c %s t.img) / 512 - 1 )) count=1 status=none | head -c 8)\" = 'EFI PART' ]"
done
check "GPT source unchanged" [ "$(hash gpt.img)" = "$gpt_hash" ]

# --- refusals: exit 3, nothing written ------------------------------------
"$CLI" clone mbr.img mbr.img --yes --quiet --results "$WORK" >/dev/null 2>&1 && rc=0 || rc=$?
check "same source and target refused" [ "$rc" -eq 3 ]
"$CLI" clone mbr.img small.img --target-size 40M --yes --quiet --results "$WORK" >err.txt 2>&1 && rc=0 || rc=$?
check "too small a target refused" [ "$rc" -eq 3 ]
check "too small: the readiness text" grep -q 'The data is too big to clone' err.txt
check "too small: no target file created" [ ! -e small.img ]
"$CLI" clone mbr.img missing.img --yes --quiet >/dev/null 2>&1 && rc=0 || rc=$?
check "missing target without --target-size refused" [ "$rc" -eq 3 ]
truncate -s 256M keep.img
keep_hash=$(hash keep.img)
"$CLI" clone mbr.img keep.img --quiet --results "$WORK" </dev/null >/dev/null 2>&1 && rc=0 || rc=$?
check "no terminal and no --yes refused" [ "$rc" -eq 3 ]
check "refused target untouched" [ "$(hash keep.img)" = "$keep_hash" ]
"$CLI" clone nothere.img keep.img --yes --quiet >/dev/null 2>&1 && rc=0 || rc=$?
check "unreadable source refused" [ "$rc" -eq 3 ]
"$CLI" clone mbr.img keep.img --yes --quiet --results /proc/no-such-folder >err.txt 2>&1 && rc=0 || rc=$?
check "a log that cannot be created refuses the run" [ "$rc" -eq 3 ]
check "and says so" grep -q 'log could not be created' err.txt
"$CLI" clone mbr.img new.img --target-size 256M --yes --quiet --results /proc/no-such-folder >err.txt 2>&1 && rc=0 || rc=$?
check "a log that cannot be created: refused with a new target ($rc)" [ "$rc" -eq 3 ]
check "the target made for the refused run is gone" [ ! -e new.img ]
truncate -s 64M blank.img
"$CLI" plan blank.img --target-size 256M >plan.txt 2>&1 && rc=0 || rc=$?
check "plan of a disk without partitions: not ready ($rc)" [ "$rc" -eq 3 ]
check "and says there is nothing to place, not that it does not fit" \
  bash -c "grep -q '^Target: the source has no partitions to place$' plan.txt && ! grep -q 'do not fit' plan.txt"
"$CLI" clone mbr.img keep.img --bogus >/dev/null 2>&1 && rc=0 || rc=$?
check "unknown option is a usage error" [ "$rc" -eq 64 ]
# A table entry past the end of a cut-short image is named with its overhang.
cp mbr.img short.img
truncate -s $((120000 * 512)) short.img
"$CLI" clone short.img past.img --target-size 256M --yes --quiet >err.txt 2>&1 && rc=0 || rc=$?
check "a partition past the disk's end is refused, naming it and the overhang" \
  bash -c "[ $rc -eq 3 ] && grep -q 'partition 4 (start sector 106496, 32768 sectors) runs 19264 sectors past the end of the disk (120000 sectors)' err.txt && [ ! -e past.img ]"
"$CLI" clone mbr.img huge.img --target-size 1180591620717411303424 --yes --quiet >err.txt 2>&1 && rc=0 || rc=$?
check "a --target-size past 64 bits is a usage error naming the value" \
  bash -c "[ $rc -eq 64 ] && grep -q 1180591620717411303424 err.txt && [ ! -e huge.img ]"
loop=$(losetup --find --show keep.img)
CLEANUPS+=("losetup -d $loop")
"$CLI" clone mbr.img keep.img --yes --quiet --results "$WORK" >err.txt 2>&1 && rc=0 || rc=$?
check "a target attached to a loop device is refused" [ "$rc" -eq 3 ]
"$CLI" clone mbr.img "$loop" --yes --quiet --results "$WORK" >/dev/null 2>&1 && rc=0 || rc=$?
check "the loop device itself is cloned to" [ "$rc" -eq 0 ]
check "through the loop device: table written" sfdisk -q --verify "$loop"
losetup -d "$loop"
unset 'CLEANUPS[${#CLEANUPS[@]}-1]'

# --- a target that stops accepting writes: abort, exit 2 ------------------
mkdir full
mount -t tmpfs -o size=24M tmpfs full
CLEANUPS+=("umount $WORK/full")
"$CLI" clone mbr.img full/t.img --target-size 256M --yes --quiet --results "$WORK/res" >out.txt 2>&1 && rc=0 || rc=$?
check "failed target write aborts with exit 2" [ "$rc" -eq 2 ]
log=$(ls res/Duplikator2_result*/Log.TXT)
iconv -f UTF-16 -t UTF-8 "$log" >log.txt
check "log names slot, LBA and count" grep -q 'Target Disk \[0\] Write fail, LBA=\[[0-9]*\], Count=\[[0-9]*\]' log.txt
check "no table written after the abort" bash -c "! grep -q 'Update Loader' log.txt && [ -z \"\$(sfdisk -d full/t.img 2>/dev/null | grep start=)\" ]"
check "log ends with Clone Stop" bash -c "tail -c 40 log.txt | grep -q 'Clone Stop'"
check "MBR source still unchanged" [ "$(hash mbr.img)" = "$mbr_hash" ]

# --- a target whose writes fail only when the kernel writes them back ------
# A loop device over a sparse 256 MiB file on a 40 MiB tmpfs takes every
# write into its cache and fails it later: the run must still abort.
mkdir thin
mount -t tmpfs -o size=40M tmpfs thin
CLEANUPS+=("umount $WORK/thin")
truncate -s 256M thin/backing.img
loopdev=$(losetup --find --show thin/backing.img)
CLEANUPS+=("losetup -d $loopdev")
rm -rf res
"$CLI" clone mbr.img "$loopdev" --yes --quiet --results "$WORK/res" >out.txt 2>&1 && rc=0 || rc=$?
check "failed write-back aborts with exit 2 ($rc)" [ "$rc" -eq 2 ]
log=$(ls res/Duplikator2_result*/Log.TXT 2>/dev/null || true)
check "result folder kept with its log" [ -n "$log" ]
iconv -f UTF-16 -t UTF-8 "$log" >log.txt 2>/dev/null || true
check "log names the failed write or flush" grep -q 'Target Disk \[0\] \(Write\|Flush\) fail' log.txt
check "no table written after the failure" bash -c "! grep -q -e 'Update Loader' -e 'Write Partition Table' log.txt && \
  [ \"\$(dd if=$loopdev bs=1 skip=510 count=2 status=none | xxd -p)\" != 55aa ]"
check "MBR source still unchanged after the write-back failure" [ "$(hash mbr.img)" = "$mbr_hash" ]

finish
