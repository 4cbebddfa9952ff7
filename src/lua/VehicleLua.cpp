/*
 * Puts vehicles into the Lua API: globals that make, load, find and remove them, the methods of a
 * vehicle's table, and three methods added to client tables. A typical method checks its argument
 * count, reads its extra arguments, resolves slot 1 with vehicleArgument, empties the stack and
 * then acts or pushes results, so the number it returns matches what lies on the stack. The
 * vehicles live in the registry of the server data, which is looked up from the Lua state on each
 * call. getVehicleFunctions hooks everything up and needs the client metatable to exist by then.
 */
#include "lua/VehicleLua.h"
#include "lua/BrickHolderLua.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include <glm/gtc/quaternion.hpp>
#include <string>

#include <lua.hpp>

#include "bricks/BrickHolder.h"
#include "core/AtomicFile.h"
#include "core/Logger.h"
#include "lua/ClientLua.h"
#include "lua/HostedServer.h"
#include "lua/LightTable.h"
#include "lua/LuaArguments.h"
#include "lua/ModelVehicleLua.h"
#include "lua/NamedFunctions.h"
#include "lua/ObjHolderLua.h"
#include "lua/ParticleEmitterTypes.h"
#include "lua/RadiusImpulseLua.h"
#include "lua/VehicleFlightLua.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "saves/BrickSaveList.h"
#include "saves/BrickSaves.h"
#include "server/ClientData.h"
#include "server/EmitterTypes.h"
#include "server/ServerProgramData.h"
#include "server/SoundPlayback.h"
#include "server/VehicleOperations.h"
#include "server/VehicleSeats.h"
#include "server/VehicleSpawns.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "vehicles/Vehicle.h"

