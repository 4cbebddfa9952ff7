#include "vehicles/Vehicle.h"

namespace qvl::vehicles {

Vehicle::~Vehicle() = default;

int Vehicle::findFreeSeat(glm::vec3 const&) const {
    for (size_t seat = 0; seat < passengers.size(); seat++)
        if (passengers[seat] == -1)
            return static_cast<int>(seat);
    return -1;
}

void Vehicle::teleport(btVector3 const& position) {
    if (!body)
        return;
    btTransform transform = body->getWorldTransform();
    transform.setOrigin(position);
    body->setWorldTransform(transform);
    body->setLinearVelocity(btVector3(0, 0, 0));
    body->setAngularVelocity(btVector3(0, 0, 0));
}

} // namespace qvl::vehicles
