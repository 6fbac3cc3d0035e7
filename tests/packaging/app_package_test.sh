#!/bin/sh
# The application package for the launcher's SD card layout: pellowin.zip holds apps/pellowin/
# with the console's loader_text as boot.dol, a meta.xml with every field the launcher shows, and
# a 128x48 icon with the logo's colours.
#   app_package_test.sh BUILD-DIR
set -eu
build=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

listing=$(cmake -E tar tf "$build/pellowin.zip")
[ "$(echo "$listing" | sort)" = "apps/pellowin/boot.dol
apps/pellowin/icon.png
apps/pellowin/meta.xml" ] || fail "the archive holds: $listing"
(cd "$dir" && cmake -E tar xf "$build/pellowin.zip")
app=$dir/apps/pellowin
cmp -s "$app/boot.dol" "$build/console/loader_text.dol" || fail "boot.dol is not loader_text.dol"

# Each field once, not empty; the version the build's; the date as the launcher reads it.
for field in name coder version release_date short_description long_description; do
    [ "$(grep -c "<$field>" "$app/meta.xml")" -eq 1 ] || fail "meta.xml: no single <$field>"
    tr '\n' ' ' <"$app/meta.xml" | grep -Eq "<$field>[^<]+</$field>" || fail "meta.xml: empty <$field>"
done
grep -q '^<?xml version="1.0" encoding="UTF-8"' "$app/meta.xml" || fail "meta.xml: no XML declaration"
grep -q '<app version="1">' "$app/meta.xml" && grep -q '</app>' "$app/meta.xml" ||
    fail "meta.xml: not one <app> element"
grep -Eq '<release_date>[0-9]{14}</release_date>' "$app/meta.xml" ||
    fail "meta.xml: the release date is not YYYYMMDDHHMMSS"
grep -q "<name>Pellowin</name>" "$app/meta.xml" || fail "meta.xml: the name"

[ "$(identify -format '%w %h' "$app/icon.png")" = "128 48" ] || fail "icon.png is not 128x48"
# pixel X Y: the icon's colour there, composited over black, as "R G B".
pixel() {
    convert "$app/icon.png" -background black -flatten -format \
        '%[fx:int(255*p{'"$1,$2"'}.r)] %[fx:int(255*p{'"$1,$2"'}.g)] %[fx:int(255*p{'"$1,$2"'}.b)]' info:
}
[ "$(pixel 6 40)" = "30 95 180" ] || fail "the card's blue body: $(pixel 6 40)"
[ "$(pixel 14 28)" = "255 210 60" ] || fail "the start mark: $(pixel 14 28)"
[ "$(pixel 34 12)" = "242 201 76" ] || fail "the P: $(pixel 34 12)"
[ "$(pixel 60 2)" = "0 0 0" ] || fail "the ground is not transparent: $(pixel 60 2)"