namespace qvl::lua {

using vehicles::Vehicle;

namespace {

// Null when the state has no server data or the server no registry. Callers test for that before
// they look up, push or count anything.
simulation::ObjHolder<Vehicle>* vehicleRegistry(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    return served ? served->vehicles : nullptr;
}

// The longest horn or vehicle spawn name that is stored, in bytes. setHorn cuts a longer name
// down, registerVehicleSpawn refuses it.
constexpr size_t maxNameBytes = 255;

// The method's log scope: "(LUA) vehicle:" + its name.
struct MethodScope {
    explicit MethodScope(char const* name) : scope(std::string("(LUA) vehicle:") + name) {}
    LogScope scope;
};

// A method without arguments that pushes its results.
template <typename Push>
int plainGetter(lua_State* state, char const* name, char const* usage, Push push) {
    MethodScope scope(name);
    auto vehicle = plainVehicleMethod(state, usage);
    // The vehicle's table goes off the stack before push runs, while the shared pointer keeps the
    // vehicle itself. So push starts on an empty stack and its return value is the number of
    // results; getSpawnBrick counts on this when it compares the top with 0.
    lua_settop(state, 0);
    return vehicle ? push(*vehicle) : 0;
}

int pushVector(lua_State* state, btVector3 const& value) {
    lua_pushnumber(state, value.x());
    lua_pushnumber(state, value.y());
    lua_pushnumber(state, value.z());
    return 3;
}

// The common body of the three vector getters: nothing without a body.
template <typename Get>
int pushBodyVector(lua_State* state, char const* name, char const* usage, Get get) {
    return plainGetter(state, name, usage, [&](Vehicle& vehicle) {
        return vehicle.getBody() ? pushVector(state, get(*vehicle.getBody())) : 0;
    });
}

// The common body of the four vector setters.
template <typename Set>
int setBodyVector(lua_State* state, char const* name, char const* usage, Set set) {
    MethodScope scope(name);
    float values[3];
    if (lua_gettop(state) != 4)
        return refuse(state, std::string("Expected 3 arguments ") + usage);
    // Slot 1 is the vehicle, so the numbers sit in slots 2 to 4. They are read before the vehicle
    // is looked up, and one bad number ends the call with the body untouched.
    if (!readNumbers(state, 2, 3, values, usage)) {
        lua_settop(state, 0);
        return 0;
    }
    auto vehicle = vehicleArgument(state, usage);
    lua_settop(state, 0);
    // The body is woken after the change, since Bullet doesn't move a sleeping body and a new
    // velocity would wait until something else woke it. With false, a static or kinematic body is
    // left as it is.
    if (vehicle && vehicle->getBody()) {
        set(*vehicle->getBody(), btVector3(values[0], values[1], values[2]));
        vehicle->getBody()->activate(false);
    }
    return 0;
}

// --- Methods of this kind ---

int isModelVehicle(lua_State* state) {
    return plainGetter(state, "isModelVehicle", "vehicle:isModelVehicle()", [&](Vehicle& vehicle) {
        lua_pushboolean(state, vehicle.modelTypeId != Vehicle::brickVehicle);
        return 1;
    });
}

int getNumBricks(lua_State* state) {
    return plainGetter(state, "getNumBricks", "vehicle:getNumBricks()", [&](Vehicle& vehicle) {
        lua_pushinteger(state, static_cast<lua_Integer>(vehicle.bricks.size()));
        return 1;
    });
}

int getNumWheels(lua_State* state) {
    return plainGetter(state, "getNumWheels", "vehicle:getNumWheels()", [&](Vehicle& vehicle) {
        lua_pushinteger(state, static_cast<lua_Integer>(vehicle.wheels.size()));
        return 1;
    });
}

// Bullet keeps a body's world transform at its centre of mass, so that is the point given here and
// moved by setPosition.
int getPosition(lua_State* state) {
    return pushBodyVector(state, "getPosition", "vehicle:getPosition()",
                          [](btRigidBody& body) { return body.getWorldTransform().getOrigin(); });
}

int getVelocity(lua_State* state) {
    return pushBodyVector(state, "getVelocity", "vehicle:getVelocity()",
                          [](btRigidBody& body) { return body.getLinearVelocity(); });
}

int getAngularVelocity(lua_State* state) {
    return pushBodyVector(state, "getAngularVelocity", "vehicle:getAngularVelocity()",
                          [](btRigidBody& body) { return body.getAngularVelocity(); });
}

int setPosition(lua_State* state) {
    return setBodyVector(state, "setPosition", "vehicle:setPosition(x, y, z)",
                         [](btRigidBody& body, btVector3 const& value) {
                             // Only the origin of the copied transform is replaced, so the vehicle
                             // keeps its rotation. The velocities aren't touched either: a moving
                             // vehicle moves on from the new place.
                             btTransform transform = body.getWorldTransform();
                             transform.setOrigin(value);
                             body.setWorldTransform(transform);
                         });
}

int setVelocity(lua_State* state) {
    return setBodyVector(state, "setVelocity", "vehicle:setVelocity(x, y, z)",
                         [](btRigidBody& body, btVector3 const& value) { body.setLinearVelocity(value); });
}

int setAngularVelocity(lua_State* state) {
    return setBodyVector(state, "setAngularVelocity", "vehicle:setAngularVelocity(x, y, z)",
                         [](btRigidBody& body, btVector3 const& value) { body.setAngularVelocity(value); });
}

// Bullet takes the vector as an acceleration, not a force, and multiplies it by the body's mass.
// It applies to this body alone, in place of the gravity it had before.
int setGravity(lua_State* state) {
    return setBodyVector(state, "setGravity", "vehicle:setGravity(x, y, z)",
                         [](btRigidBody& body, btVector3 const& value) { body.setGravity(value); });
}

// Gives w, x, y, z, the order setRotation takes, so the four results can be passed straight back.
// Without a body there are no results.
int getRotation(lua_State* state) {
    return plainGetter(state, "getRotation", "vehicle:getRotation()", [&](Vehicle& vehicle) {
        if (!vehicle.getBody())
            return 0;
        btQuaternion rotation;
        vehicle.getBody()->getWorldTransform().getBasis().getRotation(rotation);
        lua_pushnumber(state, rotation.w());
        lua_pushnumber(state, rotation.x());
        lua_pushnumber(state, rotation.y());
        lua_pushnumber(state, rotation.z());
        return 4;
    });
}

int setRotation(lua_State* state) {
    MethodScope scope("setRotation");
    char const* usage = "vehicle:setRotation(w, x, y, z)";
    if (lua_gettop(state) != 5)
        return refuse(state, std::string("Expected 4 arguments ") + usage);
    float q[4];
    if (!readNumbers(state, 2, 4, q, usage)) {
        lua_settop(state, 0);
        return 0;
    }
    auto vehicle = vehicleArgument(state, usage);
    lua_settop(state, 0);
    if (!vehicle || !vehicle->getBody())
        return 0;
    // Summed in double so that the squares of large floats can't overflow: 1e30 squared is past
    // the range of a float, but 1e60 fits a double.
    double length2 = double(q[0]) * q[0] + double(q[1]) * q[1] + double(q[2]) * q[2] + double(q[3]) * q[3];
    // The limit is on the squared length, so anything shorter than 0.01 is refused: (0.005, 0, 0,
    // 0) gives 0.000025. Besides a division by zero, this keeps out values too small to give a
    // clear direction.
    if (length2 < 0.0001) {
        error(std::string("A rotation can't be all zeros: ") + usage);
        return 0;
    }
    double length = std::sqrt(length2);
    // Divided by its length the quaternion has length 1, so (2, 0, 0, 0) turns the vehicle just as
    // (1, 0, 0, 0) does. btQuaternion takes x, y, z, w, which is why q[0], the script's w, comes
    // last.
    btQuaternion rotation(static_cast<btScalar>(q[1] / length), static_cast<btScalar>(q[2] / length),
                          static_cast<btScalar>(q[3] / length), static_cast<btScalar>(q[0] / length));
    btRigidBody* body = vehicle->getBody();
    btTransform transform = body->getWorldTransform();
    transform.setRotation(rotation);
    body->setWorldTransform(transform);
    body->activate(false);
    return 0;
}

int setColor(lua_State* state) {
    MethodScope scope("setColor");
    char const* usage = "vehicle:setColor(r, g, b[, a]), each 0 to 1";
    int count = lua_gettop(state);
    if (count != 4 && count != 5)
        return refuse(state, std::string("Expected ") + usage);
    // Alpha stays 1 when the call gives three channels: count is then 4, and readNumbers fills
    // only the first count - 1 = 3 entries.
    float colour[4] = {0, 0, 0, 1};
    if (!readNumbers(state, 2, count - 1, colour, usage)) {
        lua_settop(state, 0);
        return 0;
    }
    auto vehicle = vehicleArgument(state, usage);
    lua_settop(state, 0);
    if (vehicle)
        server::setVehiclePaint(serverData(state), *vehicle, glm::vec4(colour[0], colour[1], colour[2], colour[3]),
                                false);
    return 0;
}

int getColor(lua_State* state) {
    return plainGetter(state, "getColor", "vehicle:getColor()", [&](Vehicle& vehicle) {
        for (int channel = 0; channel < 4; channel++)
            lua_pushnumber(state, vehicle.paintColor[channel]);
        return 4;
    });
}

int setDestructable(lua_State* state) {
    MethodScope scope("setDestructable");
    // Tested with lua_isboolean because lua_toboolean converts any value: 0 is true in Lua, so
    // setDestructable(0) would otherwise switch it on.
    if (lua_gettop(state) != 2 || !lua_isboolean(state, 2))
        return refuse(state, "Expected vehicle:setDestructable(bool)");
    bool value = lua_toboolean(state, 2);
    auto vehicle = vehicleArgument(state, "vehicle:setDestructable(bool)");
    lua_settop(state, 0);
    if (vehicle)
        vehicle->destructable = value;
    return 0;
}

int isDestructable(lua_State* state) {
    return plainGetter(state, "isDestructable", "vehicle:isDestructable()", [&](Vehicle& vehicle) {
        lua_pushboolean(state, vehicle.destructable);
        return 1;
    });
}

int getBuilder(lua_State* state) {
    return plainGetter(state, "getBuilder", "vehicle:getBuilder()", [&](Vehicle& vehicle) {
        std::shared_ptr<network::JoinedClient> client;
        // -1 stands for no builder. When the id is set but no client is found for it, the result
        // is nil, while getBuilderID still gives the stored number.
        if (vehicle.builderId != -1 && serverEndpoint(state))
            client = serverEndpoint(state)->getClientByNetId(static_cast<unsigned>(vehicle.builderId));
        if (client)
            pushClientLua(state, client);
        else
            lua_pushnil(state);
        return 1;
    });
}

int getBuilderID(lua_State* state) {
    return plainGetter(state, "getBuilderID", "vehicle:getBuilderID()", [&](Vehicle& vehicle) {
        lua_pushinteger(state, vehicle.builderId);
        return 1;
    });
}

int getSpawnBrick(lua_State* state) {
    return plainGetter(state, "getSpawnBrick", "vehicle:getSpawnBrick()", [&](Vehicle& vehicle) {
        auto* pd = serverData(state);
        bricks::Brick const* brick = nullptr;
        // The range is tested before the cast to unsigned, which would otherwise wrap to the id of
        // some other brick: -1 would become 4294967295 and 4294967296 would become 0.
        if (vehicle.spawnBrickId >= 0 && vehicle.spawnBrickId <= 0xffffffffll && pd && pd->bricks)
            brick = pd->bricks->find(static_cast<unsigned>(vehicle.spawnBrickId));
        if (brick)
            pushObject(state, *pd->bricks, brick);
        // Looks at the stack and not at brick, so that a nil is there even if pushObject put
        // nothing on it, and the one result promised below exists.
        if (lua_gettop(state) == 0)
            lua_pushnil(state);
        return 1;
    });
}

// --- Music, horn and headlight ---

int getMusic(lua_State* state) {
    return plainGetter(state, "getMusic", "vehicle:getMusic()", [&](Vehicle& vehicle) {
        // No music gives a single nil. Otherwise the three results are name, volume and pitch, in
        // the order setMusic takes them.
        if (vehicle.music.empty()) {
            lua_pushnil(state);
            return 1;
        }
        lua_pushstring(state, vehicle.music.c_str());
        lua_pushnumber(state, vehicle.musicVolume);
        lua_pushnumber(state, vehicle.musicPitch);
        return 3;
    });
}

int setMusic(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    MethodScope scope("setMusic");
    std::string usage = "vehicle:setMusic(soundName[, volume, pitch]) or vehicle:setMusic(nil)";
    int count = lua_gettop(state);
    // Volume and pitch come together or not at all, so there are 2 slots or 4 and 3 is refused.
    // The type is compared directly because lua_isstring would accept a number as a name.
    if ((count != 2 && count != 4) || (lua_type(state, 2) != LUA_TSTRING && !lua_isnil(state, 2)))
        return refuse(state, "Expected " + usage);
    std::string name = lua_isnil(state, 2) ? std::string() : std::string(lua_tostring(state, 2));
    float numbers[2] = {0, 0};
    if (count == 4 && !readNumbers(state, 3, 2, numbers, usage)) {
        lua_settop(state, 0);
        return 0;
    }
    auto vehicle = vehicleArgument(state, usage);
    lua_settop(state, 0);
    if (!vehicle)
        return 0;
    // Without the pair the vehicle's present volume and pitch carry over, so a script can change
    // the sound alone.
    float volume = count == 4 ? numbers[0] : vehicle->musicVolume;
    float pitch = count == 4 ? numbers[1] : vehicle->musicPitch;
    // An unknown sound is refused before anything is changed, so the music the vehicle has stays.
    // A nil argument became an empty name and skips the test.
    if (!name.empty() && !server::soundTypeExists(served, name)) {
        error("There's no sound type named " + name);
        return 0;
    }
    server::setVehicleMusic(served, *vehicle, name, volume, pitch);
    return 0;
}

int setMusicPitch(lua_State* state) {
    MethodScope scope("setMusicPitch");
    char const* usage = "vehicle:setMusicPitch(pitch)";
    double value = 0;
    if (lua_gettop(state) != 2 || !readNumber(state, 2, value))
        return refuse(state, std::string("Expected ") + usage);
    // Takes the pitch off the stack, since plainVehicleMethod accepts exactly one value, the
    // vehicle.
    lua_settop(state, 1);
    auto vehicle = plainVehicleMethod(state, usage);
    lua_settop(state, 0);
    if (!vehicle)
        return 0;
    float pitch = numberToFloat(value);
    // Held to 0.05 to 10, so 0 becomes 0.05 and 25 becomes 10; a value that isn't finite as a
    // float becomes 1. It is stored even when nothing plays, and a later setMusic without numbers
    // uses it.
    vehicle->musicPitch = std::isfinite(pitch) ? std::clamp(pitch, 0.05f, 10.0f) : 1.0f;
    // A loop that is already playing has its pitch changed in place instead of being started
    // again. -1 means there is no loop to change.
    if (vehicle->musicLoopId != -1)
        server::setSoundLoopPitchByID(serverData(state), vehicle->musicLoopId, vehicle->musicPitch);
    return 0;
}

int getHorn(lua_State* state) {
    return plainGetter(state, "getHorn", "vehicle:getHorn()", [&](Vehicle& vehicle) {
        if (vehicle.horn.empty())
            lua_pushnil(state);
        else
            lua_pushstring(state, vehicle.horn.c_str());
        return 1;
    });
}

// nil stores an empty name, which getHorn gives back as nil. An unknown sound is refused and
// leaves the horn as it was.
int setHorn(lua_State* state) {
    MethodScope scope("setHorn");
    std::string usage = "vehicle:setHorn(soundName) or vehicle:setHorn(nil)";
    if (lua_gettop(state) != 2 || (lua_type(state, 2) != LUA_TSTRING && !lua_isnil(state, 2)))
        return refuse(state, "Expected " + usage);
    std::string name = lua_isnil(state, 2) ? std::string() : std::string(lua_tostring(state, 2));
    auto vehicle = vehicleArgument(state, usage);
    lua_settop(state, 0);
    if (!vehicle)
        return 0;
    if (!name.empty() && !server::soundTypeExists(serverData(state), name)) {
        error("There's no sound type named " + name);
        return 0;
    }
    vehicle->horn = name.substr(0, std::min(name.size(), maxNameBytes));
    return 0;
}

int getHeadlight(lua_State* state) {
    return plainGetter(state, "getHeadlight", "vehicle:getHeadlight()", [&](Vehicle& vehicle) {
        if (vehicle.headlight.hasLight)
            pushLightTable(state, vehicle.headlight);
        else
            lua_pushnil(state);
        return 1;
    });
}

int setHeadlight(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    MethodScope scope("setHeadlight");
    std::string usage = "vehicle:setHeadlight(table) or vehicle:setHeadlight(nil)";
    if (lua_gettop(state) != 2 || (!lua_istable(state, 2) && !lua_isnil(state, 2)))
        return refuse(state, "Expected " + usage);
    // The stack isn't cleared yet, because the table in slot 2 is still to be read. Each way out
    // below clears it.
    auto vehicle = vehicleArgument(state, usage);
    if (!vehicle) {
        lua_settop(state, 0);
        return 0;
    }
    if (lua_isnil(state, 2)) {
        lua_settop(state, 0);
        server::setVehicleHeadlight(served, *vehicle, bricks::BrickAttachments());
        return 0;
    }
    // The table is read over a copy of the present headlight or, for a vehicle without one, over a
    // fresh record set up for its forward axis.
    bricks::BrickAttachments record;
    if (vehicle->headlight.hasLight)
        record = vehicle->headlight;
    else
        record.resetHeadlight(vehicle->forwardAxis);
    record.hasLight = true;
    // Read into the copy: if readLightTable fails, the vehicle's own headlight hasn't been touched
    // and nothing is sent on.
    bool read = readLightTable(state, 2, record);
    lua_settop(state, 0);
    if (read)
        server::setVehicleHeadlight(served, *vehicle, record);
    return 0;
}

int setHeadlightOn(lua_State* state) {
    MethodScope scope("setHeadlightOn");
    std::string usage = "vehicle:setHeadlightOn(bool)";
    if (lua_gettop(state) != 2 || !lua_isboolean(state, 2))
        return refuse(state, "Expected " + usage);
    bool on = lua_toboolean(state, 2);
    auto vehicle = vehicleArgument(state, usage);
    lua_settop(state, 0);
    if (!vehicle)
        return 0;
    // Only switching on needs a light. Switching off a vehicle that has none goes through without
    // an error line.
    if (on && !vehicle->headlight.hasLight) {
        error("That vehicle has no headlight to switch on, give it one with vehicle:setHeadlight");
        return 0;
    }
    server::setVehicleHeadlightOn(serverData(state), *vehicle, on, true);
    return 0;
}

int isHeadlightOn(lua_State* state) {
    return plainGetter(state, "isHeadlightOn", "vehicle:isHeadlightOn()", [&](Vehicle& vehicle) {
        lua_pushboolean(state, vehicle.headlightOn);
        return 1;
    });
}

// --- Seats, drivers and driving ---

// The player of the client table on top (popped), or empty after "Invalid client passed to
// NAME".
std::shared_ptr<server::ClientData> clientOnTop(lua_State* state, std::string const& name) {
    auto joined = popClientLua(state);
    server::ClientData* player = joined ? server::ClientData::of(joined->clientData) : nullptr;
    if (!player || !player->self) {
        error("Invalid client passed to " + name);
        return nullptr;
    }
    // Up to here player is a raw pointer; handing out self gives the caller a share in the
    // ownership, which lasts after joined is gone.
    return player->self;
}

// -1 stands for no dynamic and is tested before the cast, which would make 4294967295 of it. Null
// also when the server data or its dynamics are missing.
std::shared_ptr<simulation::Dynamic> dynamicById(lua_State* state, int32_t id) {
    auto* pd = serverData(state);
    return id != -1 && pd && pd->dynamics ? pd->dynamics->find(static_cast<uint32_t>(id)) : nullptr;
}

// The seat holds its client weakly, so an empty seat and a player who is gone both lock to null
// and give nil. Callers can count on one result.
void pushSeatedClient(lua_State* state, std::weak_ptr<network::AcceptedPlayer> const& seated) {
    auto player = server::ClientData::of(seated.lock());
    if (player && player->client)
        pushClientLua(state, player->client);
    else
        lua_pushnil(state);
}

// Gives the vehicle and the seat, or a single nil for a player who sits in none. The second result
// is nil when seat is -1, the number setDriver uses for the driver's place, so only passengers get
// a seat number.
int clientGetVehicle(lua_State* state) {
    LogScope scope("(LUA) client:getVehicle");
    if (lua_gettop(state) != 1)
        return refuse(state, "Expected no arguments client:getVehicle()");
    auto player = clientOnTop(state, "client:getVehicle()");
    lua_settop(state, 0);
    if (!player)
        return 0;
    auto vehicle = player->vehicle.lock();
    auto* registry = vehicleRegistry(state);
    if (vehicle && registry)
        pushObject(state, *registry, vehicle);
    // The stack is still empty if there was no vehicle, no registry, or nothing came from
    // pushObject. All three end in the same nil.
    if (lua_gettop(state) == 0) {
        lua_pushnil(state);
        return 1;
    }
    if (player->seat == -1)
        lua_pushnil(state);
    else
        lua_pushinteger(state, player->seat);
    return 2;
}

int clientEnterVehicle(lua_State* state) {
    LogScope scope("(LUA) client:enterVehicle");
    char const* usage = "client:enterVehicle(vehicle[, seat])";
    int count = lua_gettop(state);
    if ((count != 2 && count != 3) || (count == 3 && !lua_isinteger(state, 3)))
        return refuse(state, std::string("Expected ") + usage);
    // -1 marks a call that names no seat, and leaves the choice to enterVehicle.
    lua_Integer seat = count == 3 ? lua_tointeger(state, 3) : -1;
    std::shared_ptr<Vehicle> vehicle;
    if (auto* registry = vehicleRegistry(state)) {
        // popObject works on the top of the stack, so the argument is copied up first. Slot 1
        // stays where it is for the client lookup below.
        lua_pushvalue(state, 2);
        vehicle = popObject(state, *registry);
    }
    if (!vehicle) {
        lua_settop(state, 0);
        error(std::string("Invalid vehicle passed to ") + usage + ", was it removed already?");
        return 0;
    }
    lua_pushvalue(state, 1);
    auto player = clientOnTop(state, usage);
    lua_settop(state, 0);
    if (!player)
        return 0;
    // Tested while the seat is still a lua_Integer, as the cast to int below could bring
    // 4294967296 down to 0. An explicit -1 gives false too: only leaving the seat out may produce
    // the -1 passed on.
    if (count == 3 && (seat < 0 || seat > static_cast<lua_Integer>(Vehicle::maxSeats))) {
        lua_pushboolean(state, false);
        return 1;
    }
    lua_pushboolean(state, server::enterVehicle(serverData(state), *player, vehicle, static_cast<int>(seat), false));
    return 1;
}

int clientExitVehicle(lua_State* state) {
    LogScope scope("(LUA) client:exitVehicle");
    if (lua_gettop(state) != 1)
        return refuse(state, "Expected no arguments client:exitVehicle()");
    auto player = clientOnTop(state, "client:exitVehicle()");
    lua_settop(state, 0);
    if (player)
        server::exitVehicle(serverData(state), *player, false);
    return 0;
}

// Reads driverClient, so it answers for clients only. setDriver records its dynamic in driverId
// and leaves driverClient alone.
int getDriver(lua_State* state) {
    return plainGetter(state, "getDriver", "vehicle:getDriver()", [&](Vehicle& vehicle) {
        pushSeatedClient(state, vehicle.driverClient);
        return 1;
    });
}

int getNumSeats(lua_State* state) {
    return plainGetter(state, "getNumSeats", "vehicle:getNumSeats()", [&](Vehicle& vehicle) {
        lua_pushinteger(state, static_cast<lua_Integer>(vehicle.seats.size()));
        return 1;
    });
}

int getPassenger(lua_State* state) {
    MethodScope scope("getPassenger");
    char const* usage = "vehicle:getPassenger(seat)";
    if (lua_gettop(state) != 2 || !lua_isinteger(state, 2))
        return refuse(state, std::string("Expected ") + usage);
    lua_Integer seat = lua_tointeger(state, 2);
    auto vehicle = vehicleArgument(state, usage);
    lua_settop(state, 0);
    if (!vehicle)
        return 0;
    // Seats count from 0, so a vehicle with 2 seats takes 0 and 1. Negative numbers are ruled out
    // before the cast to size_t, where they would turn huge. A wrong number gives no result and an
    // error line, an empty seat gives nil.
    if (seat < 0 || static_cast<size_t>(seat) >= vehicle->seats.size()) {
        error(std::string("Seat out of range in ") + usage);
        return 0;
    }
    pushSeatedClient(state, vehicle->seats[static_cast<size_t>(seat)].occupantClient);
    return 1;
}

// Without a client at the wheel this does nothing and logs nothing. A dynamic that setDriver put
// there isn't found through driverClient; clearDriver is the call for that one.
int ejectDriver(lua_State* state) {
    MethodScope scope("ejectDriver");
    auto vehicle = plainVehicleMethod(state, "vehicle:ejectDriver()");
    lua_settop(state, 0);
    if (vehicle)
        if (auto driver = server::ClientData::of(vehicle->driverClient.lock()))
            server::exitVehicle(serverData(state), *driver, false);
    return 0;
}

// Puts a dynamic that no client controls at the wheel. All the checks come before the first
// change, so a refused call leaves both the dynamic and the vehicle as they were.
int setDriver(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    MethodScope scope("setDriver");
    char const* usage = "vehicle:setDriver(dynamic)";
    if (lua_gettop(state) != 2)
        return refuse(state, std::string("Expected 1 argument ") + usage);
    auto* pd = served;
    std::shared_ptr<simulation::Dynamic> dynamic;
    if (pd && pd->dynamics) {
        // Resolved through a copy on top, so the arguments keep their slots and vehicleArgument
        // still finds the vehicle in slot 1.
        lua_pushvalue(state, 2);
        dynamic = popObject(state, *pd->dynamics);
    }
    auto vehicle = vehicleArgument(state, usage);
    lua_settop(state, 0);
    if (!vehicle || !vehicle->body)
        return 0;
    if (!dynamic) {
        error("Invalid dynamic passed to vehicle:setDriver, was it deleted already?");
        return 0;
    }
    // driverId is the test for a taken wheel. It has to be -1 here, or the new driver would
    // overwrite the old one's id and clearDriver could no longer let that one out.
    if (vehicle->driverId != -1) {
        error("That vehicle already has a driver");
        return 0;
    }
    if (dynamic->getKind() != 0 || dynamic->projectile || !dynamic->isInWorld()) {
        error("That dynamic can't drive: it's an item or a projectile, or it isn't standing in the world");
        return 0;
    }
    // pd can't be null at this point, because a dynamic was found through it. A client's own
    // dynamic is refused since enterVehicle also has to deal with the client who controls it.
    for (auto const& player : pd->clients)
        if (player && std::find(player->controlledDynamics.begin(), player->controlledDynamics.end(), dynamic) !=
                          player->controlledDynamics.end()) {
            error("That dynamic is controlled by a client, use client:enterVehicle instead");
            return 0;
        }
    // The dynamic leaves the physics world before it is placed on the vehicle. driverId is set
    // ahead of the broadcast, which is given only the vehicle and has to find the new driver
    // there.
    dynamic->removeFromWorld();
    server::placeOnSeat(*vehicle, *dynamic, -1);
    vehicle->driverId = static_cast<int32_t>(dynamic->getID());
    vehicle->scriptedDriver = true;
    vehicle->body->activate(true);
    server::broadcastDriverPacket(served, *vehicle);
    server::playSoundOn(served, "PlayerMount", dynamic, 1.0f, 1.0f);
    return 0;
}

int clearDriver(lua_State* state) {
    MethodScope scope("clearDriver");
    auto vehicle = plainVehicleMethod(state, "vehicle:clearDriver()");
    lua_settop(state, 0);
    if (!vehicle)
        return 0;
    // Only a driver seated by setDriver is let out here. A client leaves through
    // client:exitVehicle or vehicle:ejectDriver.
    if (!vehicle->scriptedDriver) {
        error("Nothing Lua sat there is driving that vehicle");
        return 0;
    }
    // Looked up while driverId still holds the id, which the next line wipes.
    auto dynamic = dynamicById(state, vehicle->driverId);
    vehicle->driverId = -1;
    vehicle->scriptedDriver = false;
    vehicle->park();
    // The dynamic may have been removed in the meantime. The vehicle has been freed and parked all
    // the same, and the broadcast below still goes out.
    if (dynamic)
        server::letOut(*vehicle, dynamic, -1);
    server::broadcastDriverPacket(serverData(state), *vehicle);
    return 0;
}

int driveMethod(lua_State* state) {
    MethodScope scope("drive");
    char const* usage = "vehicle:drive(forward,backward,left,right,brake)";
    int count = lua_gettop(state);
    if (count < 1 || count > 6)
        return refuse(state, std::string("Expected 0 to 5 arguments ") + usage);
    vehicles::DriveInput input;
    // The inputs in the order of the arguments: slot 2 fills flags[0], slot 6 flags[4]. So
    // drive(true, false, true) sets forward and left to 1 and backward to 0, and right and brake
    // keep what a new DriveInput holds.
    uint8_t* flags[5] = {&input.forward, &input.backward, &input.left, &input.right, &input.brake};
    for (int slot = 2; slot <= count; slot++)
        *flags[slot - 2] = lua_toboolean(state, slot) ? 1 : 0;
    auto vehicle = vehicleArgument(state, usage);
    lua_settop(state, 0);
    if (!vehicle)
        return 0;
    // A client who drives keeps control with their own keys. driverClient is weak, so the vehicle
    // is open to scripts again once that client is gone.
    if (!vehicle->driverClient.expired()) {
        error("That vehicle has a driver, whose own keys drive it");
        return 0;
    }
    // The input is stored on the vehicle and not applied here. A later call replaces the whole of
    // it: flags it leaves out go back to their defaults and don't stay held.
    vehicle->scriptDriving = true;
    vehicle->scriptInput = input;
    return 0;
}

int isDriving(lua_State* state) {
    return plainGetter(state, "isDriving", "vehicle:isDriving()", [&](Vehicle& vehicle) {
        lua_pushboolean(state, vehicle.scriptDriving);
        return 1;
    });
}

int stopDriving(lua_State* state) {
    MethodScope scope("stopDriving");
    auto vehicle = plainVehicleMethod(state, "vehicle:stopDriving()");
    lua_settop(state, 0);
    if (vehicle) {
        // The input is reset along with the flag, so no key stays held in scriptInput after the
        // script has let go.
        vehicle->scriptDriving = false;
        vehicle->scriptInput = vehicles::DriveInput();
    }
    return 0;
}

// --- Slicing ---

// Numbers from a script reach far past the grid: each is held to a million studs either way
// before it becomes a grid cell.
int gridCell(float value) { return static_cast<int>(std::floor(std::clamp(value, -1000000.0f, 1000000.0f))); }

int sliceBricks(lua_State* state) {
    LogScope scope("(LUA) sliceBricks");
    char const* usage = "sliceBricks(x1, y1, z1, x2, y2, z2)";
    if (lua_gettop(state) != 6)
        return refuse(state, std::string("Expected 6 arguments ") + usage);
    float corners[6];
    if (!readNumbers(state, 1, 6, corners, usage)) {
        lua_settop(state, 0);
        return 0;
    }
    // The numbers are copied out by now. From here on the stack holds results only, which is what
    // lets the return below use lua_gettop as the count.
    lua_settop(state, 0);
    glm::ivec3 min, max;
    for (int axis = 0; axis < 3; axis++) {
        // Any two opposite corners will do, as each axis is sorted by itself. For x1 = 7.9 and x2
        // = -2.5 the cells are 7 and -3, since gridCell rounds down, so min is -3 and max is 7.
        int a = gridCell(corners[axis]), b = gridCell(corners[axis + 3]);
        min[axis] = std::min(a, b);
        max[axis] = std::max(a, b);
    }
    std::string message;
    auto vehicle = server::sliceVehicle(serverData(state), nullptr, min, max, message);
    auto* registry = vehicleRegistry(state);
    // On success the script gets the vehicle. Otherwise it gets nil and the text in message, so it
    // can react to the reason without reading the log.
    if (vehicle && registry) {
        pushObject(state, *registry, vehicle);
        return lua_gettop(state);
    }
    lua_pushnil(state);
    lua_pushstring(state, message.c_str());
    return 2;
}

// --- Vehicle files ---

int saveToFile(lua_State* state) {
    MethodScope scope("saveToFile");
    char const* usage = "vehicle:saveToFile(fileName)";
    if (lua_gettop(state) != 2 || lua_type(state, 2) != LUA_TSTRING)
        return refuse(state, std::string("Expected ") + usage);
    // Worked out while the name is still on the stack: once that is cleared, Lua may collect the
    // string lua_tostring points to. An empty path means the name was refused, which is reported
    // below.
    std::string path = saves::getVehicleSavePath(lua_tostring(state, 2));
    auto vehicle = vehicleArgument(state, usage);
    lua_settop(state, 0);
    if (!vehicle)
        return 0;
    // The cases are tried in order and the first that fits logs its line. The file is written
    // inside the last condition, so the final else is reached only after a write that worked.
    bool written = false;
    if (path.empty())
        error("Vehicle save names can't reach outside Saves/Vehicles");
    else if (vehicle->modelTypeId != Vehicle::brickVehicle)
        error("A model vehicle can't be saved, it has no bricks");
    else if (std::string problem;
             !writeFileAtomic(path, server::makeVehicleSaveFile(serverData(state), *vehicle), 0644, &problem))
        // Written beside the old file and renamed over it: a failed write keeps the old file.
        error("Couldn't write " + path);
    else
        written = true;
    lua_pushboolean(state, written);
    return 1;
}

int loadVehicleFile(lua_State* state) {
    LogScope scope("(LUA) loadVehicleFile");
    std::string const usage = "loadVehicleFile(fileName, x, y, z[, asBricks])";
    int count = lua_gettop(state);
    if (count < 4 || count > 5)
        return refuse(state, "Expected " + usage);
    float numbers[3];
    if (lua_type(state, 1) != LUA_TSTRING || !readNumbers(state, 2, 3, numbers, usage)) {
        lua_settop(state, 0);
        return 0;
    }
    std::string path = saves::getVehicleSavePath(lua_tostring(state, 1));
    // Goes to loadVehicleSave the other way round, as !asBricks. Left out, it is false.
    bool asBricks = count == 5 && lua_toboolean(state, 5);
    lua_settop(state, 0);
    if (path.empty())
        return refuse(state, "Vehicle save names can't reach outside Saves/Vehicles: " + usage);
    // Opened in binary mode so that the bytes arrive unchanged on systems that translate line ends
    // in text files.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        lua_pushnil(state);
        lua_pushstring(state, ("Couldn't open " + path).c_str());
        return 2;
    }
    std::string bytes = saves::readWholeStream(file);
    // Each coordinate is limited and rounded down to a cell by gridCell: 3.7 becomes 3 and -0.2
    // becomes -1.
    glm::ivec3 position(gridCell(numbers[0]), gridCell(numbers[1]), gridCell(numbers[2]));
    std::string message;
    std::shared_ptr<Vehicle> vehicle;
    bool loaded = server::loadVehicleSave(serverData(state), nullptr, bytes, position, !asBricks, message, &vehicle);
    auto* registry = vehicleRegistry(state);
    // The first result tells three outcomes apart: the vehicle if one was made, true if the load
    // worked without making one, and nil otherwise. The message follows as the second.
    if (loaded && vehicle && registry)
        pushObject(state, *registry, vehicle);
    else if (loaded && !vehicle)
        lua_pushboolean(state, true);
    // Also covers a vehicle that was loaded but couldn't be pushed. Without this the message would
    // take the first place and the count of 2 would be wrong.
    if (lua_gettop(state) == 0)
        lua_pushnil(state);
    lua_pushstring(state, message.c_str());
    return 2;
}

// --- Removal ---

int destroyMethod(lua_State* state) {
    MethodScope scope("destroy");
    // Behind both destroy and remove in the list of methods. The shared pointer keeps the vehicle
    // alive until the call returns, even once the registry has let go of it.
    auto vehicle = plainVehicleMethod(state, "vehicle:destroy()");
    lua_settop(state, 0);
    if (vehicle)
        server::destroyVehicle(serverData(state), vehicle);
    return 0;
}

int clearAllVehicles(lua_State* state) {
    lua_settop(state, 0);
    auto* registry = vehicleRegistry(state);
    // Works from the back of the list. The size is compared after each removal because an entry
    // that stayed would come up again every time and the loop would never end.
    while (registry && !registry->objects.empty()) {
        size_t before = registry->objects.size();
        server::destroyVehicle(serverData(state), registry->objects.back());
        if (registry->objects.size() >= before)
            break; // the registry kept it: nothing more can be removed
    }
    return 0;
}

// --- Vehicle spawns ---

int registerVehicleSpawn(lua_State* state) {
    LogScope scope("(LUA) registerVehicleSpawn");
    std::string const usage = "registerVehicleSpawn(name, functionName) or registerVehicleSpawn(name, nil)";
    if (lua_gettop(state) != 2 || lua_type(state, 1) != LUA_TSTRING ||
        (lua_type(state, 2) != LUA_TSTRING && !lua_isnil(state, 2)))
        return refuse(state, "Expected " + usage);
    // Taken with its length, so a spawn name with a zero byte inside is kept whole and the size
    // test below counts all its bytes.
    size_t length = 0;
    char const* text = lua_tolstring(state, 1, &length);
    std::string name(text, length);
    std::string functionName = lua_isnil(state, 2) ? std::string() : std::string(lua_tostring(state, 2));
    lua_settop(state, 0);
    if (name.empty() || name.size() > maxNameBytes) {
        error("A vehicle spawn's name has to be 1 to " + std::to_string(maxNameBytes) + " characters: " + usage);
        return 0;
    }
    auto* pd = serverData(state);
    if (!pd)
        return 0;
    auto& spawns = pd->vehicleSpawns;
    // Names are unique in the list. A known name with a function is replaced in place, and with
    // nil it is erased; a new name with a function is added at the end, and with nil nothing
    // happens and nothing is logged.
    auto found = std::find_if(spawns.begin(), spawns.end(), [&](auto const& spawn) { return spawn.name == name; });
    server::FunctionNamer const namer = NamedFunctions::namer(state);
    if (found != spawns.end() && !functionName.empty())
        *found = {name, functionName, namer};
    else if (found != spawns.end())
        spawns.erase(found);
    else if (!functionName.empty())
        spawns.push_back({name, functionName, namer});
    return 0;
}

// --- Globals of this kind ---

int getNumVehicles(lua_State* state) {
    lua_settop(state, 0);
    auto* registry = vehicleRegistry(state);
    // Indexes for getVehicleIdx run from 0 to one less than this number. A state without a
    // registry gives 0, so a script's loop over the vehicles simply doesn't run.
    lua_pushinteger(state, registry ? static_cast<lua_Integer>(registry->objects.size()) : 0);
    return 1;
}

int getVehicleIdx(lua_State* state) {
    LogScope scope("(LUA) getVehicleIdx");
    if (lua_gettop(state) != 1 || !lua_isinteger(state, 1))
        return refuse(state, "Expected getVehicleIdx(index)");
    lua_Integer index = lua_tointeger(state, 1);
    lua_settop(state, 0);
    auto* registry = vehicleRegistry(state);
    // The index is a place in the registry's list, from 0 and not from 1 as in Lua's own lists,
    // and it isn't the id that getVehicleId takes. Negative numbers are caught before the cast to
    // size_t.
    if (!registry || index < 0 || static_cast<size_t>(index) >= registry->objects.size()) {
        error("Vehicle index out of range");
        return 0;
    }
    pushObject(state, *registry, registry->objects[static_cast<size_t>(index)]);
    return lua_gettop(state);
}

int getVehicleId(lua_State* state) {
    LogScope scope("(LUA) getVehicleId");
    if (lua_gettop(state) != 1 || !lua_isinteger(state, 1))
        return refuse(state, "Expected getVehicleId(id)");
    // Only the low 32 bits count, as ids are uint32_t: -1 looks up 4294967295 and 4294967301 looks
    // up 5.
    auto id = static_cast<uint32_t>(static_cast<lua_Unsigned>(lua_tointeger(state, 1)) & 0xffffffffu);
    lua_settop(state, 0);
    auto* registry = vehicleRegistry(state);
    auto vehicle = registry ? registry->find(id) : nullptr;
    if (vehicle)
        pushObject(state, *registry, vehicle);
    // An id without a vehicle is an ordinary answer here, nil and no error line, where
    // getVehicleIdx logs an index out of range.
    if (lua_gettop(state) == 0)
        lua_pushnil(state);
    return 1;
}

int setVehicleDirtEmitter(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) setVehicleDirtEmitter");
    if (lua_gettop(state) != 1 || (lua_type(state, 1) != LUA_TSTRING && !lua_isnil(state, 1)))
        return refuse(state, "Expected setVehicleDirtEmitter(typeName) or setVehicleDirtEmitter(nil)");
    std::string name = lua_isnil(state, 1) ? std::string() : std::string(lua_tostring(state, 1));
    lua_settop(state, 0);
    if (!served)
        return 0;
    // An unknown type is refused and the emitter set before stays. nil became an empty name, which
    // skips the test and is stored as it is.
    if (!name.empty() && !server::emitterTypeExists(served, name)) {
        error("There's no emitter type named " + name);
        return 0;
    }
    // One setting for the whole server, not for a single vehicle. It is kept as a name, not as a
    // pointer to the type.
    served->vehicleDirtEmitter = name;
    return 0;
}

