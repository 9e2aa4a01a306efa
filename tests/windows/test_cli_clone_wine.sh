#!/usr/bin/env bash
# The Windows build of duplikator2-cli, run under wine64, clones disk images
# made by the Linux tools: the demo disk (GPT: EFI FAT32, reserved, NTFS
# Windows and recovery, exFAT) onto a smaller target, an MBR disk with FAT32
# and NTFS onto a smaller target with exclusions, a GPT disk with an EFI
# system partition and NTFS past 4 GiB onto a larger target; a refused run
# and one whose target fills up; paths beyond the ANSI code page. Every target is judged by
# the same tools as the native clones: the table by sgdisk/sfdisk, FAT by
# fsck.fat and mtools, NTFS by ntfsfix and an ntfs-3g mount, the rewritten
# boot data by hivexget, and the source must be unchanged.
# Given the native CLI too, the same clones made by it must be the same
# bytes, but for an MBR disk signature (a new random one each run).
# Usage: test_cli_clone_wine.sh path/to/duplikator2-cli.exe [path/to/native/duplikator2-cli]
NATIVE=${2:+$(readlink -f "$2")}
source "$(dirname "$0")/../e2e/lib.sh"
source "$E2E_DIR/demodisk.sh"
need sfdisk sgdisk mkfs.fat fsck.fat mcopy mmd mdel mdir mattrib mlabel mkntfs ntfs-3g ntfsfix \
  mkfs.exfat fsck.exfat hivexsh hivexget xxd python3 umount timeout
export MTOOLS_SKIP_CHECK=1

WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || { echo "missing $WINE" >&2; exit 1; }
export WINEDEBUG=-all
# A prefix of our own: the host's ~/.wine is never touched.
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-duplikator2}
mkdir -p "$WINEPREFIX"

winpath() { local p; p=$(readlink -f "$1"); echo "Z:${p//\//\\}"; }

# One clone under wine; its exit status in $rc, its output in out.txt;
# false when there is no target to judge.
wclone() {  # what source target size extra-args...
  local what=$1 src=$2 dst=$3 size=$4
  shift 4
  rm -rf "$dst" res
  mkdir -p res
  local started=$(date +%s)
  timeout 300 "$WINE" "$CLI" clone "$(winpath "$src")" "$(winpath "$dst")" --target-size "$size" --yes --quiet \
    --results "$(winpath res)" "$@" >out.txt 2>&1 && rc=0 || rc=$?
  echo "($what: wine run took $(( $(date +%s) - started )) s)"
  check "$what: the Windows CLI exits 0 ($rc)" [ "$rc" -eq 0 ]
  if [ "$rc" -ne 0 ]; then
    cat out.txt >&2
    iconv -f UTF-16 -t UTF-8 res/Duplikator2_result*/Log.TXT 2>/dev/null | tail -30 >&2 || true
  fi
  check "$what: target file has the size asked for" [ "$(stat -c %s "$dst" 2>/dev/null || echo 0)" = "$(numfmt --from=iec "$size")" ]
  # Without a target there is nothing more to judge.
  [ "$rc" -eq 0 ] && [ -s "$dst" ]
}

# The native CLI's clone of the same source onto the same size differs from
# the Windows one in nothing but the bytes at the given offsets (1-based).
same_as_native() {  # what source target size [byte-offset...] (then -- extra-args)
  local what=$1 src=$2 dst=$3 size=$4
  shift 4
  local allowed=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do allowed+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  [ -n "$NATIVE" ] || return 0
  rm -f native.img
  "$NATIVE" clone "$src" native.img --target-size "$size" --yes --quiet "$@" >/dev/null 2>&1 && rc=0 || rc=$?
  check "$what: the native CLI's clone exits 0 ($rc)" [ "$rc" -eq 0 ]
  check "$what: the native CLI's clone is the same bytes${allowed[*]:+ but for offsets ${allowed[*]}}" \
    bash -c "[ -s native.img ] && cmp -l '$dst' native.img | awk -v ok=' ${allowed[*]} ' 'index(ok, \" \" \$1 \" \") == 0 { bad = 1 } END { exit bad }'"
  rm -f native.img
}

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

