#!/bin/sh
# Makes a card image: a FAT volume formatted by mkfs.fat across the whole image (no partition
# table), filled by mtools as a recipe file says.
#
#   make_card.sh IMAGE FAT KIB SECTORS_PER_CLUSTER RECIPE
#
# FAT is 12, 16 or 32, or "none" for an image of zeros (a card without a FAT volume). RECIPE holds
# one step a line, run in order (paths on the card from its root, without "::/"):
#   mmd DIR                   make a directory
#   mcopy SOURCE PATH         copy a host file to PATH
#   lcopy SOURCE DIR NAME     copy a host file into DIR as NAME, the rest of the line: a long
#                             name, spaces and UTF-8 characters allowed
#   mdel PATH                 delete a file (its clusters keep their bytes)
#   mattrib FLAGS PATH        set attributes, e.g. +h (hidden), +s (system), +r (read-only)
#   empty DIR NAME...         empty files in DIR, made in the order given
# mkfs.fat is $MKFS_FAT (default: mkfs.fat on the PATH). The image is removed on failure.
set -eu
image=$1 fat=$2 kib=$3 spc=$4 recipe=$5
case $image in /*) ;; *) image=$PWD/$image ;; esac
stage=$(mktemp -d)
done=0
trap 'rm -rf "$stage"; [ "$done" = 1 ] || rm -f "$image"' EXIT
export MTOOLS_SKIP_CHECK=1

rm -f "$image"
if [ "$fat" = none ]; then
    truncate -s "${kib}K" "$image"
else
    # A fixed volume id: the same recipe gives the same volume.
    "${MKFS_FAT:-mkfs.fat}" -C -F "$fat" -s "$spc" -n PELLOWIN -i 50E11041 "$image" "$kib" \
        > /dev/null
fi
while read -r op a b rest; do
    case $op in
    '' | '#'*) ;;
    mmd) mmd -i "$image" "::/$a" ;;
    mcopy) mcopy -i "$image" "$a" "::/$b" ;;
    # mtools reads the name's characters in the locale's character set.
    lcopy) LC_ALL=C.UTF-8 mcopy -i "$image" "$a" "::/$b/$rest" ;;
    mdel) mdel -i "$image" "::/$a" ;;
    mattrib) mattrib -i "$image" "$a" "::/$b" ;;
    empty)
        # One mcopy for them all: it copies its sources in the order given.
        set -- $b $rest
        for name in "$@"; do
            : > "$stage/$name"
        done
        (cd "$stage" && mcopy -i "$image" "$@" "::/$a/")
        (cd "$stage" && rm -f "$@")
        ;;
    *)
        echo "make_card.sh: $recipe: unknown step '$op'" >&2
        exit 1
        ;;
    esac
done < "$recipe"
done=1
