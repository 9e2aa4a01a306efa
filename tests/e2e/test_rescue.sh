#!/usr/bin/env bash
# Cloning a failing source: reads of chosen sectors of the source image fail
# with EIO (a preloaded shim; no device-mapper here): one in a FAT16 file,
# one in an NTFS file, and the first sector of another NTFS file's record.
# With --rescue the run ends with errors (exit 1), the bad sectors are zeros
# in the clone's files and listed in BadSectors.txt, the lost record's file
# is missing, and the volumes pass fsck.fat and ntfsfix with every other
# file equal. Without --rescue the read fails the files as before and
# nothing is listed.
source "$(dirname "$0")/lib.sh"
need gcc sfdisk mkfs.fat fsck.fat mcopy mkntfs ntfs-3g ntfsfix ntfscat umount python3 iconv
export MTOOLS_SKIP_CHECK=1

gcc -shared -fPIC -O2 -o failread.so "$E2E_DIR/failread.c" -ldl
# A sanitizer build wants its runtime first among the preloaded libraries.
preload="$WORK/failread.so"
asan_runtime=$(ldd "$CLI" 2>/dev/null | awk '/libasan/ {print $3; exit}')
[ -n "$asan_runtime" ] && preload="$asan_runtime:$preload"

# --- source: FAT16 and NTFS in an MBR disk, files of a known pattern ------------------------
pattern() {  # file bytes marker
  python3 - "$@" <<'PY'
import sys
path, size, marker = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode()
data = bytearray((i * 31 + (i >> 9) + 7) & 0xFF for i in range(size))
data[:len(marker)] = marker
open(path, 'wb').write(data)
PY
}
mkdir files
pattern files/BIG.BIN 300000 FAT-RESCUE-MARKER
pattern files/DATA.BIN 400000 NTFS-RESCUE-MARKER
pattern files/LOST.BIN 50000 NTFS-LOST-MARKER
head -c 3000 /dev/urandom >files/SMALL.TXT
head -c 5000 /dev/urandom >files/note.txt

truncate -s $((32768 * 512)) fat.vol
mkfs.fat -F 16 -n RESCUE -h 2048 fat.vol >/dev/null
mcopy -i fat.vol files/BIG.BIN files/SMALL.TXT ::/
truncate -s $((40960 * 512)) ntfs.vol
mkntfs -F -Q -q -p 34816 -H 255 -S 63 ntfs.vol >/dev/null 2>&1
mkdir mnt
ntfs-3g ntfs.vol mnt
CLEANUPS+=("mountpoint -q '$WORK/mnt' && umount '$WORK/mnt'")
mkdir mnt/Folder
cp files/DATA.BIN files/note.txt files/LOST.BIN mnt/Folder/
umount mnt
truncate -s $(((2048 + 32768 + 40960 + 2048) * 512)) src.img
sfdisk -q src.img <<'T'
label: dos
start=2048, size=32768, type=6
start=34816, size=40960, type=7
T
dd if=fat.vol of=src.img bs=512 seek=2048 conv=notrunc status=none
dd if=ntfs.vol of=src.img bs=512 seek=34816 conv=notrunc status=none
rm -f fat.vol ntfs.vol
src_hash=$(hash src.img)

