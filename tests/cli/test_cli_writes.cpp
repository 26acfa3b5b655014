// What lumaq-cli's writes leave alone: links at a conversion's target (the name is the
// program's, never followed), pipes and devices, and files without write permission.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cli/clirun.h"
#include "fixtures/files.h"
#include "fixtures/pictures.h"
#include "imaging/jpeg.h"
#include "support/tempdir.h"

namespace lumaq {
namespace {

namespace fs = std::filesystem;

// Every entry below `folder` (links not followed) with its kind and bytes.
std::map<std::string, std::string> everythingIn(const std::string& folder) {
    std::map<std::string, std::string> seen;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(e.path(), folder).string();
        // Links come first because is_regular_file follows them: a link to a file would be stored
        // as that file's bytes, and its replacement by a copy would go unnoticed.
        if (e.is_symlink()) {
            seen[name] = "link to " + fs::read_symlink(e.path()).string();
        } else if (e.is_regular_file()) {
            const std::vector<uint8_t> b = fixtures::readBytes(e.path().string());
            seen[name] = std::string(b.begin(), b.end());
        } else {
            // Pipes and devices are recorded by kind only; opening a pipe that has no writer would
            // block the test.
            seen[name] = e.is_directory() ? "folder" : "node";
        }
    }
    return seen;
}

// Any extension but .bmp gets JPEG bytes, .gif too, which is enough where the file only stands as
// a conversion's target.
void writeSource(const std::string& path) {
    const std::string ext = fs::path(path).extension().string();
    const TBitmap picture = fixtures::photo(24, 16);
    if (ext == ".bmp") {
        picture.SaveToFile(path);
    } else {
        fixtures::writeBytes(path, encodeJpegBitmap(picture, 80, false, false));
    }
}

// What the link at the target points to, in a second folder: a name that doesn't exist, a file or
// a folder.
enum class Planted { Dangling, ToFile, ToFolder };

struct LinkCase {
    const char* name;
    const char* to;  // jpg, gif or bmp
    Planted planted;
    bool overwrite;
};
// GoogleTest finds this through the namespace of LinkCase, so it has to stay in the same one;
// failures then show the case's name instead of raw bytes.
void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

class ConvertLinkTest : public testing::TestWithParam<LinkCase> {};

// Both folders are recorded before and after the conversion. The first shows that the link still
// stands with the same destination and nothing was added beside it, the second that nothing was
// created or changed through it.
TEST_P(ConvertLinkTest, IsRefusedAndNothingOutsideTheFolderChanges) {
    const LinkCase& c = GetParam();
    const TempDir dir, outside;
    // The source needs another extension than the target, or x.jpg would have to be both.
    const std::string source = std::string(c.to) == "jpg" ? "x.bmp" : "x.jpg";
    writeSource(dir.file(source));
    const std::string target = dir.file(std::string("x.") + c.to);
    switch (c.planted) {
        case Planted::Dangling:
            fs::create_symlink(outside.file("made"), target);
            break;
        case Planted::ToFile:
            fixtures::writeBytes(outside.file("victim"), {'v', 'i', 'c', 't', 'i', 'm'});
            fs::create_symlink(outside.file("victim"), target);
            break;
        case Planted::ToFolder:
            fs::create_directory(outside.file("folder"));
            fs::create_symlink(outside.file("folder"), target);
            break;
    }
    // Taken after planting, so the link itself is part of what must stay.
    const auto inside = everythingIn(dir.path());
    const auto beyond = everythingIn(outside.path());
    std::vector<std::string> args = {"convert", "--to", c.to, source};
    if (c.overwrite) {
        // The option goes in behind the subcommand, as in convert --overwrite --to bmp x.jpg. The
        // expected refusal is the same with and without it.
        args.insert(args.begin() + 1, "--overwrite");
    }
    const clirun::Run r = clirun::run(args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lumaq-cli: " + source + ": a link stands at the target: left as it is\n");
    EXPECT_EQ(everythingIn(dir.path()), inside);
    EXPECT_EQ(everythingIn(outside.path()), beyond);
}

// A selection, not every combination: bmp, gif and jpg each meet all three kinds of link, png two
// and webp one. The last argument turns the names into test names, so they must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Targets, ConvertLinkTest,
    testing::Values(LinkCase{"bmp_dangling", "bmp", Planted::Dangling, false},
                    LinkCase{"bmp_dangling_overwrite", "bmp", Planted::Dangling, true},
                    LinkCase{"gif_dangling", "gif", Planted::Dangling, false},
                    LinkCase{"jpg_dangling_overwrite", "jpg", Planted::Dangling, true},
                    LinkCase{"bmp_to_file", "bmp", Planted::ToFile, false},
                    LinkCase{"gif_to_file_overwrite", "gif", Planted::ToFile, true},
                    LinkCase{"jpg_to_file", "jpg", Planted::ToFile, false},
                    LinkCase{"bmp_to_folder_overwrite", "bmp", Planted::ToFolder, true},
                    LinkCase{"gif_to_folder", "gif", Planted::ToFolder, false},
                    LinkCase{"jpg_to_folder_overwrite", "jpg", Planted::ToFolder, true},
                    LinkCase{"png_dangling", "png", Planted::Dangling, false},
                    LinkCase{"png_to_file_overwrite", "png", Planted::ToFile, true},
                    LinkCase{"webp_dangling_overwrite", "webp", Planted::Dangling, true}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(ConvertCliNodes, APipeOrADeviceAtTheTargetIsNotReplacedByOverwrite) {
    const TempDir dir;
    writeSource(dir.file("a.jpg"));
    writeSource(dir.file("b.jpg"));
    ASSERT_EQ(::mkfifo(dir.file("a.bmp").c_str(), 0644), 0);
    std::vector<std::string> args = {"convert", "--to", "bmp", "--overwrite", "a.jpg"};
    std::string expected = "lumaq-cli: a.jpg: not a regular file\n";
    // Making a device node takes privileges, so b.jpg joins the run for root only. The expected
    // text grows in argument order, since the error output is compared whole.
    if (::geteuid() == 0) {
        ASSERT_EQ(::mknod(dir.file("b.bmp").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
        args.push_back("b.jpg");
        expected += "lumaq-cli: b.jpg: not a regular file\n";
    }
    const clirun::Run r = clirun::run(args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expected);
    EXPECT_TRUE(fs::is_fifo(dir.file("a.bmp")));
    if (::geteuid() == 0) {
        EXPECT_TRUE(fs::is_character_file(dir.file("b.bmp")));
    }
}

// Root may write any file; one without write bits is still left as it is, by every mode.
TEST(SaveCliReadOnly, AFileWithoutWriteBitsIsLeftForRootToo) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a plain user is refused by the system itself";
    }
    const TempDir dir;
    writeSource(dir.file("a.jpg"));
    writeSource(dir.file("b.bmp"));
    writeSource(dir.file("b.gif"));
    // b.bmp stays writable: the conversion has to be refused for its target b.gif, not for its
    // source.
    for (const char* name : {"a.jpg", "b.gif"}) {
        ASSERT_EQ(::chmod(dir.file(name).c_str(), 0444), 0);
    }
    // One snapshot serves all three runs. It holds names and bytes but not permission bits.
    const auto before = everythingIn(dir.path());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"save", "--quality", "20", "--force", "a.jpg"},
          std::vector<std::string>{"save", "--target-ssim", "0.5", "--force", "a.jpg"},
          std::vector<std::string>{"convert", "--to", "gif", "--overwrite", "b.bmp"}}) {
        const clirun::Run r = clirun::run(args, dir.path());
        EXPECT_EQ(r.status, 1) << args[0];
        // The message names the file given on the command line, so the conversion reports b.bmp
        // although b.gif is the read-only one.
        EXPECT_EQ(r.err, "lumaq-cli: " + args.back() + ": read-only: left as it is\n");
    }
    EXPECT_EQ(everythingIn(dir.path()), before);
}

}  // namespace
}  // namespace lumaq