// Ends with a null pair, because registerGlobals is handed the bare list without a length.
luaL_Reg const globals[] = {
    {"sliceBricks", sliceBricks},
    {"spawnModelVehicle", spawnModelVehicle},
    {"loadVehicleFile", loadVehicleFile},
    {"getNumVehicles", getNumVehicles},
    {"getVehicleIdx", getVehicleIdx},
    {"getVehicleId", getVehicleId},
    {"clearAllVehicles", clearAllVehicles},
    {"setVehicleDirtEmitter", setVehicleDirtEmitter},
    {"radiusImpulse", radiusImpulse},
    {"registerVehicleSpawn", registerVehicleSpawn},
    {nullptr, nullptr},
};

// No null pair at the end here: getVehicleFunctions goes through this list with a range-for, and a
// null name would be passed on to lua_setfield.
luaL_Reg const clientMethods[] = {
    {"getVehicle", clientGetVehicle},
    {"enterVehicle", clientEnterVehicle},
    {"exitVehicle", clientExitVehicle},
};

// The null pair at the end has to stay last. It is copied along in getVehicleFunctions and is the
// only sign of the list's end for a caller who gets just a pointer.
luaL_Reg const methods[] = {
    {"destroy", destroyMethod},
    {"remove", destroyMethod},
    {"saveToFile", saveToFile},
    {"isModelVehicle", isModelVehicle},
    {"getNumBricks", getNumBricks},
    {"getNumWheels", getNumWheels},
    {"getPosition", getPosition},
    {"setPosition", setPosition},
    {"getRotation", getRotation},
    {"setRotation", setRotation},
    {"getVelocity", getVelocity},
    {"setVelocity", setVelocity},
    {"getAngularVelocity", getAngularVelocity},
    {"setAngularVelocity", setAngularVelocity},
    {"setGravity", setGravity},
    {"getDriver", getDriver},
    {"getNumSeats", getNumSeats},
    {"setColor", setColor},
    {"getColor", getColor},
    {"setDestructable", setDestructable},
    {"isDestructable", isDestructable},
    {"getPassenger", getPassenger},
    {"ejectDriver", ejectDriver},
    {"drive", driveMethod},
    {"stopDriving", stopDriving},
    {"setDriver", setDriver},
    {"clearDriver", clearDriver},
    {"isDriving", isDriving},
    {"setFlight", vehicleSetFlight},
    {"getFlight", vehicleGetFlight},
    {"setRowing", vehicleSetRowing},
    {"getRowing", vehicleGetRowing},
    {"setBuoyancy", vehicleSetBuoyancy},
    {"getBuoyancy", vehicleGetBuoyancy},
    {"playAnimation", vehiclePlayAnimation},
    {"stopAnimation", vehicleStopAnimation},
    {"getBuilder", getBuilder},
    {"getBuilderID", getBuilderID},
    {"getSpawnBrick", getSpawnBrick},
    {"getMusic", getMusic},
    {"setMusic", setMusic},
    {"setMusicPitch", setMusicPitch},
    {"getHorn", getHorn},
    {"setHorn", setHorn},
    {"getHeadlight", getHeadlight},
    {"setHeadlight", setHeadlight},
    {"setHeadlightOn", setHeadlightOn},
    {"isHeadlightOn", isHeadlightOn},
    {nullptr, nullptr},
};

