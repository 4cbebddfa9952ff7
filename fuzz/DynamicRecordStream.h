#pragma once

// Reads a stream of dynamic records the way a client meets them, for the fuzzer and for the
// regression test that replays its corpus: a tag byte, then a creation record (tag bit 0
// clear) or an update record for the newest dynamic (tag bit 0 set; bit 1: predicted here).
// The first record that does not fit ends the stream, as it ends a packet.
#include <memory>
#include <vector>

#include "core/ByteReader.h"
#include "network/ObjHolder.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicCreationRecord.h"
#include "simulation/DynamicType.h"

namespace qvl::fuzz {

inline size_t readDynamicRecordStream(ByteReader& reader,
                                      std::vector<std::shared_ptr<simulation::DynamicType>> const& types,
                                      network::ObjHolder<simulation::Dynamic>& holder) {
    size_t records = 0;
    std::shared_ptr<simulation::Dynamic> newest;
    while (reader.ok() && !reader.atEnd()) {
        unsigned char tag = reader.readU8();
        if (!(tag & 1)) {
            newest = simulation::readDynamicCreation(reader, types, holder);
            if (!newest)
                break;
        } else if (!newest || !newest->readUpdateRecord(reader, 4, (tag & 2) != 0)) {
            break;
        }
        records++;
    }
    return records;
}

} // namespace qvl::fuzz
