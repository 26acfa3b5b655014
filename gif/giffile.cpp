#include "gif/giffile.h"

#include <algorithm>
#include <cstring>

#include "gif/gifnotify.h"
#include "gif/lzw.h"
#include "imaging/atomicfile.h"
#include "imaging/budget.h"
#include "imaging/limits.h"
#include "imaging/memorystream.h"

namespace lumaq {

namespace {

// Reads from the stream; bytes beyond its end read as 0, so a truncated field never reaches
// past the data. Callers that must tell a short read apart look at the count returned.
std::size_t readFilled(TMemoryStream& stream, void* buffer, std::size_t count) {
    const std::size_t got = stream.Read(buffer, count);
    if (got < count) {
        std::memset(static_cast<uint8_t*>(buffer) + got, 0, count - got);
    }
    return got;
}

uint8_t readByte(TMemoryStream& stream) {
    uint8_t b = 0;
    readFilled(stream, &b, 1);
    return b;
}

bool atEnd(const TMemoryStream& stream) {
    return stream.Remaining() == 0;
}

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void putLe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// log2 of a colour count of 2 to 256, or 0 for any other count.
int bitsOf(int32_t count) {
    for (int b = 1; b <= 8; ++b) {
        if (count == (1 << b)) {
            return b;
        }
    }
    return 0;
}

constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;

// Length byte and bytes, until a zero length or the end of the stream.
void readSubBlocks(TMemoryStream& stream, std::vector<TByteString>& blocks) {
    while (!atEnd(stream)) {
        const uint8_t n = readByte(stream);
        if (n == 0) {
            return;
        }
        TByteString block(n);
        const std::size_t got = stream.Read(block.data(), n);
        block.resize(got);
        blocks.push_back(std::move(block));
        if (got < n) {
            return;
        }
    }
}

// Passes over sub-blocks as readSubBlocks reads them, keeping nothing.
void skipSubBlocks(TMemoryStream& stream) {
    while (!atEnd(stream)) {
        const uint8_t n = readByte(stream);
        if (n == 0) {
            return;
        }
        stream.SetPosition(stream.Position() + std::min<std::size_t>(n, stream.Remaining()));
    }
}

// Steps over an image that will not be shown, from its descriptor to the end of its data,
// by the lengths of its sub-blocks, as TGifSubImage::LoadFromStream reads it: no decoding,
// no pixels, no copy of its data.
void skipImage(TMemoryStream& stream) {
    uint8_t d[9];
    readFilled(stream, d, sizeof d);
    if ((d[8] & 0x80) != 0) {
        const std::size_t table = std::size_t{3} << ((d[8] & 7) + 1);
        stream.SetPosition(stream.Position() + std::min(table, stream.Remaining()));
    }
    readByte(stream);  // the minimum code size
    uint8_t n = readByte(stream);
    while (n != 0 && !atEnd(stream)) {
        if (stream.Remaining() < n) {
            stream.SetPosition(stream.Size());
            break;
        }
        stream.SetPosition(stream.Position() + n);
        n = readByte(stream);
    }
}

// The extension of this label, or null for a label this codec does not know: its sub-blocks
// are read and dropped, as every other reader does.
std::unique_ptr<TExtension> readExtension(TMemoryStream& stream, uint8_t label) {
    auto ext = std::make_unique<TExtension>();
    std::size_t headerLength = 0;
    bool hasSubBlocks = true;
    switch (label) {
        case 0xF9:
            ext->Kind = TExtension::kGraphicControl;
            headerLength = 6;
            hasSubBlocks = false;
            break;
        case 0x01:
            ext->Kind = TExtension::kPlainText;
            headerLength = 13;
            break;
        case 0xFF:
            ext->Kind = TExtension::kApplication;
            headerLength = 12;
            break;
        case 0xFE:
            ext->Kind = TExtension::kComment;
            break;
        default:
            skipSubBlocks(stream);
            return nullptr;
    }
    ext->Header.resize(headerLength);
    readFilled(stream, ext->Header.data(), headerLength);
    if (hasSubBlocks) {
        readSubBlocks(stream, ext->SubBlocks);
    }
    return ext;
}

}  // namespace

// ---- TGifSubImage ----

TGifSubImage::TGifSubImage(uint16_t colors, TGifFile* owner) : Owner(owner) {
    const int b = bitsOf(colors);
    if (b == 0) {
        throw EGifException("Number of colors (" + std::to_string(colors) +
                            ") wrong; must be a power of 2");
    }
    Bits = static_cast<uint8_t>(b);
    CodeSize = Bits == 1 ? 2 : Bits;
    LocalColorTable = std::make_unique<TColorTable>(colors);
    RecomputeFlags();
}

TGifSubImage::TGifSubImage(std::unique_ptr<TBitmap> source) : SourceBitmap(std::move(source)) {}

void TGifSubImage::RecomputeFlags() {
    ImageFlags = static_cast<uint8_t>((HasLocalColorTable ? 0x80 : 0) | (Interlaced ? 0x40 : 0) |
                                      (HasLocalColorTable ? Bits - 1 : 0));
}

void TGifSubImage::SetExtensions(TExtensionList extensions) {
    Extensions = std::move(extensions);
    Disposal = 0;
    Transparent = false;
    for (int32_t i = 1; i <= Extensions.Count(); ++i) {
        const TExtension& ext = Extensions.Get(i);
        if (ext.Kind == TExtension::kGraphicControl && ext.Header.size() >= 2) {
            const uint8_t flags = ext.Header[1];
            Disposal = (flags >> 2) & 7;
            Transparent = (flags & 1) != 0;
        }
    }
}

void TGifSubImage::LoadFromStream(TMemoryStream& stream) {
    uint8_t d[9];
    readFilled(stream, d, sizeof d);
    Left = le16(d);
    Top = le16(d + 2);
    Width = le16(d + 4);
    Height = le16(d + 6);
    ImageFlags = d[8];
    HasLocalColorTable = (ImageFlags & 0x80) != 0;
    Interlaced = (ImageFlags & 0x40) != 0;
    Bits = static_cast<uint8_t>((ImageFlags & 7) + 1);
    LocalColorTable->Count = 1 << Bits;
    if (HasLocalColorTable) {
        // A short table keeps the entries it was made with beyond the bytes that arrived.
        stream.Read(LocalColorTable->Entries.data(),
                    static_cast<std::size_t>(LocalColorTable->Count) * 3);
    }

    checkImageSize(Width, Height, "GIF image");
    Pixels = TByteArray2D(Width, Height);

    CodeSize = readByte(stream);
    uint8_t n = readByte(stream);
    while (n != 0 && !atEnd(stream)) {
        TByteString block(n);
        const std::size_t got = stream.Read(block.data(), n);
        block.resize(got);
        Data.AddBlock(std::move(block));
        if (got < n) {
            break;
        }
        n = readByte(stream);
    }
    Decode();
}

void TGifSubImage::Decode() {
    DecodeLzw(Data, CodeSize, Interlaced, Pixels);
}

void TGifSubImage::Encode() {
    const std::size_t count =
        static_cast<std::size_t>(Pixels.Cols()) * static_cast<std::size_t>(Pixels.Rows());
    if (Interlaced) {
        const auto flat = FlattenPixels(Pixels, true);
        Data = EncodeLzw(flat->Data(), count, CodeSize);
    } else {
        // The matrix already holds its rows one after another from the top.
        Data = EncodeLzw(Pixels.Array().Data(), count, CodeSize);
    }
}

void TGifSubImage::WriteBitmapStream(TMemoryStream& stream) const {
    const uint32_t width = Pixels.Cols();
    const uint32_t height = Pixels.Rows();
    const uint32_t stride = (width + 3) & ~3u;
    constexpr uint32_t kOffset = 14 + 40 + 256 * 4;
    const uint32_t fileSize = kOffset + stride * height;

    std::vector<uint8_t> head;
    head.reserve(kOffset);
    auto u16 = [&](uint32_t v) { putLe16(head, static_cast<uint16_t>(v)); };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    head.push_back('B');
    head.push_back('M');
    u32(fileSize);
    u16(0);
    u16(0);
    u32(kOffset);
    u32(40);
    u32(width);
    u32(height);
    u16(1);
    u16(8);
    u32(0);
    u32(0);
    u32(143);
    u32(143);
    u32(0);
    u32(0);
    const TColorTable* table = HasLocalColorTable ? LocalColorTable.get()
                               : Owner            ? Owner->GlobalColorTable.get()
                                                  : nullptr;
    for (int i = 0; i < 256; ++i) {
        const TRGB c = table ? table->Entries[static_cast<std::size_t>(i)] : TRGB{};
        head.push_back(c.b);
        head.push_back(c.g);
        head.push_back(c.r);
        head.push_back(0);
    }

    stream.SetPosition(0);
    if (stream.Size() < fileSize) {
        stream.SetSize(fileSize);
    }
    uint8_t* out = stream.Memory();
    std::memcpy(out, head.data(), head.size());
    out += kOffset;
    // Bottom-up, each row padded with zeros to 4 bytes.
    for (uint32_t y = 0; y < height; ++y) {
        if (width > 0) {
            std::memcpy(out, Pixels.RowData(static_cast<int32_t>(height - y)), width);
        }
        std::memset(out + width, 0, stride - width);
        out += stride;
        if (height > 500) {
            GifProgress(static_cast<double>(y + 1) / height);
        }
    }
    stream.SetPosition(0);
}

// ---- TGifFile ----

TGifFile::TGifFile() : GlobalColorTable(std::make_unique<TColorTable>(0)) {}

TGifFile::~TGifFile() {
    GlobalColorTable.reset();
    for (auto& sub : SubImages) {
        sub.reset();
    }
}

TGifSubImage& TGifFile::GetSubImage(int32_t n) {
    if (n < 1 || static_cast<std::size_t>(n) > SubImages.size()) {
        throw EListError::indexOutOfBounds(static_cast<long>(n) - 1);
    }
    return *SubImages[static_cast<std::size_t>(n) - 1];
}

void TGifFile::LoadFromFile(const std::string& path, TGifRead keep) {
    TMemoryStream stream;
    stream.LoadFromFile(path);
    LoadFromStream(stream, keep);
}

namespace {

// What an image held in SubImages takes beside its pixels and data: the object, its colour
// table, its lists.
constexpr std::uint64_t kImageOverhead = sizeof(TGifSubImage) + sizeof(TColorTable) + 256;

// What reading the image whose descriptor starts at the stream's position will hold: its
// pixels, its data (at most the rest of the stream), and for the first image the BMP stream
// and bitmap ToBitmap makes of it, beside the stream and what the images already kept hold.
// Every image read is kept, so this also bounds the LZW work of a read by the budget.
std::uint64_t imageCost(const TMemoryStream& stream, bool first, std::uint64_t kept) {
    std::uint64_t w = 0, h = 0;
    if (stream.Remaining() >= 9) {
        const uint8_t* d = stream.Memory() + stream.Position();
        w = le16(d + 4);
        h = le16(d + 6);
    }
    std::uint64_t cost = w * h + stream.Size() + stream.Remaining() + kept;
    if (first) {
        cost += 2 * (((w + 3) & ~std::uint64_t{3}) * h + 1078);
    }
    return cost;
}

}  // namespace

void TGifFile::LoadFromStream(TMemoryStream& stream, TGifRead keep) {
    BusyCursorGuard cursor;
    stream.SetPosition(0);

    char header[6];
    readFilled(stream, header, sizeof header);
    Signature.assign(header, 3);
    Version.assign(header + 3, 3);
    if (Version != "87a" && Version != "89a" && Version != "87A" && Version != "89A") {
        throw EGifException("Gif Version must be 87a or 89a");
    }

    uint8_t lsd[7];
    readFilled(stream, lsd, sizeof lsd);
    ScreenWidth = le16(lsd);
    ScreenHeight = le16(lsd + 2);
    ScreenFlags = lsd[4];
    BackgroundIndex = lsd[5];
    AspectRatio = lsd[6];
    HasGlobalColorTable = (ScreenFlags & 0x80) != 0;
    GlobalBits = static_cast<uint8_t>((ScreenFlags & 7) + 1);
    GlobalColorTable->Count = 1 << GlobalBits;
    if (HasGlobalColorTable) {
        stream.Read(GlobalColorTable->Entries.data(),
                    static_cast<std::size_t>(GlobalColorTable->Count) * 3);
    }

    uint8_t introducer = readByte(stream);
    std::size_t passStart = 0;
    std::uint64_t kept = 0;  // bytes the images kept so far hold
    while (introducer != kTrailer && !atEnd(stream) && stream.Position() != passStart) {
        passStart = stream.Position();
        TExtensionList extensions;
        while (introducer == kExtensionIntroducer) {
            if (atEnd(stream)) {
                // No label: the file ends here.
                introducer = 0;
                break;
            }
            const uint8_t label = readByte(stream);
            if (auto ext = readExtension(stream, label)) {
                extensions.Add(std::move(ext));
            }
            introducer = readByte(stream);
        }
        if (introducer != kImageSeparator) {
            // Any other byte ends reading on the next pass, since nothing more is read.
            continue;
        }
        if (keep == TGifRead::FirstImage && !SubImages.empty()) {
            // Not shown, so it costs no more than its bytes take to pass.
            skipImage(stream);
        } else {
            auto sub = std::make_unique<TGifSubImage>(
                static_cast<uint16_t>(GlobalColorTable->Count), this);
            sub->SetExtensions(std::move(extensions));
            checkMemoryBudget(imageCost(stream, SubImages.empty(), kept), "GIF image");
            sub->LoadFromStream(stream);
            // A file of a million tiny images must not hold a million images' tables either.
            kept += static_cast<std::uint64_t>(sub->Pixels.Array().Size()) +
                    static_cast<std::uint64_t>(sub->Data.Size()) + kImageOverhead;
            SubImages.push_back(std::move(sub));
        }
        if (atEnd(stream)) {
            break;
        }
        introducer = readByte(stream);
    }
}

std::unique_ptr<TBitmap> TGifFile::ToBitmap() {
    TGifSubImage& first = GetSubImage(1);
    TMemoryStream stream;
    first.WriteBitmapStream(stream);
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->LoadFromStream(stream);
    return bitmap;
}

void TGifFile::AddBitmap(std::unique_ptr<TBitmap> bitmap) {
    SubImages.push_back(std::make_unique<TGifSubImage>(std::move(bitmap)));
}

void TGifFile::RecomputeScreenFlags() {
    const int colorBits = bitsOf(GlobalColorTable->Count);
    if (colorBits == 0) {
        throw EGifException("unexpected number of colors");
    }
    ScreenFlags = static_cast<uint8_t>((HasGlobalColorTable ? 0x80 : 0) + (colorBits - 1) * 16 +
                                       (GlobalBits - 1));
}

void TGifFile::ConvertBitmaps() {
    for (auto& slot : SubImages) {
        if (!slot->IsPlaceholder()) {
            continue;
        }
        TReducedBitmap reduced = ReduceBitmap(*slot->SourceBitmap);
        auto sub =
            std::make_unique<TGifSubImage>(static_cast<uint16_t>(reduced.table->Count), this);
        if (GlobalColorTable->Count == 0) {
            GlobalColorTable = std::move(reduced.table);
        } else {
            sub->HasLocalColorTable = true;
            sub->LocalColorTable = std::move(reduced.table);
        }
        while ((1 << GlobalBits) < GlobalColorTable->Count) {
            ++GlobalBits;
        }
        sub->RecomputeFlags();
        const int32_t cols = reduced.pixels->Cols();
        const int32_t rows = reduced.pixels->Rows();
        if (cols > 65535 || rows > 65535) {
            throw ERangeError();
        }
        sub->Pixels = std::move(*reduced.pixels);
        sub->Width = static_cast<uint16_t>(cols);
        sub->Height = static_cast<uint16_t>(rows);
        ScreenWidth = std::max(ScreenWidth, sub->Width);
        ScreenHeight = std::max(ScreenHeight, sub->Height);
        RecomputeScreenFlags();
        // The placeholder goes, and its bitmap with it.
        slot = std::move(sub);
    }
}

std::vector<uint8_t> TGifFile::build() {
    if (GetSubImage(1).IsPlaceholder()) {
        ConvertBitmaps();
    }
    std::vector<uint8_t> out;
    auto put3 = [&](const std::string& s) {
        for (std::size_t i = 0; i < 3; ++i) {
            out.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
        }
    };
    auto putTable = [&](const TColorTable& table) {
        const auto* p = reinterpret_cast<const uint8_t*>(table.Entries.data());
        out.insert(out.end(), p, p + static_cast<std::size_t>(table.Count) * 3);
    };
    put3(Signature);
    put3(Version);
    RecomputeScreenFlags();
    putLe16(out, ScreenWidth);
    putLe16(out, ScreenHeight);
    out.push_back(ScreenFlags);
    out.push_back(BackgroundIndex);
    out.push_back(AspectRatio);
    if (HasGlobalColorTable) {
        putTable(*GlobalColorTable);
    }
    for (auto& sub : SubImages) {
        out.push_back(kImageSeparator);
        if (sub->Data.Size() == 0) {
            sub->Encode();
        }
        sub->RecomputeFlags();
        putLe16(out, sub->Left);
        putLe16(out, sub->Top);
        putLe16(out, sub->Width);
        putLe16(out, sub->Height);
        out.push_back(sub->ImageFlags);
        if (sub->HasLocalColorTable) {
            putTable(*sub->LocalColorTable);
        }
        out.push_back(sub->CodeSize);
        out.reserve(out.size() + static_cast<std::size_t>(sub->Data.Size()) +
                    static_cast<std::size_t>(sub->Data.BlockCount()) + 2);
        for (int32_t i = 1; i <= sub->Data.BlockCount(); ++i) {
            const TByteString& block = sub->Data.GetBlock(i);
            if (block.empty()) {
                continue;  // a length byte of 0 would end the data early
            }
            out.push_back(static_cast<uint8_t>(block.size()));
            out.insert(out.end(), block.begin(), block.end());
        }
        out.push_back(0);
    }
    out.push_back(kTrailer);
    return out;
}

std::vector<uint8_t> TGifFile::SaveToBytes() {
    BusyCursorGuard cursor;
    return build();
}

void TGifFile::SaveToStream(TMemoryStream& stream) {
    const std::vector<uint8_t> bytes = SaveToBytes();
    stream.Write(bytes.data(), bytes.size());
}

// Straight from the built bytes: a stream between them was one more copy of the whole file,
// fresh pages and all, while the program waited for it.
void TGifFile::SaveToFile(const std::string& path, const AtomicFile::Options& options) {
    const std::vector<uint8_t> bytes = SaveToBytes();
    writeFileAtomically(path, bytes.data(), bytes.size(), options);
}

}  // namespace lumaq
