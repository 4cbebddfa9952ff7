/*
 * Turns a list of removed brick ids into reliable ENet packets and one such packet back into ids.
 * makePackets cuts the list into runs and passes each through write, and read takes the fields in
 * the order write puts them down. read checks the header, then the count, then the length before
 * it touches an id.
 */
#include "bricks/RemoveBricksMessage.h"

#include <algorithm>
#include <cassert>
#include <string>

#include <enet/enet.h>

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

std::vector<ENetPacket*> RemoveBricksMessage::makePackets(std::span<uint32_t const> ids, bool effect) {
    std::vector<ENetPacket*> packets;
    // 700 ids give runs starting at 0, 344 and 688 with 344, 344 and 12 ids. An empty list never
    // enters the loop, so write's assertion holds for each run.
    for (size_t start = 0; start < ids.size(); start += maxIds) {
        RemoveBricksMessage message;
        message.effect = effect;
        std::span<uint32_t const> run = ids.subspan(start, std::min(maxIds, ids.size() - start));
        message.ids.assign(run.begin(), run.end());
        ByteWriter writer;
        message.write(writer);
        ENetPacket* packet = enet_packet_create(writer.data().data(), writer.size(), ENET_PACKET_FLAG_RELIABLE);
        if (!packet)
            break;
        packets.push_back(packet);
    }
    return packets;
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
    // Checked before any id is read: a short packet removes no brick at all.
    if (!in.canHold(count, sizeof(uint32_t))) {
        error("RemoveBricks packet shorter than its brick count");
        return false;
    }
    // The upper seven bits are ignored: a byte of 3 reads as true, 2 as false.
    effect = effectByte & 1;
    ids.resize(count);
    for (uint32_t& id : ids)
        id = in.readU32();
    return true;
}

} // namespace qvl::bricks
