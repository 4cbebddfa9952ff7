// Item types, items, inventories, held items and click actions as scripts use them, on a
// headless server loop in process with Blockland DTS shapes as item models: tables of Lua
// snippets with their results and error lines, and what bots receive (packets 32, 33 and 41,
// the last read with the client's own reader).
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "SceneObjectSupport.h"
#include "core/ProtocolIds.h"
#include "graphics/Model.h"
#include "graphics/ModelTestSupport.h"
#include "lua/HostedServer.h"
#include "server/ClientData.h"
#include "simulation/BulletGlm.h"
#include "simulation/DynamicType.h"
#include "simulation/Item.h"
#include "simulation/Quantization.h"
#include "tools/ClickAction.h"

namespace qvl::lua::test {
namespace {

using namespace std::chrono_literals;
using bot::Bot;
using bot::BotEvent;
using simulation::Item;
using tools::ClickAction;
using tools::ClickActionStep;

// The broom's sequences are "fire" (0) and "ready" (1), the wrench's "activate" (0) and "fire" (1).
char const* const itemScriptsStartScript = R"(
figure = newDynamicType("figure", "Assets/figure/figure.txt", 1, 1, 1)
broom = newItemType("broom", "Assets/broom/pushbroom.dts", 1, 1, 1, "Push Broom")
wrench = newItemType("wrench", "Assets/wrench/PIPE_WRENCH.dts", 1, 1, 1)
box = newItemType("box", "Assets/cube/cube.txt", 1, 1, 1)
)";

// What no script can read, for the checks.
int itemState(lua_State* state) {
    // The cast is unchecked, so snippets may pass only items here. The results read as looping
    // animation, one-shot animation, one-shot counter and queued flag: playing 'fire' twice gives
    // `-1,0,2,true`, that is no loop, sequence 0, two plays, queued. The built-in swing shows as
    // -2 and kick as -3, which keeps them apart from the shapes' own sequences, numbered from 0.
    auto item = std::static_pointer_cast<Item>(lua::popObject(state, *serverData(state)->dynamics));
    lua_pushinteger(state, item->loopAnimation);
    lua_pushinteger(state, item->oneShotAnimation);
    lua_pushinteger(state, item->oneShotCounter);
    lua_pushboolean(state, item->statePacketQueued);
    return 4;
}

// A type ID is an index into `dynamicTypes`, and `at` throws when it is out of range. The argument
// is dropped before the results are pushed, and `lua_pushstring` makes its own copy of each text.
int typeInfo(lua_State* state) {
    auto const& type = serverData(state)->dynamicTypes.at(static_cast<size_t>(lua_tointeger(state, 1)));
    lua_settop(state, 0);
    lua_pushboolean(state, type->isItem);
    lua_pushstring(state, type->uiName.c_str());
    lua_pushstring(state, type->iconPath.c_str());
    return 3;
}

// Snippets read this before and after a refused `newItemType` to show that no type was added. As
// IDs count up from 0, the value is also the first ID that belongs to no type.
int typeCount(lua_State* state) {
    lua_pushinteger(state, static_cast<lua_Integer>(serverData(state)->dynamicTypes.size()));
    return 1;
}

// Returns the grip's x, y and z, then the rotation as a quaternion with w last. A pitch of 90
// degrees thus gives 0.7071 in the fourth and seventh values (sine and cosine of 45 degrees), and
// no rotation gives 0, 0, 0, 1.
int gripOf(lua_State* state) {
    auto const& type = serverData(state)->dynamicTypes.at(static_cast<size_t>(lua_tointeger(state, 1)));
    lua_settop(state, 0);
    for (float value : {type->gripOffset.x, type->gripOffset.y, type->gripOffset.z, type->gripRotation.x,
                        type->gripRotation.y, type->gripRotation.z, type->gripRotation.w})
        lua_pushnumber(state, value);
    return 7;
}

// An item that changes several times before it is sent has one entry: two animations on `a` and
// one on `w` make 2.
int queuedCount(lua_State* state) {
    lua_pushinteger(state, static_cast<lua_Integer>(serverData(state)->changedItems.size()));
    return 1;
}

// Empties the queue as a tick's sending would.
int flush(lua_State* state) {
    // The queue holds weak pointers, so an item destroyed since it was queued is skipped. Flag and
    // queue have to be reset together; clearing just the queue would leave items marked as waiting
    // in a queue they are no longer in.
    for (auto const& queued : serverData(state)->changedItems)
        if (auto item = queued.lock())
            item->statePacketQueued = false;
    serverData(state)->changedItems.clear();
    return 0;
}

// makeDisplay(item, brickId), as a brick's item spawn makes one.
int makeDisplay(lua_State* state) {
    // The brick ID is read first because `lua_settop` then cuts the stack down to the item, which
    // `popObject` takes from the top.
    auto brick = static_cast<unsigned>(lua_tointeger(state, 2));
    lua_settop(state, 1);
    std::static_pointer_cast<Item>(lua::popObject(state, *serverData(state)->dynamics))->makeDisplay(brick);
    return 0;
}

// Hosts the server with the two item shapes and adds the helper functions above to its Lua state.
// Tests call `start` themselves instead of having it run as setup, so that they can skip when it
// returns false. Table tests pass `resetWorld` along with `resetScript`: the script deals with the
// dynamics, `resetWorld` with the server's own records of who holds what.
class ItemScripts : public SceneObjects {
protected:
    bool start() {
        // Leaves before anything is copied or started, so a caller that gets false must not go on
        // to use `loop` or the Lua state.
        if (qvl::test::testdataDir().empty())
            return false;
        // The shapes have to be in place before `startWith`, because the start script names their
        // files when it makes the broom and wrench types.
        qvl::test::copyDtsFolder("Gamemode_Rising_Lava/res/shapes", game / "Assets/broom");
        qvl::test::copyDtsFolder("Weapon_Melee_Extended", game / "Assets/wrench");
        startWith(itemScriptsStartScript);
        // Registered after `startWith`, so snippets can call these as globals but the start script
        // cannot.
        static luaL_Reg const helpers[] = {
            {"itemState", itemState},     {"typeInfo", typeInfo}, {"typeCount", typeCount},     {"gripOf", gripOf},
            {"queuedCount", queuedCount}, {"flush", flush},       {"makeDisplay", makeDisplay}, {nullptr, nullptr},
        };
        // Stops at the entry whose name is null; without that last entry the loop would run off
        // the end of the array.
        for (luaL_Reg const* helper = helpers; helper->name; helper++)
            lua_register(L(), helper->name, helper->func);
        return true;
    }
    // Empties slots and hands by plain assignment and not through the script methods, so none of
    // the rules under test take part in the cleanup. A slot left filled would make a later
    // `addItem` choose another slot or return nil.
    void resetWorld() {
        for (auto const& player : loop->data().clients) {
            player->inventory = {};
            player->handItem.reset();
        }
        // A leftover entry here would be counted by a later snippet's `queuedCount`, and one in
        // `botHeldItems` would carry a hold over from the snippet before.
        loop->data().changedItems.clear();
        loop->data().botHeldItems.clear();
    }
};

// Each snippet starts from the broom item `a` at (0, 10, 0), the wrench item `w` at (3, 10, 0)
// and the figure dynamic `d` at (6, 10, 0), with nothing else in the registry.
char const* const resetScript = "for i = getNumDynamics() - 1, 0, -1 do getDynamicIdx(i):destroy() end "
                                "a = createItem(broom, 0, 10, 0) w = createItem(wrench, 3, 10, 0) "
                                "d = createDynamic(figure, 6, 10, 0) flush()";

// An icon path of 256 bytes.
std::string const longIconMessage =
    "Item icon Assets/" + std::string(249, 'x') + " isn't a file in the game folder, t won't have one";

// Each entry is the code to run, an expression read afterwards, its expected values joined by
// commas, and the expected error line if there is one. Floats are printed with four decimals and
// an empty string as nothing, so `true,,` is an item type with neither name nor icon. `select('#',
// ...)` tells a call that returned no values, as refused ones often do, from a call that returned
// nil.
std::vector<Snippet> const itemSnippets = {
    // Types.
    {"t = newItemType('t', 'Assets/cube/cube.txt', 1, 1, 1)", "typeInfo(t)", "true,,"},
    {"t = newItemType('t', 'Assets/cube/cube.txt', 1, 1, 1, nil, 'Assets/cube/cubeNormal.png')", "typeInfo(t)",
     "true,,Assets/cube/cubeNormal.png"},
    {"t = newItemType('t', 'Assets/cube/cube.txt', 1, 1, 1, string.rep('n', 300))", "#select(2, typeInfo(t))", "255"},
    {"t = newItemType('t', 'Assets/cube/cube.txt', 1, 1, 1, 'T', '../icon.png')", "typeInfo(t)", "true,T,",
     "Item icon ../icon.png isn't a file in the game folder, t won't have one"},
    {"t = newItemType('t', 'Assets/cube/cube.txt', 1, 1, 1, 'T', 'Assets/cube')", "typeInfo(t)", "true,T,",
     "Item icon Assets/cube isn't a file in the game folder, t won't have one"},
    {"t = newItemType('t', 'Assets/cube/cube.txt', 1, 1, 1, 'T', 'Assets/cube/none.png')", "typeInfo(t)", "true,T,",
     "Item icon Assets/cube/none.png isn't a file in the game folder, t won't have one"},
    {"t = newItemType('t', 'Assets/cube/cube.txt', 1, 1, 1, 'T', 'Assets/' .. string.rep('x', 249))", "typeInfo(t)",
     "true,T,", longIconMessage.c_str()},
    // A model outside the game folder gives the cube, and the type is still made.
    {"t = newItemType('t', '../outside.dts', 1, 1, 1)", "typeInfo(t)", "true,,",
     "Falling back to a cube for ../outside.dts"},
    {"n = typeCount() newItemType({}, 'Assets/cube/cube.txt', 1, 1, 1)", "typeCount() - n", "0",
     "newItemType needs strings for its script name, model file path, name, and icon path"},
    {"n = typeCount() newItemType('t', 'Assets/cube/cube.txt', 1, 1, 1, 'T', {})", "typeCount() - n", "0",
     "newItemType needs strings for its script name, model file path, name, and icon path"},
    {"n = typeCount() newItemType('t', 'Assets/cube/cube.txt', 1, 1)", "typeCount() - n", "0",
     "Expected 5 to 7 arguments newItemType(scriptName,modelFilePath,scaleX,scaleY,scaleZ[,uiName[,iconPath]])"},
    // Scales are tested as doubles before they become floats: each of these changes nothing.
    {"n = typeCount() newItemType('t', 'Assets/cube/cube.txt', 0, 1, 1)", "typeCount() - n", "0",
     "Expected 5 to 7 arguments newItemType(scriptName,modelFilePath,scaleX,scaleY,scaleZ[,uiName[,iconPath]])"},
    {"n = typeCount() newItemType('t', 'Assets/cube/cube.txt', 1, -2, 1)", "typeCount() - n", "0",
     "Expected 5 to 7 arguments newItemType(scriptName,modelFilePath,scaleX,scaleY,scaleZ[,uiName[,iconPath]])"},
    {"n = typeCount() newItemType('t', 'Assets/cube/cube.txt', 1, 1, 0/0)", "typeCount() - n", "0",
     "Expected 5 to 7 arguments newItemType(scriptName,modelFilePath,scaleX,scaleY,scaleZ[,uiName[,iconPath]])"},
    {"n = typeCount() newItemType('t', 'Assets/cube/cube.txt', math.huge, 1, 1)", "typeCount() - n", "0",
     "Expected 5 to 7 arguments newItemType(scriptName,modelFilePath,scaleX,scaleY,scaleZ[,uiName[,iconPath]])"},
    {"n = typeCount() newItemType('t', 'Assets/cube/cube.txt', 1e39, 1, 1)", "typeCount() - n", "0",
     "Expected 5 to 7 arguments newItemType(scriptName,modelFilePath,scaleX,scaleY,scaleZ[,uiName[,iconPath]])"},
    {"t1 = newItemType('t', 'Assets/cube/cube.txt', 1, 1, 1) t2 = newItemType('t', 'Assets/cube/cube.txt', 1, 1, 1) "
     "t3 = newDynamicType('p', 'Assets/cube/cube.txt', 1, 1, 1) t4 = newItemType('u', 'Assets/cube/cube.txt', 1, 1, 1)",
     "t2 - t1, t3 - t2, t4 - t3", "1,1,1"},
    // Hands.
    {"setItemHand(broom, 1, 2, 3, 90, 0, 0)", "string.format('%.1f %.1f %.1f %.8f %.8f %.8f %.8f', gripOf(broom))",
     "1.0 2.0 3.0 0.70710677 0.00000000 0.00000000 0.70710677"},
    {"setItemHand(broom, 0, 0, 0, 0, 90, 0)", "(select(5, gripOf(broom)))", "0.7071"},
    {"setItemHand(broom, 1, 1, 1, 0, 0, 0) setItemHand(broom, 5, 5, 5, 1e39, 0, 0)", "gripOf(broom)",
     "1.0000,1.0000,1.0000,0.0000,0.0000,0.0000,1.0000", "setItemHand needs numbers for the grip and angles"},
    {"setItemHand(broom, 1, 1, 1, 0, 0, 0) setItemHand(broom, 5, 5, 0/0, 0, 0, 0)", "gripOf(broom)",
     "1.0000,1.0000,1.0000,0.0000,0.0000,0.0000,1.0000", "setItemHand needs numbers for the grip and angles"},
    {"setItemHand(broom, 1, 1, 1, 0, 0)", "", "",
     "Expected 7 arguments setItemHand(typeID,gripX,gripY,gripZ,pitch,yaw,roll)"},
    {"setItemHand(figure, 0, 0, 0, 0, 0, 0)", "", "", "setItemHand needs a type ID from newItemType"},
    {"setItemHand(-1, 0, 0, 0, 0, 0, 0)", "", "", "setItemHand needs a type ID from newItemType"},
    {"setItemHand(typeCount(), 0, 0, 0, 0, 0, 0)", "", "", "setItemHand needs a type ID from newItemType"},
    {"setItemHand('broom', 0, 0, 0, 0, 0, 0)", "", "", "setItemHand needs a type ID from newItemType"},
    {"setItemHand(broom + 0.5, 0, 0, 0, 0, 0, 0)", "", "", "setItemHand needs a type ID from newItemType"},
    // An id that fits 64 bits but not 32 must not wrap onto a real type.
    {"setItemHand(broom + (1 << 32), 0, 0, 0, 0, 0, 0)", "", "", "setItemHand needs a type ID from newItemType"},
    // Creating and finding items.
    {"i = createItem(box, 1, 2, 3)", "getNumItems(), getItemIdx(2) == i, i:getTypeName(), i:getPosition()",
     "3,true,box,1.0000,2.0000,3.0000"},
    {"createItem(figure, 0, 0, 0)", "getNumItems()", "2", "createItem needs a type ID from newItemType"},
    {"createItem(broom + 0.5, 0, 0, 0)", "getNumItems()", "2", "createItem needs a type ID from newItemType"},
    {"createItem(broom + (1 << 32), 0, 0, 0)", "getNumItems()", "2", "createItem needs a type ID from newItemType"},
    {"createItem(broom, 0/0, 0, 0)", "getNumItems()", "2", "Expected 4 arguments createItem(typeID,x,y,z)"},
    {"createItem(broom, 0, math.huge, 0)", "getNumItems()", "2", "Expected 4 arguments createItem(typeID,x,y,z)"},
    {"createItem(broom, 0, 0, -1e39)", "getNumItems()", "2", "Expected 4 arguments createItem(typeID,x,y,z)"},
    {"createItem(broom, 3e38, 0, 0)", "getNumItems()", "2", "Expected 4 arguments createItem(typeID,x,y,z)"},
    {"createItem(broom, 0, 0)", "getNumItems()", "2", "Expected 4 arguments createItem(typeID,x,y,z)"},
    {"", "getNumItems(), getNumDynamics(), getItemIdx(0) == a, getItemIdx(1) == w", "2,3,true,true"},
    {"", "select('#', getItemIdx(getNumItems()))", "0", "Item index out of range"},
    {"", "select('#', getItemIdx(-1))", "0", "Item index out of range"},
    {"", "select('#', getItemIdx(0.5))", "0", "Item index out of range"},
    {"", "select('#', getItemIdx(1 << 32))", "0", "Item index out of range"},
    {"a:destroy() w:destroy()", "getNumItems(), select('#', getItemIdx(0))", "0,0", "Item index out of range"},
    {"", "select('#', getItemIdx('0'))", "0", "Expected 1 argument getItemIdx(index)"},
    // Animations: the built-in swing and kick in any case, and the shapes' own sequences.
    {"a:playAnimation('Kick')", "itemState(a)", "-1,-3,1,true"},
    {"a:playAnimation('fire') a:playAnimation('FIRE')", "itemState(a)", "-1,0,2,true"},
    {"a:playAnimation('READY', true)", "itemState(a)", "1,-1,0,true"},
    {"a:playAnimation('SWING', 1)", "itemState(a)", "-2,-1,0,true"},
    {"w:playAnimation('Activate') w:playAnimation('fire', true)", "itemState(w)", "1,0,1,true"},
    {"a:playAnimation('activate')", "itemState(a)", "-1,-1,0,false",
     "Item type broom has no animation named activate, just swing, kick, and any addAnimation gave it"},
    {"a:playAnimation({})", "itemState(a)", "-1,-1,0,false",
     "Item type broom has no animation named nil, just swing, kick, and any addAnimation gave it"},
    {"a:playAnimation()", "itemState(a)", "-1,-1,0,false", "Expected item:playAnimation(name[,loop])"},
    {"a:playAnimation('ready', true) flush() a:stopAnimation()", "itemState(a)", "-1,-1,0,true"},
    {"a:playAnimation('ready', true) flush() a:stopAnimation('fire')", "itemState(a)", "1,-1,0,false"},
    {"a:playAnimation('ready', true) flush() a:stopAnimation({})", "itemState(a)", "-1,-1,0,true"},
    {"a:playAnimation('ready', true) flush() a:stopAnimation('nope')", "itemState(a)", "1,-1,0,false",
     "Item type broom has no animation named nope, just swing, kick, and any addAnimation gave it"},
    {"a:playAnimation('fire') a:playAnimation('ready', true) w:playAnimation('kick')", "queuedCount()", "2"},
    // Item methods; items answer the dynamic methods too, but not the held-item ones.
    {"", "a:isHeld(), a:isDisplay(), a:getDisplayBrick(), a:getHolder(), a:getSlot(), a:isEquipped()",
     "false,false,nil,nil,nil,false"},
    {"", "a:getItemName(), a:getTypeName(), w:getItemName(), w:getTypeName()", "Push Broom,broom,,wrench"},
    {"", "select('#', a:isHeld(5))", "0", "Expected 1 argument item:isHeld()"},
    {"", "select('#', metatable_item.isHeld(d))", "0", "item:isHeld() needs an item, not a plain dynamic"},
    {"a:destroy()", "select('#', a:getTypeName())", "0",
     "Invalid item passed to item:getTypeName(), was it deleted already?"},
    {"", "a == getItemIdx(0), a.setHeldItem, d.setHeldItem ~= nil, a:getPosition()",
     "true,nil,true,0.0000,10.0000,0.0000"},
    {"makeDisplay(a, 77)", "a:isDisplay(), a:getDisplayBrick()", "true,nil"},
    {"makeDisplay(a, 5)", "a:isDisplay(), a:getDisplayBrick() == displayBrick", "true,true"},
    // A non-player dynamic's hand.
    {"r = d:setHeldItem(a)", "r, d:getHeldItem() == a, a:isHeld(), a:getHolder(), a:getSlot(), a:isEquipped()",
     "nil,true,true,nil,-1,true"},
    {"d:setHeldItem(a) flush() r = d:setHeldItem(w)", "r == a, a:isHeld(), d:getHeldItem() == w, queuedCount()",
     "true,false,true,2"},
    {"d2 = createDynamic(figure, 9, 10, 0) d:setHeldItem(a) r = d2:setHeldItem(a)", "r, d2:getHeldItem()", "nil,nil",
     "dynamic:setHeldItem was given an item somebody is already holding, take it out of their hands first"},
    {"d:setHeldItem(a) flush() r = d:setHeldItem(a)", "r, queuedCount(), d:getHeldItem() == a", "nil,0,true"},
    {"r = d:setHeldItem()", "r, queuedCount()", "nil,0"},
    {"d:setHeldItem(a) r = d:setHeldItem(nil)", "r == a, a:isHeld(), d:getHeldItem()", "true,false,nil"},
    {"makeDisplay(a, 77) r = d:setHeldItem(a)", "r, a:isHeld()", "nil,false",
     "dynamic:setHeldItem was given a display item, which stays over its brick"},
    {"d:setHeldItem(a, w)", "a:isHeld()", "false", "Expected dynamic:setHeldItem(item or nil)"},
    {"d:setHeldItem(d)", "d:getHeldItem()", "nil",
     "dynamic:setHeldItem(item or nil) needs an item, not a plain dynamic"},
    {"d:destroy() n = select('#', d:getHeldItem())", "n", "0",
     "Invalid dynamic object passed to dynamic:getHeldItem, was it deleted already?"},
};

TEST_F(ItemScripts, SnippetsGiveTheirValuesAndMessages) {
    if (!start())
        GTEST_SKIP() << "shared/testdata is not beside the repository";
    // Brick ID 5 is the one `makeDisplay(a, 5)` refers to, so that snippet gets this brick back.
    // No brick has ID 77, which is why `makeDisplay(a, 77)` makes a display item whose brick reads
    // as nil. The brick is made once, since the reset between snippets destroys dynamics and
    // leaves bricks alone.
    brickAt("displayBrick", 5, {400, 0, 400}, 1, 1, 1, 0); // far from the items
    runSnippets(itemSnippets, resetScript, [&] { resetWorld(); });
}

// The player methods, with the bot Ann as the player `c`.
std::vector<Snippet> const playerSnippets = {
    {"r = c:addItem(a)", "r, a:getSlot(), a:isHeld(), c:getItem(0) == a, a:getHolder() == c, a:isEquipped()",
     "0,0,true,true,true,false"},
    {"c:addItem(a) r = c:addItem(w, 3)", "r, c:getItem(3) == w, c:getItem(1)", "3,true,nil"},
    {"n = select('#', c:addItem(a, 5))", "n, a:isHeld()", "0,false",
     "client:addItem(item[,slot]) needs a slot from 0 to 4"},
    {"n = select('#', c:addItem(a, -1))", "n, a:isHeld()", "0,false",
     "client:addItem(item[,slot]) needs a slot from 0 to 4"},
    {"n = select('#', c:addItem(a, 2.5))", "n, a:isHeld()", "0,false",
     "client:addItem(item[,slot]) needs a slot from 0 to 4"},
    {"n = select('#', c:addItem(a, 1 << 32))", "n, a:isHeld()", "0,false",
     "client:addItem(item[,slot]) needs a slot from 0 to 4"},
    {"n = select('#', c:addItem(a, {}))", "n, a:isHeld()", "0,false",
     "client:addItem(item[,slot]) needs a slot number"},
    {"for s = 0, 4 do c:addItem(createItem(box, s, 10, 0)) end r = c:addItem(a)", "r, a:isHeld()", "nil,false"},
    {"c:addItem(w, 2) r = c:addItem(a, 2)", "r, c:getItem(2) == w", "nil,true"},
    {"c:addItem(a, 0) a:destroy() r = c:addItem(w)", "r", "0"},
    {"d:setHeldItem(a) r = c:addItem(a)", "r, a:getSlot()", "nil,-1",
     "client:addItem was given an item that's already in someone's inventory, take it out with client:removeItem first"},
    {"c:setHandItem(a) r = c:addItem(a)", "r, a:getSlot()", "nil,-1",
     "client:addItem was given an item that's already in someone's inventory, take it out with client:removeItem first"},
    {"makeDisplay(a, 77) r = c:addItem(a)", "r, a:isHeld()", "nil,false",
     "client:addItem was given a display item, which stays over its brick: make them one of the same type with "
     "createItem instead"},
    {"c:addItem()", "", "", "Expected client:addItem(item[,slot])"},
    {"c:addItem(d)", "", "", "client:addItem(item[,slot]) needs an item, not a plain dynamic"},
    {"c:addItem(a, 1) r = c:removeItem(1)", "r == a, a:isHeld(), c:getItem(1)", "true,false,nil"},
    {"r = c:removeItem(1)", "r", "nil"},
    {"n = select('#', c:removeItem(5))", "n", "0", "client:removeItem(slot) needs a slot from 0 to 4"},
    {"c:removeItem()", "", "", "Expected 2 arguments client:removeItem(slot)"},
    {"", "select('#', c:getItem('x'))", "0", "client:getItem(slot) needs a slot number"},
    {"r = c:setHandItem(a)", "r, c:getHandItem() == a, a:getSlot(), a:isEquipped(), c:getHeldItem() == a",
     "nil,true,-1,true,true"},
    {"c:setHandItem(a) r = c:setHandItem(a)", "r, c:getHandItem() == a", "nil,true",
     "client:setHandItem was given an item that's already in someone's inventory, take it out with client:removeItem "
     "first"},
    {"c:setHandItem(a) r = c:setHandItem()", "r == a, a:isHeld(), c:getHandItem()", "true,false,nil"},
    {"c:setHandItem(a) r = c:setHandItem(w)", "r == a, a:isHeld(), c:getHandItem() == w", "true,false,true"},
    {"makeDisplay(a, 77) r = c:setHandItem(a)", "r, c:getHandItem() == a", "nil,true"},
    {"c:setHandItem(a, w)", "c:getHandItem()", "nil", "Expected client:setHandItem(item or nil)"},
    {"", "c:getSelectedSlot()", "0,false"},
    {"c:addItem(a, 0)", "c:getHeldItem(), a:isEquipped()", "nil,false"},
    {"", "select('#', c:getCameraDirection())", "0",
     "client:getCameraDirection() needs client:setDefaultController to have been called first"},
    {"", "select('#', c:getCameraPosition(1))", "0", "Expected 1 argument client:getCameraPosition()"},
    {"c:giveControl(d) r = d:setHeldItem(a)", "r, a:isHeld()", "nil,false",
     "That dynamic is controlled by a client, give them the item with client:addItem or client:setHandItem instead"},
    {"c:setHandItem(a)", "d:getHeldItem()", "nil"},
};

TEST_F(ItemScripts, PlayerSnippetsGiveTheirValuesAndMessages) {
    if (!start())
        GTEST_SKIP() << "shared/testdata is not beside the repository";
    joinBot("Ann");
    // Set once for the whole table: the reset script assigns `a`, `w` and `d` again but leaves
    // `c`. Index 0 is Ann because no other bot has joined.
    run("c = getClientIdx(0)");
    runSnippets(playerSnippets, resetScript, [&] { resetWorld(); });

    // A player who left: the methods say so after reading everything else.
    bots.front()->quit();
    // The server has to notice the departure first. Until the client list is empty, `c` still
    // names a connected player and the calls below would succeed.
    ASSERT_TRUE(tickUntil([&] { return loop->data().clients.empty(); }));
    // A fresh item, so that the departed client is the one thing wrong with the calls below.
    run("a = createItem(broom, 0, 10, 0)");
    log.clear();
    // An empty string means that the call returned no values at all, unlike the nil that a full
    // inventory gives.
    EXPECT_EQ(results("c:addItem(a)"), "");
    EXPECT_EQ(log.errors().back(), "Invalid client passed to client:addItem(item[,slot])");
    EXPECT_EQ(results("c:setClickAction(a, {steps = {{animation = 'kick'}}})"), "");
    EXPECT_EQ(log.errors().back(), "Invalid client passed to client:setClickAction(item, action)");
}

// Hand-written bytes: `n` as four little-endian bytes in hex.
std::string hexU32(uint32_t n) {
    // Eight digits and the terminating zero fill the nine bytes. Shifts bind tighter than `&`, so
    // each argument is one byte, lowest first: 250 becomes "fa000000".
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", n & 0xff, n >> 8 & 0xff, n >> 16 & 0xff, n >> 24 & 0xff);
    return text;
}

std::string itemScriptsHexOf(std::string const& bytes) {
    std::string out;
    char pair[3];
    // The loop variable is unsigned on purpose. Where plain char is signed, a byte of 0x80 or more
    // would turn negative when passed to `snprintf` and print as "ff" and more digits, cut short
    // by the three-byte buffer.
    for (unsigned char byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        out += pair;
    }
    return out;
}

// Adds a way to tell what one piece of script sent from what came earlier, and to tell a refused
// action from one still on its way. `sentBy` hands back the decoded action and keeps the raw bytes
// in `lastPacket`, so a test can check the values and the exact layout.
class ClickActions : public ItemScripts {
protected:
    // Runs `code` and returns the click action it sent to Ann, read as the client reads it;
    // empty when none was sent. A centre print sent after it on the same reliable channel marks
    // the end of what the code sent.
    std::optional<ClickAction> sentBy(std::string const& code) {
        Bot& ann = *bots.front();
        // `received` keeps the earlier packets too, so what matters is how far the count grows. It
        // has to be taken before the script runs.
        size_t before = ann.received(wireId(ServerPacketId::setClickAction)).size();
        // Each call has a mark of its own, because the search below also covers packets that
        // arrived earlier. Counting upwards keeps this sound: "mark 10" does not occur within
        // "mark 1" or any other earlier mark.
        std::string mark = "mark " + std::to_string(++marks);
        // The print is appended after a space, so `code` must be complete statements, and the
        // script global `c` must already be Ann.
        run(code + " c:centerPrint('" + mark + "')");
        EXPECT_TRUE(ann.waitForAnywhere(-1, [&](BotEvent const& event) {
            return event.bytes.find(mark) != std::string::npos;
        })) << ann.dump();
        // The mark has arrived and the count hasn't moved, so the script sent no action. This is
        // how the refused cases are recognised without waiting for a timeout.
        if (ann.received(wireId(ServerPacketId::setClickAction)).size() == before)
            return std::nullopt;
        // One script call may send one packet at most; a second would make it unclear which of
        // them the caller is checking.
        EXPECT_EQ(ann.received(wireId(ServerPacketId::setClickAction)).size(), before + 1);
        lastPacket = ann.received(wireId(ServerPacketId::setClickAction)).back().bytes;
        auto action = ann.clickAction();
        EXPECT_TRUE(action);
        return action;
    }

