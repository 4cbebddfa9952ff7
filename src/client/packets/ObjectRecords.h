#pragma once

#include <cstddef>
#include <string>

#include "client/Simulation.h"
#include "core/ByteReader.h"
#include "core/Logger.h"
#include "simulation/SimObject.h"

namespace qvl::client {

// Reads the `count` records of an object packet (`packet`: "creation" or "update") of objects of
// `kind`, the first at the reader's position, each with `readRecord()` (false when the record
// does not fit), up to the packet's end or the first record that does not fit, which is logged
// with the byte it began at; the rest of the packet is not read. A packet of static objects is
// counted in `simulation.objectPacketCount` however many of its records fitted.
template <typename ReadRecord>
void readObjectRecords(ByteReader& reader, unsigned count, simulation::SimObjectType kind, char const* packet,
                       Simulation& simulation, ReadRecord&& readRecord) {
    for (unsigned record = 0; record < count; record++) {
        size_t at = reader.position();
        if (!readRecord() || !reader.ok()) {
            error(std::string("Object ") + packet + " packet of kind " + std::to_string(static_cast<unsigned>(kind)) +
                  ": record " + std::to_string(record) + " does not fit the packet at byte " + std::to_string(at) +
                  "; the rest is not read");
            break;
        }
        if (reader.atEnd())
            break;
    }
    if (kind == simulation::SimObjectType::staticObject)
        simulation.objectPacketCount++;
}

} // namespace qvl::client
