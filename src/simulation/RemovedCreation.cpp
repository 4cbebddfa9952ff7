/*
 * Takes the id, creation time and creation bytes from the object at construction, so the record
 * can be written later without that object.
 */
#include "simulation/RemovedCreation.h"

#include <algorithm>

namespace qvl::simulation {

RemovedCreation::RemovedCreation(SimObject const& removed) : record(removed.getCreationPacketBytes()) {
    id = removed.getID();
    creationTime = removed.getCreationTime();
    if (!record.empty())
        removed.addToCreationPacket(record.data());
}

void RemovedCreation::addToCreationPacket(unsigned char* out) const { std::copy(record.begin(), record.end(), out); }

} // namespace qvl::simulation