    int marks = 0;
    // Changes only when an action arrives. After a refused call it still holds the bytes of the
    // last accepted one.
    std::string lastPacket;
};

TEST_F(ClickActions, ScriptTablesBecomeClampedActions) {
    if (!start() || !copyTextures())
        GTEST_SKIP() << "shared/testdata is not beside the repository";
    joinBot("Ann");
    // The order of the two emitter types matters: `smoke` gets index 0 and `sparks` index 1, and
    // the checks below expect those numbers in the steps.
    run("c = getClientIdx(0) a = createItem(broom, 0, 10, 0) d = createDynamic(figure, 6, 10, 0) "
        "addParticleType('spark', {texture = 'textures/rgba_64x64.png'}) "
        "addEmitterType('smoke', {particles = 'spark'}) addEmitterType('sparks', {particles = 'spark'})");
    log.clear();

    // The first action a player gets, the stopping form, has serial 1.
    auto stop = sentBy("c:setClickAction()");
    ASSERT_TRUE(stop);
    // The packet opens with its number, 41, which is 29 in hex. The serial 1 reads 01000000
    // because numbers are written lowest byte first.
    EXPECT_EQ(itemScriptsHexOf(lastPacket), "29"
                                            "ffffffff"
                                            "01000000"
                                            "0000"
                                            "00"
                                            "00");
    uint32_t itemId = dynamicNamed("a")->getID();

    // One step of each kind against bytes written by hand.
    loop->data().registeredSounds.push_back({"ding", "Assets/ding.wav"});
    // Second in the list, so `click` is sound 1 and `ding`, added just before it, is sound 0. The
    // expected bytes and the sound cases below rely on this order.
    loop->data().registeredSounds.push_back({"click", "Assets/click.wav"});
    // Start times of 5 to 8 ms and different values in nearly every field make a swapped or
    // misplaced field show up in the bytes. The light step gives no offset, so that the default of
    // zeros is covered as well.
    auto each = sentBy("c:setClickAction(a, {repeatMS = 250, repeatLimit = 2, steps = {"
                       "{at = 5, sound = 'click', pitch = 2, volume = 0.5}, {at = 6, animation = 'ready'}, "
                       "{at = 7, emitter = 'sparks', forMS = 300, offset = {1, -2, 0.25}, scale = 2}, "
                       "{at = 8, light = {1, 0, 0.5}, forMS = 1000, brightness = 40, coronaWidth = 1.5}}})");
    ASSERT_TRUE(each);
    // Every step starts with its time in two bytes and its kind in one; the fields after that
    // depend on the kind. Times are two bytes long, lowest first, so a `repeatMS` of 250 shows as
    // fa00 and a `forMS` of 300 as 2c01.
    EXPECT_EQ(itemScriptsHexOf(lastPacket), "29" + hexU32(itemId) +
                                                "02000000"
                                                "fa00"
                                                "02"
                                                "04"
                                                "0500"
                                                "00"
                                                "0100"
                                                "00000040"
                                                "0000003f"
                                                "0600"
                                                "01"
                                                "01"
                                                "0700"
                                                "02"
                                                "0100"
                                                "2c01"
                                                "0000803f"
                                                "000000c0"
                                                "0000803e"
                                                "00000040"
                                                "0800"
                                                "03"
                                                "e803"
                                                "000000000000000000000000"
                                                "0000803f"
                                                "00000000"
                                                "0000003f"
                                                "00002042"
                                                "0000c03f");
    EXPECT_TRUE(log.errors().empty()) << log.dump();

    struct Case {
        char const* action; // the second argument of client:setClickAction(a, ...), or a whole call
        char const* error;  // the last error line; none when empty
        std::function<void(ClickAction const&)> check; // empty: nothing may be sent
    };
    // Turns a check of one step into a check of an action. The assertion leaves the inner lambda
    // when the number of steps isn't one, so `steps[0]` is not read from an empty list.
    auto only = [](std::function<void(ClickActionStep const&)> step) {
        return [step](ClickAction const& action) {
            ASSERT_EQ(action.steps.size(), 1u);
            step(action.steps[0]);
        };
    };
    // 32 steps are the most an action may have. The second table is a copy of the first with one
    // more, so both sides of the limit are tested with otherwise equal steps.
    run("steps32 = {} for i = 1, 32 do steps32[i] = {animation = 'kick', at = i} end "
        "steps33 = {table.unpack(steps32)} steps33[33] = {animation = 'kick'}");
    // Finite numbers out of range are moved to the nearest limit and the action is still sent. An
    // unknown name, a step of no known kind or a bad set of three numbers refuses the whole
    // action, even when the steps before it were good.
    Case const cases[] = {
        {"{steps = {}}", "", [](ClickAction const& action) { EXPECT_TRUE(action.steps.empty()); }},
        {"{steps = steps32}", "",
         [](ClickAction const& action) {
             // Checked with an assertion because the next line reads the last step. That one was
             // built with `at = 32` in Lua's count from 1, so finding 32 at index 31 also shows
             // that the order was kept.
             ASSERT_EQ(action.steps.size(), 32u);
             EXPECT_EQ(action.steps[31].atMs, 32);
         }},
        {"{steps = steps33}", "client:setClickAction(item, action) has more than 32 steps", {}},
        {"{repeatMS = 70000, repeatLimit = 300, steps = {}}", "",
         [](ClickAction const& action) {
             // The packet has two bytes for the interval and one for the limit. Unclamped, 70000
             // would wrap to 4464 and 300 to 44, hence the limits of 60000 and 255.
             EXPECT_EQ(action.repeatMs, 60000);
             EXPECT_EQ(action.repeatLimit, 255);
         }},
        {"{repeatMS = -5, repeatLimit = -1, steps = {}}", "",
         [](ClickAction const& action) {
             // Negative values become 0 and do not wrap round to large unsigned ones.
             EXPECT_EQ(action.repeatMs, 0);
             EXPECT_EQ(action.repeatLimit, 0);
         }},
        {"{repeatMS = 12.9, repeatLimit = 2.7, steps = {}}", "",
         [](ClickAction const& action) {
             // Fractions are cut off, not rounded: 12.9 gives 12 and 2.7 gives 2.
             EXPECT_EQ(action.repeatMs, 12);
             EXPECT_EQ(action.repeatLimit, 2);
         }},
        {"{repeatMS = 0/0, steps = {}}", "", [](ClickAction const& action) { EXPECT_EQ(action.repeatMs, 0); }},
        {"{steps = {{light = {2, -1, 0.5}, brightness = -1000}}}", "", only([](ClickActionStep const& step) {
             // Each part of the colour is held between 0 and 1, so {2, -1, 0.5} becomes {1, 0,
             // 0.5}. Brightness may be negative, down to -500. With no `forMS` in the step the
             // duration is 100 ms.
             EXPECT_EQ(step.kind, ClickActionStep::light);
             EXPECT_EQ(step.color, glm::vec3(1, 0, 0.5f));
             EXPECT_EQ(step.brightness, -500.0f);
             EXPECT_EQ(step.durationMs, 100);
         })},
        {"{steps = {{light = {0, 0, 0}, brightness = 1e9, coronaWidth = -3}}}", "",
         only([](ClickActionStep const& step) {
             // The upper limit for brightness is 100000, far wider than the lower one of -500, and
             // a corona can't have a negative width.
             EXPECT_EQ(step.brightness, 100000.0f);
             EXPECT_EQ(step.coronaWidth, 0.0f);
         })},
        {"{steps = {{emitter = 'sparks', scale = 0}}}", "", only([](ClickActionStep const& step) {
             // `sparks` was registered second and so has index 1. A scale of 0 is raised to the
             // smallest allowed, 0.2.
             EXPECT_EQ(step.kind, ClickActionStep::emitter);
             EXPECT_EQ(step.emitterType, 1);
             EXPECT_EQ(step.scale, 0.2f);
         })},
        {"{steps = {{emitter = 'smoke', scale = 1/0, at = 70000, forMS = -3}}}", "",
         only([](ClickActionStep const& step) {
             // An infinite scale is replaced by the default of 1 and not moved to a limit as a
             // finite one would be. The given `forMS` of -3 becomes 0, whereas a missing one would
             // have become 100.
             EXPECT_EQ(step.emitterType, 0);
             EXPECT_EQ(step.scale, 1.0f);
             EXPECT_EQ(step.atMs, 60000);
             EXPECT_EQ(step.durationMs, 0);
         })},
        {"{steps = {{emitter = 'fog'}}}",
         "client:setClickAction(item, action) has a step with no emitter type called fog",
         {}},
        {"{steps = {{animation = 'kick', offset = {1, 2}}}}",
         "client:setClickAction(item, action) needs three numbers for an offset",
         {}},
        {"{steps = {{animation = 'kick', offset = {1, 2, 0/0}}}}",
         "client:setClickAction(item, action) needs three numbers for an offset",
         {}},
        {"{steps = {{light = {1, 1, 1/0}}}}",
         "client:setClickAction(item, action) needs three numbers for an offset",
         {}},
        {"{steps = {{animation = 'kick', offset = 5}}}", "",
         only([](ClickActionStep const& step) { EXPECT_EQ(step.offset, glm::vec3(0.0f)); })},
        {"{steps = {{light = 1}}}",
         "client:setClickAction(item, action) has a step that isn't a sound, animation, emitter, or light",
         {}},
        {"{steps = {{animation = 'Kick'}}}", "", only([](ClickActionStep const& step) {
             // The built-in kick is sent as 255, apart from the model's own sequences, and its
             // name is accepted in any case. Swing is refused in a click action although
             // `item:playAnimation` takes it.
             EXPECT_EQ(step.kind, ClickActionStep::animation);
             EXPECT_EQ(step.animationIndex, 255);
         })},
        {"{steps = {{animation = 'FIRE'}}}", "",
         only([](ClickActionStep const& step) { EXPECT_EQ(step.animationIndex, 0); })},
        {"{steps = {{animation = 'swing'}}}",
         "client:setClickAction(item, action) has a step with no animation called swing on that item's model",
         {}},
        {"{steps = {{sound = 'bell'}}}",
         "client:setClickAction(item, action) has a step with no sound type called bell",
         {}},
        {"{steps = {{at = 100, sound = 'click', pitch = 50, volume = 2, light = {1, 1, 1}}}}", "",
         only([](ClickActionStep const& step) {
             // The step names both a sound and a light and becomes a sound, so a step has one kind
             // and sound wins over light. Pitch 50 comes down to 10 and volume 2 to 1.
             EXPECT_EQ(step.kind, ClickActionStep::sound);
             EXPECT_EQ(step.soundType, 1);
             EXPECT_EQ(step.atMs, 100);
             EXPECT_EQ(step.pitch, 10.0f);
             EXPECT_EQ(step.volume, 1.0f);
         })},
        {"{steps = {{sound = 'ding', pitch = 0, volume = -1}}}", "", only([](ClickActionStep const& step) {
             // The lower ends: pitch stops at 0.05 and does not reach 0, while volume may be 0.
             EXPECT_EQ(step.soundType, 0);
             EXPECT_EQ(step.pitch, 0.05f);
             EXPECT_EQ(step.volume, 0.0f);
         })},
        {"{steps = {{animation = 'kick'}, {animation = 'kick'}, {animation = 'kick'}, {animation = 'kick'}, 5}}",
         "client:setClickAction(item, action) needs every step to be a table",
         {}},
        {"{steps = {{animation = 'kick'}, {animation = 'kick'}, {animation = 'kick'}, {animation = 'kick'}, {}}}",
         "client:setClickAction(item, action) has a step that isn't a sound, animation, emitter, or light",
         {}},
        {"{repeatMS = 5}", "client:setClickAction(item, action) needs a steps table", {}},
        {"5", "client:setClickAction(item, action) needs a table saying what the click does", {}},
        {"c:setClickAction(a)",
         "Expected client:setClickAction(item, action) or client:setClickAction() to stop predicting",
         {}},
        {"c:setClickAction(a, {steps = {}}, 1)",
         "Expected client:setClickAction(item, action) or client:setClickAction() to stop predicting",
         {}},
        {"c:setClickAction(d, {steps = {}})",
         "client:setClickAction(item, action) needs an item, not a plain dynamic",
         {}},
    };
    // Starts from the serial of the last accepted action. Each accepted case raises it by one, so
    // the cases depend on their order and on no other action being sent in between.
    uint32_t serial = each->serial;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.action);
        log.clear();
        // A case that begins with "c:" is a whole call, for wrong argument counts or a wrong item.
        // Anything else is put in as the second argument of a call on `a`.
        std::string code = std::string(c.action).starts_with("c:")
                               ? std::string(c.action)
                               : "c:setClickAction(a, " + std::string(c.action) + ")";
        auto action = sentBy(code);
        // Read after `sentBy` has seen its mark, by which time the script has run to its end and
        // logged what it had to.
        auto errors = log.errors();
        // Tests the first character, so an empty text stands for a case that must log nothing.
        if (*c.error)
            EXPECT_TRUE(!errors.empty() && errors.back() == c.error) << log.dump();
        else
            EXPECT_TRUE(errors.empty()) << log.dump();
        // An action has to arrive exactly when the case has a check for one. This catches a
        // refusal that still sent something as well as an accepted action that was lost.
        EXPECT_EQ(action.has_value(), static_cast<bool>(c.check));
        if (!action || !c.check)
            continue;
        EXPECT_EQ(action->itemId, itemId);
        EXPECT_EQ(action->serial, ++serial); // refused actions leave the serial alone
        c.check(*action);
    }
}

