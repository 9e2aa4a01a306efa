#!/usr/bin/env bash
# The filter tree on damaged and very deep volumes: FAT folders that lead
# back into themselves, an NTFS file record that fails its checks, and a
# chain of 2,000 nested NTFS folders. ls and plan must end, count what is
# really there, name the damage and say so in their exit status; the work
# (reads of the source, counted by strace) grows with the depth, not with
# its square. Each command runs under a watchdog so that a walk that never
# ends fails the test instead of holding it up.
source "$(dirname "$0")/lib.sh"
need sfdisk mkfs.fat mmd mcopy mdir mkntfs lowntfs-3g ntfscat mountpoint umount python3 strace timeout
export MTOOLS_SKIP_CHECK=1 LC_ALL=C

# Runs the CLI with stdout in out.txt and stderr in err.txt; rc gets the
# exit status (124: the watchdog stopped it).
run() { timeout 120 "$CLI" "$@" >out.txt 2>err.txt && rc=0 || rc=$?; }
# The same, with the reads the CLI made in reads.
run_counted() {
  # LeakSanitizer cannot work under ptrace; the sanitizer build's leak
  # check is left to the runs without strace.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    timeout 120 strace -f -qq -c -e trace=pread64,read,preadv,preadv2 -o strace.txt "$CLI" "$@" >out.txt 2>err.txt &&
    rc=0 || rc=$?
  reads=$(awk '$NF == "total" { print $4 }' strace.txt)
}
# A disk image with one partition at 2048 holding the volume file $2.
disk_with() {  # image volume type
  local sectors=$(($(stat -c %s "$2") / 512))
  truncate -s $(((2048 + sectors) * 512 + 1048576)) "$1"
  printf 'label: dos\nstart=2048, size=%d, type=%s\n' "$sectors" "$3" | sfdisk -q "$1"
  dd if="$2" of="$1" bs=512 seek=2048 conv=notrunc status=none
}
# Fills an NTFS volume file through lowntfs-3g (a mount of its own whose
# daemon is waited for, so everything is written when it returns) by
# running the python code $2 inside it.
fill_ntfs() {  # volume python-code
  mkdir -p fill
  lowntfs-3g -o no_detach "$1" fill >ntfs-3g.log 2>&1 &
  local daemon=$!
  for _ in $(seq 50); do mountpoint -q fill && break; sleep 0.1; done
  (cd fill && python3 -c "$2") || echo "filling $1 failed" >&2
  umount fill
  wait "$daemon"
}

# --- FAT folders that lead back ------------------------------------------------------
# \A\B\LOOP names \A again and \A\B\ROOT names the root (cluster 0).
truncate -s 16M loop.vol
mkfs.fat -F 16 -n LOOPS loop.vol >/dev/null
head -c 1000 /dev/urandom >f1
head -c 2000 /dev/urandom >f2
head -c 300 /dev/urandom >top
mmd -i loop.vol ::/A ::/A/B ::/A/B/LOOP ::/A/B/ROOT
mcopy -i loop.vol f1 ::/A/
mcopy -i loop.vol f2 ::/A/B/
mcopy -i loop.vol top ::/
python3 - loop.vol <<'PY'
import struct, sys
path = sys.argv[1]
b = bytearray(open(path, "rb").read())
bps, spc, reserved = struct.unpack_from("<H", b, 11)[0], b[13], struct.unpack_from("<H", b, 14)[0]
fats, root_entries, fat_sectors = b[16], struct.unpack_from("<H", b, 17)[0], struct.unpack_from("<H", b, 22)[0]
root = (reserved + fats * fat_sectors) * bps
data = root + root_entries * 32
cluster_bytes = spc * bps
def folder_entry(start, count, name):
    for e in range(start, start + 32 * count, 32):
        if bytes(b[e:e + 11]) == name.ljust(11).encode() and b[e + 11] & 0x10:
            return e
    sys.exit("no folder " + name)
def cluster_of(entry):
    return struct.unpack_from("<H", b, entry + 26)[0]
def in_cluster(c):
    return data + (c - 2) * cluster_bytes, cluster_bytes // 32
a = cluster_of(folder_entry(root, root_entries, "A"))
bc = cluster_of(folder_entry(*in_cluster(a), "B"))
struct.pack_into("<H", b, folder_entry(*in_cluster(bc), "LOOP") + 26, a)
struct.pack_into("<H", b, folder_entry(*in_cluster(bc), "ROOT") + 26, 0)
open(path, "wb").write(b)
PY
disk_with loop.img loop.vol 6
# mtools follows the entries as they stand (and names what it finds by
# where it really is): the fixture loops.
check "mtools: \\A\\B\\LOOP holds \\A's f1" bash -c "mdir -b -i loop.vol ::/A/B/LOOP | grep -q -x '::/A/f1'"
check "mtools: \\A\\B\\ROOT holds the root's A" bash -c "mdir -b -i loop.vol ::/A/B/ROOT | grep -q -x '::/A/'"

