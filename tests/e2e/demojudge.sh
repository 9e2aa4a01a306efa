# The judges of a clone of the demo disk (demodisk.sh), shared by the tests
# that make one through the Windows programs: the table by sgdisk, the EFI
# partition by fsck.fat and mtools, the NTFS partitions by ntfsfix and an
# ntfs-3g mount against the source, the exFAT partition byte for byte, and
# the boot data (BCD, SYSTEM, ReAgent.xml) naming the target's own disk and
# partitions. Needs tools.sh, demodisk.sh and a `check`; run in the folder
# where make_demo_disk ran (its id.py and reagent are used).

# A FAT target partition against its source: fsck.fat, tree, attributes,
# label and bytes through mtools.
judge_fat() {  # what source-image source-start source-size target-image target-start target-size excluded...
  local what=$1 simg=$2 sstart=$3 ssize=$4 timg=$5 tstart=$6 tsize=$7
  shift 7
  extract "$simg" "$sstart" "$ssize" s.part
  extract "$timg" "$tstart" "$tsize" t.part
  check "$what: fsck.fat -n finds the volume clean" fsck_clean t.part
  check "$what: hidden sectors = partition start" [ "$(field t.part 28 4)" = "$tstart" ]
  fat_snapshot s.part src
  fat_snapshot t.part dst
  fat_exclude_from src ::/pagefile.sys '::/$RECYCLE.BIN/' "$@"
  check "$what: same tree and names" diff src/tree dst/tree
  check "$what: same attributes and label" bash -c "diff src/attributes dst/attributes && diff src/label dst/label"
  check "$what: every file's bytes equal ($(find dst/files -type f | wc -l) files)" diff -r src/files dst/files
  local p
  for p in "$@"; do check "$what: $p left out" bash -c "! grep -q -F '${p%/}' dst/tree"; done
}

# An NTFS target partition against its source: ntfsfix, the boot sector's
# geometry, and everything an ntfs-3g mount shows, minus the exclusions
# and minus the files named in SKIP (boot data the clone rewrites).
SKIP=()
judge_ntfs() {  # what source-image source-start source-size target-image target-start target-size excluded...
  local what=$1 simg=$2 sstart=$3 ssize=$4 timg=$5 tstart=$6 tsize=$7
  shift 7
  extract "$simg" "$sstart" "$ssize" s.part
  extract "$timg" "$tstart" "$tsize" t.part
  check "$what: ntfsfix -n finds nothing to fix" ntfsfix_clean t.part
  check "$what: boot sector names the partition start and leaves the last sector" \
    [ "$(field t.part 28 4) $(field t.part 40 8)" = "$tstart $((tsize - 1))" ]
  check "$what: backup boot sector equals the boot sector" cmp -s <(dd if=t.part bs=512 count=1 status=none) \
    <(dd if=t.part bs=512 skip=$((tsize - 1)) count=1 status=none)
  ntfs_mount_ro s.part smnt
  ntfs_manifest source smnt "$@" >src.manifest
  umount smnt
  ntfs_mount_ro t.part tmnt
  ntfs_manifest target tmnt >dst.manifest
  umount tmnt
  local s
  for s in "${SKIP[@]}"; do
    grep -v -F "$s |" src.manifest >m.new || true; mv m.new src.manifest
    grep -v -F "$s |" dst.manifest >m.new || true; mv m.new dst.manifest
  done
  check "$what: same tree, names, bytes, sizes, times, links and streams ($(grep -c '| f |' dst.manifest) files)" \
    diff src.manifest dst.manifest
  local p
  for p in "$@"; do check "$what: $p left out" bash -c "! grep -q -F '${p%/} |' dst.manifest"; done
}

# The default rules leave these out of every NTFS volume here.
NTFS_DEFAULT=(Users/Ann/AppData/Local/Temp/ pagefile.sys '$RECYCLE.BIN/')

