/*
 * Moves EXIF and ICC data between JPEG markers and plain byte blocks, and reads or changes the
 * orientation inside an EXIF block. Splitting a profile and joining it again mirror each other:
 * both expect the id, a chunk number from 1 and the chunk count before the profile bytes.
 * Orientation is read and written through one search that gives the value's offset and byte order,
 * so both work on the same two bytes.
 */
#include "imaging/metadata.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "imaging/jpeg.h"

namespace lumaq::formats {
namespace {

constexpr char kExifId[] = "Exif\0\0";  // six bytes with the two NULs
constexpr std::size_t kExifIdSize = 6;
constexpr char kIccId[] = "ICC_PROFILE";  // twelve bytes with its NUL
constexpr std::size_t kIccIdSize = 12;
// A marker's data is at most 65533 bytes; an ICC chunk also holds its id and two counters.
constexpr std::size_t kMarkerData = 65533;
// 65533 - 12 - 2 = 65519 profile bytes a chunk.
constexpr std::size_t kIccChunk = kMarkerData - kIccIdSize - 2;

bool startsWith(const std::vector<uint8_t>& data, const char* id, std::size_t size) {
    return data.size() >= size && std::memcmp(data.data(), id, size) == 0;
}

// Where the orientation tag's value lies in an EXIF block, or 0 when it has none.
std::size_t orientationAt(const std::vector<uint8_t>& t, bool* big) {
    if (t.size() < 8) {
        return 0;
    }
    if (t[0] == 'I' && t[1] == 'I' && t[2] == 42 && t[3] == 0) {
        *big = false;
    } else if (t[0] == 'M' && t[1] == 'M' && t[2] == 0 && t[3] == 42) {
        *big = true;
    } else {
        return 0;
    }
    const auto u16 = [&](std::size_t at) -> unsigned {
        return *big ? (t[at] << 8 | t[at + 1]) : (t[at + 1] << 8 | t[at]);
    };
    const auto u32 = [&](std::size_t at) -> std::uint64_t {
        return *big ? (std::uint64_t{u16(at)} << 16 | u16(at + 2))
                    : (std::uint64_t{u16(at + 2)} << 16 | u16(at));
    };
    const std::uint64_t ifd = u32(4);
    // The offset comes from the data and is held in 64 bits, so a value near 4 GiB can't wrap
    // round and pass this check.
    if (ifd + 2 > t.size()) {
        return 0;
    }
    const unsigned count = u16(static_cast<std::size_t>(ifd));
    for (unsigned i = 0; i < count; ++i) {
        // Entries of 12 bytes follow the two-byte count: with ifd 8, entry 1 starts at 8 + 2 + 12
        // = 22. The check below also covers the value at at + 8, which callers index without a
        // test of their own; that offset is at least 10, so 0 is free to mean none.
        const std::uint64_t entry = ifd + 2 + 12ull * i;
        if (entry + 12 > t.size()) {
            return 0;
        }
        const auto at = static_cast<std::size_t>(entry);
        // Orientation: SHORT, one value, held in the entry itself.
        if (u16(at) == 0x0112) {
            return u16(at + 2) == 3 && u32(at + 4) == 1 ? at + 8 : 0;
        }
    }
    return 0;
}

}  // namespace

Metadata fromJpeg(const JpegMetadata& jpeg) {
    Metadata out;
    std::map<int, const std::vector<uint8_t>*> chunks;
    int declared = 0;
    for (const JpegMarker& m : jpeg.markers) {
        if (m.code == 0xE1 && out.exif.empty() && startsWith(m.data, kExifId, kExifIdSize)) {
            out.exif.assign(m.data.begin() + kExifIdSize, m.data.end());
        } else if (m.code == 0xE2 && startsWith(m.data, kIccId, kIccIdSize) &&
                   m.data.size() >= kIccIdSize + 2) {
            declared = m.data[kIccIdSize + 1];
            // The map sorts by chunk number, so markers may come in any order; a repeated number
            // keeps its first chunk. The pointers refer to jpeg's own markers, so no profile byte
            // is copied until the sequence proves whole.
            chunks.emplace(m.data[kIccIdSize], &m.data);
        }
    }
    // Chunks numbered 1..count, each once; anything else is no profile at all.
    if (declared > 0 && static_cast<int>(chunks.size()) == declared && chunks.begin()->first == 1 &&
        chunks.rbegin()->first == declared) {
        // As many distinct numbers as declared, running from 1 to that count, leave no gap: 1, 2,
        // 4 with a count of 3 fails on the last.
        for (const auto& [number, data] : chunks) {
            out.icc.insert(out.icc.end(), data->begin() + kIccIdSize + 2, data->end());
        }
    }
    return out;
}

void toJpeg(const Metadata& metadata, JpegMetadata& jpeg) {
    if (!metadata.exif.empty() && metadata.exif.size() + kExifIdSize <= kMarkerData) {
        JpegMarker m;
        m.code = 0xE1;
        m.data.assign(kExifId, kExifId + kExifIdSize);
        m.data.insert(m.data.end(), metadata.exif.begin(), metadata.exif.end());
        jpeg.markers.push_back(std::move(m));
    }
    // Rounded up: 100000 bytes give 2 chunks, of 65519 and 34481. Number and count take one byte
    // each, so a profile needing more than 255 chunks is left out whole, while the EXIF marker
    // added above stays.
    const std::size_t count = (metadata.icc.size() + kIccChunk - 1) / kIccChunk;
    if (count == 0 || count > 255) {
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        JpegMarker m;
        m.code = 0xE2;
        m.data.assign(kIccId, kIccId + kIccIdSize);
        m.data.push_back(static_cast<uint8_t>(i + 1));
        m.data.push_back(static_cast<uint8_t>(count));
        const auto from = metadata.icc.begin() + static_cast<std::ptrdiff_t>(i * kIccChunk);
        const auto to = metadata.icc.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                   metadata.icc.size(), (i + 1) * kIccChunk));
        m.data.insert(m.data.end(), from, to);
        jpeg.markers.push_back(std::move(m));
    }
}

std::vector<uint8_t> tiffOf(const uint8_t* data, std::size_t size) {
    // An "Exif\0\0" id puts the header at 6, a 4-byte offset puts it at 4. Eight bytes must
    // remain, the least orientationAt accepts.
    for (std::size_t at = 0; data && at + 8 <= size && at <= 16; ++at) {
        const uint8_t* p = data + at;
        if ((p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) ||
            (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42)) {
            return std::vector<uint8_t>(p, data + size);
        }
    }
    return {};
}

int exifOrientation(const std::vector<uint8_t>& exif) {
    bool big = false;
    const std::size_t at = orientationAt(exif, &big);
    if (at == 0) {
        return 1;
    }
    const unsigned v = big ? (exif[at] << 8 | exif[at + 1]) : (exif[at + 1] << 8 | exif[at]);
    return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
}

bool setExifOrientation(std::vector<uint8_t>& exif, int orientation) {
    bool big = false;
    const std::size_t at = orientationAt(exif, &big);
    if (at == 0) {
        return false;
    }
    const auto v = static_cast<uint16_t>(orientation);
    // Orientation 6 becomes 06 00 in a little-endian block and 00 06 in a big-endian one.
    exif[at + (big ? 1 : 0)] = static_cast<uint8_t>(v & 0xFF);
    exif[at + (big ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
    return true;
}

}  // namespace lumaq::formats