run ls loop.img 1:/ --sizes
check "FAT loops: ls --sizes of the root ends with exit 1 (got $rc)" [ "$rc" -eq 1 ]
check "FAT loops: \\A counts its files once" grep -q -x " *3000  A/" out.txt
check "FAT loops: the root file listed" grep -q -x " *300  top" out.txt
check "FAT loops: stderr names the damage" grep -q 'the file system is damaged: 2 entries left out' err.txt
run ls loop.img 1:/A/B
check "FAT loops: ls of the folder holding them exits 1 (got $rc)" [ "$rc" -eq 1 ]
check "FAT loops: \\A\\B lists its file and both loops as damaged" \
  diff <(printf '%s\n' '           2000  f2' '        damaged  LOOP/  (the folder \A\ again)' \
    '        damaged  ROOT/  (the folder \ again)') out.txt
run ls loop.img 1:/A/B/LOOP
check "FAT loops: ls through a loop names the damage, exit 1 (got $rc)" [ "$rc" -eq 1 ]
run plan loop.img --target-size 40M --exclude 1:/A/
check "FAT loops: plan --exclude \\A ends, ready (got $rc)" [ "$rc" -eq 0 ]
check "FAT loops: plan names the damaged partition" grep -q '^  1: damaged file system' out.txt
# Everything else in \A\B excluded: the loops stay in, so the clone still
# meets them and finishes with errors instead of passing over them.
rm -f loop-target.img
run clone loop.img loop-target.img --target-size 40M --yes --quiet --results "$WORK/res" --exclude 1:/A/B/f2
check "FAT loops: clone --exclude of the rest of \\A\\B ends with errors (got $rc)" [ "$rc" -eq 1 ]

# --- One NTFS file record that fails its checks --------------------------------------
truncate -s 16M rec.vol
mkntfs -F -Q -q -c 4096 rec.vol >/dev/null 2>&1
fill_ntfs rec.vol '
import os
os.makedirs("Docs/Sub")
for name, size in (("Docs/notes.txt", 4000), ("Docs/other.txt", 600), ("Docs/Sub/x", 77), ("root.bin", 5)):
    open(name, "wb").write(os.urandom(size))
print(os.stat("Docs/notes.txt").st_ino, file=open("../notes.ino", "w"))
'
record=$(cat notes.ino)
python3 - rec.vol "$record" <<'PY'
import struct, sys
path, number = sys.argv[1], int(sys.argv[2])
b = bytearray(open(path, "rb").read())
hits = [at for at in range(0, len(b) - 1024, 1024)
        if b[at:at + 4] == b"FILE" and struct.unpack_from("<H", b, at + 0x16)[0] & 1
        and struct.unpack_from("<I", b, at + 0x2C)[0] == number]
if len(hits) != 1:
    sys.exit("record %d found %d times" % (number, len(hits)))
b[hits[0] + 3] ^= 0x20  # "FILE" -> "FILe"
open(path, "wb").write(b)
PY
disk_with rec.img rec.vol 7
ntfscat rec.vol /Docs/notes.txt >/dev/null 2>ntfscat.txt && rc=0 || rc=$?
check "ntfscat: record $record has no FILE magic" bash -c "[ $rc -ne 0 ] && grep -q 'Record $record has no FILE magic' ntfscat.txt"
check "ntfscat: its neighbour reads" [ "$(ntfscat rec.vol /Docs/other.txt | wc -c)" -eq 600 ]

run ls rec.img 1:/Docs
check "NTFS record: ls of its folder exits 1 (got $rc)" [ "$rc" -eq 1 ]
check "NTFS record: the rest of the folder listed, the damaged entry named" \
  diff <(printf '%s\n' '          <DIR>  Sub/' '            600  other.txt' \
    "        damaged  notes.txt  (file record $record: The data is invalid. (13))") out.txt
check "NTFS record: stderr names the damage" grep -q 'the file system is damaged: 1 entry left out.*notes.txt' err.txt
run ls rec.img 1:/ --sizes
check "NTFS record: ls --sizes of the root exits 1 (got $rc)" [ "$rc" -eq 1 ]
check "NTFS record: \\Docs counts what can be read" grep -q -x " *677  Docs/" out.txt
run ls rec.img 1:/Docs/Sub
check "NTFS record: a folder beside it lists clean, exit 0 (got $rc)" [ "$rc" -eq 0 ]

# --- 2,000 nested NTFS folders --------------------------------------------------------
depth=2000
truncate -s 32M deep.vol
mkntfs -F -Q -q -c 4096 deep.vol >/dev/null 2>&1
# Made one level at a time from inside, so no path is ever longer than a name.
fill_ntfs deep.vol "
import os
open('top.bin', 'wb').write(b't' * 7)
for level in range(1, $depth + 1):
    os.mkdir('d')
    os.chdir('d')
    if level % 100 == 0:
        open('f', 'wb').write(b'x' * level)
"
disk_with deep.img deep.vol 7
total=$(python3 -c "print(sum(range(100, $depth + 1, 100)))")
run_counted ls deep.img 1:/ --sizes
check "deep: ls --sizes of the root exits 0 (got $rc)" [ "$rc" -eq 0 ]
check "deep: \\d holds $total bytes" grep -q -x " *$total  d/" out.txt
check "deep: $reads reads for $depth levels, at most 5 a level" [ "${reads:-999999999}" -le $((5 * depth)) ]
run_counted plan deep.img --target-size 64M --exclude 1:/d/d/
check "deep: plan --exclude \\d\\d exits 0 (got $rc)" [ "$rc" -eq 0 ]
check "deep: plan sees the exclusion" grep -q ' with exclusions$' out.txt
check "deep: $reads reads for plan, at most 5 a level" [ "${reads:-999999999}" -le $((5 * depth)) ]

finish
