/*
 * Turns results into what the user reads: a JSON line per file, a closing summary and a progress
 * line. saveJson() and convertJson() both start from common() and append the fields of their own
 * command. Tally collects the totals through add(), and summary() and ProgressLine::show() read
 * them, so a result has to be added before the line drawn for it can count it. ProgressLine
 * remembers whether it has drawn and how wide, which clear() needs to take the line away again.
 */
#include "cli/report.h"

#include <algorithm>
#include <string_view>

#include "cli/json.h"
#include "compress/core/preview.h"
#include "imaging/bitmap.h"

namespace lumaq::cli {

namespace {

// An unknown value is written as an explicit null, so the key is there either way.
void optionalInteger(JsonObject& o, const char* key, const std::optional<std::uint64_t>& v) {
    if (v) {
        o.integer(key, static_cast<std::int64_t>(*v));
    } else {
        o.null(key);
    }
}

JsonObject common(const FileResult& r) {
    JsonObject o;
    // A dry run's outcomes are what would be: "would_write", "would_keep", "would_skip".
    const std::string outcome = outcomeName(r.outcome);
    // A failure has really happened even in a dry run, so it keeps its plain name. That also
    // leaves Skipped as the one outcome the last branch below can mean.
    const bool would = r.dryRun && r.outcome != Outcome::Failed;
    o.text("file", r.file)
        .text("outcome", would ? "would_" + (r.outcome == Outcome::Written ? std::string("write")
                                             : r.outcome == Outcome::Kept  ? std::string("keep")
                                                                           : std::string("skip"))
                               : outcome);
    optionalInteger(o, "bytes", r.bytes);
    optionalInteger(o, "new_bytes", r.newBytes);
    if (const auto ratio = ratioOf(r)) {
        o.number("ratio", *ratio);
    } else {
        o.null("ratio");
    }
    if (r.reason.empty()) {
        o.null("reason");
    } else {
        o.text("reason", r.reason);
    }
    return o;
}

// Two to the power of the bits a pixel has: pf4bit gives 16, pf15bit 32768.
std::int64_t colourCount(TPixelFormat format) {
    switch (format) {
        case TPixelFormat::pf1bit:
            return 2;
        case TPixelFormat::pf4bit:
            return 16;
        case TPixelFormat::pf8bit:
            return 256;
        case TPixelFormat::pf15bit:
            return 32768;
        case TPixelFormat::pf16bit:
            return 65536;
        case TPixelFormat::pf32bit:
            // 2^32 does not fit in 32 bits, so the return type has to stay 64 bits wide.
            return 4294967296;
        default:
            // 24-bit, and device and custom bitmaps, which hold 8 bits a channel.
            return 16777216;
    }
}

}  // namespace

std::string previewJson(const std::string& file, const preview::Hints& hints,
                        const Measures* measures) {
    JsonObject o;
    o.text("file", file)
        .integer("width", hints.width)
        .integer("height", hints.height)
        .integer("colours", colourCount(hints.format))
        .integer("bytes", static_cast<std::int64_t>(hints.fileSize))
        .integer("compressed_bytes", static_cast<std::int64_t>(hints.newSize));
    // Guards the division below. The sizes here are plain numbers rather than optionals, so
    // ratioOf() does not apply.
    if (hints.fileSize == 0) {
        o.null("ratio");
    } else {
        o.number("ratio", double(hints.newSize) / double(hints.fileSize));
    }
    // Without measures both keys are left out, not written as null.
    if (measures != nullptr) {
        o.number("psnr", measures->psnr).number("ssim", measures->ssim);
    }
    return o.line();
}

const char* outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Written:
            return "written";
        case Outcome::Kept:
            return "kept";
        case Outcome::Skipped:
            return "skipped";
        case Outcome::Failed:
            // Leaves the switch for the return after it, which also answers for a value outside
            // the enum.
            break;
    }
    return "failed";
}

