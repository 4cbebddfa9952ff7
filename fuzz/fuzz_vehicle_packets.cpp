// libFuzzer target: the client's appliers of the vehicle packets (34 bricks, 35 riders, 38 bricks
// knocked off) and of object removal, on a headless copy holding vehicles (see
// VehiclePacketWorld.h for the framing).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "FuzzSupport.h"
#include "VehiclePacketWorld.h"
#include "simulation/PhysicsWorld.h"

namespace {

std::shared_ptr<qvl::simulation::DynamicType> type;
std::shared_ptr<qvl::audio::AudioSystem> audio;
std::shared_ptr<qvl::simulation::PhysicsWorld> physics;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvl::fuzz::silenceLog();
    std::filesystem::current_path(QVL_SOURCE_DIR "/game");
    physics = std::make_shared<qvl::simulation::PhysicsWorld>();
    type = std::make_shared<qvl::simulation::DynamicType>();
    type->serverSideLoad(qvl::simulation::DynamicType::cubeModelPath, 0, glm::vec3(1.0f));
    audio = std::make_shared<qvl::audio::AudioSystem>(); // the null back end in fuzzing
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    qvl::fuzz::VehiclePacketWorld world(type, audio, physics);
    world.apply(data, size);
    return 0;
}
