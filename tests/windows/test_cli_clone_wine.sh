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
source "$E2E_DIR/demojudge.sh"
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
  # KEEP=1: clone onto the target file as it stands.
  [ -n "${KEEP:-}" ] || rm -rf "$dst"
  rm -rf res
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

# --- the demo disk onto a smaller target, as in the README ------------------------
mkdir demo
cd demo
CLEANUPS+=("umount '$WORK/demo/mnt' 2>/dev/null")
make_demo_disk
demo_hash=$(hash source.img)

if wclone "demo -> 200M" source.img target.img 200M; then
  same_as_native "demo -> 200M" source.img target.img 200M
  judge_demo_clone demo source.img target.img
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

# An existing image target full of old bytes: the rebuilt volumes must not
# lean on zeros they did not write. The trim that image targets get by
# default needs FSCTL_SET_ZERO_DATA, which wine does not have, so there the
# run says so in its log and the old bytes stay in the unused space.
head -c $((120 << 20)) /dev/zero | tr '\0' '\245' >t.img
if KEEP=1 wclone "MBR onto a used image" mbr.img t.img 120M; then
  check "used image: sfdisk verifies the table" sfdisk -q --verify t.img
  read -r s1 n1 _ < <(sfdisk_part t.img 1)
  read -r s2 n2 _ < <(sfdisk_part t.img 2)
  judge_fat "used image FAT32" mbr.img 2048 131072 t.img "$s1" "$n1"
  judge_ntfs "used image NTFS" mbr.img 133120 196608 t.img "$s2" "$n2" "${NTFS_DEFAULT[@]}"
  left=$(python3 -c '
import sys
p = b"\xA5" * 512
d = open(sys.argv[1], "rb").read()
print(sum(1 for o in range(0, len(d), 512) if d[o:o + 512] == p))' t.img)
  echo "(used image: $left sectors of the old bytes left after the default trim)"
fi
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
report=$(dirname "$log")/DeviceInfo.txt
check "a run with errors leaves the device report" [ -s "$report" ]
check "the report is the Windows machine's, UTF-16 with its title" \
  grep -q -x -F "Duplikator2 Device Information Version 5.01.04" <<<"$(iconv -f UTF-16 -t UTF-8 "$report" 2>/dev/null | tr -d '\r')"
check "no table written after the abort" bash -c "[ -z \"\$(sfdisk -d full/t.img 2>/dev/null | grep start=)\" ]"
check "MBR source still unchanged" [ "$(hash "$U/mbr.img")" = "$mbr_hash" ]

# wine's server leaves on its own a moment after the last program.
timeout 30 /usr/lib/wine/wineserver64 -w || true
finish && rc=0 || rc=$?
echo "wineclone: $((CHECKS - FAILS)) passed, $FAILS failed"
exit $rc
