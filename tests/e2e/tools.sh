# Helpers of the end-to-end judges that need no test frame: image parts,
# boot-sector fields, hive values, and FAT and NTFS volumes made, checked
# and listed by the Linux tools. Sourced by lib.sh and by the wine tests;
# a failing judge returns non-zero, the caller's check counts it.

need() { for t in "$@"; do command -v "$t" >/dev/null || { echo "missing tool: $t" >&2; exit 1; }; done; }

# Fills sectors [start, start+count) of an image with seeded random bytes
# and a 0x55 0xAA boot signature, so the partition reads as "unknown".
fill_unknown() {  # image start count seed
  python3 - "$@" <<'PY'
import random, sys
img, start, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(seed)
with open(img, "r+b") as f:
    f.seek(start * 512)
    left = count * 512
    first = True
    while left:
        n = min(left, 1 << 20)
        data = bytearray(rng.getrandbits(8) for _ in range(n)) if n <= 65536 else bytearray(rng.randbytes(n))
        if first:
            data[510], data[511] = 0x55, 0xAA
            data[3:11] = b"RANDOMFS"
            first = False
        f.write(data)
        left -= n
PY
}

# Partition bytes: image start count -> stdout
part() { dd if="$1" bs=512 skip="$2" count="$3" status=none; }

# sfdisk's view of a partition: image index -> "start size type"
sfdisk_part() {
  sfdisk -d "$1" | awk -v n="$1$2" '$1 == n { gsub(/[,=]/, " "); for (i = 1; i <= NF; i++) { if ($i == "start") s = $(i+1); if ($i == "size") z = $(i+1); if ($i == "type") t = $(i+1) } print s, z, t }'
}

# sgdisk's view of partition N: image N -> "start end"
sgdisk_part() {
  sgdisk -i "$2" "$1" | awk '/First sector:/ { s = $3 } /Last sector:/ { e = $3 } END { print s, e }'
}

hash() { sha256sum "$1" | cut -d' ' -f1; }

extract() {  # image start-sector sectors file
  dd if="$1" of="$4" bs=1M iflag=skip_bytes,count_bytes skip=$(($2 * 512)) count=$(($3 * 512)) status=none
}

field() {  # file offset length: a little-endian unsigned field
  od -A n -t u"$3" -j "$2" -N "$3" --endian=little "$1" | tr -d ' '
}

# A registry hive's value as hex: hive key value
hive_value() {  # hive key value -> hex
  hivexget "$1" "$2" "$3" | xxd -p | tr -d '\n'
}

# --- FAT volumes, through mtools and fsck.fat

# fsck.fat -n finds nothing: exit 0 and no line besides its banner, the
# unset free-cluster hint (left for the checker to count) and the summary.
fsck_clean() {
  local out
  out=$(fsck.fat -n "$1" 2>&1) || { echo "$out" >&2; return 1; }
  # Command substitution, not "| grep -q": under pipefail an early-exiting
  # reader can kill the writer and turn a complaint into a pass.
  if [ -n "$(grep -v -e '^fsck.fat ' -e '^Free cluster summary uninitialized' -e "^$1: " <<<"$out")" ]; then
    echo "$out" >&2
    return 1
  fi
}

