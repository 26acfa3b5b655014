/*
 * Turns the arguments of lumaq-cli into an Options value and builds its help texts, both from two
 * tables, one of commands and one of options. An option row carries a mask of the commands it
 * serves, its help and a setter, so parse looks up the row for the command in use and lets the
 * setter convert and store the value. Rules between options are checked after the last argument,
 * and bad input ends in a UsageError. The setter of --help stores nothing, so a caller has to ask
 * helpAsked before parse. The help functions walk the same tables and fill their text through
 * wrap.
 */
#include "cli/options.h"

#include <algorithm>
#include <exception>
#include <sstream>

#include "compress/core/formatpick.h"
#include "imaging/formats.h"

namespace lumaq::cli {
namespace {

// Reads the whole of `text` as a decimal int within low..high, both ends allowed. The option name
// serves only the error message, so each setter passes its own.
int parseInt(std::string_view option, const std::string& text, int low, int high) {
    std::size_t used = 0;
    int value = 0;
    try {
        // stoi stops at the first character it can't use and reports how many it took. "80x" gives
        // 80 with used 2 against a size of 3, which the test below refuses.
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        // Text without a number and a number too big for int both make stoi throw. They end up as
        // used 0, so the user gets the same message as for a value out of range.
        used = 0;
    }
    if (used == 0 || used != text.size() || value < low || value > high) {
        throw UsageError{std::string(option) + " needs a whole number from " + std::to_string(low) +
                         " to " + std::to_string(high) + ", not '" + text + "'"};
    }
    return value;
}

// Works like parseInt, with stod and a range that leaves out 0 but takes in 1.
double parseSsim(const std::string& text) {
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // The range is written as a negated "inside" test because stod also reads "nan". Each
    // comparison with NaN is false, so the negation refuses it, where `value <= 0 || value > 1`
    // would let it through.
    if (used == 0 || used != text.size() || !(value > 0 && value <= 1)) {
        throw UsageError{"--target-ssim needs a number above 0 and at most 1, not '" + text + "'"};
    }
    return value;
}

// Bytes, or with a suffix K (1024 bytes) or M (1024 K).
std::uint64_t parseSize(const std::string& text) {
    // The suffix is taken off first and kept as a factor: "300K" becomes digits "300" and unit
    // 1024, hence 307200. A single suffix is removed, so "3KK" leaves "3K" and fails the digit
    // test.
    std::uint64_t unit = 1;
    std::string digits = text;
    if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) {
        unit = 1024;
        digits.pop_back();
    } else if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) {
        unit = 1024 * 1024;
        digits.pop_back();
    }
    // Signs, blanks and points are refused here, as stoull alone would accept "-1" and wrap it
    // round. At most 12 digits keep both stoull and the product in range: 999999999999 times
    // 1048576 is about 1.05e18, well below the 64-bit limit of about 1.8e19.
    const bool plain = !digits.empty() && digits.size() <= 12 &&
                       digits.find_first_not_of("0123456789") == std::string::npos;
    // `plain` has to be tested first, because stoull throws on an empty string such as the one
    // left by "K". Zero is refused in any spelling, "0", "000" or "0M".
    if (!plain || std::stoull(digits) == 0) {
        throw UsageError{"--max-size needs a number of bytes (K and M allowed), not '" + text +
                         "'"};
    }
    return std::stoull(digits) * unit;
}

