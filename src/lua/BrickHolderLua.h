#pragma once

// The script binding of a brick store: a brick reaches scripts as a table {id, type = 4} with
// the brick metatable, looked up by its id at every use. Overloads of the registries' own
// (lua/ObjHolderLua.h).

#include <string>

struct lua_State;
struct luaL_Reg;

namespace qvl::bricks {
struct Brick;
class BrickHolder;
} // namespace qvl::bricks

namespace qvl::lua {

// Makes the brick metatable `name` with the methods (taken over: allocated with new[], freed
// here, may be null), "__eq" comparing ids and "__index" itself, and stores it in the global of
// that name. Attaches the state to the store, which forgets its removed bricks' cached tables.
void makeBrickMetatable(lua_State* state, bricks::BrickHolder& store, std::string const& name, luaL_Reg* methods);
// [-0, +1, m] Pushes the brick's table, the cached one when there is one.
void pushObject(lua_State* state, bricks::BrickHolder const& store, bricks::Brick const* brick);
// [-1, +0, -] Pops a brick table and answers its brick; null, with a logged error, for
// anything that is not a brick table or for a brick that was removed.
bricks::Brick* popObject(lua_State* state, bricks::BrickHolder const& store);

} // namespace qvl::lua
