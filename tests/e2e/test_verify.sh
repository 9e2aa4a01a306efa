#!/usr/bin/env bash
# verify: the demo disk cloned onto a smaller target and read back. A clean
# clone verifies (exit 0, summary line); then each damage below is made on
# its own copy of the target with the Linux tools (in-place byte flips,
# mtools, an ntfs-3g mount, sgdisk) and must be named by partition and path
# with exit 1. Exclusions count both ways: an entry the clone left out must
# be absent, one it copied must be there.
source "$(dirname "$0")/lib.sh"
need sgdisk mkfs.fat mmd mcopy mdel mdeltree mkntfs ntfscat ntfs-3g mkfs.exfat hivexsh python3 umount
source "$E2E_DIR/demodisk.sh"

CLEANUPS+=("umount '$WORK/mnt' 2>/dev/null")
make_demo_disk
mkdir -p results
"$CLI" clone source.img clean.img --target-size 200M --yes --quiet --results results --verify >clone.out 2>&1 ||
  { cat clone.out; fail "clone --verify of the demo disk"; }
check "clone --verify ends with the summary" grep -Eq '^verified: 42 files, [0-9]+ bytes, 5 partitions' clone.out

start() { sgdisk -i "$2" "$1" | awk '/First sector:/ {print $3}'; }
sectors() { sgdisk -i "$2" "$1" | awk '/First sector:/ {s = $3} /Last sector:/ {e = $3} END {print e - s + 1}'; }
put_back() {  # image partition file
  dd if="$3" of="$1" bs=512 seek="$(start "$1" "$2")" conv=notrunc status=none
}
take() {  # image partition file
  extract "$1" "$(start "$1" "$2")" "$(sectors "$1" "$2")" "$3"
}
flip_at() {  # image byte-offset
  python3 - "$1" "$2" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(int(sys.argv[2]))
    b = f.read(1)[0]
    f.seek(int(sys.argv[2]))
    f.write(bytes([b ^ 0x5A]))
PY
}
in_ntfs() {  # image partition commands...: run in an ntfs-3g mount of the partition
  local image=$1 n=$2
  shift 2
  take "$image" "$n" vol.part
  ntfs-3g vol.part mnt
  (cd mnt && eval "$*") || { umount mnt; return 1; }
  umount mnt
  put_back "$image" "$n" vol.part
}
in_fat() {  # image partition mtools-command args...: ::/ paths on the partition
  local image=$1 n=$2
  shift 2
  take "$image" "$n" vol.part
  "$@" || return 1
  put_back "$image" "$n" vol.part
}

# --- the damages -------------------------------------------------------------
# One byte of a file's data flipped where it lies on the target, nothing
# else touched: the file's first 64 bytes are found in its partition.
flip_in_file() {  # image partition file-with-the-source-content offset
  python3 - "$1" "$(start "$1" "$2")" "$(sectors "$1" "$2")" "$3" "$4" <<'PY'
import sys
image, first, count, content, offset = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
head = open(content, "rb").read()[:64]
with open(image, "r+b") as f:
    f.seek(first * 512)
    data = f.read(count * 512)
    at = data.find(head)
    assert at >= 0 and data.find(head, at + 1) < 0, "not found once"
    f.seek(first * 512 + at + offset)
    b = f.read(1)[0]
    f.seek(first * 512 + at + offset)
    f.write(bytes([b ^ 0xFF]))
PY
}
ntfs_flip() {
  ntfscat windows.part /Users/Ann/Documents/report-20.dat > report-20.dat
  flip_in_file "$1" 3 report-20.dat 100
}
ntfs_truncate() { in_ntfs "$1" 3 'truncate -s 1000 Users/Ann/Documents/report-7.dat'; }
ntfs_touch() { in_ntfs "$1" 3 'touch -d "2001-02-03 04:05:06" Users/Ann/Documents/report-9.dat'; }
ntfs_missing_folder() { in_ntfs "$1" 4 'rm -rf Recovery/WindowsRE'; }
ntfs_extra() { in_ntfs "$1" 3 'echo stray > Users/Ann/stray.txt'; }
default_excluded_present() { in_ntfs "$1" 3 'mkdir -p Users/Ann/AppData/Local/Temp && echo x > Users/Ann/AppData/Local/Temp/setup.tmp'; }
fat_content() { flip_in_file "$1" 1 bootx64.efi 5; }
fat_missing_folder() { in_fat "$1" 1 mdeltree -i vol.part ::/EFI/Boot; }
fat_boot_file_missing() { in_fat "$1" 1 mdel -i vol.part ::/EFI/Microsoft/Boot/BCD; }
exfat_byte() { flip_at "$1" $(($(start "$1" 5) * 512 + 5000)); }
type_changed() { sgdisk -t 5:8300 "$1" >/dev/null; }

