#!/bin/sh
# Times `lumaq-cli convert --max-width` (libvips Lanczos3) against Pillow's LANCZOS resize on the
# same picture, both reading and writing BMP, and prints their SSIM against each other.
# Usage: bench/resize_vs_pillow.sh BUILD_DIR [WIDTH HEIGHT BOX]
set -eu
build=$1 width=${2:-4000} height=${3:-3000} box=${4:-1000}
py=/usr/bin/python3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$py" - "$dir/a.bmp" "$width" "$height" <<'PY'
import sys
import numpy as np
from PIL import Image
w, h = int(sys.argv[2]), int(sys.argv[3])
rng = np.random.default_rng(5)
y, x = np.mgrid[0:h, 0:w]
a = np.stack([(x * 255 // w), (y * 255 // h), ((x ^ y) & 255)], axis=2)
a = (a + rng.integers(0, 24, a.shape)).clip(0, 255).astype(np.uint8)
Image.fromarray(a).save(sys.argv[1])
PY
best() { # best of 5 wall-clock seconds of "$@"
    b=
    for _ in 1 2 3 4 5; do
        s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N)
        t=$(echo "$e - $s" | bc); if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
    done
    echo "$b"
}
ours() { rm -f "$dir/o/a.png"; "$build/lumaq-cli" convert --to png --max-width "$box" -o "$dir/o" "$dir/a.bmp"; }
mkdir -p "$dir/o"
pillow() { "$py" -c "
import sys; from PIL import Image
im = Image.open(sys.argv[1]); im.load()
w = int(sys.argv[3]); im.resize((w, round(im.height * w / im.width)), Image.LANCZOS).save(sys.argv[2])
" "$dir/a.bmp" "$dir/p.png" "$box"; }
t_ours=$(best ours); t_pil=$(best pillow)
echo "${width}x${height} -> ${box} wide, read BMP, write PNG (best of 5)"
echo "lumaq-cli convert --max-width: ${t_ours} s   Pillow LANCZOS: ${t_pil} s"
echo "SSIM, ours against Pillow: $("$py" "$(dirname "$0")/../tests/cli/oracles/lanczos_ssim.py" "$dir/a.bmp" "$dir/o/a.png")"
