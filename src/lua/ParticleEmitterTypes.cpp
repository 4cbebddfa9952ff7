/*
 * Lets scripts define particle and emitter types by name and read them back as tables. An added
 * table is walked field by field into a fresh type object; only when the fields were accepted and
 * the checks on the whole type pass is it clamped, stored in the server's list and broadcast with
 * its index. Emitters refer to particle types by that index, so a particle type has to be added
 * before an emitter that names it. Reading back builds a new table from the stored type under the
 * same field names.
 */
#include "lua/ParticleEmitterTypes.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>
#include <vector>

#include <lua.hpp>

#include "core/ByteReader.h"
#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "server/EmitterTypes.h"
#include "server/ServerProgramData.h"
#include "simulation/Emitter.h"
#include "simulation/EmitterTypeData.h"
#include "simulation/ParticleTypeData.h"

namespace qvl::lua {

using simulation::EmitterTypeData;
using simulation::ParticleTypeData;

namespace {

// Keeps the largest index at 65534, so an index fits the uint16_t in which an emitter type holds
// its particle types.
constexpr size_t mostTypes = 65535;
constexpr size_t longestText = 255;
char const* const wrongKind = " has a value of the wrong kind, see LuaAPI.md";

// A double can be finite and still too large for a float: 1e300 passes the first test and fails
// the second. NaN and infinity fail the first.
bool finiteAsFloat(double value) {
    return std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max();
}

// [-0, +0, -] A number value: Lua type number (a numeric string is refused), finite as a float.
bool readNumberValue(lua_State* state, float& out) {
    if (lua_type(state, -1) != LUA_TNUMBER || !finiteAsFloat(lua_tonumber(state, -1)))
        return false;
    out = static_cast<float>(lua_tonumber(state, -1));
    return true;
}

// Only a real boolean is taken. Lua's own truth rule would turn the number 0 into true.
bool readBooleanValue(lua_State* state, bool& out) {
    if (lua_type(state, -1) != LUA_TBOOLEAN)
        return false;
    out = lua_toboolean(state, -1);
    return true;
}

// Runs of white space count as one separator, and text that is empty or blank gives no words.
std::vector<std::string> words(std::string const& text) {
    std::vector<std::string> out;
    std::istringstream stream(text);
    std::string word;
    while (stream >> word)
        out.push_back(word);
    return out;
}

// [-0, +0, -] The value on top of the stack as `count` floats: one number for all (only when
// `allowSingleNumber`), a string of exactly `count` numbers between white space, or a sequence
// of exactly `count` Lua numbers. Every value must be finite as a float.
bool readVector(lua_State* state, int count, float* out, bool allowSingleNumber) {
    // Collected as doubles so that the range is tested before anything is narrowed to float.
    std::vector<double> values;
    int type = lua_type(state, -1);
    if (type == LUA_TNUMBER) {
        if (!allowSingleNumber)
            return false;
        values.assign(static_cast<size_t>(count), lua_tonumber(state, -1));
    } else if (type == LUA_TSTRING) {
        for (std::string const& word : words(lua_tostring(state, -1))) {
            char* end = nullptr;
            double value = std::strtod(word.c_str(), &end);
            // The whole word has to be consumed, so "1.5x" is refused. Words such as "nan" and
            // "inf" do parse here and are refused by the finite test below.
            if (end != word.c_str() + word.size())
                return false;
            values.push_back(value);
        }
    } else if (type == LUA_TTABLE) {
        // The raw length and raw reads keep a script's metamethods from running in the middle of
        // the walk over the outer table.
        lua_Unsigned length = lua_rawlen(state, -1);
        if (length != static_cast<lua_Unsigned>(count))
            return false;
        for (lua_Integer i = 1; i <= count; i++) {
            bool isNumber = lua_rawgeti(state, -1, i) == LUA_TNUMBER;
            // The element is popped before its type is acted on, so an early return leaves the
            // stack as it was. The walk in readKeys relies on that to find its key again.
            values.push_back(lua_tonumber(state, -1));
            lua_pop(state, 1);
            if (!isNumber)
                return false;
        }
    } else {
        return false;
    }
    // Catches strings with too few or too many numbers: "1 2 3" for a colour gives three values
    // where four are needed.
    if (values.size() != static_cast<size_t>(count))
        return false;
    for (int i = 0; i < count; i++) {
        if (!finiteAsFloat(values[static_cast<size_t>(i)]))
            return false;
        // When a later value is refused, the earlier ones are already written, so callers pass a
        // local array and copy it only on success.
        out[i] = static_cast<float>(values[static_cast<size_t>(i)]);
    }
    return true;
}

// The digit of "color2", "size0"..., or -1 unless the key is the prefix and one digit 0 to 3.
int keyIndex(std::string const& key, std::string const& prefix) {
    // For "size2" the length is 4 + 1 and the result is 2. "size" and "size10" fail the length
    // test, and "size7" fails the digit test.
    if (key.size() != prefix.size() + 1 || key.compare(0, prefix.size(), prefix) != 0)
        return -1;
    char digit = key.back();
    return digit >= '0' && digit <= '3' ? digit - '0' : -1;
}

// Both results other than `stored` make the whole table fail; they are kept apart because readKeys
// words their messages differently.
enum class KeyResult { stored, wrongKind, unknown };

// Expects the field's value on top of the stack and leaves it there. It writes straight into
// `type`, so after a failure that object may be half filled and has to be thrown away, as
// LUA_addParticleType does.
KeyResult readParticleKey(lua_State* state, std::string const& key, ParticleTypeData& type) {
    auto result = [](bool ok) { return ok ? KeyResult::stored : KeyResult::wrongKind; };
    if (key == "texture") {
        if (lua_type(state, -1) != LUA_TSTRING)
            return KeyResult::wrongKind;
        size_t length = 0;
        // Taken with its length, so a zero byte inside the text is kept and the later checks see
        // the full string.
        char const* text = lua_tolstring(state, -1, &length);
        type.texture.assign(text, length);
        return KeyResult::stored;
    }
    if (int k = keyIndex(key, "color"); k >= 0) {
        float c[4];
        if (!readVector(state, 4, c, false))
            return KeyResult::wrongKind;
        type.color[k] = {c[0], c[1], c[2], c[3]};
        return KeyResult::stored;
    }
    if (int k = keyIndex(key, "size"); k >= 0)
        return result(readNumberValue(state, type.size[k]));
    if (int k = keyIndex(key, "time"); k >= 0)
        return result(readNumberValue(state, type.time[k]));
    // Only drag may be one number for all axes: drag = 2 becomes (2, 2, 2), while gravity = 2 is a
    // value of the wrong kind.
    if (key == "drag" || key == "gravity") {
        float v[3];
        if (!readVector(state, 3, v, key == "drag"))
            return KeyResult::wrongKind;
        (key == "drag" ? type.drag : type.gravity) = {v[0], v[1], v[2]};
        return KeyResult::stored;
    }
    if (key == "inheritedVelFactor")
        return result(readNumberValue(state, type.inheritedVelFactor));
    if (key == "lifetimeMS")
        return result(readNumberValue(state, type.lifetimeMS));
    if (key == "lifetimeVarianceMS")
        return result(readNumberValue(state, type.lifetimeVarianceMS));
    if (key == "spinSpeed")
        return result(readNumberValue(state, type.spinSpeed));
    if (key == "useInvAlpha")
        return result(readBooleanValue(state, type.useInvAlpha));
    if (key == "needsSorting")
        return result(readBooleanValue(state, type.needsSorting));
    if (key == "lit")
        return result(readBooleanValue(state, type.lit));
    return KeyResult::unknown;
}

// The names of `particles`: a string of names between white space or a sequence of strings.
bool readParticleNames(lua_State* state, std::vector<std::string>& names) {
    // A string is split at white space, so a particle type with a space in its name can only be
    // given through the sequence form.
    if (lua_type(state, -1) == LUA_TSTRING) {
        names = words(lua_tostring(state, -1));
        return true;
    }
    if (lua_type(state, -1) != LUA_TTABLE)
        return false;
    // An empty sequence is accepted here and gives no names; LUA_addEmitterType refuses the empty
    // list afterwards.
    lua_Unsigned length = lua_rawlen(state, -1);
    for (lua_Unsigned i = 1; i <= length; i++) {
        bool isString = lua_rawgeti(state, -1, static_cast<lua_Integer>(i)) == LUA_TSTRING;
        if (isString)
            names.push_back(lua_tostring(state, -1));
        lua_pop(state, 1);
        if (!isString)
            return false;
    }
    return true;
}

// `failed` reports trouble that has already been logged, beside the returned result. The server
// data is used without a test, so the caller has to make sure that it exists first.
KeyResult readEmitterKey(lua_State* state, std::string const& key, EmitterTypeData& type, std::string const& prefix,
                         bool& failed) {
    auto result = [](bool ok) { return ok ? KeyResult::stored : KeyResult::wrongKind; };
    if (key == "particles") {
        std::vector<std::string> names;
        if (!readParticleNames(state, names))
            return KeyResult::wrongKind;
        type.particles.clear();
        for (std::string const& name : names) {
            // Names become indices now, not when the emitter is used. The index stays right when
            // the particle type is added again, because store() replaces an entry in place.
            int index = server::findParticleType(*serverData(state), name);
            if (index < 0) {
                error(prefix + "there's no particle type named " + name);
                // The loop goes on so that each missing name gets its own line in one call. The
                // key still counts as stored, which avoids a second message about a wrong kind,
                // while this flag makes the table fail.
                failed = true;
            } else {
                type.particles.push_back(static_cast<uint16_t>(index));
            }
        }
        return KeyResult::stored;
    }
    if (key == "uiName") {
        if (lua_type(state, -1) != LUA_TSTRING)
            return KeyResult::wrongKind;
        size_t length = 0;
        char const* text = lua_tolstring(state, -1, &length);
        type.uiName.assign(text, length);
        return KeyResult::stored;
    }
    if (key == "useEmitterColors")
        return result(readBooleanValue(state, type.useEmitterColors));
    // Pairs each plain number field with its place in this very `type`, so the list is built anew
    // on each call and can't be static.
    std::pair<char const*, float*> const numbers[] = {
        {"ejectionPeriodMS", &type.ejectionPeriodMS},
        {"periodVarianceMS", &type.periodVarianceMS},
        {"ejectionVelocity", &type.ejectionVelocity},
        {"velocityVariance", &type.velocityVariance},
        {"ejectionOffset", &type.ejectionOffset},
        {"thetaMin", &type.thetaMin},
        {"thetaMax", &type.thetaMax},
        {"phiReferenceVel", &type.phiReferenceVel},
        {"phiVariance", &type.phiVariance},
        {"lifetimeMS", &type.lifetimeMS},
    };
    for (auto const& [name, field] : numbers)
        if (key == name)
            return result(readNumberValue(state, *field));
    return KeyResult::unknown;
}

// Walks every entry of the table at position 2 through `readKey`; false when any entry failed.
template <typename ReadKey>
bool readKeys(lua_State* state, std::string const& prefix, char const* unknownKey, ReadKey readKey) {
    bool failed = false;
    lua_pushnil(state);
    while (lua_next(state, 2) != 0) {
        // The type is tested before lua_tostring is used: converting a number key would change it
        // in its stack slot and confuse the next lua_next. Such a field is logged and skipped
        // without failing the table.
        if (lua_type(state, -2) != LUA_TSTRING) {
            error(prefix + "ignoring a field that isn't named");
        } else {
            std::string key = lua_tostring(state, -2);
            KeyResult read = readKey(key, failed);
            if (read == KeyResult::wrongKind)
                error(prefix + key + wrongKind);
            else if (read == KeyResult::unknown)
                error(prefix + unknownKey + key);
            // Keeps what earlier fields or the reader itself have set. The walk never stops early,
            // so a script's author sees the problems of the whole table at once.
            failed = failed || read != KeyResult::stored;
        }
        // Removes the value and leaves the key, from which lua_next continues.
        lua_pop(state, 1);
    }
    return !failed;
}

bool nameAndTable(lua_State* state, char const* usage, std::string& name) {
    // A number as the name is refused too, although Lua would convert it.
    if (lua_gettop(state) != 2 || lua_type(state, 1) != LUA_TSTRING || !lua_istable(state, 2)) {
        refuse(state, usage);
        return false;
    }
    size_t length = 0;
    char const* text = lua_tolstring(state, 1, &length);
    name.assign(text, length);
    return true;
}

void broadcastTypePacket(lua_State* state, std::string const& packet) {
    // Without an endpoint nothing is sent, and the type stays in the server's list all the same.
    if (network::Server* endpoint = serverEndpoint(state))
        endpoint->broadcast(packet.data(), static_cast<unsigned>(packet.size()), network::PacketChannel::handshake);
}

// Replaces the type of the same name or appends it; the index, or -1 after the message when
// the list is full.
template <typename Type>
int store(std::vector<Type>& list, Type const& type, char const* fullMessage) {
    // Replacing in place keeps the index that emitter types and earlier packets refer to. It comes
    // before the limit is tested, so a known name can still be redefined when the list is full.
    for (size_t i = 0; i < list.size(); i++)
        if (list[i].name == type.name) {
            list[i] = type;
            return static_cast<int>(i);
        }
    if (list.size() >= mostTypes) {
        error(fullMessage + type.name);
        return -1;
    }
    list.push_back(type);
    return static_cast<int>(list.size() - 1);
}

// The setters below share one convention: the table being filled is on top of the stack when they
// are called and again when they return. The pushed value moves it to -2 for lua_setfield.
void setNumber(lua_State* state, char const* key, float value) {
    lua_pushnumber(state, value);
    lua_setfield(state, -2, key);
}

void setSequence(lua_State* state, char const* key, std::initializer_list<float> values) {
    lua_createtable(state, static_cast<int>(values.size()), 0);
    lua_Integer i = 1;
    for (float value : values) {
        lua_pushnumber(state, value);
        lua_rawseti(state, -2, i++);
    }
    lua_setfield(state, -2, key);
}

void setBoolean(lua_State* state, char const* key, bool value) {
    lua_pushboolean(state, value);
    lua_setfield(state, -2, key);
}

void setString(lua_State* state, char const* key, std::string const& value) {
    lua_pushlstring(state, value.data(), value.size());
    lua_setfield(state, -2, key);
}

} // namespace

int LUA_addParticleType(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) addParticleType");
    std::string name;
    if (!nameAndTable(state, "Expected addParticleType(name, table)", name))
        return 0;
    ParticleTypeData type;
    type.name = name;
    std::string const prefix = "addParticleType " + name + ": ";
    bool read = readKeys(state, prefix, "there's no particle type field named ",
                         [&](std::string const& key, bool&) { return readParticleKey(state, key, type); });
    // Nothing is needed from the stack any more, as the values were copied into `type`. The fields
    // were read even without a server, so their mistakes are logged in that case as well.
    lua_settop(state, 0);
    if (!read || !served)
        return 0;
    // Counts bytes, not letters: a name in UTF-8 with accented letters reaches the limit sooner.
    if (name.empty() || name.size() > longestText)
        return refuse(state, "Particle type names have to be 1-255 characters");
    if (type.texture.empty() || type.texture.size() > longestText)
        return refuse(state, prefix + "needs a texture path of 1-255 characters");
    // The path goes to every player, who loads it: it never leaves the game folder.
    if (!isPathInsideGameFolder(type.texture))
        return refuse(state, prefix + "texture " + type.texture + " has to be inside the game's folder");
    // With an error code the test answers false on a file system error instead of throwing.
    std::error_code ignored;
    if (!std::filesystem::exists(type.texture, ignored))
        return refuse(state, prefix + "texture " + type.texture + " doesn't exist");
    // Clamped before both uses, so the stored type and the packet carry the same values.
    type.clampValues();
    int index = store(served->particleTypes, type, "Too many particle types, can't add ");
    // A full list gives -1 and has been logged by then; nothing is sent, as there is no index to
    // announce.
    if (index >= 0)
        broadcastTypePacket(state, server::makeParticleTypePacket(static_cast<unsigned>(index), type));
    return 0;
}

