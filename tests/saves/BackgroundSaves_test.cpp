// Saves written on their own thread: the same bytes as a save written at once, of the bricks as
// they were when it was asked for, failures reported with the old file kept, and the results
// handed over only on the main thread's call.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bricks/BrickAttachments.h"
#include "bricks/BrickHolder.h"
#include "bricks/CatalogueLog.h"
#include "saves/BackgroundSaves.h"
#include "saves/BrickSaveList.h"
#include "saves/SaveTestCatalogue.h"
#include "support/TestSupport.h"

namespace qvl::saves {
namespace {

namespace fs = std::filesystem;

// A store holding every kind of brick the format writes: basic and special bricks, prints,
// names and lights, with owners.
struct Build {
    bricks::BrickTypes types;
    bricks::PrintTypes prints;
    std::unique_ptr<bricks::BrickHolder> holder;
    Build() {
        test::fillSaveCatalogue(types);
        test::fillSavePrints(prints);
        holder = std::make_unique<bricks::BrickHolder>(nullptr, &types, nullptr);
    }
    // `count` bricks in a row along x from `first`.
    void add(int first, int count) {
        for (int i = first; i < first + count; i++) {
            bricks::Brick brick = test::makeBrick(i * 2, 0, 0, 2, 3, 2, i % 4);
            brick.type = i % 3 == 0 ? 1 : 0;
            brick.print = i % 4 == 0 ? 2 : 0;
            brick.color = {uint8_t(i), uint8_t(i >> 8), 7, 255};
            brick.owner = i % 5;
            if (i % 5 == 0)
                brick.name() = "brick" + std::to_string(i);
            if (i % 7 == 0) {
                brick.attachments() = std::make_shared<bricks::BrickAttachments>();
                brick.attachments()->hasLight = true;
                brick.attachments()->brightness = float(i % 10);
            }
            ASSERT_NE(holder->add(brick), nullptr) << i;
        }
    }
    // What saveQvlBuild writes of the store now.
    std::string writtenAtOnce(bool omitOwnership, QvlSaveInfo const& info) {
        EXPECT_TRUE(saveQvlBuild(*holder, &types, &prints, "Saves/atonce.qvl", omitOwnership, &info));
        return test::readFile("Saves/atonce.qvl");
    }
};

std::vector<BackgroundSaves::Finished> writeAndDeliver(BackgroundSaves& saves,
                                                       std::vector<BackgroundSaves::Finished>& done) {
    saves.waitUntilWritten();
    EXPECT_TRUE(done.empty()) << "handed over before the main thread asked";
    saves.deliverFinished();
    return std::exchange(done, {});
}

TEST(BackgroundSaves, WriteWhatASaveAtOnceWritesOfTheBricksAsTheyWereWhenAsked) {
    test::TempDir folder;
    test::ScopedCurrentPath here(folder.path());
    Build build;
    build.add(0, 300);
    QvlSaveInfo info;
    info.name = "Castle";
    info.time = 1700000000;
    test::CatalogueLog log;
    BackgroundSaves saves;
    std::vector<BackgroundSaves::Finished> done;
    auto collect = [&](BackgroundSaves::Finished const& finished) { done.push_back(finished); };

    // The room the first save leaves takes the later ones: fewer bricks, then more than it holds.
    struct Round {
        int removeFirst;
        int addMore;
        bool omitOwnership;
    } const rounds[] = {{0, 0, false}, {100, 0, true}, {0, 400, false}};
    int next = 300;
    for (Round const& round : rounds) {
        for (int i = 0; i < round.removeFirst; i++)
            build.holder->remove(build.holder->getBricks().front().get(), false);
        build.add(next, round.addMore);
        next += round.addMore;
        std::string const expected = build.writtenAtOnce(round.omitOwnership, info);
        size_t const count = build.holder->size();
        uint64_t const changes = build.holder->changeCount();

        saves.save(*build.holder, &build.types, &build.prints, "Saves/later.qvl", round.omitOwnership, info, collect);
        // The world goes on while the file is written; none of this reaches it.
        build.holder->setColor(build.holder->getBricks().back().get(), {1, 2, 3, 4});
        build.holder->setName(build.holder->getBricks().front().get(), "renamed");
        build.holder->remove(build.holder->getBricks()[count / 2].get(), false);
        build.add(next++, 1);

        log.infos.clear();
        auto finished = writeAndDeliver(saves, done);
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_TRUE(finished[0].written) << finished[0].problem;
        EXPECT_EQ(finished[0].bricks, count);
        EXPECT_EQ(finished[0].changeCount, changes);
        EXPECT_EQ(test::readFile("Saves/later.qvl"), expected) << count;
        EXPECT_EQ(log.infos, std::vector<std::string>{"Saved " + std::to_string(count) + " bricks to Saves/later.qvl"});
    }
    EXPECT_EQ(saves.undelivered(), 0u);
}

// Saves asked for one after another are written and handed over in that order, so the newest
// bricks are the ones the file keeps.
TEST(BackgroundSaves, LaterSavesOfTheSameFileWin) {
    test::TempDir folder;
    test::ScopedCurrentPath here(folder.path());
    Build build;
    build.add(0, 50);
    test::CatalogueLog log;
    BackgroundSaves saves;
    std::vector<size_t> order;
    for (int round = 0; round < 3; round++) {
        build.add(50 + round * 10, 10);
        saves.save(*build.holder, &build.types, &build.prints, "Saves/same.qvl", true, {},
                   [&](BackgroundSaves::Finished const& finished) { order.push_back(finished.bricks); });
    }
    std::string const expected = build.writtenAtOnce(true, {});
    saves.waitUntilWritten();
    saves.deliverFinished();
    EXPECT_EQ(order, (std::vector<size_t>{60, 70, 80}));
    EXPECT_EQ(test::readFile("Saves/same.qvl"), expected);
}

// A write that fails (here a file-size limit, as a full disk does) is handed over as failed with
// its reason and logged as an error; the old file stays and no temporary file is left.
TEST(BackgroundSaves, AFailedSaveKeepsTheOldFileAndSaysWhy) {
    test::TempDir folder;
    test::ScopedCurrentPath here(folder.path());
    Build build;
    build.add(0, 40);
    fs::create_directories("Saves");
    test::writeFile("Saves/old.qvl", "old bytes");
    test::CatalogueLog log;
    BackgroundSaves saves;
    std::vector<BackgroundSaves::Finished> done;
    {
        test::FileSizeLimit limit(64);
        saves.save(*build.holder, &build.types, &build.prints, "Saves/old.qvl", true, {},
                   [&](BackgroundSaves::Finished const& finished) { done.push_back(finished); });
        saves.waitUntilWritten();
    }
    saves.deliverFinished();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done[0].written);
    EXPECT_NE(done[0].problem.find("could not write"), std::string::npos) << done[0].problem;
    EXPECT_EQ(test::readFile("Saves/old.qvl"), "old bytes");
    EXPECT_EQ(test::folderEntries("Saves"), std::vector<std::string>{"old.qvl"});
    EXPECT_TRUE(log.infos.empty());
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors[0].rfind("Error while writing Saves/old.qvl: could not write", 0), 0u) << log.errors[0];
}