// The synopsis is printed as written, the description wrapped.
const std::vector<CommandSpec> kCommands = {
    {kPreview, "preview", "show the sizes of a JPEG re-encoding, writing nothing",
     "lumaq-cli preview [--quality Q] [OPTION]... FILE...",
     "Loads each FILE by its extension (.gif as GIF, first image only; .bmp as BMP; .png and "
     ".webp as PNG and WebP; anything else as JPEG), re-encodes it as JPEG in memory at quality Q "
     "and prints the two "
     "hints "
     "the desktop program shows: the original picture's line, then the compressed picture's "
     "line. Paths are shown absolute. Nothing is written."},
    {kSave, "save", "re-encode JPEG files smaller, keeping their metadata",
     "lumaq-cli save --quality Q [OPTION]... FILE...\n"
     "lumaq-cli save --target-ssim S | --max-size BYTES [OPTION]... FILE...\n"
     "lumaq-cli save --lossless [OPTION]... FILE...",
     "Re-encodes each .jpg or .jpeg FILE at quality Q (in grey with --grey; progressive files "
     "stay progressive) and replaces it atomically, printing \"FILE: OLD -> NEW Byte, "
     "RATIO%\". Other files are reported as skipped. The file keeps its EXIF, XMP, ICC "
     "profile, IPTC data and comments, its JFIF density, its owner, group and mode, and its "
     "hard links; a symbolic link is followed. A file whose re-encoding would be larger is "
     "kept as it is (\"kept: the re-encoding is larger\"). A damaged or incomplete JPEG is "
     "reported and left as it is, and so is a file that changed while it was being "
     "compressed. A file whose quantisation tables show it is already at quality Q or below "
     "is kept as it is (\"kept: already at quality N\"), so running the same job again "
     "changes nothing. At the end a summary line counts the files written, kept, skipped and "
     "failed, with the bytes before and after (on standard error with --json).\n"
     "Instead of a quality, --target-ssim takes the lowest quality whose re-encoding reaches "
     "SSIM S, and --max-size the highest whose file fits in BYTES, metadata included; found "
     "in a few steps (on a tall picture, estimates from a sample of it say which qualities to "
     "measure; only measured figures decide) and told with the sizes. A photo that cannot reach S, "
     "fits already, or cannot fit even at quality 1 is kept as it is, with a message.\n"
     "The bytes written, with a quality or a target alike, are by default (or "
     "--optimize) libjpeg's with Huffman tables made for the picture, the pixels of the "
     "window's Save in fewer bytes; with --standard-huffman exactly the window's Save's "
     "bytes, which are cjpeg's with its defaults; with --smallest the project's own "
     "rate-distortion encoder's, fewer bytes at the same SSIM, several times slower. The JSON "
     "lines and the summary name the encoder.\n"
     "With --lossless nothing is re-encoded: the file's own coefficients are written again "
     "with Huffman tables made for them, progressive when that is smaller, so not one pixel "
     "changes; a file the rewrite would not make smaller is kept as it is (\"kept: the "
     "lossless rewrite is not smaller\"), and so is a progressive file whose scans stop short, "
     "which decoders smooth and a rewrite would not."},
    {kConvert, "convert", "write copies in another format: JPEG, GIF, BMP, PNG, WebP or AVIF",
     "lumaq-cli convert --to jpg|gif|bmp|png|webp|avif [OPTION]... FILE...",
     "Writes a copy of each FILE of a known format in the given format next to it, with the "
     "new extension: JPEG at quality 90 (or --quality), GIF of at most 256 colours, BMP in the "
     "picture's own pixel format, PNG losslessly, WebP at quality 90 (or --quality, or "
     "--lossless), AVIF at quality 90 (or --quality). EXIF and ICC profiles go along where the "
     "target holds them. An existing "
     "target is kept unless --overwrite; a symbolic link at the target is never followed nor "
     "replaced, with --overwrite neither. The source files are only read."},
};

// One unbroken paragraph, filled to the line width by tail, which puts it at the end of both the
// general help and a command's own help.
constexpr const char* kCommon =
    "A file named twice, or through a link or another spelling, is done once. A file starts "
    "only when its estimated memory fits beside the files running, within the memory budget: "
    "the least of half the physical memory, what the cgroup's memory.max leaves, and "
    "LUMAQ_MAX_MEMORY megabytes. A picture larger than the budget fails. A file that fails is "
    "reported on standard error as \"lumaq-cli: FILE: "
    "CAUSE\" and the others go on; when the picture could not be loaded the load-error text "
    "follows. On a terminal, save and convert show their progress on standard error.";

// Also printed by tail, indented by two columns under its heading.
constexpr const char* kExitStatus =
    "0 when no file failed, 1 when any failed or standard output could not be written, 2 for "
    "a usage error.";

