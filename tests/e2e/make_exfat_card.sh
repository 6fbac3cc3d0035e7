#!/bin/sh
# Makes an exFAT card image with Debian's exfatprogs and fills it through exfat-fuse, an
# implementation of exFAT independent of ours, on a loop device; fsck.exfat checks it after.
#
#   make_exfat_card.sh IMAGE BYTES LIST
#
# The image is a sparse file of BYTES bytes, formatted across the whole of it. LIST holds one
# file a line: a host file, then the name it gets in elf/ (the rest of the line: spaces and
# UTF-8 characters allowed). Needs root, losetup, /dev/fuse and the tools: where one is missing
# it says which and exits 77 (a skipped test) without making the image. The image is removed on
# any other failure.
set -eu
image=$1 bytes=$2 list=$3
case $image in /*) ;; *) image=$PWD/$image ;; esac

missing() {
    echo "make_exfat_card.sh: $1: no exFAT card can be made here" >&2
    exit 77
}
[ "$(id -u)" = 0 ] || missing "not root (losetup and mount need it)"
[ -c /dev/fuse ] || missing "no /dev/fuse"
for tool in mkfs.exfat fsck.exfat mount.exfat-fuse losetup; do
    command -v "$tool" > /dev/null || PATH=$PATH:/usr/sbin:/sbin command -v "$tool" > /dev/null ||
        missing "no $tool"
done
export PATH="$PATH:/usr/sbin:/sbin"

mnt=$(mktemp -d)
loop=
mounted=0
done=0
cleanup() {
    [ "$mounted" = 0 ] || umount "$mnt" || fusermount -u "$mnt" || true
    [ -z "$loop" ] || losetup -d "$loop" || true
    rmdir "$mnt"
    [ "$done" = 1 ] || rm -f "$image"
}
trap cleanup EXIT

rm -f "$image"
truncate -s "$bytes" "$image"
mkfs.exfat -L PELLOWIN "$image" > /dev/null
loop=$(losetup -f --show "$image") || missing "no free loop device"
mount.exfat-fuse "$loop" "$mnt" > /dev/null
mounted=1
mkdir "$mnt/elf"
while read -r source name; do
    cp "$source" "$mnt/elf/$name"
done < "$list"
umount "$mnt"
mounted=0
losetup -d "$loop"
loop=
fsck.exfat -n "$image" > /dev/null
done=1
