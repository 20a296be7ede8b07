#!/bin/sh
# The layering rule: each folder includes project headers only from the folders below it.
#   platform/                 -> platform/
#   the firmware              -> its own folder, platform/
#   modbus/                   -> modbus/, the firmware, platform/
#   panel/window/             -> panel/window/, panel/ (and Qt)
# A quoted include that names a header outside those folders fails the check.
set -eu
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
fw=ZRK1XX_Application_Firmware/ZRK/sources
status=0
check() {  # folder, allowed folders...
    dir=$1; shift
    [ -d "$dir" ] || return 0
    for f in "$dir"/*.h "$dir"/*.cpp; do
        [ -e "$f" ] || continue
        grep -o '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*"' "$f" | sed 's/.*"\(.*\)"/\1/' |
        while read -r inc; do
            found=""
            for a in "$dir" "$@"; do
                if [ -e "$a/$inc" ]; then found=$a; break; fi
            done
            if [ -z "$found" ]; then
                echo "$f: includes \"$inc\", which is not in its layer ($dir $*)"
                echo x
            fi
        done
    done | { grep -v '^x$' || true; } | tee /dev/stderr | grep -q . && status=1 || true
}
check platform
check "$fw" platform
check modbus "$fw" platform
check panel/window panel
[ "$status" -eq 0 ] && echo "layering: every include is within its layer"
exit "$status"
