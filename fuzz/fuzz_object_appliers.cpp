// libFuzzer target: the client's appliers of packets 3, 4 and 5 (object creations, updates and
// removals) through a bot's copy of the world that holds the cube type, on streams of packets
// (see ObjectPacketStream.h for the framing). Seeded with what a bot received from a real server.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "FuzzSupport.h"
#include "ObjectPacketStream.h"
#include "simulation/PhysicsWorld.h"

namespace {

// One physics world for every input (making one per input would cost most of the time); each
// input's objects leave it with the input's copy of the world.
std::shared_ptr<qvl::simulation::PhysicsWorld> physics;
std::vector<std::shared_ptr<qvl::simulation::DynamicType>> types;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvl::fuzz::silenceLog();
    // Types name their models by paths in the game folder ("Assets/cube/cube.txt").
    std::filesystem::current_path(QVL_SOURCE_DIR "/game");
    physics = std::make_shared<qvl::simulation::PhysicsWorld>();
    types = qvl::fuzz::cubeTypeAsClient();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    qvl::bot::BotWorld world(physics);
    qvl::ByteReader reader(data, size);
    qvl::fuzz::feedObjectPacketStream(reader, world, &types);
    return 0;
}
