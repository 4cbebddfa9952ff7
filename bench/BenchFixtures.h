#pragma once
// Inputs that several benchmark programs build the same way.
#include <cstdint>
#include <string>
#include <vector>

#include "bricks/Brick.h"
#include "core/ByteReader.h"
#include "saves/BrickSaves.h"
#include "simulation/SimObject.h"

namespace qvl::bench {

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
