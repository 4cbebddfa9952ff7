// The light and emitter records fuzzer's seed corpus (and whatever it found) as plain regression
// cases: every file goes through the client's readers, gives the records it must and lets no
// non-finite value through.
#include <filesystem>

#include <gtest/gtest.h>

#include "../../fuzz/LightEmitterRecordStream.h"
#include "CorpusTestSupport.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::simulation {
namespace {

namespace fs = std::filesystem;

fs::path corpusDir() { return qvl::test::sourceDir() / "fuzz" / "corpus" / "light_emitter_records"; }

// The table pairs each seed with its expected outcome. Files cut short, or updating something that
// was not created first, must yield 0 records.
TEST(LightEmitterRecordCorpus, EveryFileGivesItsRecords) {
    test::expectCorpusOutcomes("light_emitter_records",
                               {
                                   {"light_creation", {1, true}},
                                   {"light_hostile_update", {2, true}},
                                   {"light_spinning_flicker", {2, true}},
                                   {"emitter_creation_update", {3, true}},
                                   {"particle_type", {1, true}},
                                   {"particle_type_outside_path", {1, true}}, // read, without the texture
                                   {"emitter_type_many", {2, true}},
                                   {"update_without_creation", {0, false}},
                                   {"truncated_light", {0, false}},
                                   {"truncated_emitter_type", {0, false}},
                               },
                               [](ByteReader& reader) {
                                   auto result = fuzz::readLightEmitterRecordStream(reader);
                                   // Checked inside the callback so that it covers each file
                                   // handed to the reader, whatever its record count.
                                   EXPECT_FALSE(result.nonFinite);
                                   return result.records;
                               });
}

TEST(LightEmitterRecordCorpus, HostileSeedsAreTamed) {
    // The seed holds two records, and the light inspected here is the state left after both. Its
    // out-of-range values must end at the limits, such as a cone angle of 1, while the holder and
    // mesh ids pass through.
    std::string bytes = qvl::test::readFile(corpusDir() / "light_hostile_update");
    ByteReader reader(bytes);
    auto result = fuzz::readLightEmitterRecordStream(reader);
    ASSERT_TRUE(result.light);
    EXPECT_EQ(result.light->colour, glm::vec3(1, 1, 0));
    EXPECT_EQ(result.light->coneAngle, 1);
    EXPECT_EQ(result.light->holderId, 3);
    EXPECT_EQ(result.light->meshIndex, 4);

    bytes = qvl::test::readFile(corpusDir() / "emitter_creation_update");
    ByteReader emitterReader(bytes);
    result = fuzz::readLightEmitterRecordStream(emitterReader);
    ASSERT_TRUE(result.emitter);
    // The result is -500: a start time may lie before zero, so it has to be kept and compared as a
    // signed value.
    EXPECT_EQ(result.emitter->startTime, 1000 - 1500);
    EXPECT_EQ(result.emitter->attachKind, Emitter::attachVehicle);
    EXPECT_EQ(result.emitter->aimRange, 0);
    EXPECT_FLOAT_EQ(result.emitter->scale, 0.2f);

    bytes = qvl::test::readFile(corpusDir() / "particle_type_outside_path");
    ParticleTypeData type;
    // The type is read straight from the file's bytes here, so the one byte in front of the type
    // data has to be skipped by hand.
    size_t offset = 1;
    qvl::test::LogCapture log;
    // A refused texture path does not fail the read, since the rest of the type is still usable.
    // The texture is left empty and exactly one error is logged, which is why the capture starts
    // before this call.
    ASSERT_TRUE(type.read(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), offset));
    EXPECT_EQ(type.texture, "");
    EXPECT_EQ(log.errors().size(), 1u);
}

} // namespace
} // namespace qvl::simulation
