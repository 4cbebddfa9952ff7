// libFuzzer target: every handler of the client loop's server packets, on arbitrary packets of
// its type in every connection stage, against a world holding a few objects of each kind (see
// ServerPacketFamilyWorld.h for the framing).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "FuzzSupport.h"
#include "ServerPacketFamilyWorld.h"
#include "simulation/PhysicsWorld.h"

namespace {

std::unique_ptr<qvl::fuzz::ServerPacketFamilyWorld> world;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvl::fuzz::silenceLog();
    std::filesystem::current_path(QVL_SOURCE_DIR "/game");
    world = std::make_unique<qvl::fuzz::ServerPacketFamilyWorld>(std::make_shared<qvl::simulation::PhysicsWorld>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    world->apply(data, size);
    return 0;
}