# damage | mismatches | the line verify must print (a change made through a
# mount also changes the folder's write time: a second, true mismatch)
cases=(
  "ntfs_flip|1|partition 3: \\Users\\Ann\\Documents\\report-20.dat: content differs at byte 100"
  "ntfs_truncate|2|partition 3: \\Users\\Ann\\Documents\\report-7.dat: 49007 bytes on the source, 1000 on the target"
  "ntfs_touch|1|partition 3: \\Users\\Ann\\Documents\\report-9.dat: write time "
  "ntfs_missing_folder|2|partition 4: \\Recovery\\WindowsRE\\: missing on the target"
  "ntfs_extra|2|partition 3: \\Users\\Ann\\stray.txt: on the target only"
  "default_excluded_present|2|partition 3: \\Users\\Ann\\AppData\\Local\\Temp"
  "fat_content|1|partition 1: \\EFI\\Boot\\bootx64.efi: content differs at byte 5"
  "fat_missing_folder|1|partition 1: \\EFI\\Boot\\: missing on the target"
  "fat_boot_file_missing|1|partition 1: \\EFI\\Microsoft\\Boot\\BCD: missing on the target"
  "exfat_byte|1|partition 5: differs at byte 5000"
  "type_changed|1|partition 5: partition type differs on the target"
)
for c in "${cases[@]}"; do
  IFS='|' read -r damage count line <<<"$c"
  cp --sparse=always clean.img damaged.img
  if ! "$damage" damaged.img; then
    fail "$damage: the damage could not be made"
    continue
  fi
  before=$FAILS
  status=0
  "$CLI" verify source.img damaged.img >verify.out 2>&1 || status=$?
  check "$damage: exit 1" test "$status" -eq 1
  check "$damage: names it" grep -qF -- "$line" verify.out
  check "$damage: $count mismatches" grep -qx "verify failed: $count mismatches" verify.out
  [ "$FAILS" -eq "$before" ] || cat verify.out
done

# The boot files the clone rewrites differ from the source's by design: a
# changed BCD is not a mismatch, only a missing one (above).
cp --sparse=always clean.img damaged.img
flip_in_file damaged.img 1 bcd 4000
check "a rewritten BCD verifies" "$CLI" verify source.img damaged.img

# The user's exclusions: absent on a clone made with them, present on one
# made without.
"$CLI" clone source.img excluded.img --target-size 200M --yes --quiet --results results \
  --exclude 3:/Users/Ann/Documents/report-3.dat --exclude 4:/Recovery >/dev/null
check "a clone with exclusions verifies with them" "$CLI" verify source.img excluded.img \
  --exclude 3:/Users/Ann/Documents/report-3.dat --exclude 4:/Recovery
status=0
"$CLI" verify source.img excluded.img >verify.out 2>&1 || status=$?
check "without them: exit 1" test "$status" -eq 1
check "without them: the excluded file is missing" \
  grep -qF 'partition 3: \Users\Ann\Documents\report-3.dat: missing on the target' verify.out
status=0
"$CLI" verify source.img clean.img --exclude 3:/Users/Ann/Documents/report-3.dat >verify.out 2>&1 || status=$?
check "an excluded file present: exit 1" test "$status" -eq 1
check "an excluded file present: named" \
  grep -qF 'partition 3: \Users\Ann\Documents\report-3.dat: excluded, but present on the target' verify.out
finish
