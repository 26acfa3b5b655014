#pragma once
// The JPEG image: encoded data held in memory, its header facts, a lazily decoded and cached
// bitmap, and the encoder and decoder settings, all over libjpeg-turbo.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/errors.h"

namespace lumaq {

class TMemoryStream;

// A libjpeg error: "JPEG error #<message number>". message() is libjpeg's own text for it,
// with its parameters filled in.
class EJPEG : public Exception {
  public:
    explicit EJPEG(int code);
    EJPEG(int code, std::string message);
    int code() const { return code_; }
    const std::string& message() const { return message_; }

  private:
    int code_;
    std::string message_;
};

// One APPn (code 0xE0..0xEF) or COM (0xFE) marker: its payload without the length bytes.
struct JpegMarker {
    uint8_t code = 0;
    std::vector<uint8_t> data;
    bool operator==(const JpegMarker&) const = default;
};

// What a re-encoding carries over from its source: the APPn and COM markers in their order
// (EXIF, XMP, ICC in all its chunks, IPTC, JFXX, comments), less the three libjpeg writes
// itself or that would lie about the new stream: the JFIF APP0, the Adobe APP14, and the MPF
// APP2, whose offsets point at pictures after the source's end. And the JFIF density.
struct JpegMetadata {
    std::vector<JpegMarker> markers;
    bool jfif = false;  // the density below came from a JFIF marker
    uint8_t densityUnit = 0;
    uint16_t xDensity = 1;
    uint16_t yDensity = 1;
};
// Reads the header of the JPEG file `data`. Throws EJPEG.
JpegMetadata readJpegMetadata(const std::vector<uint8_t>& data);

// Encodes a bitmap (any format; 24-bit rows are read in place) with the image's encoder
// settings: defaults, quality with force-baseline, grey and progressive when asked. With
// `keep`, its markers follow libjpeg's header and its JFIF density replaces the default one.
// With `optimize`, Huffman tables made for this picture: the same coefficients, fewer bytes.
std::vector<uint8_t> encodeJpegBitmap(const TBitmap& bitmap, int quality, bool grayscale,
                                      bool progressive, const JpegMetadata* keep = nullptr,
                                      bool optimize = false);

// Rows [first, first + count) of a bitmap encoded as encodeJpegBitmap(band, quality, grayscale,
// false) encodes a picture of just those rows, read in place when 24-bit. Where the band starts
// and ends on a multiple of 16 rows, its blocks and their coefficients are those of the same
// rows in the whole picture's encoding. Throws Exception for rows outside the picture.
std::vector<uint8_t> encodeJpegRows(const TBitmap& bitmap, int first, int count, int quality,
                                    bool grayscale);

// Told of a decoding's rows as they are written, on the decoding thread; must not throw.
class JpegRowListener {
  public:
    // The bitmap being filled (its size and format set), and the palette of a decoding to
    // palette indices, which the bitmap gets only at the end.
    virtual void started(const TBitmap& bitmap, const std::vector<TRGB>& palette) noexcept = 0;
    // Every row above `rows` is written, and stays as it is.
    virtual void rowsDone(int rows) noexcept = 0;

  protected:
    ~JpegRowListener() = default;
};

// `data` decoded as a TJPEGImage with default settings, or with pixel format pf8bit when
// `eightBit`, decodes it, with `listener` told of the rows as they come. Throws as that
// decoding does.
TBitmap decodeJpegListened(const std::vector<uint8_t>& data, bool eightBit,
                           JpegRowListener& listener);

// encodeJpegBitmap(picture, quality, false, false) decoded as decodeJpegListened(that,
// eightBit, listener) decodes it, the encoder and the decoder on two threads at once, the
// decoder reading the bytes as the encoder writes them. An empty picture throws
// EInvalidGraphic; otherwise the encoder's error comes before the decoder's.
TBitmap detourBitmap(const TBitmap& picture, int quality, bool eightBit, JpegRowListener& listener);

// detourBitmap of the picture the JPEG file `data` decodes to as a TJPEGImage with default
// settings, without that picture ever held whole: the source is decoded a strip of rows at a
// time into the encoder, whose bytes the second decoder reads as they are written, the three
// on threads of their own. In two steps, so that the source's errors come out before anything
// else is done, as they would when it is decoded first.
class JpegDetour {
  public:
    // Reads the header and refuses a picture too large, as that decoding does. Throws EJPEG,
    // ENotEnoughMemory.
    JpegDetour(std::vector<uint8_t> data, int quality, bool eightBit, JpegRowListener& listener);
    // Stops what still runs and waits for it. `listener` must outlive this.
    ~JpegDetour();
    JpegDetour(const JpegDetour&) = delete;
    JpegDetour& operator=(const JpegDetour&) = delete;

