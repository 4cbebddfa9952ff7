#pragma once

// A headless server given spawnModelVehicle settings tables made from fuzzed bytes, for the
// fuzzer and for the regression test that replays its corpus: a real server loop in process
// (the water on at level 5, waves and wind) with the dynamic types "buggy" (the default game's
// model and its "steer" slice) and "cube" in the globals of those names.
//
// `spawn(bytes)` decodes one settings table (below), calls spawnModelVehicle with it through the
// script state and, when a vehicle comes back, hands it further decoded values through
// setFlight, setRowing, setBuoyancy, playAnimation and stopAnimation; then the server ticks
// twice (driving, flight and floating on the vehicle's body) and every vehicle goes again.
//
// The table decoder reads a byte for each choice: the number of keys, then for each key a byte
// choosing one of the names the readers know (or, past them, an integer or a raw string key) and
// a value. A value's first byte picks its kind: a hostile number from a fixed list (NaN, the
// infinities, 3e38, 1e300, zeros, bounds of the ranges), a float of the next four bytes, an
// integer of the next eight, a known or raw string, a boolean, nil, a {x, y, z} list, one of the
// two types, or a table of its own (at most four deep, at most eight list items and eight keys).
// Missing bytes read as zero.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include <lua.hpp>

#include "InProcessServer.h"
#include "lua/ScriptHost.h"
#include "server/ServerProgramData.h"
#include "simulation/PhysicsWorld.h"
#include "vehicles/Vehicle.h"

namespace qvl::fuzz {

class ModelVehicleScriptWorld {
public:
    // Changes the working directory to its game folder (and back when destroyed).
    ModelVehicleScriptWorld()
        : host(QVL_SOURCE_DIR, R"(
setWaterLevel(5)
setWind(0.5, 30)
buggy = newDynamicType("buggy", "Assets/buggy/buggy.txt", 1, 1, 1)
addAnimation(buggy, "steer", 0, 1000, 1, 0, 0)
cube = newDynamicType("cube", "Assets/cube/cube.txt", 1, 1, 1)
)") {}
    ModelVehicleScriptWorld(ModelVehicleScriptWorld const&) = delete;
    ModelVehicleScriptWorld& operator=(ModelVehicleScriptWorld const&) = delete;

    struct Result {
        bool made = false;     // spawnModelVehicle returned a vehicle
        bool stackKept = true; // every call left the script stack as it found it
        bool finite = true;    // every vehicle body stayed finite through the ticks
    };

    Result spawn(std::string const& bytes) {
        Result result;
        lua_State* L = host.server().scripts()->state();
        lua_settop(L, 0);
        at = 0;
        input = &bytes;
        lua_getglobal(L, "spawnModelVehicle");
        pushTable(L, 0, true);
        if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
            lua_settop(L, 0);
            result.stackKept = false; // the function refuses with a log line, it never raises
        }
        if (lua_gettop(L) != 1)
            result.stackKept = false;
        if (lua_istable(L, -1)) {
            result.made = true;
            lua_setglobal(L, "fuzzed");
            for (char const* call : {"setFlight", "setRowing", "setBuoyancy", "playAnimation", "stopAnimation"}) {
                int before = lua_gettop(L);
                lua_getglobal(L, "fuzzed");
                lua_getfield(L, -1, call);
                lua_insert(L, -2);
                int arguments = 1 + next() % 3;
                for (int argument = 1; argument < arguments; argument++)
                    pushValue(L, 1);
                if (lua_pcall(L, arguments, LUA_MULTRET, 0) != LUA_OK)
                    result.stackKept = false;
                lua_settop(L, before);
            }
            lua_pushnil(L);
            lua_setglobal(L, "fuzzed");
        }
        lua_settop(L, 0);
        auto& data = host.server().data();
        for (auto const& vehicle : data.vehicles->objects) {
            vehicle->driven = true;
            vehicle->driverInput.forward = 1;
            vehicle->driverInput.left = next() & 1;
        }
        for (int tick = 0; tick < 2; tick++) {
            host.tick();
            for (auto const& vehicle : data.vehicles->objects)
                if (btRigidBody* body = vehicle->getBody()) {
                    btVector3 const& p = body->getWorldTransform().getOrigin();
                    btVector3 const& v = body->getLinearVelocity();
                    if (!std::isfinite(p.x() + p.y() + p.z()) || !std::isfinite(v.x() + v.y() + v.z()))
                        result.finite = false;
                }
        }
        data.vehicles->clear();
        host.tick();
        return result;
    }

    server::LoopServer& server() { return host.server(); }

private:
    uint8_t next() { return at < input->size() ? static_cast<uint8_t>((*input)[at++]) : 0; }
    template <typename T>
    T nextBytes() {
        char raw[sizeof(T)] = {};
        for (char& byte : raw)
            byte = static_cast<char>(next());
        T value;
        std::memcpy(&value, raw, sizeof(T));
        return value;
    }

