/*
 * Loads a GIF by decoding its first image, writing that as an in-memory BMP and letting the base
 * bitmap class parse it.
 */
#include "gif/gifbitmap.h"

#include "gif/giffile.h"
#include "imaging/memorystream.h"
#include "imaging/picturefile.h"

namespace lumaq {

void TGifBitmap::LoadFromStream(TMemoryStream& stream) {
    TGifFile gif;
    gif.LoadFromStream(stream, TGifRead::FirstImage);
    TMemoryStream bmp;
    // Throws EListError when the file holds no image, before this bitmap is touched.
    gif.GetSubImage(1).WriteBitmapStream(bmp);
    TBitmap::LoadFromStream(bmp);
}

void registerGifFormat() {
    registerPictureFormat("gif", "GIF-Format", [](TMemoryStream& stream, TBitmap& bitmap) {
        TGifBitmap gif;
        gif.LoadFromStream(stream);
        bitmap = std::move(static_cast<TBitmap&>(gif));
    });
}

void unregisterGifFormat() {
    unregisterPictureFormat("gif");
}

}  // namespace lumaq
