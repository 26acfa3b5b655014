"""PSNR and SSIM of two raw pictures by scikit-image, the independent reference.

usage: metrics.py WIDTH HEIGHT CHANNELS ORIGINAL OTHER
Each file holds HEIGHT rows of WIDTH pixels of CHANNELS bytes (3: red, green, blue; 1: grey).
Prints "psnr ssim" with SSIM on the luma plane, computed as the program documents it.
"""
import sys

import numpy as np
from skimage.metrics import peak_signal_noise_ratio, structural_similarity


def load(path, width, height, channels):
    data = np.fromfile(path, dtype=np.uint8)
    return data.reshape((height, width, channels)) if channels == 3 else data.reshape((height, width))


def luma(picture):
    if picture.ndim == 2:
        picture = np.stack([picture] * 3, axis=-1)
    rgb = picture.astype(np.float64)
    return 0.299 * rgb[..., 0] + 0.587 * rgb[..., 1] + 0.114 * rgb[..., 2]


def main():
    width, height, channels = (int(v) for v in sys.argv[1:4])
    a = load(sys.argv[4], width, height, channels)
    b = load(sys.argv[5], width, height, channels)
    psnr = peak_signal_noise_ratio(a, b, data_range=255)
    ssim = structural_similarity(luma(a), luma(b), gaussian_weights=True, sigma=1.5,
                                 use_sample_covariance=False, data_range=255, K1=0.01, K2=0.03)
    print(f"{psnr!r} {ssim!r}")


main()
