#!/usr/bin/env bash
# The menu entry passes desktop-file-validate, opens what a file manager hands it, and every
# PNG icon has the size of the hicolor folder it is installed to.
set -euo pipefail
data=$1/data

desktop-file-validate "$data/io.github.lumaq.Lumaq.desktop"

expect_line() {
    grep -qxF -- "$1" "$data/io.github.lumaq.Lumaq.desktop" || { echo "io.github.lumaq.Lumaq.desktop lacks: $1"; exit 1; }
}
expect_line 'Exec=lumaq %F'
expect_line 'MimeType=image/jpeg;image/gif;image/bmp;image/png;image/webp;image/avif;image/tiff;image/heif;'
expect_line 'Icon=lumaq'

for size in 48 128 256; do
    png=$data/icons/lumaq-$size.png
    # Width and height are the big-endian words at bytes 16 and 20 of the IHDR chunk.
    read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
        awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    if [ "$width" != "$size" ] || [ "$height" != "$size" ]; then
        echo "$png is ${width}x$height, not ${size}x$size"
        exit 1
    fi
done
grep -q '<svg' "$data/icons/lumaq.svg"

# The metainfo is valid and its screenshot is the picture kept here, at the size it says.
metainfo=$data/io.github.lumaq.Lumaq.metainfo.xml
appstreamcli validate --no-net "$metainfo"
shot=$(sed -n 's|.*<image type="source" width="\([0-9]*\)" height="\([0-9]*\)">.*/main/\(data/.*\)</image>|\1 \2 \3|p' "$metainfo")
read -r width height file <<<"$shot"
[ -f "$1/$file" ] || { echo "the screenshot $file is missing"; exit 1; }
read -r w h < <(od -An -tu1 -j16 -N8 "$1/$file" |
    awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
[ "$w x $h" = "$width x $height" ] || { echo "the screenshot is ${w}x$h, the metainfo says ${width}x$height"; exit 1; }
echo "desktop entry and icons are fine"
