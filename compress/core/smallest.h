#pragma once
// The preview and the stream of the project's rate-distortion encoder, for the command line's
// --smallest and the window's "最小文件（較慢）" option: the same steps as the window's preview,
// with that encoder in place of libjpeg's.

#include <cstdint>
#include <vector>

#include "compress/core/preview.h"
#include "compress/core/targets.h"
#include "imaging/rdojpeg.h"

namespace lumaq::preview {

// The file the smallest encoder writes of `picture` at `quality` (0..100; 0 encodes like 1),
// in grey when `grey`, with the markers of `keep`. Throws EInvalidGraphic for an empty picture.
std::vector<uint8_t> encodeSmallestJpeg(const TBitmap& picture, int quality, bool grey,
                                        const JpegMetadata* keep);

// compress() with the smallest encoder: the colour encoding (the stream Save writes with the
// option on), decoded again, in grey when `grey`.
Compressed compressSmallest(const TBitmap& picture, int quality, bool grey, std::uint64_t fileSize,
                            const JpegMetadata* keep = nullptr);

// The SSIM against `original` of the smallest encoder's file at `quality`, as a target
// search's step needs it: from the file made for decoding only (SmallestSettings::pixelsOnly),
// whose pixels are those of every file the encoder writes at that quality, written in a
// fraction of the time. `encoder` holds `original` prepared once for every step. In colour,
// measured in bands of rows on the encoder's threads, to the same figure; with `rejectBelow`
// and `losses` as in targets::trialSsim, a step may stop once it cannot reach `rejectBelow`
// and return a bound below it.
double smallestSsimAt(const SmallestEncoder& encoder, const TBitmap& original, int quality,
                      bool grey, double rejectBelow = 0, targets::BandLosses* losses = nullptr);

// smallestSsimAt from levels quantised already (SmallestEncoder::quantise), which the caller
// may then write as the file without quantising again.
double smallestSsimOf(const SmallestEncoder& encoder, const SmallestLevels& levels,
                      const TBitmap& original, bool grey, double rejectBelow = 0,
                      targets::BandLosses* losses = nullptr);

// An estimate of smallestSsimAt from a sample of whole rows (targets::sampleBandTops), each
// band quantised alone (SmallestEncoder::sampleBands) and its inner rows measured: about the
// sample's share of a step. On a picture too short for a sample (targets::samplePays), the
// exact figure.
double smallestSampledSsim(const SmallestEncoder& encoder, const TBitmap& original, int quality,
                           bool grey);

}  // namespace lumaq::preview