// Two rows of one name serve different commands with their own help.
const std::vector<OptionEntry> kTable = {
    {"--quality", 0, "Q", kPreview,
     "the JPEG quality of the re-encoding, 0..100 (default 70; 0 encodes like 1)",
     [](Options& o, const std::string& v) { o.quality = parseInt("--quality", v, 0, 100); }},
    {"--quality", 0, "Q", kSave, "re-encode at quality Q, 0..100 (0 encodes like 1)",
     [](Options& o, const std::string& v) { o.quality = parseInt("--quality", v, 0, 100); }},
    {"--quality", 0, "Q", kConvert,
     "the quality of a JPEG, WebP or AVIF target, 0..100 (default 90)",
     [](Options& o, const std::string& v) { o.quality = parseInt("--quality", v, 0, 100); }},
    {"--target-ssim", 0, "S", kSave,
     "the lowest quality whose re-encoding still reaches SSIM S (above 0, at most 1)",
     [](Options& o, const std::string& v) { o.targetSsim = parseSsim(v); }},
    {"--formats", 0, "LIST", kPreview,
     "for each format of LIST (jpeg, webp, avif, joined by commas), the lowest quality "
     "1..100 whose encoding reaches the SSIM of --target-ssim (default 0.95): the quality, "
     "the bytes and the SSIM; one that is not reached even at 100 is told so (in JSON "
     "\"quality\": null, with the bytes and SSIM of quality 100)",
     [](Options& o, const std::string& v) {
         // The list parser reports errors with a type of its own. It is turned into a UsageError
         // here, with the option's name in front, so that a bad list reaches the caller of parse
         // like any other bad value.
         try {
             o.formats = formatpick::parseFormatList(v);
         } catch (const formatpick::EFormatList& e) {
             throw UsageError{"--formats: " + std::string(e.what())};
         }
     },
     [] { return std::string("jpeg webp avif"); }},
    {"--target-ssim", 0, "S", kPreview,
     "with --formats, the SSIM each format must reach (above 0, at most 1; default 0.95)",
     [](Options& o, const std::string& v) { o.targetSsim = parseSsim(v); }},
    {"--max-size", 0, "BYTES", kSave,
     "the highest quality whose file fits in BYTES (K is 1024 bytes, M 1024 K)",
     [](Options& o, const std::string& v) { o.maxSize = parseSize(v); }},
    {"--grey", 0, nullptr, kPreview,
     "decode the preview in grey; the sizes are those of the colour encoding either way",
     [](Options& o, const std::string&) { o.grey = true; }},
    {"--grey", 0, nullptr, kSave, "re-encode in grey",
     [](Options& o, const std::string&) { o.grey = true; }},
    {"--metrics", 0, nullptr, kPreview,
     "add the PSNR (dB) and the SSIM (luma, 11x11 Gaussian window) of the re-encoding against "
     "the original, both decoded",
     [](Options& o, const std::string&) { o.metrics = true; }},
    {"--strip", 0, nullptr, kSave,
     "leave EXIF, XMP, ICC, IPTC and comments out (the smallest file, no GPS)",
     [](Options& o, const std::string&) { o.strip = true; }},
    {"--keep-time", 0, nullptr, kSave,
     "keep the file's modification and access times (with --output-dir the copy takes them)",
     [](Options& o, const std::string&) { o.keepTime = true; }},
    {"--optimize", 0, nullptr, kSave,
     "(the default) optimal Huffman tables: the pixels of the window's Save in fewer bytes",
     [](Options& o, const std::string&) { o.optimize = true; }},
    {"--standard-huffman", 0, nullptr, kSave,
     "libjpeg's standard Huffman tables: the bytes of the window's Save, which are cjpeg's "
     "with its defaults at the quality",
     [](Options& o, const std::string&) { o.standardHuffman = true; }},
    {"--smallest", 0, nullptr, kPreview,
     "the hints of the smallest encoder's stream instead of the window's Save's",
     [](Options& o, const std::string&) { o.smallest = true; }},
    {"--smallest", 0, nullptr, kSave,
     "the project's rate-distortion encoder: fewer bytes at the same look, slower",
     [](Options& o, const std::string&) { o.smallest = true; }},
    {"--lossless", 0, nullptr, kSave,
     "fewer bytes, the same pixels: the coefficients written again, not re-encoded (without "
     "--quality, the targets and --grey)",
     [](Options& o, const std::string&) { o.lossless = true; }},
    {"--lossless", 0, nullptr, kConvert, "a lossless WebP target: every pixel as it is",
     [](Options& o, const std::string&) { o.lossless = true; }},
    {"--max-width", 0, "W", kSave | kConvert,
     "fit the picture as shown inside W pixels across, its aspect kept, never enlarged (Lanczos3)",
     [](Options& o, const std::string& v) { o.maxWidth = parseInt("--max-width", v, 1, 1000000); }},
    {"--max-height", 0, "H", kSave | kConvert,
     "fit the picture as shown inside H pixels down, its aspect kept, never enlarged (Lanczos3)",
     [](Options& o, const std::string& v) {
         // The lower bound of 1 matters beyond the message: parse takes a maxWidth or maxHeight of
         // 0 to mean that the option was not given.
         o.maxHeight = parseInt("--max-height", v, 1, 1000000);
     }},
    {"--force", 0, nullptr, kSave,
     "write a damaged file's re-encoding, a larger one, and one of a file already at the "
     "quality, anyway",
     [](Options& o, const std::string&) { o.force = true; }},
    {"--to", 0, "FORMAT", kConvert, "the format to write: jpg, gif, bmp, png, webp or avif",
     [](Options& o, const std::string& v) {
         // A format can be known and still have no writer, so both are tested. Such a format gets
         // the same message as an unknown word, listing the possible targets.
         const formats::PictureFormat* target = formats::byType(v);
         if (!target || !target->write) {
             throw UsageError{"--to needs " + formats::targetTypeList() + ", not '" + v + "'"};
         }
         // The word is kept as typed, not the format found for it, so later users of `to` look the
         // format up again.
         o.to = v;
     },
     [] {
         // Joins the type names with single blanks, the same form as the fixed list of the
         // --formats row. The list is gathered when this function is called and not while the
         // table is built, so the table does not need the formats to be set up before it.
         std::string words;
         for (const formats::PictureFormat* f : formats::convertTargets()) {
             words += (words.empty() ? "" : " ") + formats::typeName(*f);
         }
         return words;
     }},
    {"--overwrite", 0, nullptr, kConvert, "replace an existing target",
     [](Options& o, const std::string&) { o.overwrite = true; }},
    {"--jobs", 'j', "N", kSave | kConvert,
     "process up to N files at once (default: the processors this process may use, by its "
     "affinity mask and its cgroup's CPU quota); the output is the same as with one job, in "
     "the order of the FILEs",
     [](Options& o, const std::string& v) {
         // The cast to unsigned can't turn a negative number into a huge one, since parseInt has
         // already refused anything below 1.
         o.jobs = static_cast<unsigned>(parseInt("--jobs", v, 1, 1024));
     }},
    {"--json", 0, nullptr, kPreview,
     "one JSON object a line instead: file, width, height, colours, bytes, compressed_bytes "
     "and ratio (the re-encoding's size as a fraction of the file's), with --metrics also "
     "psnr and ssim",
     [](Options& o, const std::string&) { o.json = true; }},
    {"--json", 0, nullptr, kSave | kConvert,
     "one JSON object a line per file: file, outcome (written, kept, skipped or failed), "
     "bytes, new_bytes, ratio, reason, and source_quality and encoder (save: standard, "
     "optimized, smallest or lossless) or target (convert); errors are also told on standard "
     "error",
     [](Options& o, const std::string&) { o.json = true; }},
    {"--output-dir", 'o', "DIR", kSave | kConvert,
     "write the results into DIR (made when missing), under their names (convert: with the "
     "new extension), and leave the sources as they are; a file there is never replaced, so "
     "a source is never written over, even when DIR is its own folder",
     [](Options& o, const std::string& v) {
         // "--output-dir=" arrives here with an empty value. It has to be refused, because an
         // empty outputDir is how the checks in parse recognise that the option is absent, and the
         // run would go on as if no folder had been asked for.
         if (v.empty()) {
             throw UsageError{"--output-dir needs a folder"};
         }
         o.outputDir = v;
     }},
    {"--recursive", 'r', nullptr, kAllCommands,
     "walk the folders among the FILEs and take the picture files in them (save: the JPEG "
     "files); symbolic links met on the way are not followed; with --output-dir the folders "
     "below each named folder are made again there",
     [](Options& o, const std::string&) { o.recursive = true; }},
    {"--dry-run", 'n', nullptr, kSave | kConvert,
     "tell what would be written, kept or skipped, with the estimated bytes where a cheap "
     "estimate exists (save by a quality: the re-encoding made in memory), and change nothing",
     [](Options& o, const std::string&) { o.dryRun = true; }},
    {"--quiet", 'q', nullptr, kAllCommands,
     "tell only failures: no line per file (JSON lines stay), no summary, no progress",
     [](Options& o, const std::string&) { o.quiet = true; }},
    {"--verbose", 'v', nullptr, kAllCommands,
     "also tell on standard error the settings of the run and the time each file took",
     [](Options& o, const std::string&) { o.verbose = true; }},
    {"--files-from", 0, "FILE", kAllCommands,
     "take the file names from FILE, one a line (- for standard input)",
     [](Options& o, const std::string& v) { o.filesFrom = v; }},
    {"--null", '0', nullptr, kAllCommands,
     "the names of --files-from end with NUL bytes, as find -print0 writes them",
     [](Options& o, const std::string&) { o.nul = true; }},
    {"--help", 'h', nullptr, kAllCommands, "show this help and end",
     [](Options&, const std::string&) {}},
};

