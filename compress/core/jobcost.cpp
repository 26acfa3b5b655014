#include "compress/core/jobcost.h"

#include <array>
#include <vector>

#include "imaging/errors.h"
#include "imaging/filetype.h"
#include "imaging/memorystream.h"

namespace lumaq::jobcost {
namespace {

std::uint64_t be16(const uint8_t* p) {
    return static_cast<std::uint64_t>(p[0]) << 8 | p[1];
}
std::uint64_t le16(const uint8_t* p) {
    return static_cast<std::uint64_t>(p[1]) << 8 | p[0];
}
std::uint64_t le32(const uint8_t* p) {
    return le16(p) | le16(p + 2) << 16;
}

// Walks the markers up to the frame header, reading four bytes a segment.
void probeJpeg(InputFile& file, Header& h) {
    std::uint64_t at = 2;
    std::array<uint8_t, 8> m{};
    while (at + 4 <= h.fileSize) {
        if (file.readAt(m.data(), 4, at) < 4 || m[0] != 0xFF) {
            return;
        }
        const uint8_t marker = m[1];
        if (marker == 0xFF) {
            ++at;  // fill byte
            continue;
        }
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (file.readAt(m.data(), 8, at + 4) < 6) {
                return;
            }
            h.height = be16(m.data() + 1);
            h.width = be16(m.data() + 3);
            h.components = m[5] == 1 ? 1 : 3;
            h.progressive = (marker & 0x03) == 0x02;  // C2, C6, CA, CE
            return;
        }
        if (marker == 0xDA || marker == 0xD9) {
            return;  // scan data or the end before any frame
        }
        at += 2 + be16(m.data() + 2);
    }
}

// The screen, or the first image's descriptor when it lies within the first megabyte.
void probeGif(InputFile& file, Header& h) {
    std::vector<uint8_t> b(static_cast<std::size_t>(std::min<std::uint64_t>(h.fileSize, 1 << 20)));
    b.resize(file.readAt(b.data(), b.size(), 0));
    h.components = 1;
    if (b.size() < 13) {
        return;
    }
    h.width = le16(&b[6]);
    h.height = le16(&b[8]);
    std::size_t at = 13;
    if (b[10] & 0x80) {
        at += 3u << ((b[10] & 7) + 1);
    }
    while (at < b.size() && b[at] == 0x21) {
        at += 2;
        while (at < b.size() && b[at] != 0) {
            at += 1 + b[at];
        }
        ++at;
    }
    if (at + 9 < b.size() && b[at] == 0x2C) {
        h.width = std::max(h.width, le16(&b[at + 5]));
        h.height = std::max(h.height, le16(&b[at + 7]));
    }
}

void probeBmp(InputFile& file, Header& h) {
    std::array<uint8_t, 30> b{};
    if (file.readAt(b.data(), b.size(), 0) < b.size()) {
        return;
    }
    const uint32_t headerSize = static_cast<uint32_t>(le32(&b[14]));
    if (headerSize == 12) {
        h.width = le16(&b[18]);
        h.height = le16(&b[20]);
        return;
    }
    const auto width = static_cast<int32_t>(le32(&b[18]));
    const auto height = static_cast<int32_t>(le32(&b[22]));
    h.width = width > 0 ? static_cast<std::uint64_t>(width) : 0;
    h.height = static_cast<std::uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
    h.components = le16(&b[28]) > 24 ? 4 : 3;
}

}  // namespace

Header probe(const std::string& path) {
    Header h;
    try {
        InputFile file(path);
        h.fileSize = file.size();
        const std::string type = fileTypeOf(path);
        if (type == ".gif") {
            probeGif(file, h);
        } else if (type == ".bmp") {
            probeBmp(file, h);
        } else {
            probeJpeg(file, h);
        }
    } catch (const Exception&) {
        // The job reports it when it opens the file itself.
    }
    return h;
}

std::uint64_t estimate(const Header& h, Job job) {
    const std::uint64_t pixels = h.width * h.height;
    const std::uint64_t rgb = pixels * 3;
    // libjpeg's coefficients of a file of several scans: two bytes a pixel per component at
    // most (4:4:4), for the decoder and, when the output keeps several scans, the encoder.
    const std::uint64_t coefficients = h.progressive ? pixels * 2 * h.components : 0;
    const std::uint64_t base = h.fileSize + 4 * 1024 * 1024;
    switch (job) {
        case Job::Save:
            return base + 2 * coefficients + rgb / 4;
        case Job::Preview:
        case Job::Convert:
            // The picture, its 24-bit or palette copy, the decoded preview, the encoding.
            return base + 3 * rgb + coefficients + rgb / 4;
    }
    return base;
}

}  // namespace lumaq::jobcost
