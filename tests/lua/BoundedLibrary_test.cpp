// The server's string.rep, table functions, string.format, byte, pack, unpack and packsize,
// os.date, utf8's scans, tonumber, io's writes, the loaders, os.execute, io.popen and
// package.searchpath, which count their steps against the script budget or refuse named pipes,
// give what the standard library gives: each case runs in the server's state and in a plain
// state with Lua's own library, and the two results, errors included, must be the same text.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "lua/ScriptHost.h"
#include "lua/ScriptLimits.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::lua {
namespace {

// Runs the chunk and renders what it returns, or the error, as one text.
std::string outcome(lua_State* L, std::string const& code) {
    // The states are reused from call to call, and the early return below leaves its error message
    // on the stack, so each run begins by dropping whatever the last one left.
    lua_settop(L, 0);
    // The case becomes the body of a function run under pcall, so the text opens with pcall's own
    // flag: "true 3" for a case returning 3, "false ..." and the message for one that raises.
    // table.pack keeps the count in n, which lets nils in the middle or at the end be shown as
    // well. A table is shown by its first 40 items, read with rawget so that no metamethod of the
    // case runs while it is rendered; gaps read as "nil", and longer tables are cut.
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
    // The "=" has Lua use "case" as the chunk's name unchanged. The wrapper puts 14 lines before
    // the case, so an error positioned on its first line reads "case:15:" in both states. The
    // "failed: " prefix marks what the inner pcall cannot catch, such as a case that does not
    // compile or an error that gets past it. lua_tostring gives null for an error value that is
    // neither string nor number, hence the "?".
    if (luaL_loadbufferx(L, wrapped.data(), wrapped.size(), "=case", "t") != LUA_OK ||
        limitedPcall(L, 0, 1, ScriptLimits::Kind::load) != LUA_OK)
        return std::string("failed: ") + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
    std::string text = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
    // Only after the text has been copied may the stack be cleared: Lua may free a string as soon
    // as nothing in the state refers to it.
    lua_settop(L, 0);
    return text;
}

// The deleter with which a unique_ptr owns a raw lua_State, so the state is closed on every way
// out of the test.
struct PlainState {
    void operator()(lua_State* L) const { lua_close(L); }
};

// Both states live through the whole test, so what one case leaves behind is there for the next:
// the load case that repeats "x = 1" leaves a global x, and warn('@off') stays in force.
// Comparisons hold because both states run the shared cases in the same order. A case run in one
// state only should therefore set no globals and change no settings.
TEST(BoundedLibrary, GivesTheStandardLibrarysResults) {
    ScriptHost host;
    std::unique_ptr<lua_State, PlainState> plain(luaL_newstate());
    // This state gets Lua's own library and nothing of the server's, which makes its answers the
    // expected ones.
    luaL_openlibs(plain.get());
    // Shuffled lists, the same in both states: a small generator of its own.
    std::string const shuffled =
        "local seed = 7\n"
        "local function list(n, spread)\n"
        "  local t = {}\n"
        "  for i = 1, n do seed = (seed * 1103515245 + 12345) % 2147483648; t[i] = seed % spread end\n"
        "  return t\n"
        "end\n";
    // A call that is not last in a return list gives one value: ('abc'):byte(0, 10) shows 97 where
    // it stands, while the byte(-100, -2) ending that list shows 97 98. Values that print as an
    // address (functions, files, tables inside tables) differ between the states, so cases return
    // io.type, type or select of them. A doubled backslash leaves the escape to Lua; a single one
    // puts the raw byte into the source. C++ hex escapes take every hex digit that follows, so
    // '\xa4' and 'b' are joined by Lua's "..".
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
        // Inconsistent comparators on short lists, where the order of the comparisons decides
        // whether the library notices; every comparison made, in order.
        "local r = {} for n = 2, 8 do local t = {} for i = 1, n do t[i] = i end "
        "local ok, e = pcall(table.sort, t, function() return true end) r[#r + 1] = tostring(ok) .. ' ' .. "
        "tostring(e) .. ' ' .. table.concat(t, ',') end return table.concat(r, '; ')",
        "local r = {} for n = 2, 8 do local t = {} for i = 1, n do t[i] = n - i end "
        "local ok, e = pcall(table.sort, t, function(a, b) return a <= b end) r[#r + 1] = tostring(ok) .. ' ' .. "
        "tostring(e) .. ' ' .. table.concat(t, ',') end return table.concat(r, '; ')",
        "local t = {} for i = 1, 6 do t[i] = i % 2 end table.sort(t, function() return false end) return t",
        "local log = {} local t = {5, 1, 4, 2, 3, 9, 0, 7} table.sort(t, function(a, b) log[#log + 1] = a .. '<' .. b "
        "return a < b end) return t, table.concat(log, ' ')",
        "local log = {} local t = {3, 1, 2, 5, 4} table.sort(t, function(a, b) log[#log + 1] = a .. '?' .. b "
        "return #log % 3 == 0 end) return t, table.concat(log, ' ')",
        "local t = {3, 1, 2} table.sort(t, function(a, b) assert(false, 'cmp ' .. a) end)",
        "local t = setmetatable({}, {__len = function() return 5 end, __index = function(_, k) return (k * 7) % 5 end,"
        " __newindex = function(_, k, v) rawset(_, k + 10, v) end}) table.sort(t) return rawget(t, 11), rawget(t, 15)",
        // string.format
        "return string.format('%5.2f|%q|%s|%-5d|%x|%%|%c%c', 3.14159, 'a\\0b\"\\n1\\r\\\\', 12, 42, 255, 65, 66)",
        "return string.format('%q %q %q %q', 1/0, -1/0, math.mininteger, 0.1), ('%d'):format(3), string.format('%s', 1.5)",
        "local T = setmetatable({}, {__tostring = function() return 'T' end}) "
        "return string.format('%s|%10s|%-3s|%.1s', T, T, T, T)",
        "return string.format('%q', ('a\\0' .. '1\\0b\\127\\200\\n'):rep(3000))",
        "return #string.format(('%d,'):rep(2000), table.unpack((function() local t = {} for i = 1, 2000 do t[i] = i end "
        "return t end)())), string.format(('x%%'):rep(3000) .. '%d', 7):sub(-8)",
        "return string.format(('%d'):rep(300), table.unpack((function() local t = {} for i = 1, 299 do t[i] = i end "
        "return t end)()))",
        "return string.format(('%d'):rep(100) .. '%y', table.unpack((function() local t = {} for i = 1, 101 do t[i] = i end "
        "return t end)()))",
        "return string.format(('a'):rep(5000) .. '%d', 'x')",
        "return string.format('%d', 'x')",
        "return string.format('%10q', 'x')",
        "return string.format('%10s', 'a\\0b')",
        "return string.format('%s %s', 1, setmetatable({}, {__tostring = function() assert(false, 'boom') end}))",
        "return string.format('%s', setmetatable({}, {__tostring = function() return {} end}))",
        "return ('%d'):format()",
        "return pcall(string.format, '%d', 'x')",
        "return string.format('%', 1), string.format('%5', 1)",
        "return string.format('%123d', 1)",
        "return string.format()",
        // os.date, at a fixed time
        "return os.date('!%Y-%m-%d %H:%M:%S %j %a %b %p', 86400 * 400), os.date('!%Ec|%Oy', 0)",
        "local t = os.date('!*t', 3600) return t.year, t.month, t.day, t.hour, t.isdst, t.yday",
        "local f = ('%Y-%m-%d %H:%M:%S|'):rep(2000) return os.date('!' .. f, 1234567) == "
        "('1970-01-15 06:56:07|'):rep(2000)",
        "return os.date('!' .. ('%d!*t'):rep(1500) .. '*t', 0):sub(-20), os.date(('ab*t!'):rep(1000) .. '!', 0):sub(-12)",
        "return os.date('!' .. ('%H'):rep(3000) .. '%Ez and the rest', 0)",
        "return os.date(('%H'):rep(3000) .. '%', 0)",
        "return os.date('%Y', 'x')",
        "return os.date({})",
        // string.byte
        "return ('abc'):byte(), ('abc'):byte(-1), ('abc'):byte(10), ('abc'):byte(0, 10), ('abc'):byte(-100, -2)",
        "return select('#', string.byte(('x'):rep(5000), 1, -1)), string.byte('abc', 2, math.maxinteger)",
        "return string.byte()",
        "return string.byte('a', 'x')",
        "return string.byte('a', 1.5)",
        // utf8, tonumber, the writes of io
        "return utf8.len('h\xc3\xa4\xe2\x82\xac'), utf8.len('ab\xff'), utf8.offset('a\xc3\xa4' .. 'b', 3), "
        "utf8.codepoint('\xc3\xa4' .. 'b', 1, -1)",
        "local r = {} for p, c in utf8.codes('a\\xc3\\xa4' .. 'b') do r[#r + 1] = p .. ':' .. c end "
        "return table.concat(r, ' '), select('#', utf8.codes('x')), select(3, utf8.codes('x'))",
        "for p, c in utf8.codes('a\\xff') do end",
        "for p, c in utf8.codes('\\xed\\xa0\\x80', true) do return p, c end",
        "return utf8.codes()",
        "local f = utf8.codes('abc') return f('abc', 1), f('abc', 3), pcall(f)",
        "return utf8.len('abc', 5)",
        "return utf8.offset('abc', 1, 10)",
        "return utf8.codepoint('\xff')",
        "return utf8.len()",
        "return tonumber('0x10'), tonumber(' 10 ', 2), tonumber('z', 36), tonumber('1e2'), tonumber('x'), tonumber(7)",
        // the strings' arithmetic
        "return '10' + 1, '3' * '4', -'2', '7' // 2, '7' % '3', '2' ^ 10, '1' / 4, '0x10' - 0, '1e2' + 0",
        "return '10' + {}",
        "return 'x' + 1",
        "return 1 - 'y'",
        "return -'z'",
        "return '1' + setmetatable({}, {__add = function(a, b) return 'added ' .. a end})",
        "return '1' + setmetatable({}, {__add = function(a, b) assert(false, 'no') end})",
        "return '1\\0' + 1, '10' + 1.5, math.type('10' + 1), math.type('10' // 1)",
        "return tonumber('1', 99)",
        "return tonumber()",
        "return tonumber({}, 10)",
        "return io.type(io.write('')), io.type(io.stdout:write(''))",
        "return print(), print(''), warn('@off'), warn('a', 'b')",
        "return print(setmetatable({}, {__tostring = function() return 5 end}))",
        "return warn()",
        "return warn('a', {})",
        "return io.write({})",
        "return io.stdout:write('', {})",
        "return io.stdout.write(5)",
        // string.pack, string.unpack and string.packsize
        "return string.pack('<i4', 7):byte(1, -1), string.packsize('i4i8!8d'), string.unpack('<i2', '\\1\\2'), "
        "#string.pack('c1000000', ''), string.unpack('z', 'ab\\0c')",
        "return string.pack('i17', 1)",
        "return string.packsize('s')",
        "return string.pack('z', 'a\\0b')",
        "return string.unpack('i4', 'ab')",
        "return string.pack()",
        // collectgarbage, whose settings stay in bounds and give back what they were
        "return collectgarbage('incremental', 200, 100, 13), collectgarbage('generational', 20, 100), "
        "collectgarbage('incremental'), collectgarbage('setpause', 200), collectgarbage('setpause', 200), "
        "collectgarbage('setstepmul', 100), collectgarbage('isrunning'), collectgarbage(), collectgarbage('step', 0) ~= nil, "
        "type(collectgarbage('count'))",
        "return collectgarbage('nonsense')",
        "return collectgarbage({})",
        "return collectgarbage('incremental', 'x')",
        // load
        "return load('return 1 + 1')(), load('return ...', 'c', 't', nil)(3), load('return x', 'c', 't', {x = 5})()",
        "return load(('x = 1 '):rep(3000) .. ' return x')(), load(('local a = 1\\n'):rep(150) .. 'return a')()",
        "return load(('--\\n'):rep(3000) .. 'x = = 1')",
        "return load(('a = 1\\n'):rep(2000) .. '--[[ never closed')",
        "return load('x =', 'named chunk')",
        "local parts = {'return ', '4', '2', ''} return load(function() return table.remove(parts, 1) end)()",
        "local parts = {'return ', 4, 2} return load(function() return table.remove(parts, 1) end)()",
        "local n = 0 return load(function() n = n + 1 if n == 1 then return ('y = 2 '):rep(5000) end end)(), y",
        "return load(function() return {} end)",
        "return load(function() assert(false, 'from the reader') end)",
        "return load(5), load(nil)",
        "return load()",
        "return pcall(load)",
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
    // Each case runs once in each state, and the trace prints its source when the two texts
    // differ.
    for (char const* code : cases) {
        SCOPED_TRACE(code);
        // No answer is written down: the plain state supplies it. Agreement is all that is asked,
        // so a case with a typing slip that fails alike in both states passes too; look at the
        // text a new case gives before relying on it.
        EXPECT_EQ(outcome(host.state(), code), outcome(plain.get(), code));
    }
    // loadfile and dofile, on files of every kind of start, at paths the same in both states.
    qvl::test::TempDir folder;
    struct File {
        char const* name;
        std::string text;
    } const files[] = {
        {"plain.lua", "return 7"},
        {"shebang.lua", "#!/usr/bin/lua and a long first line " + std::string(10000, 'x') + "\nreturn 8, ..."},
        {"bom.lua", "\xEF\xBB\xBFreturn 9"},
        {"bomshebang.lua", "\xEF\xBB\xBF# comment\nreturn 10"},
        {"partialbom.lua", "\xEFreturn 11"},
        {"long.lua", std::string(50000, '\n') + "return 12 +"},
        {"escape.lua", "\x1bLua"},
        {"shebangescape.lua", "#!x\n\x1bLua"},
        {"empty.lua", ""},
    };
    for (File const& file : files) {
        // The path is pasted between single quotes in Lua source, so it must hold no quote and no
        // backslash. Both states read the same file because loader errors contain its path.
        std::string const path = (folder / file.name).string();
        qvl::test::writeFile(folder / file.name, file.text);
        // The plain state's loaders take precompiled chunks unless told not to.
        std::vector<std::string> codes = {"local f, e = loadfile('" + path + "', 't') return type(f), e, f and f(1)",
                                          "local f, e = loadfile('" + path + "', 't', {}) return type(f), e"};
        // dofile takes no mode argument, so the plain state could not be told to refuse a
        // precompiled chunk there. The two files with an escape byte are therefore tried through
        // loadfile with "t" alone, and the other seven through dofile as well.
        if (file.text.find('\x1b') == std::string::npos)
            codes.push_back("return dofile('" + path + "')");
        for (std::string const& code : codes) {
            SCOPED_TRACE(code);
            EXPECT_EQ(outcome(host.state(), code), outcome(plain.get(), code));
        }
    }
    // The same failure reaches the script in two ways: loadfile returns nil and the message,
    // giving "true nil ...", while dofile raises it, giving "false ...". The last path is a
    // directory, which on Linux opens for reading and fails at the first read, so it takes another
    // error path than the missing file.
    for (std::string const& code : {"return loadfile('" + (folder / "none.lua").string() + "')",
                                    "return dofile('" + (folder / "none.lua").string() + "')",
                                    "return loadfile('" + folder.path().string() + "')"}) {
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
        // The generator's source is put before each chunk, so its seed starts at 7 again and both
        // states sort identical lists. The first step gives 1282168116, hence a first item of 116
        // with a spread of 1000 and 0 with a spread of 3. The products stay below the 64-bit
        // limit, so nothing wraps. The lists are joined into one string because the rendering
        // stops at 40 items of a table, and the first loop alone makes 43 lists.
        std::string const code = shuffled + "local r = {}\n" + sort + "\nreturn table.concat(r, ';')";
        EXPECT_EQ(outcome(host.state(), code), outcome(plain.get(), code));
    }
}

// The limits that the library does not have: the longest string, and the longest format of
// string.pack, unpack and packsize; each refusal is an error the script can catch, and the log
// says why.
TEST(BoundedLibrary, RefusesStringsPastTheirCap) {
    qvl::test::LogCapture log;
    // The first word comes from the pcall in outcome and says that the case itself ran to its end;
    // "false" and the message come from the pcall the case returns. A refusal that escaped the
    // case's own pcall would read "false not enough memory" and fail the comparison.
    std::string const notEnough = "true false not enough memory";
    // Each case passes the cap of 8 << 20 = 8388608 bytes by another route, from pieces that are
    // allowed: three of 3 MiB make 9 MiB, gsub turns 3 MiB into 9, and "%q" writes each of 5 Mi
    // zero bytes as two characters, over 10 MiB in all. The pieces are built outside the inner
    // pcall, so they must succeed; in the last case that piece is exactly 8 MiB. The ".." operator
    // is wrapped in a function because pcall needs something to call.
    for (char const* code : {
             "return pcall(string.rep, 'x', 9 << 20)",
             "local s = ('x'):rep(3 << 20) return pcall(function() return s .. s .. s end)",
             "local s = ('x'):rep(3 << 20) return pcall(table.concat, {s, s, s})",
             "local s = ('x'):rep(3 << 20) return pcall(string.format, '%s%s%s', s, s, s)",
             "local s = ('\\0'):rep(5 << 20) return pcall(string.format, '%q', s)",
             "local s = ('x'):rep(3 << 20) return pcall(string.gsub, s, 'x', 'yyy')",
             "return pcall(string.pack, 'c' .. (9 << 20), '')",
             "local s = ('x'):rep(8 << 20) return pcall(string.rep, s, 2)",
         }) {
        SCOPED_TRACE(code);
        // The log tells of a refusal every few seconds: a fresh state for each.
        ScriptHost host;
        // All cases expect the same log text, so without this a line left from the case before
        // could satisfy the check below.
        log.clear();
        EXPECT_EQ(outcome(host.state(), code), notEnough);
        // The script is told only "not enough memory"; the size and the cap appear in the log
        // alone. The expected text starts after the number, since the size refused differs from
        // case to case.
        EXPECT_TRUE(log.contains("MiB, longer than the 8 MiB one string may hold: it got \"not enough memory\""))
            << log.dump();
    }
    // Nothing below reads the log, so one state serves all the remaining checks.
    ScriptHost host;
    // Up to the cap, a string is made.
    EXPECT_EQ(outcome(host.state(), "return #('x'):rep(8 << 20), #(('x'):rep(4 << 20) .. ('y'):rep(4 << 20))"),
              "true 8388608 8388608");
    // The cap is for strings, not for every block of memory: 1048576 integers of 8 bytes each,
    // with their type tags, take more than 8 MiB in the table's array, and the table is still
    // filled.
    EXPECT_EQ(outcome(host.state(), "local t = {} for i = 1, 1 << 20 do t[i] = i end return #t"), "true 1048576");
    // A format of exactly 65536 bytes is still accepted. Each "i" is a native int of 4 bytes, so
    // the packed size is 65536 * 4 = 262144.
    EXPECT_EQ(outcome(host.state(), "return string.packsize(('i'):rep(65536))"), "true 262144");
    // One byte more is refused, as an ordinary argument error that the inner pcall catches.
    EXPECT_EQ(outcome(host.state(), "return pcall(string.packsize, ('i'):rep(65537))"),
              "true false bad argument #1 to 'string.packsize' (format longer than the 65536 bytes it may have)");
    // Each "x" asks for one byte of padding, which the empty data could not supply. That the error
    // speaks of the format shows its length is checked before the data is looked at.
    EXPECT_EQ(outcome(host.state(), "return pcall(string.unpack, ('x'):rep(65537), '')"),
              "true false bad argument #1 to 'string.unpack' (format longer than the 65536 bytes it may have)");
}

} // namespace
} // namespace qvl::lua