// Finds the row of an option for one command, by letter when `letter` is not 0 and by full name
// otherwise. The first match wins, so rows that share a name or a letter must have masks without a
// common bit; with an overlap the later row would never be reached for that command. Returns null
// both for an unknown option and for one that belongs to other commands. The pointer goes into the
// static table and is not to be freed.
const OptionEntry* find(unsigned command, std::string_view name, char letter) {
    for (const OptionEntry& entry : kTable) {
        if ((entry.commands & command) != 0 &&
            (letter ? entry.letter == letter : std::string_view(entry.name) == name)) {
            return &entry;
        }
    }
    return nullptr;
}

// Compares the whole value, not single bits, so a mask of several commands finds nothing.
// commandHelp relies on this to fall back to the general help.
const CommandSpec* commandText(unsigned bit) {
    for (const CommandSpec& c : kCommands) {
        if (c.bit == bit) {
            return &c;
        }
    }
    return nullptr;
}

// `text` filled into lines of at most `width` columns, the first after `first`, the others
// indented by `indent`; a newline in `text` starts a new paragraph line.
std::string wrap(std::string_view text, std::string first, std::size_t indent,
                 std::size_t width = 79) {
    // `out` holds finished text and `line` the words of the current line, without its prefix.
    // `first` is taken to be a single line, because its full length counts as the starting column.
    // Widths are counted in bytes, so the columns come out right for ASCII text only.
    std::string out = std::move(first), line;
    // Ends the current line and starts the next with its indentation. `column` is not touched
    // here, so a caller must set it to `indent` afterwards, or the next line would be measured
    // against the width of the first prefix.
    const auto flush = [&](bool more) {
        out += line + "\n";
        line.clear();
        if (more) {
            out += std::string(indent, ' ');
        }
    };
    std::size_t column = out.size();
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find_first_of(" \n", at);
        const std::string_view word =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // The 1 is the blank before the word. With column 26 and 40 characters in the line, a word
        // of 12 gives 79 and stays, one of 13 gives 80 and moves down. An empty line takes its
        // word whatever the length, so a word wider than the space stands alone and sticks out
        // instead of being cut or breaking lines without end.
        if (!line.empty() && column + line.size() + 1 + word.size() > width) {
            flush(true);
            column = indent;
        }
        line += (line.empty() ? "" : " ") + std::string(word);
        if (end == std::string_view::npos) {
            break;
        }
        // The word before the newline has already been added, so the paragraph ends complete. Two
        // newlines in a row leave a line holding nothing but the indentation.
        if (text[end] == '\n') {
            flush(true);
            column = indent;
        }
        at = end + 1;
    }
    // The last line is written without a following indentation. This also runs for an empty text,
    // which gives `first` and a newline.
    out += line + "\n";
    return out;
}

