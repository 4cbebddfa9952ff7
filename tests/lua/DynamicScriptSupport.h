#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "Bot.h"
#include "lua/ObjHolderLua.h"
#include "lua/ScriptHost.h"
#include "lua/ServerScripting.h"
#include "network/Server.h"
#include "server/LoopServerTestSupport.h"
#include "simulation/Dynamic.h"
#include "simulation/PhysicsWorld.h"

namespace qvl::lua::test {

// A small figure written at test time, independent of the model loader: two box meshes "Head"
// (1 wide, centred 2.5 up) and "Torso" (1 x 2 x 0.6, centred 1 up) under a root node, and a
// node "hand" without a mesh at (1, 1, 0). Its descriptor is "Assets/figure/figure.txt".
inline void writeFigureModel(std::filesystem::path const& game) {
    std::string bin;
    auto floats = [&](std::initializer_list<float> values) {
        for (float value : values) {
            char bytes[4];
            std::memcpy(bytes, &value, 4);
            bin.append(bytes, 4);
        }
    };
    auto box = [&](float cx, float cy, float cz, float hx, float hy, float hz) {
        for (int corner = 0; corner < 8; corner++)
            floats({cx + (corner & 1 ? hx : -hx), cy + (corner & 2 ? hy : -hy), cz + (corner & 4 ? hz : -hz)});
    };
    box(0, 2.5f, 0, 0.5f, 0.5f, 0.5f);
    box(0, 1.0f, 0, 0.5f, 1.0f, 0.3f);
    // Twelve triangles of a box whose corner bits are x, y, z.
    unsigned short const indices[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                        2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    bin.append(reinterpret_cast<char const*>(indices), sizeof indices);
    std::string const gltf = R"({
"asset": {"version": "2.0", "generator": "Quorvale test figure"},
"scene": 0,
"scenes": [{"nodes": [0]}],
"nodes": [{"name": "Figure", "children": [1, 2, 3]}, {"name": "Head", "mesh": 0}, {"name": "Torso", "mesh": 1},
          {"name": "hand", "translation": [1, 1, 0]}],
"meshes": [{"name": "Head", "primitives": [{"attributes": {"POSITION": 0}, "indices": 2}]},
           {"name": "Torso", "primitives": [{"attributes": {"POSITION": 1}, "indices": 2}]}],
"buffers": [{"uri": "figure.bin", "byteLength": 264}],
"bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 96}, {"buffer": 0, "byteOffset": 96, "byteLength": 96},
                {"buffer": 0, "byteOffset": 192, "byteLength": 72}],
"accessors": [
  {"bufferView": 0, "componentType": 5126, "count": 8, "type": "VEC3", "min": [-0.5, 2, -0.5], "max": [0.5, 3, 0.5]},
  {"bufferView": 1, "componentType": 5126, "count": 8, "type": "VEC3", "min": [-0.5, 0, -0.3], "max": [0.5, 2, 0.3]},
  {"bufferView": 2, "componentType": 5123, "count": 36, "type": "SCALAR"}]
})";
    std::filesystem::create_directories(game / "Assets/figure");
    qvl::test::writeFile(game / "Assets/figure/figure.bin", bin);
    qvl::test::writeFile(game / "Assets/figure/figure.gltf", gltf);
    qvl::test::writeFile(game / "Assets/figure/figure.txt", "file\tfigure.gltf\n");
}

// A start script's lines that give every joining player a body of the dynamic type in the global
// `type` that it controls, made at `position` (Lua, where `joined` counts the players so far);
// the last one made is in the global `body`.
inline std::string bodyForEveryPlayer(std::string const& type, std::string const& position) {
    return "joined = 0\n"
           "function onJoin(client)\n"
           "  joined = joined + 1\n"
           "  body = createDynamic(" +
           type + ", " + position +
           ")\n"
           "  client:setDefaultController(body)\n"
           "  client:giveControl(body)\n"
           "  return client\n"
           "end\n"
           "registerEventListener('ClientJoin', 'onJoin')\n";
}
// The same for bodies of the figure of writeFigureModel, the n-th at (15 + 5n, 10, 20).
inline std::string const figureForEveryPlayer =
    "figure = newDynamicType('figure', 'Assets/figure/figure.txt', 1, 1, 1)\n" +
    bodyForEveryPlayer("figure", "15 + joined * 5, 10, 20");

