#include "bricks/RemoveBricksMessage.h"

#include <cassert>
#include <string>

#include "core/ByteReader.h"
#include "core/Logger.h"

namespace qvl::bricks {

void RemoveBricksMessage::write(ByteWriter& out) const {
    assert(!ids.empty() && ids.size() <= maxIds);
    out.writeU8(packetType);
    out.writeU16(static_cast<uint16_t>(ids.size()));
    out.writeU8(effect ? 1 : 0);
    for (uint32_t id : ids)
        out.writeU32(id);
}

bool RemoveBricksMessage::read(ByteReader& in) {
    ids.clear();
    uint8_t type = in.readU8();
    uint16_t count = in.readU16();
    uint8_t effectByte = in.readU8();
    if (!in.ok() || type != packetType) {
        error("RemoveBricks packet has no valid header: type=" + std::to_string(type) +
              " size=" + std::to_string(in.size()));
        return false;
    }
    if (count < 1 || count > maxIds) {
        error("RemoveBricks packet has a count out of range: count=" + std::to_string(count) + " allowed=1.." +
              std::to_string(maxIds));
        return false;
    }
    effect = effectByte & 1;
    ids.reserve(count);
    for (unsigned index = 0; index < count; index++) {
        size_t left = in.remaining();
        uint32_t id = in.readU32();
        if (!in.ok()) {
            error("RemoveBricks packet is cut short: id=" + std::to_string(index + 1) + " count=" +
                  std::to_string(count) + " left=" + std::to_string(left));
            return false;
        }
        ids.push_back(id);
    }
    return true;
}

} // namespace qvl::bricks
