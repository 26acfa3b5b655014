/*
 * Estimates a JPEG's quality by comparing its quantisation tables with those libjpeg would build
 * at each setting. A path is opened as a regular file, its header is parsed under a setjmp guard
 * into plain data, and the tables of the first component and of the first component that differs
 * from it are picked out. The estimate then searches every quality from 1 to 100, with and without
 * the 8-bit limit on steps. A header that libjpeg rejects becomes an exception, while missing
 * tables give an empty result.
 */
#include "imaging/jpegquality.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include <jpeglib.h>

#include "imaging/errors.h"
#include "imaging/jpeg.h"

namespace lumaq::jpegquality {

namespace {

// The example tables of the JPEG standard's Annex K, which libjpeg scales.
constexpr QuantTable kLuminance = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                   58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                   22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                   77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                   103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
constexpr QuantTable kChrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Sums squared differences of logarithms, so ratios count rather than absolute gaps: a step of 8
// or of 32 against a standard 16 adds the same amount, about 0.48.
double logDistance(const QuantTable& file, const QuantTable& standard) {
    double sum = 0;
    for (std::size_t i = 0; i < file.size(); ++i) {
        // A step of 0 is invalid and libjpeg refuses it; count it as 1 rather than fail here.
        const double d = std::log(std::max<double>(file[i], 1)) - std::log(double(standard[i]));
        sum += d * d;
    }
    return sum;
}

// pub has to stay the first member: libjpeg only knows a pointer to it, which jumpOnError casts
// back to the whole struct.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void jumpOnError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
void ignoreMessage(j_common_ptr, int) {}
void ignoreOutput(j_common_ptr) {}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Not copyable, because cinfo.err points into the object itself. The zeroed cinfo lets the
// destructor run even when creation never happened or failed.
struct HeaderReader {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    HeaderReader() {
        jpeg_std_error(&err.pub);
        err.pub.error_exit = jumpOnError;
        err.pub.emit_message = ignoreMessage;
        err.pub.output_message = ignoreOutput;
        cinfo.err = &err.pub;
    }
    ~HeaderReader() { jpeg_destroy_decompress(&cinfo); }
    HeaderReader(const HeaderReader&) = delete;
    HeaderReader& operator=(const HeaderReader&) = delete;
};

// Only regular files, opened without blocking (a FIFO would wait for a writer forever).
std::unique_ptr<std::FILE, FileCloser> openRegular(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
    }
    struct stat st {};
    // Checks the open descriptor rather than the path, so the file examined is the very one that
    // will be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw EFOpenError("Cannot open file \"" + path + "\". Not a regular file");
    }
    // From here a successful stream owns the descriptor, and fclose closes both.
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
    }
    return std::unique_ptr<std::FILE, FileCloser>(f);
}

// Both sides hold the steps in natural order, so no zigzag reordering is needed.
QuantTable copyTable(const JQUANT_TBL& table) {
    QuantTable t{};
    std::copy(std::begin(table.quantval), std::end(table.quantval), t.begin());
    return t;
}

// The header's facts, copied out as plain data before libjpeg's objects are released.
struct RawTables {
    int components = 0;
    int lumaTable = -1;
    int chromaTable = -1;
    bool defined[NUM_QUANT_TBLS] = {};
    QuantTable tables[NUM_QUANT_TBLS] = {};
};

