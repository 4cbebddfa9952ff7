// What the real dedicated server does with its add-on folder as it starts: unpacking, the list,
// requirements, the loading order, real and hostile archives, a precompiled entry script.
#include <algorithm>
#include <filesystem>

#include <lua.hpp>

#include "content/AddOnTestSupport.h"
#include "server/DedicatedServerTestSupport.h"

namespace qvl::lua {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// The bytes of an archive made by the zip tool from `files`.
std::string zipBytes(std::map<std::string, std::string> const& files) {
    qvl::test::TempDir scratch;
    content::test::makeZip(scratch / "made.zip", files);
    return qvl::test::readFile(scratch / "made.zip");
}

// The lines of the log, in order, that are one of `wanted`.
Names linesAmong(std::vector<std::string> const& log, Names const& wanted) {
    Names found;
    for (std::string const& line : log)
        for (std::string const& text : wanted)
            if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0)
                found.push_back(text);
    return found;
}

void expectStopped(qvl::test::ServerEnd const& end) { EXPECT_EQ(end.process.exitStatus, 0) << end.dump(); }

// The list says Beta is off; Alpha needs it (and only mentions Zeta in a comment); Gamma comes as
// an archive. Beta is switched on and loads before Alpha, the list is rewritten with all three on,
// and a second start leaves the list file exactly as it was.
TEST(AddOnStart, RequirementsArchiveAndListThroughTheServer) {
    qvl::test::DedicatedServerOptions options;
    options.files = {
        {"Add-ons/list.txt", content::test::listHeader + "Beta false\n"},
        {"Add-ons/Alpha/server.lua", "-- requireAddOn('Zeta')\nrequireAddOn('Beta')\n"
                                     "info(table.concat(getAddOns(), \",\"))\n"},
        {"Add-ons/Beta/server.lua", "-- Beta\n"},
        {"Add-ons/Gamma.zip", zipBytes({{"server.lua", "-- Gamma\n"}})},
    };
    qvl::test::DedicatedServer server(options);
    server::e2e::expectRunning(server, server.start());
    qvl::test::ServerEnd end = server.stop();
    expectStopped(end);
    Names const order = {"Unpacked the add-on Gamma out of Gamma.zip",
                         "Turned on Beta in Add-ons/list.txt, which Alpha needs",
                         "Loading add-on Beta",
                         "Loading add-on Alpha",
                         "Beta,Alpha,Gamma",
                         "Loading add-on Gamma"};
    EXPECT_EQ(linesAmong(end.log, order), order) << end.dump();
    EXPECT_FALSE(qvl::test::anyLineHas(end.log, "Zeta") || qvl::test::anyLineHas(end.errors, "Zeta")) << end.dump();
    EXPECT_EQ(end.process.output.find("Zeta"), std::string::npos);
    fs::path const list = server.folder() / "Add-ons/list.txt";
    std::string const wanted = content::test::listHeader + "Beta true\nAlpha true\nGamma true\n";
    EXPECT_EQ(qvl::test::readFile(list), wanted);
    EXPECT_FALSE(fs::exists(server.folder() / "Add-ons/Gamma.zip"));

    auto const written = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(list, written);
    server::e2e::expectRunning(server, server.restart());
    expectStopped(server.stop());
    EXPECT_EQ(qvl::test::readFile(list), wanted);
    EXPECT_EQ(fs::last_write_time(list), written);
}

// A chunk that would mark that it ran, precompiled by a plain Lua state of its own.
std::string precompiled() {
    lua_State* maker = luaL_newstate();
    luaL_openlibs(maker);
    std::string bytecode;
    if (luaL_dostring(maker, "return string.dump(load('info(\"precompiled ran\")'))") == LUA_OK) {
        size_t length = 0;
        char const* bytes = lua_tolstring(maker, -1, &length);
        bytecode.assign(bytes, length);
    }
    lua_close(maker);
    return bytecode;
}

// In one game folder: Blockland's real add-on archives (listed, never run), the hostile archives
// (refused with their path, nothing written outside "Add-ons"), and a precompiled "server.lua"
// (one error line) followed by an add-on that still loads.
TEST(AddOnStart, RealHostileAndPrecompiledAddOns) {
    QVL_REQUIRE_TESTDATA();
    qvl::test::DedicatedServerOptions options;
    Names const real = {"Brick_DemiansBB", "Event_Vehicle", "Sound_Blockland"};
    for (std::string const& name : real)
        options.files["Add-ons/" + name + ".zip"] =
            qvl::test::readFile(qvl::test::testdataDir() / "zip" / "real" / (name + ".zip"));
    Names hostile;
    for (auto const& entry : fs::directory_iterator(qvl::test::testdataDir() / "zip" / "made")) {
        options.files["Add-ons/" + entry.path().filename().string()] = qvl::test::readFile(entry.path());
        hostile.push_back(entry.path().stem().string());
    }
    std::string const bytecode = precompiled();
    ASSERT_EQ(bytecode.substr(0, 4), "\x1bLua");
    options.files["Add-ons/Alpha/server.lua"] = bytecode;
    options.files["Add-ons/Beta/server.lua"] = "info('Beta ran')\n";
    bool const evilExisted = fs::exists("/tmp/evil.txt") || fs::exists("/tmp/evil2.txt");

    qvl::test::DedicatedServer server(options);
    Names const before = {"Add-ons", "Assets", "Config", "serverstart.lua"};
    server::e2e::expectRunning(server, server.start());
    qvl::test::ServerEnd end = server.stop();
    expectStopped(end);

    for (std::string const& name : real) {
        EXPECT_TRUE(end.logHas("Unpacked the add-on " + name + " out of " + name + ".zip")) << end.dump();
        EXPECT_TRUE(fs::is_regular_file(server.folder() / "Add-ons" / name / "server.cs")) << name;
        EXPECT_FALSE(end.logHas("Loading add-on " + name)) << name;
        EXPECT_NE(qvl::test::readFile(server.folder() / "Add-ons/list.txt").find(name + " true"), std::string::npos);
    }
    // The hostile archives that are refused say so with their path; the others (which only look
    // odd) unpack inside "Add-ons". Either way nothing
    // lands beside "Add-ons" or outside the folder.
    Names const refused = {"bad_crc",           "bomb_size_understated", "evil_absolute",   "evil_backslash",
                           "evil_dotdot",       "evil_symlink_dir",      "size_overstated", "truncated_eocd",
                           "truncated_no_eocd", "zip64_forced"};
    for (std::string const& name : refused) {
        EXPECT_TRUE(std::count(hostile.begin(), hostile.end(), name)) << name;
        EXPECT_TRUE(qvl::test::anyLineHas(end.errors, "Could not unpack Add-ons/" + name + ".zip: ")) << name;
        EXPECT_FALSE(fs::exists(server.folder() / "Add-ons" / name)) << name;
    }
    Names after = qvl::test::folderEntries(server.folder());
    after.erase(std::remove(after.begin(), after.end(), "Logs"), after.end());
    EXPECT_EQ(after, before);
    if (!evilExisted) {
        EXPECT_FALSE(fs::exists("/tmp/evil.txt") || fs::exists("/tmp/evil2.txt"));
    }

    long precompiledErrors = 0;
    for (std::string const& line : end.errors)
        precompiledErrors += line.find("Error loading Add-ons/Alpha/server.lua") != std::string::npos;
    EXPECT_EQ(precompiledErrors, 1) << end.dump();
    EXPECT_FALSE(end.logHas("precompiled ran"));
    EXPECT_TRUE(end.logHas("Beta ran")) << end.dump();
}

} // namespace
} // namespace qvl::lua
