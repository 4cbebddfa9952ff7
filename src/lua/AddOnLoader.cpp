// Running add-ons in the server's Lua state; see AddOnLoader.h.
#include "lua/AddOnLoader.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include <lua.hpp>

#include "content/AddOns.h"
#include "core/Logger.h"
#include "lua/AddOnSandbox.h"
#include "lua/LuaArguments.h"
#include "lua/NamedFunctions.h"
#include "lua/ScriptLimits.h"

namespace qvl::lua {

namespace fs = std::filesystem;

namespace {

// [-0, +1, m] Pushes the table of started add-ons, made and kept in the registry on first use.
void pushLoadedAddOns(lua_State* state) {
    if (lua_getfield(state, LUA_REGISTRYINDEX, loadedAddOnsKey) == LUA_TTABLE)
        return;
    lua_pop(state, 1);
    lua_newtable(state);
    lua_pushvalue(state, -1);
    lua_setfield(state, LUA_REGISTRYINDEX, loadedAddOnsKey);
}

// requireAddOn(name): starts the add-on unless it was started before; true when it was, or now
// ran without error. A number is taken as its text.
int LUA_requireAddOn(lua_State* state) {
    LogScope scope("LUA_requireAddOn");
    int type = lua_type(state, 1);
    if (lua_gettop(state) != 1 || (type != LUA_TSTRING && type != LUA_TNUMBER)) {
        error("Expected 1 string argument, an add-on name");
        lua_settop(state, 0);
        lua_pushboolean(state, 0);
        return 1;
    }
    // The whole string: a name with a zero byte in it is refused by the name rule, never cut short.
    size_t length = 0;
    char const* bytes = lua_tolstring(state, 1, &length);
    std::string name(bytes, length);
    lua_settop(state, 0);
    bool loaded = loadOneAddOn(state, name);
    lua_settop(state, 0);
    lua_pushboolean(state, loaded);
    return 1;
}

// getAddOns(): the names of the add-ons that count as on: the list's, in list order, then the
// folders the list does not hold (brick, print and terrain folders), in byte order.
int LUA_getAddOns(lua_State* state) {
    LogScope scope("LUA_getAddOns");
    if (lua_gettop(state) != 0) {
        error("Expected no arguments");
        lua_settop(state, 0);
    }
    content::installAddOns();
    std::vector<std::string> names;
    std::set<std::string> listed;
    for (content::AddOnSetting const& setting : content::getAddOnSettings()) {
        listed.insert(setting.name);
        if (setting.enabled)
            names.push_back(setting.name);
    }
    std::vector<std::string> unlisted;
    std::error_code problem;
    for (fs::directory_iterator it(content::addOnsFolder, problem), end; !problem && it != end; it.increment(problem)) {
        std::error_code statusProblem;
        std::string name = it->path().filename().string();
        if (content::isAddOnFolderName(name) && !listed.count(name) && it->is_directory(statusProblem))
            unlisted.push_back(std::move(name));
    }
    std::sort(unlisted.begin(), unlisted.end());
    names.insert(names.end(), unlisted.begin(), unlisted.end());

    lua_createtable(state, static_cast<int>(std::min<size_t>(names.size(), 1 << 20)), 0);
    for (size_t i = 0; i < names.size(); i++) {
        lua_pushlstring(state, names[i].data(), names[i].size());
        lua_rawseti(state, -2, static_cast<lua_Integer>(i + 1));
    }
    return 1;
}

} // namespace

void registerAddOnFunctions(lua_State* state) {
    static luaL_Reg const functions[] = {
        {"requireAddOn", LUA_requireAddOn},
        {"getAddOns", LUA_getAddOns},
        {nullptr, nullptr},
    };
    registerGlobals(state, functions);
}

bool loadOneAddOn(lua_State* state, std::string const& name) {
    LogScope scope("loadAddOn");
    int const top = lua_gettop(state);
    pushLoadedAddOns(state);
    lua_pushlstring(state, name.data(), name.size());
    bool const started = lua_rawget(state, -2) != LUA_TNIL && lua_toboolean(state, -1);
    lua_pop(state, 1);
    if (started) {
        lua_settop(state, top);
        return true;
    }
    if (!content::isAddOnFolderName(name)) {
        error("\"" + name + "\" isn't an add-on name");
        lua_settop(state, top);
        return false;
    }
    std::error_code problem;
    if (!fs::is_directory(content::addOnFolder(name), problem)) {
        error("No add-on called " + name + " in the " + content::addOnsFolder + " folder");
        lua_settop(state, top);
        return false;
    }
    if (!content::hasEntryScript(name)) {
        error("The add-on " + name + " has no " + content::entryScript + " to run");
        lua_settop(state, top);
        return false;
    }
    // Marked before it runs: a requirement cycle ends here, and a script that fails is not retried.
    lua_pushlstring(state, name.data(), name.size());
    lua_pushboolean(state, 1);
    lua_rawset(state, -3);
    lua_settop(state, top);

    info("Loading add-on " + name);
    // Out before the script runs: whoever watches the log sees which add-on a stall is in.
    Logger::flush();
    std::string const path = content::addOnFolder(name) + "/" + content::entryScript;
    // Text only: Lua does not verify precompiled chunks, and a crafted one can corrupt the state.
    int const loaded = luaL_loadfilex(state, path.c_str(), "t");
    server::FunctionNamer namer;
    if (loaded == LUA_OK && !AddOnSandbox::trusted(state, name)) {
        AddOnSandbox::enclose(state);
        namer = {true, name};
    }
    NamedFunctions::RunningFor runningFor(namer);
    if (loaded != LUA_OK || limitedPcall(state, 0, 0, ScriptLimits::Kind::load) != LUA_OK) {
        error("Error loading " + path + ": " + errorValueText(state, -1));
        lua_settop(state, top);
        return false;
    }
    lua_settop(state, top);
    return true;
}

void loadAddOns(lua_State* state) {
    LogScope scope("loadAddOns");
    content::installAddOns();
    // A copy: a script that installs or switches add-ons while it runs must not move the loop.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    std::vector<content::AddOnSetting> const settings = content::getAddOnSettings();
    for (content::AddOnSetting const& setting : settings) {
        if (setting.enabled && content::hasEntryScript(setting.name))
            loadOneAddOn(state, setting.name);
    }
}

} // namespace qvl::lua