    // Decodes the source, the later stages starting on its rows at once. Throws as that
    // decoding throws; the later stages are then ended. Drops the source's bytes.
    void decodeSource();
    // After decodeSource: waits for the later stages and returns the second decoding. Throws
    // the encoder's error before the second decoder's.
    TBitmap finish();

  private:
    struct State;
    std::unique_ptr<State> s_;
};

// The JPEG file `data` decoded as a TJPEGImage with default settings would decode it, and that
// picture encoded as encodeJpegBitmap would encode it: the same bytes, but a strip of rows at a
// time, without ever holding the whole picture, the decoder and the encoder on two threads.
// `damaged`, when given, tells whether the decoder met damaged or missing data (see
// TJPEGImage::Damaged). With `optimize`, the Huffman tables are computed for this picture (the
// same pixels in fewer bytes) instead of the standard ones. Throws EJPEG (the decoder's error
// before the encoder's), or ENotEnoughMemory beyond the size limits.
std::vector<uint8_t> transcodeJpeg(const std::vector<uint8_t>& data, int quality, bool grayscale,
                                   bool progressive, const JpegMetadata* keep = nullptr,
                                   bool* damaged = nullptr, bool optimize = false);

// detourBitmap of a picture the caller is still writing, top row first: the later stages
// start on its rows as they are told of them, on threads of their own.
class PictureDetour {
  public:
    // `picture` has its size and format (24-bit) and keeps its storage until finish (or
    // pictureRead says it may go); its rows
    // need not be written yet. `listener` must outlive this. An empty picture throws
    // EInvalidGraphic.
    PictureDetour(const TBitmap& picture, int quality, bool eightBit, JpegRowListener& listener);
    // Without finish: the later stages are stopped and waited for.
    ~PictureDetour();
    PictureDetour(const PictureDetour&) = delete;
    PictureDetour& operator=(const PictureDetour&) = delete;

    // Every row above `rows` is written and stays as it is.
    void rowsDone(int rows);
    // Once every row is written: waits until the encoder has read them all and says so, or
    // says that it reads them only in finish. After true the picture may go.
    bool pictureRead();
    // Once every row is written: waits for the later stages and returns the second decoding.
    // Throws the encoder's error before the second decoder's.
    TBitmap finish();

