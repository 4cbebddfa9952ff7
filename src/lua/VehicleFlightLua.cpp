/*
 * Lets scripts read and change how a vehicle flies, rows and floats, and play its model's
 * animations. Flight and rowing share one path: a list of keys ties each Lua name to a float
 * member, setRecord and getRecord do the checks, and readKeys and pushKeys walk the same list, so
 * reading and writing use the same names. The Lua methods resolve the vehicle through
 * vehicleArgument or plainVehicleMethod and empty the stack before they push results. Animations
 * go through vehicleModel, which finds the model by the vehicle's type id.
 */
#include "lua/VehicleFlightLua.h"

#include <cmath>
#include <string>

#include <lua.hpp>

#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "graphics/Model.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "lua/VehicleLua.h"
#include "server/ServerProgramData.h"
#include "simulation/DynamicType.h"
#include "vehicles/Vehicle.h"

namespace qvl::lua {

using vehicles::Vehicle;
using vehicles::VehicleFlight;
using vehicles::VehicleRowing;

namespace {

// One Lua key and the float it stands for, as a pointer to member, so that the same list serves to
// fill a record and to read one out. Only float members fit.
template <typename Record>
struct Key {
    char const* name;
    float Record::*value;
};

Key<VehicleFlight> const flightKeys[] = {
    {"thrust", &VehicleFlight::thrust},         {"reverseThrust", &VehicleFlight::reverseThrust},
    {"maxSpeed", &VehicleFlight::maxSpeed},     {"maxReverseSpeed", &VehicleFlight::maxReverseSpeed},
    {"liftSpeed", &VehicleFlight::liftSpeed},   {"maxLift", &VehicleFlight::maxLift},
    {"stallSpeed", &VehicleFlight::stallSpeed}, {"angleLift", &VehicleFlight::angleLift},
    {"stallAngle", &VehicleFlight::stallAngle}, {"wingDamping", &VehicleFlight::wingDamping},
    {"finDamping", &VehicleFlight::finDamping}, {"dragSpeed", &VehicleFlight::dragSpeed},
    {"pitchRate", &VehicleFlight::pitchRate},   {"yawRate", &VehicleFlight::yawRate},
    {"rollRate", &VehicleFlight::rollRate},     {"response", &VehicleFlight::response},
    {"levelRate", &VehicleFlight::levelRate},   {"turnBank", &VehicleFlight::turnBank},
};

Key<VehicleRowing> const rowingKeys[] = {
    {"thrust", &VehicleRowing::thrust},           {"reverseThrust", &VehicleRowing::reverseThrust},
    {"maxSpeed", &VehicleRowing::maxSpeed},       {"maxReverseSpeed", &VehicleRowing::maxReverseSpeed},
    {"turnRate", &VehicleRowing::turnRate},       {"response", &VehicleRowing::response},
    {"keelDamping", &VehicleRowing::keelDamping},
};

// The length N is deduced from the array itself, so a key added to a list is read and pushed
// without a count to change elsewhere.
template <typename Record, size_t N>
void readKeys(lua_State* state, Record& record, Key<Record> const (&keys)[N]) {
    for (auto const& key : keys)
        tableNumber(state, key.name, record.*key.value);
    // Clamped once after the last key, so the limits are applied to the finished record and not to
    // a half-filled one.
    record.clampValues();
}

template <typename Record, size_t N>
int pushKeys(lua_State* state, Record const& record, Key<Record> const (&keys)[N]) {
    // Room for N named fields and no list part, so filling the table needs no regrowth.
    lua_createtable(state, 0, static_cast<int>(N));
    for (auto const& key : keys) {
        lua_pushnumber(state, static_cast<lua_Number>(record.*key.value));
        // lua_setfield pops the number, which puts the table back at -1 for the next key.
        lua_setfield(state, -2, key.name);
    }
    return 1;
}

// setFlight and setRowing: a table turns the record on over its current values, nil puts it
// back to off with the defaults. The log scope is named whole by the caller: GCC 12 takes a scope
// name put together here and moved into the scope for a write past the string (-Warray-bounds).
template <typename Record, typename Read>
std::shared_ptr<Vehicle> setRecord(lua_State* state, char const* scopeName, std::string const& expected,
                                   std::string const& usage, Record Vehicle::*member, Read read) {
    LogScope scope(scopeName);
    if (lua_gettop(state) != 2 || (!lua_istable(state, 2) && !lua_isnil(state, 2))) {
        refuse(state, expected);
        return nullptr;
    }
    auto vehicle = vehicleArgument(state, usage);
    if (vehicle) {
        // This fresh record is what nil leaves on the vehicle. For a table the present values are
        // copied over it first, so setFlight({thrust = 5}) changes the thrust, turns flight on and
        // starts from the vehicle's own values for the other keys.
        Record record;
        if (lua_istable(state, 2)) {
            record = (*vehicle).*member;
            // The reader expects the table on top. The copy stays there after the read and goes
            // with the settop below.
            lua_pushvalue(state, 2);
            read(state, record);
            record.on = true;
        }
        (*vehicle).*member = record;
    }
    lua_settop(state, 0);
    return vehicle;
}

// The reading half: nil for a record that is off, else a new table. That table is a copy, so
// changing it does nothing to the vehicle until it is handed to the setter.
template <typename Record, size_t N>
int getRecord(lua_State* state, char const* scopeName, char const* usage, Record Vehicle::*member,
              Key<Record> const (&keys)[N]) {
    LogScope scope(scopeName);
    auto vehicle = plainVehicleMethod(state, usage);
    lua_settop(state, 0);
    if (!vehicle)
        return 0;
    Record const& record = (*vehicle).*member;
    if (!record.on) {
        lua_pushnil(state);
        return 1;
    }
    return pushKeys(state, record, keys);
}

} // namespace

void readFlightTable(lua_State* state, VehicleFlight& flight) { readKeys(state, flight, flightKeys); }

void readRowingTable(lua_State* state, VehicleRowing& rowing) { readKeys(state, rowing, rowingKeys); }

// Goes through the types one by one and skips empty entries. The pointer belongs to the type, so
// it is for use within the call and not to be stored.
graphics::Model* vehicleModel(lua_State* state, Vehicle const& vehicle) {
    auto* pd = serverData(state);
    // Tested before the cast to uint32_t below, so the marker for a brick vehicle is never
    // compared with a type's id.
    if (vehicle.modelTypeId == Vehicle::brickVehicle || !pd)
        return nullptr;
    for (auto const& type : pd->dynamicTypes)
        if (type && type->typeID == static_cast<uint32_t>(vehicle.modelTypeId))
            return type->model.get();
    return nullptr;
}

int vehicleSetFlight(lua_State* state) {
    setRecord(state, "(LUA) vehicle:setFlight",
              "Expected vehicle:setFlight(table) or vehicle:setFlight(nil), see LuaAPI.md", "vehicle:setFlight(table)",
              &Vehicle::flight, readFlightTable);
    return 0;
}

int vehicleGetFlight(lua_State* state) {
    return getRecord(state, "(LUA) vehicle:getFlight", "vehicle:getFlight()", &Vehicle::flight, flightKeys);
}

int vehicleSetRowing(lua_State* state) {
    auto vehicle = setRecord(state, "(LUA) vehicle:setRowing",
                             "Expected vehicle:setRowing(table) or vehicle:setRowing(nil), see LuaAPI.md",
                             "vehicle:setRowing(table)", &Vehicle::rowing, readRowingTable);
    // Clients learn the rowing flag at once, even from a sleeping body.
    if (vehicle)
        vehicle->needsUpdate = true;
    return 0;
}

int vehicleGetRowing(lua_State* state) {
    return getRecord(state, "(LUA) vehicle:getRowing", "vehicle:getRowing()", &Vehicle::rowing, rowingKeys);
}

int vehicleSetBuoyancy(lua_State* state) {
    LogScope scope("(LUA) vehicle:setBuoyancy");
    double number = 0;
    if (lua_gettop(state) != 2 || !readNumber(state, 2, number))
        return refuse(state, "Expected vehicle:setBuoyancy(buoyancy), a number from 0 to 10");
    float value = numberToFloat(number);
    lua_pop(state, 1);
    auto vehicle = vehicleArgument(state, "vehicle:setBuoyancy(buoyancy)");
    lua_settop(state, 0);
    // Values out of range are pulled in rather than refused: 12 is stored as 10, and -3, or a
    // number that isn't finite as a float, as 0.
    if (vehicle)
        vehicle->buoyancy = !std::isfinite(value) || value < 0 ? 0.0f : std::min(value, 10.0f);
    return 0;
}

int vehicleGetBuoyancy(lua_State* state) {
    LogScope scope("(LUA) vehicle:getBuoyancy");
    auto vehicle = plainVehicleMethod(state, "vehicle:getBuoyancy()");
    lua_settop(state, 0);
    if (!vehicle)
        return 0;
    lua_pushnumber(state, vehicle->buoyancy);
    return 1;
}

int vehiclePlayAnimation(lua_State* state) {
    LogScope scope("(LUA) vehicle:playAnimation");
    int count = lua_gettop(state);
    if ((count != 2 && count != 3) || lua_type(state, 2) != LUA_TSTRING)
        return refuse(state, "Expected vehicle:playAnimation(name[,loop])");
    // Copied before the stack is emptied, since the characters belong to Lua.
    std::string name = lua_tostring(state, 2);
    bool loop = count == 3 && lua_toboolean(state, 3);
    auto vehicle = vehicleArgument(state, "vehicle:playAnimation(name[,loop])");
    lua_settop(state, 0);
    if (!vehicle)
        return 0;
    graphics::Model* model = vehicleModel(state, *vehicle);
    if (!model) {
        error("Only a vehicle made from a model has animations to play, see spawnModelVehicle");
        return 0;
    }
    int id = model->getAnimationID(name);
    // A negative id means the name wasn't found. Ids above 254 are refused with the same message,
    // so 254 is the last that can play.
    if (id < 0 || id > 254) {
        error("That vehicle's model has no animation named " + escapeForLog(name));
        return 0;
    }
    if (loop)
        vehicle->startLoop(id);
    else
        vehicle->playOneShot(id);
    return 0;
}

int vehicleStopAnimation(lua_State* state) {
    LogScope scope("(LUA) vehicle:stopAnimation");
    int count = lua_gettop(state);
    if ((count != 1 && count != 2) || (count == 2 && lua_type(state, 2) != LUA_TSTRING))
        return refuse(state, "Expected vehicle:stopAnimation([name])");
    std::string name = count == 2 ? lua_tostring(state, 2) : "";
    auto vehicle = vehicleArgument(state, "vehicle:stopAnimation([name])");
    lua_settop(state, 0);
    if (!vehicle)
        return 0;
    // Without a name there is nothing to look up, so this works for a vehicle of bricks too. The
    // -1 stands where an animation's id would.
    if (name.empty()) {
        vehicle->stopLoop(-1);
        return 0;
    }
    graphics::Model* model = vehicleModel(state, *vehicle);
    // A missing model becomes -1 and so shares the error line of an unknown name, unlike in
    // playAnimation, which has its own message for it.
    int id = model ? model->getAnimationID(name) : -1;
    if (id < 0 || id > 254) {
        error("That vehicle's model has no animation named " + escapeForLog(name));
        return 0;
    }
    vehicle->stopLoop(id);
    return 0;
}

} // namespace qvl::lua
