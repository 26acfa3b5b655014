/*
 * Converts between WebP data and 24-bit pictures. decodeWebp checks size and budget from the
 * header, then takes one of three paths (animation, opaque, with alpha) into the same bitmap, and
 * reads the metadata last. encodeWebp encodes into memory and wraps the result in a container only
 * when there is EXIF or ICC to carry. What libwebp allocates along the way is mostly held by small
 * owners, so that a throw frees it too.
 */
#include "imaging/webp.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <memory>

#include "imaging/atomicfile.h"
#include "imaging/budget.h"
#include "imaging/codecrows.h"
#include "imaging/errors.h"
#include "imaging/limits.h"
#include "imaging/memorystream.h"

namespace lumaq::formats {
namespace {

struct DemuxDelete {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimDelete {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
struct MuxDelete {
    void operator()(WebPMux* m) const { WebPMuxDelete(m); }
};

// Takes the first chunk of that name (libwebp counts from 1) and leaves `out` as it was when there
// is none. The iterator points into the demuxer's data, hence the copy.
void takeChunk(const WebPDemuxer* demux, const char* fourcc, std::vector<uint8_t>& out) {
    WebPChunkIterator it;
    if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) {
        out.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
    }
}

// The first frame of an animation on its canvas, as the animation decoder draws it.
void firstFrame(const WebPData& data, TBitmap& out) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        throw EInvalidGraphic("WebP: the decoder does not match its library");
    }
    options.color_mode = MODE_BGRA;
    const std::unique_ptr<WebPAnimDecoder, AnimDelete> decoder(WebPAnimDecoderNew(&data, &options));
    uint8_t* frame = nullptr;
    int timestamp = 0;
    // The frame buffer belongs to the decoder and lasts only as long as it does, so the rows are
    // converted before this function returns.
    if (!decoder || !WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) || !frame) {
        throw EInvalidGraphic("WebP: the animation's first frame cannot be decoded");
    }
    // The row step in the frame is taken from `out`, which must therefore have the size of the
    // animation's canvas; decodeWebp creates it from the header's features.
    const int width = out.Width();
    for (int y = 0; y < out.Height(); ++y) {
        rgbaRowToBgr(frame + static_cast<std::size_t>(y) * width * 4, out.ScanLine(y), width, true);
    }
}

}  // namespace

Picture decodeWebp(const std::vector<uint8_t>& bytes) {
    WebPBitstreamFeatures features;
    // Twelve bytes are the RIFF header with its WEBP mark. `features` is filled only when the call
    // succeeds, so nothing may read it before this check.
    if (bytes.size() < 12 ||
        WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
        throw EInvalidGraphic("Not a WebP file");
    }
    checkImageSize(features.width, features.height, "WebP");
    // Multiplied in 64 bits. At 1000 x 1000, a still picture asks for 7,000,000 bytes besides the
    // file and an animation for 11,000,000.
    const auto pixels =
        static_cast<std::uint64_t>(features.width) * static_cast<std::uint64_t>(features.height);
    // The file, the picture, and the BGRA picture (an animation's decoder holds two).
    checkMemoryBudget(bytes.size() + pixels * 3 + pixels * 4 * (features.has_animation ? 2 : 1),
                      "WebP");
    Picture out;
    out.bitmap = TBitmap(features.width, features.height, TPixelFormat::pf24bit, ForOverwrite{});
    const WebPData data{bytes.data(), bytes.size()};
    if (features.has_animation) {
        firstFrame(data, out.bitmap);
    } else if (!features.has_alpha) {
        // With no alpha to blend, libwebp writes straight into the bitmap. This needs the rows to
        // lie one after the other, RowBytes apart, from row 0 on.
        uint8_t* first = out.bitmap.ScanLine(0);
        const std::size_t stride = out.bitmap.RowBytes();
        if (!WebPDecodeBGRInto(bytes.data(), bytes.size(), first,
                               stride * static_cast<std::size_t>(features.height),
                               static_cast<int>(stride))) {
            throw EInvalidGraphic("WebP: the picture's data is damaged");
        }
    } else {
        // The bitmap has no room for alpha, so the picture is decoded aside and blended row by
        // row.
        std::vector<uint8_t> bgra(static_cast<std::size_t>(pixels) * 4);
        const int stride = features.width * 4;
        if (!WebPDecodeBGRAInto(bytes.data(), bytes.size(), bgra.data(), bgra.size(), stride)) {
            throw EInvalidGraphic("WebP: the picture's data is damaged");
        }
        for (int y = 0; y < features.height; ++y) {
            rgbaRowToBgr(bgra.data() + static_cast<std::size_t>(y) * stride, out.bitmap.ScanLine(y),
                         features.width, true);
        }
    }
    const std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemux(&data));
    // Metadata is optional: if the container cannot be parsed here, the decoded picture is
    // returned without any.
    if (demux) {
        std::vector<uint8_t> exif;
        takeChunk(demux.get(), "EXIF", exif);
        out.metadata.exif = tiffOf(exif.data(), exif.size());
        takeChunk(demux.get(), "ICCP", out.metadata.icc);
    }
    return out;
}

Picture readWebp(const std::string& file, bool*) {
    return decodeWebp(readWholeFile(file));
}