  private:
    struct State;
    std::unique_ptr<State> s_;
};

// The preview's encoding of a picture: its size and the encoding decoded again.
struct PreviewEncoding {
    std::size_t size = 0;
    TBitmap decoded;
    // The first error of the stages after the picture was decoded; size and decoded are then
    // empty. Kept apart, so the caller can show the picture and then raise it.
    std::exception_ptr failure;
};

// The preview of a picture in memory: encodeJpegBitmap(picture, quality, false, progressive),
// that encoding decoded by a TJPEGImage with grayscale `grey`. The encoder and the decoder
// run on two threads at once, the decoder reading the bytes as the encoder writes them; the
// results are those of the steps in turn, byte for byte.
// With `keep`, the encoding carries its markers and density, as encodeJpegBitmap writes them.
PreviewEncoding previewBitmap(const TBitmap& picture, int quality, bool grey, bool progressive,
                              const JpegMetadata* keep = nullptr);

struct JpegPreview {
    TBitmap picture;       // `data` decoded as a TJPEGImage with default settings decodes it
    bool damaged = false;  // as TJPEGImage::Damaged after that decoding
    PreviewEncoding encoding;
};

// The JPEG file `data` decoded, and that picture's preview as previewBitmap makes it, with the
// first decoding on the calling thread and the rows handed to the encoder band by band as
// they are written. A decoding error of `data` is raised (EJPEG, ENotEnoughMemory), as the
// decoding alone would raise it. `afterDecode` runs on the calling thread once the picture is
// decoded; an error from it becomes the encoding's failure, as if it had come first.
JpegPreview previewJpeg(const std::vector<uint8_t>& data, int quality, bool grey, bool progressive,
                        const std::function<void()>& afterDecode = {},
                        const JpegMetadata* keep = nullptr);

class TJPEGImage {
  public:
    TJPEGImage() = default;
    TJPEGImage(const TJPEGImage&) = delete;
    TJPEGImage& operator=(const TJPEGImage&) = delete;

    // Takes the whole file, or the stream from its position to its end, as the encoded data
    // and reads the header at once. Throws EFOpenError or EJPEG; unchanged on failure.
    // Empty data is accepted: there is no header to check, and decoding it fails later.
    void LoadFromFile(const std::string& path);
    void LoadFromStream(TMemoryStream& stream);
    void LoadFromBytes(std::vector<uint8_t> bytes);

    // Encodes first when there is no encoded data, then writes the data unchanged.
    void SaveToStream(TMemoryStream& stream);
    void SaveToFile(const std::string& path);  // atomic

    // Takes a copy of the bitmap (or the bitmap itself) and drops any encoded data.
    void Assign(const TBitmap& bitmap);
    void Assign(TBitmap&& bitmap);
    // Encodes the held bitmap at the current settings, replacing the encoded data.
    void Compress();

    // The decoded picture; decodes on first use after a load or a setting change.
    const TBitmap& Bitmap();
    // The decoded picture handed over without a copy. With encoded data the image decodes
    // again when next asked; without, it is empty afterwards.
    TBitmap TakeBitmap();

    // The last decoding met damaged or missing data: libjpeg warned of a premature end,
    // corrupt entropy data or extraneous bytes, and made up the rest of the picture.
    bool Damaged() const { return damaged_; }

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return data_.empty() && !held_; }

    // Quality as the program stores it (0..100); the encoder clamps it to 1..100.
    int CompressionQuality() const { return quality_; }
    void SetCompressionQuality(int quality) { quality_ = quality; }
    bool Grayscale() const { return grayscale_; }
    void SetGrayscale(bool on);
    // pf24bit or pf8bit: the format of the decoded bitmap.
    TPixelFormat PixelFormat() const { return pixelFormat_; }
    void SetPixelFormat(TPixelFormat format);
    bool ProgressiveEncoding() const { return progressive_; }
    // The loaded data is a grey JPEG: it decodes to an 8-bit picture of grey levels.
    bool GreySource() const { return greySource_; }
    void SetProgressiveEncoding(bool on) { progressive_ = on; }

    const std::vector<uint8_t>& Data() const { return data_; }
    // Hands the encoded data over without a copy; the image keeps its bitmap and no data.
    std::vector<uint8_t> TakeData() { return std::exchange(data_, {}); }

  private:
    void decode();
    void dropDecoded();

    std::vector<uint8_t> data_;
    // The bitmap to encode (after Assign) or the decoded one (after a load); null when none.
    std::unique_ptr<TBitmap> held_;
    int width_ = 0;
    int height_ = 0;
    int quality_ = 90;
    bool grayscale_ = false;
    bool progressive_ = false;
    bool damaged_ = false;
    bool greySource_ = false;
    TPixelFormat pixelFormat_ = TPixelFormat::pf24bit;
};

}  // namespace lumaq