    void pushNumber(lua_State* L) {
        static constexpr double inf = std::numeric_limits<double>::infinity();
        static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        static constexpr double hostile[] = {
            0,    -0.0, 1,      -1,      0.5,  2,    3,     4,      10,    20,     24,   25,   32,  33,
            254,  255,  256,    1e9,     -1e9, 3e38, -3e38, 3.5e38, 1e300, -1e300, inf,  -inf, nan, 1e-40,
            0.05, 0.01, 100000, 1e5 + 1, 0.9,  0.1,  65535, 65536,  -0.6,  200,    1e-7, 7,    5};
        lua_pushnumber(L, hostile[next() % std::size(hostile)]);
    }
    void pushString(lua_State* L) {
        static constexpr char const* known[] = {"steer", "STEER", "fire", "spin", "", "x", "Honk", "buggy", "cube"};
        uint8_t choice = next();
        if (choice < 200) {
            lua_pushstring(L, known[choice % std::size(known)]);
            return;
        }
        size_t length = next() % 64;
        std::string raw;
        for (size_t byte = 0; byte < length; byte++)
            raw += static_cast<char>(next());
        lua_pushlstring(L, raw.data(), raw.size());
    }
    void pushVector(lua_State* L) {
        lua_createtable(L, 3, 0);
        for (int item = 1; item <= 3; item++) {
            pushNumber(L);
            lua_rawseti(L, -2, item);
        }
    }
    void pushValue(lua_State* L, int depth) {
        switch (next() % 12) {
        case 0:
        case 1:
            pushNumber(L);
            break;
        case 2:
            lua_pushnumber(L, nextBytes<float>());
            break;
        case 3:
            lua_pushinteger(L, nextBytes<lua_Integer>());
            break;
        case 4:
            pushString(L);
            break;
        case 5:
            lua_pushboolean(L, next() & 1);
            break;
        case 6:
            lua_pushnil(L);
            break;
        case 7:
        case 8:
            pushVector(L);
            break;
        case 9:
            lua_getglobal(L, next() & 1 ? "cube" : "buggy");
            break;
        default:
            if (depth < 4)
                pushTable(L, depth + 1, false);
            else
                pushNumber(L);
            break;
        }
    }
    // A table: list items, then keyed values; `settings` leads with a model and a position
    // most of the time, so that the decoder reaches past the first refusals.
    void pushTable(lua_State* L, int depth, bool settings) {
        static constexpr char const* keys[] = {"model",
                                               "wheelModel",
                                               "position",
                                               "forward",
                                               "box",
                                               "boxOffset",
                                               "color",
                                               "angularDamping",
                                               "mass",
                                               "impulseMass",
                                               "seat",
                                               "flight",
                                               "buoyancy",
                                               "rowing",
                                               "wheels",
                                               "seats",
                                               "builder",
                                               "standing",
                                               "steeringAnimation",
                                               "horn",
                                               "headlight",
                                               "radius",
                                               "width",
                                               "engineForce",
                                               "brakeForce",
                                               "steerAngle",
                                               "suspensionLength",
                                               "suspensionStiffness",
                                               "dampingCompression",
                                               "dampingRelaxation",
                                               "frictionSlip",
                                               "rollInfluence",
                                               "thrust",
                                               "reverseThrust",
                                               "maxSpeed",
                                               "maxReverseSpeed",
                                               "liftSpeed",
                                               "maxLift",
                                               "stallSpeed",
                                               "angleLift",
                                               "stallAngle",
                                               "wingDamping",
                                               "finDamping",
                                               "dragSpeed",
                                               "pitchRate",
                                               "yawRate",
                                               "rollRate",
                                               "response",
                                               "levelRate",
                                               "turnBank",
                                               "turnRate",
                                               "keelDamping",
                                               "direction",
                                               "offset",
                                               "brightness",
                                               "flicker",
                                               "blinkSpeed",
                                               "blinkStrength",
                                               "coronaWidth",
                                               "coneAngle",
                                               "spin",
                                               "shadows"};
        lua_newtable(L);
        uint8_t lead = settings ? next() : 0;
        if (settings && (lead & 1)) {
            lua_getglobal(L, lead & 2 ? "cube" : "buggy");
            lua_setfield(L, -2, "model");
        }
        if (settings && (lead & 4)) {
            pushVector(L);
            lua_setfield(L, -2, "position");
        }
        int items = next() % 9;
        for (int item = 1; item <= items; item++) {
            pushValue(L, depth);
            lua_rawseti(L, -2, item);
        }
        int entries = next() % (settings ? 25 : 9);
        for (int entry = 0; entry < entries; entry++) {
            uint8_t key = next();
            if (key < std::size(keys)) {
                pushValue(L, depth);
                lua_setfield(L, -2, keys[key]);
            } else if (key < 240) {
                lua_pushinteger(L, static_cast<lua_Integer>(key - std::size(keys)) - 10);
                pushValue(L, depth);
                lua_rawset(L, -3);
            } else {
                pushString(L);
                pushValue(L, depth);
                lua_rawset(L, -3);
            }
        }
    }

    bot::InProcessServer host;
    std::string const* input = nullptr;
    size_t at = 0;
};

} // namespace qvl::fuzz
