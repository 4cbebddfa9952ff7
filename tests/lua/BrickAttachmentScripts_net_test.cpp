// A brick's attachments as scripts set them: the light table with its values and messages, the
// music, emitter, item and vehicle spawn names, and the things in the world that follow the
// record (seen by joined bots): lights, emitters, displayed items and spawned vehicles.
#include <filesystem>

#include <gtest/gtest.h>

#include "SceneObjectSupport.h"
#include "bricks/BrickAttachments.h"
#include "core/ByteReader.h"
#include "lua/BrickAttachmentMethods.h"
#include "lua/BrickHolderLua.h"
#include "lua/HostedServer.h"
#include "saves/BlocklandSaves.h"
#include "saves/BrickSaveList.h"
#include "saves/BrickSaves.h"
#include "server/BrickAttachmentObjects.h"
#include "server/BrickVehicleSpawns.h"
#include "server/VehicleSpawns.h"
#include "simulation/DynamicType.h"
#include "simulation/Item.h"
#include "simulation/SimClock.h"
#include "vehicles/Vehicle.h"

namespace qvl::lua::test {
namespace {

using bricks::Brick;
using bricks::BrickAttachments;

// The light of a brick as one line: colour | direction | offset | the seven numbers | shadows.
char const* const startScript = R"(
figure = newDynamicType("figure", "Assets/figure/figure.txt", 1, 1, 1)
function lt(b)
  local l = b:getLight()
  if not l then return 'nil' end
  local function v(t) return string.format('%g,%g,%g', t[1], t[2], t[3]) end
  return string.format('%s|%s|%s|%g,%g,%g,%g,%g,%g,%g|%s', v(l.color), v(l.direction), v(l.offset), l.brightness,
    l.flicker, l.blinkSpeed, l.blinkStrength, l.coronaWidth, l.coneAngle, l.spin, tostring(l.shadows))
end
)";

// A box model of 2 x 2 x 2 centred on its origin, and one of 2 x 2 x 2 standing on it.
void writeBoxModels(std::filesystem::path const& game) {
    auto box = [](float low, float high) {
        std::string obj = "o Box\n";
        for (int corner = 0; corner < 8; corner++)
            obj += "v " + std::to_string(corner & 1 ? 1 : -1) + " " + std::to_string(corner & 2 ? high : low) + " " +
                   std::to_string(corner & 4 ? 1 : -1) + "\n";
        return obj + "f 1 2 4 3\nf 5 7 8 6\nf 1 5 6 2\nf 3 4 8 7\nf 1 3 7 5\nf 2 6 8 4\n";
    };
    std::filesystem::create_directories(game / "Assets/boxes");
    qvl::test::writeFile(game / "Assets/boxes/centred.obj", box(-1, 1));
    qvl::test::writeFile(game / "Assets/boxes/centred.txt", "file\tcentred.obj\n");
    qvl::test::writeFile(game / "Assets/boxes/standing.obj", box(0, 2));
    qvl::test::writeFile(game / "Assets/boxes/standing.txt", "file\tstanding.obj\n");
}

// removeBrickById(id) and clearBricks(): what a vehicle spawn's script may do to the bricks.
int removeBrickById(lua_State* state) {
    auto* store = serverData(state)->bricks;
    if (Brick* brick = store->find(static_cast<unsigned>(lua_tointeger(state, 1))))
        store->remove(brick, false);
    return 0;
}
int clearBricks(lua_State* state) {
    serverData(state)->bricks->clear();
    return 0;
}

class BrickAttachmentScripts : public SceneObjects {
protected:
    void startScripts(std::string const& extra = "") {
        startWith(std::string(startScript) + extra);
        // The attachment methods go onto the brick metatable the server made.
        std::vector<luaL_Reg> methods;
        appendBrickAttachmentMethods(methods);
        auto* table = new luaL_Reg[methods.size() + 1];
        std::copy(methods.begin(), methods.end(), table);
        table[methods.size()] = {nullptr, nullptr};
        lua::makeBrickMetatable(L(), *loop->data().bricks, "metatable_brick", table);
        lua_register(L(), "removeBrickById", removeBrickById);
        lua_register(L(), "clearBricks", clearBricks);
    }
    server::ServerProgramData& data() { return loop->data(); }
    // A basic 2 x 3 x 4 brick at (0, 0, 0) planted through the store, its table in `b`.
    Brick* plant(std::string const& global = "b", glm::ivec3 at = {0, 0, 0},
                 std::shared_ptr<BrickAttachments> attachments = nullptr) {
        Brick given;
        given.x = at.x;
        given.y = at.y;
        given.z = at.z;
        given.width = 2;
        given.height = 3;
        given.length = 4;
        given.attachments() = std::move(attachments);
        Brick* brick = data().bricks->add(given);
        if (brick) {
            lua::pushObject(L(), *data().bricks, brick);
            lua_setglobal(L(), global.c_str());
        }
        return brick;
    }
};

// Each starts from the brick `b` without attachments, the sound type "hum", the emitter type
// "sparks" and the item type "box".
std::vector<Snippet> const attachmentSnippets = {
    {"b:setLight({})", "lt(b)", "1,1,1|0,-1,0|0,0,0|50,0,0,1,0,0,0|true"},
    {"b:setLight({color = {1, 0, 0}}) b:setLight({brightness = 5})", "lt(b)", "1,0,0|0,-1,0|0,0,0|5,0,0,1,0,0,0|true"},
    // A light put back starts from the defaults, not from the one taken away.
    {"b:setLight({color = {1, 0, 0}}) b:setLight(nil) b:setLight({})", "lt(b)",
     "1,1,1|0,-1,0|0,0,0|50,0,0,1,0,0,0|true"},
    {"b:setLight({brightness = 200000})", "b:getLight().brightness", "100000.0000"},
    {"b:setLight({brightness = 1e300})", "b:getLight().brightness", "0.0000"},
    {"b:setLight({coneAngle = 0.5})", "b:getLight().coneAngle", "1.0000"},
    {"b:setLight({coneAngle = -3})", "b:getLight().coneAngle", "0.0000"},
    {"b:setLight({direction = {0, 5, 0}})", "lt(b)", "1,1,1|0,1,0|0,0,0|50,0,0,1,0,0,0|true"},
    {"b:setLight({offset = {40, -1, 2}, shadows = false, spin = 9999})", "lt(b)",
     "1,1,1|0,-1,0|32,-1,2|50,0,0,1,0,0,3600|false"},
    {"b:setLight({direction = {0, 0, 0}})", "lt(b)", "nil", "A light's direction can't be 0, 0, 0"},
    {"b:setLight({brightness = 7}) b:setLight({direction = {0, 0, 0}, brightness = 9})", "b:getLight().brightness",
     "7.0000", "A light's direction can't be 0, 0, 0"},
    {"b:setLight({colour = {1, 0, 0}})", "lt(b)", "nil", "Lights have no field named colour, see LuaAPI.md"},
    {"b:setLight({color = 'red'})", "lt(b)", "nil", "Light field color has the wrong kind of value, see LuaAPI.md"},
    {"b:setLight({color = {1, 'x', 0}})", "lt(b)", "nil",
     "Light field color has the wrong kind of value, see LuaAPI.md"},
    {"b:setLight({color = {1, 0/0, 0}})", "lt(b)", "nil",
     "Light field color has the wrong kind of value, see LuaAPI.md"},
    {"b:setLight({shadows = 1})", "lt(b)", "nil", "Light field shadows has the wrong kind of value, see LuaAPI.md"},
    // Keys that are no strings are named by nothing, and never turned into strings.
    {"b:setLight({5})", "lt(b)", "nil", "Lights have no field named , see LuaAPI.md"},
    {"b:setLight({[{}] = 1})", "lt(b)", "nil", "Lights have no field named , see LuaAPI.md"},
    {"b:setLight({}) b:setLight(nil)", "lt(b)", "nil"},
    {"b:setLight()", "lt(b)", "nil", "Expected brick:setLight(table) or brick:setLight(nil)"},
    {"b:setLight(5)", "lt(b)", "nil", "Expected brick:setLight(table) or brick:setLight(nil)"},
    {"", "b:getLight(1)", "", "Expected 1 argument brick:getLight()"},
    // Music.
    {"b:setMusic('hum', 5, 0)", "b:getMusic()", "hum,2.0000,0.0500"},
    {"b:setMusic('hum')", "b:getMusic()", "hum,1.0000,1.0000"},
    {"b:setMusic('hum', 0.5, 2) b:setMusic('hum')", "b:getMusic()", "hum,0.5000,2.0000"},
    {"b:setMusic('hum') b:setMusic(nil)", "b:getMusic()", "nil"},
    {"b:setMusic('buzz')", "b:getMusic()", "nil", "No sound type named buzz, see newSoundType"},
    {"b:setMusic('hum', 1)", "b:getMusic()", "nil",
     "Expected brick:setMusic(soundName[, volume, pitch]) or brick:setMusic(nil)"},
    {"b:setMusic('hum', 1, '2')", "b:getMusic()", "nil",
     "Expected brick:setMusic(soundName[, volume, pitch]) or brick:setMusic(nil)"},
    // Emitters, item spawns and vehicle spawns.
    {"b:setEmitter('sparks')", "b:getEmitter()", "sparks"},
    {"b:setEmitter('sparks') b:setEmitter('fog')", "b:getEmitter()", "sparks", "There's no emitter type named fog"},
    {"b:setEmitter(1)", "b:getEmitter()", "nil", "Expected brick:setEmitter(emitterTypeName) or brick:setEmitter(nil)"},
    {"b:setItemSpawn('box')", "b:getItemSpawn()", "box"},
    {"b:setItemSpawn('figure')", "b:getItemSpawn()", "nil", "There's no item type named figure, see newItemType"},
    {"b:setItemSpawn()", "b:getItemSpawn()", "nil",
     "Expected brick:setItemSpawn(itemTypeName) or brick:setItemSpawn(nil)"},
    {"b:setVehicleSpawn('car')", "b:getVehicleSpawn()", "nil",
     "There's no vehicle spawn named car, see registerVehicleSpawn"},
    {"b:setVehicleSpawn('a', 'b')", "b:getVehicleSpawn()", "nil",
     "Expected brick:setVehicleSpawn(spawnName) or brick:setVehicleSpawn(nil)"},
    {"", "b:getSpawnedVehicle(), b:getDisplayItem()", "nil,nil"},
    {"", "b:getEmitter(2)", "", "Expected 1 argument brick:getEmitter()"},
    {"", "b:getDisplayItem(2)", "", "Expected 1 argument brick:getDisplayItem()"},
};

TEST_F(BrickAttachmentScripts, SnippetsGiveTheirValuesAndMessages) {
    startScripts("addParticleType('spark', {texture = 'Assets/cube/cubeNormal.png'}) "
                 "addEmitterType('sparks', {particles = 'spark'}) "
                 "box = newDynamicType('box', 'Assets/cube/cube.txt', 1, 1, 1)");
    data().registeredSounds.push_back({"hum", "hum.wav", true, 10});
    data().dynamicTypes.back()->isItem = true;
    Brick* brick = plant();
    ASSERT_NE(brick, nullptr);
    runSnippets(attachmentSnippets, "", [&] { server::setBrickAttachments(&loop->data(), brick, BrickAttachments()); });
}

// The light a brick's record asks for is an object every player receives; it goes with the
// setting, and one a script destroyed comes back, with a new id, at the brick's next update.
TEST_F(BrickAttachmentScripts, ABricksLightReachesEveryPlayerAndComesBack) {
    startScripts();
    auto& first = joinBot("first");
    auto& second = joinBot("second");
    Brick* brick = plant("b", {4, 0, 6});
    ASSERT_NE(brick, nullptr);
    auto lightsOf = [](bot::Bot & bot) -> auto& { return bot.world().simulation().lights->objects; };
    auto everyBotHas = [&](size_t count) {
        return bot::Bot::waitUntil([&] { return lightsOf(first).size() == count && lightsOf(second).size() == count; });
    };

    run("b:setLight({offset = {0, 1, 0}, color = {1, 0.5, 0}})");
    ASSERT_EQ(data().lights->objects.size(), 1u);
    auto light = data().lights->objects.front();
    // The brick's centre (5, 0.6, 8) and the offset.
    glm::vec3 at = light->getPosition();
    EXPECT_FLOAT_EQ(at.x, 5);
    EXPECT_FLOAT_EQ(at.y, 1.6f);
    EXPECT_FLOAT_EQ(at.z, 8);
    EXPECT_EQ(light->colour, glm::vec3(1, 0.5f, 0));
    ASSERT_TRUE(everyBotHas(1)) << first.dump();
    EXPECT_EQ(lightsOf(first).front()->getID(), light->getID());

    run("getLightId(" + std::to_string(light->getID()) + "):destroy()");
    ASSERT_TRUE(everyBotHas(0));
    run("b:setLight({brightness = 20})");
    ASSERT_EQ(data().lights->objects.size(), 1u);
    auto back = data().lights->objects.front();
    EXPECT_NE(back->getID(), light->getID());
    EXPECT_EQ(brick->attachments()->lightId, static_cast<int32_t>(back->getID()));
    EXPECT_EQ(back->colour, glm::vec3(1, 0.5f, 0));
    EXPECT_EQ(back->brightness, 20.0f);
    ASSERT_TRUE(everyBotHas(1));
    EXPECT_EQ(lightsOf(second).front()->getID(), back->getID());

    run("b:setLight(nil)");
    EXPECT_TRUE(data().lights->objects.empty());
    EXPECT_EQ(brick->attachments(), nullptr);
    EXPECT_TRUE(everyBotHas(0));
}

// Everything a brick made goes with it; a record left with nothing to attach is dropped.
TEST_F(BrickAttachmentScripts, RemovingABrickTakesWhatItMade) {
    startScripts("addParticleType('spark', {texture = 'Assets/cube/cubeNormal.png'}) "
                 "addEmitterType('sparks', {particles = 'spark'}) "
                 "box = newDynamicType('box', 'Assets/cube/cube.txt', 1, 1, 1)");
    data().registeredSounds.push_back({"hum", "hum.wav", true, 10});
    data().dynamicTypes.back()->isItem = true;
    data().vehicleSpawns.push_back({"car", "spawnCar"});
    server::ScopedVehicleSpawner spawner(
        [&](server::ServerProgramData const*, std::string const&, glm::vec3 const&, Brick const* brick) {
            auto vehicle = data().vehicles->create();
            vehicle->spawnBrickId = brick->id;
            return vehicle;
        });
    Brick* brick = plant();
    run("b:setEmitter('sparks')");
    ASSERT_EQ(data().emitters->objects.size(), 1u);
    run("b:setEmitter(nil)");
    EXPECT_TRUE(data().emitters->objects.empty());
    EXPECT_EQ(brick->attachments(), nullptr);

    run("b:setMusic('hum') b:setLight({}) b:setEmitter('sparks') b:setItemSpawn('box') b:setVehicleSpawn('car')");
    EXPECT_EQ(data().activeSoundLoops.size(), 1u);
    EXPECT_EQ(data().lights->objects.size(), 1u);
    EXPECT_EQ(data().emitters->objects.size(), 1u);
    EXPECT_EQ(results("b:getDisplayItem() ~= nil"), "true");
    EXPECT_EQ(results("b:getSpawnedVehicle() ~= nil"), "true");
    EXPECT_EQ(data().vehicles->objects.size(), 1u);
    data().bricks->remove(brick, false);
    EXPECT_TRUE(data().activeSoundLoops.empty());
    EXPECT_TRUE(data().lights->objects.empty());
    EXPECT_TRUE(data().emitters->objects.empty());
    EXPECT_TRUE(data().dynamics->objects.empty());
    EXPECT_TRUE(data().vehicles->objects.empty());
}

// A displayed item floats with the bottom of its scaled box 0.5 above the brick's top face; an
// item spawn that names no item type (as a save may) makes none.
TEST_F(BrickAttachmentScripts, DisplayedItemsFloatOverTheirBrick) {
    writeBoxModels(game.path());
    startScripts("centred = newDynamicType('centred', 'Assets/boxes/centred.txt', 1, 1, 1) "
                 "standing = newDynamicType('standing', 'Assets/boxes/standing.txt', 2, 2, 2)");
    for (auto const& type : data().dynamicTypes)
        type->isItem = true;
    Brick* brick = plant("b", {4, 2, 6}); // top face at y (2 + 3) × 0.4 = 2
    ASSERT_NE(brick, nullptr);
    struct Case {
        char const* type;
        float height; // of the origin over the top face
    };
    // Half height 1, offset 0, scale 1; and half height 1 with its centre 1 up, scale 2.
    for (Case c : {Case{"centred", 1.5f}, Case{"standing", 0.5f}}) {
        SCOPED_TRACE(c.type);
        run(std::string("b:setItemSpawn('") + c.type + "')");
        auto item = std::dynamic_pointer_cast<simulation::Item>(server::getBrickDisplayItem(&loop->data(), brick));
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->isDisplay);
        EXPECT_EQ(item->displayBrickId, brick->id);
        btVector3 at = item->getPosition();
        EXPECT_FLOAT_EQ(at.x(), 5);
        EXPECT_FLOAT_EQ(at.y(), 2 + c.height);
        EXPECT_FLOAT_EQ(at.z(), 8);
        EXPECT_EQ(data().dynamics->objects.size(), 1u);
    }

