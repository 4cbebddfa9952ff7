/*
 * Follows the client's content store from a server's list of offers to files it can use. Offers
 * are collected and compared with what is on disk; a matching copy under Downloads/ gets a
 * redirect, and what matches nowhere goes to the missing list. Chosen missing files are queued,
 * filled piece by piece and written under Downloads/, after which contentPath() leads to the new
 * copy. The store is one object shared by the whole process, so the tests clear it around their
 * work, and the disk tests run inside a temporary folder.
 */
#include "content/ContentFiles.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/HeapWatch.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::content {
namespace {

// The checksum offers carry, as zlib computes it from a start value of 0. Rows that give a plain 1
// instead don't depend on the file's bytes.
uint32_t crcOf(std::string const& bytes) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<Bytef const*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A temporary game folder as the working folder and the process's content store emptied, before
// and after.
class ContentFilesFolder : public ::testing::Test {
protected:
    void SetUp() override { contentFiles().clear(); }
    void TearDown() override { contentFiles().clear(); }

    // Declared before inFolder, whose initializer needs its path. Members are destroyed in
    // reverse, so inFolder goes before the folder does, and TearDown() has cleared the store
    // before either.
    test::TempDir folder;
    test::ScopedCurrentPath inFolder{folder.path()};
    // A reference to the shared store, not a copy: contentPath() must see the redirects made
    // through it.
    ContentFiles& files = contentFiles();
};

TEST(ContentPaths, NormalFormAndRedirects) {
    struct Case {
        char const* path;
        char const* normal;
    } const normalForms[] = {
        {"Add-ons//Car/./wheel.png", "Add-ons/Car/wheel.png"},
        {"Add-ons/Car/../Boat/horn.ogg", "Add-ons/Boat/horn.ogg"},
        {"a/..", "."},
        {"../x", "../x"},
        {"a/b/", "a/b/"},
        {"./Add-ons//x.png", "Add-ons/x.png"},
        {"", ""},
    };
    // A ".." removes the folder before it, but stays when there is none to remove, as in ../x. A
    // trailing slash survives, which the folder lookups below rely on.
    for (Case const& c : normalForms)
        EXPECT_EQ(normalizeContentPath(c.path), c.normal) << c.path;

    ContentFiles& files = contentFiles();
    files.clear();
    EXPECT_EQ(contentPath(""), "");
    EXPECT_EQ(contentPath("./Add-ons//x.png"), "Add-ons/x.png");
    EXPECT_EQ(contentPath("a/.."), ".");

    // Redirects are held per file: horn.ogg in the same folder keeps its own path. Lookups
    // normalize first, so Add-ons/Car/./wheel.png still finds this entry.
    files.redirect("Add-ons/Car/wheel.png");
    files.redirect("top.png");
    Case const redirected[] = {
        {"Add-ons/Car/./wheel.png", "Downloads/Add-ons/Car/wheel.png"},
        {"add-ons/car/wheel.png", "add-ons/car/wheel.png"}, // keys are case-sensitive
        {"top.png", "Downloads/top.png"},
        {"Add-ons/Car/horn.ogg", "Add-ons/Car/horn.ogg"},
    };
    for (Case const& c : redirected) {
        EXPECT_EQ(contentPath(c.path), c.normal) << c.path;
        EXPECT_EQ(files.resolve(c.path), c.normal) << c.path;
    }
    // A folder is redirected once a file in it has been. The key ends in a slash, so the same name
    // without one is left alone.
    EXPECT_EQ(files.resolveFolder("Add-ons/Car/"), "Downloads/Add-ons/Car/");
    EXPECT_EQ(contentFolder("Add-ons//Car/"), "Downloads/Add-ons/Car/");
    EXPECT_EQ(files.resolveFolder("Add-ons/Car"), "Add-ons/Car");
    // A file without a folder records none.
    EXPECT_EQ(files.downloadedFolders, (std::set<std::string>{"Add-ons/Car/"}));

    // Clearing must forget the folders as well as the files, or folder lookups would still lead to
    // Downloads/.
    files.clear();
    EXPECT_EQ(contentPath("Add-ons/Car/wheel.png"), "Add-ons/Car/wheel.png");
    EXPECT_EQ(contentPath("top.png"), "top.png");
    EXPECT_EQ(files.resolveFolder("Add-ons/Car/"), "Add-ons/Car/");
}

TEST_F(ContentFilesFolder, OffersAreCappedAndCheckedForSense) {
    files.startList(5000);
    files.startList(3); // later list packets repeat the total and change nothing
    EXPECT_EQ(files.expectedCount, 4096u);

    struct Case {
        // The fields are id, path, kind, size and checksum. 67108864 bytes is the largest size
        // taken; one more is refused. The kind is judged before the path, so ../x is reported for
        // its kind. It must also agree with the extension, and a.exe is refused although its 0
        // agrees.
        ContentFile offer;
        char const* message; // empty when accepted
    } const cases[] = {
        {{0, "a.png", 3, 10, 1}, ""},
        {{1, "big.png", 3, 67108864, 1}, ""},
        {{2, "empty.png", 3, 0, 1}, "Server offered a file with a bad path or size: empty.png"},
        {{3, "huge.png", 3, 67108865, 1}, "Server offered a file with a bad path or size: huge.png"},
        {{4, "../x.png", 3, 10, 1}, "Server offered a file with a bad path or size: ../x.png"},
        {{5, "/x.png", 3, 10, 1}, "Server offered a file with a bad path or size: /x.png"},
        {{6, "../x", 3, 10, 1}, "Server offered a kind of file clients don't take: ../x"},
        {{7, "a.png", 1, 10, 1}, "Server offered a kind of file clients don't take: a.png"},
        {{8, "a.exe", 0, 10, 1}, "Server offered a kind of file clients don't take: a.exe"},
    };
    for (Case const& c : cases) {
        test::LogCapture log;
        size_t before = files.offers.size();
        files.addOffer(c.offer);
        // A refused offer still takes a place in the list, blanked to an empty path, kind 0 and
        // size 0, so the list grows by one whether or not the offer was good.
        ASSERT_EQ(files.offers.size(), before + 1) << c.offer.path;
        ContentFile const& kept = files.offers.back();
        if (*c.message) {
            EXPECT_EQ(log.errors(), std::vector<std::string>{c.message});
            EXPECT_EQ(kept.path, "");
            EXPECT_EQ(kept.kind, 0);
            EXPECT_EQ(kept.size, 0u);
        } else {
            EXPECT_TRUE(log.errors().empty()) << log.dump();
            EXPECT_EQ(kept.path, c.offer.path);
        }
    }
    while (files.offers.size() < 4096)
        files.addOffer({9, "b.png", 3, 1, 1});
    // The list is full at 4096, so this offer is dropped instead of being added.
    files.addOffer({10, "c.png", 3, 1, 1});
    EXPECT_EQ(files.offers.size(), 4096u);
}

TEST_F(ContentFilesFolder, CheckListComparesSizeAndChecksum) {
    test::writeFile(folder / "Add-ons/Car/same.png", "same bytes");
    test::writeFile(folder / "Add-ons/Car/edited.png", "the host's own edit");
    test::writeFile(folder / "Downloads/Add-ons/Car/edited.png", "the server's copy");
    test::writeFile(folder / "Add-ons/Car/stale.png", "local");
    test::writeFile(folder / "Downloads/Add-ons/Car/stale.png", "stale copy");
    std::string const server = "the server's copy";
    files.startList(4);
    files.addOffer({0, "Add-ons/Car/same.png", 3, 10, crcOf("same bytes")});
    files.addOffer({1, "Add-ons/Car/./edited.png", 3, uint32_t(server.size()), crcOf(server)});
    // "local" and "fresh" are both 5 bytes long, so only the checksum shows that the local file
    // differs. The copy in Downloads/ differs too, which makes the file missing.
    files.addOffer({2, "Add-ons/Car/stale.png", 3, 5, crcOf("fresh")});
    files.addOffer({3, "Add-ons/Car/absent.png", 3, 5, crcOf("fresh")});
    ASSERT_TRUE(files.listComplete());

    EXPECT_TRUE(files.checkList());
    ASSERT_EQ(files.missing.size(), 2u);
    EXPECT_EQ(files.missing[0].id, 2);
    EXPECT_EQ(files.missing[1].id, 3);
    EXPECT_EQ(contentPath("Add-ons/Car/same.png"), "Add-ons/Car/same.png");
    EXPECT_EQ(contentPath("Add-ons/Car/edited.png"), "Downloads/Add-ons/Car/edited.png");
    // Only edited.png is redirected. The stale copy exists in Downloads/ but doesn't match its
    // offer, so it must not be used.
    EXPECT_EQ(files.redirects.size(), 1u);
    // Two files are still missing, so the list isn't settled until a download is begun for the
    // chosen ones.
    EXPECT_FALSE(files.settled);

    // The second answer is the first, whatever became of the files.
    std::filesystem::remove_all(folder / "Add-ons");
    std::filesystem::remove_all(folder / "Downloads");
    // With both folders gone, a fresh look at the disk would find all 4 files missing; the kept
    // answer still has 2.
    EXPECT_TRUE(files.checkList());
    EXPECT_EQ(files.missing.size(), 2u);

    // Only the matching copy: nothing missing, settled, and the redirect is news once.
    files.clear();
    test::writeFile(folder / "Downloads/a.png", server);
    files.startList(1);
    files.addOffer({0, "a.png", 3, uint32_t(server.size()), crcOf(server)});
    EXPECT_FALSE(files.checkList());
    EXPECT_TRUE(files.settled);
    EXPECT_TRUE(files.downloadPending());
    // Taking the news resets it, so the second call returns false and nothing is pending any more.
    EXPECT_TRUE(files.takeDownloadsFinished());
    EXPECT_FALSE(files.takeDownloadsFinished());
    EXPECT_FALSE(files.downloadPending());
}

TEST_F(ContentFilesFolder, DownloadBookkeeping) {
    {
        test::LogCapture log;
        // Choosing nothing settles the list at once: progress is full, nothing is logged and there
        // is no finish to take.
        files.beginDownload({});
        EXPECT_TRUE(log.lines.empty()) << log.dump();
        EXPECT_TRUE(files.settled);
        EXPECT_FLOAT_EQ(files.getProgress(), 1.0f);
        EXPECT_FALSE(files.downloadPending());
    }
    std::string const bytes = "ten bytes!";
    // Filled by hand, without an offer list or checkList(), as beginDownload() looks ids up here.
    files.missing = {{3, "Add-ons/A/a.png", 3, 1048576, 1},
                     {5, "Add-ons/A/b.ogg", 1, 524288, 2},
                     {7, "Add-ons/A/c.png", 3, uint32_t(bytes.size()), crcOf(bytes)}};
    {
        test::LogCapture log;
        // 99 isn't missing and the second 3 is a repeat, so both are dropped. The total is 1048576
        // + 524288 = 1572864 bytes, shown as 1.5 Mb.
        files.beginDownload({3, 5, 99, 3});
        EXPECT_EQ(log.texts('i'), std::vector<std::string>{"Downloading 2 files (1.5 Mb) from the server"});
        EXPECT_EQ(files.queue, (std::vector<uint16_t>{3, 5}));
        EXPECT_EQ(files.totalBytes, 1572864u);
    }
    // A new download replaces the queued one: progress and the final count below are measured
    // against these 10 bytes alone.
    files.beginDownload({7});
    EXPECT_TRUE(files.downloadPending());
    EXPECT_FALSE(files.takeDownloadsFinished());
    EXPECT_FLOAT_EQ(files.getProgress(), 0.0f);
    {
        test::LogCapture log;
        // The arguments are id, full size, offset, bytes and their count. After 4 of 10 bytes
        // progress is 0.4.
        files.takeChunk(7, 10, 0, reinterpret_cast<unsigned char const*>(bytes.data()), 4);
        EXPECT_FLOAT_EQ(files.getProgress(), 0.4f);
        // The last 6 bytes complete the file. Writing it, redirecting its path and logging the
        // summary all happen within this call, so the checks below need no waiting.
        files.takeChunk(7, 10, 4, reinterpret_cast<unsigned char const*>(bytes.data()) + 4, 6);
        EXPECT_EQ(test::readFile(folder / "Downloads/Add-ons/A/c.png"), bytes);
        EXPECT_EQ(contentPath("Add-ons/A/c.png"), "Downloads/Add-ons/A/c.png");
        ASSERT_EQ(log.texts('i').size(), 1u) << log.dump();
        EXPECT_EQ(log.texts('i')[0].rfind("Downloaded 1 of 1 files (10 Bytes) in ", 0), 0u) << log.dump();
    }
    EXPECT_TRUE(files.downloadPending()); // waits to be taken
    EXPECT_TRUE(files.takeDownloadsFinished());
    EXPECT_FALSE(files.takeDownloadsFinished());
    EXPECT_FALSE(files.downloadPending());
}

// A hostile server's announced sizes reserve nothing: the first piece of no bytes of each of
// 4096 offers of 64 MiB would otherwise ask for 256 GiB.
TEST_F(ContentFilesFolder, AnnouncedSizesReserveNothing) {
    for (uint16_t id = 0; id < 4096; id++)
        files.missing.push_back({id, "Add-ons/Big/" + std::to_string(id) + ".png", 3, 67108864, 1});
    std::vector<uint16_t> ids;
    for (uint16_t id = 0; id < 4096; id++)
        ids.push_back(id);
    // Begun before the heap watch starts, so that the memory for the queue and the 4096 entries
    // isn't counted.
    files.beginDownload(ids);
    ASSERT_EQ(files.incoming.size(), 4096u);
    long long allocated = 0;
    {
        test::HeapWatch watch;
        for (uint16_t id = 0; id < 4096; id++)
            files.takeChunk(id, 67108864, 0, nullptr, 0);
        allocated = watch.allocated();
    }
    // The limit of 1 MiB over 4096 calls leaves about 256 bytes for each, far below one announced
    // file.
    EXPECT_LT(allocated, 1 << 20);
    // An empty piece neither completes nor drops a file: all of them are still awaited.
    EXPECT_EQ(files.incoming.size(), 4096u);
}

} // namespace
} // namespace qvl::content
