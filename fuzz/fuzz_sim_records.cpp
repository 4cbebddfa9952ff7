// libFuzzer target: item, static object and rope records, as a client reads them from packets
// 3, 4 and 32, on arbitrary bytes (see SimRecordStream.h for the framing).
#include <cstddef>
#include <cstdint>
#include <string>

#include "DynamicRecordStream.h"
#include "FuzzSupport.h"
#include "SimRecordStream.h"
#include "simulation/PhysicsWorld.h"

namespace {

std::vector<std::shared_ptr<qvl::simulation::DynamicType>> types;
std::shared_ptr<qvl::simulation::PhysicsWorld> world;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvl::fuzz::silenceLog();
    world = std::make_shared<qvl::simulation::PhysicsWorld>();
    types = qvl::fuzz::recordStreamTypesOrAbort(QVL_SOURCE_DIR "/tests/data");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    // Ropes go before the dynamics they hold (members die in reverse order).
    qvl::fuzz::SimRecordHolders holders;
    qvl::ByteReader reader(data, size);
    qvl::fuzz::readSimRecordStream(reader, types, holders, world);
    return 0;
}
