#!/usr/bin/env bash
# The Windows build of duplikator2-cli writes the device information report
# of what Wine shows as a machine: the file must be UTF-16LE with its
# byte-order mark and CR LF line ends, and hold the sections the Windows
# machine gathers, with the version, processor, names and drive letters
# Wine answers.
# Usage: test_device_report_wine.sh duplikator2-cli.exe WORK-FOLDER
set -u
CLI=$(readlink -f "${1:?cli}")
work=$(realpath -m "${2:?work folder}")
source "$(dirname "$0")/winelib.sh"
command -v iconv >/dev/null || { echo "FAIL: iconv missing"; exit 1; }
mkdir -p "$work"
check "private Wine prefix ready" make_wine_prefix "$work/wineprefix"
[ -e "$WINEPREFIX/.made" ] || exit 1

report=$work/DeviceInfo.txt
rm -f "$report"
winreport="Z:${report//\//\\}"
timeout 300 "$WINE" "$CLI" info --report "$winreport" >"$work/out.txt" 2>&1 && rc=0 || rc=$?
check "info --report ends with exit 0 ($rc)" [ "$rc" -eq 0 ]
check "the report is written" [ -s "$report" ]
check "it starts with the UTF-16LE byte-order mark" [ "$(head -c 2 "$report" | od -An -tx1 | tr -d ' ')" = "fffe" ]
text=$(iconv -f UTF-16 -t UTF-8 "$report" 2>/dev/null || true)
lines=$(grep -c '' <<<"$text")
crlf=$(grep -c $'\r$' <<<"$text")
check "every line ends with CR LF ($crlf of $lines)" [ "$lines" -gt 10 -a "$crlf" -eq "$lines" ]
text=$(tr -d '\r' <<<"$text")
for line in "Duplikator2 Device Information Version 5.01.04" "OS Info :" " OSVERSIONINFO :" "CPU ID :" "SM-BIOS :" \
  "User Information :" "APPS :" "Net Interface :" \
  "Net Adapter :" "USB Class :" "Disk Class :" "Optical Class :" "Volume Class :" "Drives :"; do
  check "the report has the line '$line'" grep -q -x -F "$line" <<<"$text"
done
check "the true version numbers" grep -q -E '^  Version = \[[0-9]+\.[0-9]+\.[0-9]+\]$' <<<"$text"
check "the system's name" grep -q -E '^ OS = \[Windows ' <<<"$text"
check "the processor's vendor" grep -q -E '^ Vendor String = \[.+\]$' <<<"$text"
check "the physical memory" grep -q -E '^Physical Memory = \[[0-9]+\]M/\[[0-9]+\]M$' <<<"$text"
check "the user's name" grep -q -E '^ UserName = \[.+\]$' <<<"$text"
check "drive C: with its volume information" grep -q -A2 -E '^C: = \[' <<<"$text"
check "C: is a fixed drive" grep -q -F '  DriveType = [3] (FIXED)' <<<"$text"
check "the network interfaces, or the failed query" \
  grep -q -E '^( NumAdapters = \[[0-9]+\]| \*\* GetInterfaceInfo fail, Error=)' <<<"$text"
check "the network adapters, or the failed query" \
  grep -q -E '^( Adapter\[0\] :| \*\* GetAdaptersInfo fail, Error=)' <<<"$text"

timeout 30 /usr/lib/wine/wineserver64 -w || true
echo "device_report: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