# --- the demo disk onto a smaller target, as in the README ------------------------
mkdir demo
cd demo
CLEANUPS+=("umount '$WORK/demo/mnt' 2>/dev/null")
make_demo_disk
demo_hash=$(hash source.img)
for n in 1 2 3 4 5; do eval "d${n}s=$(first source.img $n) d${n}n=$(($(last source.img $n) - $(first source.img $n) + 1))"; done

if wclone "demo -> 200M" source.img target.img 200M; then
  same_as_native "demo -> 200M" source.img target.img 200M
  check "demo: sgdisk finds no problems" bash -c "sgdisk -v target.img | grep -q 'No problems found'"
  for n in 1 2 3 4 5; do eval "t${n}s=$(first target.img $n) t${n}n=$(($(last target.img $n) - $(first target.img $n) + 1))"; done
  check "demo: five partitions, the Windows one shrank" [ -n "$t5s" -a "$t3n" -lt "$d3n" ]
  SKIP=(EFI/Microsoft/Boot/BCD)
  judge_fat "demo EFI" source.img "$d1s" "$d1n" target.img "$t1s" "$t1n"
  SKIP=(Windows/System32/Config/SYSTEM Windows/System32/Recovery/ReAgent.xml)
  judge_ntfs "demo Windows" source.img "$d3s" "$d3n" target.img "$t3s" "$t3n" "${NTFS_DEFAULT[@]}"
  SKIP=()
  judge_ntfs "demo Recovery" source.img "$d4s" "$d4n" target.img "$t4s" "$t4n"
  # A partition without a boot signature is laid out but not copied.
  check "demo: the reserved partition keeps its type" \
    bash -c "sgdisk -i 2 target.img | grep -q 'Partition GUID code: E3C9E316-0B5C-4DB8-817D-F92DF00215AE'"
  check "demo: exFAT partition copied byte for byte" cmp -s <(part source.img "$d5s" "$d5n") <(part target.img "$t5s" "$d5n")
  extract target.img "$t5s" "$t5n" x.part
  check "demo: exFAT volume checks clean" bash -c "fsck.exfat -n x.part >/dev/null"

  # Boot data on the target names the target's own disk and partitions.
  tdisk=$(disk_guid target.img)
  tdisk_id=$(python3 id.py guid "$tdisk")
  tp1=$(python3 id.py guid "$(part_guid target.img 1)")
  tp3=$(python3 id.py guid "$(part_guid target.img 3)")
  extract target.img "$t1s" "$t1n" t.part
  mcopy -n -i t.part ::/EFI/Microsoft/Boot/BCD t.bcd
  bcd_is() {  # object partition-id -> the object's device element is that partition on the target disk
    [ "$(hive_value t.bcd "Objects\\{0000000$1-0000-0000-0000-000000000000}\\Elements\\11000001" Element)" = \
      "$(python3 id.py element "$2" "$tdisk_id" raw | xxd -p | tr -d '\n')" ]
  }
  check "demo: BCD boot manager device names the target's EFI partition and disk" bcd_is 1 "$tp1"
  check "demo: BCD Windows device names the target's Windows partition" bcd_is 2 "$tp3"
  extract target.img "$t3s" "$t3n" t.part
  ntfs_mount_ro t.part tmnt
  reagent "$((t4s * 512))" "{${tdisk,,}}" >want.reagent
  check "demo: ReAgent.xml names the target's recovery offset and disk" \
    cmp -s tmnt/Windows/System32/Recovery/ReAgent.xml want.reagent
  cp tmnt/Windows/System32/Config/SYSTEM t.system
  umount tmnt
  check "demo: SYSTEM's C: names the target's Windows partition" \
    [ "$(hive_value t.system MountedDevices '\DosDevices\C:')" = "$(python3 id.py dmio "$tp3" raw | xxd -p | tr -d '\n')" ]