// Through the bots: the inventory packet, item states from the tick, carried items, drops.
TEST_F(ItemScripts, BotsSeeItemsMoveBetweenWorldAndInventory) {
    if (!start())
        GTEST_SKIP() << "shared/testdata is not beside the repository";
    // Ann has to join before Bob, because the script takes client 0 as the carrier; the check of
    // the name below guards this. Bob just watches, to show what other players are sent.
    Bot& ann = joinBot("Ann");
    Bot& bob = joinBot("Bob");
    // Nothing falls, so that places stay as they were put.
    run("c = getClientIdx(0) body = createDynamic(figure, 0, 8, 0) c:setDefaultController(body) "
        "i = createItem(box, 10, 5, 10) j = createItem(box, 12, 5, 10) k = createItem(box, 14, 5, 10) "
        "for _, x in ipairs({body, i, j, k}) do x:setGravity(0, 0, 0) end");
    ASSERT_EQ(results("c:getName()"), "Ann");
    auto item = std::static_pointer_cast<Item>(dynamicNamed("i"));
    auto body = dynamicNamed("body");
    // Gives the packets from joining and from making the items time to arrive, so that skipping to
    // the end leaves both bots with nothing but what comes next.
    settle(100ms);
    ann.skipToEnd();
    bob.skipToEnd();

    // The player is told its inventory at once; the item's state waits for the tick's sending.
    run("c:addItem(i)");
    // `addItem` queues the state without sending it. The tick then sends it and clears the flag.
    EXPECT_TRUE(item->statePacketQueued);
    tick();
    EXPECT_FALSE(item->statePacketQueued);
    // The holder is recorded as the ID of the player's body, not of the client. That is also what
    // the packet carries.
    EXPECT_EQ(item->lastSentHolderId, static_cast<int>(body->getID()));
    auto inventory = ann.waitFor(wireId(ServerPacketId::inventoryContents));
    ASSERT_TRUE(inventory) << ann.dump();
    // One byte for the packet's number and four for each of the five slots make 21.
    ASSERT_EQ(inventory->size(), 21u);
    EXPECT_EQ(inventory->u32(1), item->getID());
    // Slots 1 to 4 start at these offsets, after slot 0 at offset 1. An empty slot is sent as
    // 0xffffffff.
    for (size_t at : {5, 9, 13, 17})
        EXPECT_EQ(inventory->u32(at), 0xffffffffu);
    // Item states go to both players, whereas the contents of the inventory went to Ann alone, as
    // the check after this loop shows.
    for (Bot* bot : {&ann, &bob}) {
        auto state = bot->waitFor(wireId(ServerPacketId::itemState),
                                  [&](BotEvent const& event) { return event.u32(1) == item->getID(); });
        ASSERT_TRUE(state) << bot->dump();
        ASSERT_EQ(state->size(), 26u);
        EXPECT_EQ(state->u32(5), body->getID()); // the holder
        EXPECT_EQ(state->u8(9), 1);              // held, not equipped
        EXPECT_EQ(state->u8(10), 0);             // slot 0
    }
    EXPECT_TRUE(bob.received(wireId(ServerPacketId::inventoryContents)).empty());

    // Carried, it keeps to its carrier wherever that goes.
    for (int step = 0; step < 5; step++) {
        // The body is moved by hand and has no gravity, so the comparison can be exact: a carried
        // item takes over its carrier's position and is not simulated beside it.
        body->setPosition(btVector3(step, 8, -step));
        tick();
        EXPECT_EQ(item->getPosition(), body->getPosition());
    }

    // Taken out, it lies in front of the carrier: along the level look direction (the default
    // one leans x and z alike), past the figure's half width (0.5), the cube's half diagonal
    // (sqrt 0.75) and 0.25, from the middle of the figure's box (1.5 up).
    float reach = 0.5f + std::sqrt(0.75f) + 0.25f;
    // A lambda, since the body's place is read at each use. After the walk above the body stands
    // at (4, 8, -4). The reach is 0.5 + 0.866 + 0.25 = 1.616, of which x and z each get 1.143, so
    // the item is expected at about (5.14, 9.5, -2.86).
    auto inFront = [&] {
        return simulation::toGlm(body->getPosition()) + glm::vec3(0, 1.5f, 0) +
               glm::vec3(std::sqrt(0.5f), 0, std::sqrt(0.5f)) * reach;
    };
    ann.skipToEnd();
    // Lua evaluates the list from left to right, so `isHeld` is asked after the item was taken
    // out.
    EXPECT_EQ(results("c:removeItem(0) == i, i:isHeld()"), "true,false");
    glm::vec3 at = simulation::toGlm(item->getPosition());
    // No tick has run since the removal, so the place can be compared closely; nothing has moved
    // or pushed the item yet.
    EXPECT_NEAR(glm::distance(at, inFront()), 0.0f, 1e-4f) << at.x << " " << at.y << " " << at.z;
    EXPECT_TRUE(item->isInWorld());
    inventory = ann.waitFor(wireId(ServerPacketId::inventoryContents));
    ASSERT_TRUE(inventory);
    EXPECT_EQ(inventory->u32(1), 0xffffffffu);

    // Leaving drops everything, the hand item and each slot's, in front of the body: the states
    // sent in the tick that took the player apart say where, before any physics step.
    run("c:addItem(i) c:addItem(j, 3) c:setHandItem(k)");
    // Lets the pickups be sent before Bob skips ahead. Otherwise their states could be mixed up
    // with those of the drop.
    settle(100ms);
    bob.skipToEnd();
    ann.quit();
    ASSERT_TRUE(tickUntil([&] { return loop->data().clients.size() == 1; })); // Bob stays
    // The three items cover the ways to carry one: `i` in the first free slot, `j` in a chosen
    // slot and `k` in the hand.
    for (char const* name : {"i", "j", "k"}) {
        auto left = std::static_pointer_cast<Item>(dynamicNamed(name));
        EXPECT_FALSE(left->isHeld()) << name;
        EXPECT_TRUE(left->isInWorld()) << name;
        // Searches without regard to order, because the states may come in another order than
        // these names. Asking for a state that says not held passes over the earlier ones from
        // when the item was carried.
        auto state = bob.waitForAnywhere(wireId(ServerPacketId::itemState), [&](BotEvent const& event) {
            return event.u32(1) == left->getID() && event.u8(9) == 0;
        });
        ASSERT_TRUE(state) << name << bob.dump();
        glm::vec3 sent;
        // The position starts at byte 14 in a packed form that loses some precision, so the
        // tolerance here is 0.05 and not the 0.0001 used for the server's own value. `body` is
        // still readable after Ann has left because the test shares ownership of it.
        simulation::getPosition(reinterpret_cast<unsigned char const*>(state->bytes.data()) + 14, sent);
        EXPECT_NEAR(glm::distance(sent, inFront()), 0.0f, 0.05f)
            << name << ": " << sent.x << " " << sent.y << " " << sent.z;
    }
}