# A volume in its own file: file sectors width label hidden-sectors
# [sectors-per-cluster].
# The tree: short names with case flags, long names, an empty file, nested
# folders, a folder of many entries, a hidden file, a deleted entry, a file
# fragmented by interleaved writes and deletes, \pagefile.sys, \$RECYCLE.BIN.
fat_volume() {
  local file=$1 sectors=$2 width=$3 label=$4 hidden=$5 cluster=${6:-}
  local stage=stage.$file
  rm -rf "$file" "$stage"
  mkdir -p "$stage"
  truncate -s $((sectors * 512)) "$file"
  mkfs.fat -F "$width" -n "$label" -h "$hidden" ${cluster:+-s "$cluster"} "$file" >/dev/null
  local m=(-i "$file")
  ( cd "$stage"
    head -c 3000 /dev/urandom >readme.txt
    head -c 1500 /dev/urandom >lower.TXT
    head -c 700 /dev/urandom >UPPER.txt
    head -c 12345 /dev/urandom >"Long File Name With Spaces.dat"
    : >EMPTY.TXT
    head -c 5000 /dev/urandom >pagefile.sys
    head -c 2222 /dev/urandom >hidden.bin
    head -c 20000 /dev/urandom >fill1.bin
    head -c 20000 /dev/urandom >gap.bin
    head -c 20000 /dev/urandom >fill2.bin
    head -c 70000 /dev/urandom >frag.bin
    head -c 100 /dev/urandom >gone.txt
    head -c 900 /dev/urandom >desktop.ini
    head -c 4000 /dev/urandom >notes.txt
    head -c 600 /dev/urandom >secret.txt
    head -c 33333 /dev/urandom >deep.bin
    for i in $(seq 1 40); do head -c $((i * 37)) /dev/urandom >"entry number $i.txt"; done )
  mcopy "${m[@]}" "$stage"/readme.txt "$stage"/lower.TXT "$stage"/UPPER.txt "$stage/Long File Name With Spaces.dat" \
    "$stage"/EMPTY.TXT "$stage"/pagefile.sys "$stage"/hidden.bin "$stage"/gone.txt ::/
  mattrib "${m[@]}" +h ::/hidden.bin
  mcopy "${m[@]}" "$stage"/fill1.bin "$stage"/gap.bin "$stage"/fill2.bin ::/
  mdel "${m[@]}" ::/gone.txt ::/gap.bin
  # FAT32 keeps a next-free hint in FSInfo; without it the gap is used first.
  if [ "$width" = 32 ]; then printf '\xff\xff\xff\xff' | dd of="$file" bs=1 seek=$((512 + 492)) conv=notrunc status=none; fi
  mcopy "${m[@]}" "$stage"/frag.bin ::/
  mmd "${m[@]}" '::/$RECYCLE.BIN' '::/$RECYCLE.BIN/S-1-5-21' ::/Docs ::/Docs/Sub ::/Docs/Sub/Deep ::/Docs/Private ::/Many
  mcopy "${m[@]}" "$stage"/desktop.ini '::/$RECYCLE.BIN/S-1-5-21/'
  mcopy "${m[@]}" "$stage"/notes.txt ::/Docs/
  mcopy "${m[@]}" "$stage"/secret.txt ::/Docs/Private/
  mcopy "${m[@]}" "$stage"/deep.bin ::/Docs/Sub/Deep/
  mcopy "${m[@]}" "$stage"/entry\ number\ *.txt ::/Many/
  mdel "${m[@]}" "::/Many/entry number 7.txt" "::/Many/entry number 20.txt"
  # Deleted last, so that no later entry takes the slots over.
  mcopy "${m[@]}" "$stage"/notes.txt "::/zz deleted at the end.txt"
  mdel "${m[@]}" "::/zz deleted at the end.txt"
  rm -rf "$stage"
}

# Listing, attributes and extracted files of a FAT image into folder $2.
fat_snapshot() {  # image folder
  local img=$1 out=$2
  rm -rf "$out"
  mkdir -p "$out/files"
  mdir -/ -a -b -i "$img" ::/ >"$out/tree"
  mattrib -/ -i "$img" '::/*' >"$out/attributes"
  mlabel -s -i "$img" :: >"$out/label"
  mcopy -s -n -m -i "$img" '::/*' "$out/files/"
}

# Drops what the exclusions leave out: snapshot folder, then paths (mtools
# form, "::/Docs/Private/" for a folder).
fat_exclude_from() {
  local out=$1
  shift
  local p
  for p in "$@"; do
    grep -v -F -x -e "$p" -e "${p%/}" "$out/tree" | grep -v -F "$p" >"$out/tree.new" || true
    mv "$out/tree.new" "$out/tree"
    grep -v -F -e " ${p%/}" "$out/attributes" >"$out/attributes.new" || true
    mv "$out/attributes.new" "$out/attributes"
    rm -rf "$out/files/${p#::/}"
  done
}

# --- NTFS volumes, through ntfs-3g and ntfsfix

