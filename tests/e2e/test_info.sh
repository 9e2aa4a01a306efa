#!/usr/bin/env bash
# duplikator2-cli info on what this machine has: an image file, a loop
# device over it and the machine's own disk. None of them answers drive
# queries here (no SCSI, ATA or NVMe path); the command must say so, still
# print size and sector sizes, and exit 0.
source "$(dirname "$0")/lib.sh"
need losetup python3

truncate -s 48M disk.img
"$CLI" info disk.img >img.out 2>&1 && rc=0 || rc=$?
check "image: exit 0 ($rc)" [ "$rc" -eq 0 ]
check "image: size in bytes" grep -q '^Size: *50331648 bytes (48.0 MiB)$' img.out
check "image: 512-byte sectors" grep -q '^Sector size: *512 bytes logical' img.out
check "image: the unanswered queries are named" grep -q '^Not answered: .*SCSI INQUIRY' img.out

loop=$(losetup -f --show disk.img)
CLEANUPS+=("losetup -d $loop")
"$CLI" info "$loop" >loop.out 2>&1 && rc=0 || rc=$?
check "loop: exit 0 ($rc)" [ "$rc" -eq 0 ]
check "loop: size in bytes" grep -q '^Size: *50331648 bytes' loop.out
check "loop: sector sizes" grep -q "^Sector size: *$(cat /sys/block/${loop#/dev/}/queue/logical_block_size) bytes logical, $(cat /sys/block/${loop#/dev/}/queue/physical_block_size) physical$" loop.out
check "loop: bus of a file-backed device" grep -q '^Bus: *FileBackedVirtual$' loop.out
check "loop: no identity is made up" bash -c "! grep -q '^\(Model\|Serial\|Answered by\):' loop.out"
check "loop: the unanswered queries are named" grep -q '^Not answered: .*SCSI INQUIRY.*SCSI READ CAPACITY' loop.out

# The machine's own disk: the first whole disk that is not a loop, RAM or
# zram device.
disk=
for d in /sys/block/*; do
  case ${d##*/} in loop* | ram* | zram*) continue ;; esac
  disk=/dev/${d##*/}
  break
done
if [ -n "$disk" ]; then
  "$CLI" info "$disk" >disk.out 2>&1 && rc=0 || rc=$?
  cat disk.out
  check "$disk: exit 0 ($rc)" [ "$rc" -eq 0 ]
  check "$disk: size as the kernel counts it" \
    grep -q "^Size: *$(($(cat /sys/block/${disk#/dev/}/size) * 512)) bytes" disk.out
  check "$disk: says what it could not learn" grep -q '^\(Not answered\|Access\|Answered by\):' disk.out
fi

"$CLI" info /nonexistent/disk >none.out 2>&1 && rc=0 || rc=$?
check "missing device: refused (exit 3, $rc)" [ "$rc" -eq 3 ]
check "missing device: named" grep -q 'cannot open /nonexistent/disk' none.out
"$CLI" info >usage.out 2>&1 && rc=0 || rc=$?
check "no device: usage error ($rc)" [ "$rc" -eq 64 ]

finish
