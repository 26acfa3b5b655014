// Feeds arbitrary bytes to the PNG reader.

#include "fuzz/picture.h"
#include "imaging/png.h"

std::string lumaq::fuzz::outcome(const uint8_t* data, std::size_t size) {
    return pictureOutcome(formats::decodePng, data, size);
}
