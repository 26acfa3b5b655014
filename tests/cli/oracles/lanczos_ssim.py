# SSIM of OURS against Pillow's LANCZOS downscale of SOURCE to OURS's size.
import sys

import numpy as np
from PIL import Image
from skimage.metrics import structural_similarity

source, ours = Image.open(sys.argv[1]).convert("RGB"), Image.open(sys.argv[2]).convert("RGB")
reference = source.resize(ours.size, Image.LANCZOS)
print(structural_similarity(np.asarray(reference), np.asarray(ours), channel_axis=2,
                            data_range=255))
