#include "compress/core/jobcost.h"

namespace lumaq::jobcost {

Header probe(const std::string& path) {
    return formats::probe(path);
}

// Measured peaks of lumaq-cli on photos of 3, 12 and 48 MP, per pixel beyond the program's
// own 10 MB: a save 3.3-3.9 bytes (libjpeg keeps every coefficient to make its optimal
// tables), a search 10-11.5, the smallest encoder 12-13 at one quality and 19-25 searching,
// the lossless rewrite 3.9-5.4 with the file; fitting into a box 6.4 and 41 MB (libvips's
// threads and caches). The figures below hold them with some room.
std::uint64_t estimate(const Header& h, Job job, bool fitted) {
    const std::uint64_t pixels = h.width * h.height;
    const std::uint64_t rgb = pixels * 3;
    // libjpeg's coefficients of a whole picture: two bytes a pixel per component at most
    // (4:4:4). A decoder holds them for a file of several scans; an encoder for optimal
    // tables or a progressive file.
    const std::uint64_t coefficients = pixels * 2 * h.components;
    const std::uint64_t decoder = h.progressive ? coefficients : 0;
    // A box keeps the whole decoded picture beside the fitted one, and brings libvips in.
    const std::uint64_t base = h.fileSize + 4 * 1024 * 1024 + (fitted ? rgb + 48 * 1024 * 1024 : 0);
    switch (job) {
        case Job::Save:
            return base + decoder + coefficients + rgb / 4;
        case Job::Search:
            return base + decoder + 4 * rgb;
        case Job::Smallest:
            return base + decoder + 5 * rgb;
        case Job::SmallestSearch:
            return base + decoder + 9 * rgb;
        case Job::Lossless:
            // The arrays read, and the candidate files, each about the source's size.
            return base + coefficients + 3 * h.fileSize;
        case Job::Preview:
        case Job::Convert:
            // The picture, its 24-bit or palette copy, the decoded preview, the encoding.
            return base + 3 * rgb + decoder + rgb / 4;
    }
    return base;
}

}  // namespace lumaq::jobcost
