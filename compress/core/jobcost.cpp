#include "compress/core/jobcost.h"

namespace lumaq::jobcost {

Header probe(const std::string& path) {
    return formats::probe(path);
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