// Builds the help entry of one option: the names on the left, the wrapped description from column
// 26 on. `tagged` puts the commands in front, which the general help needs to tell rows of the
// same name apart.
std::string optionLine(const OptionEntry& entry, bool tagged) {
    std::string head = "  ";
    // An option without a letter gets four blanks, the width of "-j, ", so that the long names
    // stand below each other.
    head += entry.letter ? std::string("-") + entry.letter + ", " : std::string("    ");
    head += entry.name;
    if (entry.value) {
        head += std::string(" ") + entry.value;
    }
    std::string text = entry.help;
    // A row for all commands stays without a tag. Others get their names in the order of the
    // command table, for example "(save, convert) " for --jobs.
    if (tagged && entry.commands != kAllCommands) {
        std::string names;
        for (const CommandSpec& c : kCommands) {
            if ((entry.commands & c.bit) != 0) {
                names += (names.empty() ? "" : ", ") + std::string(c.name);
            }
        }
        text = "(" + names + ") " + text;
    }
    constexpr std::size_t kColumn = 26;
    // At least two blanks must separate the names from the description. "      --standard-huffman"
    // has 24 characters, which makes 26 and still shares the line; one more and the description
    // would start on the next line, at the same column. The test also keeps the subtraction below
    // from going under zero.
    if (head.size() + 2 > kColumn) {
        return head + "\n" + wrap(text, std::string(kColumn, ' '), kColumn);
    }
    return wrap(text, head + std::string(kColumn - head.size(), ' '), kColumn);
}

}  // namespace

