// The dynamic records fuzzer's seed corpus (and whatever it found) as plain regression cases:
// every file goes through the client's record reader and gives the records it must.
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "../../fuzz/DynamicRecordStream.h"
#include "support/LogCapture.h"
#include "DynamicTestSupport.h"
#include "simulation/BulletGlm.h"

namespace qvl::simulation {
namespace {

namespace fs = std::filesystem;

// The fuzz target's own type: a real model with animations, mountable as a part.
class DynamicRecordCorpus : public test::DynamicFixture {
protected:
    DynamicRecordCorpus() {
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

TEST_F(DynamicRecordCorpus, EveryFileGivesItsRecords) {
    ASSERT_FALSE(streamTypes.empty());
    std::map<std::string, CorpusOutcome> const expected = {
        {"default_creation", {1, true}},
        {"filled_creation", {1, true}},
        {"full_then_delta", {3, true}},
        {"every_field", {2, true}},
        {"predicted_scripted_velocity", {3, true}},
        {"delta_without_anchor", {2, true}}, // read, but the delta is not applied
        {"unknown_type", {0, false}},
        {"truncated_update", {1, false}},
    };
    size_t files = 0;
    for (auto const& entry : fs::directory_iterator(qvl::test::sourceDir() / "fuzz" / "corpus" / "dynamic_records")) {
        if (!entry.is_regular_file())
            continue;
        files++;
        std::string name = entry.path().filename().string();
        qvl::test::LogCapture log;
        std::string bytes = qvl::test::readFile(entry.path());
        network::ObjHolder<Dynamic> holder(false);
        ByteReader reader(bytes);
        size_t records = fuzz::readDynamicRecordStream(reader, streamTypes, holder);
        auto known = expected.find(name);
        if (known == expected.end()) {
            ADD_FAILURE() << name << " gives " << records << " records, " << (reader.ok() && reader.atEnd() ? "whole" : "refused")
                          << ": add it to the table";
            continue;
        }
        EXPECT_EQ(records, known->second.records) << name << log.dump();
        EXPECT_EQ(reader.ok() && reader.atEnd(), known->second.whole) << name << log.dump();
        // A stream read whole logged nothing; one that stopped early one line at most.
        EXPECT_LE(log.errors().size(), known->second.whole ? 0u : 1u) << name << log.dump();
    }
    EXPECT_EQ(files, expected.size());
}

TEST_F(DynamicRecordCorpus, EveryFieldSeedAppliesItsState) {
    std::string bytes = qvl::test::readFile(qvl::test::sourceDir() / "fuzz/corpus/dynamic_records/every_field");
    ByteReader reader(bytes);
    ASSERT_EQ(fuzz::readDynamicRecordStream(reader, streamTypes, *clientDynamics), 2u);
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
