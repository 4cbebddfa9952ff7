/*
 * Turns a script's settings table into a drivable vehicle on the server. The work runs in two
 * stages: the model, position, box, wheels, seats and other main settings are first read and
 * checked into a plain struct, and only then is a vehicle created, filled, given its body and
 * announced. A refused setting therefore leaves no vehicle behind. The small readers work on the
 * table at the top of the Lua stack and leave the stack as they found it, so they can be called
 * one after another. The keys read later, such as the horn and the headlight, are fetched from
 * stack position 1, where the settings table stays until the end.
 */
#include "lua/ModelVehicleLua.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <lua.hpp>

#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "graphics/Model.h"
#include "lua/ClientLua.h"
#include "lua/HostedServer.h"
#include "lua/LightTable.h"
#include "lua/LuaArguments.h"
#include "lua/ObjHolderLua.h"
#include "lua/ParticleEmitterTypes.h"
#include "lua/VehicleFlightLua.h"
#include "lua/VehicleLua.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "server/EmitterTypes.h"
#include "server/ServerProgramData.h"
#include "server/SoundPlayback.h"
#include "server/VehicleOperations.h"
#include "simulation/DynamicType.h"
#include "vehicles/Vehicle.h"

namespace qvl::lua {

using vehicles::Vehicle;

namespace {

// A number key held to its range; a missing or non-finite value gives the default.
float rangedNumber(lua_State* state, char const* key, float fallback, float low, float high) {
    float value = fallback;
    tableNumber(state, key, value);
    return std::clamp(value, low, high);
}

// The forward axis rounded onto x or z; false for anything else, a zero vector among them.
bool roundedForward(glm::vec3 const& given, glm::vec3& out) {
    // The squares are summed in double, since large float components would overflow a float. The
    // negated test turns away a NaN length as well as zero.
    double length = std::sqrt(double(given.x) * given.x + double(given.y) * given.y + double(given.z) * given.z);
    if (!(length > 0))
        return false;
    // Rounding the unit vector snaps a slightly skewed axis: {3, 0, 1} has length 3.16 and becomes
    // {1, 0, 0}. A diagonal such as {1, 0, 1} gives 0.71 twice, rounds to {1, 0, 1} with size 1.41
    // and is refused below. {0, 1, 0} has size 1 but fails the test on y.
    glm::vec3 rounded(static_cast<float>(std::round(given.x / length)),
                      static_cast<float>(std::round(given.y / length)),
                      static_cast<float>(std::round(given.z / length)));
    float size = std::sqrt(rounded.x * rounded.x + rounded.y * rounded.y + rounded.z * rounded.z);
    if (std::fabs(size - 1) > 0.01f || std::fabs(rounded.y) > 0.01f)
        return false;
    out = rounded;
    return true;
}

// Reads one wheel from the table on top. Keys the script leaves out keep the defaults of
// WheelSettings, while radius and width are held to 0.05 to 20.
vehicles::VehicleWheel readWheel(lua_State* state) {
    vehicles::VehicleWheel wheel;
    glm::vec3 position(0.0f);
    tableVector(state, "position", position);
    wheel.radius = rangedNumber(state, "radius", 1, 0.05f, 20);
    wheel.width = rangedNumber(state, "width", 1, 0.05f, 20);
    bricks::WheelSettings settings;
    tableNumber(state, "engineForce", settings.engineForce);
    tableNumber(state, "brakeForce", settings.brakeForce);
    tableNumber(state, "steerAngle", settings.steerAngle);
    tableNumber(state, "suspensionLength", settings.suspensionLength);
    tableNumber(state, "suspensionStiffness", settings.suspensionStiffness);
    tableNumber(state, "dampingCompression", settings.dampingCompression);
    tableNumber(state, "dampingRelaxation", settings.dampingRelaxation);
    tableNumber(state, "frictionSlip", settings.frictionSlip);
    tableNumber(state, "rollInfluence", settings.rollInfluence);
    // Has to come before the settings are applied and before suspensionLength is used below, so
    // that the wheel and its connection point work from the same clamped length.
    settings.clampValues();
    wheel.applySettings(settings);
    // The script gives the place of the wheel itself, and the suspension hangs from a point above
    // it. With y at 0.5 and a suspension length of 0.3 the connection point lies at 0.8, and a
    // suspension starting at its full length puts the wheel back at 0.5.
    wheel.connectionPoint = position + glm::vec3(0, settings.suspensionLength, 0);
    wheel.suspensionNow = settings.suspensionLength;
    return wheel;
}

// Runs `each` with every table item of the list under `key` on top, up to `limit` taken items
// (`each` answers whether it took one).
template <typename Each>
void forEachListTable(lua_State* state, char const* key, size_t limit, Each each) {
    // Items that are not tables, or that `each` turns down, do not use up the limit: with a limit
    // of 2, the list {5, {}, {}} still yields both tables. `each` must leave the stack balanced,
    // because the pop after it has to remove the item and not the list.
    lua_getfield(state, -1, key);
    if (lua_istable(state, -1)) {
        lua_Integer length = static_cast<lua_Integer>(lua_rawlen(state, -1));
        size_t taken = 0;
        for (lua_Integer item = 1; item <= length && taken < limit; item++) {
            lua_rawgeti(state, -1, item);
            if (lua_istable(state, -1) && each())
                taken++;
            lua_pop(state, 1);
        }
    }
    lua_pop(state, 1);
}

// The settings read before anything is made.
struct ModelSettings {
    std::shared_ptr<simulation::DynamicType> type;
    int32_t wheelModelTypeId = -1;
    glm::vec3 position{0.0f};
    glm::vec3 forward{0, 0, -1};
    glm::vec3 box{1.0f};
    glm::vec3 boxOffset{0.0f};
    bool hasColour = false;
    glm::vec4 colour{1.0f};
    float angularDamping = 0.03f, mass = 40, impulseMass = 30, buoyancy = 0;
    glm::vec3 seat{0.0f};
    vehicles::VehicleFlight flight;
    vehicles::VehicleRowing rowing;
    std::vector<vehicles::VehicleWheel> wheels;
    std::vector<vehicles::PassengerSeat> seats;
};

// Reads "model" to "seats" from the table on top; the refusal's message, or empty.
std::string readSettings(lua_State* state, ModelSettings& out) {
    // The checks run in order and the first failure ends the reading, so `out` may be half filled
    // when a message comes back and must not be used then.
    bool present = false;
    out.type = tableType(state, "model", present);
    if (!out.type || !out.type->model)
        return "settings.model has to be a type from newDynamicType";
    auto wheelType = tableType(state, "wheelModel", present);
    // The wheel model is optional: leaving it out keeps the id at -1, and only a value that is
    // there but is no type gets refused.
    if (present && !wheelType)
        return "settings.wheelModel has to be a type from newDynamicType";
    if (wheelType)
        out.wheelModelTypeId = static_cast<int32_t>(wheelType->typeID);
    if (!tableVector(state, "position", out.position))
        return "settings.position has to be a {x, y, z} list";
    lua_getfield(state, -1, "forward");
    glm::vec3 forward;
    // Without a `forward` key the default {0, 0, -1} stays. The test must finish before the pop,
    // since listVector reads the value on top.
    bool badForward = !lua_isnil(state, -1) && (!listVector(state, forward) || !roundedForward(forward, out.forward));
    lua_pop(state, 1);
    if (badForward)
        return "settings.forward has to point along x or z, like {0, 0, -1}";
    graphics::Model const& model = *out.type->model;
    // The model's collision box, scaled, is the starting value, and the script's own `box` is read
    // over it without being scaled. Each half extent is then raised to at least 0.01, so a zero or
    // negative one cannot reach the body.
    out.box = model.collisionHalfExtents * model.scale;
    out.boxOffset = model.collisionCenter * model.scale;
    tableVector(state, "box", out.box);
    out.box = glm::max(out.box, glm::vec3(0.01f));
    tableVector(state, "boxOffset", out.boxOffset);
    lua_getfield(state, -1, "color");
    if (lua_istable(state, -1)) {
        bool read = true;
        // Red, green and blue must be real numbers, as a numeric string fails the type test; a
        // missing alpha counts as 1. {2, 0, 0} is clamped to {1, 0, 0, 1}, while {1, 0.5} stops at
        // the third item and leaves hasColour false, so the partly written colour goes unused.
        for (int item = 1; item <= 4 && read; item++) {
            lua_rawgeti(state, -1, item);
            float value = 1;
            bool number = lua_type(state, -1) == LUA_TNUMBER && readFiniteFloat(state, -1, value);
            if (item <= 3)
                read = number;
            out.colour[item - 1] = std::clamp(number ? value : 1.0f, 0.0f, 1.0f);
            lua_pop(state, 1);
        }
        out.hasColour = read;
    }
    lua_pop(state, 1);
    out.angularDamping = rangedNumber(state, "angularDamping", 0.03f, 0, 1);
    out.mass = rangedNumber(state, "mass", 40, 1, 100000);
    out.impulseMass = rangedNumber(state, "impulseMass", 30, 1, 100000);
    tableVector(state, "seat", out.seat);
    lua_getfield(state, -1, "flight");
    if (lua_istable(state, -1)) {
        readFlightTable(state, out.flight);
        // Set after the table is read, so the mere presence of the table switches flight on:
        // `flight = {}` is enough. Rowing below works the same way.
        out.flight.on = true;
    }
    lua_pop(state, 1);
    tableNumber(state, "buoyancy", out.buoyancy);
    out.buoyancy = std::clamp(out.buoyancy, 0.0f, 10.0f);
    lua_getfield(state, -1, "rowing");
    if (lua_istable(state, -1)) {
        readRowingTable(state, out.rowing);
        out.rowing.on = true;
    }
    lua_pop(state, 1);
    forEachListTable(state, "wheels", Vehicle::maxWheels, [&] {
        out.wheels.push_back(readWheel(state));
        return true;
    });
    forEachListTable(state, "seats", Vehicle::maxSeats, [&] {
        vehicles::PassengerSeat seat;
        // A seat may be written as {position = {x, y, z}} or as a bare {x, y, z}; an item that is
        // neither is skipped.
        if (!tableVector(state, "position", seat.position) && !listVector(state, seat.position))
            return false;
        out.seats.push_back(std::move(seat));
        return true;
    });
    return "";
}

} // namespace

int spawnModelVehicle(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) spawnModelVehicle");
    // Exactly one argument means the settings table is both at position 1 and on top, which the
    // readers and the later look-ups by index rely on.
    if (lua_gettop(state) != 1 || !lua_istable(state, 1))
        return refuse(state, "Expected 1 argument spawnModelVehicle(settings), a table, see LuaAPI.md");
    auto* pd = served;
    if (!pd || !pd->vehicles) {
        lua_settop(state, 0);
        lua_pushnil(state);
        lua_pushstring(state, "Vehicles can't be made right now.");
        return 2;
    }
    ModelSettings settings;
    if (std::string refused = readSettings(state, settings); !refused.empty())
        return refuse(state, refused);
    // Items that are no tables were skipped, so `wheels = {1, 2}` counts as no wheels here. A
    // negative buoyancy was already clamped to 0.
    if (settings.wheels.empty() && settings.buoyancy <= 0 && !settings.rowing.on)
        return refuse(
            state, "settings.wheels needs at least one wheel, unless it floats (settings.buoyancy or settings.rowing)");

