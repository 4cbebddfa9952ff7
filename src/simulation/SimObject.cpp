/*
 * Supplies the default answers for objects that override little: an update is due exactly while
 * updateRequested is set, and nothing here clears that flag.
 */
#include "simulation/SimObject.h"

namespace qvl::simulation {

bool SimObject::requiresNetUpdate() {
    updatePending = updateRequested;
    return updateRequested;
}

char const* SimObject::getLuaMetatable() const { return nullptr; }

bool SimObject::getNetRelevancePosition(glm::vec3&) const { return false; }

void SimObject::requireFullNetUpdate() {}

bool SimObject::lastUpdateAnchorsLaterOnes() const { return false; }

void SimObject::scaleUpdateInterval(unsigned char*, unsigned) const {}

SimObject::~SimObject() = default;

} // namespace qvl::simulation
