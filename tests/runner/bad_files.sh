#!/bin/sh
# Files the user names that are not what they should be: each is refused with a message
# and the right exit status, and none holds the simulator up.
# Arguments: the zrksim program, the folder of the runner scripts.
set -u
zrksim=$1
scripts=$2
failed=0
rm -rf bad_files && mkdir bad_files && cd bad_files || exit 1
mkfifo state.fifo
ln -s loop_b loop_a
ln -s loop_a loop_b
long=$(printf '%0300d' 0)

# expect STATUS TEXT ARGS...: zrksim with ARGS ends with STATUS and says TEXT.
expect() {
  want=$1 text=$2
  shift 2
  timeout 60 "$zrksim" --headless "$@" > out.txt 2>&1
  got=$?
  if [ "$got" -ne "$want" ] || ! grep -qF -- "$text" out.txt; then
    echo "FAILED: zrksim $*: exit status $got (expected $want), output:"
    cat out.txt
    echo "(expected to contain: $text)"
    failed=1
  fi
}

boots="$scripts/boots.zrk"
# A state file that is a FIFO, a symbolic link loop or an over-long name: reported like an
# unreadable file, and the instrument starts as a new unit.
expect 0 "state.fifo: not a regular file" --script "$boots" --state state.fifo
expect 0 "loop_a: Too many levels of symbolic links" --script "$boots" --state loop_a
expect 0 "File name too long" --script "$boots" --state "$long"
# Loading a FIFO at the SETUP? menu fails the script, at once.
expect 1 "load failed: state.fifo: not a regular file" --script "$scripts/load_fifo.zrk" --state none.bin
# A save before the instrument runs, a script that is a folder, a serial log on a full disk.
expect 1 "Save Error: Saving is only available while the instrument runs." --script "$scripts/save_too_early.zrk" --state none.bin
expect 2 "cannot read script '$scripts': Is a directory" --script "$scripts" --state none.bin
expect 1 "the serial log /dev/full stops here: No space left on device" --script "$boots" --state none.bin --serial-log /dev/full
# A run too short for any byte: the log's heading alone fails as it is written out.
expect 1 "the serial log /dev/full stops here: No space left on device" --script "$scripts/quiet.zrk" --state none.bin --serial-log /dev/full
[ $failed -eq 0 ] && echo "bad files refused"
exit $failed
