#!/usr/bin/env bash
# Bytes at equal SSIM against sharp's mozjpeg, where node is present: sharp is installed from
# npm into a temporary folder (the product never uses it), writes each photo at qualities 1 to
# 100, and bench_smallest measures those files beside libjpeg-turbo's and ours with the same
# SSIM code and search, and prints the time of one encoding against a plain one.
#
#   bench/compare_mozjpeg.sh BUILD_DIR PHOTO.ppm...
set -euo pipefail
build=$(realpath "$1")
shift
photos=()
for p in "$@"; do photos+=("$(realpath "$p")"); done
command -v node >/dev/null || { echo "node is not installed: nothing to compare with"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm install --silent --no-audit --no-fund sharp >/dev/null)
mkdir "$work/peer"
cat >"$work/encode.js" <<'JS'
const sharp = require('sharp');
const fs = require('fs');
const path = require('path');
(async () => {
  const [out, ...photos] = process.argv.slice(2);
  for (const photo of photos) {
    // A binary PPM: the pixels as they are, no colour profile.
    const data = fs.readFileSync(photo);
    const header = data.toString('latin1', 0, 64).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
    const [w, h] = [Number(header[1]), Number(header[2])];
    const pixels = data.subarray(header[0].length);
    const stem = path.basename(photo).replace(/\.[^.]*$/, '');
    const started = process.hrtime.bigint();
    for (let q = 1; q <= 100; ++q) {
      const jpeg = await sharp(pixels, { raw: { width: w, height: h, channels: 3 } })
        .jpeg({ quality: q, mozjpeg: true }).toBuffer();
      fs.writeFileSync(path.join(out, `${stem}.q${q}.jpg`), jpeg);
    }
    const ms = Number(process.hrtime.bigint() - started) / 1e6 / 100;
    console.log(`${stem}: mozjpeg ${ms.toFixed(1)} ms an encoding (mean over qualities 1..100)`);
  }
})();
JS
(cd "$work" && node encode.js "$work/peer" "${photos[@]}")
LUMAQ_BENCH_PEER="$work/peer" "$build/bench/bench_smallest" "${photos[@]}"