std::string shown(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Writes the high four bits, then the low four, as hex digits: 0x1b gives '1' and 'b', so
    // "\x1b".
    const auto escape = [](std::string& out, unsigned char c) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes above 0x7f would be negative and pass the test for c < 0x20,
        // and every byte of a non-ASCII name would be escaped.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            escape(out, c);
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // A C1 control in UTF-8: CSI (U+009B) alone starts an escape sequence.
            escape(out, c);
            // Stepping i takes the second byte of the pair, so the loop does not meet it again:
            // U+009B, bytes c2 9b, becomes "\xc2\x9b".
            escape(out, static_cast<unsigned char>(text[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

const char* encoderName(Encoder encoder) {
    switch (encoder) {
        case Encoder::Standard:
            return "standard";
        case Encoder::Optimized:
            return "optimized";
        case Encoder::Smallest:
            return "smallest";
        case Encoder::Lossless:
            break;
    }
    return "lossless";
}

// A source of 120000 bytes and a result of 80000 give about 0.667; a result that grew gives more
// than 1. The zero test keeps infinity and NaN out of the JSON.
std::optional<double> ratioOf(const FileResult& r) {
    if (!r.bytes || !r.newBytes || *r.bytes == 0) {
        return std::nullopt;
    }
    return double(*r.newBytes) / double(*r.bytes);
}

std::string saveJson(const FileResult& r) {
    JsonObject o = common(r);
    if (r.sourceQuality) {
        o.integer("source_quality", *r.sourceQuality);
    } else {
        o.null("source_quality");
    }
    // From here on a key appears only when its value is set, unlike source_quality above, which is
    // null when unknown.
    if (r.quality) {
        o.integer("quality", *r.quality);
    }
    if (r.ssim) {
        o.number("ssim", *r.ssim);
    }
    if (r.encoder) {
        o.text("encoder", encoderName(*r.encoder));
    }
    if (!r.target.empty()) {
        o.text("target", r.target);  // with --output-dir
    }
    return o.line();
}

std::string convertJson(const FileResult& r) {
    JsonObject o = common(r);
    // Convert keeps the target key even without a value, where saveJson() drops it.
    if (r.target.empty()) {
        o.null("target");
    } else {
        o.text("target", r.target);
    }
    return o.line();
}

// Written and kept files leave the switch and reach the sums; skipped and failed ones are counted
// and return early.
void Tally::add(const FileResult& r) {
    switch (r.outcome) {
        case Outcome::Written:
            ++written;
            break;
        case Outcome::Kept:
            ++kept;
            break;
        case Outcome::Skipped:
            ++skipped;
            return;
        case Outcome::Failed:
            ++failed;
            return;
    }
    // Both sizes or neither: before and after then cover the same files and saved() compares like
    // with like. A file written from 100 to 60 and one kept at 50 give 150 and 110, so 40 saved.
    if (r.bytes && r.newBytes) {
        before += *r.bytes;
        after += *r.newBytes;
    }
}

std::string Tally::summary() const {
    // The sizes after are estimates in a dry run, hence "about"; the encoder is not named here.
    if (dryRun) {
        return "dry run: " + std::to_string(written) + " to write, " + std::to_string(kept) +
               " to keep, " + std::to_string(skipped) + " to skip, " + std::to_string(failed) +
               " failed; " + std::to_string(before) + " -> about " + std::to_string(after) +
               " Byte, nothing changed";
    }
    return std::to_string(written) + " written, " + std::to_string(kept) + " kept, " +
           std::to_string(skipped) + " skipped, " + std::to_string(failed) + " failed; " +
           std::to_string(before) + " -> " + std::to_string(after) + " Byte" +
           (encoder ? std::string(" (") + encoderName(*encoder) + ")" : std::string());
}

// The null test has to come before *term and the string_view, since neither may be given a null
// pointer.
bool progressWanted(bool onTerminal, const char* term, bool quiet) {
    return onTerminal && !quiet && term != nullptr && *term != 0 &&
           std::string_view(term) != "dumb";
}

void ProgressLine::show(const Tally& tally) {
    if (!enabled_) {
        return;
    }
    const std::string line = std::to_string(tally.done()) + '/' + std::to_string(total_) +
                             " files, " + std::to_string(tally.saved()) + " Byte saved";
    // Without erase-line the old text has to be covered by hand: after a line of 30 characters,
    // one of 27 gets 3 spaces.
    if (plain_) {
        // Spaces over the rest of a longer line before.
        out_ << '\r' << line << std::string(width_ > line.size() ? width_ - line.size() : 0, ' ');
        // Keeps the widest line so far, not the latest, so clear() blanks everything that was
        // drawn.
        width_ = std::max(width_, line.size());
    } else {
        // Carriage return and erase-line: the line is drawn over itself.
        out_ << "\r\x1b[K" << line;
    }
    // The line has no newline, so a buffered stream could otherwise hold it back.
    out_ << std::flush;
    shown_ = true;
}

// Does nothing unless a line is showing, so it may be called repeatedly. The cursor is left at the
// start of the emptied line, and the next show() starts from width 0.
void ProgressLine::clear() {
    if (shown_) {
        out_ << (plain_ ? '\r' + std::string(width_, ' ') + '\r' : std::string("\r\x1b[K"))
             << std::flush;
        shown_ = false;
        width_ = 0;
    }
}

}  // namespace lumaq::cli