# The bad sectors: inside BIG.BIN and DATA.BIN, and the first sector of
# LOST.BIN's file record.
read -r fat_bad ntfs_bad record_bad record_number < <(python3 - src.img <<'PY'
import sys
img = open(sys.argv[1], 'rb').read()
fat = img.index(b'FAT-RESCUE-MARKER') // 512 + 3
ntfs = img.index(b'NTFS-RESCUE-MARKER') // 512 + 5
name = 'LOST.BIN'.encode('utf-16-le')
boot = 34816 * 512
mft = 34816 + int.from_bytes(img[boot + 48:boot + 56], 'little') * img[boot + 13]
# The folder's record names it too, in its index, next to note.txt.
other = 'note.txt'.encode('utf-16-le')
records = [s for s in range(mft, mft + 2 * 256, 2)
           if img[s * 512:s * 512 + 4] == b'FILE' and name in img[s * 512:s * 512 + 1024]
           and other not in img[s * 512:s * 512 + 1024]]
assert len(records) == 1, records
print(fat, ntfs, records[0], (records[0] - mft) // 2)
PY
)

clone() {  # results-folder options...
  local results=$1
  shift
  LD_PRELOAD="$preload" D2_FAIL_FILE="$WORK/src.img" D2_FAIL_SECTORS="$fat_bad,$ntfs_bad,$record_bad" \
    "$CLI" clone src.img t.img --target-size 40M --yes --quiet --results "$WORK/$results" "$@" >out.txt 2>&1 && rc=0 || rc=$?
}
log_of() { iconv -f UTF-16 -t UTF-8 "$1"/Duplikator2_result*/Log.TXT; }

# The file as the source holds it, with 512 bytes from `offset` zeroed.
zeroed() {  # file offset out
  python3 - "$@" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = int(sys.argv[2])
data[at:at + 512] = bytes(512)
open(sys.argv[3], 'wb').write(data)
PY
}

# --- with --rescue -------------------------------------------------------------------------
rm -f t.img
clone res1 --rescue
check "--rescue: the run ends with errors (exit 1, got $rc)" [ "$rc" -eq 1 ]
check "--rescue: the CLI names the zeroed sectors" grep -q '^3 unreadable source sectors were written as zeros; see BadSectors.txt$' out.txt
expected=$(printf '1\t%s\t1\t\\BIG.BIN\n2\t%s\t1\t\\Folder\\DATA.BIN\n2\t%s\t1\t$MFT record %s\n' \
  "$fat_bad" "$ntfs_bad" "$record_bad" "$record_number" | sort -t "$(printf '\t')" -k2,2n)
listed=$(tr -d '\r' <res1/Duplikator2_result*/BadSectors.txt)
check "--rescue: BadSectors.txt lists the three sectors" [ "$listed" = "$(printf 'Bad sectors: 3\n%s' "$expected")" ]
[ "$listed" = "$(printf 'Bad sectors: 3\n%s' "$expected")" ] || printf '%s\n--- expected\n%s\n' "$listed" "$expected" >&2
check "--rescue: CR LF line ends" [ "$(grep -c $'\r$' res1/Duplikator2_result*/BadSectors.txt)" = 4 ]
check "--rescue: the log names each bad range" \
  grep -qF "Rescue read fail, Partition=[1], LBA=[$fat_bad], Count=[1], zeroed - \\BIG.BIN" <(log_of res1)
check "--rescue: no read fails the copy" bash -c "! grep -q 'read fail, Error' <(iconv -f UTF-16 -t UTF-8 res1/Duplikator2_result*/Log.TXT)"

read -r s1 n1 _ < <(sfdisk_part t.img 1)
read -r s2 n2 _ < <(sfdisk_part t.img 2)
extract t.img "$s1" "$n1" t1.part
extract t.img "$s2" "$n2" t2.part
check "--rescue: fsck.fat -n finds the FAT16 volume clean" fsck_clean t1.part
check "--rescue: ntfsfix -n finds nothing to fix" ntfsfix_clean t2.part
mcopy -n -i t1.part ::/BIG.BIN big.out
mcopy -n -i t1.part ::/SMALL.TXT small.out
zeroed files/BIG.BIN $((3 * 512)) big.expected
check "--rescue: BIG.BIN is the source's with zeros in its bad sector" cmp big.out big.expected
check "--rescue: SMALL.TXT is equal" cmp small.out files/SMALL.TXT
ntfscat t2.part /Folder/DATA.BIN >data.out
ntfscat t2.part /Folder/note.txt >note.out
zeroed files/DATA.BIN $((5 * 512)) data.expected
check "--rescue: DATA.BIN is the source's with zeros in its bad sector" cmp data.out data.expected
check "--rescue: note.txt is equal" cmp note.out files/note.txt
check "--rescue: LOST.BIN, whose record was unreadable, is missing" bash -c "! ntfscat t2.part /Folder/LOST.BIN >/dev/null 2>&1"
rm -f t1.part t2.part

# --- without --rescue: a failed read fails the file, nothing is listed -------------------------
rm -f t.img
clone res2
check "plain: the run ends with errors (exit 1, got $rc)" [ "$rc" -eq 1 ]
check "plain: no BadSectors.txt" bash -c "! ls res2/Duplikator2_result*/BadSectors.txt >/dev/null 2>&1"
check "plain: the failed read is logged as before" grep -q 'DriveCopySectors read fail' <(log_of res2)
check "plain: nothing is logged as rescued" bash -c "! grep -q 'Rescue read fail' <(iconv -f UTF-16 -t UTF-8 res2/Duplikator2_result*/Log.TXT)"
read -r s1 n1 _ < <(sfdisk_part t.img 1)
extract t.img "$s1" "$n1" t1.part
check "plain: BIG.BIN is left out" bash -c "! mcopy -n -i t1.part ::/BIG.BIN big2.out 2>/dev/null"

check "the source was only read" [ "$(hash src.img)" = "$src_hash" ]
finish
