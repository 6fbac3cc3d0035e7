#!/bin/sh
# exFAT card images for the kit's tests (tests/support/exfat_card.sh: made by mkfs.exfat, filled
# through exfat-fuse on a loop device, checked by fsck.exfat), each beside a copy of what the
# mounted file system showed (DIR/NAME.tree: names, bytes and times, copied out of the mount
# with cp -a):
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
. "$(dirname "$0")/../support/exfat_card.sh"
export TZ=UTC LC_ALL=C.UTF-8

unavailable() {
    echo "$1" > "$dir/SKIPPED"
    echo "exFAT cards not made: $1" >&2
    exit 0
}
exfat_tools

# bytes N: N random bytes (the copy of the tree records them).
bytes() {
    head -c "$1" /dev/urandom
}

# card NAME SIZE CLUSTER: the card image NAME.img of SIZE with clusters of CLUSTER bytes, filled
# by the function fill_NAME, and beside it the copy of its tree.
card() {
    name=$1
    exfat_card "$dir/$1.img" "$2" fill_and_copy -c "$3" -L "$1"
}
fill_and_copy() {
    "fill_$name" "$1"
    mkdir "$dir/$name.tree"
    cp -a "$1/." "$dir/$name.tree/"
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