    // An item with the recorded id that no longer shows over this brick counts as gone.
    auto shown = std::dynamic_pointer_cast<simulation::Item>(server::getBrickDisplayItem(&loop->data(), brick));
    shown->displayBrickId = brick->id + 1;
    server::updateBrickAttachments(&loop->data(), brick);
    auto remade = server::getBrickDisplayItem(&loop->data(), brick);
    ASSERT_NE(remade, nullptr);
    EXPECT_NE(remade->getID(), shown->getID());

    log.clear();
    auto named = std::make_shared<BrickAttachments>();
    named->itemSpawn = "figure";
    data().dynamicTypes.front()->isItem = false; // figure
    Brick* loaded = plant("c", {20, 0, 0}, named);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->attachments()->displayItemId, -1);
    ASSERT_FALSE(log.errors().empty());
    EXPECT_EQ(log.errors().back(),
              "Brick " + std::to_string(loaded->id) +
                  " offers an item of type figure, which isn't an item type here, see newItemType");
}

// Vehicle spawns with a stand-in spawner that runs the spawn's script function and makes a
// placeholder vehicle when it returns true, and a clock the test moves.
class BrickVehicleSpawns : public BrickAttachmentScripts {
protected:
    void SetUp() override {
        BrickAttachmentScripts::SetUp();
        startScripts(
            "made = 0 function spawnCar(brickId) made = made + 1 return true end "
            "function spawnNothing(brickId) made = made + 1 end "
            "removeNow = true "
            "function spawnAndRemove(brickId) made = made + 1 if removeNow then removeBrickById(brickId) return true end end "
            "function spawnAndClear(brickId) made = made + 1 clearBricks() return true end");
        for (char const* name : {"car", "nothing", "removing", "clearing"})
            data().vehicleSpawns.push_back({name, ""});
    }
    std::shared_ptr<vehicles::Vehicle> spawn(std::string const& name, Brick const* brick) {
        char const* function = name == "car"        ? "spawnCar"
                               : name == "nothing"  ? "spawnNothing"
                               : name == "removing" ? "spawnAndRemove"
                                                    : "spawnAndClear";
        lua_getglobal(L(), function);
        lua_pushinteger(L(), brick->id);
        EXPECT_EQ(lua_pcall(L(), 1, 1, 0), LUA_OK);
        bool made = lua_toboolean(L(), -1);
        lua_pop(L(), 1);
        if (!made)
            return nullptr;
        auto vehicle = data().vehicles->create();
        vehicle->spawnBrickId = brick->id;
        vehicle->paintFollowsSpawnBrick = true;
        return vehicle;
    }
    int made() { return std::stoi(results("made")); }

