#!/bin/sh
# Installs the Debian packages listed in scripts/packages.txt (or the list given as the
# first argument) when some are missing:
# with apt-get as root, otherwise prints the exact command to run and stops.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
list=$(grep -h -v '^#' "${1:-$here/packages.txt}" | tr '\n' ' ')
missing=""
for p in $list; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = "0" ]; then
    echo "Installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing
else
    echo "These Debian packages are missing:$missing" >&2
    echo "Install them with:" >&2
    echo "  sudo apt-get install -y$missing" >&2
    exit 1
fi
