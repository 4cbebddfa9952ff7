// Save files on disk: names to paths, saving through a temporary file, loading with its report,
// pictures inside saves and the list of "Saves/".
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <vector>

#include "bricks/BrickHolder.h"
#include "bricks/CatalogueLog.h"
#include "core/ByteReader.h"
#include "saves/BrickSaveList.h"
#include "saves/BrickSaves.h"
#include "saves/SaveTestCatalogue.h"
#include "support/TestSupport.h"

namespace qvl::saves {
namespace {

namespace fs = std::filesystem;

// These tests drive saving, loading and listing through real files, and check three things
// together: the returned count, the bricks that ended up in the holder and the exact log lines.
// Tests that touch the disk first create a temporary folder and make it current, because the paths
// under test are relative to "Saves/"; the others pass bytes in memory. A log object has to exist
// before the call whose messages it collects, and is cleared between calls so that each check sees
// one load. Store gives a test its own catalogue and holder, so bricks from one load cannot block
// another.
TEST(BrickSaveList, NamesBecomePathsOrNothing) {
    EXPECT_EQ(getSavePath("castle.qvl"), "Saves/castle.qvl");
    EXPECT_EQ(getSavePath(std::string(128, 'a')), "Saves/" + std::string(128, 'a'));
    // The last name is built with an explicit length of 8 so that the zero byte and the ".qvl"
    // after it are kept; without the length the string would end at "nul". The 129 letters are one
    // more than the longest accepted name above.
    for (std::string bad :
         {std::string(), std::string(".hidden.qvl"), std::string("a/b.qvl"), std::string("a\\b.qvl"),
          std::string("c:x.qvl"), std::string("x..qvl"), std::string(129, 'a'), std::string("nul\0.qvl", 8)})
        EXPECT_EQ(getSavePath(bad), "") << bad;
    EXPECT_EQ(getVehicleSavePath("Car"), "Saves/Vehicles/Car.qvl");
    // Vehicle names get their folder and extension added, so they are passed bare. Their limit is
    // shorter than for saves: 65 letters are already refused.
    for (std::string bad : {std::string("Car "), std::string("Car?"), std::string(65, 'c'), std::string("a|b"),
                            std::string("..x"), std::string()})
        EXPECT_EQ(getVehicleSavePath(bad), "") << bad;
}

// The holder is given the address of types, so types is declared first and destroyed last, and is
// filled before the holder is made.
struct Store {
    bricks::BrickTypes types;
    std::unique_ptr<bricks::BrickHolder> holder;
    Store() {
        test::fillSaveCatalogue(types);
        holder = std::make_unique<bricks::BrickHolder>(nullptr, &types, nullptr);
    }
};

TEST(BrickSaveList, SaveAndLoadWithReports) {
    test::TempDir folder;
    test::ScopedCurrentPath here(folder.path());
    Store source;
    // Bricks 2 wide at x = 0, 2, 4, 6 and 8 touch without overlapping, so all five are accepted.
    // The last one gets special type 1, which the load with an empty catalogue below depends on.
    for (int i = 0; i < 5; i++) {
        bricks::Brick brick = test::makeBrick(i * 2, 0, 0, 2, 3, 2);
        brick.type = i == 4 ? 1 : 0;
        ASSERT_NE(source.holder->add(brick), nullptr);
    }
    test::CatalogueLog log;
    ASSERT_TRUE(saveQvlBuild(*source.holder, &source.types, nullptr, "Saves/five.qvl", false, nullptr));
    EXPECT_EQ(log.infos.back(), "Saved 5 bricks to Saves/five.qvl");

    Store target;
    // The return value counts bricks planted. The offset 10 moves the brick saved at x = 0 to x =
    // 10.
    EXPECT_EQ(loadQvlBuild(*target.holder, &target.types, nullptr, "Saves/five.qvl", 10, 0, 0), 5);
    EXPECT_EQ(target.holder->getAt(10, 0, 0) != nullptr, true) << "moved by the offset";
    log.infos.clear();
    // A second load to the same place finds every cell taken. The result is 0 and not -1, because
    // the file itself was readable.
    EXPECT_EQ(loadQvlBuild(*target.holder, &target.types, nullptr, "Saves/five.qvl", 10, 0, 0), 0);
    ASSERT_EQ(log.infos.size(), 2u);
    // rfind with position 0 is a prefix test; what follows "in " is left open.
    EXPECT_EQ(log.infos[0].rfind("Loaded 0 bricks from Saves/five.qvl in ", 0), 0u);
    EXPECT_EQ(log.infos[1], "5 bricks overlapped existing bricks or were out of bounds");

    // Without the special type, that brick is skipped and named.
    bricks::BrickTypes bare;
    bricks::BrickHolder plain(nullptr, &bare, nullptr);
    log.infos.clear();
    EXPECT_EQ(loadQvlBuild(plain, &bare, nullptr, "Saves/five.qvl", 0, 0, 0), 4);
    EXPECT_EQ(log.infos.back(), "1 special bricks of types we don't have were skipped: 2x2 Round");

    // Not a save, cut short, missing.
    test::writeFile("Saves/text.qvl", "hello there");
    log.errors.clear();
    // -1 means that nothing could be read as a save, as opposed to 0 for a readable save that
    // added no bricks.
    EXPECT_EQ(loadQvlBuild(plain, &bare, nullptr, "Saves/text.qvl", 0, 0, 0), -1);
    EXPECT_EQ(log.errors, std::vector<std::string>{"Saves/text.qvl is not a Quorvale binary save"});
    std::string whole = test::readFile("Saves/five.qvl");
    // Ten bytes are less than one record, so only the last brick is damaged and the four before it
    // still load.
    test::writeFile("Saves/cut.qvl", whole.substr(0, whole.size() - 10));
    log.errors.clear();
    // A fresh store is needed because plain already holds four bricks at these positions, which
    // would refuse the same ones again.
    Store cut;
    EXPECT_EQ(loadQvlBuild(*cut.holder, &cut.types, nullptr, "Saves/cut.qvl", 0, 0, 0), 4);
    EXPECT_EQ(log.errors, std::vector<std::string>{"Saves/cut.qvl ended early, loaded 4 bricks"});
    EXPECT_EQ(loadQvlBuild(plain, &bare, nullptr, "Saves/none.qvl", 0, 0, 0), -1);
}

// The tree's shape: every node's level and count, each branch's box and each brick's id.
std::string describeTree(bricks::BrickHolder::Tree::Node const* node) {
    std::string text = "(" + std::to_string(node->level) + ":" + std::to_string(node->count);
    for (int slot = 0; slot < node->count; slot++) {
        auto rect = node->rect(slot);
        for (int axis = 0; axis < 3; axis++)
            text += " " + std::to_string(rect.min[axis]) + "," + std::to_string(rect.max[axis]);
        text +=
            node->isLeaf() ? " #" + std::to_string(node->getBranch(slot).data->id) : describeTree(node->child(slot));
    }
    return text + ")";
}

// A save large enough that loading it builds the tree beside the reader, crowded so that many
// of its bricks overlap earlier ones, with special bricks that fill only some of their cells,
// and cut short in the middle: it loads what planting its bricks one by one plants (the same
// ids in the same tree), and reports the cut with that count.
TEST(BrickSaveList, LargeCutSaveLoadsWhatPlantingOneByOneDoes) {
    bricks::BrickTypes types;
    test::fillSaveCatalogue(types);
    // Two of its eight cells, diagonally apart.
    test::addSpecialType(types, "Corners", 2, 2, 2, {0, 7});
    // The key is the name in lower case and the value is the position in specials, counted from 0.
    types.specialIndex["corners"] = static_cast<unsigned>(types.specials.size() - 1);
    // The fixed seed makes runs repeatable. Other standard libraries may map the same random
    // numbers differently, and compilers may evaluate the arguments of makeBrick in another order,
    // so the counts below are checked as ranges.
    std::mt19937 random(5);
    auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::vector<bricks::Brick> written;
    for (int i = 0; i < 9000; i++) {
        bricks::Brick brick = test::makeBrick(uniform(-40, 40), uniform(0, 20), uniform(-40, 40), uniform(1, 4),
                                              uniform(1, 3), uniform(1, 4), uniform(0, 3));
        if (i % 3 == 0) {
            // A brick's type is the position in specials plus one, since 0 means a basic brick.
            // The newest type therefore has the number specials.size(), and every third brick uses
            // it with its size of 2x2x2.
            brick.type = static_cast<uint16_t>(types.specials.size());
            brick.width = brick.height = brick.length = 2;
        }
        written.push_back(brick);
    }
    // Pointers are taken only once written is full, because a growing vector moves its bricks.
    std::vector<bricks::Brick const*> list;
    for (auto const& brick : written)
        list.push_back(&brick);
    ByteWriter out;
    writeQvlBricks(out, list, &types, nullptr, false, nullptr);
    std::string cut(out.data().data(), out.size() * 3 / 4 + 5);

    test::CatalogueLog log;
    bricks::BrickHolder loaded(nullptr, &types, nullptr);
    int count = loadQvlBricks(loaded, &types, nullptr, std::string_view(cut), "cut.qvl", 0, 0, 0);
    bricks::BrickHolder planted(nullptr, &types, nullptr);
    // This is the reference result: the same cut bytes, with each brick added as it is read and
    // refused bricks simply ignored.
    readQvlBricks(
        std::string_view(cut), &types, nullptr, [&](bricks::Brick& brick) { planted.add(brick); }, nullptr);

    EXPECT_EQ(log.errors, std::vector<std::string>{"cut.qvl ended early, loaded " + std::to_string(count) + " bricks"});
    ASSERT_EQ(count, static_cast<int>(planted.size()));
    // Roughly three quarters of the 9000 bricks survive the cut, so fewer than 4500 planted means
    // that many were refused for overlap.
    EXPECT_GT(count, 1500);
    EXPECT_LT(count, 4500) << "crowded enough to refuse many";
    for (size_t i = 0; i < planted.size(); i++) {
        bricks::Brick const& brick = *loaded.getBricks()[i];
        bricks::Brick const& expected = *planted.getBricks()[i];
        ASSERT_EQ(std::tie(brick.id, brick.x, brick.y, brick.z, brick.type, brick.angle),
                  std::tie(expected.id, expected.x, expected.y, expected.z, expected.type, expected.angle))
            << "list position " << i;
    }
    EXPECT_EQ(describeTree(loaded.getTree().getRoot()), describeTree(planted.getTree().getRoot()));
}

// A save whose writing fails partway (the disk full, say) keeps the old file byte for byte,
// leaves nothing beside it, and is reported as a failure, never "Saved".
// A header may state any count: the room made for the load is bounded by the bytes that follow
// (a stated four billion bricks must not ask for gigabytes, nor fail to load the three there).
TEST(BrickSaveList, StatedCountIsCappedByTheBytesLeft) {
    Store source;
    for (int i = 0; i < 3; i++)
        ASSERT_NE(source.holder->add(test::makeBrick(i * 4, 0, 0, 2, 3, 2)), nullptr);
    std::vector<bricks::Brick const*> list;
    for (auto const& brick : source.holder->getBricks())
        list.push_back(brick.get());
    ByteWriter writer;
    writeQvlBricks(writer, list, &source.types, nullptr, true, nullptr);
    std::string bytes = writer.take();
    ByteReader header(bytes);
    uint32_t version = 0;
    QvlSaveInfo info;
    ASSERT_TRUE(readHeader(header, version, info));
    ASSERT_EQ(info.brickCount, 3u);
    // readHeader stops right behind the brick count, so the count is the last four bytes consumed.
    // With 160 bytes in all and 90 remaining, it would start at 160 - 90 - 4 = 66.
    size_t const countAt = bytes.size() - header.remaining() - 4;
    // Four 0xff bytes read as 4294967295 in either byte order.
    for (int i = 0; i < 4; i++)
        bytes[countAt + size_t(i)] = '\xff';

    Store target;
    test::CatalogueLog log;
    EXPECT_EQ(loadQvlBricks(*target.holder, &target.types, nullptr, std::string_view(bytes), "big.qvl", 0, 0, 0), 3);
    EXPECT_EQ(target.holder->getBricks().size(), 3u);
    // Capacity shows the room that was reserved, which the size alone would hide.
    EXPECT_LT(target.holder->getBricks().capacity(), 1000u);
}

TEST(BrickSaveList, FailedWriteKeepsTheOldSave) {
    test::TempDir folder;
    test::ScopedCurrentPath here(folder.path());
    Store store;
    // At 29 bytes for a plain record, eight bricks need at least 232 bytes, well past the limit of
    // 64 set below.
    for (int i = 0; i < 8; i++)
        store.holder->add(test::makeBrick(4 * i, 0, 0));
    fs::create_directories("Saves");
    test::writeFile("Saves/old.qvl", "old bytes");
    test::CatalogueLog log;
    {
        // The limit lasts only for this block, so the save at the end of the test can succeed.
        test::FileSizeLimit limit(64);
        EXPECT_FALSE(saveQvlBuild(*store.holder, &store.types, nullptr, "Saves/old.qvl", false, nullptr));
    }
    EXPECT_EQ(test::readFile("Saves/old.qvl"), "old bytes");
    // A leftover temporary file would show up here as a second entry.
    EXPECT_EQ(test::folderEntries("Saves"), std::vector<std::string>{"old.qvl"});
    EXPECT_TRUE(log.infos.empty());
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors[0].rfind("Error while writing Saves/old.qvl", 0), 0u);
    // The same save without the limit is larger than it, so the limit cut it short.
    EXPECT_TRUE(saveQvlBuild(*store.holder, &store.types, nullptr, "Saves/old.qvl", false, nullptr));
    EXPECT_GT(fs::file_size("Saves/old.qvl"), 64u);
}

// Here the writing itself succeeds and the last step fails, since a file cannot be renamed over a
// directory.
TEST(BrickSaveList, FailedWriteOverADirectory) {
    test::TempDir folder;
    test::ScopedCurrentPath here(folder.path());
    Store store;
    store.holder->add(test::makeBrick(0, 0, 0));
    fs::create_directories("Saves/taken.qvl/inside");
    test::CatalogueLog log;
    EXPECT_FALSE(saveQvlBuild(*store.holder, &store.types, nullptr, "Saves/taken.qvl", false, nullptr));
    EXPECT_TRUE(fs::is_directory("Saves/taken.qvl/inside"));
    EXPECT_EQ(test::folderEntries("Saves"), std::vector<std::string>{"taken.qvl"}); // the written copy is gone
    EXPECT_TRUE(log.infos.empty());
    EXPECT_EQ(log.errors.size(), 1u);
}

TEST(BrickSaveList, ThumbnailReplacesOnlyThePicture) {
    // Version 5 has no info block and so no place for a picture; the call must refuse and leave
    // the string as it was.
    std::string version5 = test::readFile(test::ourDataDir() / "saves" / "version5.qvl");
    std::string copy = version5;
    EXPECT_FALSE(setQvlSaveThumbnail(copy, "jpeg"));
    EXPECT_EQ(copy, version5);

    std::string save = test::readFile(test::ourDataDir() / "saves" / "mixed_v6.qvl");
    std::string changed = save;
    ASSERT_TRUE(setQvlSaveThumbnail(changed, "a new picture"));
    // The old picture has 4 bytes and the new one 13, so the save grows by 9 and nothing else
    // changes size.
    EXPECT_EQ(changed.size(), save.size() - 4 + 13);
    QvlSaveInfo info;
    std::istringstream in(changed);
    ASSERT_TRUE(readQvlSaveInfo(in, info));
    EXPECT_EQ(info.picture, "a new picture");
    EXPECT_EQ(info.name, "Mixed");
    EXPECT_EQ(info.brickCount, 2u);
    // The end of the file lies behind the picture and has to move along unchanged.
    EXPECT_EQ(changed.substr(changed.size() - 150), save.substr(save.size() - 150));
    EXPECT_FALSE(setQvlSaveThumbnail(changed, std::string(maxSavePictureBytes + 1, 'x')));
}

TEST(BrickSaveList, ListsSaves) {
    test::TempDir folder;
    test::ScopedCurrentPath here(folder.path());
    EXPECT_TRUE(listBrickSaves(true).empty()) << "no Saves folder";
    // A directory with a save's name must not be listed.
    fs::create_directories("Saves/old.qvl");
    std::string one = test::readFile(test::ourDataDir() / "saves" / "one_brick_v6.qvl");
    test::writeFile("Saves/b.qvl", one);
    test::writeFile("Saves/A.QVL", test::readFile(test::ourDataDir() / "saves" / "mixed_v6.qvl"));
    test::writeFile("Saves/notes.txt", "x");
    test::writeFile("Saves/broken.qvl", "xx");
    std::string early, late;
    for (int i = 0; i < 149; i++)
        early += "line\n";
    late = early + std::string(51, '\n');
    test::writeFile("Saves/early.bls", early + "Linecount 12\n");
    test::writeFile("Saves/late.bls", late + "Linecount 12\n");
    // Time 0 in the info block: the file's time stands in.
    ByteWriter untimed;
    writeQvlBricks(untimed, {}, nullptr, nullptr, false, nullptr);
    test::writeFile("Saves/c.qvl", untimed.data());

    auto listings = listBrickSaves(false);
    std::vector<std::string> names;
    for (auto const& listing : listings)
        names.push_back(listing.fileName);
    // Left out are the directory, the text file, the two-byte save and late.bls. The extension
    // counts in upper case too.
    EXPECT_EQ(names, (std::vector<std::string>{"A.QVL", "b.qvl", "c.qvl", "early.bls"}));
    // This stops the test before the indexing below could run past the end.
    ASSERT_EQ(listings.size(), 4u);
    // Passing false leaves pictures out, although this save has one; the last check asks for it
    // with true and gets its 4 bytes.
    EXPECT_TRUE(listings[0].info.picture.empty());
    EXPECT_EQ(listings[0].info.name, "Mixed");
    EXPECT_EQ(listings[1].info.time, 1700000000u);
    EXPECT_GT(listings[2].info.time, 1700000000u);
    EXPECT_TRUE(listings[3].blockland);
    EXPECT_EQ(listings[3].info.brickCount, 12u);
    EXPECT_EQ(listBrickSaves(true)[0].info.picture.size(), 4u);
}

} // namespace
} // namespace qvl::saves
