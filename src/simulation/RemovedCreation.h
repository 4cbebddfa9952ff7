#pragma once

#include <vector>

#include "simulation/SimObject.h"

namespace qvl::simulation {

// The creation record of an object that was removed before a replication pass announced it,
// taken as the object was when it went. It stands in the registry's creation queue where the
// object stood, so that the pass announces it before its removal, while the object itself is
// gone at once: nothing that held it weakly finds it alive after its removal.
class RemovedCreation : public SimObject {
public:
    explicit RemovedCreation(SimObject const& removed);

    void requestDestruction() override {}
    void onCreation() override {}
    bool requiresNetUpdate() override { return false; }
    unsigned getCreationPacketBytes() const override { return static_cast<unsigned>(record.size()); }
    unsigned getUpdatePacketBytes() const override { return 0; }
    void addToCreationPacket(unsigned char* out) const override;
    void addToUpdatePacket(unsigned char*) override {}

private:
    std::vector<unsigned char> record;
};

} // namespace qvl::simulation
