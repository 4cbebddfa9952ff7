// libFuzzer target: item, static object and rope records, as a client reads them from packets
// 3, 4 and 32, on arbitrary bytes (see SimRecordStream.h for the framing).
#include <cstddef>
#include <cstdint>
#include <string>

#include "SimRecordStream.h"
#include "FuzzSupport.h"
#include "simulation/PhysicsWorld.h"

namespace {

std::vector<std::shared_ptr<qvl::simulation::DynamicType>> types;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvl::fuzz::silenceLog();
    qvl::simulation::SimObject::world = std::make_shared<qvl::simulation::PhysicsWorld>();
    // Type 0 as a client would have it; without the game folder it is the box of its scale.
    qvl::simulation::DynamicType server;
    server.serverSideLoad("Assets/cube/cube.txt", 0, glm::vec3(1.0f));
    auto client = std::make_shared<qvl::simulation::DynamicType>();
    std::string popup, packet = server.createTypePacket();
    client->loadFromPacket({reinterpret_cast<unsigned char const*>(packet.data()), packet.size()}, nullptr, popup);
    types.push_back(client);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    // Ropes go before the dynamics they hold (members die in reverse order).
    qvl::fuzz::SimRecordHolders holders;
    qvl::ByteReader reader(data, size);
    qvl::fuzz::readSimRecordStream(reader, types, holders);
    return 0;
}
