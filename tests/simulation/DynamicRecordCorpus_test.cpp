// The dynamic records fuzzer's seed corpus (and whatever it found) as plain regression cases:
// every file goes through the client's record reader and gives the records it must.

#include <gtest/gtest.h>

#include "../../fuzz/DynamicRecordStream.h"
#include "CorpusTestSupport.h"
#include "DynamicTestSupport.h"
#include "simulation/BulletGlm.h"

namespace qvl::simulation {
namespace {

// The fuzz target's own type: a real model with animations, mountable as a part.
class DynamicRecordCorpus : public test::DynamicFixture {
protected:
    std::vector<std::shared_ptr<DynamicType>> streamTypes = fuzz::makeRecordStreamTypes(qvl::test::ourDataDir());
};

TEST_F(DynamicRecordCorpus, EveryFileGivesItsRecords) {
    ASSERT_FALSE(streamTypes.empty());
    test::expectCorpusOutcomes(
        "dynamic_records",
        {
            {"default_creation", {1, true}},
            {"filled_creation", {1, true}},
            {"full_then_delta", {3, true}},
            {"every_field", {2, true}},
            {"predicted_scripted_velocity", {3, true}},
            {"delta_without_anchor", {2, true}}, // read, but the delta is not applied
            {"unknown_type", {0, false}},
            {"truncated_update", {1, false}},
        },
        [&](ByteReader& reader) {
            simulation::ObjHolder<Dynamic> holder(SimObjectType::dynamic, nullptr);
            return fuzz::readDynamicRecordStream(reader, streamTypes, holder, world);
        },
        true);
}

TEST_F(DynamicRecordCorpus, EveryFieldSeedAppliesItsState) {
    std::string bytes = qvl::test::readFile(qvl::test::sourceDir() / "fuzz/corpus/dynamic_records/every_field");
    ByteReader reader(bytes);
    ASSERT_EQ(fuzz::readDynamicRecordStream(reader, streamTypes, *clientDynamics, world), 2u);
    auto const& dynamic = clientDynamics->objects.back();
    EXPECT_EQ(toGlm(dynamic->getBody()->getGravity()), glm::vec3(0, -70, 0));
    EXPECT_FLOAT_EQ(dynamic->getBody()->getRestitution(), 0.5f);
    EXPECT_FLOAT_EQ(dynamic->getBody()->getFriction(), 0.7f);
    EXPECT_TRUE(dynamic->walking);
    EXPECT_EQ(dynamic->loopingAnimations, (std::vector<unsigned char>{1, 3}));
    EXPECT_NEAR(dynamic->getVelocity().x(), 1.5f, 0.01f);
}

} // namespace
} // namespace qvl::simulation
