#pragma once
// The bytes Save would write over a file, made in memory and never written: what a dry run
// tells, by the encoder the save would use.

#include <cstdint>
#include <string>
#include <vector>

#include "compress/core/saving.h"

namespace lumaq::saving {

// The re-encoding saveFile(folder, path, options) would write: at options.quality, grey when
// asked, fitted to options.box, with the markers unless stripped, by libjpeg with optimal or
// standard tables or by the smallest encoder. Throws preview::ELoadError and the codecs' errors.
std::vector<uint8_t> saveBytes(const std::string& folder, const std::string& path,
                               const SaveOptions& options);

}  // namespace lumaq::saving
