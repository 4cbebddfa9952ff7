// The look methods of dynamic tables: mesh colours, hidden meshes and decals, the mesh at a
// point, named animations, parts on slots, highlights and the name tag. Each change is kept on
// the server's copy (new players get it in the creation record) and sent as its own packet.
#include <algorithm>
#include <cmath>
#include <string>

#include <lua.hpp>

#include "core/Logger.h"
#include "graphics/Mesh.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "lua/ClientLua.h"
#include "lua/DynamicMethods.h"
#include "lua/LuaArguments.h"
#include "lua/ScriptPackets.h"
#include "network/JoinedClient.h"
#include "server/ServerProgramData.h"
#include "simulation/BulletGlm.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"

namespace qvl::lua {

using simulation::Dynamic;

namespace {

// A colour component of a part: 0..1, and 0 for a number that is not one.
float unitComponent(lua_State* state, int index) {
    double value = lua_tonumberx(state, index, nullptr);
    return std::isnan(value) ? 0.0f : static_cast<float>(std::clamp(value, 0.0, 1.0));
}

glm::vec4 colourAt(lua_State* state, int index) {
    return {static_cast<float>(lua_tonumberx(state, index, nullptr)),
            static_cast<float>(lua_tonumberx(state, index + 1, nullptr)),
            static_cast<float>(lua_tonumberx(state, index + 2, nullptr)),
            static_cast<float>(lua_tonumberx(state, index + 3, nullptr))};
}

// The animation of that name in the dynamic's model (any case), or -1 after the message.
int animationNamed(Dynamic const& dynamic, bool isText, std::string const& name) {
    int id = isText && dynamic.type->model ? dynamic.type->model->getAnimationID(name) : -1;
    if (id < 0)
        error("Dynamic type " + dynamic.type->scriptName + " has no animation named " + (isText ? name : "nil") +
              ", see addAnimation");
    return id;
}

// hideMesh(meshName) and unhideMesh(meshName).
int setDynamicMeshHidden(lua_State* state, bool hidden) {
    std::string usage =
        std::string("Expected 2 arguments dynamic:") + (hidden ? "hideMesh" : "unhideMesh") + "(meshName)";
    if (lua_gettop(state) != 2)
        return refuse(state, usage);
    std::string mesh;
    bool named = readText(state, 2, mesh);
    lua_settop(state, 1);
    auto dynamic = popDynamicArgument(state);
    if (!dynamic)
        return 0;
    if (!named) {
        error("Mesh name has to be a string");
        return 0;
    }
    broadcastPacket(state, dynamic->setMeshHidden(mesh, hidden));
    return 0;
}

} // namespace

// setMeshColor(meshName, r, g, b, a): packet 12 to every player.
int LUA_dynamicSetMeshColor(lua_State* state) {
    LogScope scope("(LUA) dynamic:setMeshColor");
    if (lua_gettop(state) != 6)
        return refuse(state, "Expected 6 arguments dynamic:setMeshcolor(meshName,r,g,b,a)");
    glm::vec4 colour = colourAt(state, 3);
    std::string mesh;
    if (!readText(state, 2, mesh))
        return refuse(state, "Invalid mesh name passed");
    lua_settop(state, 1);
    auto dynamic = popDynamicArgument(state);
    if (dynamic)
        broadcastPacket(state, dynamic->setMeshColor(mesh, colour));
    return 0;
}

// getMeshAt(x, y, z) -> the name of the mesh at (or nearest to) that world point, or nil
int LUA_dynamicGetMeshAt(lua_State* state) {
    LogScope scope("(LUA) dynamic:getMeshAt");
    float point[3];
    if (lua_gettop(state) != 4 || !finiteVectorAt(state, 2, point))
        return refuse(state, "Expected 4 arguments dynamic:getMeshAt(x,y,z)");
    lua_settop(state, 1);
    auto dynamic = popDynamicArgument(state);
    if (!dynamic)
        return 0;
    graphics::Model const* model = dynamic->type->model.get();
    int mesh = -1;
    if (model) {
        btTransform const& transform = dynamic->getBody()->getWorldTransform();
        btVector3 local = quatRotate(transform.getRotation().inverse(),
                                     btVector3(point[0], point[1], point[2]) - transform.getOrigin());
        glm::vec3 size = model->scale * dynamic->scale;
        mesh = model->getMeshAtPoint(simulation::toGlm(local) / size);
    }
    if (mesh < 0)
        lua_pushnil(state);
    else
        lua_pushstring(state, model->meshes[static_cast<size_t>(mesh)]->name.c_str());
    return 1;
}

// playAnimation(name[, loop]): a looped one stays in the dynamic's list until stopped; a one-shot
// restarts on the players even when it is the same as the last.
int LUA_dynamicPlayAnimation(lua_State* state) {
    LogScope scope("(LUA) dynamic:playAnimation");
    int top = lua_gettop(state);
    if (top != 2 && top != 3)
        return refuse(state, "Expected dynamic:playAnimation(name[,loop])");
    std::string name;
    bool isText = readText(state, 2, name);
    bool loop = top == 3 && lua_toboolean(state, 3);
    lua_settop(state, 1);
    auto dynamic = popDynamicArgument(state);
    if (!dynamic)
        return 0;
    int id = animationNamed(*dynamic, isText, name);
    if (id < 0)
        return 0;
    if (loop)
        dynamic->startLoop(id);
    else
        dynamic->playOneShot(id);
    return 0;
}

// stopAnimation([name]): stops that looping animation, or every one; one-shots run to their end.
int LUA_dynamicStopAnimation(lua_State* state) {
    LogScope scope("(LUA) dynamic:stopAnimation");
    int top = lua_gettop(state);
    if (top != 1 && top != 2)
        return refuse(state, "Expected dynamic:stopAnimation([name])");
    std::string name;
    bool named = top == 2 && lua_type(state, 2) == LUA_TSTRING && readText(state, 2, name);
    lua_settop(state, 1);
    auto dynamic = popDynamicArgument(state);
    if (!dynamic)
        return 0;
    if (!named) {
        dynamic->stopLoop(-1);
        return 0;
    }
    int id = animationNamed(*dynamic, true, name);
    if (id >= 0)
        dynamic->stopLoop(id);
    return 0;
}

// setMeshDecal(meshName, faceName): an empty name takes the decal off; packet 28 either way.
int LUA_dynamicSetMeshDecal(lua_State* state) {
    LogScope scope("(LUA) dynamic:setMeshDecal");
    if (lua_gettop(state) != 3)
        return refuse(state, "Expected 3 arguments dynamic:setMeshDecal(meshName,faceName)");
    std::string mesh, decal;
    bool named = readText(state, 2, mesh) && readText(state, 3, decal);
    lua_settop(state, 1);
    auto dynamic = popDynamicArgument(state);
    if (!dynamic)
        return 0;
    if (!named) {
        error("Mesh and decal names have to be strings");
        return 0;
    }
    broadcastPacket(state, dynamic->setMeshDecal(mesh, decal));
    return 0;
}

int LUA_dynamicHideMesh(lua_State* state) {
    LogScope scope("(LUA) dynamic:hideMesh");
    return setDynamicMeshHidden(state, true);
}

int LUA_dynamicUnhideMesh(lua_State* state) {
    LogScope scope("(LUA) dynamic:unhideMesh");
    return setDynamicMeshHidden(state, false);
}

// setPart(slot, partName[, r, g, b, a[, scale]]): the part (a descriptor's file name, never a
// path) on that slot, its colour clamped to 0..1 and its scale to 0.5..1.5; an empty name takes
// the slot's part off. Packet 45 to every player.
int LUA_dynamicSetPart(lua_State* state) {
    LogScope scope("(LUA) dynamic:setPart");
    int top = lua_gettop(state);
    bool fits = (top == 3 || top == 7 || top == 8) && lua_isstring(state, 2) && lua_isstring(state, 3);
    for (int index = 4; fits && index <= top; index++)
        fits = lua_isnumber(state, index);
    if (!fits)
        return refuse(state, "Expected dynamic:setPart(slot, partName[, r, g, b, a[, scale]])");
    std::string slot, part;
    readText(state, 2, slot);
    readText(state, 3, part);
    glm::vec4 colour(0.0f);
    if (top >= 7)
        colour = {unitComponent(state, 4), unitComponent(state, 5), unitComponent(state, 6), unitComponent(state, 7)};
    float scale = top == 8 ? static_cast<float>(lua_tonumberx(state, 8, nullptr)) : 1.0f;
    lua_settop(state, 1);
    auto dynamic = popDynamicArgument(state);
    if (!dynamic)
        return 0;
    scale = std::isnan(scale) ? 1.0f : std::clamp(scale, 0.5f, 1.5f);
    if (part.empty() && !dynamic->partChoices.contains(slot.substr(0, 32)))
        return 0;
    broadcastPacket(state, dynamic->setPart(slot, part, colour, scale));
    return 0;
}

// getPart(slot) -> partName, r, g, b, a, scale; nothing when the slot is empty
int LUA_dynamicGetPart(lua_State* state) {
    LogScope scope("(LUA) dynamic:getPart");
    std::string slot;
    if (lua_gettop(state) != 2 || lua_type(state, 2) != LUA_TSTRING || !readText(state, 2, slot))
        return refuse(state, "Expected dynamic:getPart(slot)");
    lua_settop(state, 1);
    auto dynamic = popDynamicArgument(state);
    if (!dynamic)
        return 0;
    auto found = dynamic->partChoices.find(slot.substr(0, 32));
    if (found == dynamic->partChoices.end())
        return 0;
    Dynamic::PartChoice const& choice = found->second;
    lua_pushstring(state, choice.typeName.c_str());
    for (int i = 0; i < 4; i++)
        lua_pushnumber(state, choice.colour[i]);
    lua_pushnumber(state, choice.scale);
    return 6;
}

// setHighlight(r, g, b, a, thickness[, client]): for everyone, or for that player alone (not
// kept: the next highlight packet for this dynamic replaces it). Packet 15.
int LUA_dynamicSetHighlight(lua_State* state) {
    LogScope scope("(LUA) dynamic:setHighlight");
    int top = lua_gettop(state);
    if (top != 6 && top != 7)
        return refuse(state, "Expected 6 or 7 arguments dynamic:setHighlight(r,g,b,a,thickness[,client])");
    std::shared_ptr<network::JoinedClient> client;
    if (top == 7 && !(client = popClientLua(state)))
        return refuse(state, "Invalid client passed to dynamic:setHighlight");
    glm::vec4 colour = colourAt(state, 2);
    auto thickness = static_cast<float>(lua_tonumberx(state, 6, nullptr));
    lua_settop(state, 1);
    auto dynamic = popDynamicArgument(state);
    if (!dynamic)
        return 0;
    std::string packet = dynamic->makeHighlightPacket(colour, thickness);
    if (client) {
        sendPacket(*client, packet);
        return 0;
    }
    dynamic->setHighlight(colour, thickness);
    broadcastPacket(state, packet);
    return 0;
}

// clearHighlight([client]): no highlight for everyone, or that player back to the shared one.
int LUA_dynamicClearHighlight(lua_State* state) {
    LogScope scope("(LUA) dynamic:clearHighlight");
    int top = lua_gettop(state);
    if (top != 1 && top != 2)
        return refuse(state, "Expected 1 or 2 arguments dynamic:clearHighlight([client])");
    std::shared_ptr<network::JoinedClient> client;
    if (top == 2 && !(client = popClientLua(state)))
        return refuse(state, "Invalid client passed to dynamic:clearHighlight");
    auto dynamic = popDynamicArgument(state);
    if (!dynamic)
        return 0;
    glm::vec4 colour(0.0f);
    float thickness = 0.0f;
    if (client) {
        if (dynamic->modelInstance)
            dynamic->modelInstance->getHighlight(colour, thickness);
        sendPacket(*client, dynamic->makeHighlightPacket(colour, thickness));
        return 0;
    }
    dynamic->setHighlight(colour, thickness);
    broadcastPacket(state, dynamic->makeHighlightPacket(colour, thickness));
    return 0;
}

// setNameTag(text, r, g, b): the text cut to 64 bytes (nil: none); packet 39 to every player.
int LUA_dynamicSetNameTag(lua_State* state) {
    LogScope scope("(LUA) dynamic:setNameTag");
    if (lua_gettop(state) != 5)
        return refuse(state, "Expected 5 arguments dynamic:setNameTag(text,r,g,b)");
    std::string text;
    readText(state, 2, text);
    glm::vec3 colour(lua_tonumberx(state, 3, nullptr), lua_tonumberx(state, 4, nullptr),
                     lua_tonumberx(state, 5, nullptr));
    lua_settop(state, 1);
    auto dynamic = popDynamicArgument(state);
    if (!dynamic)
        return 0;
    dynamic->setNameTag(text, colour);
    broadcastPacket(state, dynamic->makeNameTagPacket());
    return 0;
}

} // namespace qvl::lua
