#!/bin/sh
# Makes an exFAT card image (tests/support/exfat_card.sh) holding the files of a list in elf/.
#
#   make_exfat_card.sh IMAGE BYTES LIST
#
# The image is a sparse file of BYTES bytes, formatted across the whole of it. LIST holds one
# file a line: a host file, then the name it gets in elf/ (the rest of the line: spaces and
# UTF-8 characters allowed). Where no card can be made here (no root, losetup, /dev/fuse or one
# of the tools) it says why and exits 77 (a skipped test) without making the image. The image is
# removed on any other failure.
set -eu
image=$1 bytes=$2 list=$3
. "$(dirname "$0")/../support/exfat_card.sh"

unavailable() {
    echo "make_exfat_card.sh: $1: no exFAT card can be made here" >&2
    exit 77
}
exfat_tools

fill() {
    mkdir "$1/elf"
    while read -r source name; do
        cp "$source" "$1/elf/$name"
    done < "$list"
}
exfat_card "$image" "$bytes" fill -L PELLOWIN