int LUA_addEmitterType(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) addEmitterType");
    std::string name;
    if (!nameAndTable(state, "Expected addEmitterType(name, table)", name))
        return 0;
    // Tested before the fields are read, unlike in LUA_addParticleType, because readEmitterKey
    // looks particle names up in the server's list.
    if (!served) {
        lua_settop(state, 0);
        return 0;
    }
    EmitterTypeData type;
    type.name = name;
    std::string const prefix = "addEmitterType " + name + ": ";
    bool read =
        readKeys(state, prefix, "there's no emitter type field named ", [&](std::string const& key, bool& failed) {
            return readEmitterKey(state, key, type, prefix, failed);
        });
    lua_settop(state, 0);
    if (!read)
        return 0;
    // The name may not be empty, but uiName may.
    if (name.empty() || name.size() > longestText || type.uiName.size() > longestText)
        return refuse(state, "Emitter type names have to be 1-255 characters, uiName up to 255");
    // Counts entries, not different types: a name given twice takes two places.
    if (type.particles.empty() || type.particles.size() > EmitterTypeData::maxParticleTypes)
        return refuse(state, prefix + "needs 1-16 particle types in particles");
    type.clampValues();
    int index = store(served->emitterTypes, type, "Too many emitter types, can't add ");
    if (index >= 0)
        broadcastTypePacket(state, server::makeEmitterTypePacket(static_cast<unsigned>(index), type));
    return 0;
}