// The closing null pair isn't counted, so a copy of the list needs methodCount + 1 entries.
constexpr size_t methodCount = sizeof(methods) / sizeof(methods[0]) - 1;
// A method added to or taken from the list stops the build here until the number is changed with
// it.
static_assert(methodCount == 48, "the vehicle kind has 48 methods");

} // namespace

// Resolves slot 1 through a copy on top, so the arguments keep their slots and can still be read
// afterwards, as setRecord and setHeadlight do. Callers check the argument count first, since slot
// 1 has to hold a value. After a null the error line is already written, and the caller only has
// to clear the stack and return.
std::shared_ptr<Vehicle> vehicleArgument(lua_State* state, std::string const& usage) {
    std::shared_ptr<Vehicle> vehicle;
    if (auto* registry = vehicleRegistry(state)) {
        lua_pushvalue(state, 1);
        vehicle = popObject(state, *registry);
    }
    if (!vehicle)
        error("Invalid vehicle passed to " + usage + ", was it removed already?");
    return vehicle;
}

// For methods where the vehicle is the only value allowed: vehicle:getHorn(1) arrives with two and
// is refused. When a vehicle is found, its table is still on the stack and the caller clears it.
std::shared_ptr<Vehicle> plainVehicleMethod(lua_State* state, std::string const& usage) {
    if (lua_gettop(state) != 1) {
        refuse(state, "Expected no arguments " + usage);
        return nullptr;
    }
    return vehicleArgument(state, usage);
}