fi
check "demo: source unchanged" [ "$(hash source.img)" = "$demo_hash" ]
rm -f target.img *.part
cd "$WORK"

# --- MBR: FAT32 and NTFS onto a smaller target, with exclusions, in a folder
# whose name the ANSI code page cannot hold -----------------------------------------
U='Ünï 日本'
mkdir "$U"
cd "$U"
fat_volume fat32.vol 131072 32 BIG32 2048
ntfs_volume ntfs.vol 96 4096 133120 400 100
truncate -s 200M mbr.img
sfdisk -q mbr.img <<'T'
label: dos
start=2048, size=131072, type=c
start=133120, size=196608, type=7
T
dd if=fat32.vol of=mbr.img bs=512 seek=2048 conv=notrunc status=none
dd if=ntfs.vol of=mbr.img bs=512 seek=133120 conv=notrunc status=none
rm -f fat32.vol ntfs.vol
mbr_hash=$(hash mbr.img)

if wclone "MBR -> 120M" mbr.img t.img 120M --exclude 1:/Docs/Private/ --exclude 1:/UPPER.txt \
  --exclude 2:/Docs/Private/ --exclude 2:/Docs/skip-me.txt --exclude '2:/Répertoire été/'; then
  same_as_native "MBR -> 120M" mbr.img t.img 120M 441 442 443 444 -- --exclude 1:/Docs/Private/ --exclude 1:/UPPER.txt \
    --exclude 2:/Docs/Private/ --exclude 2:/Docs/skip-me.txt --exclude '2:/Répertoire été/'
  check "MBR: sfdisk verifies the table" sfdisk -q --verify t.img
  read -r s1 n1 _ < <(sfdisk_part t.img 1)
  read -r s2 n2 _ < <(sfdisk_part t.img 2)
  check "MBR: both partitions shrank ($n1, $n2 sectors)" [ "$n1" -lt 131072 -a "$n2" -lt 196608 ]
  judge_fat "MBR FAT32" mbr.img 2048 131072 t.img "$s1" "$n1" ::/Docs/Private/ ::/UPPER.txt
  judge_ntfs "MBR NTFS" mbr.img 133120 196608 t.img "$s2" "$n2" "${NTFS_DEFAULT[@]}" Docs/Private/ Docs/skip-me.txt \
    'Répertoire été/'
  check "MBR NTFS: a name beyond the ANSI code page kept" grep -q -F 'Ünï 日本 😀.txt |' dst.manifest
fi
check "MBR: source unchanged" [ "$(hash mbr.img)" = "$mbr_hash" ]
rm -f t.img
cd "$WORK"

# --- GPT past 4 GiB: EFI system partition, a large reserved partition (laid
# out, not copied), a partition copied whole and NTFS, onto a larger target:
# offsets that do not fit 32 bits on both sides ---------------------------------
truncate -s 5G gpt.img
sgdisk -n 1:2048:+64M -t 1:ef00 -c 1:"EFI system partition" -n 2:0:+4500M -t 2:0c01 -c 2:"Microsoft reserved partition" \
  -n 3:0:+16M -t 3:8300 -n 4:0:+80M -t 4:0700 -c 4:"Basic data partition" gpt.img >/dev/null
for n in 1 2 3 4; do read -r s e < <(sgdisk_part gpt.img $n); eval "g${n}s=$s g${n}n=$((e - s + 1))"; done
fat_volume esp.vol "$g1n" 32 EFI "$g1s"
fill_unknown gpt.img "$g3s" "$g3n" 21
ntfs_volume data.vol 80 512 "$g4s" 300 100
dd if=esp.vol of=gpt.img bs=512 seek="$g1s" conv=notrunc status=none
dd if=data.vol of=gpt.img bs=512 seek="$g4s" conv=notrunc status=none
rm -f esp.vol data.vol
gpt_hash=$(hash gpt.img)