    double now = 0;
    simulation::ScopedSimulationClock clock{[this] { return now; }};
    server::ScopedVehicleSpawner spawner{[this](server::ServerProgramData const*, std::string const& name,
                                                glm::vec3 const&, Brick const* brick) { return spawn(name, brick); }};
};

// A spawn that gave nothing is tried again once 10 s have passed, not sooner, however long the
// server has been up (the clock is past a float's whole milliseconds after 4.7 hours and past
// 32-bit milliseconds after 49.7 days).
TEST_F(BrickVehicleSpawns, AFailedSpawnIsRetriedAfterTenSeconds) {
    for (double start : {5000.0, 16'920'001.0, 33'554'433.0, 4'294'962'296.0, 4'294'967'296.0 * 3 + 1}) {
        SCOPED_TRACE(start);
        // A retry checked just before the 10 s and just after them.
        for (double last : {9999.0, 10000.0}) {
            now = start;
            run("made = 0 clearBricks()");
            plant();
            run("b:setVehicleSpawn('nothing')");
            EXPECT_EQ(made(), 1);
            double lastCheck = start;
            for (double at : {start + 8999, start + last}) {
                now = at;
                server::respawnBrickVehicles(&loop->data(), lastCheck);
            }
            EXPECT_EQ(made(), last == 9999 ? 1 : 2);
        }
    }
}

