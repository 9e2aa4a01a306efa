#!/usr/bin/env bash
# Boot files rewritten on their way to a smaller target: a GPT Windows-like
# disk (EFI system partition with \EFI\Microsoft\Boot\BCD, a reserved
# partition without a file system, the Windows partition with the SYSTEM
# hive and ReAgent.xml, a recovery partition) and an MBR one (\Boot\BCD on
# the active system partition at sector 63). The BCD stores and the hive are
# real registry hives made through hivexsh; after the clone they must still
# open and must name the target's disk and partitions exactly as sgdisk, or
# the target's MBR, report them. Files of other names stay byte for byte.
source "$(dirname "$0")/lib.sh"
need sfdisk sgdisk mkfs.fat mmd mcopy mkntfs ntfs-3g ntfscat ntfsfix ntfsinfo fsck.fat hivexsh hivexget python3 umount xxd

source "$E2E_DIR/bootcarriers.sh"

# --- helpers -------------------------------------------------------------------
extract() {  # image start-sector sectors file
  dd if="$1" of="$4" bs=1M iflag=skip_bytes,count_bytes skip=$(($2 * 512)) count=$(($3 * 512)) status=none
}

fill_ntfs() {  # volume-file script-of-commands (run inside the mount)
  mkdir -p fillmnt
  ntfs-3g "$1" fillmnt
  (cd fillmnt && eval "$2") || { umount fillmnt; exit 1; }
  umount fillmnt
}

ntfs_file() {  # volume-file path out
  ntfscat "$1" "$2" >"$3" 2>/dev/null
}

mount_ro() {  # volume-file: mounted read-only at tmnt, taken down at the end
  mkdir -p tmnt
  ntfs-3g -o ro "$1" tmnt
  CLEANUPS+=("umount '$WORK/tmnt' 2>/dev/null")
}

ntfsfix_ok() {
  local out
  out=$(ntfsfix -n "$1" 2>&1) || { echo "$out" >&2; return 1; }
  ! echo "$out" | grep -i -E 'error|fail|corrupt|inconsisten|mismatch' >&2
}

# The sizes a listing shows: the key of the file's entry in its folder's
# index, and the file's own name attributes (ntfsinfo reads both).
index_size() {  # volume folder name
  ntfsinfo -v -F "$2" "$1" 2>/dev/null | awk -v n="'$3'" '/^\t\tData Size:/ { s = $3 } /^\t\tFilename:/ && $2 == n { print s }'
}
name_sizes() {  # volume path
  ntfsinfo -v -F "$2" "$1" 2>/dev/null |
    awk '/^Dumping attribute/ { f = /FILE_NAME/ } f && /^\tData Size:/ { print $3 }' | sort -u | tr '\n' ' '
}
dec_guid() { python3 id.py guid "$1"; }

clone() {  # source target size
  rm -f "$2"
  "$CLI" clone "$1" "$2" --target-size "$3" --yes --quiet --results "$WORK/res" >out.txt 2>&1 && rc=0 || rc=$?
  check "$1 -> $3 exits 0" [ "$rc" -eq 0 ]
  [ "$rc" -eq 0 ] || { cat out.txt >&2; iconv -f UTF-16 -t UTF-8 res/Duplikator2_result*/Log.TXT 2>/dev/null | tail -20 >&2 || true; }
}

# sgdisk's GUIDs: image -> disk GUID; image N -> partition unique GUID
disk_guid() { sgdisk -p "$1" | awk '/^Disk identifier \(GUID\):/ { print $4 }'; }
part_guid() { sgdisk -i "$2" "$1" | awk '/^Partition unique GUID:/ { print $4 }'; }

# The device element (11000001) of BCD object N of a store equals the one
# id.py builds for a partition identifier on a disk identifier.
bcd_device_is() {  # what store object partition-id disk-id
  local key="Objects\\{0000000$3-0000-0000-0000-000000000000}\\Elements\\11000001"
  check "$1" [ "$(hive_value "$2" "$key" Element)" = "$(python3 id.py element "$4" "$5" raw | xxd -p | tr -d '\n')" ]
}

