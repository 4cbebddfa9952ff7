// The object appliers' fuzz corpus (fuzz/corpus/object_appliers: streams of packets 2 to 5 that
// a bot recorded from a real server, and whatever the fuzzer found) as plain regression cases:
// every file goes through a bot's copy of the world and leaves the objects it must.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../../fuzz/ObjectPacketStream.h"
#include "../simulation/CorpusTestSupport.h"
#include "client/Simulation.h"
#include "simulation/Dynamic.h"
#include "support/LogCapture.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {
namespace {

// As the fuzz target runs them: in the game folder, where the streams' types name their models,
// with the cube type in place of the streams' packets 2.
class ObjectApplierCorpus : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::current_path(qvl::test::sourceDir() / "game");
        types = fuzz::cubeTypeAsClient();
    }
    void TearDown() override { std::filesystem::current_path(previous); }

    std::filesystem::path previous = std::filesystem::current_path();
    std::vector<std::shared_ptr<simulation::DynamicType>> types;
};

TEST_F(ObjectApplierCorpus, EveryFileLeavesItsObjects) {
    // records: the type plus the dynamics and vehicles the copy holds at the end of the stream.
    simulation::test::expectCorpusOutcomes("object_appliers",
                                           {
                                               {"in_process_world", {84, true}},
                                               {"dedicated_falling", {94, true}},
                                               // in_process_world with its first packets 3, 4
                                               // and 5 cut to two thirds
                                               {"truncated_packets", {75, true}},
                                               // a car built, lit, painted and driven
                                               {"vehicle_driving", {2, true}},
                                           },
                                           [&](ByteReader& reader) {
                                               bot::BotWorld world;
                                               fuzz::feedObjectPacketStream(reader, world, &types);
                                               auto const& copy = world.simulation();
                                               return copy.netTypes.size() +
                                                      (copy.dynamics ? copy.dynamics->objects.size() : 0) +
                                                      (copy.vehicles ? copy.vehicles->objects.size() : 0);
                                           });
}

TEST_F(ObjectApplierCorpus, EachCutPacketEndsWithOneErrorLine) {
    std::string bytes = qvl::test::readFile(qvl::test::sourceDir() / "fuzz/corpus/object_appliers/truncated_packets");
    qvl::test::LogCapture log;
    bot::BotWorld world;
    ByteReader reader(bytes);
    fuzz::feedObjectPacketStream(reader, world, &types);
    // One line for each cut packet, whose records before the cut stay applied; and the five
    // removals the cut packet 5 still holds of objects the stream never created (its first
    // three packets 3 only, one of them cut) find nothing to remove.
    size_t cut = 0, unknown = 0;
    for (std::string const& line : log.errors()) {
        cut += line.find("the rest is not read") != std::string::npos;
        unknown += line.find("Pointer not found in objHolder") != std::string::npos;
    }
    EXPECT_EQ(cut, 3u) << log.dump();
    EXPECT_EQ(unknown, 5u) << log.dump();
    EXPECT_EQ(log.errors().size(), 8u) << log.dump();
}

} // namespace
} // namespace qvl::client