// Reads count slots, starting at first, into out, which needs room for that many floats. It stops
// at the first bad one, when the entries before it are already written, so out is of use only
// after true. The stack is left for the caller to clear.
bool readNumbers(lua_State* state, int first, int count, float* out, std::string const& usage) {
    for (int slot = first; slot < first + count; slot++) {
        if (!readFiniteFloat(state, slot, out[slot - first])) {
            // The number in the message is slot - 1, so that the vehicle in front isn't counted:
            // for setPosition a bad y in slot 3 is reported as argument 2. It is built as a single
            // digit, which suffices up to slot 10.
            error(std::string("Argument ") + static_cast<char>('0' + (slot - 1)) + " isn't a finite number: " + usage);
            return false;
        }
    }
    return true;
}

// Reads a list such as {1, 2, 3} on top of the stack and leaves it there. vector is written only
// after all three numbers were read, so {1, 2} gives false and keeps the old vector whole.
bool listVector(lua_State* state, glm::vec3& vector) {
    if (!lua_istable(state, -1))
        return false;
    glm::vec3 value;
    for (int item = 1; item <= 3; item++) {
        lua_rawgeti(state, -1, item);
        // The type is tested as well, so that a string such as "3" doesn't pass for a number,
        // whatever readFiniteFloat makes of it.
        bool read = lua_type(state, -1) == LUA_TNUMBER && readFiniteFloat(state, -1, value[item - 1]);
        lua_pop(state, 1);
        if (!read)
            return false;
    }
    vector = value;
    return true;
}

