# Shared helpers for the end-to-end tests. Each test script sources this,
# gets a scratch folder that is removed at exit, and fails loudly.
set -euo pipefail

E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

CLI=${1:?path to duplikator2-cli}
CLI=$(readlink -f "$CLI")
WORK=$(mktemp -d /tmp/d2e2e.XXXXXX)
CLEANUPS=()
cleanup() {
  local i
  for ((i = ${#CLEANUPS[@]} - 1; i >= 0; i--)); do eval "${CLEANUPS[$i]}" || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
cd "$WORK"

FAILS=0
CHECKS=0
fail() { echo "FAIL: $*" >&2; FAILS=$((FAILS + 1)); }
check() {  # description, then a command that must succeed
  local what=$1
  shift
  CHECKS=$((CHECKS + 1))
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}
finish() {
  echo "$CHECKS checks, $FAILS failed"
  [ "$FAILS" -eq 0 ]
}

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
