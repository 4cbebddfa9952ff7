#include "lua/AddOnSandbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

#include <lua.hpp>

#include "content/AddOns.h"
#include "core/FileFunctions.h"
#include "lua/BoundedLibrary.h"
#include "lua/LuaArguments.h"

namespace qvl::lua {

namespace {

constexpr char const* globalsKey = "QVL_addOnGlobals";
constexpr char const* swapsKey = "QVL_addOnSwaps";
constexpr char const* trustedKey = "QVL_trustedAddOns";
constexpr char const* threadsKey = "QVL_addOnThreads";
constexpr char const* trustSetting = "hosting/trustedaddons";
constexpr char const* configFolder = "Config";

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

// __newindex of a view (view, key, value): sets the shared table's (upvalue 1) field, unless it
// holds a C function that no add-on put there (upvalue 2 records, by key, what add-ons wrote): the
// library's and the server's own functions, which the host's code calls by name, stay the host's.
int writeThroughView(lua_State* L) {
    lua_settop(L, 3);
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    if (lua_iscfunction(L, -1)) {
        lua_pushvalue(L, 2);
        lua_rawget(L, lua_upvalueindex(2));
        if (!lua_rawequal(L, -1, -2)) {
            lua_pushvalue(L, 2);
            return luaL_error(L, "add-ons may not replace the server's own %s", luaL_tolstring(L, -1, nullptr));
        }
    }
    lua_settop(L, 3);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_rawset(L, lua_upvalueindex(2));
    lua_settable(L, lua_upvalueindex(1));
    return 0;
}

// [-0, +1] A table that reads through to the table at `shared` (swapping what it finds) and
// writes to it (see writeThroughView); its metatable is hidden.
void pushSandboxView(lua_State* L, int shared) {
    shared = lua_absindex(L, shared);
    lua_newtable(L);
    lua_createtable(L, 0, 3);
    lua_pushvalue(L, shared);
    lua_pushcclosure(L, readThroughView, 1);
    lua_setfield(L, -2, "__index");
    lua_pushvalue(L, shared);
    pushWeakTable(L, "v");
    lua_pushcclosure(L, writeThroughView, 2);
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

enum class AddOnAccess { read, write };

// The add-on whose code makes the call: the nearest Lua function on the stack (C functions such
// as pcall only pass calls on) when its source names an add-on (AddOnSandbox::sourceOf). Empty
// for code of no add-on, which writes nothing.
std::string callingAddOn(lua_State* L) {
    lua_Debug frame;
    for (int level = 1; lua_getstack(L, level, &frame); level++) {
        if (!lua_getinfo(L, "S", &frame) || std::strcmp(frame.what, "C") == 0)
            continue;
        std::string addOn;
        AddOnSandbox::sourceOf(std::string_view(frame.source, frame.srclen), addOn);
        return addOn;
    }
    return {};
}

// `resolved` relative to `folder`, which holds it.
std::string relativeTo(std::string const& resolved, std::string const& folder) {
    if (resolved.size() == folder.size())
        return ".";
    return resolved.substr(folder.back() == '/' ? folder.size() : folder.size() + 1);
}

// Why the calling add-on may not have `path` for the access, or null when it may. Every link in
// the path is followed (the last one's only with `followLastLink`), so what counts is where the
// path lands: in the game folder (or the add-on's own folder, which the host may have linked
// from elsewhere) and not in Config/, which holds the settings and the add-ons the host trusts;
// a write lands inside the add-on's own folder. `usable` is then the resolved path to hand on:
// relative to the game folder, inside the add-on's own folder named through it, so that a file
// loaded from there keeps its add-on.
char const* addOnPathRefusal(lua_State* L, std::string const& path, AddOnAccess access, bool followLastLink,
                             std::string& usable) {
    std::string const resolved = isPathInsideGameFolder(path) ? resolvePath(path, followLastLink) : std::string();
    std::string const game = resolvePath(".");
    std::string const addOn = callingAddOn(L);
    std::string const own = addOn.empty() ? std::string() : resolvePath(content::addOnFolder(addOn));
    bool const inOwn = !resolved.empty() && !own.empty() && resolved != own && isPathWithin(resolved, own);
    if (resolved.empty() || game.empty() || !(isPathWithin(resolved, game) || inOwn))
        return "add-ons may only use paths inside the game folder";
    if (isPathWithin(resolved, resolvePath(configFolder)))
        return "add-ons may not use the Config folder";
    if (access == AddOnAccess::write && !inOwn)
        return "add-ons may only write inside their own folder in Add-ons/";
    usable = inOwn ? content::addOnFolder(addOn) + "/" + relativeTo(resolved, own) : relativeTo(resolved, game);
    return nullptr;
}

// The path at `arg` as addOnPathRefusal allows it, put in its place; an error when it does not.
std::string checkAddOnPath(lua_State* L, int arg, AddOnAccess access, bool followLastLink = true) {
    size_t length = 0;
    char const* bytes = luaL_checklstring(L, arg, &length);
    std::string usable;
    if (char const* why = addOnPathRefusal(L, std::string(bytes, length), access, followLastLink, usable))
        refuseAddOnPath(L, why);
    lua_pushlstring(L, usable.data(), usable.size());
    lua_replace(L, arg);
    return usable;
}

// A file an add-on opens must be a regular file, or not there yet: a named pipe or a device
// would hold the server until someone else writes to it.
std::string checkAddOnFile(lua_State* L, int arg, AddOnAccess access) {
    std::string usable = checkAddOnPath(L, arg, access);
    struct stat status {};
    if (::stat(usable.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        refuseAddOnPath(L, "add-ons may only open regular files");
    return usable;
}

// The close of a handle that openAddOnFile made, as the library's own.
int closeAddOnFile(lua_State* L) {
    auto* stream = static_cast<luaL_Stream*>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
    return luaL_fileresult(L, std::fclose(stream->f) == 0, nullptr);
}

// [-0, +1 or +3] io.open(path at `arg`, mode) for an add-on: the library's file handle, or what
// its failed open gives (nil, a message and an error number). The checked path is opened itself,
// without following a link that was put in place of its last part since, and without waiting
// for a named pipe put there since.
int openAddOnFile(lua_State* L, int arg, char const* mode) {
    size_t const plus = mode[0] != '\0' && mode[1] == '+' ? 1 : 0;
    bool const valid = mode[0] != '\0' && std::strchr("rwa", mode[0]) &&
                       std::strspn(mode + 1 + plus, "b") == std::strlen(mode + 1 + plus);
    luaL_argcheck(L, valid, arg + 1, "invalid mode");
    std::string const named = luaL_checkstring(L, arg);
    bool const writes = mode[0] != 'r' || plus;
    std::string const usable = checkAddOnFile(L, arg, writes ? AddOnAccess::write : AddOnAccess::read);
    int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (plus ? O_RDWR : writes ? O_WRONLY : O_RDONLY);
    if (mode[0] == 'w')
        flags |= O_CREAT | O_TRUNC;
    else if (mode[0] == 'a')
        flags |= O_CREAT | O_APPEND;
    auto* stream = static_cast<luaL_Stream*>(lua_newuserdatauv(L, sizeof(luaL_Stream), 0));
    stream->closef = nullptr; // not open yet, so never closed
    luaL_setmetatable(L, LUA_FILEHANDLE);
    int const descriptor = ::open(usable.c_str(), flags, 0666);
    if (descriptor < 0)
        return luaL_fileresult(L, 0, named.c_str());
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        refuseAddOnPath(L, "add-ons may only open regular files");
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    stream->f = ::fdopen(descriptor, mode);
    if (!stream->f) {
        int const failure = errno;
        ::close(descriptor);
        errno = failure;
        return luaL_fileresult(L, 0, named.c_str());
    }
    stream->closef = closeAddOnFile;
    return 1;
}

int addOnOpen(lua_State* L) { return openAddOnFile(L, 1, luaL_optstring(L, 2, "r")); }

int readableThenOriginal(lua_State* L) {
    checkAddOnFile(L, 1, AddOnAccess::read);
    return callSwappedOriginal(L);
}

// os.remove and os.rename act on the names themselves: a link is removed or moved, never what
// it leads to, so only the folders above the last part are followed.
int writableThenOriginal(lua_State* L) {
    checkAddOnPath(L, 1, AddOnAccess::write, false);
    return callSwappedOriginal(L);
}

int bothWritableThenOriginal(lua_State* L) {
    checkAddOnPath(L, 1, AddOnAccess::write, false);
    checkAddOnPath(L, 2, AddOnAccess::write, false);
    return callSwappedOriginal(L);
}

// io.input and io.output: a file name is opened as io.open opens it for reading ("r") or writing
// ("w", upvalue 3 false), and the library's own takes the handle; a handle passes; io.input()
// would hand out the server's standard input.
int switchAddOnFile(lua_State* L) {
    bool const input = lua_toboolean(L, lua_upvalueindex(3));
    if (lua_type(L, 1) == LUA_TSTRING) {
        lua_settop(L, 1);
        std::string const named = lua_tostring(L, 1);
        if (openAddOnFile(L, 1, input ? "r" : "w") != 1)
            return luaL_error(L, "cannot open file '%s' (%s)", named.c_str(),
                              std::strerror(static_cast<int>(lua_tointeger(L, -1))));
        lua_replace(L, 1);
    } else if (lua_isnoneornil(L, 1) && input) {
        return refuseToAddOn(L);
    }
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

// Every chunk is named "=Add-ons/NAME: name" after the add-on whose code loads it ("=Add-ons:
// name" when none is on the stack), whatever globals it is given, so that its functions are
// known for an add-on's wherever they run. A name of the add-on's own beginning with "@" would
// pass the chunk off as a file; it keeps the rest.
int addOnLoad(lua_State* L) {
    lua_settop(L, std::max(lua_gettop(L), 2));
    char const* given = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "(load)";
    if (given[0] == '@' || given[0] == '=')
        given++;
    std::string const addOn = callingAddOn(L);
    if (addOn.empty())
        lua_pushfstring(L, "=%s: %s", content::addOnsFolder, given);
    else
        lua_pushfstring(L, "=%s/%s: %s", content::addOnsFolder, addOn.c_str(), given);
    lua_replace(L, 2);
    return loadWithAddOnGlobals(L, 4);
}

// coroutine.create and coroutine.wrap: the thread made is recorded for the calling add-on, as a
// coroutine's stack holds none of the frames that resumed it.
int addOnCoroutine(lua_State* L) {
    std::string const addOn = callingAddOn(L);
    callSwappedOriginal(L);
    lua_settop(L, 1);
    pushSandboxRegistry(L, threadsKey);
    if (lua_type(L, 1) == LUA_TTHREAD)
        lua_pushvalue(L, 1);
    else if (!lua_getupvalue(L, 1, 1))
        lua_pushnil(L);
    if (lua_type(L, -1) == LUA_TTHREAD && lua_istable(L, 2)) {
        lua_pushlstring(L, addOn.data(), addOn.size());
        lua_rawset(L, 2);
    }
    lua_settop(L, 1);
    return 1;
}

// The file loads under its resolved name, so that a file reached through a link in an add-on's
// folder does not pass for that add-on's own.
int addOnLoadfile(lua_State* L) {
    checkAddOnFile(L, 1, AddOnAccess::read);
    return loadWithAddOnGlobals(L, 3);
}

int addOnDofile(lua_State* L) {
    checkAddOnFile(L, 1, AddOnAccess::read);
    lua_settop(L, 1);
    if (BoundedLibrary::loadTextFile(L, lua_tostring(L, 1)) != LUA_OK)
        return lua_error(L);
    encloseTopChunk(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
}

// [-0, +1] The first regular file that the templates of `path` give for the name and that the
// add-on may read (as resolved by addOnPathRefusal), or the list of files tried.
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
        std::string usable;
        if (!addOnPathRefusal(L, candidate, AddOnAccess::read, true, usable) && ::stat(usable.c_str(), &status) == 0 &&
            S_ISREG(status.st_mode)) {
            lua_pushlstring(L, usable.data(), usable.size());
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

// getmetatable(value): the strings' metatable is hidden, as the globals' is. Its __index is the
// host's string library, which the start script's method calls (s:upper()) go through; an add-on
// that changed it would run its code there. The add-on's own methods calls still find it.
int addOnGetmetatable(lua_State* L) {
    if (lua_type(L, 1) == LUA_TSTRING) {
        lua_pushboolean(L, 0);
        return 1;
    }
    return callSwappedOriginal(L);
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
                        {"tmpname", refuseToAddOn},
                        {"remove", writableThenOriginal},
                        {"rename", bothWritableThenOriginal}});
    rawSetSandboxField(L, view, "os");
    pushSandboxLibrary(L, swaps, "io",
                       {{"popen", refuseToAddOn},
                        {"read", refuseToAddOn},
                        {"open", addOnOpen},
                        {"lines", readableThenOriginal},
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

    // Libraries the start script's own code calls: an add-on changes only its copy of them.
    for (char const* library : {LUA_STRLIBNAME, LUA_TABLIBNAME, LUA_MATHLIBNAME, LUA_UTF8LIBNAME}) {
        pushSandboxLibrary(L, swaps, library, {});
        rawSetSandboxField(L, view, library);
    }
    pushSandboxLibrary(L, swaps, LUA_COLIBNAME, {{"create", addOnCoroutine}, {"wrap", addOnCoroutine}});
    rawSetSandboxField(L, view, LUA_COLIBNAME);
    // The add-ons' threads, forgotten with them.
    pushWeakTable(L, "k");
    lua_setfield(L, LUA_REGISTRYINDEX, threadsKey);

    // Each closure: the original, then its name for the messages of the path checks.
    for (auto [name, function] : {std::pair<char const*, lua_CFunction>{"load", addOnLoad},
                                  {"loadfile", addOnLoadfile},
                                  {"dofile", addOnDofile},
                                  {"getmetatable", addOnGetmetatable}}) {
        lua_getglobal(L, name);
        lua_pushvalue(L, -1);
        lua_pushstring(L, name); // what a refusal names
        lua_pushcclosure(L, function, 2);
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

AddOnSandbox::Source AddOnSandbox::sourceOf(std::string_view source, std::string& addOn) {
    addOn.clear();
    std::string_view const folder = content::addOnsFolder;
    if (source.size() <= folder.size() + 1 || source.substr(1, folder.size()) != folder)
        return Source::none;
    std::string_view rest = source.substr(folder.size() + 1);
    if (source[0] == '@' && rest[0] == '/') {
        rest.remove_prefix(1);
        size_t const end = rest.find('/');
        if (end == std::string_view::npos)
            return Source::none;
        addOn = rest.substr(0, end);
        if (content::isAddOnFolderName(addOn))
            return Source::addOnFile;
        addOn.clear();
        return Source::none;
    }
    if (source[0] != '=')
        return Source::none;
    if (rest.substr(0, 2) == ": ")
        return Source::loadedByAddOn;
    if (rest[0] != '/')
        return Source::none;
    rest.remove_prefix(1);
    size_t const end = rest.find(": ");
    if (end == std::string_view::npos)
        return Source::none;
    addOn = rest.substr(0, end);
    if (!content::isAddOnFolderName(addOn))
        addOn.clear();
    return Source::loadedByAddOn;
}

bool AddOnSandbox::threadOfAddOn(lua_State* L, std::string& addOn) {
    addOn.clear();
    bool found = false;
    if (lua_getfield(L, LUA_REGISTRYINDEX, threadsKey) == LUA_TTABLE) {
        lua_pushthread(L);
        if (lua_rawget(L, -2) == LUA_TSTRING) {
            found = true;
            addOn = lua_tostring(L, -1);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return found;
}

bool AddOnSandbox::pushGlobals(lua_State* L) {
    pushSandboxRegistry(L, globalsKey);
    return lua_istable(L, -1);
}

void AddOnSandbox::giveAddOns(lua_State* L, int original, int replacement) {
    original = lua_absindex(L, original);
    replacement = lua_absindex(L, replacement);
    pushSandboxRegistry(L, swapsKey);
    if (lua_istable(L, -1))
        recordSandboxSwap(L, lua_gettop(L), original, replacement);
    lua_pop(L, 1);
}

bool AddOnSandbox::givenToAddOns(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TNIL)
        return true;
    // The add-ons' own loaders and refusals.
    lua_CFunction const function = lua_tocfunction(L, index);
    for (lua_CFunction refused : {refuseToAddOn, addOnLoad, addOnLoadfile, addOnDofile, addOnRequire})
        if (function && function == refused)
            return false;
    // An original that the add-ons have a version of is not theirs.
    index = lua_absindex(L, index);
    pushSandboxRegistry(L, swapsKey);
    bool swapped = false;
    if (lua_istable(L, -1)) {
        lua_pushvalue(L, index);
        swapped = lua_rawget(L, -2) != LUA_TNIL;
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return !swapped;
}

} // namespace qvl::lua
