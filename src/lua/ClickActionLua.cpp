// client:setClickAction: builds a click action from a script's table, checking and clamping every
// value, and sends it to that one player (packet 41). Nothing is sent when any part is refused.
#include <algorithm>
#include <cmath>
#include <string>

#include <lua.hpp>

#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "graphics/Model.h"
#include "lua/HostedServer.h"
#include "lua/ItemLua.h"
#include "lua/LuaArguments.h"
#include "lua/ParticleEmitterTypes.h"
#include "server/ClientData.h"
#include "server/EmitterTypes.h"
#include "server/ServerProgramData.h"
#include "server/SoundPlayback.h"
#include "simulation/DynamicType.h"
#include "simulation/Item.h"
#include "tools/ClickAction.h"

namespace qvl::lua {

using tools::ClickAction;
using tools::ClickActionStep;

namespace {

std::string const methodName = "client:setClickAction(item, action)";
constexpr float longestMs = 60000;

// [-0, +0, e] The field `key` of the table at `index` as a float when it is a number (a numeric
// string counts), else `fallback`.
float clickField(lua_State* state, int index, char const* key, float fallback) {
    lua_getfield(state, index, key);
    double number = 0;
    float value = readNumber(state, -1, number) ? static_cast<float>(number) : fallback;
    lua_pop(state, 1);
    return value;
}

// Milliseconds and counts: `top` or more gives `top`, a positive value is truncated, any other
// (NaN included) gives 0.
float clampCount(float value, float top) {
    if (value >= top)
        return top;
    return value > 0 ? std::trunc(value) : 0.0f;
}

// [-0, +0, e] Elements 1 to 3 of the table at `index` into `out`. False, after name + " needs
// three numbers for an offset", for no table or an element that is no finite number (a NaN or
// endless offset or colour would reach the player's renderer).
bool readClickOffset(lua_State* state, int index, glm::vec3& out) {
    bool fits = lua_istable(state, index);
    for (int i = 0; fits && i < 3; i++) {
        lua_rawgeti(state, index, i + 1);
        float value = 0;
        fits = lua_type(state, -1) == LUA_TNUMBER && readFiniteFloat(state, -1, value);
        if (fits)
            out[i] = value;
        lua_pop(state, 1);
    }
    if (!fits)
        error(methodName + " needs three numbers for an offset");
    return fits;
}

// [-0, +0, e] The field's text when it is a string or a number.
bool textField(lua_State* state, int index, char const* key, std::string& text) {
    lua_getfield(state, index, key);
    bool found = readText(state, -1, text);
    lua_pop(state, 1);
    return found;
}

// [-0, +0, e] One step from the table at `index` (absolute); false after its message.
bool readStep(lua_State* state, int index, simulation::Item const& item, ClickActionStep& step) {
    server::ServerProgramData* const served = serverData(state);
    step.atMs = static_cast<uint16_t>(clampCount(clickField(state, index, "at", 0), longestMs));
    step.durationMs = static_cast<uint16_t>(clampCount(clickField(state, index, "forMS", 100), longestMs));
    lua_getfield(state, index, "offset");
    bool offsetFits = !lua_istable(state, -1) || readClickOffset(state, lua_absindex(state, -1), step.offset);
    lua_pop(state, 1);
    if (!offsetFits)
        return false;

    std::string name;
    if (textField(state, index, "sound", name)) {
        int sound = server::findSoundType(served, name);
        if (sound < 0) {
            error(methodName + " has a step with no sound type called " + name);
            return false;
        }
        step.kind = ClickActionStep::sound;
        step.soundType = static_cast<uint16_t>(sound);
        float pitch = clickField(state, index, "pitch", 1);
        step.pitch = pitch < 10 ? std::max(pitch, 0.05f) : 10.0f;
        float volume = clickField(state, index, "volume", 1);
        step.volume = volume < 1 ? std::max(volume, 0.0f) : 1.0f;
        return true;
    }
    if (textField(state, index, "animation", name)) {
        int animation = ClickActionStep::kickAnimation;
        if (lowercase(name) != "kick")
            animation = item.type && item.type->model ? item.type->model->getAnimationID(name) : -1;
        // 255 is the kick on the wire, so a model's 256th animation cannot be named.
        if (animation < 0 || animation > 255 ||
            (animation == ClickActionStep::kickAnimation && lowercase(name) != "kick")) {
            error(methodName + " has a step with no animation called " + name + " on that item's model");
            return false;
        }
        step.kind = ClickActionStep::animation;
        step.animationIndex = static_cast<uint8_t>(animation);
        return true;
    }
    if (textField(state, index, "emitter", name)) {
        int emitter = server::findEmitterTypeIndex(served, name);
        if (emitter < 0 || emitter > 0xffff) {
            error(methodName + " has a step with no emitter type called " + name);
            return false;
        }
        step.kind = ClickActionStep::emitter;
        step.emitterType = static_cast<uint16_t>(emitter);
        float scale = clickField(state, index, "scale", 1);
        step.scale = std::isfinite(scale) ? std::clamp(scale, 0.2f, 5.0f) : 1.0f;
        return true;
    }
    lua_getfield(state, index, "light");
    bool isLight = lua_istable(state, -1);
    bool colorFits = isLight && readClickOffset(state, lua_absindex(state, -1), step.color);
    lua_pop(state, 1);
    if (isLight) {
        if (!colorFits)
            return false;
        step.kind = ClickActionStep::light;
        step.color = glm::clamp(step.color, 0.0f, 1.0f);
        float brightness = clickField(state, index, "brightness", 0);
        step.brightness = std::isnan(brightness) ? 0.0f : std::clamp(brightness, -500.0f, 100000.0f);
        float corona = clickField(state, index, "coronaWidth", 0);
        step.coronaWidth = std::isfinite(corona) && corona > 0 ? corona : 0.0f;
        return true;
    }
    error(methodName + " has a step that isn't a sound, animation, emitter, or light");
    return false;
}

void sendTo(server::ClientData& player, ClickAction& action) {
    action.serial = ++player.clickActionSerial;
    player.sendClickAction(action);
}

enum class Built { sendable, refused, ended };

// [-0, +?, e] The action from the table at argument 3 for the item at argument 2. `refused`
// after a message about the steps (the player is still looked at), `ended` after one about the
// item or the steps table (the call ends there).
Built buildAction(lua_State* state, ClickAction& action) {
    lua_getfield(state, 3, "repeatMS");
    double number = 0;
    float repeat = readNumber(state, -1, number) ? static_cast<float>(number) : 0.0f;
    lua_pop(state, 1);
    action.repeatMs = static_cast<uint16_t>(clampCount(repeat, longestMs));
    action.repeatLimit = static_cast<uint8_t>(clampCount(clickField(state, 3, "repeatLimit", 0), 255));

    lua_pushvalue(state, 2);
    auto item = popItem(state, methodName);
    if (!item)
        return Built::ended;
    action.itemId = item->getID();

    lua_getfield(state, 3, "steps");
    if (!lua_istable(state, -1)) {
        error(methodName + " needs a steps table");
        return Built::ended;
    }
    int steps = lua_gettop(state);
    lua_Unsigned count = lua_rawlen(state, steps);
    if (count > ClickAction::maxSteps) {
        error(methodName + " has more than " + std::to_string(ClickAction::maxSteps) + " steps");
        return Built::refused;
    }
    for (lua_Unsigned i = 1; i <= count; i++) {
        lua_rawgeti(state, steps, static_cast<lua_Integer>(i));
        if (!lua_istable(state, -1)) {
            error(methodName + " needs every step to be a table");
            return Built::refused;
        }
        ClickActionStep step;
        step.durationMs = 100;
        if (!readStep(state, lua_gettop(state), *item, step))
            return Built::refused;
        lua_pop(state, 1);
        action.steps.push_back(step);
    }
    return Built::sendable;
}

} // namespace

// setClickAction(item, action): what the player's client does at once on a click with that
// item; setClickAction(): stop predicting clicks
int LUA_clientSetClickAction(lua_State* state) {
    LogScope scope("(LUA) client:setClickAction");
    int count = lua_gettop(state);
    if (count == 1) {
        if (auto player = popClient(state, methodName)) {
            ClickAction stop;
            sendTo(*player, stop);
        }
        lua_settop(state, 0);
        return 0;
    }
    if (count == 3 && !lua_istable(state, 3))
        return refuse(state, methodName + " needs a table saying what the click does");
    if (count != 3)
        return refuse(state, "Expected " + methodName + " or client:setClickAction() to stop predicting");
    ClickAction action;
    Built built = buildAction(state, action);
    if (built == Built::ended) {
        lua_settop(state, 0);
        return 0;
    }
    // The player comes last, so a player who left is reported after the steps were read.
    lua_settop(state, 1);
    auto player = popClient(state, methodName);
    if (player && built == Built::sendable)
        sendTo(*player, action);
    lua_settop(state, 0);
    return 0;
}

} // namespace qvl::lua