const std::vector<CommandSpec>& commandTable() {
    return kCommands;
}

const std::vector<OptionEntry>& optionTable() {
    return kTable;
}

// Returns 0 for an unknown name, which parse and helpAsked test for, so 0 can't serve as the bit
// of a command.
unsigned commandBit(std::string_view name) {
    for (const CommandSpec& c : kCommands) {
        if (name == c.name) {
            return c.bit;
        }
    }
    return 0;
}

// Returns 0 when no help is asked for, the command's bit for "save --help", and kAllCommands when
// the first argument is not a command, as in a bare "--help". The result can be handed to
// commandHelp as it is. Other arguments are not checked, so help is found even on a line that
// parse would refuse.
unsigned helpAsked(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        // After "--" the rest are file names, so "save -- --help" is about a file called --help.
        if (a == "--") {
            break;
        }
        if (a == "--help" || a == "-h") {
            const unsigned command = args.empty() ? 0 : commandBit(args[0]);
            return command ? command : kAllCommands;
        }
    }
    return 0;
}

// Reads the arguments from left to right, options and files in any mixture, then checks the
// combination. args[0] must be the command, without the program's name before it, since the lookup
// of each option depends on it. Setters overwrite what is there, so of a repeated option the last
// one counts. No file is opened here: the names are only collected.
Options parse(const std::vector<std::string>& args) {
    Options o;
    if (args.empty()) {
        throw UsageError{"no command given"};
    }
    o.command = args[0];
    const unsigned command = commandBit(o.command);
    if (command == 0) {
        throw UsageError{"unknown command '" + o.command + "'"};
    }
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" is too short to be an option and is kept as a file name; the checks at the
        // end give it its meaning. The length test also makes a[0] and a[1] valid to read.
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            o.files.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a[1] == '-') {
            // "--name value" or "--name=value".
            const std::string name = a.substr(0, a.find('='));
            const OptionEntry* entry = find(command, name, 0);
            // For a flag, `name` differs from `a` only when "=..." follows, so "--force=1" is
            // refused rather than having its value dropped.
            if (!entry || (!entry->value && name != a)) {
                throw UsageError{"unknown option '" + a + "' for " + o.command};
            }
            std::string value;
            if (entry->value) {
                // A name shorter than the argument means that an equals sign was found. For
                // "--quality=80" the name has 9 characters and the value starts at 10. The split
                // is at the first sign, so the value may contain more of them, and it may be
                // empty.
                if (name.size() < a.size()) {
                    value = a.substr(name.size() + 1);
                } else if (i + 1 == args.size()) {
                    throw UsageError{name + " needs a value"};
                } else {
                    // Moves `i` on, so the loop does not see the value again as a file or option.
                    // The value is taken whatever it starts with, which lets "--files-from -"
                    // work.
                    value = args[++i];
                }
            }
            entry->set(o, value);
            continue;
        }
        // Letters: flags joined, the last one may take a value, attached or next.
        for (std::size_t at = 1; at < a.size(); ++at) {
            const OptionEntry* entry = find(command, "", a[at]);
            if (!entry) {
                throw UsageError{"unknown option '-" + std::string(1, a[at]) + "' for " +
                                 o.command};
            }
            // The setter's second argument is required by its type; flags ignore it.
            if (!entry->value) {
                entry->set(o, "");
                continue;
            }
            std::string value;
            if (at + 1 < a.size()) {
                value = a.substr(at + 1);
            } else if (i + 1 == args.size()) {
                throw UsageError{std::string(entry->name) + " needs a value"};
            } else {
                value = args[++i];
            }
            entry->set(o, value);
            // The rest of this argument, or the next one, was the value, so no letters are left to
            // read.
            break;
        }
    }
    const bool save = command == kSave, convert = command == kConvert;
    // Counts which goals were given, not their values, so "--quality 0" counts as a choice too.
    const int chosen =
        int(o.quality.has_value()) + int(o.targetSsim.has_value()) + int(o.maxSize.has_value());
    if (o.lossless && (chosen > 0 || o.grey)) {
        throw UsageError{"--lossless excludes --quality, --target-ssim, --max-size and --grey"};
    }
    // Zero stands for "not given", which holds because both setters refuse values below 1.
    const bool box = o.maxWidth > 0 || o.maxHeight > 0;
    if (box && o.lossless) {
        throw UsageError{"--max-width and --max-height need a re-encoding: not with --lossless"};
    }
    // Each flag adds 1, so any two of the three are caught. At most one of the assignments to
    // `encoder` further down can then take effect, and their order does not matter; with none of
    // them the default of Options stays.
    if (int(o.lossless) + int(o.standardHuffman) + int(o.smallest) > 1) {
        throw UsageError{"--lossless, --smallest and --standard-huffman exclude each other"};
    }
    // Preview and convert pass without a quality. For save one goal is required unless --lossless,
    // which encodes nothing anew.
    if (save && chosen == 0 && !o.lossless) {
        throw UsageError{"save needs --quality, --target-ssim or --max-size"};
    }
    if (chosen > 1) {
        throw UsageError{"--quality, --target-ssim and --max-size exclude each other"};
    }
    // --optimize has no assignment of its own below, because it asks for the default.
    if (o.optimize && o.standardHuffman) {
        throw UsageError{"--optimize and --standard-huffman exclude each other"};
    }
    if (o.standardHuffman) {
        o.encoder = Encoder::Standard;
    }
    if (o.lossless) {
        o.encoder = Encoder::Lossless;
    }
    if (o.smallest) {
        o.encoder = Encoder::Smallest;
    }
    // For save the same option is a goal in itself, so the command has to be part of the test.
    if (command == kPreview && o.formats.empty() && o.targetSsim) {
        throw UsageError{"--target-ssim goes with --formats in preview"};
    }
    // The optional quality is tested for being present, so "--quality 0" clashes with --formats as
    // well.
    if (!o.formats.empty() && (o.quality || o.grey || o.metrics || o.smallest)) {
        throw UsageError{"--formats excludes --quality, --grey, --metrics and --smallest"};
    }
    if (convert && o.to.empty()) {
        throw UsageError{"convert needs --to"};
    }
    if (o.nul && o.filesFrom.empty()) {
        throw UsageError{"-0 needs --files-from"};
    }
    // A list from --files-from is enough here; whether it holds any names is not known at this
    // point.
    if (o.files.empty() && o.filesFrom.empty()) {
        throw UsageError{"no FILE given"};
    }
    if (o.quiet && o.verbose) {
        throw UsageError{"--quiet and --verbose exclude each other"};
    }
    if (!o.outputDir.empty() && o.overwrite) {
        throw UsageError{
            "--overwrite does not go with --output-dir, where files are only made new"};
    }
    // "-" is one picture from standard input, its result on standard output.
    const auto dash = std::count(o.files.begin(), o.files.end(), "-");
    // The comparison is with the text alone, so a "-" after "--" still means standard input. A
    // file of that name has to be given as "./-".
    if (dash > 0) {
        if (command == kPreview) {
            throw UsageError{"- (standard input) goes with save and convert"};
        }
        // The size test also catches "-" given twice. A --files-from list is refused with it, as
        // it would add more pictures.
        if (o.files.size() != 1 || !o.filesFrom.empty()) {
            throw UsageError{"- (standard input) is the only FILE when given"};
        }
        if (!o.outputDir.empty() || o.recursive || o.dryRun) {
            throw UsageError{"- (standard input) goes without --output-dir, -r and --dry-run"};
        }
    }
    return o;
}

