/*
 * Finds, for one picture and one format, the lowest quality whose encoding still scores a target
 * SSIM. Each trial encodes the picture in memory, decodes those bytes again and measures the
 * result against the original, so the score covers what the codec lost. A user's format list is
 * parsed separately into ids, and the encoder and decoder switches throw EFormatList for an id
 * outside the pickable three.
 */
#include "compress/core/formatpick.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "compress/core/metrics.h"
#include "imaging/avif.h"
#include "imaging/jpeg.h"
#include "imaging/webp.h"

namespace lumaq::formatpick {

using formats::FormatId;

bool pickable(FormatId format) {
    return format == FormatId::Jpeg || format == FormatId::Webp || format == FormatId::Avif;
}

std::string formatWord(FormatId format) {
    std::string word = formats::byId(format).name;
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return word;
}

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because tolower is undefined for negative char values, which
    // non-ASCII input can give.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

const formats::PictureFormat* byWord(const std::string& word) {
    for (const formats::PictureFormat& f : formats::all()) {
        if (lower(f.name) == word) {
            return &f;
        }
    }
    // No table name matched, so the word is tried as the extension of a made-up file name: "jpg"
    // is looked up as "x.jpg".
    return formats::byPath("x." + word);
}

}  // namespace

std::vector<FormatId> parseFormatList(std::string_view list) {
    std::vector<FormatId> out;
    std::size_t start = 0;
    // The <= lets the empty word of an empty list or after a trailing comma be seen and refused:
    // "jpeg," leaves start at 5, its size, and the next word is empty.
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string word = lower(list.substr(start, comma - start));
        const formats::PictureFormat* f = word.empty() ? nullptr : byWord(word);
        if (!f || !pickable(f->id)) {
            throw EFormatList("not a format with a quality: '" + word +
                              "' (jpeg, webp and avif are)");
        }
        if (std::find(out.begin(), out.end(), f->id) == out.end()) {
            out.push_back(f->id);
        }
        start = comma + 1;
    }
    return out;
}

std::vector<std::uint8_t> encodeAt(FormatId format, const TBitmap& picture, int quality) {
    switch (format) {
        case FormatId::Jpeg:
            // Save's default bytes: Huffman tables made for the picture.
            return encodeJpegBitmap(picture, quality, false, false, nullptr, true);
        case FormatId::Webp:
            return formats::encodeWebp(picture, quality, false);
        case FormatId::Avif:
            return formats::encodeAvif(picture, quality);
        default:
            throw EFormatList("not a format with a quality: " + formatWord(format));
    }
}

TBitmap decodeBytes(FormatId format, const std::vector<std::uint8_t>& bytes) {
    switch (format) {
        case FormatId::Jpeg: {
            TJPEGImage image;
            image.LoadFromBytes(bytes);
            return image.TakeBitmap();
        }
        case FormatId::Webp:
            return formats::decodeWebp(bytes).bitmap;
        case FormatId::Avif:
            return formats::decodeAvif(bytes).bitmap;
        default:
            throw EFormatList("not a format with a quality: " + formatWord(format));
    }
}

Pick pick(const TBitmap& picture, FormatId format, double target, unsigned threads) {
    metrics::requireSsimWindow(picture);
    // Keeps the size and score of each quality tried, not its bytes; map references stay valid as
    // entries are added.
    std::map<int, Pick> tried;
    const auto at = [&](int quality) -> const Pick& {
        auto found = tried.find(quality);
        if (found == tried.end()) {
            const std::vector<std::uint8_t> bytes = encodeAt(format, picture, quality);
            Pick p{format, quality, bytes.size(),
                   metrics::ssim(picture, decodeBytes(format, bytes), threads)};
            found = tried.emplace(quality, p).first;
        }
        return found->second;
    };
    if (at(kHighestQuality).ssim < target) {
        Pick missed = at(kHighestQuality);
        missed.quality.reset();
        return missed;
    }
    // `high` reaches the target; `low` misses it or lies below the range.
    int low = kLowestQuality - 1, high = kHighestQuality;
    // Relies on SSIM not falling as quality rises; otherwise the result still meets the target but
    // may not be the lowest. If 30 is the lowest that passes, the trials run 50, 25, 37, 31, 28,
    // 29, 30.
    while (high - low > 1) {
        const int mid = low + (high - low) / 2;
        (at(mid).ssim >= target ? high : low) = mid;
    }
    return at(high);
}

}  // namespace lumaq::formatpick
