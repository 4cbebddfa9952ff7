// game/LuaAPI.md against the running server: every host function a script can reach, as a
// global or as a method of an object kind, and every event, is documented there, with the
// argument list that the function itself checks.
#include <cctype>
#include <set>
#include <sstream>

#include <lua.hpp>

#include "lua/EventManager.h"
#include "network/Server.h"
#include "server/LoopServerTestSupport.h"

namespace qvl::server::test {
namespace {

// The names of the C functions among a table's string keys.
std::set<std::string> hostFunctions(lua_State* state, int table) {
    std::set<std::string> names;
    table = lua_absindex(state, table);
    lua_pushnil(state);
    while (lua_next(state, table) != 0) {
        if (lua_type(state, -2) == LUA_TSTRING && lua_iscfunction(state, -1))
            names.insert(lua_tostring(state, -2));
        lua_pop(state, 1);
    }
    return names;
}

// The globals that Lua's own libraries make.
std::set<std::string> standardGlobals() {
    lua_State* plain = luaL_newstate();
    luaL_openlibs(plain);
    lua_pushglobaltable(plain);
    std::set<std::string> names = hostFunctions(plain, -1);
    lua_close(plain);
    return names;
}

// The object kinds' method tables: the "metatable_" globals, by the kind's name.
std::map<std::string, std::set<std::string>> methodsByKind(lua_State* state) {
    std::map<std::string, std::set<std::string>> kinds;
    std::string const prefix = "metatable_";
    lua_pushglobaltable(state);
    lua_pushnil(state);
    while (lua_next(state, -2) != 0) {
        if (lua_type(state, -2) == LUA_TSTRING && lua_istable(state, -1)) {
            std::string name = lua_tostring(state, -2);
            if (name.rfind(prefix, 0) == 0) {
                std::set<std::string> methods;
                for (std::string const& method : hostFunctions(state, -1))
                    if (method.rfind("__", 0) != 0)
                        methods.insert(method);
                kinds[name.substr(prefix.size())] = methods;
            }
        }
        lua_pop(state, 1);
    }
    lua_pop(state, 1);
    return kinds;
}

// The cells of the document's table row that starts with `firstCell`; empty when there is none.
std::vector<std::string> tableRow(std::string const& document, std::string const& firstCell) {
    std::istringstream lines(document);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("| " + firstCell + " |", 0) != 0)
            continue;
        std::vector<std::string> cells;
        std::istringstream parts(line.substr(1));
        std::string cell;
        while (std::getline(parts, cell, '|'))
            cells.push_back(cell);
        return cells;
    }
    return {};
}

// Every `name(arguments)` in `text` (`kind:name(...)` for a method), by name, with its argument
// list normalised: blanks dropped and letters lower-cased, so that "dynamic to ignore" and
// "dynamicToIgnore" agree. With `quoted`, only those written in backticks, as the document does.
std::map<std::string, std::set<std::string>> signatures(std::string const& text, bool quoted) {
    std::map<std::string, std::set<std::string>> found;
    auto isNameByte = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':'; };
    for (size_t open = text.find('('); open != std::string::npos; open = text.find('(', open + 1)) {
        size_t begin = open;
        while (begin > 0 && isNameByte(text[begin - 1]))
            begin--;
        size_t close = text.find(')', open);
        if (begin == open || close == std::string::npos || text.find('(', open + 1) < close)
            continue;
        if (quoted && (begin == 0 || text[begin - 1] != '`' || close + 1 >= text.size() || text[close + 1] != '`'))
            continue;
        std::string arguments;
        for (char c : text.substr(open + 1, close - open - 1))
            if (!std::isspace(static_cast<unsigned char>(c)))
                arguments += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        found[text.substr(begin, open - begin)].insert(arguments);
    }
    return found;
}

// The argument lists a documented list with optional parts ("a[,b[,c]]") stands for: each
// bracketed part left out or written out ("a", "a,b", "a,b,c").
std::set<std::string> forms(std::string const& arguments) {
    size_t open = arguments.find('[');
    if (open == std::string::npos)
        return {arguments};
    size_t close = open, depth = 0;
    for (; close < arguments.size(); close++) {
        depth += arguments[close] == '[';
        depth -= arguments[close] == ']';
        if (depth == 0)
            break;
    }
    if (close == arguments.size())
        return {arguments};
    std::set<std::string> all;
    std::string const before = arguments.substr(0, open), after = arguments.substr(close + 1);
    for (std::string const& rest : forms(after)) {
        all.insert(before + rest);
        for (std::string const& inside : forms(arguments.substr(open + 1, close - open - 1)))
            all.insert(before + inside + rest);
    }
    return all;
}

class LuaApiDocument : public LoopServerFixture {
protected:
    // The document, and a started server with nothing of its own; the server's globals that
    // Lua's own libraries do not make.
    void SetUp() override {
        LoopServerFixture::SetUp();
        document = qvl::test::readFile(qvl::test::sourceDir() / "game/LuaAPI.md");
        ASSERT_FALSE(document.empty());
        start("-- nothing\n");
        ASSERT_TRUE(loop && loop->started()) << log.dump();
        state = loop->data().lua;
        standard = standardGlobals();
        lua_pushglobaltable(state);
        globals = hostFunctions(state, -1);
        lua_pop(state, 1);
    }
    std::string document;
    lua_State* state = nullptr;
    std::set<std::string> standard, globals;
};

