#pragma once
// The quality a JPEG file was written at, read back from its quantisation tables: libjpeg
// builds them by scaling two standard tables, so a file written by it (by this program, by
// cjpeg, by most cameras' software) names its quality exactly, and other files come close.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace lumaq::jpegquality {

// 64 quantisation steps in natural (row by row) order.
using QuantTable = std::array<uint16_t, 64>;

// libjpeg's table for `quality` (clamped to 1..100) as jpeg_set_quality builds it: the
// luminance table, or the chrominance one; with `baseline`, steps are clipped to 255.
QuantTable standardTable(bool chroma, int quality, bool baseline = true);

struct Estimate {
    int quality = 0;     // 1..100
    bool exact = false;  // the tables are libjpeg's at that quality, step for step
};

// The quality whose standard tables come closest to `luma` (the first component's table)
// and `chroma` (the table of the other components, when they use another one), by the
// relative size of each step.
Estimate estimateQuality(const QuantTable& luma, const std::optional<QuantTable>& chroma);

struct FileTables {
    int components = 0;
    QuantTable luma{};
    std::optional<QuantTable> chroma;
};

// Reads a JPEG file's header up to its first scan. Nothing when a component's table is not
// defined there. Throws EFOpenError for a file that is not a readable regular file, EJPEG for
// a header libjpeg refuses.
std::optional<FileTables> readTables(const std::string& path);

// readTables, then estimateQuality.
std::optional<Estimate> estimateFileQuality(const std::string& path);

}  // namespace lumaq::jpegquality