int LUA_getParticleTable(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) getParticleTable");
    if (lua_gettop(state) != 1 || lua_type(state, 1) != LUA_TSTRING)
        return refuse(state, "Expected getParticleTable(name)");
    // Copied before the stack is cleared, since Lua may free the string once nothing refers to it.
    std::string name = lua_tostring(state, 1);
    lua_settop(state, 0);
    int index = served ? server::findParticleType(*served, name) : -1;
    if (index < 0)
        return refuse(state, "There's no particle type named " + name);
    ParticleTypeData const& type = served->particleTypes[static_cast<size_t>(index)];
    // The fields have the names and shapes that addParticleType reads, so a script can change a
    // few and add the table again under the same or another name. The type's own name is not among
    // them.
    lua_newtable(state);
    setString(state, "texture", type.texture);
    static char const* const colorKeys[] = {"color0", "color1", "color2", "color3"};
    static char const* const sizeKeys[] = {"size0", "size1", "size2", "size3"};
    static char const* const timeKeys[] = {"time0", "time1", "time2", "time3"};
    for (int k = 0; k < 4; k++) {
        setSequence(state, colorKeys[k], {type.color[k].r, type.color[k].g, type.color[k].b, type.color[k].a});
        setNumber(state, sizeKeys[k], type.size[k]);
        setNumber(state, timeKeys[k], type.time[k]);
    }
    setSequence(state, "drag", {type.drag.x, type.drag.y, type.drag.z});
    setSequence(state, "gravity", {type.gravity.x, type.gravity.y, type.gravity.z});
    setNumber(state, "inheritedVelFactor", type.inheritedVelFactor);
    setNumber(state, "lifetimeMS", type.lifetimeMS);
    setNumber(state, "lifetimeVarianceMS", type.lifetimeVarianceMS);
    setNumber(state, "spinSpeed", type.spinSpeed);
    setBoolean(state, "useInvAlpha", type.useInvAlpha);
    setBoolean(state, "needsSorting", type.needsSorting);
    setBoolean(state, "lit", type.lit);
    return 1;
}