TEST_F(BrickVehicleSpawns, ARespawnIsCheckedOnceASecond) {
    now = 100'000;
    Brick* brick = plant();
    run("b:setVehicleSpawn('car')");
    ASSERT_EQ(made(), 1);
    auto first = server::getBrickSpawnedVehicle(&loop->data(), brick);
    ASSERT_NE(first, nullptr);
    double lastCheck = 0;
    server::respawnBrickVehicles(&loop->data(), lastCheck);
    EXPECT_EQ(made(), 1); // the vehicle is there
    server::destroyVehicle(&loop->data(), first);
    now += 999;
    server::respawnBrickVehicles(&loop->data(), lastCheck);
    EXPECT_EQ(made(), 1);
    now += 1;
    server::respawnBrickVehicles(&loop->data(), lastCheck);
    EXPECT_EQ(made(), 2);
    EXPECT_NE(server::getBrickSpawnedVehicle(&loop->data(), brick), nullptr);

    // A vehicle whose spawn brick is another one is not this brick's, whatever the id says.
    server::getBrickSpawnedVehicle(&loop->data(), brick)->spawnBrickId = brick->id + 1;
    now += 1000;
    server::respawnBrickVehicles(&loop->data(), lastCheck);
    EXPECT_EQ(made(), 3);
    EXPECT_EQ(data().vehicles->objects.size(), 2u);
}

