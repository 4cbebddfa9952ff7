// The budget-aware pattern functions against the Lua library's own: the same results, captures
// and errors for every kind of pattern item. That a match which backtracks exponentially is
// stopped at the budget is among the spin cases of ScriptLimits_test.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "lua/StringPatterns.h"

namespace qvl::lua {
namespace {

// Lets unique_ptr close the state at the end of the test; it doesn't call the deleter for a null
// pointer.
struct CloseState {
    void operator()(lua_State* state) const { lua_close(state); }
};
using State = std::unique_ptr<lua_State, CloseState>;

// Makes one side of the comparison. The two sides differ only in the install call, so a different
// outcome comes from the replaced functions. The libraries are opened first, since opening them
// creates the string table that scripts see.
State libraryState(bool bounded) {
    State state(luaL_newstate());
    luaL_openlibs(state.get());
    if (bounded)
        StringPatterns::install(state.get());
    return state;
}

// Every value the expression gives (or the error it raises), with its type, as one line.
std::string outcome(lua_State* state, std::string const& expression) {
    // pcall turns a raised error into ordinary values, so errors are compared like results:
    // string.find('hello', 'l+') gives "boolean:true number:3 number:4", and a bad pattern gives
    // "boolean:false" and the message. r.n counts nils as well, so a failed match reads
    // "boolean:true nil:nil". An expression shouldn't return a table or function, because tostring
    // would print an address that differs between the states.
    std::string const chunk = "local r = table.pack(pcall(function() return " + expression +
                              " end))\n"
                              "local out = {}\n"
                              "for i = 1, r.n do out[#out + 1] = type(r[i]) .. ':' .. tostring(r[i]) end\n"
                              "return table.concat(out, ' ')";
    // Errors raised by the expression are caught inside the chunk, so this is reached when the
    // chunk doesn't compile, for example after a typo in an expression. The prefix lets the caller
    // tell that from a real outcome.
    if (luaL_dostring(state, chunk.c_str()) != LUA_OK)
        return std::string("chunk failed: ") + lua_tostring(state, -1);
    // The text is copied before the stack is cleared, as the pointer is only good while Lua keeps
    // the string. The copy ends at the first zero byte.
    std::string text = lua_tostring(state, -1);
    lua_settop(state, 0);
    return text;
}

// No result is written down here: the library's answer in the same run is the expected one, so a
// new case needs only its expression.
TEST(StringPatterns, AnswerAsTheLibraryDoes) {
    // gmatch is drained into a string, so that its matches are compared too.
    constexpr char const* drained =
        "(function(s, p, i) local o = {} for a, b in string.gmatch(s, p, i) do "
        "o[#o + 1] = tostring(a) .. '/' .. tostring(b) end return table.concat(o, '|') end)";
    // A std::string, so that the argument lists below can be appended with +. Each match becomes
    // "a/b" and matches are joined with |: 'k=v, a=b' with two captures gives "k/v|a/b", and a
    // pattern without captures gives "hello/nil". Calls without a start pass nil for i, which
    // gmatch takes as the default.
    std::string const gm = drained;
    // Backslashes are doubled so that Lua, not C++, reads the escape. Some cases sit right at a
    // limit: an empty pattern still matches at 4 in 'abc', one past the end, but not at 10; 33
    // captures are one more than the library's usual 32; and 300 optional items nest deeper than
    // its matcher allows. In gsub, a false from the table keeps the matched text, so 'hello world'
    // becomes "HI world" with a count of 2.
    char const* const expressions[] = {
        // find: plain and pattern, anchors, starts out of range, empty subjects and patterns
        "string.find('hello world', 'o w')",
        "string.find('hello', 'l+')",
        "string.find('hello', '^h')",
        "string.find('hello', '^e')",
        "string.find('hello', 'o$')",
        "string.find('a.b', '.', 1, true)",
        "string.find('a.b', '%.')",
        "string.find('abc', 'b', -1)",
        "string.find('abc', 'b', -10)",
        "string.find('abc', '', 10)",
        "string.find('abc', '', 4)",
        "string.find('', '')",
        "string.find('abc', 'c', 0)",
        "string.find('a+b', '+', 1, true)",
        "string.find('a\\0b', '\\0')",
        "string.find('a\\0b', '%z')",
        "string.find('aaa', 'aaaa', 1, true)",
        "('x'):rep(100):find(('x'):rep(99) .. 'y', 1, true)",
        // items: balance, frontier, back references, position captures, sets, classes, repetitions
        "string.find('f(a(b)c)d', '%b()')",
        "string.find('f(a(b c)d', '%b()')",
        "string.find('THE (quick) fox', '%f[%a]%a+', 5)",
        "string.match('hello', '(h)(e)(l)')",
        "string.find('hello', '()ll()')",
        "string.find('abcabc', '(abc)%1')",
        "string.match('x', '[%a-]')",
        "string.match('a-b', '[a-]+')",
        "string.match(']]', '[]]+')",
        "string.match('a^b', '[%^]')",
        "string.match('key = value', '(%w+)%s*=%s*(%w+)')",
        "string.find('aaa', 'a-b')",
        "string.find('aaab', 'a-b')",
        "string.match('abc', '[^a]+')",
        "string.match('abc', 'b?c')",
        "string.find('abc', 'x*')",
        "string.match('  trim  ', '^%s*(.-)%s*$')",
        "string.match('hello 123', '%d+')",
        "string.match('A1 b2', '%u%d')",
        "string.match('tab\\there', '%c')",
        "string.match('x.y', '%p')",
        "string.match('\\1abc', '%C+')",
        "string.match('0xFfg', '%x+')",
        "string.match('a b', '%S+%s%g')",
        "string.match('abc', '.-$')",
        "string.match('abc', 'b', -2)",
        "string.match('abc', '[a-c]+', 2)",
        "string.match('[x]', '[%[%]]')",
        "string.match('abc', 'a$b')",
        "string.match('a$', 'a$$')",
        "string.match('abc', '((a)(b))')",
        // errors
        "string.find('abc', '%')",
        "string.find('abc', '[a')",
        "string.find('abc', '(a')",
        "string.find('abc', 'a)')",
        "string.find('abc', '%1')",
        "string.find('abc', '(a)%2')",
        "string.find('abc', '%b')",
        "string.find('abc', '%fa')",
        "string.find('abc', string.rep('()', 33))",
        "string.find(('a'):rep(300), ('a?'):rep(300))",
        "string.find('abc', '[%')",
        "string.find({}, 'a')",
        "string.match('abc')",
        "string.find('abc', 'a', 'x')",
        // gsub: strings with % items, tables, functions, counts, anchors, errors
        "string.gsub('hello world', 'o', '0')",
        "string.gsub('hello', '', '-')",
        "string.gsub('hello world', '(%w+)', '<%1>')",
        "string.gsub('abc', '%w', '%0%0')",
        "string.gsub('abc', 'b', '%%')",
        "string.gsub('abc', 'b', '%2')",
        "string.gsub('abc', 'b', '%x')",
        "string.gsub('hello world', '%w+', {hello = 'HI', world = false})",
        "string.gsub('hello', 'l', function() end)",
        "string.gsub('hello', 'l', function() return {} end)",
        "string.gsub('abc', '^a', 'x')",
        "string.gsub('aaa', 'a', 'b', 2)",
        "string.gsub('abc', '()', '%1')",
        "string.gsub('hello world', '(o)', string.upper)",
        "string.gsub('x', 'x', 5)",
        "string.gsub('abc', 'b', true)",
        "string.gsub('abc', 'x', 'y')",
        "string.gsub('a,b,,c', ',', ';', 0)",
        "string.gsub('abc', '(b)', {b = 7})",
        "string.gsub('hello', '(l)(l)', '%2%1')",
        "string.gsub('abc', '.', {a = 1, b = true})",
        "string.gsub('x = 1, y = 2', '(%w+) = (%w+)', '%2 = %1')",
        "('abc'):gsub('%w', '%1')",
        "('abc'):gsub('(', '')",
    };
    // gmatch: matches, empty matches, captures, starts, an anchor (a plain character there)
    std::string const gmatchCases[] = {
        gm + "('hello world from lua', '%a+')",
        gm + "('abc', '')",
        gm + "('k=v, a=b', '(%w+)=(%w+)')",
        gm + "('abc', '.', 2)",
        gm + "('aaa', 'a*')",
        gm + "('abc', '.', 10)",
        gm + "('abc', '.', -1)",
        gm + "('^a^b', '^.')",
        gm + "('one two', '()%a+()')",
        gm + "('abc', '(')",
    };
    // Both states serve every case. The expressions set no globals and outcome clears the stack
    // after each result, so a case doesn't depend on those before it.
    State library = libraryState(false), bounded = libraryState(true);
    // SCOPED_TRACE names the expression in a failure, which the loops below would otherwise hide.
    auto compare = [&](std::string const& expression) {
        SCOPED_TRACE(expression);
        std::string const expected = outcome(library.get(), expression);
        EXPECT_EQ(outcome(bounded.get(), expression), expected);
        // Two states that both refuse to compile an expression would agree and pass, so a chunk
        // failure is a failure of its own.
        EXPECT_EQ(expected.find("chunk failed"), std::string::npos) << expected;
    };
    for (char const* expression : expressions)
        compare(expression);
    // These run apart from the others because they are strings built at run time, not literals.
    for (std::string const& expression : gmatchCases)
        compare(expression);
}

} // namespace
} // namespace qvl::lua
