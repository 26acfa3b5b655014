// Feeds arbitrary bytes to the AVIF reader.

#include "fuzz/picture.h"
#include "imaging/avif.h"

std::string lumaq::fuzz::outcome(const uint8_t* data, std::size_t size) {
    return pictureOutcome(formats::decodeAvif, data, size);
}