// A real server loop in process running the test's start script, with helpers that run Lua on
// it and read back the results, and bots that join it.
class DynamicScripts : public server::test::LoopServerFixture {
protected:
    void TearDown() override {
        bot::Bot::setIdle({});
        bots.clear();
        LoopServerFixture::TearDown();
    }

    // The game folder gets its own Assets folder (the repository's entries linked in) so that
    // the figure and copied sample models can sit beside them.
    // `adjust`, when given, changes the settings the server starts with.
    void startWith(std::string const& script, std::function<void(SettingManager&)> const& adjust = {}) {
        std::filesystem::create_directories(game / "Assets");
        for (auto const& entry : std::filesystem::directory_iterator(qvl::test::sourceDir() / "game/Assets"))
            std::filesystem::create_directory_symlink(entry.path(), game / "Assets" / entry.path().filename());
        writeFigureModel(game.path());
        qvl::test::writeFile(game / "serverstart.lua", script);
        settings = std::make_shared<SettingManager>((game / "Config/none.txt").string());
        populateDefaults(settings, false);
        if (adjust)
            adjust(*settings);
        arguments.dedicated = true;
        startLoop();
    }
    // Shuts the server down and starts another on the same game folder, script and settings.
    void restart() {
        loop.reset();
        startLoop();
    }
    void startLoop() {
        for (int attempt = 0; attempt < 20; attempt++) {
            loop = std::make_unique<server::LoopServer>(arguments, settings, "serverstart.lua",
                                                        qvl::test::freeLoopbackPort(), true, "", nullptr,
                                                        lua::makeServerScripting);
            if (loop->endpoint() && loop->endpoint()->valid)
                break;
        }
        ASSERT_TRUE(loop->started()) << log.dump();
        log.clear(); // the missing preferences file
    }

    lua_State* L() { return loop->scripts()->state(); }
    // Runs a chunk on the server's state; a load or run failure fails the test.
    void run(std::string const& code) { EXPECT_TRUE(loop->scripts()->runString(code, "test")) << code; }
    // Every result of `expressions` (a Lua expression list) as text, comma separated; numbers
    // with %.4f so that float noise stays out.
    std::string results(std::string const& expressions) {
        std::string code = "local t = table.pack(" + expressions +
                           ") local out = {} for i = 1, t.n do local v = t[i] out[i] = math.type(v) == 'float' and "
                           "string.format('%.4f', v) or tostring(v) end return table.concat(out, ',')";
        lua_settop(L(), 0);
        bool ok = luaL_loadstring(L(), code.c_str()) == LUA_OK && lua_pcall(L(), 0, 1, 0) == LUA_OK;
        std::string text = lua_tostring(L(), -1) ? lua_tostring(L(), -1) : "?";
        lua_settop(L(), 0);
        EXPECT_TRUE(ok) << expressions << ": " << text;
        return text;
    }
    // The dynamic behind a global holding its table.
    std::shared_ptr<simulation::Dynamic> dynamicNamed(std::string const& global) {
        lua_getglobal(L(), global.c_str());
        return lua::popObject(L(), *loop->data().dynamics);
    }
    int bodyCount() { return loop->data().world->dynamicsWorld->getNumCollisionObjects(); }

    bot::Bot& joinBot(std::string const& name, bot::JoinOptions const& options = {}) {
        bot::Bot::setIdle([this] { tick(); });
        bots.push_back(std::make_unique<bot::Bot>("127.0.0.1", loop->port()));
        EXPECT_TRUE(bots.back()->connected());
        EXPECT_TRUE(bots.back()->join(name, options).loaded());
        return *bots.back();
    }

    std::vector<std::unique_ptr<bot::Bot>> bots;
};

} // namespace qvl::lua::test
