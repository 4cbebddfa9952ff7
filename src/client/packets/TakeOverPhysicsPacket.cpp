#include "client/packets/TakeOverPhysicsPacket.h"

#include <algorithm>

#include <btBulletDynamicsCommon.h>

#include "client/Simulation.h"
#include "core/Logger.h"
#include "simulation/Dynamic.h"

namespace qvl::client {

bool TakeOverPhysicsPacket::apply(FamilyCheck const& check, ClientProgramData const&, Simulation& simulation,
                                  ExecutableArguments const&) {
    uint8_t addOrRemove = bytes()[1];
    if (addOrRemove > 1) {
        error("Weird value for addOrRemove argument of TakeOverPhysics packet: " + std::to_string(addOrRemove));
        return true;
    }
    simulation::Dynamic& dynamic = *check.dynamic;
    btRigidBody* body = dynamic.getBody();
    if (addOrRemove == 1) {
        dynamic.controlledHere = true;
        if (body)
            body->setActivationState(DISABLE_DEACTIVATION);
        // A second add is kept as a second entry; one remove takes out every entry.
        simulation.controlledObjects.push_back(check.dynamic);
    } else {
        // Bullet's setActivationState leaves a body that never sleeps as it is: forced, so that
        // the body given back can come to rest again.
        if (body)
            body->forceActivationState(ACTIVE_TAG);
        dynamic.controlledHere = false;
        std::erase(simulation.controlledObjects, check.dynamic);
    }
    return true;
}

} // namespace qvl::client
