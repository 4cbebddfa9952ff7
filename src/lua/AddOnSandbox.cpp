#include "lua/AddOnSandbox.h"

#include <sys/stat.h>

#include <cstdlib>
#include <initializer_list>
#include <utility>

#include <lua.hpp>

#include "core/FileFunctions.h"
#include "lua/BoundedLibrary.h"

namespace qvl::lua {

namespace {

constexpr char const* globalsKey = "QVL_addOnGlobals";
constexpr char const* swapsKey = "QVL_addOnSwaps";
constexpr char const* trustedKey = "QVL_trustedAddOns";
constexpr char const* trustSetting = "hosting/trustedaddons";

void pushSandboxRegistry(lua_State* L, char const* key) { lua_getfield(L, LUA_REGISTRYINDEX, key); }

// [-1, +1] Replaces the value on top by the add-ons' version of it, when it has one.
void swapTopForAddOns(lua_State* L) {
    int const type = lua_type(L, -1);
    if (type != LUA_TFUNCTION && type != LUA_TTABLE && type != LUA_TUSERDATA)
        return;
    pushSandboxRegistry(L, swapsKey);
    lua_pushvalue(L, -2);
    if (lua_rawget(L, -2) == LUA_TNIL) {
        lua_pop(L, 2);
        return;
    }
    lua_replace(L, -3);
    lua_pop(L, 1);
}

// __index of a view (view, key): the shared table's value (upvalue 1), swapped.
int readThroughView(lua_State* L) {
    lua_settop(L, 2);
    lua_gettable(L, lua_upvalueindex(1));
    swapTopForAddOns(L);
    return 1;
}

// [-0, +1] A table that reads through to the table at `shared` (swapping what it finds) and
// writes to it; its metatable is hidden.
void pushSandboxView(lua_State* L, int shared) {
    shared = lua_absindex(L, shared);
    lua_newtable(L);
    lua_createtable(L, 0, 3);
    lua_pushvalue(L, shared);
    lua_pushcclosure(L, readThroughView, 1);
    lua_setfield(L, -2, "__index");
    lua_pushvalue(L, shared);
    lua_setfield(L, -2, "__newindex");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_setmetatable(L, -2);
}

// Calls the original (upvalue 1) with every argument, giving back all it returns.
int callSwappedOriginal(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// The function named in upvalue 2 is refused.
int refuseToAddOn(lua_State* L) {
    return luaL_error(L, "%s is not given to add-ons unless the host trusts them in %s",
                      lua_tostring(L, lua_upvalueindex(2)), trustSetting);
}

[[noreturn]] void refuseAddOnPath(lua_State* L, char const* why) {
    luaL_error(L, "%s: %s", lua_tostring(L, lua_upvalueindex(2)), why);
    std::abort(); // luaL_error does not return
}

// A path an add-on names must stay in the game folder.
void checkAddOnPathInside(lua_State* L, int arg) {
    size_t length = 0;
    char const* bytes = luaL_checklstring(L, arg, &length);
    if (!isPathInsideGameFolder(std::string(bytes, length)))
        refuseAddOnPath(L, "add-ons may only use paths inside the game folder");
}

// A file an add-on opens must be a regular file inside the game folder, or not there yet: a
// named pipe or a device would hold the server until someone else writes to it.
void checkAddOnFile(lua_State* L, int arg) {
    checkAddOnPathInside(L, arg);
    struct stat status {};
    if (::stat(lua_tostring(L, arg), &status) == 0 && !S_ISREG(status.st_mode))
        refuseAddOnPath(L, "add-ons may only open regular files");
}

int fileThenOriginal(lua_State* L) {
    checkAddOnFile(L, 1);
    return callSwappedOriginal(L);
}

int insideThenOriginal(lua_State* L) {
    checkAddOnPathInside(L, 1);
    return callSwappedOriginal(L);
}

int bothInsideThenOriginal(lua_State* L) {
    checkAddOnPathInside(L, 1);
    checkAddOnPathInside(L, 2);
    return callSwappedOriginal(L);
}

// io.input and io.output: a file name is checked, a file handle passes; io.input() would hand
// out the server's standard input.
int switchAddOnFile(lua_State* L) {
    if (lua_type(L, 1) == LUA_TSTRING)
        checkAddOnFile(L, 1);
    else if (lua_isnoneornil(L, 1) && lua_toboolean(L, lua_upvalueindex(3)))
        return refuseToAddOn(L);
    return callSwappedOriginal(L);
}

// [-1, +1] Gives the chunk on top the add-ons' globals (its first upvalue is its _ENV).
void encloseTopChunk(lua_State* L) {
    if (lua_type(L, -1) != LUA_TFUNCTION)
        return;
    pushSandboxRegistry(L, globalsKey);
    if (!lua_setupvalue(L, -2, 1))
        lua_pop(L, 1);
}

// load(chunk[, name[, mode[, env]]]) and loadfile(name[, mode[, env]]) through the library's
// text-only versions (upvalue 1), with the add-ons' globals unless an env is given.
int loadWithAddOnGlobals(lua_State* L, int envArgument) {
    if (lua_gettop(L) < envArgument) {
        lua_settop(L, envArgument - 1);
        pushSandboxRegistry(L, globalsKey);
    }
    return callSwappedOriginal(L);
}

int addOnLoad(lua_State* L) { return loadWithAddOnGlobals(L, 4); }

int addOnLoadfile(lua_State* L) {
    checkAddOnFile(L, 1);
    return loadWithAddOnGlobals(L, 3);
}

int addOnDofile(lua_State* L) {
    checkAddOnFile(L, 1);
    lua_settop(L, 1);
    if (BoundedLibrary::loadTextFile(L, lua_tostring(L, 1)) != LUA_OK)
        return lua_error(L);
    encloseTopChunk(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
}

// [-0, +1] The first regular file inside the game folder that the templates of `path` give for
// the name, or nil and the list of files tried.
bool searchAddOnPath(lua_State* L, std::string name, std::string const& path, std::string const& separator,
                     std::string const& replacement) {
    if (!separator.empty())
        for (size_t at = name.find(separator); at != std::string::npos;
             at = name.find(separator, at + replacement.size()))
            name.replace(at, separator.size(), replacement);
    std::string tried;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(';', start);
        if (end == std::string::npos)
            end = path.size();
        std::string candidate = path.substr(start, end - start);
        start = end + 1;
        if (candidate.empty())
            continue;
        for (size_t at = candidate.find('?'); at != std::string::npos; at = candidate.find('?', at + name.size()))
            candidate.replace(at, 1, name);
        struct stat status {};
        if (isPathInsideGameFolder(candidate) && ::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            lua_pushlstring(L, candidate.data(), candidate.size());
            return true;
        }
        tried += "\n\tno file '" + candidate + "'";
    }
    lua_pushlstring(L, tried.data(), tried.size());
    return false;
}

// package.searchpath(name, path[, sep[, rep]])
int addOnSearchpath(lua_State* L) {
    std::string const name = luaL_checkstring(L, 1);
    std::string const path = luaL_checkstring(L, 2);
    std::string const separator = luaL_optstring(L, 3, ".");
    std::string const replacement = luaL_optstring(L, 4, "/");
    if (searchAddOnPath(L, name, path, separator, replacement))
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// require(name): what is loaded already, package.preload, or a Lua file on package.path loaded
// as text with the add-ons' globals. Upvalue 1 is the add-ons' package table.
int addOnRequire(lua_State* L) {
    std::string const name = luaL_checkstring(L, 1);
    lua_settop(L, 1);
    lua_getfield(L, lua_upvalueindex(1), "loaded");
    if (lua_type(L, 2) == LUA_TTABLE && lua_getfield(L, 2, name.c_str()) != LUA_TNIL && lua_toboolean(L, -1))
        return 1;
    lua_settop(L, 1);
    std::string loader = ":preload:";
    if (lua_getfield(L, lua_upvalueindex(1), "preload") == LUA_TTABLE &&
        lua_getfield(L, -1, name.c_str()) == LUA_TFUNCTION) {
        lua_replace(L, 2);
    } else {
        lua_settop(L, 1);
        lua_getfield(L, lua_upvalueindex(1), "path");
        char const* path = lua_tostring(L, -1);
        if (!path)
            return luaL_error(L, "'package.path' must be a string");
        if (!searchAddOnPath(L, name, path, ".", "/"))
            return luaL_error(L, "module '%s' not found:\n\tno field package.preload['%s']%s", name.c_str(),
                              name.c_str(), lua_tostring(L, -1));
        loader = lua_tostring(L, -1);
        lua_settop(L, 1);
        if (BoundedLibrary::loadTextFile(L, loader.c_str()) != LUA_OK)
            return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", name.c_str(), loader.c_str(),
                              lua_tostring(L, -1));
        encloseTopChunk(L);
    }
    lua_pushvalue(L, 1);
    lua_pushlstring(L, loader.data(), loader.size());
    lua_call(L, 2, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    if (!lua_isnil(L, -2))
        lua_pushvalue(L, -2);
    else if (lua_getfield(L, -1, name.c_str()) == LUA_TNIL) {
        lua_pop(L, 1);
        lua_pushboolean(L, 1);
    }
    lua_setfield(L, -2, name.c_str());
    lua_getfield(L, -1, name.c_str());
    swapTopForAddOns(L);
    lua_pushlstring(L, loader.data(), loader.size());
    return 2;
}

struct SandboxReplacement {
    char const* name;
    lua_CFunction function; // null: left out of the add-ons' version
    bool flag = false;      // the closure's third upvalue
};

// [-0, +0] swaps[value at `from`] = value at `to`.
void recordSandboxSwap(lua_State* L, int swaps, int from, int to) {
    from = lua_absindex(L, from);
    to = lua_absindex(L, to);
    lua_pushvalue(L, from);
    lua_pushvalue(L, to);
    lua_rawset(L, swaps);
}

// [-1, +0] table[name] = the value on top, without the view's way through to the shared table.
void rawSetSandboxField(lua_State* L, int table, char const* name) {
    table = lua_absindex(L, table);
    lua_pushstring(L, name);
    lua_insert(L, -2);
    lua_rawset(L, table);
}

// [-0, +1] The add-ons' version of the shared library `library`: a copy with the replacements,
// each a closure of the original, its full name and its flag. Every replaced original is
// recorded as swapped for its replacement (false for one left out), and the library for the copy.
void pushSandboxLibrary(lua_State* L, int swaps, char const* library,
                        std::initializer_list<SandboxReplacement> replacements) {
    lua_getglobal(L, library);
    int const original = lua_gettop(L);
    lua_newtable(L);
    int const copy = lua_gettop(L);
    if (lua_type(L, original) == LUA_TTABLE) {
        lua_pushnil(L);
        while (lua_next(L, original)) {
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_rawset(L, copy);
        }
    }
    for (SandboxReplacement const& replacement : replacements) {
        lua_getfield(L, original, replacement.name);
        if (replacement.function) {
            lua_pushvalue(L, -1);
            lua_pushfstring(L, "%s.%s", library, replacement.name);
            lua_pushboolean(L, replacement.flag);
            lua_pushcclosure(L, replacement.function, 3);
        } else {
            lua_pushboolean(L, 0);
        }
        if (!lua_isnil(L, -2))
            recordSandboxSwap(L, swaps, -2, -1);
        if (!replacement.function) {
            lua_pop(L, 1);
            lua_pushnil(L);
        }
        lua_setfield(L, copy, replacement.name);
        lua_pop(L, 1);
    }
    recordSandboxSwap(L, swaps, original, copy);
    lua_remove(L, original);
}

} // namespace

void AddOnSandbox::install(lua_State* L) {
    int const top = lua_gettop(L);
    lua_newtable(L);
    int const swaps = lua_gettop(L);
    lua_pushvalue(L, swaps);
    lua_setfield(L, LUA_REGISTRYINDEX, swapsKey);

    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    int const shared = lua_gettop(L);
    pushSandboxView(L, shared);
    int const view = lua_gettop(L);
    lua_pushvalue(L, view);
    lua_setfield(L, LUA_REGISTRYINDEX, globalsKey);
    recordSandboxSwap(L, swaps, shared, view);
    lua_pushvalue(L, view);
    rawSetSandboxField(L, view, "_G");

    pushSandboxLibrary(L, swaps, "os",
                       {{"execute", refuseToAddOn},
                        {"exit", refuseToAddOn},
                        {"remove", insideThenOriginal},
                        {"rename", bothInsideThenOriginal}});
    rawSetSandboxField(L, view, "os");
    pushSandboxLibrary(L, swaps, "io",
                       {{"popen", refuseToAddOn},
                        {"read", refuseToAddOn},
                        {"open", fileThenOriginal},
                        {"lines", fileThenOriginal},
                        {"input", switchAddOnFile, true},
                        {"output", switchAddOnFile, false},
                        {"stdin", nullptr}});
    rawSetSandboxField(L, view, "io");
    pushSandboxLibrary(L, swaps, "package",
                       {{"loadlib", refuseToAddOn}, {"searchpath", addOnSearchpath}, {"searchers", nullptr}});
    int const package = lua_gettop(L);

    // package.loaded: the add-ons' libraries and globals under their names, the rest shared.
    lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    int const loaded = lua_gettop(L);
    pushSandboxView(L, loaded);
    int const loadedView = lua_gettop(L);
    recordSandboxSwap(L, swaps, loaded, loadedView);
    for (char const* name : {"os", "io", "_G"}) {
        lua_pushstring(L, name);
        lua_rawget(L, view);
        rawSetSandboxField(L, loadedView, name);
    }
    lua_pushvalue(L, package);
    rawSetSandboxField(L, loadedView, "package");
    lua_pushvalue(L, loadedView);
    lua_setfield(L, package, "loaded");
    lua_settop(L, package);

    lua_getglobal(L, "require");
    lua_pushvalue(L, package);
    lua_pushcclosure(L, addOnRequire, 1);
    recordSandboxSwap(L, swaps, -2, -1);
    rawSetSandboxField(L, view, "require");
    lua_settop(L, package);
    rawSetSandboxField(L, view, "package");

    for (auto [name, function] : {std::pair<char const*, lua_CFunction>{"load", addOnLoad},
                                  {"loadfile", addOnLoadfile},
                                  {"dofile", addOnDofile}}) {
        lua_getglobal(L, name);
        lua_pushvalue(L, -1);
        lua_pushcclosure(L, function, 1);
        recordSandboxSwap(L, swaps, -2, -1);
        rawSetSandboxField(L, view, name);
        lua_pop(L, 1);
    }
    lua_settop(L, top);
}

std::vector<std::string> AddOnSandbox::namesIn(std::string const& text) {
    std::vector<std::string> names;
    std::string name;
    for (char c : text + ",") {
        if (c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!name.empty())
                names.push_back(std::move(name));
            name.clear();
        } else {
            name += c;
        }
    }
    return names;
}

void AddOnSandbox::trust(lua_State* L, std::string const& names) {
    lua_newtable(L);
    for (std::string const& name : namesIn(names)) {
        lua_pushboolean(L, 1);
        lua_setfield(L, -2, name.c_str());
    }
    lua_setfield(L, LUA_REGISTRYINDEX, trustedKey);
}

bool AddOnSandbox::trusted(lua_State* L, std::string const& name) {
    bool yes = false;
    if (lua_getfield(L, LUA_REGISTRYINDEX, trustedKey) == LUA_TTABLE) {
        lua_pushlstring(L, name.data(), name.size());
        yes = lua_rawget(L, -2) == LUA_TBOOLEAN && lua_toboolean(L, -1);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return yes;
}

void AddOnSandbox::enclose(lua_State* L) { encloseTopChunk(L); }

} // namespace qvl::lua
