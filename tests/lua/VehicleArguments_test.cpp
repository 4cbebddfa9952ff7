// The table readers shared by the vehicle script functions: a number that is not finite as a
// 32-bit float is taken like a non-number, so it never reaches Bullet or a byte quantiser.
#include <gtest/gtest.h>
#include <lua.hpp>

#include "lua/VehicleLua.h"

namespace qvl::lua {
namespace {

TEST(VehicleArguments, TableReadersRefuseNumbersThatAreNotFiniteFloats) {
    lua_State* state = luaL_newstate();
    ASSERT_EQ(luaL_dostring(state, "return {nan = 0/0, huge = 1e39, text = '3', word = 'x', fine = 2.5, "
                                   "good = {1, 2, 3, 4}, bad = {1, 0/0, 3}, far = {1, 2, 1e39}, short = {1, 2}}"),
              LUA_OK);
    struct NumberCase {
        char const* key;
        float expected; // starting from 7
    } const numbers[] = {{"nan", 7}, {"huge", 7}, {"text", 3}, {"word", 7}, {"fine", 2.5f}, {"missing", 7}};
    for (NumberCase const& c : numbers) {
        float value = 7;
        tableNumber(state, c.key, value);
        EXPECT_EQ(value, c.expected) << c.key;
    }
    struct VectorCase {
        char const* key;
        bool read;
    } const vectors[] = {{"good", true}, {"bad", false}, {"far", false}, {"short", false}, {"fine", false}};
    for (VectorCase const& c : vectors) {
        glm::vec3 vector(9.0f);
        EXPECT_EQ(tableVector(state, c.key, vector), c.read) << c.key;
        EXPECT_EQ(vector, c.read ? glm::vec3(1, 2, 3) : glm::vec3(9.0f)) << c.key;
    }
    EXPECT_EQ(lua_gettop(state), 1);
    lua_close(state);
}

} // namespace
} // namespace qvl::lua
