// The content packet fuzzer's seed corpus (and whatever it found) as a plain regression test:
// every file is applied to the fuzzer's download under way and leaves the state its row names.
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "../../fuzz/ContentPacketWorld.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::client {
namespace {

namespace fs = std::filesystem;

TEST(ContentPacketCorpus, EveryFileLeavesItsState) {
    struct State {
        bool written;   // the 16-byte file was checked and written under "Downloads/"
        bool wantsMore; // a piece asked for the next batch
        bool ticket;    // a transfer ticket is held
    };
    std::map<std::string, State> const expected = {
        {"small_file_whole", {true, false, false}},     {"small_file_in_two", {true, true, false}},
        {"small_file_bad_crc", {false, false, false}},  {"repeated_piece", {false, false, false}},
        {"zero_pieces_large", {false, true, false}},    {"piece_past_size", {false, false, false}},
        {"unknown_id_asks_more", {false, true, false}}, {"list_and_ticket", {false, false, true}},
        {"short_packets", {false, false, false}},
    };
    test::TempDir folder;
    test::ScopedCurrentPath cwd(folder.path());
    fuzz::ContentPacketWorld world;
    test::LogCapture quiet;
    size_t files = 0;
    for (auto const& entry : fs::directory_iterator(test::sourceDir() / "fuzz/corpus/content_packets")) {
        std::string name = entry.path().filename().string();
        std::string bytes = test::readFile(entry.path());
        auto row = expected.find(name);
        ASSERT_NE(row, expected.end()) << name << " needs its state in the table";
        world.apply(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size());
        fs::path copy = folder / "Downloads/Add-ons/Fuzz/small.png";
        EXPECT_EQ(fs::exists(copy), row->second.written) << name;
        if (row->second.written) {
            EXPECT_EQ(test::readFile(copy), fuzz::ContentPacketWorld::smallFile) << name;
        }
        EXPECT_EQ(world.files.wantsMore, row->second.wantsMore) << name;
        EXPECT_EQ(!world.files.ticket.empty(), row->second.ticket) << name;
        EXPECT_EQ(world.files.offers.size(), 3u) << name; // a list past the announced total is dropped
        files++;
    }
    EXPECT_EQ(files, expected.size());
}

} // namespace
} // namespace qvl::client
