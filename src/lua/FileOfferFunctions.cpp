#include "lua/FileOfferFunctions.h"

#include <filesystem>
#include <set>
#include <string>

#include <lua.hpp>

#include "content/ContentFile.h"
#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "lua/HostedServer.h"
#include "lua/LuaArguments.h"
#include "server/ServerFileOffers.h"
#include "server/ServerProgramData.h"

namespace qvl::lua {

namespace {

namespace fs = std::filesystem;

// [-0, +0, -] The whole bytes of a string or number argument: a zero byte stays in the path, so
// that the offer refuses it instead of opening a shorter one.
std::string wholeText(lua_State* state, int index) {
    size_t length = 0;
    char const* bytes = lua_tolstring(state, index, &length);
    return std::string(bytes, length);
}

void logRefusal(std::string const& path, std::string const& reason) {
    error("Can't offer " + escapeForLog(path) + " to clients: " + reason);
}

// [-0, +0, -] The extensions of the table at `index`, lower-cased, each with its leading dot.
// Keys are ignored, as are values that are neither strings nor numbers.
std::set<std::string> readExtensions(lua_State* state, int index) {
    std::set<std::string> extensions;
    lua_pushnil(state);
    while (lua_next(state, index) != 0) {
        int type = lua_type(state, -1);
        if (type == LUA_TSTRING || type == LUA_TNUMBER) {
            // A copy, since turning a number into text changes the value in place.
            lua_pushvalue(state, -1);
            std::string extension = lowercase(wholeText(state, -1), false);
            lua_pop(state, 1);
            if (extension.empty() || extension[0] != '.')
                extension.insert(extension.begin(), '.');
            extensions.insert(extension);
        }
        lua_pop(state, 1);
    }
    return extensions;
}

// The extension of a file name from its last dot on, lower-cased; empty without a dot.
std::string extensionOf(std::string const& name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : lowercase(name.substr(dot), false);
}

// Offers every content file below `folder`, the script's own spelling of it; the count offered.
int offerFolder(lua_State* state, std::string const& folder, std::set<std::string> const& extensions) {
    std::string base = folder;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    std::error_code problem;
    // An unreadable subfolder is skipped; any other failure ends the walk with what it found.
    fs::recursive_directory_iterator entry(folder, fs::directory_options::skip_permission_denied, problem);
    int offered = 0;
    for (; !problem && entry != fs::recursive_directory_iterator(); entry.increment(problem)) {
        std::error_code ignored;
        std::string inside = entry->path().lexically_relative(folder).generic_string();
        std::string path = base.empty() ? inside : base + "/" + inside;
        // A walk of the whole game folder passes the settings and the logs by with one line
        // each, instead of one refusal per file in them.
        std::string reason;
        if (entry->is_directory(ignored) && !server::offerLocationAllowed(path, true, reason)) {
            logRefusal(path, reason);
            entry.disable_recursion_pending();
            continue;
        }
        if (!entry->is_regular_file(ignored))
            continue;
        std::string name = entry->path().filename().string();
        if (content::contentFileKind(name) == content::ContentFileKind::unknown)
            continue;
        if (!extensions.empty() && !extensions.count(extensionOf(name)))
            continue;
        if (server::addServerFile(serverData(state), path, reason))
            offered++;
        else
            logRefusal(path, reason);
    }
    return offered;
}

} // namespace

int LUA_addServerFile(lua_State* state) {
    LogScope scope("LUA_addServerFile");
    if (lua_gettop(state) != 1 || !lua_isstring(state, 1)) {
        refuse(state, "Expected 1 string argument, a file path");
        lua_pushboolean(state, false);
        return 1;
    }
    std::string path = wholeText(state, 1);
    lua_settop(state, 0);
    std::string reason;
    bool offered = server::addServerFile(serverData(state), path, reason);
    if (!offered)
        logRefusal(path, reason);
    lua_pushboolean(state, offered);
    return 1;
}

int LUA_addServerFolder(lua_State* state) {
    LogScope scope("LUA_addServerFolder");
    int count = lua_gettop(state);
    if (count < 1 || count > 2 || !lua_isstring(state, 1) || (count == 2 && !lua_istable(state, 2))) {
        refuse(state, "Expected a folder, and optionally a table of file extensions to keep to");
        lua_pushinteger(state, 0);
        return 1;
    }
    std::string folder = wholeText(state, 1);
    std::set<std::string> extensions;
    if (count == 2)
        extensions = readExtensions(state, 2);
    lua_settop(state, 0);
    int offered = 0;
    std::error_code problem;
    std::string reason;
    if (!server::offerLocationAllowed(folder, true, reason))
        logRefusal(folder, reason);
    else if (!fs::is_directory(folder, problem))
        logRefusal(folder, "no such folder");
    else
        offered = offerFolder(state, folder, extensions);
    lua_pushinteger(state, offered);
    return 1;
}

void registerFileOfferFunctions(lua_State* state) {
    static luaL_Reg const functions[] = {
        {"addServerFile", LUA_addServerFile},
        {"addServerFolder", LUA_addServerFolder},
        {nullptr, nullptr},
    };
    registerGlobals(state, functions);
}

} // namespace qvl::lua
