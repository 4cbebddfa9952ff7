#pragma once

#include "simulation/SimObject.h"

class btRigidBody;

namespace qvl::simulation {

// A vehicle as what is fixed to it sees it: lights, emitters and rope ends tied to a vehicle
// follow its rigid body. vehicles::Vehicle derives from it; simulation/ knows no more of
// vehicles than this.
class VehicleAnchor : public SimObject {
public:
    // The body that what is fixed to the vehicle follows; null while the vehicle has none.
    virtual btRigidBody* getBody() const = 0;
};

} // namespace qvl::simulation
