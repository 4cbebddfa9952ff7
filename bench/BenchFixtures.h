#pragma once
// Inputs that several benchmark programs build the same way.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <enet/enet.h>

#include "bricks/AddBricksMessage.h"
#include "bricks/Brick.h"
#include "bricks/BrickHolder.h"
#include "core/ByteReader.h"
#include "saves/BrickSaves.h"
#include "simulation/SimObject.h"

namespace qvl::bench {

// The server's add-bricks packets for the first `limit` bricks of its store, as it makes them for
// a joining player.
inline std::vector<std::string> addPacketsOf(bricks::BrickHolder const& server,
                                             size_t limit = std::numeric_limits<size_t>::max()) {
    std::vector<bricks::Brick const*> list;
    for (auto const& brick : server.getBricks())
        if (list.size() < limit)
            list.push_back(brick.get());
    std::vector<std::string> packets;
    for (ENetPacket* packet : bricks::AddBricksMessage::makePackets(list)) {
        packets.emplace_back(reinterpret_cast<char const*>(packet->data), packet->dataLength);
        enet_packet_destroy(packet);
    }
    return packets;
}

// A binary save of a flat field of one-stud bricks three plates high, `side` bricks a row,
// every colour different, every tenth brick named; `spacing` studs from one brick to the next
// (1: a solid field).
inline std::string makeBrickFieldSave(int count, int side, int spacing = 1) {
    std::vector<bricks::Brick> list(static_cast<size_t>(count));
    std::vector<bricks::Brick const*> pointers;
    pointers.reserve(list.size());
    for (int i = 0; i < count; i++) {
        bricks::Brick& brick = list[size_t(i)];
        brick.x = (i % side - side / 2) * spacing;
        brick.z = (i / side - side / 2) * spacing;
        brick.height = 3;
        brick.color = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), 255};
        if (i % 10 == 0)
            brick.name() = "brick" + std::to_string(i);
        pointers.push_back(&brick);
    }
    ByteWriter writer;
    saves::writeQvlBricks(writer, pointers, nullptr, nullptr, true, nullptr);
    return writer.take();
}

// A replicated object with no records of its own, for benchmarks of the registries.
class PlainObject : public simulation::SimObject {
public:
    void requestDestruction() override {}
    void onCreation() override {}
    unsigned getCreationPacketBytes() const override { return 0; }
    unsigned getUpdatePacketBytes() const override { return 0; }
    void addToCreationPacket(unsigned char*) const override {}
    void addToUpdatePacket(unsigned char*) override {}
};

} // namespace qvl::bench