// Holds only plain data across the jump, so longjmp skips no destructor.
bool readRaw(HeaderReader& r, std::FILE* file, RawTables& out) {
    if (setjmp(r.err.jump)) {
        return false;
    }
    jpeg_create_decompress(&r.cinfo);
    jpeg_stdio_src(&r.cinfo, file);
    // TRUE makes a file that holds only tables and no image an error.
    jpeg_read_header(&r.cinfo, TRUE);
    out.components = r.cinfo.num_components;
    for (int c = 0; c < r.cinfo.num_components; ++c) {
        const int n = r.cinfo.comp_info[c].quant_tbl_no;
        // The number comes straight from the file and later indexes arrays of NUM_QUANT_TBLS
        // entries. Returning before any table is marked as defined makes readTables give an empty
        // result.
        if (n < 0 || n >= NUM_QUANT_TBLS) {
            return true;  // left undefined: no estimate
        }
        if (c == 0) {
            // Table numbers 0, 1, 1 give luma 0 and chroma 1; 0, 0, 0 leave chroma at -1; with 0,
            // 1, 2 the third table is ignored.
            out.lumaTable = n;
        } else if (n != out.lumaTable && out.chromaTable < 0) {
            out.chromaTable = n;
        }
    }
    for (int n = 0; n < NUM_QUANT_TBLS; ++n) {
        if (r.cinfo.quant_tbl_ptrs[n]) {
            out.defined[n] = true;
            out.tables[n] = copyTable(*r.cinfo.quant_tbl_ptrs[n]);
        }
    }
    return true;
}

}  // namespace

QuantTable standardTable(bool chroma, int quality, bool baseline) {
    // The clamp also keeps the division below away from zero.
    quality = std::clamp(quality, 1, 100);
    // A percentage applied to the basic steps: quality 25 gives 200, 50 gives 100, 75 gives 50 and
    // 100 gives 0.
    const long scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    const QuantTable& basic = chroma ? kChrominance : kLuminance;
    QuantTable t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Adding 50 rounds to the nearest step: a basic 16 at quality 75 becomes 850 / 100 = 8. At
        // quality 100 each quotient is 0, and the lower bound raises it to 1.
        t[i] = static_cast<uint16_t>(
            std::clamp((basic[i] * scale + 50) / 100, 1L, baseline ? 255L : 32767L));
    }
    return t;
}

Estimate estimateQuality(const QuantTable& luma, const std::optional<QuantTable>& chroma) {
    Estimate best;
    double bestDistance = std::numeric_limits<double>::infinity();
    // From the top, so among equally close qualities the higher one is named.
    for (int q = 100; q >= 1; --q) {
        // Below about quality 25 the steps pass 255; baseline files clip them there, others
        // (cjpeg without -baseline) keep them in 16 bits.
        for (const bool baseline : {true, false}) {
            // Both tables are measured against the same quality and the same clipping, so a
            // candidate fits only as well as the pair does together.
            double d = logDistance(luma, standardTable(false, q, baseline));
            if (chroma) {
                d += logDistance(*chroma, standardTable(true, q, baseline));
            }
            // Strictly less, so a tie keeps the earlier candidate; the infinite start lets the
            // first one in.
            if (d < bestDistance) {
                bestDistance = d;
                best.quality = q;
                // Equal steps give identical logarithms, so a full match sums to exactly 0 and
                // needs no tolerance.
                best.exact = d == 0;
            }
        }
    }
    return best;
}

std::optional<FileTables> readTables(const std::string& path) {
    const auto file = openRegular(path);
    // Declared after the file, so it is destroyed first, while the stream its source reads from is
    // still open.
    HeaderReader reader;
    RawTables raw;
    if (!readRaw(reader, file.get(), raw)) {
        throw EJPEG(reader.err.pub.msg_code);
    }
    // The test for a negative index must come first, as it guards the array access after it. A
    // missing chroma table discards the luma one as well.
    if (raw.lumaTable < 0 || !raw.defined[raw.lumaTable] ||
        (raw.chromaTable >= 0 && !raw.defined[raw.chromaTable])) {
        return std::nullopt;
    }
    FileTables t;
    t.components = raw.components;
    t.luma = raw.tables[raw.lumaTable];
    if (raw.chromaTable >= 0) {
        t.chroma = raw.tables[raw.chromaTable];
    }
    return t;
}

std::optional<Estimate> estimateFileQuality(const std::string& path) {
    const auto tables = readTables(path);
    if (!tables) {
        return std::nullopt;
    }
    // When all components share one table, chroma is empty and luma alone decides.
    return estimateQuality(tables->luma, tables->chroma);
}

}  // namespace lumaq::jpegquality