# judge_demo_clone WHAT SOURCE TARGET [PATH...]: the target against the demo
# source; the paths (folders end with /) were left out of the Windows
# partition besides the default exclusions.
judge_demo_clone() {
  local what=$1 src=$2 dst=$3 n
  shift 3
  local d1s d1n d3s d3n d4s d4n d5s d5n t1s t1n t3s t3n t4s t4n t5s t5n tdisk tdisk_id tp1 tp3
  for n in 1 3 4 5; do eval "d${n}s=$(first "$src" $n) d${n}n=$(($(last "$src" $n) - $(first "$src" $n) + 1))"; done
  check "$what: sgdisk finds no problems" bash -c "sgdisk -v '$dst' | grep -q 'No problems found'"
  for n in 1 3 4 5; do eval "t${n}s=$(first "$dst" $n) t${n}n=$(($(last "$dst" $n) - $(first "$dst" $n) + 1))"; done
  check "$what: five partitions, the Windows one shrank" [ -n "$t5s" -a "$t3n" -lt "$d3n" ]
  SKIP=(EFI/Microsoft/Boot/BCD)
  judge_fat "$what EFI" "$src" "$d1s" "$d1n" "$dst" "$t1s" "$t1n"
  SKIP=(Windows/System32/Config/SYSTEM Windows/System32/Recovery/ReAgent.xml)
  judge_ntfs "$what Windows" "$src" "$d3s" "$d3n" "$dst" "$t3s" "$t3n" "${NTFS_DEFAULT[@]}" "$@"
  SKIP=()
  judge_ntfs "$what Recovery" "$src" "$d4s" "$d4n" "$dst" "$t4s" "$t4n"
  # A partition without a boot signature is laid out but not copied.
  check "$what: the reserved partition keeps its type" \
    bash -c "sgdisk -i 2 '$dst' | grep -q 'Partition GUID code: E3C9E316-0B5C-4DB8-817D-F92DF00215AE'"
  check "$what: exFAT partition copied byte for byte" cmp -s <(part "$src" "$d5s" "$d5n") <(part "$dst" "$t5s" "$d5n")
  extract "$dst" "$t5s" "$t5n" x.part
  check "$what: exFAT volume checks clean" bash -c "fsck.exfat -n x.part >/dev/null"

  # Boot data on the target names the target's own disk and partitions.
  tdisk=$(disk_guid "$dst")
  tdisk_id=$(python3 id.py guid "$tdisk")
  tp1=$(python3 id.py guid "$(part_guid "$dst" 1)")
  tp3=$(python3 id.py guid "$(part_guid "$dst" 3)")
  extract "$dst" "$t1s" "$t1n" t.part
  mcopy -n -i t.part ::/EFI/Microsoft/Boot/BCD t.bcd
  bcd_is() {  # object partition-id -> the object's device element is that partition on the target disk
    [ "$(hive_value t.bcd "Objects\\{0000000$1-0000-0000-0000-000000000000}\\Elements\\11000001" Element)" = \
      "$(python3 id.py element "$2" "$tdisk_id" raw | xxd -p | tr -d '\n')" ]
  }
  check "$what: BCD boot manager device names the target's EFI partition and disk" bcd_is 1 "$tp1"
  check "$what: BCD Windows device names the target's Windows partition" bcd_is 2 "$tp3"
  extract "$dst" "$t3s" "$t3n" t.part
  ntfs_mount_ro t.part tmnt
  reagent "$((t4s * 512))" "{${tdisk,,}}" >want.reagent
  check "$what: ReAgent.xml names the target's recovery offset and disk" \
    cmp -s tmnt/Windows/System32/Recovery/ReAgent.xml want.reagent
  cp tmnt/Windows/System32/Config/SYSTEM t.system
  umount tmnt
  check "$what: SYSTEM's C: names the target's Windows partition" \
    [ "$(hive_value t.system MountedDevices '\DosDevices\C:')" = "$(python3 id.py dmio "$tp3" raw | xxd -p | tr -d '\n')" ]
}
