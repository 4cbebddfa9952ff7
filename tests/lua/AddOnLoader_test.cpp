// Loading add-ons into the server's Lua state: the order of a server's start, requireAddOn,
// getAddOns and the refusal of precompiled entry scripts.
#include "lua/AddOnLoader.h"

#include <filesystem>

#include "bricks/PrintTypes.h"
#include "content/AddOnTestSupport.h"
#include "lua/ScriptTestSupport.h"

namespace qvl::lua {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

class AddOnLoading : public test::ScriptFixture {
protected:
    void addOn(std::string const& name, std::string const& script, char const* file = "server.lua") {
        qvl::test::writeFile(content::addOnFolder(name) + "/" + file, script);
    }
    content::test::GameFolder game;
};

// What a dedicated server's start does with the add-on folder, in process: the catalogues' scan
// (unpacking, the list, requirements) and then every add-on that is on, in list order. A second
// start finds everything in place and leaves the list file alone.
TEST_F(AddOnLoading, ServerStart) {
    qvl::test::writeFile(content::addOnsList, content::test::listHeader + "Beta false\n");
    addOn("Alpha", "-- requireAddOn('Zeta')\n"
                   "alphaSaw = requireAddOn('Beta')\n"
                   "info(table.concat(getAddOns(), \",\"))\n");
    addOn("Beta", "betaRuns = (betaRuns or 0) + 1\n");
    content::test::makeZip("Add-ons/Gamma.zip", {{"server.lua", "gammaRan = true\n"}});

    // As in the server's construction: the print catalogue's load runs the scan, then the add-ons.
    bricks::PrintTypes prints;
    prints.load("Assets/brick/prints", "Add-ons");
    loadAddOns(L());
    EXPECT_EQ(log.texts('i'),
              (Names{"Unpacked the add-on Gamma out of Gamma.zip", "New add-on Alpha, enabled in Add-ons/list.txt",
                     "New add-on Gamma, enabled in Add-ons/list.txt",
                     "Turned on Beta in Add-ons/list.txt, which Alpha needs", "No prints folder at Assets/brick/prints",
                     "Loading add-on Beta", "Loading add-on Alpha", "Beta,Alpha,Gamma", "Loading add-on Gamma"}));
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    EXPECT_FALSE(log.contains("Zeta"));
    EXPECT_EQ(eval("alphaSaw"), "true");
    EXPECT_EQ(eval("betaRuns"), "1");
    EXPECT_EQ(eval("gammaRan"), "true");
    std::string const list = content::test::listHeader + "Beta true\nAlpha true\nGamma true\n";
    EXPECT_EQ(qvl::test::readFile(content::addOnsList), list);
    EXPECT_FALSE(fs::exists("Add-ons/Gamma.zip"));

    // The second start: a new process and a new server.
    auto const written = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(content::addOnsList, written);
    content::resetAddOnsForTesting();
    log.clear();
    ScriptHost second;
    loadAddOns(second.state());
    EXPECT_EQ(log.texts('i'),
              (Names{"Loading add-on Beta", "Loading add-on Alpha", "Beta,Alpha,Gamma", "Loading add-on Gamma"}));
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    EXPECT_EQ(qvl::test::readFile(content::addOnsList), list);
    EXPECT_EQ(fs::last_write_time(content::addOnsList), written);
}

// Lua does not verify precompiled chunks, so an entry script that is one is refused, and the
// add-ons after it still load.
TEST_F(AddOnLoading, PrecompiledEntryScriptIsRefused) {
    // Made by a separate, plain Lua state: string.dump of a chunk that would mark that it ran.
    std::string bytecode;
    {
        lua_State* maker = luaL_newstate();
        luaL_openlibs(maker);
        ASSERT_EQ(luaL_dostring(maker, "return string.dump(load('precompiledRan = true'))"), LUA_OK);
        size_t length = 0;
        char const* bytes = lua_tolstring(maker, -1, &length);
        bytecode.assign(bytes, length);
        lua_close(maker);
    }
    ASSERT_EQ(bytecode.substr(0, 4), "\x1bLua");
    addOn("Alpha", bytecode);
    addOn("Beta", "betaRan = true");
    loadAddOns(L());
    Names errors = log.errors();
    ASSERT_EQ(errors.size(), 1u) << log.dump();
    EXPECT_EQ(errors[0].rfind("Error loading Add-ons/Alpha/server.lua: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("binary"), std::string::npos) << errors[0];
    EXPECT_EQ(eval("precompiledRan"), "nil");
    EXPECT_EQ(eval("betaRan"), "true");
    // Marked all the same: asking for it again does not try again.
    log.clear();
    run("again = requireAddOn('Alpha')");
    EXPECT_EQ(eval("again"), "true");
    EXPECT_TRUE(log.lines.empty()) << log.dump();
}

TEST_F(AddOnLoading, FailingScriptsAreLoggedAndTheRestLoad) {
    addOn("A_Syntax", "this is not lua");
    addOn("B_Raises", "local t = nil\nt.x = 1");
    addOn("C_RaisesTable", "assert(false, {})");
    addOn("D_Fine", "fineRan = true");
    loadAddOns(L());
    Names errors = log.errors();
    ASSERT_EQ(errors.size(), 3u) << log.dump();
    EXPECT_EQ(errors[0].rfind("Error loading Add-ons/A_Syntax/server.lua: Add-ons/A_Syntax/server.lua:1: ", 0), 0u)
        << errors[0];
    EXPECT_EQ(errors[1].rfind("Error loading Add-ons/B_Raises/server.lua: Add-ons/B_Raises/server.lua:2: ", 0), 0u)
        << errors[1];
    EXPECT_EQ(errors[2], "Error loading Add-ons/C_RaisesTable/server.lua: (error object is a table value)");
    EXPECT_EQ(eval("fineRan"), "true");
    EXPECT_EQ(lua_gettop(L()), 0);
    log.clear();
    run("syntaxAgain = requireAddOn('A_Syntax')");
    EXPECT_EQ(eval("syntaxAgain"), "true");
    EXPECT_FALSE(log.contains("Loading"));
}

TEST_F(AddOnLoading, RequireAddOn) {
    addOn("Cars", "carsRuns = (carsRuns or 0) + 1");
    addOn("Blockland", "", "server.cs");
    addOn("5", "fiveRan = true");
    qvl::test::writeFile("Add-ons/list.txt", "Cars false\n");
    struct Case {
        char const* call;
        char const* result;
        Names errors;
    };
    Case const cases[] = {
        {"requireAddOn('Cars')", "true", {}},
        {"requireAddOn('Cars')", "true", {}}, // ran once, although the list has it off
        {"requireAddOn()", "false", {"Expected 1 string argument, an add-on name"}},
        {"requireAddOn({})", "false", {"Expected 1 string argument, an add-on name"}},
        {"requireAddOn('Cars', 'Cars')", "false", {"Expected 1 string argument, an add-on name"}},
        {"requireAddOn(5)", "true", {}},
        {"requireAddOn('cars')", "false", {"No add-on called cars in the Add-ons folder"}},
        {"requireAddOn('a/b')", "false", {"\"a/b\" isn't an add-on name"}},
        {"requireAddOn('Cars\\0x')", "false", {std::string("\"Cars") + '\0' + "x\" isn't an add-on name"}},
        {"requireAddOn('Blockland')", "false", {"The add-on Blockland has no server.lua to run"}},
        {"requireAddOn('Missing')", "false", {"No add-on called Missing in the Add-ons folder"}},
    };
    for (Case const& c : cases) {
        log.clear();
        run(std::string("result = ") + c.call);
        EXPECT_EQ(eval("result"), c.result) << c.call;
        EXPECT_EQ(log.errors(), c.errors) << c.call;
    }
    EXPECT_EQ(eval("carsRuns"), "1");
    EXPECT_EQ(eval("fiveRan"), "true");
    // The loaded-add-ons table lives in the registry, out of the scripts' reach.
    EXPECT_EQ(eval("QVL_loadedAddOns"), "nil");
    // A new server starts with nothing loaded.
    ScriptHost second;
    ASSERT_TRUE(second.runString("requireAddOn('Cars')"));
    EXPECT_EQ(eval("carsRuns"), "1");
    lua_getglobal(second.state(), "carsRuns");
    EXPECT_EQ(lua_tointeger(second.state(), -1), 1);
}

TEST_F(AddOnLoading, RequirementCycles) {
    addOn("A", "order = (order or '') .. 'A1' requireAddOn('B') order = order .. 'A2'");
    addOn("B", "order = order .. 'B' bSawA = requireAddOn('A') order = order .. 'B2'");
    qvl::test::writeFile("Add-ons/list.txt", "A true\nB false\n");
    loadAddOns(L());
    EXPECT_EQ(eval("order"), "A1BB2A2");
    EXPECT_EQ(eval("bSawA"), "true");
    EXPECT_EQ(log.count("Loading add-on A"), 1);
    EXPECT_EQ(log.count("Loading add-on B"), 1);
}

TEST_F(AddOnLoading, GetAddOns) {
    addOn("Alpha", "");
    addOn("Beta", "");
    addOn("Gamma", "", "server.cs");
    qvl::test::writeFile("Add-ons/Hills/terrain.png", "");
    qvl::test::writeFile("Add-ons/Bad:Name/x.blb", "");
    qvl::test::writeFile("Add-ons/loose.txt", "");
    qvl::test::writeFile("Add-ons/list.txt", "Alpha true\nBeta false\nGamma true\n");
    run("names = table.concat(getAddOns(), ',')");
    EXPECT_EQ(eval("names"), "Alpha,Gamma,Hills");
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    log.clear();
    run("withArguments = table.concat(getAddOns(1, 2), ',')");
    EXPECT_EQ(eval("withArguments"), "Alpha,Gamma,Hills");
    EXPECT_EQ(log.errors(), Names{"Expected no arguments"});
}

} // namespace
} // namespace qvl::lua
