// The item, static object and rope records fuzzer's seed corpus (and whatever it found) as
// plain regression cases: every file goes through the client's readers, which must neither
// crash nor overread.
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "../../fuzz/SimRecordStream.h"
#include "DynamicTestSupport.h"
#include "support/LogCapture.h"

namespace qvl::simulation {
namespace {

namespace fs = std::filesystem;

using SimRecordCorpus = test::DynamicFixture;

TEST_F(SimRecordCorpus, EveryFileReadsWithoutFault) {
    // Records that the seeds are known to hold in full before their stream ends.
    std::map<std::string, size_t> const expected = {
        {"item_then_packets", 3}, {"static_plain_and_update", 2}, {"static_coloured", 1},
        {"static_truncated", 0},  {"rope_and_updates", 2},        {"rope_on_item", 2},
        {"rope_not_finite", 0},   {"packet32_unknown_item", 1},
    };
    size_t files = 0;
    for (auto const& entry : fs::directory_iterator(qvl::test::sourceDir() / "fuzz" / "corpus" / "sim_records")) {
        if (!entry.is_regular_file())
            continue;
        files++;
        qvl::test::LogCapture log;
        std::string bytes = qvl::test::readFile(entry.path());
        fuzz::SimRecordHolders holders;
        ByteReader reader(bytes);
        size_t records = fuzz::readSimRecordStream(reader, clientTypes, holders);
        EXPECT_LE(reader.position(), bytes.size());
        auto known = expected.find(entry.path().filename().string());
        if (known != expected.end()) {
            EXPECT_EQ(records, known->second) << entry.path() << log.dump();
        }
    }
    EXPECT_GE(files, expected.size());
}

TEST_F(SimRecordCorpus, SeedsApplyTheirState) {
    std::string bytes = qvl::test::readFile(qvl::test::sourceDir() / "fuzz/corpus/sim_records/item_then_packets");
    fuzz::SimRecordHolders holders;
    ByteReader reader(bytes);
    ASSERT_EQ(fuzz::readSimRecordStream(reader, clientTypes, holders), 3u);
    auto item = std::dynamic_pointer_cast<Item>(holders.dynamics.find(2));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isDisplay);
    EXPECT_TRUE(item->isInWorld());
    EXPECT_EQ(item->oneShotCounter, 0); // the last packet 32 counts 0 again

    bytes = qvl::test::readFile(qvl::test::sourceDir() / "fuzz/corpus/sim_records/rope_on_item");
    fuzz::SimRecordHolders ropeHolders;
    ByteReader ropeReader(bytes);
    ASSERT_EQ(fuzz::readSimRecordStream(ropeReader, clientTypes, ropeHolders), 2u);
    auto rope = ropeHolders.ropes.find(1);
    ASSERT_NE(rope, nullptr);
    EXPECT_NE(rope->ends[1].dynamic.lock(), nullptr);
    EXPECT_NE(rope->constraint, nullptr);
}

} // namespace
} // namespace qvl::simulation
