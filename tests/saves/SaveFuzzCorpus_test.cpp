// The save fuzzers' seed corpora (and whatever they found) as plain regression tests: every file
// goes through the real readers, which must neither crash nor hand over a brick that breaks
// the format's limits.
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

#include "bricks/BrickAttachments.h"
#include "saves/BlocklandSaves.h"
#include "saves/BrickSaveList.h"
#include "saves/SaveTestCatalogue.h"
#include "support/TestSupport.h"

namespace qvl::saves {
namespace {

namespace fs = std::filesystem;

// Takes the regular files directly in the target's folder; subfolders are not entered. A folder
// that does not exist makes the iterator throw, which fails the calling test. The order is
// unspecified, so each check prints its file.
std::vector<fs::path> corpus(std::string const& target) {
    std::vector<fs::path> files;
    for (auto const& entry : fs::directory_iterator(test::sourceDir() / "fuzz" / "corpus" / target))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    return files;
}

TEST(FuzzCorpus, BinarySaveReader) {
    bricks::BrickTypes types;
    bricks::PrintTypes prints;
    test::fillSaveCatalogue(types);
    test::fillSavePrints(prints);
    auto files = corpus("qvl_save");
    // With no files the loop below would check nothing and still pass.
    ASSERT_FALSE(files.empty());
    for (fs::path const& file : files) {
        std::string bytes = test::readFile(file);
        QvlSaveInfo info;
        QvlReadResult result = readQvlBricks(
            bytes, &types, &prints,
            [&](bricks::Brick& brick) {
                // One zero side is enough to fail: 2x0x2 does.
                EXPECT_TRUE(brick.width && brick.height && brick.length) << file;
                EXPECT_LE(brick.angle, 3) << file;
                EXPECT_LE(brick.material, 10) << file;
                EXPECT_LE(std::abs(brick.x), 40256) << file;
                EXPECT_EQ(brick.owner, -1) << file;
            },
            &info);
        // A read may stop early whether or not the version is known, but a complete one must have
        // known it.
        EXPECT_FALSE(result.complete && !result.versionKnown) << file;
        EXPECT_LE(info.picture.size(), maxSavePictureBytes) << file;
        // The result is not checked: this only has to get through the same bytes, however damaged,
        // without crashing.
        setQvlSaveThumbnail(bytes, "picture");
    }
}

TEST(FuzzCorpus, BlocklandReader) {
    bricks::BrickTypes types;
    test::fillSaveCatalogue(types);
    auto files = corpus("bls");
    ASSERT_FALSE(files.empty());
    for (fs::path const& file : files) {
        std::istringstream in(test::readFile(file));
        // Counted in the callback, since whether the palette was complete is known only once the
        // reader returns.
        int handed = 0;
        BlocklandReadResult result = readBlocklandBricks(in, types, nullptr, {}, [&](bricks::Brick& brick) {
            handed++;
            EXPECT_LE(std::abs(brick.x), 40256) << file;
            EXPECT_LE(brick.angle, 3) << file;
        });
        // A save cut off within its palette must give no bricks at all, not even one before the
        // failure is reported. A complete palette followed by zero bricks is fine.
        if (!result.paletteComplete) {
            EXPECT_EQ(handed, 0) << file;
        }
    }
}

} // namespace
} // namespace qvl::saves