    int32_t builderId = -1;
    std::string maker = "Lua";
    server::ClientData* builder = nullptr;
    lua_getfield(state, 1, "builder");
    if (lua_istable(state, -1)) {
        if (auto joined = popClientLua(state)) {
            builderId = static_cast<int32_t>(joined->netId);
            maker = escapeForLog(joined->name);
            builder = server::ClientData::of(joined->clientData);
        }
    }
    // Drops whatever the builder look-up left, so that only the settings table remains. A builder
    // that is no client keeps the id -1 and the name "Lua".
    lua_settop(state, 1);

    auto vehicle = pd->vehicles->create();
    vehicle->builderId = builderId;
    vehicle->modelTypeId = static_cast<int32_t>(settings.type->typeID);
    vehicle->wheelModelTypeId = settings.wheelModelTypeId;
    vehicle->mass = settings.mass;
    vehicle->impulseMass = settings.impulseMass;
    vehicle->boxHalfExtents = settings.box;
    vehicle->boxOffset = settings.boxOffset;
    vehicle->forwardAxis = settings.forward;
    vehicle->steering = bricks::SteeringSettings();
    vehicle->steering.brickMass = 1.5f;
    vehicle->steering.angularDamping = settings.angularDamping;
    vehicle->steering.realisticCenterOfMass = false;
    vehicle->seatPosition = settings.seat;
    // The lists are moved out, so later code has to read the wheels from the vehicle and not from
    // `settings`.
    vehicle->wheels = std::move(settings.wheels);
    vehicle->seats = std::move(settings.seats);
    vehicle->flight = settings.flight;
    vehicle->buoyancy = settings.buoyancy;
    vehicle->rowing = settings.rowing;
    lua_getfield(state, 1, "standing");
    // Follows Lua truth: a missing key is false, and any value other than nil and false is true, 0
    // included.
    vehicle->standing = lua_toboolean(state, -1);
    lua_pop(state, 1);
    if (settings.hasColour)
        vehicle->setPaintColor(settings.colour);

