#!/bin/sh
# Seed card images for the kit's fuzz targets: small FAT12 volumes made by mkfs.fat and mtools,
# with directories, long names (a long-named directory holding names with spaces, several dots,
# Latin-1 letters, 100 characters), a deleted entry and a fragmented file; one behind a partition
# table; a FAT16 one, and two copies of it with the damage the fuzzers found interesting: a
# directory whose chain comes back to itself, a file whose chain runs into a free cluster; an exFAT
# volume made by mkfs.exfat with its layout packed into the first 64 KiB, filled through exfat-fuse
# where this runs as root with /dev/fuse (empty elsewhere), alone and behind a partition table.
# Usage: make_seeds.sh DIR
set -eu
dir=$1
rm -rf "$dir"
mkdir -p "$dir"
# The UTF-8 locale: long names go from the host's UTF-8 to the card's UTF-16 as they are.
export MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null LC_ALL=C.UTF-8
work=$(mktemp -d)
dev=""
cleanup() {
    if mountpoint -q "$work/x" 2> /dev/null; then umount "$work/x"; fi
    if [ -n "$dev" ]; then losetup -d "$dev"; fi
    rm -rf "$work"
}
trap cleanup EXIT
head -c 3000 /dev/zero | tr '\0' 'b' > "$work/b.bin"
head -c 700 /dev/zero | tr '\0' 'c' > "$work/Mixed.Txt"
head -c 5000 /dev/zero | tr '\0' 'f' > "$work/frag.bin"
echo hi > "$work/a.txt"
mkdir "$work/long"
echo game > "$work/long/My Homebrew Game.elf"
echo dots > "$work/long/several.dots.in.name.tar.gz"
echo latin > "$work/long/Éçole Ünïcödé àÿ.dol"
echo long > "$work/long/A name of a hundred characters$(printf '%070d' 0)"

fill() { # fill DRIVE
    mmd -i "$1" ::/elf ::/elf/ZOV "::/Long Directory"
    mcopy -i "$1" "$work/a.txt" "$work/b.bin" "$work/Mixed.Txt" ::/elf/
    mdel -i "$1" ::/elf/a.txt
    mcopy -i "$1" "$work/frag.bin" ::/elf/ZOV/reset.elf
    mcopy -i "$1" "$work/long/"* "::/Long Directory/"
}

mkfs.fat -C -F 12 -s 1 -r 32 -n SEED "$dir/fat12.img" 48 >/dev/null
fill "$dir/fat12.img"

mkfs.fat -C -F 12 -s 2 -r 16 -n SEED "$work/volume.img" 40 >/dev/null
fill "$work/volume.img"
sectors=$(($(stat -c %s "$work/volume.img") / 512))
truncate -s $(((sectors + 1) * 512)) "$dir/partitioned.img"
printf 'label: dos\nstart=1, size=%s, type=1\n' "$sectors" | sfdisk -q "$dir/partitioned.img"
dd if="$work/volume.img" of="$dir/partitioned.img" bs=512 seek=1 conv=notrunc status=none

mkfs.fat -C -F 16 -s 1 -r 32 -n SEED "$dir/fat16.img" 2100 >/dev/null
fill "$dir/fat16.img"
# patch IMAGE FILE-ON-CARD WHICH VALUE: FAT16 entry of the cluster WHICH (first or second) of the
# file's chain set to VALUE, "self" for that cluster itself, in the first FAT.
patch() {
    chain=$(mshowfat -i "$1" "::/$2" | sed 's/.*<\([0-9]*\).*/\1/')
    cluster=$((chain + $3 - 1))
    value=$4
    [ "$value" = self ] && value=$cluster
    reserved=$(minfo -i "$1" | sed -n 's/^reserved (boot) sectors: //p')
    printf "$(printf '\\%03o\\%03o' $((value & 255)) $((value >> 8)))" |
        dd of="$1" bs=1 seek=$((reserved * 512 + cluster * 2)) conv=notrunc status=none
}
cp "$dir/fat16.img" "$dir/fat16-dirloop.img"
patch "$dir/fat16-dirloop.img" elf/ZOV 1 self
cp "$dir/fat16.img" "$dir/fat16-freelink.img"
patch "$dir/fat16-freelink.img" elf/b.bin 1 0

# exFAT: 512-byte clusters, the FAT and the heap right after the boot regions.
mkdir "$work/x"
truncate -s 1M "$work/exfat.img"
PATH="$PATH:/usr/sbin:/sbin"
mkfs.exfat -c 512 -b 512 -L SEED "$work/exfat.img" > /dev/null
if [ "$(id -u)" -eq 0 ] && [ -c /dev/fuse ] && command -v mount.exfat-fuse > /dev/null; then
    dev=$(losetup --find --show "$work/exfat.img" 2> /dev/null) || dev=""
    if [ -n "$dev" ] && mount.exfat-fuse "$dev" "$work/x" 2> /dev/null; then
        mkdir "$work/x/elf" "$work/x/Déjà vu"
        cp "$work/b.bin" "$work/x/elf/Long Name Game.elf"
        cp "$work/Mixed.Txt" "$work/x/Déjà vu/Ça va.txt"
        head -c 600 "$work/frag.bin" > "$work/x/elf/frag.bin"
        cp "$work/a.txt" "$work/x/elf/a.txt"
        head -c 900 "$work/frag.bin" >> "$work/x/elf/frag.bin" # fragmented behind a.txt
        umount "$work/x"
    fi
fi
head -c 65536 "$work/exfat.img" > "$dir/exfat.img"
truncate -s $((65536 + 512)) "$dir/exfat-partitioned.img"
printf 'label: dos\nstart=1, size=128, type=7\n' | sfdisk -q "$dir/exfat-partitioned.img" 2> /dev/null
dd if="$dir/exfat.img" of="$dir/exfat-partitioned.img" bs=512 seek=1 conv=notrunc status=none
