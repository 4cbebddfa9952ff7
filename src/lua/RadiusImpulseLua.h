#pragma once

#include <cstdint>

#include <glm/vec3.hpp>

struct lua_State;

namespace qvl::server {
class ServerProgramData;
}

namespace qvl::lua {

// The distance from a point to an axis-aligned box; 0 inside or on it.
float distanceToBox(glm::vec3 const& point, glm::vec3 const& low, glm::vec3 const& high);

struct RadiusImpulseResult {
    int64_t pushed = 0;
    int64_t broken = 0;
};

// A blast of signed strength at a point on the server `pd` (null: nothing happens): every vehicle
// and free dynamic within reach is pushed away (pulled for a negative strength), bricks break off
// destructable vehicles, riders of broken seats get out and each push passes "RadiusImpulseHit". No
// velocity change exceeds 10,000 studs a second, whatever the strength.
RadiusImpulseResult applyRadiusImpulse(server::ServerProgramData* pd, glm::vec3 const& centre, float strength);

// radiusImpulse(x, y, z, strength) -> objects pushed, bricks broken.
int radiusImpulse(lua_State* state);

} // namespace qvl::lua
