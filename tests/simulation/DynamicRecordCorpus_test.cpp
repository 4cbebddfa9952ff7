// The dynamic records fuzzer's seed corpus (and whatever it found) as plain regression cases:
// every file goes through the client's record reader, which must neither crash nor overread.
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

using DynamicRecordCorpus = test::DynamicFixture;

TEST_F(DynamicRecordCorpus, EveryFileReadsWithoutFault) {
    // Records that the seeds are known to hold in full before their stream ends.
    std::map<std::string, size_t> const expected = {
        {"default_creation", 1}, {"filled_creation", 1}, {"full_then_delta", 3}, {"every_field", 2},
        {"predicted_scripted_velocity", 3}, {"delta_without_anchor", 2}, {"unknown_type", 0},
        {"truncated_update", 1},
    };
    size_t files = 0;
    for (auto const& entry : fs::directory_iterator(qvl::test::sourceDir() / "fuzz" / "corpus" / "dynamic_records")) {
        if (!entry.is_regular_file())
            continue;
        files++;
        qvl::test::LogCapture log;
        std::string bytes = qvl::test::readFile(entry.path());
        network::ObjHolder<Dynamic> holder(SimObjectType::dynamic, nullptr);
        ByteReader reader(bytes);
        size_t records = fuzz::readDynamicRecordStream(reader, clientTypes, holder);
        EXPECT_LE(reader.position(), bytes.size());
        auto known = expected.find(entry.path().filename().string());
        if (known != expected.end()) {
            EXPECT_EQ(records, known->second) << entry.path();
        }
        // A stream that stopped early said why in one line at most.
        EXPECT_LE(log.errors().size(), 1u) << entry.path() << log.dump();
    }
    EXPECT_GE(files, expected.size());
}

TEST_F(DynamicRecordCorpus, EveryFieldSeedAppliesItsState) {
    std::string bytes = qvl::test::readFile(qvl::test::sourceDir() / "fuzz/corpus/dynamic_records/every_field");
    ByteReader reader(bytes);
    ASSERT_EQ(fuzz::readDynamicRecordStream(reader, clientTypes, *clientDynamics), 2u);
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
