#!/bin/sh
# Seed card images for the kit's fuzz target: small FAT12 volumes made by mkfs.fat and mtools,
# with directories, a long name, a deleted entry and a fragmented file; one behind a partition
# table. Usage: make_seeds.sh DIR
set -eu
dir=$1
rm -rf "$dir"
mkdir -p "$dir"
export MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 3000 /dev/zero | tr '\0' 'b' > "$work/b.bin"
head -c 700 /dev/zero | tr '\0' 'c' > "$work/Mixed.Txt"
head -c 5000 /dev/zero | tr '\0' 'f' > "$work/frag.bin"
echo hi > "$work/a.txt"

fill() { # fill DRIVE
    mmd -i "$1" ::/elf ::/elf/ZOV
    mcopy -i "$1" "$work/a.txt" "$work/b.bin" "$work/Mixed.Txt" ::/elf/
    mdel -i "$1" ::/elf/a.txt
    mcopy -i "$1" "$work/frag.bin" ::/elf/ZOV/reset.elf
}

mkfs.fat -C -F 12 -s 1 -r 32 -n SEED "$dir/fat12.img" 48 >/dev/null
fill "$dir/fat12.img"

mkfs.fat -C -F 12 -s 2 -r 16 -n SEED "$work/volume.img" 40 >/dev/null
fill "$work/volume.img"
sectors=$(($(stat -c %s "$work/volume.img") / 512))
truncate -s $(((sectors + 1) * 512)) "$dir/partitioned.img"
printf 'label: dos\nstart=1, size=%s, type=1\n' "$sectors" | sfdisk -q "$dir/partitioned.img"
dd if="$work/volume.img" of="$dir/partitioned.img" bs=512 seek=1 conv=notrunc status=none
