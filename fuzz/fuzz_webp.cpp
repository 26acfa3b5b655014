// Feeds arbitrary bytes to the WebP reader.

#include "fuzz/picture.h"
#include "imaging/webp.h"

std::string lumaq::fuzz::outcome(const uint8_t* data, std::size_t size) {
    return pictureOutcome(formats::decodeWebp, data, size);
}
