// Feeds arbitrary bytes to the HEIF reader.

#include "fuzz/picture.h"
#include "imaging/heif.h"

std::string lumaq::fuzz::outcome(const uint8_t* data, std::size_t size) {
    return pictureOutcome(formats::decodeHeif, data, size);
}
