# Boot-data carriers for the end-to-end tests and the demo: registry hives
# made through hivexsh and a recovery-agent configuration. Sourced from the
# scratch folder; writes its two small Python helpers there.
# An empty hive: base block and one bin with the root key, its security
# cell and one free cell; hivexsh adds keys and values to it.
cat >mkhive.py <<'PY'
import struct, sys
def cell(body):
    size = (4 + len(body) + 7) & ~7
    return struct.pack('<i', -size) + body + b'\0' * (size - 4 - len(body))
name = b'ROOT'
nk_at = 32
sk_at = nk_at + len(cell(b'\0' * (76 + len(name))))
sid = bytes([1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 32, 2, 0, 0])
sd = struct.pack('<BBHIIII', 1, 0, 0x8004, 28, 44, 0, 20) + struct.pack('<BBHHH', 2, 0, 8, 0, 0) + sid + sid
nk = b'nk' + struct.pack('<HQIIIIIIIIIIIIIIIHH', 0x2C, 0, 0, 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0,
                         0xFFFFFFFF, sk_at, 0xFFFFFFFF, 0, 0, 0, 0, 0, len(name), 0) + name
sk = b'sk' + struct.pack('<HIIII', 0, sk_at, sk_at, 1, len(sd)) + sd
cells = cell(nk) + cell(sk)
free = 4096 - 32 - len(cells)
hbin = b'hbin' + struct.pack('<III', 0, 4096, 0) + b'\0' * 16 + cells + struct.pack('<i', free) + b'\0' * (free - 4)
base = bytearray(4096)
struct.pack_into('<4sIIQIIIIIII', base, 0, b'regf', 1, 1, 0, 1, 3, 0, 1, nk_at, 4096, 1)
csum = 0
for i in range(127):
    csum ^= struct.unpack_from('<I', base, i * 4)[0]
struct.pack_into('<I', base, 508, csum)
open(sys.argv[1], 'wb').write(bytes(base) + hbin)
PY

# Identifiers as 16 bytes in hex: id.py guid TEXT | offset BYTES | signature HEX
# Values: id.py element PART DISK (a BCD partition device element),
# id.py dmio PART, id.py mbr SIGNATURE-ID OFFSET-ID (12-byte mounted device).
# Add "raw" at the end for bytes, else the comma form hivexsh reads.
cat >id.py <<'PY'
import struct, sys, uuid
a = sys.argv[1:]
raw = a[-1] == 'raw'
if raw:
    a = a[:-1]
kind = a[0]
if kind == 'guid':
    out = uuid.UUID(a[1]).bytes_le
elif kind == 'offset':
    out = struct.pack('<QQ', int(a[1]), 0)
elif kind == 'signature':
    out = struct.pack('<I', int(a[1], 16)) + bytes(12)
elif kind == 'element':
    # The partition identifier at 32, the disk identifier 24 bytes later.
    out = bytes(16) + struct.pack('<IIII', 6, 0, 0x48, 0) + bytes.fromhex(a[1]) + struct.pack('<II', 1, 0) \
        + bytes.fromhex(a[2]) + bytes(16)
elif kind == 'dmio':
    out = b'DMIO:ID:' + bytes.fromhex(a[1])
elif kind == 'mbr':
    out = bytes.fromhex(a[1])[:4] + bytes.fromhex(a[2])[:8]
if raw:
    sys.stdout.buffer.write(out)
elif kind in ('guid', 'offset', 'signature'):
    print(out.hex())
else:
    print(','.join('%02x' % b for b in out))
PY

# A BCD hive whose objects' device elements name partitions: bcd FILE PART:DISK...
make_bcd() {
  local file=$1 n=0 pair
  shift
  python3 mkhive.py "$file"
  {
    echo 'add Objects'
    for pair in "$@"; do
      n=$((n + 1))
      printf 'cd \\Objects\nadd {0000000%d-0000-0000-0000-000000000000}\ncd {0000000%d-0000-0000-0000-000000000000}\n' $n $n
      printf 'add Elements\ncd Elements\nadd 11000001\ncd 11000001\nsetval 1\nElement\nhex:3:%s\n' \
        "$(python3 id.py element "${pair%%:*}" "${pair##*:}")"
    done
    echo commit
  } | hivexsh -w "$file" >/dev/null
}

# A SYSTEM hive with MountedDevices values: system FILE NAME=COMMA-HEX...
make_system() {
  local file=$1 v
  shift
  python3 mkhive.py "$file"
  {
    printf 'add MountedDevices\ncd MountedDevices\nsetval %d\n' $#
    for v in "$@"; do printf '%s\nhex:3:%s\n' "${v%%=*}" "${v#*=}"; done
    printf 'cd \\\nadd Select\ncd Select\nsetval 1\nCurrent\ndword:00000001\ncommit\n'
  } | hivexsh -w "$file" >/dev/null
}

# A ReAgent.xml naming the recovery image by offset and disk GUID, long
# enough for its data to live outside the file record.
reagent() {  # offset guid-text
  printf "<?xml version='1.0' encoding='utf-8' standalone='yes'?>\r\n<WindowsRE version=\"2.0\">\r\n"
  printf '<WinreBCD id="{0cb3b571-2f2e-4343-a879-d86a476d7215}"/>\r\n<WinreLocation path="\\Recovery\\WindowsRE" id="0" offset="%s" guid="%s"/>\r\n' "$1" "$2"
  printf '<ImageLocation path="" id="0" offset="0" guid="{00000000-0000-0000-0000-000000000000}"/>\r\n'
  local i
  for i in $(seq 1 12); do printf '<OperationParam path="entry %02d of the recovery agent configuration"/>\r\n' "$i"; done
  printf '</WindowsRE>\r\n'
}