if wclone "GPT -> 6G" gpt.img t.img 6G; then
  check "GPT: sgdisk finds no problems" bash -c "sgdisk -v t.img | grep -q 'No problems found'"
  for n in 1 2 3 4; do read -r s e < <(sgdisk_part t.img $n); eval "u${n}s=$s u${n}n=$((e - s + 1))"; done
  check "GPT: partitions 3 and 4 start past 4 GiB ($u3s, $u4s)" [ "$u3s" -gt 8388608 -a "$u4s" -gt 8388608 ]
  check "GPT: the NTFS partition grew" [ "$u4n" -gt "$g4n" ]
  check "GPT: backup header at the last sector" \
    [ "$(dd if=t.img bs=512 skip=$(( $(stat -c %s t.img) / 512 - 1 )) count=1 status=none | head -c 8)" = 'EFI PART' ]
  check "GPT: the partition past 4 GiB holds the source's bytes" \
    cmp -s <(part gpt.img "$g3s" "$g3n") <(part t.img "$u3s" "$g3n")
  judge_fat "GPT EFI" gpt.img "$g1s" "$g1n" t.img "$u1s" "$u1n"
  judge_ntfs "GPT NTFS" gpt.img "$g4s" "$g4n" t.img "$u4s" "$u4n" "${NTFS_DEFAULT[@]}"
fi
check "GPT: source unchanged" [ "$(hash gpt.img)" = "$gpt_hash" ]
rm -f t.img

# --- refused and failed runs: the exit status and what is left behind --------------
"$WINE" "$CLI" clone "$(winpath "$U/mbr.img")" "$(winpath "$WORK")\\small.img" --target-size 40M --yes --quiet \
  >err.txt 2>&1 && rc=0 || rc=$?
check "too small a target is refused with exit 3 ($rc)" [ "$rc" -eq 3 ]
check "too small: says the partitions do not fit" grep -q "the source's partitions do not fit a target of 40.00 MB" err.txt
check "too small: no target file created" [ ! -e small.img ]

# A target on a file system that fills up: the write fails, the run aborts.
mkdir full
# The MBR clone writes some 17 MiB.
mount -t tmpfs -o size=8M tmpfs full
CLEANUPS+=("umount '$WORK/full'")
mkdir "$U/rés"
"$WINE" "$CLI" clone "$(winpath "$U/mbr.img")" "$(winpath full)\\t.img" --target-size 120M --yes --quiet \
  --results "$(winpath "$U/rés")" >out.txt 2>&1 && rc=0 || rc=$?
check "a failed target write aborts with exit 2 ($rc)" [ "$rc" -eq 2 ]
log=$(ls "$U"/rés/Duplikator2_result*/Log.TXT 2>/dev/null || true)
check "the result folder is kept with its log" [ -n "$log" ]
iconv -f UTF-16 -t UTF-8 "$log" >log.txt 2>/dev/null || true
check "the log names the failed write" grep -q 'Target Disk \[0\] Write fail, LBA=\[[0-9]*\], Count=\[[0-9]*\]' log.txt
check "the log ends with Clone Stop" bash -c "tail -c 40 log.txt | grep -q 'Clone Stop'"
check "no table written after the abort" bash -c "[ -z \"\$(sfdisk -d full/t.img 2>/dev/null | grep start=)\" ]"
check "MBR source still unchanged" [ "$(hash "$U/mbr.img")" = "$mbr_hash" ]

# wine's server leaves on its own a moment after the last program.
timeout 30 /usr/lib/wine/wineserver64 -w || true
finish && rc=0 || rc=$?
echo "wineclone: $((CHECKS - FAILS)) passed, $FAILS failed"
exit $rc
