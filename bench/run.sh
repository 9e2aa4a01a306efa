#!/usr/bin/env bash
# Times duplikator2-cli against partclone (device to device) and against dd
# of the used bytes (the physical floor) on the same data, alternating the
# tools run by run, and prints medians and ratios. See bench/README.md.
#
#   bench/run.sh [--scale X] [--reps N] [--sets "ntfs-mixed ntfs-big ..."]
#
# Sets not in the default list: ntfs-million, fat-deep, and ntfs-mixed-file
# (ntfs-mixed's image, ours and dd working on the image files directly).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scale=1
reps=3
sets="ntfs-mixed ntfs-mixed-half ntfs-big ntfs-many fat-mixed"
seed=20261215
while [ $# -gt 0 ]; do
  case "$1" in
    --scale) scale=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --sets) sets=$2; shift 2 ;;
    *) echo "usage: bench/run.sh [--scale X] [--reps N] [--sets \"NAMES\"]" >&2; exit 64 ;;
  esac
done

"$root/scripts/install-deps.sh" partclone time python3
D2_TARGETS=duplikator2-cli "$root/scripts/build.sh" native >/dev/null
cli="$root/build/native/cli/duplikator2-cli"
work=${BENCH_WORK:-$root/build/bench}
mkdir -p "$work/mnt" "$work/results"
cd "$work"

loops=()
cleanup() {
  umount "$work/mnt" 2>/dev/null || true
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
}
trap cleanup EXIT

mib() { awk -v s="$scale" -v m="$1" -v lo="$2" 'BEGIN { v = int(m * s); if (v < lo) v = lo; print v }'; }

# name → "filesystem partition-MiB fill-kind fill-scale"
describe() {
  case "$1" in
    ntfs-mixed)      echo "ntfs $(mib 6144 768) mixed $scale" ;;
    ntfs-mixed-half) echo "ntfs $(mib 6144 768) mixed $(awk -v s="$scale" 'BEGIN { print s / 2 }')" ;;
    ntfs-big)        echo "ntfs $(mib 4096 512) big $scale" ;;
    ntfs-many)       echo "ntfs $(mib 3072 512) many $scale" ;;
    fat-mixed)       echo "fat $(mib 2048 512) mixed $(awk -v s="$scale" 'BEGIN { print s / 4 }')" ;;
    ntfs-million)    echo "ntfs $(mib 8192 768) many-million $scale" ;;
    fat-deep)        echo "fat $(mib 2048 512) deep $scale" ;;
    *-file)          describe "${1%-file}" ;;
    *) echo "unknown data set $1" >&2; exit 64 ;;
  esac
}

part_loop() {  # image partition-bytes → a loop device over the partition
  local l
  l=$(losetup --find --show -o $((2048 * 512)) --sizelimit "$2" "$1")
  loops+=("$l")
  echo "$l"
}

release() { losetup -d "$1"; }
disk_loop() { local l; l=$(losetup --find --show "$1"); loops+=("$l"); echo "$l"; }

# A clone that is not a sound file system is no result at all.
judge() {  # set tool fs partition-MiB
  local l ok first last
  read -r first last < <(sgdisk -i 1 target.img | awk '/First sector:/ {f = $3} /Last sector:/ {print f, $3}')
  l=$(losetup --find --show -o $((first * 512)) --sizelimit $(((last - first + 1) * 512)) target.img)
  loops+=("$l")
  if [ "$3" = ntfs ]; then ntfsfix -n "$l" >judge.out 2>&1 && ok=1 || ok=0
  else fsck.fat -n "$l" >judge.out 2>&1 && ok=1 || ok=0; fi
  release "$l"
  [ "$ok" = 1 ] && return
  cp judge.out "judge-$1-$2.txt"
  # Ours must be sound; a peer's complaint is recorded, not fatal.
  if [ "$2" = ours ]; then cat judge.out >&2; echo "ours: the clone of $1 is not sound" >&2; exit 1; fi
  echo "  note: $3 check of $2's clone of $1 complains: $(grep -m1 -iE 'bad|error|corrupt' judge.out)" >&2
  echo "$1 $2 $(grep -m1 -iE 'bad|error|corrupt' judge.out)" >> notes.txt
}

# The image a set works on: a "-file" set is its base set run on the image
# files themselves instead of loop devices.
image_of() { case "$1" in *-file) echo "${1%-file}" ;; *) echo "$1" ;; esac; }
file_mode() { case "$1" in *-file) return 0 ;; *) return 1 ;; esac; }

