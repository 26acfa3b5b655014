// Feeds arbitrary bytes to the TIFF reader.

#include "fuzz/picture.h"
#include "imaging/tiff.h"

std::string lumaq::fuzz::outcome(const uint8_t* data, std::size_t size) {
    return pictureOutcome(formats::decodeTiff, data, size);
}
