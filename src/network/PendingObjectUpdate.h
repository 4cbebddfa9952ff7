#pragma once

#include <cstdint>

#include <glm/vec3.hpp>

namespace qvl::simulation {
class SimObject;
}

namespace qvl::network {

// One object's update in a registry's current replication pass.
struct PendingObjectUpdate {
    uint32_t id = 0;
    uint32_t offset = 0; // where its record begins in the registry's updateBytes
    uint32_t length = 0;
    glm::vec3 relevancePosition{0.0f};
    bool hasRelevancePosition = false; // without a position the object is near to everyone
    bool anchorsLaterOnes = false;
    simulation::SimObject* object = nullptr; // valid only during the pass that made the entry
};

} // namespace qvl::network