// Changing the spawn makes the new vehicle at once; the same name keeps the vehicle; a repaint
// of the brick reaches a vehicle whose paint follows it, opaque, and no other.
TEST_F(BrickVehicleSpawns, ChangingTheSpawnAndRepainting) {
    now = 1000;
    Brick* brick = plant();
    run("b:setVehicleSpawn('car')");
    auto car = server::getBrickSpawnedVehicle(&loop->data(), brick);
    run("b:setVehicleSpawn('car')");
    EXPECT_EQ(server::getBrickSpawnedVehicle(&loop->data(), brick), car);
    EXPECT_EQ(made(), 1);
    run("b:setVehicleSpawn('nothing')");
    EXPECT_EQ(made(), 2);
    EXPECT_TRUE(data().vehicles->objects.empty());
    run("b:setVehicleSpawn('car')");
    car = server::getBrickSpawnedVehicle(&loop->data(), brick);
    ASSERT_NE(car, nullptr);

    // A see-through brick still paints its vehicle opaque.
    data().bricks->setColor(brick, {255, 0, 255, 51});
    server::repaintBrickVehicle(&loop->data(), brick);
    EXPECT_EQ(car->paintColor, glm::vec4(1, 0, 1, 1));
    car->paintFollowsSpawnBrick = false;
    data().bricks->setColor(brick, {0, 0, 0, 255});
    server::repaintBrickVehicle(&loop->data(), brick);
    EXPECT_EQ(car->paintColor, glm::vec4(1, 0, 1, 1));
}