void probeWebp(InputFile& file, Header& h) {
    uint8_t b[64] = {};
    const std::size_t got = file.readAt(b, sizeof b, 0);
    WebPBitstreamFeatures features;
    // Only the bytes really read are offered to the parser; if they are not enough, the header
    // keeps its values.
    if (WebPGetFeatures(b, got, &features) == VP8_STATUS_OK) {
        h.width = static_cast<std::uint64_t>(features.width);
        h.height = static_cast<std::uint64_t>(features.height);
        h.components = features.has_alpha ? 4 : 3;
    }
}

std::vector<uint8_t> encodeWebp(const TBitmap& picture, int quality, bool lossless,
                                const Metadata* metadata) {
    if (picture.Empty()) {
        throw EInvalidGraphic("Cannot encode an empty picture");
    }
    if (picture.Width() > WEBP_MAX_DIMENSION || picture.Height() > WEBP_MAX_DIMENSION) {
        throw EInvalidGraphic("WebP holds at most 16383 pixels a side");
    }
    // Points at the caller's picture or at a converted copy, so the caller's bitmap keeps its
    // pixel format. The copy must live as long as `source` is used.
    const TBitmap* source = &picture;
    TBitmap converted;
    if (picture.PixelFormat() != TPixelFormat::pf24bit) {
        converted = picture;
        converted.SetPixelFormat(TPixelFormat::pf24bit);
        source = &converted;
    }
    WebPConfig config;
    if (!WebPConfigInit(&config)) {
        throw EInvalidGraphic("WebP: the encoder does not match its library");
    }
    // A quality of 150 becomes 100, and -5 becomes 0. In lossless mode libwebp takes it as effort,
    // not as loss.
    config.quality = static_cast<float>(std::clamp(quality, 0, 100));
    config.lossless = lossless ? 1 : 0;
    config.thread_level = 1;
    WebPPicture pic;
    if (!WebPPictureInit(&pic)) {
        throw EInvalidGraphic("WebP: the encoder does not match its library");
    }
    pic.width = source->Width();
    pic.height = source->Height();
    // Must be set before the import, which stores ARGB or YUV samples accordingly; going through
    // YUV would already lose colour.
    pic.use_argb = lossless ? 1 : 0;
    struct PictureFree {
        WebPPicture* p;
        ~PictureFree() { WebPPictureFree(p); }
    } freePicture{&pic};
    // The import copies the pixels into memory owned by `pic`, which PictureFree releases on every
    // way out.
    if (!WebPPictureImportBGR(&pic, source->ScanLine(0), static_cast<int>(source->RowBytes()))) {
        throw ENotEnoughMemory("Out of memory");
    }
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    struct WriterFree {
        WebPMemoryWriter* w;
        ~WriterFree() { WebPMemoryWriterClear(w); }
    } freeWriter{&writer};
    // WebPMemoryWrite finds its buffer through custom_ptr, so the two are set together, before
    // encoding starts.
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    if (!WebPEncode(&config, &pic)) {
        throw EInvalidGraphic("WebP: encoding failed (error " + std::to_string(pic.error_code) +
                              ")");
    }
    const bool exif = metadata && !metadata->exif.empty();
    const bool icc = metadata && !metadata->icc.empty();
    // Null metadata ends up here too: the encoder's output is already a complete file.
    if (!exif && !icc) {
        return std::vector<uint8_t>(writer.mem, writer.mem + writer.size);
    }
    const std::unique_ptr<WebPMux, MuxDelete> mux(WebPMuxNew());
    const WebPData image{writer.mem, writer.size};
    // The 0 means the mux does not copy: it refers to the writer's memory, which must stay until
    // the assembly. Being declared later, the mux is also destroyed first.
    if (!mux || WebPMuxSetImage(mux.get(), &image, 0) != WEBP_MUX_OK) {
        throw ENotEnoughMemory("Out of memory");
    }
    if (exif) {
        // Only this small descriptor ends with the block; the bytes it points at belong to the
        // caller's metadata and outlast the assembly.
        const WebPData chunk{metadata->exif.data(), metadata->exif.size()};
        WebPMuxSetChunk(mux.get(), "EXIF", &chunk, 0);
    }
    if (icc) {
        const WebPData chunk{metadata->icc.data(), metadata->icc.size()};
        WebPMuxSetChunk(mux.get(), "ICCP", &chunk, 0);
    }
    WebPData assembled;
    WebPDataInit(&assembled);
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
        throw EInvalidGraphic("WebP: the metadata cannot be added");
    }
    std::vector<uint8_t> out(assembled.bytes, assembled.bytes + assembled.size);
    // The assembled buffer is libwebp's allocation and has no owner object, so it is released here
    // once copied.
    WebPDataClear(&assembled);
    return out;
}

void writeWebp(const std::string& path, const TBitmap& picture, const WriteOptions& options) {
    // Encoding finishes before the file is touched, so a picture that cannot be encoded leaves
    // `path` alone.
    const std::vector<uint8_t> bytes =
        encodeWebp(picture, options.quality, options.lossless, options.metadata);
    writeFileAtomically(path, bytes.data(), bytes.size(), options.file);
}

}  // namespace lumaq::formats