# ================================================================================
# GPT
# ================================================================================
truncate -s 200M gpt.img
sgdisk -n 1:2048:+40M -t 1:ef00 -c 1:"EFI system partition" -n 2:0:+16M -t 2:0c01 -c 2:"Microsoft reserved partition" \
  -n 3:0:+100M -t 3:0700 -c 3:"Basic data partition" -n 4:0:+24M -t 4:2700 -c 4:"Recovery" gpt.img >/dev/null
for n in 1 2 3 4; do read -r s e < <(sgdisk_part gpt.img $n); eval "g${n}s=$s g${n}n=$((e - s + 1))"; done
sdisk=$(dec_guid "$(disk_guid gpt.img)")
for n in 1 3 4; do eval "sp$n=$(dec_guid "$(part_guid gpt.img $n)")"; done
foreign=$(dec_guid 0f0e0d0c-0b0a-0908-0706-050403020100)

make_bcd esp.bcd "$sp1:$sdisk" "$sp3:$sdisk" "$sp4:$sdisk" "$sp3:$foreign"
make_system gpt.system '\DosDevices\C:'="$(python3 id.py dmio "$sp3")" \
  '\??\Volume{11111111-0000-0000-0000-000000000001}'="$(python3 id.py dmio "$sp4")" \
  '\DosDevices\E:'="$(python3 id.py dmio "$foreign")"
check "GPT BCD carrier opens with hivexsh" bash -c "hivexsh esp.bcd <<<'ls' | grep -q Objects"
reagent "$((g4s * 512))" "$(sgdisk -p gpt.img | awk '/^Disk identifier/ { print tolower($4) }' | sed 's/.*/{&}/')" >gpt.reagent
reagent "$((g4s * 512))" "{00000000-0000-0000-0000-000000000000}" >small.full
head -c 400 small.full >small.reagent

rm -f esp.vol && truncate -s $((g1n * 512)) esp.vol
mkfs.fat -F 32 -s 1 -n ESP -h "$g1s" esp.vol >/dev/null
mmd -i esp.vol ::/EFI ::/EFI/Microsoft ::/EFI/Microsoft/Boot
mcopy -i esp.vol esp.bcd ::/EFI/Microsoft/Boot/BCD
mcopy -i esp.vol esp.bcd ::/EFI/Microsoft/Boot/BCD.LOG

rm -f win.vol && truncate -s $((g3n * 512)) win.vol
mkntfs -F -Q -q -p "$g3s" -H 255 -S 63 -L Windows win.vol >/dev/null 2>&1
fill_ntfs win.vol "mkdir -p Windows/System32/Config Windows/System32/Recovery Users &&
  cp ../gpt.system Windows/System32/Config/System && cp ../gpt.system Windows/System32/Config/SYSTEM.LOG1 &&
  cp ../gpt.reagent Windows/System32/Recovery/ReAgent.xml && echo hello >Users/readme.txt"

rm -f rec.vol && truncate -s $((g4n * 512)) rec.vol
mkntfs -F -Q -q -p "$g4s" -H 255 -S 63 -L Recovery rec.vol >/dev/null 2>&1
# Small enough for its data to stay inside the file record: copied as is.
fill_ntfs rec.vol "mkdir -p Recovery/WindowsRE && cp ../small.reagent Recovery/WindowsRE/ReAgent.xml"

dd if=esp.vol of=gpt.img bs=512 seek="$g1s" conv=notrunc status=none
dd if=win.vol of=gpt.img bs=512 seek="$g3s" conv=notrunc status=none
dd if=rec.vol of=gpt.img bs=512 seek="$g4s" conv=notrunc status=none
gpt_hash=$(hash gpt.img)