TEST_F(LuaApiDocument, DocumentsEveryGlobalMethodAndEventOfTheRunningServer) {
    size_t checked = 0;
    for (std::string const& name : globals) {
        if (standard.count(name))
            continue;
        checked++;
        EXPECT_NE(document.find("`" + name + "("), std::string::npos) << "global " << name;
    }
    EXPECT_GT(checked, 50u) << "the server's own globals were not found: " << checked;

    auto const kinds = methodsByKind(state);
    for (char const* kind : {"client", "dynamic", "brick", "static", "light", "emitter", "rope"})
        EXPECT_TRUE(kinds.count(kind)) << "no metatable_" << kind;
    for (auto const& [kind, methods] : kinds)
        for (std::string const& method : methods) {
            // An item is a dynamic: its methods are the dynamic ones, documented once.
            bool documented = document.find("`" + kind + ":" + method + "(") != std::string::npos ||
                              (kind == "item" && document.find("`dynamic:" + method + "(") != std::string::npos);
            EXPECT_TRUE(documented) << "method " << kind << ":" << method;
        }

    // Each event has its row: name, values, when it fires, what its final values do.
    ASSERT_EQ(lua::EventManager::events.size(), 25u);
    for (auto const& event : lua::EventManager::events) {
        auto cells = tableRow(document, "`" + event.name + "`");
        ASSERT_EQ(cells.size(), 4u) << event.name;
        EXPECT_NE(cells[1].find_first_not_of(' '), std::string::npos) << event.name << " has no values";
        EXPECT_NE(cells[3].find_first_not_of(' '), std::string::npos) << event.name << " says nothing of its results";
    }
}

// The other way round: every function and method the document names in backticks is there on
// the running server, so a renamed or removed function cannot stay documented. Lua's own
// functions that the document mentions (the refused loaders, pcall) are left out.
TEST_F(LuaApiDocument, EveryDocumentedFunctionAndMethodExists) {
    auto kinds = methodsByKind(state);

    size_t checked = 0;
    for (auto const& [name, lists] : signatures(document, true)) {
        size_t colon = name.find(':');
        if (colon == std::string::npos) {
            if (standard.count(name) || name == "string.dump")
                continue;
            checked++;
            EXPECT_TRUE(globals.count(name)) << "the document names a global " << name << " that the server lacks";
            continue;
        }
        std::string const kind = name.substr(0, colon), method = name.substr(colon + 1);
        checked++;
        auto methods = kinds.find(kind);
        EXPECT_TRUE(methods != kinds.end() && methods->second.count(method))
            << "the document names " << name << ", which no " << kind << " has";
    }
    EXPECT_GT(checked, 300u) << "too few documented names were read";
}

// Called with far too many arguments, a function logs its usage line, which holds its argument
// list as the function reads it. Each one a function writes must be one the document gives for
// that name (or a form of it with optional arguments left out): a wrong, missing or extra
// argument in the document fails here.
TEST_F(LuaApiDocument, DocumentedArgumentListsAreTheOnesTheFunctionsCheck) {
    std::map<std::string, std::set<std::string>> documented;
    for (auto const& [name, lists] : signatures(document, true))
        for (std::string const& arguments : lists) {
            documented[name].insert(arguments);
            for (std::string const& form : forms(arguments))
                documented[name].insert(form);
        }

    // (name as the usage line writes it, the function) for every global and method.
    std::vector<std::pair<std::string, std::string>> calls;
    for (std::string const& name : globals)
        if (!standard.count(name))
            calls.push_back({name, name});
    for (auto const& [kind, methods] : methodsByKind(state))
        for (std::string const& method : methods)
            calls.push_back({kind + ":" + method, "metatable_" + kind + "." + method});

    size_t compared = 0;
    for (auto const& [name, function] : calls) {
        log.clear();
        std::string code = "local f = " + function + " f(nil";
        for (int extra = 1; extra < 40; extra++)
            code += ", nil";
        code += ")";
        ASSERT_EQ(luaL_dostring(state, code.c_str()), LUA_OK) << name;
        lua_settop(state, 0);
        std::string lines;
        for (std::string const& line : log.errors())
            lines += line + "\n";
        auto const written = signatures(lines, false);
        auto usage = written.find(name);
        if (usage == written.end())
            continue;
        compared++;
        auto inDocument = documented.find(name);
        for (std::string const& arguments : usage->second)
            EXPECT_TRUE(inDocument != documented.end() && inDocument->second.count(arguments))
                << name << "(" << arguments << ") is not in the document; it has "
                << (inDocument == documented.end() ? std::string("no entry")
                                                   : ::testing::PrintToString(inDocument->second));
    }
    EXPECT_GT(compared, 100u) << "too few usage lines were read to compare";
}

} // namespace
} // namespace qvl::server::test
