// The item, static object and rope records fuzzer's seed corpus (and whatever it found) as
// plain regression cases: every file goes through the client's readers and gives the records
// it must.
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "../../fuzz/DynamicRecordStream.h"
#include "../../fuzz/SimRecordStream.h"
#include "DynamicTestSupport.h"
#include "support/LogCapture.h"

namespace qvl::simulation {
namespace {

namespace fs = std::filesystem;

// The fuzz target's own type: a real model with animations, mountable as a part.
class SimRecordCorpus : public test::DynamicFixture {
protected:
    SimRecordCorpus() {
        qvl::test::ScopedCurrentPath data(qvl::test::ourDataDir());
        streamTypes = fuzz::makeRecordStreamTypes();
    }
    std::vector<std::shared_ptr<DynamicType>> streamTypes;
};

// What each corpus file must give: the records read before its stream ends, and whether the
// whole file was read or a record was refused. A file found by the fuzzer joins the table with
// what it must give.
struct CorpusOutcome {
    size_t records;
    bool whole;
};

TEST_F(SimRecordCorpus, EveryFileGivesItsRecords) {
    ASSERT_FALSE(streamTypes.empty());
    std::map<std::string, CorpusOutcome> const expected = {
        {"item_then_packets", {3, true}},
        {"static_plain_and_update", {2, true}},
        {"static_coloured", {1, true}},
        {"static_truncated", {0, false}},
        {"rope_and_updates", {2, true}},
        {"rope_on_item", {2, true}},
        {"rope_not_finite", {0, false}},
        {"packet32_unknown_item", {1, true}}, // read, for an item that does not exist
    };
    size_t files = 0;
    for (auto const& entry : fs::directory_iterator(qvl::test::sourceDir() / "fuzz" / "corpus" / "sim_records")) {
        if (!entry.is_regular_file())
            continue;
        files++;
        std::string name = entry.path().filename().string();
        qvl::test::LogCapture log;
        std::string bytes = qvl::test::readFile(entry.path());
        fuzz::SimRecordHolders holders;
        ByteReader reader(bytes);
        size_t records = fuzz::readSimRecordStream(reader, streamTypes, holders);
        auto known = expected.find(name);
        if (known == expected.end()) {
            ADD_FAILURE() << name << " gives " << records << " records, " << (reader.ok() && reader.atEnd() ? "whole" : "refused")
                          << ": add it to the table";
            continue;
        }
        EXPECT_EQ(records, known->second.records) << name << log.dump();
        EXPECT_EQ(reader.ok() && reader.atEnd(), known->second.whole) << name << log.dump();
    }
    EXPECT_EQ(files, expected.size());
}

TEST_F(SimRecordCorpus, SeedsApplyTheirState) {
    std::string bytes = qvl::test::readFile(qvl::test::sourceDir() / "fuzz/corpus/sim_records/item_then_packets");
    fuzz::SimRecordHolders holders;
    ByteReader reader(bytes);
    ASSERT_EQ(fuzz::readSimRecordStream(reader, streamTypes, holders), 3u);
    auto item = std::dynamic_pointer_cast<Item>(holders.dynamics.find(2));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isDisplay);
    EXPECT_TRUE(item->isInWorld());
    EXPECT_EQ(item->oneShotCounter, 0); // the last packet 32 counts 0 again

    bytes = qvl::test::readFile(qvl::test::sourceDir() / "fuzz/corpus/sim_records/rope_on_item");
    fuzz::SimRecordHolders ropeHolders;
    ByteReader ropeReader(bytes);
    ASSERT_EQ(fuzz::readSimRecordStream(ropeReader, streamTypes, ropeHolders), 2u);
    auto rope = ropeHolders.ropes.find(1);
    ASSERT_NE(rope, nullptr);
    EXPECT_NE(rope->ends[1].dynamic.lock(), nullptr);
    EXPECT_NE(rope->constraint, nullptr);
}

} // namespace
} // namespace qvl::simulation
