#!/usr/bin/env bash
# Bytes at equal SSIM on bigger real pictures than the fixtures: the photographs among KDE
# Plasma's wallpapers (2560 x 1600, 4.1 megapixels, themselves JPEG files from cameras) and a
# 5640 x 3172 scan of a painting from MATE's backgrounds (17.9 megapixels). Debian's
# plasma-workspace-wallpapers and mate-backgrounds are installed here when missing, for
# measuring only: nothing builds or runs with them. The pictures are decoded to PPM by djpeg,
# then bench/compare_mozjpeg.sh measures them (with sharp's mozjpeg where node is present).
#
#   bench/big_photos.sh BUILD_DIR
set -euo pipefail
build=$(realpath "${1:-build}")
here=$(dirname "$(realpath "$0")")
for pkg in plasma-workspace-wallpapers mate-backgrounds; do
  dpkg -s "$pkg" >/dev/null 2>&1 || apt-get install -y -o DPkg::Lock::Timeout=900 "$pkg" >/dev/null
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The photographs; the other wallpapers are drawings and renderings.
for name in BytheWater ColdRipple ColorfulCups DarkestHour EveningGlow FallenLeaf Kite Path \
  OneStandsOut; do
  djpeg -ppm "/usr/share/wallpapers/$name/contents/images/2560x1600.jpg" >"$work/$name.ppm"
done
djpeg -ppm /usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg >"$work/Elephants.ppm"
"$here/compare_mozjpeg.sh" "$build" "$work"/*.ppm
