// Save over a user's photo keeps what the photo carries: its markers (read back by Pillow and
// exiftool, independent of libjpeg), its links, owner and mode; and it leaves a damaged, a
// changed or an interrupted file as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "compress/core/preview.h"
#include "compress/core/saving.h"
#include "fixtures/files.h"
#include "fixtures/jpegmarkers.h"
#include "fixtures/pictures.h"
#include "imaging/atomicfile.h"
#include "imaging/jpeg.h"
#include "paramnames.h"
#include "support/tempdir.h"
#include "support/writefault.h"

namespace lumaq::saving {
namespace {

namespace fs = std::filesystem;
using fixtures::Segment;

// Pillow's view of a file: every APPn and COM segment in file order, and the facts it derives.
std::vector<std::string> pillowView(const std::string& file) {
    // The script uses only single quotes, as the shell gets it inside double quotes. After one
    // line per segment it prints two closing lines, the ICC profile and the density with the size,
    // even for a picture without a profile or density.
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "for name, data in im.applist: print(name, data.hex())\n"
        "print('icc', (im.info.get('icc_profile') or b'').hex())\n"
        "print('dpi', im.info.get('dpi'), 'size', im.size)\n";
    // The system's Python, which has python3-pil.
    const std::string out =
        fixtures::runTool("/usr/bin/python3 -W ignore -c \"" + script + "\" '" + file + "'");
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The segments a re-encoding keeps: all but a JFIF APP0, an Adobe APP14 and an MPF APP2.
std::vector<std::string> kept(const std::vector<std::string>& view) {
    // Each prefix is the marker's name and the hex of its identifier, so only that use of the
    // marker is dropped: an ICC profile in APP2 or a JFXX segment in APP0 stays, and so do the
    // closing icc and dpi lines.
    const std::string jfif = "APP0 4a46494600", adobe = "APP14 41646f6265", mpf = "APP2 4d504600";
    std::vector<std::string> out;
    for (const std::string& line : view) {
        if (line.rfind(jfif, 0) != 0 && line.rfind(adobe, 0) != 0 && line.rfind(mpf, 0) != 0) {
            out.push_back(line);
        }
    }
    return out;
}

// exiftool's reading of the metadata a viewer acts on, as JSON without the file's name.
std::string exiftoolView(const std::string& file) {
    // With -n values come as plain numbers, and with -b the ICC and XMP contents appear instead of
    // a placeholder giving their length.
    std::string json = fixtures::runTool(
        "exiftool -j -b -n -EXIF -ICC_Profile -XMP -Orientation -XResolution -YResolution "
        "-ResolutionUnit -Comment -ImageWidth -ImageHeight '" +
        file + "'");
    // The views compared come from files at different paths, so the line naming the file has to
    // go.
    const std::size_t line = json.find("\"SourceFile\"");
    return line == std::string::npos ? json : json.erase(line, json.find('\n', line) - line);
}

std::vector<Segment> noSegments() {
    return {};
}
std::vector<Segment> exifSegments() {
    return {{0xE1, fixtures::exifOrientation(6)}};
}
std::vector<Segment> iccSegments() {
    // 409600 bytes do not fit one segment, which carries at most 65533 bytes after its length, 14
    // of them the ICC chunk header. 409600 / 65519 rounds up to 7 chunks, which must all survive
    // in order.
    return fixtures::iccSegments(fixtures::iccProfile(400 * 1024));
}
// Segments to keep and to drop are interleaved. kept() filters the MPF and Adobe ones out of both
// views, so the comparison shows whether the others survive, whole and in this order.
std::vector<Segment> mixedSegments() {
    using fixtures::bytesOf;
    // The payloads contain NUL bytes, so each string is given its length; a bare literal would end
    // after MPF. The count has to follow any change of the text.
    std::vector<uint8_t> mpf = bytesOf(std::string("MPF\0MM\0*\0\0\0\x08", 12));
    std::vector<uint8_t> adobe = bytesOf(std::string("Adobe\0\x64\0\0\0\0\x01", 12));
    return {
        {0xE1, fixtures::exifOrientation(3)},
        {0xE2, mpf},
        {0xE1, bytesOf(std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                       "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                       "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                       "xmlns:dc='http://purl.org/dc/elements/1.1/' dc:format='image/jpeg'/>"
                       "</rdf:RDF></x:xmpmeta>")},
        {0xED, bytesOf(std::string(
                   "Photoshop 3.0\0008BIM\x04\x04\0\0\0\0\0\x07\x1c\x02\x05\0\x02Hi", 33))},
        {0xEE, adobe},
        {0xFE, bytesOf("taken on the old bridge")},
        {0xE0, bytesOf(std::string("JFXX\0\x13", 6))},
    };
}

enum class Link { None, Symbolic, Hard };
// The first three follow from how saveFile ends; Killed is set by the test itself, as a killed
// child reports nothing.
enum class Outcome { Written, Damaged, Changed, Killed };

// The defaults describe a plain photo that is saved normally, so a case names only what differs,
// in the order of the fields here.
struct KeepCase {
    const char* name;
    std::vector<Segment> (*segments)() = noSegments;
    uint16_t dpi = 0;  // a JFIF density in dots per inch; 0 keeps cjpeg's "unknown, 1:1"
    Link link = Link::None;
    bool otherOwner = false;  // owned by another user and group (run as root only)
    bool truncated = false;   // the last part of the file missing
    bool replacedDuringEncode = false;
    bool killedDuringWrite = false;
    bool sameAsCjpeg = false;  // no markers: the very bytes of djpeg | cjpeg
    // Has to agree with the flags above, as it also decides whether the preview runs and which
    // checks follow the save.
    Outcome outcome = Outcome::Written;
};

void PrintTo(const KeepCase& c, std::ostream* os) {
    *os << c.name;
}

std::set<std::string> entriesBelow(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        names.insert(fs::relative(e.path(), folder).string());
    }
    return names;
}

// Runs Save in a child that is killed in the middle of writing the new file.
void saveKilledDuringWrite(const std::string& folder, const std::string& name) {
    // The child sends one byte here once part of its first write is done, so the parent kills it
    // at a known point.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool first = true;
        const ScopedWriteFault slow([&](int fd, const void* data, std::size_t size) {
            // Writes a little over half, 2049 of 4096 bytes, so the rest of the block is missing
            // when the child dies.
            const ssize_t n = systemWrite(fd, data, size / 2 + 1);
            if (first) {
                first = false;
                const char one = 1;
                if (systemWrite(ready[1], &one, 1) != 1) {
                    ::_exit(3);
                }
                ::pause();
            }
            return n;
        });
        // The child must not return into its copy of the test program, so each path here ends in
        // _exit, which also skips exit handlers and the flushing of output buffers inherited from
        // the parent.
        try {
            saveFile(folder, name, 50, false);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    char one = 0;
    // As the parent has closed its own write end, read returns 0 if the child ends without
    // signalling; otherwise the parent would wait for ever.
    ASSERT_EQ(::read(ready[0], &one, 1), 1) << "the child never started writing";
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // SIGKILL cannot be caught, so no destructor in the child tidies up. The caller's checks thus
    // demand that the half-written data has no name in the folder and the photo is still
    // untouched.
    EXPECT_TRUE(WIFSIGNALED(status));
}

// Runs `change` on the file between the flush and the replace.
class ChangeBeforeReplace : public FileIo {
  public:
    std::function<void(const std::string&)> change;
    void beforeReplace(const std::string& file) override {
        if (change) {
            change(file);
        }
    }
};

class SaveKeeps : public ::testing::TestWithParam<KeepCase> {};

// Builds the photo a case describes, saves it at quality 50 and compares. Links, owner and mode
// must be in place before the stat and the list of entries are taken, as the result is held
// against those.
TEST_P(SaveKeeps, OneWritePath) {
    const KeepCase& c = GetParam();
    if (c.otherOwner && ::geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to another user";
    }
    // Helper files go to scratch, because the entries of dir are compared before and after the
    // save.
    TempDir dir, scratch;
    fixtures::writePpm(scratch.file("src.ppm"), fixtures::photo(64, 48));
    std::vector<uint8_t> source =
        fixtures::bytesOf(fixtures::runTool("cjpeg -quality 90 '" + scratch.file("src.ppm") + "'"));
    if (c.dpi != 0) {
        fixtures::setJfifDensity(source, 1, c.dpi, c.dpi);
    }
    source = fixtures::withSegments(source, c.segments());
    if (c.truncated) {
        source.resize(source.size() * 6 / 10);
    }
    // The photo lies in a sub-folder; Save is given the name the user clicked.
    fs::create_directory(dir.file("photos"));
    const std::string photo = dir.file("photos/photo.jpg");
    fixtures::writeBytes(photo, source);
    // A mode that a new file does not get under the common umasks, so finding it afterwards shows
    // it was carried over.
    ASSERT_EQ(::chmod(photo.c_str(), 0604), 0);
    std::string clicked = "photos/photo.jpg";
    if (c.link == Link::Symbolic) {
        // The link's text is relative to its own folder. The save is given the link, while the
        // checks still look at the real file through photo.
        fs::create_symlink("photos/photo.jpg", dir.file("link.jpg"));
        clicked = "link.jpg";
    } else if (c.link == Link::Hard) {
        fs::create_hard_link(photo, dir.file("other.jpg"));
    }
    if (c.otherOwner) {
        ASSERT_EQ(::chown(photo.c_str(), 1234, 5678), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(photo.c_str(), &before), 0);
    const std::set<std::string> entries = entriesBelow(dir.path());
    fixtures::writeBytes(scratch.file("before.jpg"), source);
    const std::vector<std::string> pillowBefore = pillowView(scratch.file("before.jpg"));
    const std::string exiftoolBefore = exiftoolView(scratch.file("before.jpg"));

    std::uint64_t measured = 0;
    if (c.outcome == Outcome::Written) {
        // Same quality and grey flag as the save below. The other outcomes return before the size
        // is compared, so they need no preview.
        measured = preview::run(dir.path(), clicked, 50, false).compressed.newSize;
    }
    ChangeBeforeReplace replaceIt;
    const ScopedFileIo seam(replaceIt);
    if (c.replacedDuringEncode) {
        // The newcomer arrives by rename, complete and with an inode of its own. rename works only
        // within one file system, so both temporary folders have to lie on the same one.
        replaceIt.change = [&](const std::string& file) {
            fixtures::writeBytes(scratch.file("newer.jpg"), fixtures::bytesOf("newer"));
            fs::rename(scratch.file("newer.jpg"), file);
        };
    }
    Outcome outcome = Outcome::Written;
    if (c.killedDuringWrite) {
        saveKilledDuringWrite(dir.path(), clicked);
        outcome = Outcome::Killed;
    } else {
        try {
            saveFile(dir.path(), clicked, 50, false);
        } catch (const EDamagedSource&) {
            outcome = Outcome::Damaged;
        } catch (const ESourceChanged& e) {
            EXPECT_STREQ(e.what(), "changed while being compressed: left as it is");
            outcome = Outcome::Changed;
        }
    }
    ASSERT_EQ(outcome, c.outcome);
    EXPECT_EQ(entriesBelow(dir.path()), entries) << "no temporary file is left";

    const std::vector<uint8_t> after = fixtures::readBytes(photo);
    if (c.outcome != Outcome::Written) {
        // A refused or killed save leaves what was there last: the newcomer's bytes if the file
        // was replaced, else the source, even a truncated one.
        EXPECT_EQ(after, c.replacedDuringEncode ? fixtures::bytesOf("newer") : source);
        return;
    }
    // The very stream the preview measured, with every kept segment byte for byte, in order.
    EXPECT_EQ(after.size(), measured);
    const std::vector<std::string> pillowAfter = pillowView(photo);
    ASSERT_FALSE(pillowAfter.empty());
    EXPECT_EQ(pillowAfter.front().rfind("APP0 4a46494600", 0), 0u) << "libjpeg's JFIF first";
    // Both lists end with Pillow's icc and dpi lines, so this compares the joined profile, the
    // density and the picture size too.
    EXPECT_EQ(kept(pillowAfter), kept(pillowBefore));
    EXPECT_EQ(exiftoolView(photo), exiftoolBefore);
    if (c.sameAsCjpeg) {
        // Works only without markers and with the default density, because the piped PPM carries
        // neither of them to cjpeg.
        EXPECT_EQ(after,
                  fixtures::bytesOf(fixtures::runTool("djpeg -ppm '" + scratch.file("before.jpg") +
                                                      "' | cjpeg -baseline -quality 50")));
    }

    struct stat now {};
    ASSERT_EQ(::stat(photo.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, 0604u);
    EXPECT_EQ(now.st_uid, before.st_uid);
    EXPECT_EQ(now.st_gid, before.st_gid);
    if (c.link == Link::Symbolic) {
        EXPECT_TRUE(fs::is_symlink(dir.file("link.jpg")));
        EXPECT_EQ(fs::read_symlink(dir.file("link.jpg")), "photos/photo.jpg");
    }
    if (c.link == Link::Hard) {
        // A rename would leave other.jpg with the old picture, so a file with a second name has to
        // be rewritten in place, keeping its inode and both names.
        EXPECT_EQ(now.st_ino, before.st_ino);
        EXPECT_EQ(now.st_nlink, 2u);
        EXPECT_EQ(fixtures::readBytes(dir.file("other.jpg")), after);
    } else {
        // The new file exists beside the old one until the rename, so their inode numbers differ.
        EXPECT_NE(now.st_ino, before.st_ino) << "replaced by rename";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SaveKeeps,
    ::testing::Values(
        KeepCase{.name = "exif_orientation_6", .segments = exifSegments},
        KeepCase{.name = "icc_400k_in_7_chunks", .segments = iccSegments},
        KeepCase{.name = "xmp_iptc_comment_jfxx_less_mpf_and_adobe", .segments = mixedSegments},
        KeepCase{.name = "density_300_dpi", .dpi = 300},
        KeepCase{.name = "no_markers", .sameAsCjpeg = true},
        KeepCase{.name = "symbolic_link", .segments = exifSegments, .link = Link::Symbolic},
        KeepCase{.name = "hard_link", .segments = iccSegments, .link = Link::Hard},
        KeepCase{.name = "other_owner", .segments = exifSegments, .otherOwner = true},
        KeepCase{.name = "truncated",
                 .segments = exifSegments,
                 .truncated = true,
                 .outcome = Outcome::Damaged},
        KeepCase{.name = "replaced_during_encode",
                 .replacedDuringEncode = true,
                 .outcome = Outcome::Changed},
        KeepCase{.name = "killed_during_write",
                 .segments = iccSegments,
                 .killedDuringWrite = true,
                 .outcome = Outcome::Killed},
        KeepCase{.name = "killed_during_write_hard_link",
                 .link = Link::Hard,
                 .killedDuringWrite = true,
                 .outcome = Outcome::Killed}),
    paramnames::ByName{});

TEST(SaveOptions, StripDropsTheMarkersAndKeepsTheDensity) {
    TempDir dir;
    fixtures::writePpm(dir.file("src.ppm"), fixtures::photo(40, 30));
    std::vector<uint8_t> source =
        fixtures::bytesOf(fixtures::runTool("cjpeg -quality 90 '" + dir.file("src.ppm") + "'"));
    fixtures::setJfifDensity(source, 1, 300, 300);
    fixtures::writeBytes(dir.file("a.jpg"), fixtures::withSegments(source, mixedSegments()));
    SaveOptions options;
    options.quality = 50;
    options.strip = true;
    saveFile(dir.path(), "a.jpg", options);
    const std::vector<std::string> view = pillowView(dir.file("a.jpg"));
    ASSERT_EQ(view.size(), 3u);  // the JFIF marker, no ICC profile, the density and size
    EXPECT_EQ(view[0].rfind("APP0 4a46494600", 0), 0u);
    EXPECT_EQ(view[2], "dpi (300, 300) size (40, 30)");
}

TEST(SaveOptions, KeepTimeKeepsTheModificationTime) {
    TempDir dir;
    fixtures::writePpm(dir.file("src.ppm"), fixtures::photo(40, 30));
    fixtures::runTool("cjpeg -quality 95 -outfile '" + dir.file("a.jpg") + "' '" +
                      dir.file("src.ppm") + "'");
    // The access time comes first, then the modification time, whose nanoseconds would reveal a
    // time kept only to the second.
    const timespec old[2] = {{1000000000, 5}, {1200000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("a.jpg").c_str(), old, 0), 0);
    SaveOptions options;
    options.quality = 40;
    options.keepTime = true;
    saveFile(dir.path(), "a.jpg", options);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("a.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    options.keepTime = false;
    saveFile(dir.path(), "a.jpg", options);
    ASSERT_EQ(::stat(dir.file("a.jpg").c_str(), &st), 0);
    EXPECT_GT(st.st_mtim.tv_sec, 1200000000);
}

TEST(SaveOptions, ForceWritesADamagedSourceAndKeepLargerKeepsTheFile) {
    TempDir dir;
    fixtures::writePpm(dir.file("src.ppm"), fixtures::photo(64, 64));
    std::vector<uint8_t> source = fixtures::bytesOf(
        fixtures::runTool("cjpeg -quality 20 '" + dir.file("src.ppm") + "' 2>/dev/null"));
    fixtures::writeBytes(dir.file("small.jpg"), source);
    SaveOptions options;
    // Going from quality 20 to 100 makes the file grow, and then keepLarger leaves it alone while
    // both sizes are still reported.
    options.quality = 100;
    options.keepLarger = true;
    const SaveResult larger = saveFile(dir.path(), "small.jpg", options);
    EXPECT_FALSE(larger.written);
    EXPECT_GT(larger.newSize, larger.oldSize);
    EXPECT_EQ(fixtures::readBytes(dir.file("small.jpg")), source);
    // force overrides keepLarger. The source is still the same, so the size written has to be the
    // one the refused save reported.
    options.force = true;
    EXPECT_TRUE(saveFile(dir.path(), "small.jpg", options).written);
    EXPECT_EQ(fs::file_size(dir.file("small.jpg")), larger.newSize);

    // Cut in the middle of the picture's data, well past its header.
    fixtures::writePpm(dir.file("src.ppm"), fixtures::photo(256, 256));
    source = fixtures::bytesOf(fixtures::runTool("cjpeg '" + dir.file("src.ppm") + "'"));
    source.resize(source.size() * 3 / 4);
    fixtures::writeBytes(dir.file("cut.jpg"), source);
    // Back to the defaults: force is still set from the first half and would let the damaged file
    // through.
    options = SaveOptions{};
    EXPECT_THROW(saveFile(dir.path(), "cut.jpg", options), EDamagedSource);
    options.force = true;
    EXPECT_TRUE(saveFile(dir.path(), "cut.jpg", options).written);
    EXPECT_NE(fixtures::readBytes(dir.file("cut.jpg")), source);
}

}  // namespace
}  // namespace lumaq::saving
