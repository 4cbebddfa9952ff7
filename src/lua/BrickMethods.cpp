// The brick methods that read and change a brick's own properties. Each checks its argument
// count, then reads the brick of argument 1 (nothing more happens when it is gone).
#include <string>

#include <lua.hpp>

#include "bricks/Brick.h"
#include "bricks/BrickHolder.h"
#include "bricks/PrintTypes.h"
#include "bricks/SpecialBrickType.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "lua/BrickFunctions.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "server/BrickDialogs.h"
#include "server/BrickVehicleSpawns.h"
#include "server/ServerProgramData.h"

namespace qvl::lua {

using bricks::Brick;

namespace {

// [-n, +?, -] A method of the brick alone: checks the count, reads the brick, empties the stack
// and pushes what `read` pushes.
template <typename Read>
int getter(lua_State* state, char const* name, Read read) {
    LogScope scope(std::string("(LUA) brick:") + name);
    // The count has to be exact, so a call written with a dot and no brick (0 arguments) or with a
    // surplus value (2) is refused before any brick is looked up.
    if (lua_gettop(state) != 1)
        return refuse(state, std::string("Expected 1 argument brick:") + name + "()");
    Brick* brick = brickArgument(state);
    // Clearing comes after the lookup because brickArgument reads slot 1. The pointer stays
    // usable: it leads into the brick store, not to the Lua table just dropped.
    lua_settop(state, 0);
    // The returned number tells Lua how many of the topmost values are results, so each `read`
    // must return exactly as many as it pushed. A brick that is gone gives 0, and the script
    // receives no value.
    return brick ? read(*brick) : 0;
}

// [-n, +0, -] A method of the brick and `arguments` more values: `valid` checks them first
// (types only), then `apply` runs with the brick and the stack as the caller left it.
template <typename Valid, typename Apply>
int setter(lua_State* state, char const* name, std::string const& usage, Valid valid, Apply apply) {
    LogScope scope(std::string("(LUA) brick:") + name);
    // `valid` runs ahead of the brick lookup, so a malformed call logs the usage text even when
    // its brick was removed as well.
    if (!valid(lua_gettop(state)))
        return refuse(state, usage);
    // The stack is left untouched until `apply` is done, since the callbacks read their values
    // from slot 2 upwards.
    if (Brick* brick = brickArgument(state))
        apply(brick);
    lua_settop(state, 0);
    return 0;
}

// Null both without a brick store and when the store has no type for the brick, so callers must
// test the result.
bricks::SpecialBrickType const* typeOf(lua_State* state, Brick const& brick) {
    bricks::BrickHolder* store = serverBricks(state);
    return store ? store->typeOf(brick) : nullptr;
}

} // namespace

int LUA_brickGetPosition(lua_State* state) {
    return getter(state, "getPosition", [&](Brick const& brick) {
        lua_pushinteger(state, brick.x);
        lua_pushinteger(state, brick.y);
        lua_pushinteger(state, brick.z);
        return 3;
    });
}

// The results come as width, height, length, the same order in which addBrick takes them.
int LUA_brickGetDimensions(lua_State* state) {
    return getter(state, "getDimensions", [&](Brick const& brick) {
        lua_pushinteger(state, brick.width);
        lua_pushinteger(state, brick.height);
        lua_pushinteger(state, brick.length);
        return 3;
    });
}

int LUA_brickGetAngleID(lua_State* state) {
    return getter(state, "getAngleID", [&](Brick const& brick) {
        lua_pushinteger(state, brick.angle);
        return 1;
    });
}

int LUA_brickGetColor(lua_State* state) {
    return getter(state, "getColor", [&](Brick const& brick) {
        // Bytes become fractions of 255, so 255 gives 1.0 and 128 gives about 0.502. Passing the
        // result back to setColor restores the same byte: 0.502 × 255 + 0.5 truncates to 128.
        for (int i = 0; i < 4; i++)
            lua_pushnumber(state, brick.color[i] / 255.0);
        return 4;
    });
}

int LUA_brickIsColliding(lua_State* state) {
    return getter(state, "isColliding", [&](Brick const& brick) {
        lua_pushboolean(state, brick.colliding);
        return 1;
    });
}

int LUA_brickGetOwner(lua_State* state) {
    return getter(state, "getOwner", [&](Brick const& brick) {
        lua_pushinteger(state, brick.owner);
        return 1;
    });
}

int LUA_brickGetName(lua_State* state) {
    return getter(state, "getName", [&](Brick const& brick) {
        // Pushed with its length, so a zero byte inside the name doesn't cut it short.
        lua_pushlstring(state, brick.name().data(), brick.name().size());
        return 1;
    });
}

int LUA_brickIsSpecial(lua_State* state) {
    return getter(state, "isSpecial", [&](Brick const& brick) {
        // Type 0 marks a plain brick; any other value is a special one.
        lua_pushboolean(state, brick.type != 0);
        return 1;
    });
}

int LUA_brickGetTypeName(lua_State* state) {
    return getter(state, "getTypeName", [&](Brick const& brick) {
        bricks::SpecialBrickType const* type = typeOf(state, brick);
        // A brick without a special type answers an empty string, not nil, so scripts can compare
        // the result directly.
        lua_pushstring(state, type ? type->name.c_str() : "");
        return 1;
    });
}

int LUA_brickGetMaterial(lua_State* state) {
    return getter(state, "getMaterial", [&](Brick const& brick) {
        // A material number past the last name is reported as entry 0, which keeps the index
        // inside the name table.
        lua_pushstring(state,
                       bricks::brickMaterialNames[brick.material <= bricks::maxBrickMaterial ? brick.material : 0]);
        return 1;
    });
}

int LUA_brickGetPrint(lua_State* state) {
    return getter(state, "getPrint", [&](Brick const& brick) {
        auto const& prints = serverData(state)->printTypes.prints;
        // Print numbers start at 1 and 0 means none. With 3 prints loaded, number 3 reads
        // prints[2], while 0 and 4 both answer an empty string.
        bool known = brick.print != 0 && brick.print <= prints.size();
        lua_pushstring(state, known ? prints[brick.print - 1u].name.c_str() : "");
        return 1;
    });
}

int LUA_brickCanPrint(lua_State* state) {
    return getter(state, "canPrint", [&](Brick const& brick) {
        lua_pushboolean(state, server::brickCanPrint(serverData(state), &brick));
        return 1;
    });
}

int LUA_brickIsVehicleSpawn(lua_State* state) {
    return getter(state, "isVehicleSpawn", [&](Brick const& brick) {
        lua_pushboolean(state, server::brickIsVehicleSpawn(serverData(state), &brick));
        return 1;
    });
}

int LUA_brickSetColor(lua_State* state) {
    return setter(
        state, "setColor", "Expected 5 arguments brick:setColor(r, g, b, a)", [](int n) { return n == 5; },
        [&](Brick* brick) {
            // Slots 2 to 5 hold r, g, b and a, slot 1 being the brick. The brick is recoloured
            // before its vehicle, which takes its colour from it.
            serverBricks(state)->setColor(brick, colorArguments(state, 2));
            // A vehicle that wears its spawn brick's colour follows the repaint.
            server::repaintBrickVehicle(serverData(state), brick);
        });
}

int LUA_brickSetColliding(lua_State* state) {
    // Lua truthiness decides: only nil and false turn collision off, so passing 0 turns it on.
    return setter(
        state, "setColliding", "Expected 2 arguments brick:setColliding(collides)", [](int n) { return n == 2; },
        [&](Brick* brick) { serverBricks(state)->setColliding(brick, lua_toboolean(state, 2)); });
}

int LUA_brickSetName(lua_State* state) {
    // The type test accepts real strings only; a number is refused here although Lua could convert
    // it.
    return setter(
        state, "setName", "Expected 2 arguments brick:setName(name)",
        [&](int n) { return n == 2 && lua_type(state, 2) == LUA_TSTRING; },
        [&](Brick* brick) {
            std::string name;
            readText(state, 2, name);
            serverBricks(state)->setName(brick, name);
        });
}

int LUA_brickRemove(lua_State* state) {
    // Without a second argument the effect flag is false. The brick must not be used after this
    // callback, and setter only clears the stack then.
    return setter(
        state, "remove", "Expected 1 or 2 arguments brick:remove([showEffect])", [](int n) { return n == 1 || n == 2; },
        [&](Brick* brick) { serverBricks(state)->remove(brick, lua_gettop(state) >= 2 && lua_toboolean(state, 2)); });
}

int LUA_brickSetMaterial(lua_State* state) {
    return setter(
        state, "setMaterial", "Expected 2 arguments brick:setMaterial(materialName)",
        [&](int n) { return n == 2 && lua_type(state, 2) == LUA_TSTRING; },
        [&](Brick* brick) {
            std::string name;
            readText(state, 2, name);
            // Both sides are lowercased, so the script may write the material in any case.
            std::string wanted = lowercase(name);
            // Collects the names passed over during the search; when nothing matches, the loop has
            // gathered the full list for the error message.
            std::string all;
            for (unsigned material = 0; material <= bricks::maxBrickMaterial; material++) {
                if (lowercase(bricks::brickMaterialNames[material]) == wanted) {
                    serverBricks(state)->setMaterial(brick, static_cast<unsigned char>(material));
                    // Leaves only the callback; setter still clears the stack afterwards.
                    return;
                }
                all += (material ? ", " : "") + std::string(bricks::brickMaterialNames[material]);
            }
            error("No brick material named " + name + ", the materials are " + all);
        });
}

int LUA_brickSetPrint(lua_State* state) {
    return setter(
        state, "setPrint", "Expected 2 arguments brick:setPrint(printName)",
        [&](int n) { return n == 2 && lua_type(state, 2) == LUA_TSTRING; },
        [&](Brick* brick) {
            std::string name;
            readText(state, 2, name);
            // An empty name removes the print without a lookup, matching the empty string getPrint
            // answers for a brick with none.
            if (name.empty()) {
                serverBricks(state)->setPrint(brick, 0);
                return;
            }
            int index = serverData(state)->printTypes.find(name);
            // A print value is 16 bits wide, and 0 means none.
            if (index < 0 || index >= 65535) {
                error("No print named " + name +
                      ", prints are named like \"2x2f/arrow\" after their folder in Assets/brick/prints");
                return;
            }
            // Stored one higher than the list index to keep 0 free: index 0 becomes 1, and the
            // highest accepted index, 65534, becomes 65535. Index 65535 would wrap to 0 and read
            // as no print.
            serverBricks(state)->setPrint(brick, static_cast<unsigned short>(index + 1));
        });
}

} // namespace qvl::lua
