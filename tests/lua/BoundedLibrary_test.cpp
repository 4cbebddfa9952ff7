// The server's string.rep, table functions, os.execute, io.popen and package.searchpath, which count
// their steps against the script budget or refuse named pipes,
// give what the standard library gives: each case runs in the server's state and in a plain
// state with Lua's own library, and the two results, errors included, must be the same text.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "lua/ScriptHost.h"
#include "lua/ScriptLimits.h"

namespace qvl::lua {
namespace {

// Runs the chunk and renders what it returns, or the error, as one text.
std::string outcome(lua_State* L, std::string const& code) {
    lua_settop(L, 0);
    std::string const wrapped = "local function show(...)\n"
                                "  local parts = {}\n"
                                "  for i = 1, select('#', ...) do\n"
                                "    local v = select(i, ...)\n"
                                "    if type(v) == 'table' then\n"
                                "      local items = {}\n"
                                "      for k = 1, 40 do items[#items + 1] = tostring(rawget(v, k)) end\n"
                                "      v = '{' .. table.concat(items, ',') .. '}'\n"
                                "    end\n"
                                "    parts[#parts + 1] = tostring(v)\n"
                                "  end\n"
                                "  return table.concat(parts, ' ')\n"
                                "end\n"
                                "local results = table.pack(pcall(function()\n" +
                                code +
                                "\nend))\n"
                                "return show(table.unpack(results, 1, results.n))";
    if (luaL_loadbufferx(L, wrapped.data(), wrapped.size(), "=case", "t") != LUA_OK ||
        limitedPcall(L, 0, 1, ScriptLimits::Kind::load) != LUA_OK)
        return std::string("failed: ") + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
    std::string text = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
    lua_settop(L, 0);
    return text;
}

struct PlainState {
    void operator()(lua_State* L) const { lua_close(L); }
};

TEST(BoundedLibrary, GivesTheStandardLibrarysResults) {
    ScriptHost host;
    std::unique_ptr<lua_State, PlainState> plain(luaL_newstate());
    luaL_openlibs(plain.get());
    // Shuffled lists, the same in both states: a small generator of its own.
    std::string const shuffled =
        "local seed = 7\n"
        "local function list(n, spread)\n"
        "  local t = {}\n"
        "  for i = 1, n do seed = (seed * 1103515245 + 12345) % 2147483648; t[i] = seed % spread end\n"
        "  return t\n"
        "end\n";
    char const* const cases[] = {
        // string.rep
        "return ('ab'):rep(3), ('ab'):rep(3, ', '), ('x'):rep(0), ('x'):rep(-2, '-'), (''):rep(5, ''), (''):rep(3, '|')",
        "return #string.rep('abc', 100000, '--'), string.rep('a', 1, 'SEP'), string.rep('\\0', 3)",
        "return ('x'):rep(math.maxinteger)",
        "return ('x'):rep(2.5)",
        "return string.rep()",
        // table.insert and table.remove
        "local t = {1, 2, 3} table.insert(t, 4) table.insert(t, 1, 0) table.insert(t, 3, 'm') return t, #t",
        "local t = {1, 2, 3} table.insert(t, 5, 'x') return t",
        "local t = {1, 2, 3} table.insert(t, 0, 'x') return t",
        "local t = {1, 2, 3} table.insert(t, 1, 2, 3) return t",
        "table.insert(nil, 1)",
        "local t = {1, 2, 3, 4} return table.remove(t), table.remove(t, 1), t, table.remove({}), table.remove({}, 0)",
        "local t = {1, 2, 3} return table.remove(t, 4), t",
        "local t = {1, 2, 3} return table.remove(t, 5)",
        "local log = {} local p = setmetatable({}, {__len = function() return 3 end,"
        " __index = function(_, k) return k * 10 end, __newindex = function(_, k, v) log[#log + 1] = k .. '=' .. tostring(v) end})"
        " table.insert(p, 2, 'v') table.remove(p, 1) return table.concat(log, ' ')",
        // table.move
        "return table.move({1, 2, 3, 4, 5}, 2, 4, 1), table.move({1, 2, 3, 4, 5}, 1, 3, 3), table.move({1, 2, 3}, 1, 3, 1, {})",
        "return table.move({1, 2}, 3, 1, 1), table.move({1, 2, 3}, 1, 3, 2, {9, 9, 9, 9})",
        "return table.move({}, 1, math.maxinteger, 2)",
        "return table.move({}, -1, math.maxinteger, 1)",
        "return table.move(1, 1, 2, 3)",
        // table.concat
        "return table.concat({1, 2, 'x', 3.5}), table.concat({1, 2, 3}, ', '), table.concat({1, 2, 3}, '-', 2), "
        "table.concat({1, 2, 3}, '-', 2, 3), table.concat({1, 2, 3}, '-', 3, 2), table.concat({})",
        "return table.concat({1, {}, 3})",
        "return table.concat({1, 2}, ',', 1, 3)",
        // table.unpack
        "return table.unpack({1, 2, 3}), table.unpack({1, 2, 3}, 2), table.unpack({1, 2, 3}, 2, 5), select('#', table.unpack({}, 3, 2))",
        "return table.unpack({}, 1, 1e8)",
        "return table.unpack({}, math.mininteger, math.maxinteger)",
        // table.sort
        "local t = {5, 3, 9, 1, 1, 7} table.sort(t) return t",
        "local t = {'pear', 'apple', 'fig'} table.sort(t, function(a, b) return a > b end) return t",
        "local t = {3, 'x', 1} table.sort(t)",
        "table.sort({3, 2, 1}, 5)",
        "local t = {} table.sort(t) local u = {4} table.sort(u) return #t, u[1]",
        "local t = {} for i = 1, 100 do t[i] = i % 7 end table.sort(t, function(a, b) return true end)",
        // os.execute
        "return os.execute('exit 3'), os.execute('true'), os.execute()",
        "return os.execute('kill -9 $$')",
        "return os.execute(5)",
        // io.popen
        R"(local f = io.popen('printf "a\nb"') return io.type(f), f:read('l'), f:read('a'), f:close(), io.type(f))",
        "return io.popen('exit 3'):close()",
        "return io.popen('kill -9 $$'):close()",
        "local t = {} for l in io.popen('seq 3'):lines() do t[#t + 1] = l end return table.concat(t, ',')",
        "return #io.popen('head -c 3000000 /dev/zero'):read('a')",
        "local name = os.tmpname() local f = io.popen('cat > ' .. name, 'w') f:write('abc', 1, '\\n') "
        "local a, b, c = f:close() local text = io.open(name):read('a') os.remove(name) return a, b, c, text",
        "return io.popen('cat > /dev/null; exit 4', 'w'):close()",
        "return io.popen('true', 'rw')",
        "return io.popen()",
        // package.searchpath
        "return package.searchpath('a.b', './?.lua;/nonexistent/?/init.lua;;x')",
        "return package.searchpath('passwd', '/nonexistent/?;/etc/?'), package.searchpath('etc-passwd', '/?', '-', '/')",
    };
    for (char const* code : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(outcome(host.state(), code), outcome(plain.get(), code));
    }
    // A command's output is kept up to 16 MiB.
    EXPECT_NE(outcome(host.state(), "return io.popen('head -c 20000000 /dev/zero'):read('a')")
                  .find("io.popen: the command gave more than the 16 MiB of output it may give"),
              std::string::npos);
    // Empty copies: at once here, where the library would copy nothing for ever.
    EXPECT_EQ(outcome(host.state(), "return #(''):rep(1e15), #(''):rep(math.maxinteger, '')"), "true 0 0");
    // Sorted lists of every length up to a few hundred and of many ties: the same order.
    for (char const* sort :
         {"for n = 0, 300, 7 do local t = list(n, 1000) table.sort(t) r[#r + 1] = table.concat(t, ',') end",
          "for n = 0, 300, 13 do local t = list(n, 3) table.sort(t, function(a, b) return a > b end) "
          "r[#r + 1] = table.concat(t, ',') end",
          "local t = list(5000, 100000) table.sort(t) r[1] = table.concat(t, ',')"}) {
        SCOPED_TRACE(sort);
        std::string const code = shuffled + "local r = {}\n" + sort + "\nreturn table.concat(r, ';')";
        EXPECT_EQ(outcome(host.state(), code), outcome(plain.get(), code));
    }
}

} // namespace
} // namespace qvl::lua