    lua_getfield(state, 1, "steeringAnimation");
    if (lua_type(state, -1) == LUA_TSTRING) {
        std::string name = lua_tostring(state, -1);
        int id = settings.type->model->getAnimationID(name);
        // The id is kept in a uint8_t and 255 is turned away too, so 254 is the highest. An
        // unknown animation is only logged and the vehicle is still made.
        if (id < 0 || id > 254) {
            error("That vehicle's model has no animation named " + escapeForLog(name) +
                  " for settings.steeringAnimation");
        } else {
            // The angle becomes the largest steering angle of any wheel, whatever its sign: 0.5,
            // -0.6 and 0 give 0.6, unless the value already held is larger. The wheels must be in
            // the vehicle by now.
            vehicle->steeringAnimationId = static_cast<uint8_t>(id);
            for (auto const& wheel : vehicle->wheels)
                vehicle->steeringAnimationAngle =
                    std::max(vehicle->steeringAnimationAngle, std::fabs(wheel.steerAngle));
        }
    }
    lua_pop(state, 1);
    int dirt = pd->vehicleDirtEmitter.empty() ? -1 : server::findEmitterTypeIndex(served, pd->vehicleDirtEmitter);
    // An index at or above noDirt is treated like a missing emitter, because it would be mistaken
    // for the marker or not fit the range below it.
    vehicle->dirtEmitterType = dirt < 0 || dirt >= Vehicle::noDirt ? Vehicle::noDirt : static_cast<uint16_t>(dirt);

