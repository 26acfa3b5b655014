#pragma once
// What lumaq-cli says about each file, as text or as one JSON object per line, the summary
// at the end of a save, and the progress line on a terminal.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace lumaq::preview {
struct Hints;
}

namespace lumaq::cli {

// The preview's JSON line: file, width, height, colours (how many the picture's pixel format
// holds), bytes (the file), compressed_bytes (the re-encoding) and ratio, the re-encoding's
// size as a fraction of the file's (null for an empty file).
// With `measures`, also psnr (dB; null when the pictures are equal) and ssim.
struct Measures {
    double psnr = 0;
    double ssim = 0;
};
std::string previewJson(const std::string& file, const preview::Hints& hints,
                        const Measures* measures = nullptr);

// `text` (a file name, or a message that holds one) as it is safe to show on a terminal: the
// control characters (below 0x20, 0x7f, and U+0080 to U+009F) as escapes, "\n", "\t",
// "\r", "\e" as "\x1b" and "\xHH" for the rest, so a name can neither move the cursor
// nor fake a line. Everything else, other bytes above 0x7f included, passes unchanged.
std::string shown(const std::string& text);

enum class Outcome { Written, Kept, Skipped, Failed };

// What writes a save's bytes: libjpeg with its standard Huffman tables (the window's Save),
// libjpeg with tables made for the picture, the project's rate-distortion encoder, or the
// source's own coefficients rewritten.
enum class Encoder { Standard, Optimized, Smallest, Lossless };

// "standard", "optimized", "smallest", "lossless".
const char* encoderName(Encoder encoder);

// "written", "kept", "skipped", "failed".
const char* outcomeName(Outcome outcome);

// One file's result in save or convert.
struct FileResult {
    std::string file;  // absolute
    Outcome outcome = Outcome::Failed;
    // Why it was kept, skipped or failed; empty when written.
    std::string reason;
    // The file's size before, and after (the target's size for convert). For a kept or
    // skipped file "after" is the size it still has; unknown sizes are left out.
    std::optional<std::uint64_t> bytes;
    std::optional<std::uint64_t> newBytes;
    // Save: the quality the source's tables name, when it is a JPEG they could be read from.
    std::optional<int> sourceQuality;
    // Convert: the file written or kept, and whether a deep picture was brought to 256
    // colours for a GIF.
    std::string target;
    bool reduced = false;
    // Save to a target: the quality chosen, and for an SSIM target the SSIM it reached.
    std::optional<int> quality;
    std::optional<double> ssim;
    // Save: the encoder of the job.
    std::optional<Encoder> encoder;
    // A dry run's: what would be done; newBytes is then an estimate, or unknown.
    bool dryRun = false;
};

// newBytes / bytes, as a fraction of the original; nothing when either is unknown or the
// original was empty.
std::optional<double> ratioOf(const FileResult& r);

// The JSON line of save and convert: file, outcome, bytes, new_bytes, ratio, reason, and for
// save source_quality and encoder (and quality and ssim when saving to a target), for convert
// target.
// Unknown values are null.
std::string saveJson(const FileResult& r);
std::string convertJson(const FileResult& r);

// What a save or a convert adds up to.
struct Tally {
    std::size_t written = 0, kept = 0, skipped = 0, failed = 0;
    // Over the files written and kept: their sizes before and after.
    std::uint64_t before = 0, after = 0;
    // A save's encoder, named at the end of the summary.
    std::optional<Encoder> encoder;
    // A dry run's summary tells what would be done.
    bool dryRun = false;

    void add(const FileResult& r);
    std::size_t done() const { return written + kept + skipped + failed; }
    // "saved" may be negative only through --force writing larger files.
    std::int64_t saved() const { return std::int64_t(before) - std::int64_t(after); }
    // "3 written, 1 kept, 0 skipped, 1 failed; 120000 -> 80000 Byte", then " (optimized)"
    // with an encoder
    std::string summary() const;
};

// The line "done/total files, N Byte saved", redrawn in place on a terminal. Disabled, it
// writes nothing at all, so pipes and files never see it.
// Whether the progress line is drawn: only on a terminal that can draw over a line, so never
// with TERM unset or "dumb", and never when quiet.
bool progressWanted(bool onTerminal, const char* term, bool quiet);

class ProgressLine {
  public:
    // `plain` (NO_COLOR is set) draws it without escape sequences: a carriage return and
    // spaces over what was there.
    ProgressLine(std::ostream& out, bool enabled, std::size_t total, bool plain = false)
        : out_(out), enabled_(enabled), plain_(plain), total_(total) {}
    void show(const Tally& tally);
    // Takes the line away before other output, and at the end.
    void clear();

  private:
    std::ostream& out_;
    bool enabled_;
    bool plain_;
    std::size_t total_;
    bool shown_ = false;
    std::size_t width_ = 0;  // of the line drawn, for the plain clear
};

}  // namespace lumaq::cli
