#pragma once
// The GIF of a picture without a palette, made as the GIF writer makes it from the picture
// through a JPEG at quality 90 decoded with 8-bit colour reduction, but with the stages
// overlapped: the reduced rows are mapped to the table and LZW-coded on a thread of their own
// while the decoder is still writing later rows.

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/bitmap.h"

namespace lumaq {

// The bytes TGifFile writes for gifPaletteOf(picture), byte for byte. Throws as that would.
std::vector<uint8_t> gifThroughJpegDetour(const TBitmap& picture);

// gifThroughJpegDetour of the picture the JPEG file `jpeg` decodes to as a TJPEGImage with
// default settings, byte for byte, without that picture ever held whole (see JpegDetour): the
// source is decoded first, and its errors come out then, as they would when it is decoded
// before the GIF is made.
class TJpegGifDetour {
  public:
    // Throws as JpegDetour's constructor.
    explicit TJpegGifDetour(std::vector<uint8_t> jpeg);
    ~TJpegGifDetour();
    TJpegGifDetour(const TJpegGifDetour&) = delete;
    TJpegGifDetour& operator=(const TJpegGifDetour&) = delete;

    // Throws the source's decoding errors.
    void decodeSource();
    // After decodeSource: the GIF's bytes. Throws as gifThroughJpegDetour would.
    std::vector<uint8_t> finish();

  private:
    struct State;
    std::unique_ptr<State> s_;
};

// gifThroughJpegDetour of a picture the caller is still writing, top row first, byte for byte
// (see PictureDetour): the detour's stages start on its first rows.
class TPictureGifDetour {
  public:
    // `picture` (24-bit, its size set) keeps its storage until finish, or until pictureRead
    // says it may go. Throws as
    // gifThroughJpegDetour throws for an empty picture.
    explicit TPictureGifDetour(const TBitmap& picture);
    ~TPictureGifDetour();
    TPictureGifDetour(const TPictureGifDetour&) = delete;
    TPictureGifDetour& operator=(const TPictureGifDetour&) = delete;

    // Every row above `rows` is written and stays as it is.
    void rowsDone(int rows);
    // See PictureDetour::pictureRead.
    bool pictureRead();
    // Once every row is written: the GIF's bytes.
    std::vector<uint8_t> finish();

  private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace lumaq
