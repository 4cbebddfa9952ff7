#pragma once

// Feeds a stream of server packets to a bot's copy of the world, the way a client meets them,
// for the object appliers' fuzzer and for the regression test that replays its corpus. The
// stream is one byte, the number of object types the join announced, then packets back to
// back, each a 16-bit little-endian length and the packet itself (its type byte first). The
// world takes packets 2 to 5 in order and ignores the rest; it is entered once the announced
// types are there, or else at the end of the stream, so that held packets 3 and 5 apply then.
// A frame longer than what is left ends the stream.
//
// With `types` given, the world starts with those, entered, and the stream's packets 2 are
// passed over: a type's model takes a tenth of a second to load, which would leave the fuzzer
// little time for the appliers of packets 3, 4 and 5.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BotWorld.h"
#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "simulation/DynamicType.h"

namespace qvl::fuzz {

// The type a server makes for "Assets/cube/cube.txt", as a client reads it from packet 2; the
// working folder must be the game folder. Its id is 0, as the recorded streams' first type.
inline std::vector<std::shared_ptr<simulation::DynamicType>> cubeTypeAsClient() {
    simulation::DynamicType server;
    server.serverSideLoad("Assets/cube/cube.txt", 0, glm::vec3(1.0f));
    std::string packet = server.createTypePacket();
    auto client = std::make_shared<simulation::DynamicType>();
    std::string popup;
    client->loadFromPacket({reinterpret_cast<unsigned char const*>(packet.data()), packet.size()}, nullptr, popup);
    return {client};
}

// The packets fed.
inline size_t feedObjectPacketStream(ByteReader& reader, bot::BotWorld& world,
                                     std::vector<std::shared_ptr<simulation::DynamicType>> const* types = nullptr) {
    uint8_t announced = reader.readU8();
    if (types) {
        world.giveTypes(*types);
        world.enter();
    } else {
        world.expectTypes(announced);
    }
    size_t packets = 0;
    while (reader.ok() && !reader.atEnd()) {
        uint16_t length = reader.readU16();
        auto packet = reader.readSpan(length);
        if (!reader.ok())
            break;
        if (types && !packet.empty() && packet[0] == wireId(ServerPacketId::addSimObjectType))
            continue;
        world.receive(packet);
        packets++;
        if (world.allTypesReceived())
            world.enter();
    }
    world.enter();
    return packets;
}

} // namespace qvl::fuzz