namespace {

// "Usage: " before the first synopsis line, "  or:  " before the others.
std::string usageLines(const std::vector<const CommandSpec*>& commands, bool general) {
    // `text` being empty marks the first line of the whole output, not of each command, so "Usage:
    // " appears once. Both prefixes are 7 characters wide, which keeps the synopses aligned.
    std::string text;
    const auto add = [&](std::string_view line) {
        text += (text.empty() ? "Usage: " : "  or:  ") + std::string(line) + "\n";
    };
    for (const CommandSpec* c : commands) {
        const std::string_view synopsis = c->synopsis;
        // Cuts the synopsis at its newlines; the one of save gives three lines. For the last line
        // find returns npos, which min turns into the size, and `at` then becomes size + 1 and
        // ends the loop. The views point into the table's text and are copied by `add`.
        for (std::size_t at = 0; at <= synopsis.size();) {
            const std::size_t end = std::min(synopsis.find('\n', at), synopsis.size());
            add(synopsis.substr(at, end - at));
            at = end + 1;
        }
    }
    if (general) {
        add("lumaq-cli COMMAND --help");
        add("lumaq-cli --help | --version");
    }
    return text;
}

std::string tail() {
    // The closing part shared by help and commandHelp. It starts with a newline, so what stands
    // before it must already end its own line.
    return "\n" + wrap(kCommon, "", 0) + "\nExit status:\n" + wrap(kExitStatus, "  ", 2);
}

}  // namespace

