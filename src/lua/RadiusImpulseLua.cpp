/*
 * Applies a radial push or pull around a point to vehicles and dynamics, for scripts and for host
 * code. radiusImpulse checks and reads the Lua arguments, then applyRadiusImpulse derives a reach
 * from the strength and handles vehicles first, then dynamics. A destructable vehicle loses bricks
 * before it is pushed. After each push fireHit runs script handlers, which may remove objects or
 * change the world, so both loops work on copied lists and look every object up in its registry
 * again before touching it.
 */
#include "lua/RadiusImpulseLua.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "bricks/SpecialBrickType.h"
#include "core/Logger.h"
#include "lua/EventManager.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "lua/ObjHolderLua.h"
#include "network/PacketChannel.h"
#include "network/Server.h"
#include "server/ClientData.h"
#include "server/ServerProgramData.h"
#include "server/VehicleSeats.h"
#include "simulation/Dynamic.h"
#include "simulation/Emitter.h"
#include "simulation/Item.h"
#include "simulation/Light.h"
#include "vehicles/Vehicle.h"

namespace qvl::lua {

using vehicles::Vehicle;

namespace {

// Values of a special brick type's vehiclePart: a blast leaves steering bricks in place, while a
// broken seat brick also breaks its seat and puts the rider out.
constexpr uint8_t steeringPart = 2;
constexpr uint8_t seatPart = 3;
// Any finite strength is allowed, so the change is worked out in double precision and held to
// this speed: a larger one would give a body an infinite velocity and corrupt the world.
constexpr double greatestPush = 10000.0;

// The velocity change along `direction` (a unit vector) of size `amount`, at most greatestPush.
btVector3 pushAlong(btVector3 const& direction, double amount) {
    // The cap applies to the size alone and the sign is put back afterwards, so an amount of
    // -25000 becomes -10000 and still pulls.
    double size = std::min(std::fabs(amount), greatestPush);
    double signedSize = amount < 0 ? -size : size;
    return btVector3(static_cast<btScalar>(direction.x() * signedSize),
                     static_cast<btScalar>(direction.y() * signedSize),
                     static_cast<btScalar>(direction.z() * signedSize));
}

// Measured to the body's axis-aligned box in world space, not to its exact shape or its origin, so
// a large body is reached as soon as its edge is, and a centre inside the box gives 0.
float boxDistance(btCollisionObject const& body, glm::vec3 const& centre) {
    btVector3 low, high;
    body.getCollisionShape()->getAabb(body.getWorldTransform(), low, high);
    return distanceToBox(centre, glm::vec3(low.x(), low.y(), low.z()), glm::vec3(high.x(), high.y(), high.z()));
}

// Linear from the full strength at distance 0 to nothing at the radius, keeping the sign: strength
// 100 with radius 25 gives 60 at distance 10. A strength of 0 makes the radius 0, which must not
// be divided by.
double falloff(float strength, float distance, float radius) {
    return radius > 0 ? double(strength) * std::clamp(1.0 - double(distance) / radius, 0.0, 1.0) : 0.0;
}

// Empties the stack of pd.lua before and after the event, so a caller must have read its arguments
// already and push its results later. Handlers run inside this call: whatever the caller knew
// about the object may be out of date on return.
void fireHit(server::ServerProgramData& pd, auto& registry, auto const& object, glm::vec3 const& centre, double k) {
    lua_State* L = pd.lua;
    if (!L)
        return;
    lua_settop(L, 0);
    pushObject(L, registry, object);
    // The event goes out only if pushObject left exactly one value, since the count of 5 arguments
    // includes the object.
    if (lua_gettop(L) == 1) {
        lua_pushnumber(L, centre.x);
        lua_pushnumber(L, centre.y);
        lua_pushnumber(L, centre.z);
        lua_pushnumber(L, k);
        EventManager::callEvent(L, "RadiusImpulseHit", 5);
    }
    lua_settop(L, 0);
}

// Breaks the bricks of a destructable vehicle that the blast reaches; the number broken.
int64_t breakBricks(server::ServerProgramData& pd, std::shared_ptr<Vehicle> const& vehicle, glm::vec3 const& centre,
                    float strength, float radius) {
    // The centre is moved into the body's frame and then freed of brickOffset, so it can be
    // compared directly with brick coordinates however the vehicle is turned.
    btTransform const& transform = vehicle->body->getWorldTransform();
    btVector3 local = transform.invXform(btVector3(centre.x, centre.y, centre.z));
    glm::vec3 point = glm::vec3(local.x(), local.y(), local.z()) - vehicle->brickOffset;
    std::vector<uint16_t> broken;
    auto partOf = [&](bricks::Brick const& brick) -> uint8_t {
        // Brick types are stored one higher than their index in the special list, with 0 for an
        // ordinary brick: type 5 looks up entry 4.
        auto const* type = brick.type != 0 ? pd.brickTypes.getSpecial(static_cast<int>(brick.type) - 1) : nullptr;
        return type ? type->vehiclePart : 0;
    };
    // A pull breaks bricks just as a push of the same size does.
    double const force = std::fabs(double(strength));
    // Brick indices are kept and sent as 16-bit numbers, so the count is held to what they can
    // express.
    size_t const count = std::min(vehicle->bricks.size(), static_cast<size_t>(0xffff));
    for (size_t index = 0; index < count; index++) {
        bricks::Brick const& brick = vehicle->bricks[index];
        if (partOf(brick) == steeringPart)
            continue;
        float ex = static_cast<float>(brick.xExtent()), ez = static_cast<float>(brick.zExtent());
        glm::vec3 low(brick.x, bricks::plateHeight * brick.y, brick.z);
        glm::vec3 high(brick.x + ex, bricks::plateHeight * (brick.y + brick.height), brick.z + ez);
        double dd = distanceToBox(point, low, high);
        double volume = double(ex) * ez * bricks::plateHeight * brick.height;
        // Big bricks resist more, and the force drops with the square of the distance: at distance
        // 3 a strength of 40 leaves 40 / (9 + 1) = 4, which breaks a brick of volume 4 but not a
        // larger one.
        if (dd <= radius && force / (dd * dd + 1) >= volume)
            broken.push_back(static_cast<uint16_t>(index));
    }
    if (broken.empty())
        return 0;
    for (uint16_t index : broken) {
        bricks::Brick const& brick = vehicle->bricks[index];
        if (partOf(brick) != seatPart)
            continue;
        // Top centre of the brick, with brickOffset added back because seat positions are in the
        // body's frame. A seat belongs to the brick when it lies within 0.01 of this point.
        glm::vec3 seatPoint =
            glm::vec3(brick.x + brick.xExtent() / 2.0f, bricks::plateHeight * (brick.y + brick.height),
                      brick.z + brick.zExtent() / 2.0f) +
            vehicle->brickOffset;
        for (size_t seat = 0; seat < vehicle->seats.size(); seat++) {
            vehicles::PassengerSeat& place = vehicle->seats[seat];
            glm::vec3 apart = place.position - seatPoint;
            if (place.broken || apart.x * apart.x + apart.y * apart.y + apart.z * apart.z > 0.0001f)
                continue;
            place.broken = true;
            // The seat's client may be gone or sitting elsewhere by now, so the rider is put out
            // only if their own record names this vehicle and this seat.
            auto rider = server::ClientData::of(place.occupantClient.lock());
            if (rider && rider->vehicle.lock() == vehicle && rider->seat == static_cast<int>(seat))
                server::exitVehicle(&pd, *rider, true);
            break;
        }
    }
    // Putting riders out can change the world, so the vehicle must still be the registered one
    // with a body before its bricks are touched.
    if (!pd.vehicles || pd.vehicles->find(vehicle->getID()) != vehicle || !vehicle->body)
        return 0;
    // Lights and emitters go first, while the indices in `broken` still match the brick list;
    // removeBricks changes it.
    for (uint16_t index : broken) {
        auto extras = vehicle->bricks[index].attachments();
        if (!extras)
            continue;
        if (extras->lightId != -1 && pd.lights)
            if (auto light = pd.lights->find(static_cast<uint32_t>(extras->lightId)))
                pd.lights->destroy(light);
        if (extras->emitterId != -1 && pd.emitters)
            if (auto emitter = pd.emitters->find(static_cast<uint32_t>(extras->emitterId)))
                pd.emitters->destroy(emitter);
    }
    // The packet is built after the removal, so it is given the earlier brick count along with the
    // indices, which refer to that earlier list.
    auto before = static_cast<uint16_t>(count);
    vehicle->removeBricks(broken, &pd.brickTypes);
    if (network::Server const* endpoint = pd.endpoint) {
        std::string packet = vehicle->makeBricksBrokenPacket(before, broken, centre, strength);
        endpoint->broadcast(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::events);
    }
    return static_cast<int64_t>(broken.size());
}

// Whether a dynamic can be pushed at all: in its registry and the world, not carried by a
// player's cursor, movable and not a display item.
bool pushable(server::ServerProgramData const& pd, std::shared_ptr<simulation::Dynamic> const& dynamic) {
    // The caller must have checked pd.dynamics. Comparing the found pointer, not just the ID,
    // rejects an object whose ID now belongs to another.
    if (!dynamic || pd.dynamics->find(dynamic->getID()) != dynamic || !dynamic->isInWorld())
        return false;
    if (dynamic->snapped && !dynamic->snapClient.expired())
        return false;
    btRigidBody const* body = dynamic->getBody();
    if (!body || body->getInvMass() <= 0)
        return false;
    if (dynamic->getKind() == 1)
        if (auto* item = dynamic_cast<simulation::Item const*>(dynamic.get()); item && item->isDisplay)
            return false;
    return true;
}

} // namespace

float distanceToBox(glm::vec3 const& point, glm::vec3 const& low, glm::vec3 const& high) {
    // Clamping gives the box's nearest point to `point`, so a point inside gives 0; x = 5 against
    // a box from -1 to 1 gives 4 on that axis.
    glm::vec3 apart = point - glm::clamp(point, low, high);
    return std::sqrt(apart.x * apart.x + apart.y * apart.y + apart.z * apart.z);
}

RadiusImpulseResult applyRadiusImpulse(server::ServerProgramData* pd, glm::vec3 const& centre, float strength) {
    RadiusImpulseResult result;
    if (!pd)
        return result;
    // Reach grows with the square root of the strength: 100 reaches 25, and from 6400 up it stays
    // at 200.
    float const radius = std::min(200.0f, 2.5f * std::sqrt(std::fabs(strength)));
    btVector3 const middle(centre.x, centre.y, centre.z);
    // Both lists are copied before any handler runs: the copies keep the objects alive and the
    // loops valid, and objects that handlers add are not hit by this impulse.
    std::vector<std::shared_ptr<simulation::Dynamic>> dynamics;
    if (pd->dynamics)
        dynamics = pd->dynamics->objects;
    std::vector<std::shared_ptr<Vehicle>> vehicleList;
    if (pd->vehicles)
        vehicleList = pd->vehicles->objects;

    for (auto const& vehicle : vehicleList) {
        if (!vehicle || !vehicle->body || !pd->vehicles || pd->vehicles->find(vehicle->getID()) != vehicle)
            continue;
        float distance = boxDistance(*vehicle->body, centre);
        if (distance > radius)
            continue;
        if (vehicle->destructable) {
            result.broken += breakBricks(*pd, vehicle, centre, strength, radius);
            // Breaking bricks may have cost the vehicle its body or its registration; the body
            // pointer is therefore taken only afterwards.
            if (!vehicle->body || !pd->vehicles || pd->vehicles->find(vehicle->getID()) != vehicle)
                continue;
        }
        btRigidBody* body = vehicle->body;
        if (body->getInvMass() <= 0)
            continue;
        double mass = vehicle->impulseMass > 0 ? double(vehicle->impulseMass) : 1.0 / body->getInvMass();
        double k = falloff(strength, distance, radius);
        btVector3 direction = body->getWorldTransform().getOrigin() - middle;
        if (direction.length() > 0.001f) {
            direction.normalize();
            // A push gets at least 0.6 upward before normalizing, so a level (1, 0, 0) becomes
            // about (0.86, 0.51, 0) and lifts the vehicle. For a pull the negative amount reverses
            // the direction, so the -0.6 floor limits how steeply a vehicle below the centre is
            // drawn up.
            direction.setY(std::max(direction.y(), strength >= 0 ? 0.6f : -0.6f));
            direction.normalize();
        } else {
            direction = btVector3(0, 1, 0);
        }
        // With k = 100 and mass 50 the speed changes by 100 * 5 / 50 = 10, and the body's linear
        // factor still blocks locked axes.
        body->setLinearVelocity(body->getLinearVelocity() +
                                pushAlong(direction, k * 5 / mass) * body->getLinearFactor());
        body->activate(true);
        result.pushed++;
        fireHit(*pd, *pd->vehicles, vehicle, centre, k);
    }

    for (auto const& dynamic : dynamics) {
        if (!pd->dynamics || !pushable(*pd, dynamic))
            continue;
        btRigidBody* body = dynamic->getBody();
        float distance = boxDistance(*body, centre);
        if (distance > radius)
            continue;
        double k = falloff(strength, distance, radius);
        btVector3 direction = body->getWorldTransform().getOrigin() - middle;
        // A body centred on the impulse has no direction to normalize, so it goes straight up, or
        // down for a pull.
        direction = direction.length() > 0.001f ? direction.normalized() : btVector3(0, 1, 0);
        dynamic->setVelocity(dynamic->getVelocity() + pushAlong(direction, k * body->getInvMass()));
        dynamic->pushedByScript = true;
        dynamic->activate();
        result.pushed++;
        fireHit(*pd, *pd->dynamics, dynamic, centre, k);
    }
    return result;
}

// Returns the numbers of objects pushed and bricks broken, or no values when an argument can't be
// read as a number. The results are pushed last because the event handlers' calls clear the stack.
int radiusImpulse(lua_State* state) {
    LogScope scope("(LUA) radiusImpulse");
    std::string const usage = "radiusImpulse(x, y, z, strength)";
    if (lua_gettop(state) != 4)
        return refuse(state, "Expected 4 arguments " + usage);
    float values[4];
    if (!readNumberArguments(state, 1, 4, values, usage)) {
        lua_settop(state, 0);
        return 0;
    }
    lua_settop(state, 0);
    RadiusImpulseResult result =
        applyRadiusImpulse(serverData(state), glm::vec3(values[0], values[1], values[2]), values[3]);
    lua_settop(state, 0);
    lua_pushinteger(state, static_cast<lua_Integer>(result.pushed));
    lua_pushinteger(state, static_cast<lua_Integer>(result.broken));
    return 2;
}

} // namespace qvl::lua