# A copy without the SYSTEM hive holds no Windows, so its clone gets new
# disk and partition GUIDs.
cp gpt.img gpt-nowin.img
extract gpt-nowin.img "$g3s" "$g3n" w.vol
fill_ntfs w.vol "rm Windows/System32/Config/System"
dd if=w.vol of=gpt-nowin.img bs=512 seek="$g3s" conv=notrunc status=none

judge_gpt() {  # what source-image target-image kept|new
  local what=$1 src=$2 timg=$3 mode=$4 n s e
  check "$what: sgdisk finds no problems" bash -c "sgdisk -v $timg | grep -q 'No problems found'"
  for n in 1 2 3 4; do read -r s e < <(sgdisk_part "$timg" $n); eval "t${n}s=$s t${n}n=$((e - s + 1))"; done
  check "$what: the Windows partition moved" [ "$t3s" != "$g3s" ]
  check "$what: the recovery partition moved" [ "$t4s" != "$g4s" ]
  local tdisk tp1 tp3 tp4 tdisk_text
  tdisk_text=$(disk_guid "$timg")
  tdisk=$(dec_guid "$tdisk_text")
  for n in 1 3 4; do eval "tp$n=$(dec_guid "$(part_guid "$timg" $n)")"; done
  if [ "$mode" = kept ]; then
    check "$what: a Windows source keeps its disk GUID" [ "$tdisk" = "$sdisk" ]
    check "$what: and its partition GUIDs" [ "$tp1 $tp3 $tp4" = "$sp1 $sp3 $sp4" ]
  else
    check "$what: a new disk GUID" [ "$tdisk" != "$sdisk" ]
    check "$what: new partition GUIDs" [ "$tp1" != "$sp1" -a "$tp3" != "$sp3" -a "$tp4" != "$sp4" ]
  fi

  extract "$timg" "$t1s" "$t1n" t-esp.vol
  check "$what: fsck.fat -n finds nothing on the EFI system partition" fsck.fat -n t-esp.vol >/dev/null
  mcopy -n -i t-esp.vol ::/EFI/Microsoft/Boot/BCD t.bcd
  mcopy -n -i t-esp.vol ::/EFI/Microsoft/Boot/BCD.LOG t.bcdlog
  check "$what: the BCD keeps its size" [ "$(stat -c %s t.bcd)" = "$(stat -c %s esp.bcd)" ]
  bcd_device_is "$what: BCD bootmgr device names the target ESP and disk" t.bcd 1 "$tp1" "$tdisk"
  bcd_device_is "$what: BCD OS device names the target Windows partition" t.bcd 2 "$tp3" "$tdisk"
  bcd_device_is "$what: BCD recovery device names the target recovery partition" t.bcd 3 "$tp4" "$tdisk"
  bcd_device_is "$what: a device on another disk stays" t.bcd 4 "$sp3" "$foreign"
  check "$what: BCD.LOG is not a boot store: unchanged" cmp -s t.bcdlog esp.bcd

  extract "$timg" "$t3s" "$t3n" t-win.vol
  check "$what: ntfsfix -n on the Windows partition" ntfsfix_ok t-win.vol
  ntfs_file t-win.vol /Windows/System32/Recovery/ReAgent.xml t.reagent
  reagent "$((t4s * 512))" "{${tdisk_text,,}}" >want.reagent
  check "$what: ReAgent.xml names the target recovery offset and disk" cmp -s t.reagent want.reagent
  check "$what: ReAgent.xml's new length ($(stat -c %s want.reagent) bytes, source $(stat -c %s gpt.reagent))" \
    [ "$(stat -c %s t.reagent)" = "$(stat -c %s want.reagent)" ]
  mount_ro t-win.vol
  check "$what: the mounted file reads the new content" cmp -s tmnt/Windows/System32/Recovery/ReAgent.xml want.reagent
  if [ "$mode" = kept ]; then
    cp tmnt/Windows/System32/Config/System t.system
    check "$what: SYSTEM hive still opens" bash -c "hivexsh t.system <<<'ls' | grep -q MountedDevices"
    check "$what: SYSTEM C: names the target Windows partition" \
      [ "$(hive_value t.system MountedDevices '\DosDevices\C:')" = "$(python3 id.py dmio "$tp3" raw | xxd -p | tr -d '\n')" ]
    check "$what: SYSTEM volume names the target recovery partition" \
      [ "$(hive_value t.system MountedDevices '\??\Volume{11111111-0000-0000-0000-000000000001}')" = \
        "$(python3 id.py dmio "$tp4" raw | xxd -p | tr -d '\n')" ]
    check "$what: SYSTEM foreign DMIO:ID unchanged" \
      [ "$(hive_value t.system MountedDevices '\DosDevices\E:')" = "$(python3 id.py dmio "$foreign" raw | xxd -p | tr -d '\n')" ]
    check "$what: SYSTEM.LOG1 is not the hive: unchanged" cmp -s tmnt/Windows/System32/Config/SYSTEM.LOG1 gpt.system
  fi
  umount tmnt

  extract "$timg" "$t4s" "$t4n" t-rec.vol
  ntfs_file t-rec.vol /Recovery/WindowsRE/ReAgent.xml t.small
  check "$what: a ReAgent.xml held inside its file record is copied as is" cmp -s t.small small.reagent
}