int LUA_getEmitterTable(lua_State* state) {
    server::ServerProgramData* const served = serverData(state);
    LogScope scope("(LUA) getEmitterTable");
    if (lua_gettop(state) != 1 || lua_type(state, 1) != LUA_TSTRING)
        return refuse(state, "Expected getEmitterTable(name)");
    std::string name = lua_tostring(state, 1);
    lua_settop(state, 0);
    int index = served ? server::findEmitterType(*served, name) : -1;
    if (index < 0)
        return refuse(state, "There's no emitter type named " + name);
    auto const& pd = *served;
    EmitterTypeData const& type = pd.emitterTypes[static_cast<size_t>(index)];
    // The names go back as one string with spaces between them, the first of the forms that
    // readParticleNames takes: two types named fire and smoke give "fire smoke".
    std::string particles;
    for (uint16_t particle : type.particles) {
        // An index past the end of the list has no name to show and is left out. The separator
        // depends on the text so far, so a skipped entry leaves no stray space.
        if (particle >= pd.particleTypes.size())
            continue;
        if (!particles.empty())
            particles += ' ';
        particles += pd.particleTypes[particle].name;
    }
    lua_newtable(state);
    setString(state, "particles", particles);
    setString(state, "uiName", type.uiName);
    setBoolean(state, "useEmitterColors", type.useEmitterColors);
    setNumber(state, "ejectionPeriodMS", type.ejectionPeriodMS);
    setNumber(state, "periodVarianceMS", type.periodVarianceMS);
    setNumber(state, "ejectionVelocity", type.ejectionVelocity);
    setNumber(state, "velocityVariance", type.velocityVariance);
    setNumber(state, "ejectionOffset", type.ejectionOffset);
    setNumber(state, "thetaMin", type.thetaMin);
    setNumber(state, "thetaMax", type.thetaMax);
    setNumber(state, "phiReferenceVel", type.phiReferenceVel);
    setNumber(state, "phiVariance", type.phiVariance);
    setNumber(state, "lifetimeMS", type.lifetimeMS);
    return 1;
}

} // namespace qvl::lua