// A spawn script may remove its own brick, or every brick, from each place that spawns:
// setting the spawn, planting a brick with it, and the respawn check. The vehicle it returned
// then has no brick to stand on and goes. (Run under AddressSanitizer, a write into the freed
// brick shows.)
TEST_F(BrickVehicleSpawns, ASpawnScriptMayRemoveItsOwnBrick) {
    now = 50'000;
    for (char const* spawnName : {"removing", "clearing"}) {
        SCOPED_TRACE(spawnName);
        run("clearBricks() made = 0");
        plant("b", {0, 0, 0});
        plant("other", {10, 0, 0});
        run(std::string("b:setVehicleSpawn('") + spawnName + "')");
        EXPECT_EQ(made(), 1);
        EXPECT_EQ(data().bricks->size(), spawnName[0] == 'r' ? 1u : 0u);

        auto attachments = std::make_shared<BrickAttachments>();
        attachments->vehicleSpawn = spawnName;
        EXPECT_EQ(plant("c", {20, 0, 0}, attachments), nullptr);
        EXPECT_EQ(made(), 2);
        EXPECT_TRUE(data().vehicles->objects.empty());
    }

    // In the respawn check, with the list changing under it (a removed brick's place taken by the
    // list's last brick): every spawn brick is still visited, each once.
    run("clearBricks() made = 0 removeNow = false");
    now = 60'000;
    for (int i = 0; i < 6; i++) {
        auto attachments = std::make_shared<BrickAttachments>();
        attachments->vehicleSpawn = i % 2 ? "removing" : "nothing";
        plant("x", {i * 4, 0, 0}, attachments);
    }
    EXPECT_EQ(made(), 6);
    ASSERT_EQ(data().bricks->size(), 6u);
    run("removeNow = true");
    now += 10'000;
    double lastCheck = 0;
    server::respawnBrickVehicles(&loop->data(), lastCheck);
    EXPECT_EQ(made(), 12);
    EXPECT_EQ(data().bricks->size(), 3u);
    EXPECT_TRUE(data().vehicles->objects.empty());
}

