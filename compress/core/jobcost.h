#pragma once
// What one command-line job will take in memory, estimated from the file's header alone, so
// that jobs can be admitted against the memory budget before they read anything.

#include <cstdint>
#include <string>

#include "imaging/formats.h"

namespace lumaq::jobcost {

// What the header says, read by the file's format as loading reads it.
using Header = formats::Header;

// Reads no more of the file than its headers. A file that cannot be opened, or whose header
// is not found, gives what was learnt (its reader then fails on its own).
Header probe(const std::string& path);

enum class Job {
    Preview,
    Save,            // re-encoded a strip at a time
    Search,          // decoded whole for a quality or size target
    Smallest,        // the rate-distortion encoder at one quality
    SmallestSearch,  // the rate-distortion encoder searching a target
    Lossless,        // the coefficients written again
    Convert
};

// Bytes the job is expected to hold at its peak, beyond what the program holds before it
// reads a file; `fitted` when the picture is fitted into a box first.
std::uint64_t estimate(const Header& header, Job job, bool fitted = false);

}  // namespace lumaq::jobcost