// The table has to be on top and is there again afterwards. A missing key comes up as nil, which
// listVector turns down, so vector keeps its value and the result is false.
bool tableVector(lua_State* state, char const* key, glm::vec3& vector) {
    lua_getfield(state, -1, key);
    bool read = listVector(state, vector);
    lua_pop(state, 1);
    return read;
}

// Reads into a local first, so a missing key or a value that isn't a finite number leaves value as
// it was. Callers fill value with the default beforehand, and a script needs to give only the keys
// it wants to change.
void tableNumber(lua_State* state, char const* key, float& value) {
    lua_getfield(state, -1, key);
    float read = 0;
    if (readFiniteFloat(state, -1, read))
        value = read;
    lua_pop(state, 1);
}

// present tells the two kinds of null apart: false for a key that isn't there, true for one whose
// value names no type. The table stays on top of the stack.
std::shared_ptr<simulation::DynamicType> tableType(lua_State* state, char const* key, bool& present) {
    lua_getfield(state, -1, key);
    present = !lua_isnil(state, -1);
    std::shared_ptr<simulation::DynamicType> type;
    float finite = 0;
    if (lua_isnumber(state, -1) && readFiniteFloat(state, -1, finite)) {
        int isInteger = 0;
        lua_Integer index = lua_tointegerx(state, -1, &isInteger);
        // A number with a fraction falls back to the first type: 2.5 gives index 0, while 3.0
        // counts as whole and gives 3.
        if (!isInteger)
            index = 0;
        auto* pd = serverData(state);
        // The sign is tested before the cast to unsigned. An index at or past the end leaves type
        // null, and an entry in the list can be null itself.
        if (pd && index >= 0 && static_cast<uint64_t>(index) < pd->dynamicTypes.size())
            type = pd->dynamicTypes[static_cast<size_t>(index)];
    }
    lua_pop(state, 1);
    return type;
}

// Sets the globals, adds the client methods and returns the vehicle methods for the caller to
// register. The client metatable has to be a global by now; without it an error is logged and only
// the client methods are left out.
luaL_Reg* getVehicleFunctions(lua_State* state) {
    registerGlobals(state, globals);
    lua_getglobal(state, "metatable_client");
    if (lua_istable(state, -1)) {
        for (auto const& method : clientMethods) {
            lua_pushcfunction(state, method.func);
            lua_setfield(state, -2, method.name);
        }
    } else {
        error("getVehicleFunctions needs registerClientFunctions to have run first");
    }
    lua_pop(state, 1);
    // The caller takes over this array, which came from new[] and so has to be freed with
    // delete[]. The extra entry is for the null pair, which the copy below includes.
    auto* copy = new luaL_Reg[methodCount + 1];
    std::copy(std::begin(methods), std::end(methods), copy);
    return copy;
}

} // namespace qvl::lua
