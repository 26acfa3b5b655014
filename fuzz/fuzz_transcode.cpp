// Save's strip-by-strip re-encoding of a JPEG file, fed arbitrary bytes: the last byte picks
// the quality and whether the result is grey or progressive. The decoded picture then goes
// through the smallest encoder as `save --smallest` sends it. Only the program's own errors
// may come out; anything else is a finding.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/outcome.h"
#include "imaging/budget.h"
#include "imaging/jpeg.h"
#include "imaging/rdojpeg.h"

std::string lumaq::fuzz::outcome(const uint8_t* data, std::size_t size) {
    setMemoryBudget(256 * kMegabyte);
    if (size == 0) {
        return "ok";
    }
    const uint8_t knobs = data[size - 1];
    const std::vector<uint8_t> file(data, data + size - 1);
    try {
        // Save reads the header first, as here.
        TJPEGImage header;
        header.LoadFromBytes(file);
        // Within the budget, a large picture only costs time: every row is decoded and encoded.
        if (static_cast<uint64_t>(header.Width()) * static_cast<uint64_t>(header.Height()) >
            4 * 1024 * 1024) {
            return "ok";
        }
        const int quality = knobs % 101;
        const bool grey = (knobs & 0x80) != 0;
        const std::vector<uint8_t> out =
            transcodeJpeg(file, quality, grey, header.ProgressiveEncoding());
        if (!out.empty()) {
            // What Save writes must read back as a picture of the same size.
            TJPEGImage back;
            back.LoadFromBytes(out);
            if (back.Width() != header.Width() || back.Height() != header.Height()) {
                __builtin_trap();
            }
        }
        // Save --smallest: the decoded picture through the project's own encoder, with the
        // source's markers carried, must decode cleanly to a picture of the same size.
        const TBitmap& picture = header.Bitmap();
        const JpegMetadata keep = readJpegMetadata(file);
        SmallestSettings settings;
        settings.quality = quality;
        settings.grey = grey;
        settings.keep = &keep;
        settings.threads = 1;
        const std::vector<uint8_t> smallest = encodeSmallest(picture, settings);
        if (!smallest.empty()) {
            TJPEGImage back;
            back.LoadFromBytes(smallest);
            const TBitmap& decoded = back.Bitmap();
            if (back.Damaged() || decoded.Width() != picture.Width() ||
                decoded.Height() != picture.Height()) {
                __builtin_trap();
            }
        }
    } catch (const Exception& e) {
        return describe(e);
    }
    return "ok";
}
