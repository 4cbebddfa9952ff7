/*
 * Keeps a copy of an object's creation record, so that it can be written again without the object.
 */
#include "network/RemovedCreation.h"

#include <algorithm>

namespace qvl::network {

RemovedCreation::RemovedCreation(simulation::SimObject const& removed) : record(removed.getCreationPacketBytes()) {
    id = removed.getID();
    creationTime = removed.getCreationTime();
    if (!record.empty())
        removed.addToCreationPacket(record.data());
}

// The caller must have made room for the whole record at out.
void RemovedCreation::addToCreationPacket(unsigned char* out) const { std::copy(record.begin(), record.end(), out); }

} // namespace qvl::network
