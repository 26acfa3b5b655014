#pragma once
// The GIF file model: the logical screen, the global colour table and the images, with the
// reader (GIF87a and GIF89a) and the writer of one-image GIF87a files from bitmaps.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gif/bytearrays.h"
#include "gif/colortable.h"
#include "gif/gifblocks.h"
#include "gif/gifextensions.h"
#include "imaging/atomicfile.h"
#include "imaging/bitmap.h"
#include "imaging/errors.h"

namespace lumaq {

class TMemoryStream;
class TGifFile;

// Every format error of the GIF codec.
class EGifException : public Exception {
  public:
    using Exception::Exception;
};

// A value outside the range of the field that is to hold it.
class ERangeError : public Exception {
  public:
    ERangeError() : Exception("Range check error") {}
};

class TGifSubImage {
  public:
    // An image of `colors` colours (2, 4, ..., 256) held by `owner`; other counts throw
    // EGifException "Number of colors (n) wrong; must be a power of 2".
    TGifSubImage(uint16_t colors, TGifFile* owner);
    // A placeholder holding a bitmap still to be converted (no owner yet).
    explicit TGifSubImage(std::unique_ptr<TBitmap> source);
    TGifSubImage(const TGifSubImage&) = delete;
    TGifSubImage& operator=(const TGifSubImage&) = delete;

    bool IsPlaceholder() const { return Owner == nullptr; }

    // The image descriptor onwards: local table, LZW data, then Decode.
    void LoadFromStream(TMemoryStream& stream);
    // Pixels from Data and CodeSize.
    void Decode();
    // Data from Pixels, CodeSize and Interlaced.
    void Encode();
    // The image as an uncompressed 8-bit BMP from the start of `stream`; position 0 after.
    void WriteBitmapStream(TMemoryStream& stream) const;
    // Takes the extensions read before the image; Disposal and Transparent follow the last
    // graphic control extension.
    void SetExtensions(TExtensionList extensions);
    void RecomputeFlags();

    uint8_t CodeSize = 0;
    TByteBuffer Data;
    TGifFile* Owner = nullptr;
    std::unique_ptr<TBitmap> SourceBitmap;
    uint8_t Disposal = 0;
    TExtensionList Extensions;
    bool Transparent = false;
    uint16_t Left = 0;
    uint16_t Top = 0;
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint8_t ImageFlags = 0;
    bool Interlaced = false;
    bool HasLocalColorTable = false;
    uint8_t Bits = 0;
    TByteArray2D Pixels{0, 0};
    std::unique_ptr<TColorTable> LocalColorTable;
};

// What a read keeps of the images: all of them, or the first only. With the first only, the
// later images are stepped over by the lengths of their data blocks without being decoded, so
// a damaged later image does not matter and many large ones cost no more than their bytes.
enum class TGifRead { AllImages, FirstImage };

class TGifFile {
  public:
    TGifFile();
    TGifFile(const TGifFile&) = delete;
    TGifFile& operator=(const TGifFile&) = delete;
    ~TGifFile();

    // Errors propagate: EFOpenError, EGifException, and the codec's container errors; an image
    // whose pixels would take the memory budget beside what the read holds fails with
    // EMemoryBudget before its pixels are allocated (so the decoding work of a read is bounded
    // by the budget too). With TGifRead::FirstImage the images after the first are stepped
    // over undecoded: SubImages holds the first image only.
    void LoadFromFile(const std::string& path, TGifRead keep = TGifRead::AllImages);
    // From the start of the stream, whatever its position; appends the images read.
    void LoadFromStream(TMemoryStream& stream, TGifRead keep = TGifRead::AllImages);
    // A new 8-bit palette bitmap of image 1, owned by the caller.
    std::unique_ptr<TBitmap> ToBitmap();
    // Queues a bitmap; the file owns it from now on.
    void AddBitmap(std::unique_ptr<TBitmap> bitmap);
    // Builds the whole file in memory, then replaces `path` atomically; nothing is written
    // when building fails.
    void SaveToFile(const std::string& path, const AtomicFile::Options& options = {});
    // Writes at the stream's position.
    void SaveToStream(TMemoryStream& stream);
    // The whole file's bytes, built in memory.
    std::vector<uint8_t> SaveToBytes();
    // Turns every placeholder into an image with its colour table and index matrix.
    void ConvertBitmaps();
    // 1-based; outside the list: EListError.
    TGifSubImage& GetSubImage(int32_t n);
    void RecomputeScreenFlags();

    std::string Signature = "GIF";
    std::string Version = "87a";
    uint16_t ScreenWidth = 0;
    uint16_t ScreenHeight = 0;
    uint8_t ScreenFlags = 0;
    uint8_t BackgroundIndex = 0;
    uint8_t AspectRatio = 0;
    bool HasGlobalColorTable = true;
    std::unique_ptr<TColorTable> GlobalColorTable;
    uint8_t GlobalBits = 1;
    std::vector<std::unique_ptr<TGifSubImage>> SubImages;

  private:
    std::vector<uint8_t> build();
};

}  // namespace lumaq
