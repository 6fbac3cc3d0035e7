#!/bin/sh
# exFAT card images for the kit's tests: made by mkfs.exfat, filled through exfat-fuse on a loop
# device, checked by fsck.exfat, each beside a copy of what the mounted file system showed
# (DIR/NAME.tree: names, bytes and times, copied out of the mount with cp -a):
#   small.img        16 MiB, 512-byte clusters: long, Latin-1 and 255-unit names, directories
#                    on a path, files around sector and cluster bounds, fragmented files and a
#                    fragmented directory, many/ with 1,000 files
#   large.img        sparse, 32 MiB clusters
#   partitioned.img  small.img in the first partition (type 0x07) of a partition table
# It needs root, losetup, /dev/fuse and mount.exfat-fuse: where one is missing or cannot work
# here it writes the reason to DIR/SKIPPED instead, and the tests report themselves skipped.
# Usage: make_exfat_cards.sh DIR
set -eu
dir=$1
rm -rf "$dir"
mkdir -p "$dir"
export PATH="$PATH:/usr/sbin:/sbin" TZ=UTC LC_ALL=C.UTF-8

skip() {
    echo "$1" > "$dir/SKIPPED"
    echo "exFAT cards not made: $1" >&2
    exit 0
}
[ "$(id -u)" -eq 0 ] || skip "not root (losetup and mount need root)"
[ -c /dev/fuse ] || skip "no /dev/fuse"
for tool in losetup mkfs.exfat fsck.exfat mount.exfat-fuse; do
    command -v $tool >/dev/null || skip "no $tool (packages exfatprogs, exfat-fuse, fuse3)"
done

work=$(mktemp -d)
mnt=$work/mnt
mkdir "$mnt"
dev=""
cleanup() {
    if mountpoint -q "$mnt"; then umount "$mnt"; fi
    if [ -n "$dev" ]; then losetup -d "$dev"; fi
    rm -rf "$work"
}
trap cleanup EXIT

# bytes N: N random bytes (the copy of the tree records them).
bytes() {
    head -c "$1" /dev/urandom
}

# card NAME SIZE CLUSTER FILL: a card image of SIZE with clusters of CLUSTER bytes, filled by
# the function FILL with the mount point as its argument.
card() {
    img=$dir/$1.img
    truncate -s "$2" "$img"
    mkfs.exfat -c "$3" -L "$1" "$img" > /dev/null
    dev=$(losetup --find --show "$img") || skip "losetup cannot attach a loop device"
    mount.exfat-fuse -o noatime "$dev" "$mnt" 2> /dev/null || skip "exfat-fuse cannot mount"
    $4 "$mnt"
    mkdir "$dir/$1.tree"
    cp -a "$mnt/." "$dir/$1.tree/"
    umount "$mnt" # a block-device mount: umount waits until the driver has written back
    losetup -d "$dev"
    dev=""
    fsck.exfat -n "$img" > /dev/null
    # The driver writes whole clusters of zeros: holes again, as a sparse image.
    fallocate --dig-holes "$img"
}

fill_small() {
    m=$1
    mkdir "$m/elf" "$m/Déjà vu" "$m/a" "$m/a/b" "$m/a/b/c" "$m/sizes" "$m/frag" "$m/many"
    # 1,000 files: made empty first and before any other, so the directory grows in one run,
    # then written.
    for i in $(seq -w 1 1000); do
        : > "$m/many/F$i.BIN"
    done
    for i in $(seq -w 1 1000); do
        echo "file $i" > "$m/many/F$i.BIN"
    done
    bytes 70000 > "$m/elf/My Homebrew Game.elf"
    bytes 5000 > "$m/elf/snes9x_gx_emulator.dol"
    printf 'Grüße aus Köln\n' > "$m/Ünïcödé café.txt"
    bytes 3000 > "$m/Déjà vu/Ça va.TXT"
    bytes 777 > "$m/a/b/c/deep.bin"
    long=$(printf 'A long name of 255 characters %0225d' 0)
    bytes 1234 > "$m/$long"
    for n in 0 1 511 512 513 1024 4095 4097 65543; do
        bytes $n > "$m/sizes/$n.bin"
    done
    # Fragmented files: one grown after another was written behind it; one written into the
    # hole a deleted file left, and on past it.
    bytes 2000 > "$m/frag/grown.bin"
    bytes 1000 > "$m/frag/behind.bin"
    bytes 3000 >> "$m/frag/grown.bin"
    bytes 1500 > "$m/frag/c1.bin"
    bytes 1500 > "$m/frag/c2.bin"
    bytes 1500 > "$m/frag/c3.bin"
    rm "$m/frag/c2.bin"
    bytes 5000 > "$m/frag/hole.bin"
    # A directory grown between the files written into it: its chain is fragmented.
    mkdir "$m/frag/files"
    for i in $(seq 1 40); do
        bytes 600 > "$m/frag/files/file $i.bin"
    done
}

fill_large() {
    m=$1
    mkdir "$m/elf"
    bytes 100000 > "$m/elf/Big Cluster Game.elf"
    bytes 600 > "$m/two.bin"
}

card small 16M 512 fill_small
card large 320M 32M fill_large

# small.img behind a partition table, in its first partition, of the type exFAT volumes have.
sectors=$(($(stat -c %s "$dir/small.img") / 512))
truncate -s $(((sectors + 2048) * 512)) "$dir/partitioned.img"
printf 'label: dos\nstart=2048, size=%s, type=7\n' "$sectors" | sfdisk -q "$dir/partitioned.img"
dd if="$dir/small.img" of="$dir/partitioned.img" bs=512 seek=2048 conv=notrunc,sparse status=none
