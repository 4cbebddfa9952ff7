#include "bricks/AddBricksMessage.h"

#include <cassert>

#include "bricks/BrickRecord.h"
#include "core/ByteReader.h"
#include "core/Logger.h"

namespace qvl::bricks {

void AddBricksMessage::write(ByteWriter& out) const {
    std::vector<Brick const*> list;
    list.reserve(bricks.size());
    for (Brick const& brick : bricks)
        list.push_back(&brick);
    writeBricks(list, out);
}

void AddBricksMessage::writeBricks(std::span<Brick const* const> list, ByteWriter& out) {
    unsigned char packet[bytesFor(maxBricks)];
    assert(!list.empty() && list.size() <= maxBricks);
    encodeBricks(list, packet);
    out.writeBytes(packet, bytesFor(list.size()));
}

void AddBricksMessage::encodeBricks(std::span<Brick const* const> list, unsigned char* out) {
    assert(!list.empty() && list.size() <= maxBricks);
    out[0] = packetType;
    out[1] = static_cast<unsigned char>(list.size() & 0xff);
    out[2] = static_cast<unsigned char>(list.size() >> 8);
    unsigned char* record = out + headerBytes;
    for (Brick const* brick : list) {
        BrickRecord::encode(*brick, record);
        record += BrickRecord::size;
    }
}

bool AddBricksMessage::read(ByteReader& in) {
    bricks.clear();
    uint8_t type = in.readU8();
    uint16_t count = in.readU16();
    if (!in.ok() || type != packetType) {
        error("AddBricks packet has no valid header: type=" + std::to_string(type) +
              " size=" + std::to_string(in.size()));
        return false;
    }
    if (count < 1 || count > maxBricks) {
        error("AddBricks packet has a count out of range: count=" + std::to_string(count) + " allowed=1.." +
              std::to_string(maxBricks));
        return false;
    }
    bricks.reserve(count);
    for (unsigned index = 0; index < count; index++) {
        size_t left = in.remaining();
        Brick brick = BrickRecord::read(in);
        if (!in.ok()) {
            error("AddBricks packet is cut short: record=" + std::to_string(index + 1) + " count=" +
                  std::to_string(count) + " needs=" + std::to_string(BrickRecord::size) +
                  " left=" + std::to_string(left));
            return false;
        }
        bricks.push_back(std::move(brick));
    }
    return true;
}

} // namespace qvl::bricks