# A GPT disk with one partition at 1 MiB, built once per description.
make_set() {
  local name fs size kind fscale
  name=$(image_of "$1")
  read -r fs size kind fscale < <(describe "$name")
  local stamp="$fs $size $kind $fscale $seed"
  if [ -f "$name.img" ] && [ "$(cat "$name.stamp" 2>/dev/null)" = "$stamp" ]; then return; fi
  echo "building $name: $stamp" >&2
  rm -f "$name.img" "$name.stamp"
  truncate -s $(((size + 2) * 1048576)) "$name.img"
  local code=0700
  sgdisk -n 1:2048:+${size}M -t 1:$code -c 1:"$name" "$name.img" >/dev/null
  local l
  l=$(part_loop "$name.img" $((size * 1048576)))
  if [ "$fs" = ntfs ]; then
    mkntfs -f -q -L bench "$l" >/dev/null 2>&1
    ntfs-3g "$l" mnt
    python3 "$root/bench/fill.py" mnt "$kind" "$seed" "$fscale"
    umount mnt
  else
    mkfs.fat -F 32 -n BENCH "$l" >/dev/null
    rm -rf tree && mkdir tree
    python3 "$root/bench/fill.py" tree "$kind" "$seed" "$fscale"
    mcopy -s -i "$l" tree/* ::/
    rm -rf tree
  fi
  release "$l"
  echo "$stamp" > "$name.stamp"
}

used_bytes() {  # loop fs → bytes in use, as the file system's own tools count them
  if [ "$2" = ntfs ]; then
    ntfsresize -i -f "$1" 2>/dev/null | awk '/Space in use/ { printf "%.0f\n", $5 * 1000000 }'
  else
    local c u
    c=$(fsck.fat -n -v "$1" 2>/dev/null | awk '/bytes per cluster/ { print $1; exit }')
    u=$(fsck.fat -n "$1" 2>/dev/null | tail -1 | sed -E 's/.* ([0-9]+)\/[0-9]+ clusters/\1/')
    echo $((c * u))
  fi
}

# Runs one timed command; appends "tool wall cpu rss" to results.txt.
timed() {
  local set=$1 tool=$2; shift 2
  sync
  echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true
  /usr/bin/time -v -o time.txt "$@" >run.out 2>&1 || { cat run.out time.txt >&2; echo "$tool failed on $set" >&2; exit 1; }
  local wall cpu rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' time.txt)
  cpu=$(awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } END { print u + s }' time.txt)
  rss=$(awk -F': ' '/Maximum resident set size/ { print int($2 / 1024) }' time.txt)
  echo "$set $tool $wall $cpu $rss" >> results.txt
  printf '  %-10s %8.2f s wall %8.2f s cpu %6d MiB\n' "$tool" "$wall" "$cpu" "$rss" >&2
}

fresh_target() {  # image size → an empty sparse target of that size
  rm -f "$1"
  truncate -s "$2" "$1"
  sgdisk -n 1:2048:+$(( $3 ))M "$1" >/dev/null  # the peers write into a partition
}

# One timed run of each tool on the current set ($set, $fs, $size, $bytes,
# $used, $peer, $rep), each onto a fresh target.
run_ours() {
  fresh_target target.img "$bytes" "$size"
  if file_mode "$set"; then
    timed "$set" ours sh -c "'$cli' clone '$work/$img.img' '$work/target.img' --yes --quiet --results '$work/results' && sync"
  else
    s=$(disk_loop "$img.img")
    t=$(disk_loop target.img)
    timed "$set" ours sh -c "'$cli' clone $s $t --yes --quiet --results '$work/results' && sync"
    release "$s"; release "$t"
  fi
  [ "$rep" = 1 ] && judge "$set" ours "$fs" "$size"
  return 0
}
# The peers work on the partitions: SRC and DST in the command stand for them.
run_on_partitions() {  # tool command
  fresh_target target.img "$bytes" "$size"
  local s t cmd
  s=$(part_loop "$img.img" $((size * 1048576)))
  t=$(part_loop target.img $((size * 1048576)))
  cmd=${2//SRC/$s}
  timed "$set" "$1" sh -c "${cmd//DST/$t}"
  release "$s"; release "$t"
}
run_partclone() {
  run_on_partitions partclone "$peer -b -q -s SRC -o DST -L '$work/partclone.log' && sync"
  [ "$rep" = 1 ] && judge "$set" partclone "$fs" "$size"
  return 0
}
run_dd() {
  if file_mode "$set"; then
    fresh_target target.img "$bytes" "$size"
    # The partition starts at 1 MiB in both files.
    timed "$set" dd sh -c "dd if='$work/$img.img' of='$work/target.img' bs=4M skip=1048576 seek=1048576 count=$used iflag=skip_bytes,count_bytes oflag=seek_bytes conv=notrunc status=none && sync"
  else
    run_on_partitions dd "dd if=SRC of=DST bs=4M count=$used iflag=count_bytes status=none && sync"
  fi
}

: > results.txt
: > notes.txt
: > used.txt
for set in $sets; do make_set "$set"; done
for set in $sets; do
  read -r fs size kind fscale < <(describe "$set")
  img=$(image_of "$set")
  bytes=$(stat -c %s "$img.img")
  l=$(part_loop "$img.img" $((size * 1048576)))
  used=$(used_bytes "$l" "$fs")
  release "$l"
  echo "$set $used" >> used.txt
  echo "$set: $((used / 1048576)) MiB in use" >&2
  peer=partclone.$fs
  [ "$fs" = fat ] && peer=partclone.vfat
  tools=(ours partclone dd)
  for rep in $(seq 1 "$reps"); do
    # The order turns each round: the first run after a new data set is
    # often slower, and no tool should always take that place.
    for i in 0 1 2; do "run_${tools[$(((i + rep - 1) % 3))]}"; done
  done
done
rm -f target.img

python3 "$root/bench/report.py" results.txt used.txt "$reps" "$scale"
if [ -s notes.txt ]; then echo; echo "Checks of the clones that complained:"; sed "s/^/- /" notes.txt; fi
