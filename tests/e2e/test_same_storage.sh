#!/usr/bin/env bash
# A target that shares storage with the source under another name is
# refused before anything is opened for writing: loop devices over the
# source (with and without offset) and the other way round, links to the
# source file. A read-only target is refused up front too. (Devices stacked
# through device-mapper are resolved the same way, but these machines' kernel
# has no device-mapper to build one.)
source "$(dirname "$0")/lib.sh"
need sfdisk losetup python3

truncate -s 64M src.img
sfdisk -q src.img <<'T'
label: dos
start=2048, size=32768, type=83
T
fill_unknown src.img 2048 32768 7
src_hash=$(hash src.img)

refused() {  # what expected-text source target
  local what=$1 text=$2
  "$CLI" clone "$3" "$4" --yes --quiet --results "$WORK" >err.txt 2>&1 && rc=0 || rc=$?
  check "$what: refused with exit 3 ($rc)" [ "$rc" -eq 3 ]
  check "$what: says why" grep -q -- "$text" err.txt
  check "$what: source unchanged" [ "$(hash src.img)" = "$src_hash" ]
}

loop=$(losetup --find --show src.img)
CLEANUPS+=("losetup -d $loop")
refused "target is a loop device over the source" "same disk" src.img "$loop"
refused "source is a loop device, target its backing file" "same disk" "$loop" src.img

part=$(losetup --find --show -o $((2048 * 512)) --sizelimit $((32768 * 512)) src.img)
CLEANUPS+=("losetup -d $part")
refused "target is a loop over the source at an offset" "same disk" src.img "$part"

ln src.img hard.img
refused "target is a hard link to the source" "same disk" src.img hard.img
ln -s src.img soft.img
refused "target is a symbolic link to the source" "same disk" src.img soft.img

# Another image on the same file system shares nothing with the source.
truncate -s 64M other.img
"$CLI" clone src.img other.img --yes --quiet --results "$WORK" >out.txt 2>&1 && rc=0 || rc=$?
check "a different image beside the source is accepted ($rc)" [ "$rc" -eq 0 ]

truncate -s 64M ro.img
ro=$(losetup --find --show -r ro.img)
CLEANUPS+=("losetup -d $ro")
refused "read-only target device" "read-only" src.img "$ro"
check "read-only target untouched" [ "$(hash ro.img)" = "$(truncate -s 64M zero.img && hash zero.img)" ]

finish
