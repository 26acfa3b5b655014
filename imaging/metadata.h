#pragma once
// The metadata a picture carries from format to format: its EXIF block and its ICC profile,
// and the orientation its EXIF gives.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumaq {

struct JpegMetadata;

namespace formats {

struct Metadata {
    std::vector<uint8_t> exif;  // the TIFF structure, from its "II*\0" or "MM\0*" header
    std::vector<uint8_t> icc;   // the whole profile
    bool operator==(const Metadata&) const = default;
};

// EXIF and ICC from a JPEG's APP1 "Exif" and APP2 "ICC_PROFILE" markers (the chunks in their
// sequence order); what is malformed is left out.
Metadata fromJpeg(const JpegMetadata& jpeg);
// The markers that carry `metadata` in a JPEG: APP1 and as many APP2 chunks as the profile
// needs. An EXIF block too large for one marker is left out.
void toJpeg(const Metadata& metadata, JpegMetadata& jpeg);

// An EXIF block from where its TIFF header starts: formats put an "Exif\0\0" id or a 4-byte
// offset before it. Empty when no header starts within the first 16 bytes.
std::vector<uint8_t> tiffOf(const uint8_t* data, std::size_t size);

// The orientation (1..8) of an EXIF block's first image; 1 when it is absent or malformed.
int exifOrientation(const std::vector<uint8_t>& exif);
// Sets the orientation tag in place where the block has one; returns whether it had.
bool setExifOrientation(std::vector<uint8_t>& exif, int orientation);

}  // namespace formats
}  // namespace lumaq