TEST_F(ItemScripts, DynamicsHoldItemsUntilTheyGo) {
    if (!start())
        GTEST_SKIP() << "shared/testdata is not beside the repository";
    Bot& bob = joinBot("Bob");
    // The holder alone has its gravity turned off. The boxes are free to fall unless something
    // holds them, which is why `a` keeping the holder's place shows that it is carried.
    run("holder = createDynamic(figure, 20, 8, 0) a = createItem(box, 25, 5, 0) b = createItem(box, 27, 5, 0) "
        "holder:setHeldItem(a) holder:setGravity(0, 0, 0)");
    auto holder = dynamicNamed("holder");
    auto a = std::static_pointer_cast<Item>(dynamicNamed("a"));
    auto b = std::static_pointer_cast<Item>(dynamicNamed("b"));
    // The box was made 5 units away from its holder; the ticks are what bring it to the holder's
    // position.
    for (int step = 0; step < 5; step++)
        tick();
    EXPECT_EQ(a->getPosition(), holder->getPosition());
    // A held item is taken out of the physics world, so it neither falls nor pushes its holder.
    EXPECT_FALSE(a->isInWorld());

    // A second item swaps the first back into the world where it hung.
    btVector3 hung = a->getPosition();
    // `setHeldItem` returns the item it replaced. The old position was copied just before, since
    // the swap is what could move the box.
    EXPECT_EQ(results("holder:setHeldItem(b) == a, a:isHeld(), holder:getHeldItem() == b"), "true,false,true");
    EXPECT_TRUE(a->isInWorld());
    // Unlike `client:removeItem`, which puts an item in front of the player, a swap in a dynamic's
    // hand leaves the old item exactly where it was carried.
    EXPECT_EQ(a->getPosition(), hung);
    run("a:destroy()"); // it would push the holder, which it overlaps

    // The holder goes: the next tick drops its item where it is and sends its state at once.
    for (int step = 0; step < 3; step++)
        tick();
    // Taken after three ticks, when `b` has left the place it was made at and follows the holder.
    // This is where it has to be dropped.
    btVector3 last = b->getPosition();
    bob.skipToEnd();
    run("holder:destroy()");
    // Gives up the test's own shared pointer. With it kept, the holder object would outlive its
    // `destroy` and the tick would not meet a holder that is really gone.
    holder.reset();
    // Exactly one tick: the checks below rely on the drop, one physics step and the sending of the
    // state all taking place within it.
    tick();
    EXPECT_FALSE(b->isHeld());
    EXPECT_TRUE(b->isInWorld());
    EXPECT_LT(b->getPosition().distance(last), 0.05f); // one physics step since it dropped
    EXPECT_FALSE(b->statePacketQueued);
    EXPECT_EQ(b->lastSentHolderId, -1); // sent by that very tick
    // The record of the hold has to go together with the holder, or later ticks would go on
    // dealing with a hand that no longer exists.
    EXPECT_TRUE(loop->data().botHeldItems.empty());
    // Asks for a state without a holder, 0xffffffff in the packet where the server's own field
    // says -1, so a state from the time `b` was held can't match.
    auto state = bob.waitFor(wireId(ServerPacketId::itemState), [&](BotEvent const& event) {
        return event.u32(1) == b->getID() && event.u32(5) == 0xffffffffu;
    });
    ASSERT_TRUE(state) << bob.dump();
    EXPECT_EQ(state->u8(9), 0); // not held
}

} // namespace
} // namespace qvl::lua::test
