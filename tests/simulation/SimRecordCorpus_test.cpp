// The item, static object and rope records fuzzer's seed corpus (and whatever it found) as
// plain regression cases: every file goes through the client's readers and gives the records
// it must.

#include <gtest/gtest.h>

#include "../../fuzz/DynamicRecordStream.h"
#include "../../fuzz/SimRecordStream.h"
#include "CorpusTestSupport.h"
#include "DynamicTestSupport.h"

namespace qvl::simulation {
namespace {

// The fuzz target's own type: a real model with animations, mountable as a part.
class SimRecordCorpus : public test::DynamicFixture {
protected:
    std::vector<std::shared_ptr<DynamicType>> streamTypes = fuzz::makeRecordStreamTypes(qvl::test::ourDataDir());
};

TEST_F(SimRecordCorpus, EveryFileGivesItsRecords) {
    ASSERT_FALSE(streamTypes.empty());
    test::expectCorpusOutcomes("sim_records",
                               {
                                   {"item_then_packets", {3, true}},
                                   {"static_plain_and_update", {2, true}},
                                   {"static_coloured", {1, true}},
                                   {"static_truncated", {0, false}},
                                   {"rope_and_updates", {2, true}},
                                   {"rope_on_item", {2, true}},
                                   {"rope_not_finite", {0, false}},
                                   {"packet32_unknown_item", {1, true}}, // read, for an item that does not exist
                               },
                               [&](ByteReader& reader) {
                                   fuzz::SimRecordHolders holders;
                                   return fuzz::readSimRecordStream(reader, streamTypes, holders, world);
                               });
}

TEST_F(SimRecordCorpus, SeedsApplyTheirState) {
    std::string bytes = qvl::test::readFile(qvl::test::sourceDir() / "fuzz/corpus/sim_records/item_then_packets");
    fuzz::SimRecordHolders holders;
    ByteReader reader(bytes);
    ASSERT_EQ(fuzz::readSimRecordStream(reader, streamTypes, holders, world), 3u);
    auto item = std::dynamic_pointer_cast<Item>(holders.dynamics.find(2));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isDisplay);
    EXPECT_TRUE(item->isInWorld());
    EXPECT_EQ(item->oneShotCounter, 0); // the last packet 32 counts 0 again

    bytes = qvl::test::readFile(qvl::test::sourceDir() / "fuzz/corpus/sim_records/rope_on_item");
    fuzz::SimRecordHolders ropeHolders;
    ByteReader ropeReader(bytes);
    ASSERT_EQ(fuzz::readSimRecordStream(ropeReader, streamTypes, ropeHolders, world), 2u);
    auto rope = ropeHolders.ropes.find(1);
    ASSERT_NE(rope, nullptr);
    EXPECT_NE(rope->ends[1].dynamic.lock(), nullptr);
    EXPECT_NE(rope->constraint, nullptr);
}

} // namespace
} // namespace qvl::simulation
