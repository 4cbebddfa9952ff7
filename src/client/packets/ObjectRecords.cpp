/*
 * Builds and logs one error line for an object record that does not fit its packet, with the kind
 * printed as a number beside the record and byte passed in.
 */
#include "client/packets/ObjectRecords.h"

#include <string>

#include "core/Logger.h"

namespace qvl::client {

void logRecordPastPacket(char const* packet, simulation::SimObjectType kind, unsigned record, size_t at) {
    std::string line = "Object ";
    line += packet;
    line += " packet of kind " + std::to_string(static_cast<unsigned>(kind)) + ": record " + std::to_string(record) +
            " does not fit the packet at byte " + std::to_string(at) + "; the rest is not read";
    error(line);
}

} // namespace qvl::client