// For a big build whose bricks changed since the last save the room for the next copies is made
// ahead on the save thread, and a save into it writes the same file. Once a save written holds
// every change, the room goes (after a short while, here a tenth of a second), and comes back
// with the next change; a build that is not changed after the first look keeps none.
TEST(BackgroundSaves, RoomIsKeptAheadOnlyWhileASaveOfABigBuildIsDue) {
    test::TempDir folder;
    test::ScopedCurrentPath here(folder.path());
    bricks::BrickHolder holder(nullptr, nullptr, nullptr);
    {
        bricks::BrickHolder::BulkLoad load(holder, 100000);
        for (int i = 0; i < 100000; i++) {
            bricks::Brick brick = test::makeBrick(i % 400, 0, i / 400);
            brick.color = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), 255};
            ASSERT_NE(holder.add(brick), nullptr);
        }
    }
    test::CatalogueLog log;
    BackgroundSaves saves(std::chrono::milliseconds(100));
    saves.expect(holder.size(), holder.changeCount());
    saves.expect(holder.size(), holder.changeCount());
    EXPECT_EQ(saves.roomKept(), 0u);

    ASSERT_NE(holder.add(test::makeBrick(0, 10, 0)), nullptr);
    saves.expect(holder.size(), holder.changeCount());
    EXPECT_TRUE(test::waitUntil([&] { return saves.roomKept() >= holder.size(); }));
    ASSERT_TRUE(saveQvlBuild(holder, nullptr, nullptr, "Saves/atonce.qvl", true, nullptr));
    saves.save(holder, nullptr, nullptr, "Saves/later.qvl", true, {}, {});
    saves.waitUntilWritten();
    saves.deliverFinished();
    EXPECT_EQ(test::readFile("Saves/later.qvl"), test::readFile("Saves/atonce.qvl"));
    EXPECT_TRUE(test::waitUntil([&] { return saves.roomKept() == 0; }, std::chrono::seconds(10))) << saves.roomKept();

    ASSERT_NE(holder.add(test::makeBrick(4, 10, 0)), nullptr);
    saves.expect(holder.size(), holder.changeCount());
    EXPECT_TRUE(test::waitUntil([&] { return saves.roomKept() >= holder.size(); }));
}

} // namespace
} // namespace qvl::saves
