#!/bin/sh
# Compiler launcher of the firmware's files: compiles, then renames the object's .data and
# .bss to fw_data and fw_bss, so that the linker gathers the firmware's RAM in two ranges
# (__start_fw_data .. __stop_fw_data, __start_fw_bss .. __stop_fw_bss) that a power
# cycle puts back to their power-up contents.
# Usage: firmware-object.sh OBJCOPY COMPILER ARGS...
set -e
objcopy="$1"
shift
"$@"
out=""
prev=""
for a in "$@"; do
  if [ "$prev" = "-o" ]; then out="$a"; fi
  prev="$a"
done
case "$out" in
  *.o) "$objcopy" --rename-section .data=fw_data --rename-section .bss=fw_bss "$out" ;;
esac