// The respawn check visits the spawn bricks that a save brought and those planted after it, and
// not a brick whose spawn was taken away: each spawn whose vehicle went gets one back.
TEST_F(BrickVehicleSpawns, SpawnsFromASaveAndPlantedAfterItComeBack) {
    now = 20'000;
    std::vector<Brick> saved;
    for (int i = 0; i < 4; i++) {
        Brick brick;
        brick.x = i * 4;
        brick.width = 2;
        brick.height = 3;
        brick.length = 2;
        if (i % 2 == 0) {
            brick.attachments() = std::make_shared<BrickAttachments>();
            brick.attachments()->vehicleSpawn = "car";
        }
        saved.push_back(brick);
    }
    std::vector<Brick const*> list;
    for (Brick const& brick : saved)
        list.push_back(&brick);
    ByteWriter writer;
    saves::writeQvlBricks(writer, list, &data().brickTypes, nullptr, true, nullptr);
    std::string const bytes(writer.data().begin(), writer.data().end());
    ASSERT_EQ(saves::loadQvlBricks(*data().bricks, &data().brickTypes, nullptr, bytes, "spawns", 0, 0, 0), 4)
        << log.dump();
    EXPECT_EQ(made(), 2);

    auto attachments = std::make_shared<BrickAttachments>();
    attachments->vehicleSpawn = "car";
    ASSERT_NE(plant("planted", {40, 0, 0}, attachments), nullptr);
    ASSERT_NE(plant("dropped", {50, 0, 0}, attachments), nullptr);
    run("dropped:setVehicleSpawn('')");
    EXPECT_EQ(made(), 4);

    std::vector<Brick*> spawns;
    for (auto const& brick : data().bricks->getBricks())
        if (brick->attachments() && !brick->attachments()->vehicleSpawn.empty())
            spawns.push_back(brick.get());
    ASSERT_EQ(spawns.size(), 3u);
    while (!data().vehicles->objects.empty())
        server::destroyVehicle(&loop->data(), data().vehicles->objects.back());
    now += 1000;
    double lastCheck = 0;
    server::respawnBrickVehicles(&loop->data(), lastCheck);
    EXPECT_EQ(made(), 7);
    for (Brick* brick : spawns)
        EXPECT_NE(server::getBrickSpawnedVehicle(&loop->data(), brick), nullptr) << brick->id;
    EXPECT_EQ(data().vehicles->objects.size(), 3u);
}