clone gpt.img t.img 150M
judge_gpt "GPT Windows -> 150M" gpt.img t.img kept
check "GPT source unchanged" [ "$(hash gpt.img)" = "$gpt_hash" ]
clone gpt-nowin.img t.img 150M
judge_gpt "GPT without Windows -> 150M" gpt-nowin.img t.img new

# ================================================================================
# MBR: an XP-style system partition at sector 63, Windows behind it
# ================================================================================
truncate -s 200M mbr.img
sfdisk -q mbr.img <<'T' >/dev/null 2>&1
label: dos
label-id: 0x5eed1234
start=63, size=122880, type=7, bootable
start=124928, size=200000, type=7
T
read -r m1s m1n _ < <(sfdisk_part mbr.img 1)
read -r m2s m2n _ < <(sfdisk_part mbr.img 2)
check "MBR source laid out as asked" [ "$m1s $m2s" = "63 124928" ]
msig=$(python3 id.py signature 5eed1234)
mo1=$(python3 id.py offset $((m1s * 512)))
mo2=$(python3 id.py offset $((m2s * 512)))
make_bcd mbr.bcd "$mo1:$msig" "$mo2:$msig" "$mo2:$(python3 id.py signature 0badf00d)"
make_system mbr.system '\DosDevices\C:'="$(python3 id.py mbr "$msig" "$mo2")" \
  '\DosDevices\D:'="$(python3 id.py mbr "$msig" "$mo1")" \
  '\DosDevices\E:'="$(python3 id.py mbr "$(python3 id.py signature 0badf00d)" "$mo1")"
reagent "$((m1s * 512))" "{5eed1234-0000-0000-0000-000000000000}" >mbr.reagent

rm -f sys.vol && truncate -s $((m1n * 512)) sys.vol
mkntfs -F -Q -q -p "$m1s" -H 255 -S 63 -L System sys.vol >/dev/null 2>&1
fill_ntfs sys.vol "mkdir -p BOOT && cp ../mbr.bcd BOOT/bcd && cp ../mbr.bcd BOOT/BCD.LOG"
rm -f mwin.vol && truncate -s $((m2n * 512)) mwin.vol
mkntfs -F -Q -q -p "$m2s" -H 255 -S 63 -L Windows mwin.vol >/dev/null 2>&1
fill_ntfs mwin.vol "mkdir -p Windows/System32/config Windows/System32/Recovery &&
  cp ../mbr.system Windows/System32/config/SYSTEM && cp ../mbr.reagent Windows/System32/Recovery/ReAgent.xml"
dd if=sys.vol of=mbr.img bs=512 seek="$m1s" conv=notrunc status=none
dd if=mwin.vol of=mbr.img bs=512 seek="$m2s" conv=notrunc status=none
mbr_hash=$(hash mbr.img)

