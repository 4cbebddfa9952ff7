#pragma once

#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace qvl::lua {

// What an add-on's code sees in place of the standard library's ways out of the game. Add-ons
// come from the add-on browser as well as from the host, yet share the one Lua state with the
// start script. The start script (the host's own) keeps the whole library; an add-on that the
// host does not name in "hosting/trustedaddons" runs with globals of its own (a table that reads
// through to the shared globals and writes to them) in which:
// - os.execute, os.exit, io.popen, package.loadlib and io.read (the server's standard input)
//   raise an error naming the setting, and require loads Lua files only;
// - io.open, io.lines, io.input, io.output, loadfile, dofile and require take only a regular file
//   (a named pipe or a device could hold the server for good), where the path lands with every
//   link in it followed: inside the game folder and outside Config/ (the settings, which name the
//   trusted add-ons); what writes (io.open in any mode but "r", io.output, os.remove, os.rename,
//   both names) lands inside the calling add-on's own folder, Add-ons/NAME/, the folder of the
//   file its code was loaded from; os.tmpname is refused;
// - load, loadfile, dofile and require give the chunks they load these globals too, and
//   package.loaded, _G and any shared global that holds one of the library's own functions or
//   tables give the add-on's versions, so the originals are out of its reach;
// - the string, table, math, utf8 and coroutine libraries are copies of their own, so what an
//   add-on changes in them never runs in the start script's code, and getmetatable hides the
//   strings' metatable (whose __index is the host's string library);
// - a shared global holding a C function (the library's or the server's) is not replaced, unless
//   an add-on put it there, so that the host's code never calls an add-on's version by its name;
// - what load makes, with any globals, is named for the add-on, and the threads coroutine.create
//   and coroutine.wrap make are recorded for it, so its code is known wherever it runs.
// The add-on's globals are one table for every untrusted add-on. What an add-on calls of the
// start script's own functions runs as the host wrote it.
class AddOnSandbox {
public:
    // Builds the add-ons' globals. After the standard library and the host's globals are set.
    static void install(lua_State* state);
    // The add-ons the host trusts with the whole library, from the setting's text: names
    // separated by commas or blanks.
    static void trust(lua_State* state, std::string const& names);
    static bool trusted(lua_State* state, std::string const& name);
    // [-0, +0] Gives the loaded chunk on top of the stack the add-ons' globals.
    static void enclose(lua_State* state);
    // What a chunk's source tells of the add-on it is from: a file in an add-on's folder
    // ("@Add-ons/NAME/..."; trusted or not), or a chunk an untrusted add-on's load made
    // ("=Add-ons/NAME: ..." or, loaded with no add-on's code on the stack, "=Add-ons: ...").
    // `addOn` takes NAME when it is an add-on folder's name.
    enum class Source { none, addOnFile, loadedByAddOn };
    static Source sourceOf(std::string_view source, std::string& addOn);
    // [-0, +0] Whether the running thread was made by an untrusted add-on's coroutine.create
    // or coroutine.wrap; `addOn` takes the add-on whose code made it, if known.
    static bool threadOfAddOn(lua_State* state, std::string& addOn);
    // [-0, +1] The add-ons' globals; false (nil pushed) before `install`.
    static bool pushGlobals(lua_State* state);
    // [-0, +0] Where an add-on reads the value at `original` from the shared globals, it finds
    // the value at `replacement` instead.
    static void giveAddOns(lua_State* state, int original, int replacement);
    // Whether an add-on may have the server call the value at `index`, found in its globals: not
    // the loaders (load, loadfile, dofile, require), which would run code the add-on names, nor
    // what stands in for what the add-ons are not given, nor an original the add-ons have a
    // version of.
    static bool givenToAddOns(lua_State* state, int index);

    static std::vector<std::string> namesIn(std::string const& text);
};

} // namespace qvl::lua
