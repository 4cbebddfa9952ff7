/*
 * Turns bricks into the wire form of one packet type and back. The three writing methods differ
 * only in where the bytes go, a byte writer or freshly made ENet packets, and all of them lay out
 * the bytes through encodeBricks. Reading goes through readCount first, so no record is decoded
 * until the header and the total length have been accepted.
 */
#include "bricks/AddBricksMessage.h"

#include <algorithm>
#include <cassert>

#include <enet/enet.h>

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
    // Sized for the fullest packet, 3 + 59 × 23 = 1360 bytes, so the count must be within its
    // limit before encodeBricks fills it. Only the used part is written out.
    unsigned char packet[bytesFor(maxBricks)];
    assert(!list.empty() && list.size() <= maxBricks);
    encodeBricks(list, packet);
    out.writeBytes(packet, bytesFor(list.size()));
}

void AddBricksMessage::encodeBricks(std::span<Brick const* const> list, unsigned char* out) {
    assert(!list.empty() && list.size() <= maxBricks);
    out[0] = packetType;
    // The count goes out low byte first: 59 becomes the bytes 59 and 0.
    out[1] = static_cast<unsigned char>(list.size() & 0xff);
    out[2] = static_cast<unsigned char>(list.size() >> 8);
    unsigned char* record = out + headerBytes;
    for (Brick const* brick : list) {
        BrickRecord::encode(*brick, record);
        record += BrickRecord::size;
    }
}

size_t AddBricksMessage::readCount(ByteReader& in) {
    uint8_t type = in.readU8();
    uint16_t count = in.readU16();
    if (!in.ok() || type != packetType) {
        error("AddBricks packet has no valid header: type=" + std::to_string(type) +
              " size=" + std::to_string(in.size()));
        return 0;
    }
    if (count < 1 || count > maxBricks) {
        error("AddBricks packet has a count out of range: count=" + std::to_string(count) + " allowed=1.." +
              std::to_string(maxBricks));
        return 0;
    }
    // Checked before any record is read: a short packet gives no brick at all, never the first
    // few of a change.
    if (!in.canHold(count, BrickRecord::size)) {
        error("AddBricks packet shorter than its brick count");
        return 0;
    }
    return count;
}

std::vector<ENetPacket*> AddBricksMessage::makePackets(std::span<Brick const* const> list) {
    std::vector<ENetPacket*> packets;
    // Rounded up, so 60 bricks give (60 + 58) / 59 = 2 packets, holding 59 and 1.
    packets.reserve((list.size() + maxBricks - 1) / maxBricks);
    for (size_t start = 0; start < list.size(); start += maxBricks) {
        size_t count = std::min(maxBricks, list.size() - start);
        // With null data ENet allocates the bytes without filling them; encodeBricks then writes
        // every one.
        ENetPacket* packet = enet_packet_create(nullptr, bytesFor(count), ENET_PACKET_FLAG_RELIABLE);
        if (!packet)
            break;
        encodeBricks(list.subspan(start, count), packet->data);
        packets.push_back(packet);
    }
    return packets;
}

bool AddBricksMessage::read(ByteReader& in) {
    // Cleared before the check, so a refused packet leaves no bricks from an earlier read.
    bricks.clear();
    size_t count = readCount(in);
    if (count == 0)
        return false;
    bricks.reserve(count);
    for (size_t index = 0; index < count; index++)
        bricks.push_back(BrickRecord::read(in));
    return true;
}

} // namespace qvl::bricks