// The synopses of all commands and the two general lines, without descriptions; help puts the same
// text at its top.
std::string usage() {
    std::vector<const CommandSpec*> all;
    for (const CommandSpec& c : kCommands) {
        all.push_back(&c);
    }
    return usageLines(all, true);
}

// Takes the bit of one command. Anything else, such as the kAllCommands that helpAsked returns,
// gives the general help.
std::string commandHelp(unsigned command) {
    const CommandSpec* c = commandText(command);
    if (!c) {
        return help();
    }
    std::string text = usageLines({c}, false) + wrap(c->description, "", 0) + "\nOptions:\n";
    for (const OptionEntry& entry : kTable) {
        if ((entry.commands & command) != 0) {
            // Untagged, because the rows are already limited to this command and a list of the
            // others would only distract.
            text += optionLine(entry, false);
        }
    }
    return text + tail();
}

std::string help() {
    std::string text = usage() + wrap(
                                     "Lumaq's JPEG re-compression on the command line: preview "
                                     "the sizes, save smaller JPEG files, convert between "
                                     "JPEG, GIF and BMP.",
                                     "", 0);
    text += "\nCommands:\n";
    for (const CommandSpec& c : kCommands) {
        std::string head = "  " + std::string(c.name);
        // Pads the name to the column where the wrapped text continues: "  save" has 6 characters
        // and gets 6 blanks. resize would also cut, so a command name of more than 10 characters
        // needs a larger number here and in the wrap call below.
        head.resize(12, ' ');
        // The newline after the summary makes wrap start the description on a line of its own.
        text += wrap(std::string(c.summary) + ".\n" + c.description, head, 12);
    }
    text += "\nOptions:\n";
    for (const OptionEntry& entry : kTable) {
        // A name of several rows is told once per row, tagged with its commands.
        text += optionLine(entry, true);
    }
    // --version has no row in the option table, so its line is written out by hand, spaced to
    // match the column of optionLine. parse would take it for an unknown command, so it has to be
    // handled before parse is called.
    text += "      --version           show the version and end\n";
    return text + tail();
}

}  // namespace lumaq::cli
