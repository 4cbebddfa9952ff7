// Item types and items for scripts: the five item globals, the item methods and the making of
// `metatable_item`.
#include "lua/ItemLua.h"
#include "lua/BrickHolderLua.h"

#include <cmath>
#include <filesystem>
#include <limits>

#include <lua.hpp>

#include "bricks/BrickHolder.h"
#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "graphics/Model.h"
#include "lua/ClientLua.h"
#include "lua/DynamicMethods.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "lua/ObjHolderLua.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "server/ServerProgramData.h"
#include "simulation/DynamicType.h"
#include "simulation/Item.h"
#include "simulation/PhysicsLimits.h"

namespace qvl::lua {

using simulation::Item;

namespace {

// Turns script calls into item types in the server's dynamicTypes list and items in its dynamics
// registry. A type's id is its index in that list, so newItemType has to run before setItemHand or
// createItem can name the type. The methods check the argument count, read extra arguments by
// stack index, cut the stack to the item table and only then pop it. Animation changes end in
// markItemChanged. registerItemFunctions ties the methods to scripts and needs the dynamic and
// client metatables to exist already.
constexpr size_t longestItemText = 255;

// The item type of a script's type id (argument `index`): a Lua integer naming an entry of the
// list that newItemType made. Empty otherwise (a fraction, 1e20 or NaN included).
std::shared_ptr<simulation::DynamicType> itemTypeAt(lua_State* state, int index) {
    long long id = 0;
    auto* pd = serverData(state);
    // lua_type is tested first because Lua would otherwise let a numeric string such as "3" pass
    // as a number. With 3 types in the list, ids 0 to 2 pass and 3 gives an empty pointer.
    if (!pd || lua_type(state, index) != LUA_TNUMBER || !readInteger(state, index, id) || id < 0 ||
        static_cast<unsigned long long>(id) >= pd->dynamicTypes.size())
        return nullptr;
    auto const& type = pd->dynamicTypes[static_cast<size_t>(id)];
    // An id in range may still name a dynamic type that is no item, which is refused just like an
    // unknown id.
    return type && type->isItem ? type : nullptr;
}

// A number argument that is finite and above 0, tested before it becomes a float.
bool positiveScaleAt(lua_State* state, int index, float& value) {
    // Without a success flag, anything that isn't convertible reads as 0 and so fails the test
    // below; a numeric string such as "2" is accepted.
    double number = lua_tonumberx(state, index, nullptr);
    // The upper bound matters because 1e39 is finite as a double but doesn't fit a float.
    if (!std::isfinite(number) || !(number > 0) || number > std::numeric_limits<float>::max())
        return false;
    value = static_cast<float>(number);
    // Tested again after narrowing: 1e-50 is above 0 as a double but rounds to 0 as a float.
    return value > 0;
}

// The text of an argument that may be a string or a number; `nilAllowed` reads nil as "".
bool optionalTextAt(lua_State* state, int index, bool nilAllowed, std::string& text) {
    // Nil counts as success with empty text, so a script can skip one optional argument and still
    // give the next.
    if (nilAllowed && lua_isnil(state, index)) {
        text.clear();
        return true;
    }
    return readText(state, index, text);
}

bool iconUsable(std::string const& path) {
    // The error_code overload reports a failed lookup as false where the other one would throw a
    // C++ exception through Lua's C frames.
    std::error_code error;
    // The cheap tests come first, so the disk is asked only about a path of at most 255 bytes
    // inside the game folder.
    return path.size() <= longestItemText && isPathInsideGameFolder(path) &&
           std::filesystem::is_regular_file(path, error);
}

// The quaternion of Euler angles in degrees (pitch about x, yaw about y, roll about z), as glm
// builds it from a vector of angles.
glm::quat eulerDegrees(float pitch, float yaw, float roll) {
    constexpr float toRadians = 0.017453292f;
    // Quaternions are built from half angles. A yaw of 90 with the others 0 gives y = 0.785, so cy
    // and sy are about 0.707 and the result is w 0.707, x 0, y 0.707, z 0.
    float p = pitch * toRadians * 0.5f, y = yaw * toRadians * 0.5f, r = roll * toRadians * 0.5f;
    float cp = std::cos(p), sp = std::sin(p), cy = std::cos(y), sy = std::sin(y), cr = std::cos(r), sr = std::sin(r);
    return glm::quat(cp * cy * cr + sp * sy * sr, sp * cy * cr - cp * sy * sr, cp * sy * cr + sp * cy * sr,
                     cp * cy * sr - sp * sy * cr);
}

// The one-argument item methods: exactly the item table, else "Expected 1 argument " + name.
std::shared_ptr<Item> popOnlyItem(lua_State* state, std::string const& name) {
    if (lua_gettop(state) != 1) {
        refuse(state, "Expected 1 argument " + name);
        return nullptr;
    }
    return popItem(state, name);
}

// The boolean item methods: "(LUA) item:" + method is the scope, "item:" + method + "()" the name.
int pushItemFlag(lua_State* state, char const* method, bool (*flag)(Item const&)) {
    // The scope opens before the argument check, so a refusal is logged under the method's own
    // name. The flag is a plain function pointer, which means the lambdas passed in can't capture
    // anything.
    LogScope scope(std::string("(LUA) item:") + method);
    auto item = popOnlyItem(state, std::string("item:") + method + "()");
    if (!item)
        return 0;
    lua_pushboolean(state, flag(*item));
    return 1;
}

void pushItem(lua_State* state, std::shared_ptr<Item> const& item) {
    // Neither the server data nor its dynamics is tested here, so a caller must have found both
    // first, as createItem and getItemIdx do.
    pushObject(state, *serverData(state)->dynamics, item);
}

} // namespace

std::shared_ptr<simulation::Dynamic> popRegisteredDynamic(lua_State* state) {
    auto* pd = serverData(state);
    if (pd && pd->dynamics)
        return popObject(state, *pd->dynamics);
    // Pops the argument even when there is no registry to look in, so callers can count on one
    // value leaving the stack either way.
    lua_pop(state, 1);
    return nullptr;
}

std::shared_ptr<Item> popItem(lua_State* state, std::string const& name) {
    auto dynamic = popRegisteredDynamic(state);
    if (!dynamic) {
        error("Invalid item passed to " + name + ", was it deleted already?");
        return nullptr;
    }
    // The kind is the only proof that the static cast below is valid: a dynamic that reports kind
    // 1 must really be an Item.
    if (dynamic->getKind() != 1) {
        error(name + " needs an item, not a plain dynamic");
        return nullptr;
    }
    return std::static_pointer_cast<Item>(dynamic);
}

bool findItemAnimation(Item const& item, std::string const& name, int& id) {
    // The lowercase copy serves only the two built-in names, which are tested first and therefore
    // hide a model animation called swing or kick. The model gets the name as the script wrote it.
    std::string lower = lowercase(name);
    if (lower == "swing") {
        id = Item::swingAnimation;
        return true;
    }
    if (lower == "kick") {
        id = Item::kickAnimation;
        return true;
    }
    // An item without a type or model has just the built-in animations. On failure id is left at
    // -1, so callers must go by the returned bool.
    id = item.type && item.type->model ? item.type->model->getAnimationID(name) : -1;
    return id != -1;
}

// newItemType(scriptName, modelFilePath, scaleX, scaleY, scaleZ[, uiName[, iconPath]]) -> the id
int LUA_newItemType(lua_State* state) {
    LogScope scope("(LUA) newItemType");
    int count = lua_gettop(state);
    std::string const usage =
        "Expected 5 to 7 arguments newItemType(scriptName,modelFilePath,scaleX,scaleY,scaleZ[,uiName[,iconPath]])";
    if (count < 5 || count > 7)
        return refuse(state, usage);
    std::string scriptName, modelPath, uiName, iconPath;
    // The count tests come before the optional reads, so a call with 5 arguments never touches
    // index 6 or 7 and leaves both texts empty. Passing nil as the sixth argument gives an icon
    // without a display name.
    if (!readText(state, 1, scriptName) || !readText(state, 2, modelPath) ||
        (count >= 6 && !optionalTextAt(state, 6, true, uiName)) ||
        (count >= 7 && !optionalTextAt(state, 7, true, iconPath)))
        return refuse(state, "newItemType needs strings for its script name, model file path, name, and icon path");
    // A zero, negative or endless scale gives Bullet a shape it cannot collide with sensibly.
    glm::vec3 scale;
    if (!positiveScaleAt(state, 3, scale.x) || !positiveScaleAt(state, 4, scale.y) ||
        !positiveScaleAt(state, 5, scale.z))
        return refuse(state, usage);
    // Every argument has been copied into C++ values by now, so the stack can be emptied.
    lua_settop(state, 0);
    auto* pd = serverData(state);
    if (!pd)
        return refuse(state, "newItemType: no server is running");
    // A bad icon path costs only the icon: the type is still made and its id returned.
    if (!iconPath.empty() && !iconUsable(iconPath)) {
        error("Item icon " + iconPath + " isn't a file in the game folder, " + scriptName + " won't have one");
        iconPath.clear();
    }

    auto type = std::make_shared<simulation::DynamicType>();
    // Taken before the push_back below, so the id equals the index the type will get: with 4 types
    // present, the new one is 4. Nothing may be added to dynamicTypes in between, or itemTypeAt
    // would find the wrong type.
    auto id = static_cast<unsigned>(pd->dynamicTypes.size());
    type->serverSideLoad(modelPath, id, scale);
    type->scriptName = scriptName;
    type->isItem = true;
    // A display name that is too long is cut to its first 255 bytes, while an icon path that is
    // too long was dropped above, since a cut path would name another file.
    type->uiName = uiName.substr(0, longestItemText);
    type->iconPath = iconPath;
    // Both lists receive the same type object, so a later setItemHand changes what either of them
    // leads to.
    pd->dynamicTypes.push_back(type);
    pd->netTypes.push_back(type);
    info("Added new item type: " + scriptName);
    lua_pushinteger(state, static_cast<lua_Integer>(id));
    return 1;
}

// setItemHand(typeID, gripX, gripY, gripZ, pitch, yaw, roll): angles in degrees
int LUA_setItemHand(lua_State* state) {
    LogScope scope("(LUA) setItemHand");
    if (lua_gettop(state) != 7)
        return refuse(state, "Expected 7 arguments setItemHand(typeID,gripX,gripY,gripZ,pitch,yaw,roll)");
    auto type = itemTypeAt(state, 1);
    if (!type)
        return refuse(state, "setItemHand needs a type ID from newItemType");
    // Argument 2 + i lands in values[i]: 0 to 2 are the grip, 3 to 5 the angles. The type is
    // written only after all six have been read, so a refused call leaves its old grip whole.
    float values[6];
    for (int i = 0; i < 6; i++)
        if (!readFiniteFloat(state, 2 + i, values[i]))
            return refuse(state, "setItemHand needs numbers for the grip and angles");
    lua_settop(state, 0);
    // The grip belongs to the type, not to one item, so the change applies to every item sharing
    // that type object.
    type->gripOffset = glm::vec3(values[0], values[1], values[2]);
    type->gripRotation = eulerDegrees(values[3], values[4], values[5]);
    return 0;
}

// createItem(typeID, x, y, z) -> the new item, upright
int LUA_createItem(lua_State* state) {
    LogScope scope("(LUA) createItem");
    std::string const usage = "Expected 4 arguments createItem(typeID,x,y,z)";
    if (lua_gettop(state) != 4)
        return refuse(state, usage);
    auto type = itemTypeAt(state, 1);
    if (!type)
        return refuse(state, "createItem needs a type ID from newItemType");
    // A position that is not finite, or far beyond the world, would spread through Bullet to
    // every body it touches.
    float position[3];
    if (!boundedVectorAt(state, 2, position, simulation::PhysicsLimits::worldExtent))
        return refuse(state, usage);
    lua_settop(state, 0);
    // Not tested for null because itemTypeAt has already refused the call when there is no server
    // data.
    auto* pd = serverData(state);
    if (!pd->dynamics)
        return refuse(state, "dynamics ObjHolder is null");
    // Bullet's quaternion takes x, y, z, w, so 0, 0, 0, 1 is no rotation.
    auto item = pd->dynamics->createDerived<Item>(pd->world, type, btVector3(position[0], position[1], position[2]),
                                                  btQuaternion(0, 0, 0, 1));
    pushItem(state, item);
    return 1;
}

// getNumItems() -> the number of items among the dynamics; arguments are ignored
int LUA_getNumItems(lua_State* state) {
    lua_settop(state, 0);
    lua_Integer count = 0;
    // Without a server or registry the loop is skipped and the count stays 0. The comparison adds
    // 1 for an item and 0 for another dynamic.
    if (auto* pd = serverData(state); pd && pd->dynamics)
        for (auto const& dynamic : pd->dynamics->objects)
            count += dynamic->getKind() == 1;
    lua_pushinteger(state, count);
    return 1;
}

// getItemIdx(index) -> the index-th item (from 0) in the dynamics' order
int LUA_getItemIdx(lua_State* state) {
    LogScope scope("(LUA) getItemIdx");
    if (lua_gettop(state) != 1 || lua_type(state, 1) != LUA_TNUMBER)
        return refuse(state, "Expected 1 argument getItemIdx(index)");
    long long index = -1;
    // A number with no integer form, such as 1.5, becomes -1 and ends in the out of range message.
    if (!readInteger(state, 1, index))
        index = -1;
    lua_settop(state, 0);
    auto* pd = serverData(state);
    // The index counts down only on items, because the kind is tested first. For index 2 the items
    // see 2, 1 and 0, and the third one matches; other dynamics in between don't count. Each call
    // walks the registry from the start.
    if (index >= 0 && pd && pd->dynamics)
        for (auto const& dynamic : pd->dynamics->objects)
            if (dynamic->getKind() == 1 && index-- == 0) {
                pushItem(state, std::static_pointer_cast<Item>(dynamic));
                return 1;
            }
    // Reached for a negative index, an index past the last item, or when there is no registry.
    return refuse(state, "Item index out of range");
}

// isHeld() -> boolean
int LUA_itemIsHeld(lua_State* state) {
    return pushItemFlag(state, "isHeld", [](Item const& item) { return item.isHeld(); });
}

// isDisplay() -> boolean
int LUA_itemIsDisplay(lua_State* state) {
    return pushItemFlag(state, "isDisplay", [](Item const& item) { return item.isDisplay; });
}

// getDisplayBrick() -> the brick a display item floats over, or nil
int LUA_itemGetDisplayBrick(lua_State* state) {
    LogScope scope("(LUA) item:getDisplayBrick");
    auto item = popOnlyItem(state, "item:getDisplayBrick()");
    if (!item)
        return 0;
    auto* pd = serverData(state);
    bricks::Brick const* brick = nullptr;
    // The id 0xffffffff is treated as no brick and isn't looked up. A brick that find doesn't
    // return leaves the pointer null, so the script gets nil.
    if (item->isDisplay && item->displayBrickId != 0xffffffffu && pd->bricks)
        brick = pd->bricks->find(item->displayBrickId);
    if (brick)
        pushObject(state, *pd->bricks, brick);
    else
        lua_pushnil(state);
    return 1;
}

// getHolder() -> the client holding the item, or nil (also for a dynamic's item)
int LUA_itemGetHolder(lua_State* state) {
    LogScope scope("(LUA) item:getHolder");
    auto item = popOnlyItem(state, "item:getHolder()");
    if (!item)
        return 0;
    // The owner is a weak pointer, so a player who is gone locks to nothing. The cast also gives
    // null for an owner that isn't a ClientData. An item given through dynamic:setHeldItem is
    // tracked in dynamicHolder instead.
    auto owner = std::dynamic_pointer_cast<server::ClientData>(item->owner.lock());
    if (owner && owner->client)
        pushClientLua(state, owner->client);
    else
        lua_pushnil(state);
    return 1;
}

// getSlot() -> the slot while held (-1 in a hand), nil when not held
int LUA_itemGetSlot(lua_State* state) {
    LogScope scope("(LUA) item:getSlot");
    auto item = popOnlyItem(state, "item:getSlot()");
    if (!item)
        return 0;
    // Nil and -1 mean different things: nil is an item nobody holds, -1 one held outside the
    // numbered slots, which dynamic:setHeldItem also sets.
    if (item->isHeld())
        lua_pushinteger(state, item->slot);
    else
        lua_pushnil(state);
    return 1;
}

// isEquipped() -> boolean
int LUA_itemIsEquipped(lua_State* state) {
    return pushItemFlag(state, "isEquipped", [](Item const& item) { return item.isEquipped(); });
}

namespace {

void logNoAnimation(Item const& item, std::string const& name) {
    error("Item type " + (item.type ? item.type->scriptName : std::string()) + " has no animation named " + name +
          ", just swing, kick, and any addAnimation gave it");
}

} // namespace

// playAnimation(name[, loop])
int LUA_itemPlayAnimation(lua_State* state) {
    LogScope scope("(LUA) item:playAnimation");
    int count = lua_gettop(state);
    if (count != 2 && count != 3)
        return refuse(state, "Expected item:playAnimation(name[,loop])");
    std::string name;
    // The name and loop flag are read before the stack is cut, since popItem takes the top value
    // and the item table lies beneath them.
    bool named = readText(state, 2, name);
    // Lua's truth rules apply: only nil and false mean no loop, so 0 loops.
    bool loop = count == 3 && lua_toboolean(state, 3);
    lua_settop(state, 1);
    auto item = popItem(state, "item:playAnimation(name[,loop])");
    if (!item)
        return 0;
    int id = -1;
    // A name that couldn't be read is handled only once the item is known, because the message
    // includes the item's type.
    if (!named || !findItemAnimation(*item, name, id)) {
        logNoAnimation(*item, named ? name : "nil");
        return 0;
    }
    item->playAnimation(id, loop);
    // Marked on every successful call, even when the same animation is played again.
    serverData(state)->markItemChanged(item);
    return 0;
}

// stopAnimation([name]): the looping animation (when it has that name)
int LUA_itemStopAnimation(lua_State* state) {
    LogScope scope("(LUA) item:stopAnimation");
    int count = lua_gettop(state);
    if (count != 1 && count != 2)
        return refuse(state, "Expected item:stopAnimation([name])");
    std::string name;
    // A second argument that can't be read as text, such as nil, counts as no name, so the call
    // behaves like stopAnimation().
    bool named = count == 2 && readText(state, 2, name);
    lua_settop(state, 1);
    auto item = popItem(state, "item:stopAnimation([name])");
    if (!item)
        return 0;
    // Stays noAnimation when no name was given, which is how the item's stopAnimation is told that
    // no particular animation was asked for.
    int id = Item::noAnimation;
    if (named && !findItemAnimation(*item, name, id)) {
        logNoAnimation(*item, name);
        return 0;
    }
    // Comparing before and after means a stop that changed nothing, such as a name that isn't the
    // looping one, doesn't mark the item.
    int before = item->loopAnimation;
    item->stopAnimation(id);
    if (item->loopAnimation != before)
        serverData(state)->markItemChanged(item);
    return 0;
}

// getItemName() -> the type's display name
int LUA_itemGetItemName(lua_State* state) {
    LogScope scope("(LUA) item:getItemName");
    auto item = popOnlyItem(state, "item:getItemName()");
    if (!item)
        return 0;
    // Lua makes its own copy of the text, so the string stays valid for the script after the item
    // is gone. An item without a type answers with empty text.
    lua_pushstring(state, item->type ? item->type->uiName.c_str() : "");
    return 1;
}

// getTypeName() -> the type's script name
int LUA_itemGetTypeName(lua_State* state) {
    LogScope scope("(LUA) item:getTypeName");
    auto item = popOnlyItem(state, "item:getTypeName()");
    if (!item)
        return 0;
    lua_pushstring(state, item->type ? item->type->scriptName.c_str() : "");
    return 1;
}

namespace {

// [-0, +0, m] Sets each function of the list into the global table `name`, when it is a table.
void addToGlobalTable(lua_State* state, char const* name, luaL_Reg const* functions) {
    // Pushes one value whether or not the global exists, so the single pop at the end balances
    // both branches. A missing table logs an error and registration goes on.
    lua_getglobal(state, name);
    if (lua_istable(state, -1))
        luaL_setfuncs(state, functions, 0);
    else
        error(std::string("registerItemFunctions: no global ") + name);
    lua_pop(state, 1);
}

} // namespace

void registerItemFunctions(lua_State* state) {
    // The row of null pointers ends each of these lists; a new function must go above it.
    static luaL_Reg const globals[] = {
        {"newItemType", LUA_newItemType}, {"setItemHand", LUA_setItemHand}, {"createItem", LUA_createItem},
        {"getNumItems", LUA_getNumItems}, {"getItemIdx", LUA_getItemIdx},   {nullptr, nullptr},
    };
    registerGlobals(state, globals);

    // Items answer every dynamic method: the dynamic metatable's entries come first.
    luaL_newmetatable(state, "metatable_item");
    lua_getglobal(state, "metatable_dynamic");
    // The new metatable lies beneath metatable_dynamic here. The loop copies entries once, so
    // anything put into metatable_dynamic later doesn't reach items.
    if (lua_istable(state, -1)) {
        lua_pushnil(state);
        while (lua_next(state, -2)) {
            // The key type is tested first because lua_tostring turns a number key into a string
            // in place, which would confuse lua_next. __index is set further down to the item
            // table itself, and a copied __name would replace the one luaL_newmetatable may have
            // set.
            bool skipped = lua_type(state, -2) == LUA_TSTRING && (std::string(lua_tostring(state, -2)) == "__index" ||
                                                                  std::string(lua_tostring(state, -2)) == "__name");
            if (skipped) {
                // Drops the value but keeps the key, which lua_next needs to find the next entry.
                lua_pop(state, 1);
                continue;
            }
            // The stack goes from item table, dynamic table, key, value to item table, dynamic
            // table, key, key, value. That puts the item table at -5, and lua_rawset takes the
            // upper key and the value, leaving one key for lua_next.
            lua_pushvalue(state, -2);
            lua_insert(state, -2);
            lua_rawset(state, -5);
        }
    } else {
        error("registerItemFunctions: no global metatable_dynamic");
    }
    // Removes metatable_dynamic, or whatever was found under that name, so the item metatable is
    // on top again for the calls below.
    lua_pop(state, 1);
    static luaL_Reg const itemMethods[] = {
        {"isHeld", LUA_itemIsHeld},
        {"isDisplay", LUA_itemIsDisplay},
        {"getDisplayBrick", LUA_itemGetDisplayBrick},
        {"getHolder", LUA_itemGetHolder},
        {"getSlot", LUA_itemGetSlot},
        {"isEquipped", LUA_itemIsEquipped},
        {"playAnimation", LUA_itemPlayAnimation},
        {"stopAnimation", LUA_itemStopAnimation},
        {"getItemName", LUA_itemGetItemName},
        {"getTypeName", LUA_itemGetTypeName},
        {nullptr, nullptr},
    };
    // Set after the copy, so an item method replaces a dynamic method of the same name.
    luaL_setfuncs(state, itemMethods, 0);
    // The table becomes its own __index, so a method missing from an item's own table is looked up
    // here. lua_setfield pops this copy and lua_setglobal the original, which leaves the stack as
    // it was.
    lua_pushvalue(state, -1);
    lua_setfield(state, -2, "__index");
    lua_setglobal(state, "metatable_item");

    static luaL_Reg const clientMethods[] = {
        {"addItem", LUA_clientAddItem},
        {"setClickAction", LUA_clientSetClickAction},
        {"removeItem", LUA_clientRemoveItem},
        {"getItem", LUA_clientGetItem},
        {"getSelectedSlot", LUA_clientGetSelectedSlot},
        {"getHeldItem", LUA_clientGetHeldItem},
        {"setHandItem", LUA_clientSetHandItem},
        {"getHandItem", LUA_clientGetHandItem},
        {"getCameraPosition", LUA_clientGetCameraPosition},
        {"getCameraDirection", LUA_clientGetCameraDirection},
        {nullptr, nullptr},
    };
    addToGlobalTable(state, clientMetatable, clientMethods);
    static luaL_Reg const dynamicMethods[] = {
        {"setHeldItem", LUA_dynamicSetHeldItem},
        {"getHeldItem", LUA_dynamicGetHeldItem},
        {nullptr, nullptr},
    };
    // Runs after the copy above; moved before it, items would answer setHeldItem and getHeldItem
    // too.
    addToGlobalTable(state, "metatable_dynamic", dynamicMethods);
}

} // namespace qvl::lua