# Fills a mounted volume: ntfs_fill MOUNT CLUSTER MANY-FILES FRAGMENTS
ntfs_fill() {
  python3 - "$@" <<'PY'
import os, random, shutil, struct, sys
mnt, cluster, many, fragments = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(cluster)
def put(path, data):
    path = os.path.join(mnt, path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)
def rnd(n): return rng.randbytes(n)

# A file in the holes of a full volume: a filler over most of the free
# space, one-unit files over the rest, every other one deleted, the file
# written into the holes left.
unit = max(cluster, 1024)
os.makedirs(f'{mnt}/fill')
open(f'{mnt}/frag.bin', 'wb').close()
st = os.statvfs(mnt)
with open(f'{mnt}/fill/big', 'wb') as f:
    for _ in range(max(0, st.f_bavail * st.f_frsize - 3 * fragments * (unit + 1024)) >> 20):
        f.write(b'\xDD' * (1 << 20))
count = 0
try:
    while count < 4 * fragments:
        with open(f'{mnt}/fill/{count}', 'wb') as f:
            f.write(b'\xEE' * unit)
        count += 1
except OSError:
    pass  # the volume is full
for i in range(0, count, 2):
    os.remove(f'{mnt}/fill/{i}')
with open(f'{mnt}/frag.bin', 'r+b') as f:
    for k in range(fragments):
        f.seek(k * unit)
        f.write(bytes([k % 251]) * unit)
        f.flush()
shutil.rmtree(f'{mnt}/fill')

deep = '/'.join(f'level{i:02d}' for i in range(1, 31))
put(f'Deep/{deep}/leaf.txt', b'at the bottom\n')
for i in range(many):
    put(f'Many/entry_{i:05d}_of_a_large_folder.txt', rnd(i % 1500))
put('Ünï 日本 😀.txt', 'unicode\n'.encode())
put('Répertoire été/ñandú.txt', rnd(2000))
put('Long Name With A Short One.txt', rnd(12))
os.setxattr(f'{mnt}/Long Name With A Short One.txt', 'system.ntfs_dos_name', b'LONGNA~1.TXT')
os.makedirs(f'{mnt}/Program Files/App')
os.setxattr(f'{mnt}/Program Files', 'system.ntfs_dos_name', b'PROGRA~1')
put('Program Files/App/app.exe', rnd(70000))
put('empty.txt', b'')
put('tiny.txt', b'abc')
put('big.bin', rnd(12 << 20))
put('Links/origin.bin', rnd(5000))
for i in range(1, 5):
    os.makedirs(f'{mnt}/Links/L{i}')
    os.link(f'{mnt}/Links/origin.bin', f'{mnt}/Links/L{i}/a rather long hard link name {i}.bin')
os.link(f'{mnt}/big.bin', f'{mnt}/Links/big-link.bin')
with open(f'{mnt}/sparse.bin', 'wb') as f:
    f.truncate(64 << 20)
    f.seek(5 << 20)
    f.write(b'island one' * 1000)
    f.seek(40 << 20)
    f.write(rnd(3 * cluster))
put('streams.txt', b'main stream\n')
put('streams.txt:stream', rnd(3000))
put('streams.txt:tag', b'tag\n')
if cluster <= 4096:
    # NTFS compresses only on volumes of clusters up to 4 KiB.
    os.makedirs(f'{mnt}/Packed')
    attributes = int.from_bytes(os.getxattr(f'{mnt}/Packed', 'system.ntfs_attrib_be'), 'big')
    os.setxattr(f'{mnt}/Packed', 'system.ntfs_attrib_be', (attributes | 0x800).to_bytes(4, 'big'))
    put('Packed/text.txt', b'compressible line of text\n' * 20000)
    put('Packed/random.bin', rnd(100000))
# Object ids and reparse points: one kept, one in an excluded folder.
put('objid.txt', b'with an object id\n')
os.setxattr(f'{mnt}/objid.txt', 'system.ntfs_object_id', bytes(range(1, 17)))
put('Docs/Private/secret.txt', rnd(600))
os.setxattr(f'{mnt}/Docs/Private/secret.txt', 'system.ntfs_object_id', bytes(range(101, 117)))
def reparse(path, target):
    name = target.encode('utf-16-le')
    body = struct.pack('<HHHHI', 0, len(name), len(name), len(name), 1) + name + name
    open(f'{mnt}/{path}', 'wb').close()
    os.setxattr(f'{mnt}/{path}', 'system.ntfs_reparse_data', struct.pack('<IHH', 0xA000000C, len(body), 0) + body)
reparse('link-kept', 'tiny.txt')
reparse('Docs/Private/link-gone', 'secret.txt')
os.link(f'{mnt}/Links/origin.bin', f'{mnt}/Docs/Private/private-link.bin')
put('Docs/notes.txt', rnd(4000))
put('Docs/skip-me.txt', rnd(100))
# The default exclusions: on a volume without a letter only the profile
# Temp folder applies.
put('pagefile.sys', rnd(50000))
put('$RECYCLE.BIN/S-1-5-21/desktop.ini', rnd(900))
put('Users/Ann/AppData/Local/Temp/t.tmp', rnd(3000))
put('Users/Ann/Documents/letter.txt', rnd(1500))
PY
}

