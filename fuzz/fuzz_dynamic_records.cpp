// libFuzzer target: dynamic creation and update records, as a client reads them from packets
// 3 and 4, on arbitrary bytes (see DynamicRecordStream.h for the framing).
#include <cstddef>
#include <cstdint>
#include <string>

#include "DynamicRecordStream.h"
#include "FuzzSupport.h"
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
    qvl::simulation::ObjHolder<qvl::simulation::Dynamic> holder(qvl::simulation::SimObjectType::dynamic, nullptr);
    qvl::ByteReader reader(data, size);
    qvl::fuzz::readDynamicRecordStream(reader, types, holder, world);
    return 0;
}
