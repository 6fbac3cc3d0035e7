# exFAT card images for the tests, sourced by the scripts that make them: formatted by Debian's
# exfatprogs and filled through exfat-fuse, an implementation of exFAT independent of ours, on a
# loop device; fsck.exfat checks each after. The sourcing script defines unavailable REASON,
# called where no card can be made here (it must exit), and may run exfat_card as often as it
# needs.

export PATH="$PATH:/usr/sbin:/sbin"

# Calls unavailable unless this is root with /dev/fuse and the tools.
exfat_tools() {
    [ "$(id -u)" -eq 0 ] || unavailable "not root (losetup and mount need it)"
    [ -c /dev/fuse ] || unavailable "no /dev/fuse"
    for tool in losetup mkfs.exfat fsck.exfat mount.exfat-fuse; do
        command -v "$tool" > /dev/null || unavailable "no $tool (packages exfatprogs, exfat-fuse)"
    done
}

exfat_image=""
exfat_mnt=""
exfat_dev=""
# Undoes what a card left half made: unmounted, detached, the image removed.
exfat_cleanup() {
    if [ -n "$exfat_mnt" ]; then
        if mountpoint -q "$exfat_mnt"; then umount "$exfat_mnt" || fusermount -u "$exfat_mnt"; fi
        rmdir "$exfat_mnt"
    fi
    if [ -n "$exfat_dev" ]; then losetup -d "$exfat_dev"; fi
    if [ -n "$exfat_image" ]; then rm -f "$exfat_image"; fi
}
trap exfat_cleanup EXIT

# exfat_card IMAGE BYTES FILL MKFS-OPTION...: the sparse image IMAGE of BYTES bytes (as truncate
# takes them), formatted across the whole of it with the options given, then mounted and handed
# to the command FILL with the mount point as its argument, unmounted, checked; what the driver
# wrote as whole clusters of zeros is made holes again. A loop device or a mount that cannot
# work here calls unavailable.
exfat_card() {
    exfat_image=$1
    bytes=$2
    fill=$3
    shift 3
    rm -f "$exfat_image"
    truncate -s "$bytes" "$exfat_image"
    mkfs.exfat "$@" "$exfat_image" > /dev/null
    exfat_mnt=$(mktemp -d)
    exfat_dev=$(losetup --find --show "$exfat_image") ||
        unavailable "losetup cannot attach a loop device"
    mount.exfat-fuse -o noatime "$exfat_dev" "$exfat_mnt" 2> /dev/null ||
        unavailable "exfat-fuse cannot mount"
    $fill "$exfat_mnt"
    umount "$exfat_mnt" # a block-device mount: umount waits until the driver has written back
    rmdir "$exfat_mnt"
    exfat_mnt=""
    losetup -d "$exfat_dev"
    exfat_dev=""
    fsck.exfat -n "$exfat_image" > /dev/null
    fallocate --dig-holes "$exfat_image"
    exfat_image=""
}
