#pragma once

#include <memory>
#include <string>

struct lua_State;

namespace qvl::server {
class ClientData;
}
namespace qvl::simulation {
class Dynamic;
class Item;
} // namespace qvl::simulation

// The item kind for scripts: item types and items (ItemLua.cpp), players' inventories, hand items
// and the items non-player dynamics hold (ItemInventoryMethods.cpp), and click actions
// (ClickActionLua.cpp). Items are dynamics of kind 1 in the dynamics' registry; their table
// metatable `metatable_item` is a copy of `metatable_dynamic` with the item methods added. A
// wrong call logs one error line and returns no results; a refused but well-formed call returns
// nil where stated. Nothing raises.

namespace qvl::lua {

// Registers newItemType, setItemHand, createItem, getNumItems and getItemIdx, makes
// `metatable_item` from `metatable_dynamic` (which must be complete), adds the ten inventory,
// camera and click-action methods to `metatable_client` and setHeldItem and getHeldItem to
// `metatable_dynamic` (after the copy, so items do not answer them).
void registerItemFunctions(lua_State* state);

// [-1, +0, -] Pops the top value as a dynamic of the server's registry (popObject logs why not);
// empty without a running server.
std::shared_ptr<simulation::Dynamic> popRegisteredDynamic(lua_State* state);
// [-1, +0, -] Pops the top value as an item: empty after "Invalid item passed to " + name +
// ", was it deleted already?" for anything that is no live dynamic, or name + " needs an item,
// not a plain dynamic" for a dynamic of another kind.
std::shared_ptr<simulation::Item> popItem(lua_State* state, std::string const& name);
// The animation id of a name on that item: "swing" (-2) and "kick" (-3) in any case, else the
// model animation of that name (any case). False when there is none.
bool findItemAnimation(simulation::Item const& item, std::string const& name, int& id);
// [-1, +0, -] Pops a client table and gives its player's record; empty after "Invalid client
// passed to " + name when the player is gone.
std::shared_ptr<server::ClientData> popClient(lua_State* state, std::string const& name);
// [-0, +0, -] The inventory slot (0 to 4) at that stack index, or -1 after name + " needs a slot
// number" (no number) or name + " needs a slot from 0 to 4" (a fraction or out of range).
int readSlot(lua_State* state, int index, std::string const& name);

// Item globals and methods (ItemLua.cpp).
int LUA_newItemType(lua_State* state);
int LUA_setItemHand(lua_State* state);
int LUA_createItem(lua_State* state);
int LUA_getNumItems(lua_State* state);
int LUA_getItemIdx(lua_State* state);
int LUA_itemIsHeld(lua_State* state);
int LUA_itemIsDisplay(lua_State* state);
int LUA_itemGetDisplayBrick(lua_State* state);
int LUA_itemGetHolder(lua_State* state);
int LUA_itemGetSlot(lua_State* state);
int LUA_itemIsEquipped(lua_State* state);
int LUA_itemPlayAnimation(lua_State* state);
int LUA_itemStopAnimation(lua_State* state);
int LUA_itemGetItemName(lua_State* state);
int LUA_itemGetTypeName(lua_State* state);

// Player and dynamic methods (ItemInventoryMethods.cpp).
int LUA_clientAddItem(lua_State* state);
int LUA_clientRemoveItem(lua_State* state);
int LUA_clientGetItem(lua_State* state);
int LUA_clientGetSelectedSlot(lua_State* state);
int LUA_clientGetHeldItem(lua_State* state);
int LUA_clientSetHandItem(lua_State* state);
int LUA_clientGetHandItem(lua_State* state);
int LUA_clientGetCameraPosition(lua_State* state);
int LUA_clientGetCameraDirection(lua_State* state);
int LUA_dynamicSetHeldItem(lua_State* state);
int LUA_dynamicGetHeldItem(lua_State* state);

// client:setClickAction(item, action) and client:setClickAction() (ClickActionLua.cpp).
int LUA_clientSetClickAction(lua_State* state);

} // namespace qvl::lua