clone mbr.img t.img 150M
read -r n1s n1n _ < <(sfdisk_part t.img 1)
read -r n2s n2n _ < <(sfdisk_part t.img 2)
tsig_hex=$(od -A n -t x4 -j 440 -N 4 t.img | tr -d ' ')
check "MBR: the target has a new signature" [ "$tsig_hex" != 5eed1234 ]
check "MBR: both partitions moved" [ "$n1s" != "$m1s" -a "$n2s" != "$m2s" ]
tsig=$(python3 id.py signature "$tsig_hex")
to1=$(python3 id.py offset $((n1s * 512)))
to2=$(python3 id.py offset $((n2s * 512)))

extract t.img "$n1s" "$n1n" t-sys.vol
check "MBR: ntfsfix -n on the system partition" ntfsfix_ok t-sys.vol
ntfs_file t-sys.vol /BOOT/bcd t.bcd
ntfs_file t-sys.vol /BOOT/BCD.LOG t.bcdlog
check "MBR: BCD still opens" bash -c "hivexsh t.bcd <<<'ls' | grep -q Objects"
bcd_device_is "MBR: BCD system device: target offset and signature" t.bcd 1 "$to1" "$tsig"
bcd_device_is "MBR: BCD Windows device: target offset and signature" t.bcd 2 "$to2" "$tsig"
bcd_device_is "MBR: BCD device of another disk unchanged" t.bcd 3 "$mo2" "$(python3 id.py signature 0badf00d)"
check "MBR: BCD.LOG unchanged" cmp -s t.bcdlog mbr.bcd

extract t.img "$n2s" "$n2n" t-win.vol
check "MBR: ntfsfix -n on the Windows partition" ntfsfix_ok t-win.vol
ntfs_file t-win.vol /Windows/System32/config/SYSTEM t.system
check "MBR: SYSTEM hive still opens" bash -c "hivexsh t.system <<<'ls' | grep -q MountedDevices"
check "MBR: SYSTEM C: target signature and Windows offset" \
  [ "$(hive_value t.system MountedDevices '\DosDevices\C:')" = "$(python3 id.py mbr "$tsig" "$to2" raw | xxd -p | tr -d '\n')" ]
check "MBR: SYSTEM D: target signature and system offset" \
  [ "$(hive_value t.system MountedDevices '\DosDevices\D:')" = "$(python3 id.py mbr "$tsig" "$to1" raw | xxd -p | tr -d '\n')" ]
check "MBR: SYSTEM E: of another disk unchanged" \
  [ "$(hive_value t.system MountedDevices '\DosDevices\E:')" = \
    "$(python3 id.py mbr "$(python3 id.py signature 0badf00d)" "$mo1" raw | xxd -p | tr -d '\n')" ]
ntfs_file t-win.vol /Windows/System32/Recovery/ReAgent.xml t.reagent
reagent "$((n1s * 512))" "{$tsig_hex-0000-0000-0000-000000000000}" >want.reagent
check "MBR: ReAgent.xml names the target system partition" cmp -s t.reagent want.reagent
check "MBR: ReAgent.xml grew with the longer offset" \
  [ "$(stat -c %s t.reagent)" -gt "$(stat -c %s mbr.reagent)" ]
# ntfsinfo reads the volume unmounted.
check "MBR: the Recovery folder's index lists ReAgent.xml at its new size" \
  [ "$(index_size t-win.vol /Windows/System32/Recovery ReAgent.xml)" = "$(stat -c %s want.reagent)" ]
check "MBR: ReAgent.xml's name attributes carry its new size" \
  [ "$(name_sizes t-win.vol /Windows/System32/Recovery/ReAgent.xml)" = "$(stat -c %s want.reagent) " ]
mount_ro t-win.vol
check "MBR: ntfs-3g reads ReAgent.xml at its new size" cmp -s tmnt/Windows/System32/Recovery/ReAgent.xml want.reagent
umount tmnt
check "MBR source unchanged" [ "$(hash mbr.img)" = "$mbr_hash" ]

finish