# A volume in its own file: file megabytes cluster hidden-sectors many fragments
ntfs_volume() {
  local file=$1 mb=$2 cluster=$3 hidden=$4 many=$5 fragments=$6
  rm -f "$file"
  truncate -s "${mb}M" "$file"
  mkntfs -F -Q -q -c "$cluster" -p "$hidden" -H 255 -S 63 -L "V$cluster" "$file" >/dev/null 2>&1
  mkdir -p fillmnt
  ntfs-3g -o streams_interface=windows,compression "$file" fillmnt
  ntfs_fill fillmnt "$cluster" "$many" "$fragments" || { umount fillmnt; exit 1; }
  umount fillmnt
}

# ntfsfix -n says nothing but its progress and success lines.
ntfsfix_clean() {
  local out
  out=$(ntfsfix -n "$1" 2>&1) || { echo "$out" >&2; return 1; }
  if [ -n "$(grep -v -e '^Mounting volume\.\.\. OK$' -e '^Processing of \$MFT and \$MFTMirr completed successfully\.$' \
    -e '^Checking the alternate boot sector\.\.\. OK$' -e '^NTFS volume version is 3\.1\.$' \
    -e "^NTFS partition $1 was processed successfully\.\$" <<<"$out")" ]; then
    echo "$out" >&2
    return 1
  fi
}

ntfs_mount_ro() {  # volume-file folder
  mkdir -p "$2"
  ntfs-3g -o ro "$1" "$2"
  CLEANUPS+=("umount '$PWD/$2' 2>/dev/null")
}

# Everything an ntfs-3g mount shows of a tree, one line per entry:
# ntfs_manifest source|target MOUNT [EXCLUDED-PATH...] (folder paths end
# with /). A source's link counts lose the names left out (with their DOS
# names); a target's are what its records say.
ntfs_manifest() {
  python3 - "$@" <<'PY'
import hashlib, os, stat, sys
side, mnt, excluded = sys.argv[1], sys.argv[2], sys.argv[3:]
def out(path):
    return any(path == e.rstrip('/') or (e.endswith('/') and path.startswith(e)) for e in excluded)
def xattr(path, name):
    try:
        return os.getxattr(path, name, follow_symlinks=False).hex()
    except OSError:
        return '-'
entries, lost = [], {}
for root, dirs, files in os.walk(mnt):
    for name in sorted(dirs + files):
        full = os.path.join(root, name)
        rel = os.path.relpath(full, mnt)
        st = os.lstat(full)
        if any(out(p) or out(p + '/') for p in [rel] + [rel[:i] for i in range(len(rel)) if rel[i] == '/']):
            lost[st.st_ino] = lost.get(st.st_ino, 0) + (1 if xattr(full, 'system.ntfs_dos_name') == '-' else 2)
            continue
        entries.append((rel, full, st))
    dirs.sort()
for rel, full, st in sorted(entries):
    kind = 'd' if stat.S_ISDIR(st.st_mode) else 'l' if stat.S_ISLNK(st.st_mode) else 'f'
    line = [rel, kind, str(st.st_ino), str(st.st_mtime_ns), xattr(full, 'system.ntfs_dos_name'),
            xattr(full, 'system.ntfs_attrib_be'), xattr(full, 'system.ntfs_object_id')[:32],
            xattr(full, 'system.ntfs_reparse_data')]
    if kind != 'd':
        links = st.st_nlink - (lost.get(st.st_ino, 0) if side == 'source' else 0)
        line += ['links=%d' % links, str(st.st_size), str(st.st_blocks)]
        if kind == 'f':
            with open(full, 'rb') as f:
                line.append(hashlib.sha256(f.read()).hexdigest())
        for stream in sorted(os.listxattr(full, follow_symlinks=False)):
            if stream.startswith('user.'):
                line.append(stream + '=' + hashlib.sha256(os.getxattr(full, stream, follow_symlinks=False)).hexdigest())
    print(' | '.join(line))
PY
}
