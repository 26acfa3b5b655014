// Which file each write path may change: Save in every mode follows the user's link but never
// writes over a file other than the one it read; a conversion's target is never a link.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "compress/core/preview.h"
#include "compress/core/saving.h"
#include "compress/core/targetsave.h"
#include "fixtures/files.h"
#include "fixtures/pictures.h"
#include "imaging/atomicfile.h"
#include "imaging/formats.h"
#include "imaging/jpeg.h"
#include "support/tempdir.h"

namespace lumaq::saving {
namespace {

namespace fs = std::filesystem;

// A link to `victim` stands at `photo` at every moment but while the file is opened for
// reading: the swap of someone who may write the folder.
class LinkBesideTheRead : public FileIo {
  public:
    std::string photo, real, aside;
    int opens = 0;
    int openat(int folder, const char* path, int flags, mode_t mode) override {
        const bool reading = photo == path && (flags & O_ACCMODE) == O_RDONLY;
        if (reading) {
            ++opens;
            fs::rename(photo, aside);
            fs::rename(real, photo);
        }
        const int fd = FileIo::openat(folder, path, flags, mode);
        if (reading) {
            fs::rename(photo, real);
            fs::rename(aside, photo);
        }
        return fd;
    }
};

enum class Mode { Quality, Force, TargetSsim, MaxSize };

struct SwapCase {
    const char* name;
    Mode mode;
};
void PrintTo(const SwapCase& c, std::ostream* os) {
    *os << c.name;
}

class SwapTest : public testing::TestWithParam<SwapCase> {};

TEST_P(SwapTest, ALinkSwappedInAroundTheReadRedirectsNoWrite) {
    const SwapCase& c = GetParam();
    const TempDir dir, system;
    const std::vector<uint8_t> photoBytes =
        encodeJpegBitmap(fixtures::photo(64, 48), 95, false, false);
    const std::vector<uint8_t> victimBytes =
        encodeJpegBitmap(fixtures::photo(32, 32), 95, false, false);
    fixtures::writeBytes(dir.file(".real.jpg"), photoBytes);
    fixtures::writeBytes(system.file("victim.jpg"), victimBytes);
    fs::create_symlink(system.file("victim.jpg"), dir.file("photo.jpg"));
    LinkBesideTheRead swap;
    swap.photo = dir.file("photo.jpg");
    swap.real = dir.file(".real.jpg");
    swap.aside = dir.file(".aside");
    SaveOptions options;
    options.quality = 30;
    options.force = c.mode != Mode::Quality;
    {
        const ScopedFileIo seam(swap);
        if (c.mode == Mode::Quality || c.mode == Mode::Force) {
            EXPECT_THROW(saveFile(dir.path(), "photo.jpg", options), ESourceChanged);
        } else {
            QualityTarget target;
            target.kind = c.mode == Mode::TargetSsim ? QualityTarget::Kind::Ssim
                                                     : QualityTarget::Kind::MaxSize;
            target.ssim = 0.5;
            target.maxBytes = photoBytes.size() / 2;
            EXPECT_THROW(saveToTarget(dir.path(), "photo.jpg", options, target), ESourceChanged);
        }
    }
    EXPECT_EQ(swap.opens, 1);
    EXPECT_EQ(fixtures::readBytes(system.file("victim.jpg")), victimBytes);
    EXPECT_EQ(fixtures::readBytes(dir.file(".real.jpg")), photoBytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(system.path()), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, SwapTest,
                         testing::Values(SwapCase{"quality", Mode::Quality},
                                         SwapCase{"force", Mode::Force},
                                         SwapCase{"target_ssim", Mode::TargetSsim},
                                         SwapCase{"max_size", Mode::MaxSize}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// A link the user names is followed on purpose, in Save as before.
TEST(NamedTargets, SaveThroughTheUsersLinkWritesTheFileItPointsTo) {
    const TempDir dir, elsewhere;
    fixtures::writeBytes(elsewhere.file("photo.jpg"),
                         encodeJpegBitmap(fixtures::photo(64, 48), 95, false, false));
    fs::create_symlink(elsewhere.file("photo.jpg"), dir.file("link.jpg"));
    SaveOptions options;
    options.quality = 30;
    const SaveResult r = saveFile(dir.path(), "link.jpg", options);
    EXPECT_TRUE(r.written);
    EXPECT_TRUE(fs::is_symlink(dir.file("link.jpg")));
    EXPECT_EQ(fs::file_size(elsewhere.file("photo.jpg")), r.newSize);
}

// A conversion's target is a name the program made: a link there is never followed, with or
// without the user's yes to replace what stands there.
TEST(DerivedTargets, ConversionRefusesALinkAtItsTarget) {
    for (const bool yes : {false, true}) {
        const TempDir dir, elsewhere;
        fixtures::photo(20, 10).SaveToFile(dir.file("a.bmp"));
        fs::create_symlink(elsewhere.file("planted.gif"), dir.file("a.gif"));
        ConvertHooks hooks;
        bool asked = false;
        hooks.confirmOverwrite = [&](const std::string&) {
            asked = true;
            return yes;
        };
        try {
            convertFile(dir.path(), "a.bmp", "a.gif", hooks);
            ADD_FAILURE() << "written";
        } catch (const ELinkAtTarget& e) {
            EXPECT_STREQ(e.what(), "a link stands at the target: left as it is");
        }
        EXPECT_FALSE(asked) << "nothing to ask: the link is never replaced";
        EXPECT_TRUE(fs::is_symlink(dir.file("a.gif")));
        EXPECT_FALSE(fs::exists(elsewhere.file("planted.gif")));
    }
}

// Every writer of the table of formats takes the target's kind: none follows a link at a
// derived name, none writes over a file there unless asked.
TEST(DerivedTargets, EveryFormatsWriterHonoursTheTargetsKind) {
    for (const formats::PictureFormat* format : formats::convertTargets()) {
        const TempDir dir, elsewhere;
        const std::string target = dir.file("x" + format->extensions.front());
        fs::create_symlink(elsewhere.file("planted"), target);
        formats::WriteOptions options;
        options.file.target = AtomicFile::Target::Derived;
        options.file.replace = true;
        EXPECT_THROW(format->write(target, fixtures::photo(8, 8), options), ELinkAtTarget)
            << format->name;
        EXPECT_FALSE(fs::exists(elsewhere.file("planted"))) << format->name;
        fs::remove(target);
        fixtures::writeBytes(target, {'o', 'l', 'd'});
        options.file.replace = false;
        EXPECT_THROW(format->write(target, fixtures::photo(8, 8), options), ETargetExists)
            << format->name;
        EXPECT_EQ(fixtures::readBytes(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
}

}  // namespace
}  // namespace lumaq::saving
