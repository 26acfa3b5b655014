#pragma once
// Loading a picture by its file's extension. Readers beyond the built-in BMP and JPEG ones
// (the GIF codec) register themselves here.

#include <functional>
#include <string>

#include "imaging/bitmap.h"

namespace lumaq {

class TMemoryStream;

// Reads the stream's picture into the bitmap, throwing the codec's error on bad data.
using PictureReader = std::function<void(TMemoryStream& stream, TBitmap& bitmap)>;

// `extension` without the dot, any case ("gif"). A later registration replaces an earlier.
void registerPictureFormat(const std::string& extension, const std::string& description,
                           PictureReader reader);
void unregisterPictureFormat(const std::string& extension);
// The description registered for an extension, or empty.
std::string pictureFormatDescription(const std::string& extension);

// The reader registered for an extension (with or without its dot), or an empty one.
PictureReader registeredPictureReader(const std::string& extension);

// Loads by extension: a registered reader, else the table of formats' reader, and a file of
// no known format as JPEG.
TBitmap loadPicture(const std::string& path);

}  // namespace lumaq
