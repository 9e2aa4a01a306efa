# The sample disk of the demo, also cloned by the Windows build's test: a
# 320 MiB Windows-like GPT disk with an EFI system partition (FAT32) holding
# the boot manager's BCD store, a reserved partition, the Windows partition
# (NTFS) with the SYSTEM hive and ReAgent.xml, a recovery partition (NTFS)
# and an exFAT data volume. Sourced; make_demo_disk builds source.img in the
# current folder, using mnt/ there for the ntfs-3g mounts.
DEMO_DISK_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

first() { sgdisk -i "$2" "$1" | awk '/First sector:/ {print $3}'; }
last() { sgdisk -i "$2" "$1" | awk '/Last sector:/ {print $3}'; }
disk_guid() { sgdisk -p "$1" | awk '/^Disk identifier \(GUID\):/ { print $4 }'; }
part_guid() { sgdisk -i "$2" "$1" | awk '/^Partition unique GUID:/ { print $4 }'; }
place() { dd if="$2" of="$1" bs=512 seek="$(first "$1" "$3")" conv=notrunc status=none; }

make_demo_disk() {
  truncate -s 320M source.img
  sgdisk -n 1:2048:+48M -t 1:ef00 -c 1:"EFI system partition" \
         -n 2:0:+16M -t 2:0c01 -c 2:"Microsoft reserved partition" \
         -n 3:0:+160M -t 3:0700 -c 3:"Windows" \
         -n 4:0:+32M -t 4:2700 -c 4:"Recovery" \
         -n 5:0:+48M -t 5:0700 -c 5:"data" source.img >/dev/null

  # Boot data naming the source's disk and partitions, as Windows writes it.
  source "$DEMO_DISK_DIR/bootcarriers.sh"
  local sdisk
  sdisk=$(python3 id.py guid "$(disk_guid source.img)")
  make_bcd bcd "$(python3 id.py guid "$(part_guid source.img 1)"):$sdisk" \
               "$(python3 id.py guid "$(part_guid source.img 3)"):$sdisk"
  make_system system '\DosDevices\C:'="$(python3 id.py dmio "$(python3 id.py guid "$(part_guid source.img 3)")")"
  reagent "$(($(first source.img 4) * 512))" "{$(disk_guid source.img | tr A-Z a-z)}" > ReAgent.xml

  truncate -s 48M efi.part
  mkfs.fat -F 32 -n EFI -h "$(first source.img 1)" efi.part >/dev/null
  mmd -i efi.part ::/EFI ::/EFI/Boot ::/EFI/Microsoft ::/EFI/Microsoft/Boot
  printf 'demo loader\n' > bootx64.efi
  mcopy -i efi.part bootx64.efi ::/EFI/Boot/bootx64.efi
  mcopy -i efi.part bcd ::/EFI/Microsoft/Boot/BCD
  place source.img efi.part 1

  # The Windows partition gets a small tree through an ntfs-3g mount; the
  # user's temp folder is one the clone leaves out.
  mkdir -p mnt
  demo_ntfs_volume windows.part 160 Windows "$(first source.img 3)"
  mkdir -p mnt/Windows/System32/Config mnt/Windows/System32/Recovery mnt/Users/Ann/Documents mnt/Users/Ann/AppData/Local/Temp
  cp system mnt/Windows/System32/Config/SYSTEM
  cp ReAgent.xml mnt/Windows/System32/Recovery/ReAgent.xml
  local i
  for i in $(seq 1 40); do head -c $((i * 7001)) /dev/urandom > "mnt/Users/Ann/Documents/report-$i.dat"; done
  head -c 2M /dev/urandom > mnt/Users/Ann/AppData/Local/Temp/setup.tmp
  umount mnt
  place source.img windows.part 3
  demo_ntfs_volume recovery.part 32 Recovery "$(first source.img 4)"
  mkdir -p mnt/Recovery/WindowsRE
  head -c 5M /dev/urandom > mnt/Recovery/WindowsRE/Winre.wim
  umount mnt
  place source.img recovery.part 4

  truncate -s 48M exfat.part
  mkfs.exfat -L DATA exfat.part >/dev/null
  place source.img exfat.part 5
}

demo_ntfs_volume() {  # file MiB label start-sector; left mounted at mnt
  truncate -s "$2M" "$1"
  mkntfs -F -Q -q -p "$4" -L "$3" "$1" >/dev/null 2>&1
  ntfs-3g "$1" mnt
}