// The lights and emitters that a Blockland save's names stand for are made for its bricks, reach
// the players, and go with their bricks.
TEST_F(BrickAttachmentScripts, BlocklandLightsAndEmittersBecomeObjects) {
    if (qvl::test::testdataDir().empty())
        GTEST_SKIP() << "no shared test data beside the repository";
    startScripts("addParticleType('fire', {texture = 'Assets/cube/cubeNormal.png'}) "
                 "addEmitterType('fireEmitter', {particles = 'fire'})");
    auto& watcher = joinBot("watcher");
    BrickAttachments orange;
    orange.hasLight = true;
    orange.color = {1, 0.5f, 0};
    saves::BlocklandAttachmentLookup lookup;
    lookup.setLight = [&](std::string const& name, BrickAttachments& attachments) {
        if (name != "Orange Light")
            return false;
        attachments.hasLight = true;
        attachments.color = orange.color;
        return true;
    };
    lookup.findEmitter = [](std::string const& name) { return name == "Fire A" ? "fireEmitter" : ""; };
    int loaded = saves::loadBlocklandBuild(*data().bricks, data().brickTypes, &data().printTypes,
                                           (qvl::test::testdataDir() / "bls/BlocklandImporter/House.bls").string(),
                                           lookup, 0, 0, 0);
    ASSERT_GT(loaded, 0) << log.dump();
    ASSERT_EQ(data().lights->objects.size(), 1u);
    ASSERT_EQ(data().emitters->objects.size(), 1u);
    EXPECT_EQ(data().lights->objects.front()->colour, orange.color);
    auto& copy = watcher.world().simulation();
    ASSERT_TRUE(bot::Bot::waitUntil([&] {
        return copy.lights->objects.size() == 1 && copy.emitters->objects.size() == 1;
    })) << watcher.dump();

    // The bot may have had them with its join's full world before their creations went out;
    // removals are sent only for creations that did.
    ASSERT_TRUE(tickUntil(
        [&] { return data().lights->pendingCreations.empty() && data().emitters->pendingCreations.empty(); }));
    std::vector<Brick*> carriers;
    for (auto const& brick : data().bricks->getBricks())
        if (brick->attachments() && (brick->attachments()->hasLight || !brick->attachments()->emitterType.empty()))
            carriers.push_back(brick.get());
    ASSERT_FALSE(carriers.empty());
    for (Brick* brick : carriers)
        data().bricks->remove(brick, false);
    EXPECT_TRUE(data().lights->objects.empty());
    EXPECT_TRUE(data().emitters->objects.empty());
    EXPECT_TRUE(bot::Bot::waitUntil([&] { return copy.lights->objects.empty() && copy.emitters->objects.empty(); }))
        << copy.lights->objects.size() << " " << copy.emitters->objects.size();
}

} // namespace
} // namespace qvl::lua::test
