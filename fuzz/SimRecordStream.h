#pragma once

// Reads a stream of item, static object and rope records the way a client meets them, for the
// fuzzer and for the regression test that replays its corpus. Each record starts with a tag:
//   0 an item's creation record, 1 a packet 32 (26 bytes, for the item of its id),
//   2 a static object's creation record, 3 an update record for the newest static object,
//   4 a rope's creation record, 5 an update record for the newest rope.
// The first record that does not fit (or an unknown tag) ends the stream, as it ends a packet.
#include <memory>
#include <vector>

#include "core/ByteReader.h"
#include "simulation/DynamicType.h"
#include "simulation/Item.h"
#include "simulation/ObjHolder.h"
#include "simulation/Rope.h"
#include "simulation/StaticObject.h"

namespace qvl::fuzz {

struct SimRecordHolders {
    simulation::ObjHolder<simulation::Dynamic> dynamics{simulation::SimObjectType::dynamic, nullptr};
    simulation::ObjHolder<simulation::StaticObject> statics{simulation::SimObjectType::staticObject, nullptr};
    simulation::ObjHolder<simulation::Rope> ropes{simulation::SimObjectType::rope, nullptr};
};

inline size_t readSimRecordStream(ByteReader& reader,
                                  std::vector<std::shared_ptr<simulation::DynamicType>> const& types,
                                  SimRecordHolders& holders, std::shared_ptr<simulation::PhysicsWorld> const& world) {
    size_t records = 0;
    std::shared_ptr<simulation::StaticObject> newestStatic;
    std::shared_ptr<simulation::Rope> newestRope;
    while (reader.ok() && !reader.atEnd()) {
        unsigned char tag = reader.readU8();
        bool read = false;
        switch (tag) {
        case 0:
            read = simulation::readItemCreation(reader, types, holders.dynamics, world, 4) != nullptr;
            break;
        case 1: {
            auto packet = reader.readSpan(simulation::Item::statePacketBytes);
            if (!reader.ok() || packet[0] != simulation::Item::statePacketType)
                break;
            ByteReader idReader(packet.subspan(1, 4));
            auto item = std::dynamic_pointer_cast<simulation::Item>(holders.dynamics.find(idReader.readU32()));
            if (item)
                item->readState(packet.data() + 5, false, 4);
            read = true;
            break;
        }
        case 2:
            newestStatic = simulation::readStaticCreation(reader, types, holders.statics, world);
            read = newestStatic != nullptr;
            break;
        case 3:
            read = newestStatic && newestStatic->readUpdateRecord(reader);
            break;
        case 4:
            newestRope = simulation::readRopeCreation(reader, holders.ropes, world);
            read = newestRope != nullptr;
            break;
        case 5:
            read = newestRope && newestRope->readRecord(reader);
            break;
        default:
            break;
        }
        if (!read)
            break;
        if (newestRope)
            newestRope->updatePhysics(&holders.dynamics, nullptr);
        records++;
    }
    return records;
}

} // namespace qvl::fuzz