    glm::vec3 const& at = settings.position;
    if (!vehicle->buildServer(pd->world, &pd->brickTypes, btVector3(at.x, at.y, at.z))) {
        // The vehicle has been in the holder since create, so a failed build has to take it out
        // again.
        pd->vehicles->destroy(vehicle);
        lua_settop(state, 0);
        lua_pushnil(state);
        lua_pushstring(state, "That vehicle's body couldn't be built.");
        return 2;
    }

    vehicle->horn = server::defaultVehicleHorn(served);
    lua_getfield(state, 1, "horn");
    if (lua_type(state, -1) == LUA_TSTRING) {
        std::string name = lua_tostring(state, -1);
        // An empty name is accepted without a look-up and replaces the default horn; an unknown
        // one is logged and leaves the default in place.
        if (name.empty() || server::soundTypeExists(served, name))
            vehicle->horn = name.substr(0, std::min<size_t>(name.size(), 255));
        else
            error("There's no sound type named " + escapeForLog(name) + " for settings.horn");
    }
    lua_pop(state, 1);
    lua_getfield(state, 1, "headlight");
    if (lua_istable(state, -1)) {
        bricks::BrickAttachments record;
        // The defaults, aimed by the forward axis, go in before the table is read so that the
        // script's values override them. When the table cannot be read, the vehicle simply gets no
        // headlight from it.
        record.resetHeadlight(vehicle->forwardAxis);
        record.hasLight = true;
        if (readLightTable(state, lua_gettop(state), record))
            server::setVehicleHeadlight(served, *vehicle, record);
    }
    lua_settop(state, 0);

    info(maker + " made model vehicle " + std::to_string(vehicle->getID()) + " out of type " +
         escapeForLog(settings.type->scriptName) + " with " + std::to_string(vehicle->wheels.size()) + " wheels");
    if (!server::announceVehicle(served, vehicle, builder)) {
        lua_settop(state, 0);
        lua_pushnil(state);
        lua_pushstring(state, "");
        return 2;
    }
    // Emptied first, so that the count returned covers only what pushObject leaves.
    lua_settop(state, 0);
    pushObject(state, *pd->vehicles, vehicle);
    return lua_gettop(state);
}

} // namespace qvl::lua
