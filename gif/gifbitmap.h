#pragma once
// A bitmap that reads GIF files, so that loading a picture by its extension handles ".gif".

#include "imaging/bitmap.h"

namespace lumaq {

class TMemoryStream;

class TGifBitmap : public TBitmap {
  public:
    using TBitmap::TBitmap;
    // Reads the stream as GIF and takes the first image as an 8-bit palette bitmap.
    void LoadFromStream(TMemoryStream& stream) override;
};

// Adds "gif" ("GIF-Format") to the picture formats; the program calls it at start and
// unregisterGifFormat at the end.
void registerGifFormat();
void unregisterGifFormat();

}  // namespace lumaq
