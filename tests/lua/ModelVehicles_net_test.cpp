// Vehicles made from a dynamic type's model on a server loop in process: their settings table,
// flight, floating and rowing as scripts set them, their animations, named vehicle spawns and
// blasts.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bot.h"
#include "SceneObjectSupport.h"
#include "bricks/BrickAttachments.h"
#include "core/ProtocolIds.h"
#include "graphics/Model.h"
#include "lua/BrickHolderLua.h"
#include "lua/RadiusImpulseLua.h"
#include "lua/VehicleLua.h"
#include "network/JoinedClient.h"
#include "server/BrickVehicleSpawns.h"
#include "server/ClientData.h"
#include "server/ServerProgramData.h"
#include "server/VehicleSpawns.h"
#include "simulation/DynamicType.h"
#include "simulation/PhysicsWorld.h"
#include "simulation/SimClock.h"
#include "support/TestSupport.h"
#include "vehicles/Vehicle.h"

namespace qvl::lua::test {
namespace {

using vehicles::Vehicle;

// The Rising Lava push broom (animations "fire" and "ready") is the boat, the Disease spray
// can ("Root", "fire", "fireCont") the can.
constexpr char const* boatShape = "dts/megadump/Gamemode_Rising_Lava/res/shapes/pushbroom.dts";
constexpr char const* canShape = "dts/megadump/Gamemode_Disease/blood/shapes/cleanspray.dts";

// The fixture drives the scripting interface the way an add-on does: start puts two model types
// into a server loop, spawn makes a vehicle through Lua, and lastError reads what the script was
// told. spawnBrick takes the other road, through the brick store, and stepWorld lets the
// simulation run. C++ checks then look at the same objects in loop->data().
class ModelVehicles : public SceneObjects {
protected:
    // False (the test skips) without the shared test data.
    bool start(std::string const& script = "") {
        // The check comes before the server is started, so a false return leaves nothing running;
        // a test must skip then, because loop, L() and the types are not there to use.
        if (qvl::test::testdataDir().empty())
            return false;
        // The server starts with an empty script because the model files are copied only below.
        // Types made in the start script would name description files that do not exist yet.
        startWith("");
        for (auto [name, shape] : {std::pair{"boat", boatShape}, std::pair{"can", canShape}}) {
            std::filesystem::path folder = game / "Assets" / (std::string("models_") + name);
            std::filesystem::create_directories(folder);
            std::filesystem::path file = qvl::test::testdataDir() / shape;
            std::filesystem::copy_file(file, folder / file.filename());
            // The description file is a single line, the key and the model's file name parted by a
            // tab. The model lies in the same folder, so boat.txt holds only "file", a tab and
            // "pushbroom.dts".
            qvl::test::writeFile(folder / (std::string(name) + ".txt"), "file\t" + file.filename().string() + "\n");
        }
        // Both sounds have to be registered before a test spawns anything: the tests expect Honk
        // from a vehicle that names no horn or an unknown one, and Beep from the one that asks for
        // it.
        loop->data().registeredSounds.push_back({"Honk", "", false, 0});
        loop->data().registeredSounds.push_back({"Beep", "", false, 0});
        // boat has to be made first, since tests read its model as dynamicTypes[0]. The caller's
        // script is joined to the same chunk after both types, so its functions can use the
        // globals boat and can.
        run("boat = newDynamicType('boat', 'Assets/models_boat/boat.txt', 1, 1, 1) "
            "can = newDynamicType('can', 'Assets/models_can/can.txt', 1, 1, 1) " +
            script);
        // Drops what the set-up logged, so that lastError and the checks for an empty error list
        // speak only of the test's own calls.
        log.clear();
        return true;
    }
    // Runs spawnModelVehicle with the settings table's Lua text; the vehicle made, or null.
    std::shared_ptr<Vehicle> spawn(std::string const& settings) {
        // last is set to nil first, so a spawn that raises or returns nothing cannot leave the
        // vehicle of an earlier call there to be taken for the new one. The global stays set
        // afterwards, and tests go on using it in their Lua text.
        run("last = nil last = spawnModelVehicle({" + settings + "})");
        lua_getglobal(L(), "last");
        if (lua_isnil(L(), -1)) {
            lua_pop(L(), 1);
            return nullptr;
        }
        return lua::popObject(L(), *loop->data().vehicles);
    }
    // The newest error since the log was last cleared, or an empty string when there is none, so
    // comparing with "" also checks that nothing was refused.
    std::string lastError() {
        auto errors = log.errors();
        return errors.empty() ? "" : errors.back();
    }
    // A one-plate square Vehicle Spawn brick set to `spawn` in the server's store, its vehicle
    // made; null when the store refused it.
    bricks::Brick* spawnBrick(std::string const& spawn, glm::ivec3 at, int size, glm::u8vec4 colour) {
        // This brick is only the pattern for the store. The one that counts is what add returns:
        // the vehicle is made for that pointer and callers keep it, while the local brick is gone
        // when the method ends. The size goes into a byte, so it must not pass 255.
        bricks::Brick given;
        given.x = at.x;
        given.y = at.y;
        given.z = at.z;
        given.width = given.length = static_cast<uint8_t>(size);
        given.height = 1;
        given.color = colour;
        given.attachments() = std::make_shared<bricks::BrickAttachments>();
        given.attachments()->vehicleSpawn = spawn;
        bricks::Brick* brick = loop->data().bricks->add(given);
        if (brick)
            server::updateBrickSpawnedVehicle(&loop->data(), brick);
        return brick;
    }
    void stepWorld(float seconds) {
        // A tick is 25 ms, so a second is 40 of them and 10 seconds are 400. Rounding keeps a
        // product that falls just under a whole number from losing a tick. The loop variable hides
        // the method of the same name, hence this->tick.
        for (int tick = 0; tick < static_cast<int>(std::lround(seconds * 40)); tick++)
            this->tick(25.0f);
    }
};

// Each setter is read back through its getter, so the rows fix both the limits and the defaults a
// script sees. Changing a default or a limit in the vehicle code means changing the rows here.
TEST_F(ModelVehicles, FlightRowingAndBuoyancyFromScripts) {
    if (!start())
        GTEST_SKIP() << "no shared test data";
    // A row holds the code, the expressions read, their expected text and, where one is due, the
    // error. A second table changes only the keys it names, while nil forgets the settings, so the
    // next {} starts from the defaults. Numbers are held to their range: stallAngle 3 gives 1.5
    // and buoyancy 25 gives 10. But 1e300, finite in Lua and too large for a float, gives 0 as
    // math.huge does. A NaN thrust leaves the earlier 20. The %.16g rows show a float's exact
    // value: 0.35 reads back as 0.3499999940395355.
    std::vector<Snippet> const snippets = {
        {"", "v:getFlight(), v:getRowing()", "nil,nil"},
        {"v:setFlight({})", "v:getFlight().thrust, v:getFlight().maxSpeed", "0.0000,120.0000"},
        {"v:setFlight({thrust = 50}) v:setFlight({maxSpeed = 200})", "v:getFlight().thrust, v:getFlight().maxSpeed",
         "50.0000,200.0000"},
        {"v:setFlight({thrust = 50}) v:setFlight(nil) v:setFlight({})", "v:getFlight().thrust", "0.0000"},
        {"v:setFlight({stallAngle = 3, turnBank = -1, response = 0})",
         "v:getFlight().stallAngle, v:getFlight().turnBank, v:getFlight().response", "1.5000,0.0000,0.0100"},
        {"v:setFlight({thrust = 20}) v:setFlight({thrust = 0/0, maxLift = '3'})",
         "v:getFlight().thrust, v:getFlight().maxLift", "20.0000,3.0000"},
        {"v:setFlight({})", "string.format('%.16g', v:getFlight().stallAngle)", "0.3499999940395355"},
        {"", "v:getFlight(1)", "", "Expected no arguments vehicle:getFlight()"},
        {"v:setFlight(5)", "v:getFlight()", "nil",
         "Expected vehicle:setFlight(table) or vehicle:setFlight(nil), see LuaAPI.md"},
        {"v:setFlight()", "v:getFlight()", "nil",
         "Expected vehicle:setFlight(table) or vehicle:setFlight(nil), see LuaAPI.md"},
        {"v:setBuoyancy(-3)", "v:getBuoyancy()", "0.0000"},
        {"v:setBuoyancy(25)", "v:getBuoyancy()", "10.0000"},
        {"v:setBuoyancy(1e300)", "v:getBuoyancy()", "0.0000"},
        {"v:setBuoyancy(math.huge)", "v:getBuoyancy()", "0.0000"},
        {"v:setBuoyancy('2')", "v:getBuoyancy()", "2.0000"},
        {"v:setBuoyancy()", "v:getBuoyancy()", "1.0000",
         "Expected vehicle:setBuoyancy(buoyancy), a number from 0 to 10"},
        {"v:setRowing({})", "v:getRowing().thrust, v:getRowing().keelDamping", "10.0000,1.5000"},
        {"v:setRowing({}) v:setRowing({thrust = 30})",
         "v:getRowing().thrust, v:getRowing().reverseThrust, v:getRowing().maxSpeed, v:getRowing().maxReverseSpeed, "
         "v:getRowing().turnRate, v:getRowing().response, v:getRowing().keelDamping",
         "30.0000,5.0000,12.0000,5.0000,1.0000,0.4000,1.5000"},
        {"v:setRowing({thrust = 30}) v:setRowing(nil)", "v:getRowing()", "nil"},
        {"v:setRowing({thrust = 30, reverseThrust = 9, maxSpeed = 40, maxReverseSpeed = 9, turnRate = 3, "
         "response = 2, keelDamping = 4}) v:setRowing(nil) v:setRowing({})",
         "v:getRowing().thrust, v:getRowing().reverseThrust, v:getRowing().maxSpeed, v:getRowing().maxReverseSpeed, "
         "v:getRowing().turnRate, v:getRowing().response, v:getRowing().keelDamping",
         "10.0000,5.0000,12.0000,5.0000,1.0000,0.4000,1.5000"},
        {"v:setRowing({response = 0, turnRate = 99})", "v:getRowing().response, v:getRowing().turnRate",
         "0.0100,20.0000"},
        {"v:setRowing({})", "string.format('%.16g', v:getRowing().response)", "0.4000000059604645"},
        {"v:setRowing(1)", "v:getRowing()", "nil",
         "Expected vehicle:setRowing(table) or vehicle:setRowing(nil), see LuaAPI.md"},
    };
    // The vehicle starts with buoyancy 1, which lets it be made without wheels and is also the
    // value that the refused v:setBuoyancy() row expects to find untouched. The vehicles share one
    // position, so the registry is emptied to keep them from piling up there.
    runSnippets(snippets, "v = spawnModelVehicle({model = boat, position = {0, 10, 0}, buoyancy = 1})",
                [&] { loop->data().vehicles->clear(); });

    // Rowing goes to the clients at once, even from a sleeping body.
    for (char const* change : {"v:setRowing({})", "v:setRowing(nil)"}) {
        // This is the vehicle the table's last row left in v. Its setRowing(1) was refused, so it
        // has no rowing yet: the first pass turns rowing on and the second turns it off.
        lua_getglobal(L(), "v");
        auto vehicle = lua::popObject(L(), *loop->data().vehicles);
        ASSERT_NE(vehicle, nullptr);
        // The flag is cleared by hand right before the change, with no tick between, so finding it
        // set can only be the setter's work.
        vehicle->needsUpdate = false;
        run(change);
        EXPECT_TRUE(vehicle->needsUpdate) << change;
    }
}

// The settings table: what each key gives, and the refusals with their messages.
TEST_F(ModelVehicles, SettingsTableMakesTheVehicle) {
    if (!start())
        GTEST_SKIP() << "no shared test data";
    auto& registry = *loop->data().vehicles;

    // Buoyancy stands in for wheels here: with neither, the same table is refused, as the first
    // refusal below shows.
    auto boat = spawn("model = boat, position = {0, 10, 0}, buoyancy = 1");
    ASSERT_NE(boat, nullptr) << log.dump();
    EXPECT_TRUE(
        log.contains("Lua made model vehicle " + std::to_string(boat->getID()) + " out of type boat with 0 wheels"));
    EXPECT_EQ(boat->wheels.size(), 0u);
    EXPECT_EQ(boat->buoyancy, 1.0f);
    EXPECT_EQ(results("last:getNumBricks(), last:isModelVehicle(), last:getHorn()"), "0,true,Honk");
    // The box is the model's collision box times its scale.
    graphics::Model const& model = *loop->data().dynamicTypes[0]->model;
    // The floor of 0.01 keeps a model that is flat along an axis from getting a box without
    // thickness: a scaled half extent of 0.002 becomes 0.01. Both sides do the same float
    // arithmetic, so exact equality holds.
    EXPECT_EQ(boat->boxHalfExtents, glm::max(model.collisionHalfExtents * model.scale, glm::vec3(0.01f)));
    EXPECT_EQ(boat->boxOffset, model.collisionCenter * model.scale);

    // Each row breaks one setting of an otherwise complete table, so the message can only be about
    // that one. 99 and 42 lie past the two types that start made, and 0/0 is a NaN. The forward
    // {1, 0, 1} leans equally to x and z, so there is no axis to choose; the {0.9, 0, 0.1} further
    // down is accepted.
    struct Refusal {
        char const* settings;
        char const* message;
    } const refusals[] = {
        {"model = boat, position = {0, 10, 0}",
         "settings.wheels needs at least one wheel, unless it floats (settings.buoyancy or settings.rowing)"},
        {"model = 99, position = {0, 10, 0}, buoyancy = 1", "settings.model has to be a type from newDynamicType"},
        {"position = {0, 10, 0}, buoyancy = 1", "settings.model has to be a type from newDynamicType"},
        {"model = boat, wheelModel = 42, position = {0, 10, 0}, buoyancy = 1",
         "settings.wheelModel has to be a type from newDynamicType"},
        {"model = boat, position = {0, 10}, buoyancy = 1", "settings.position has to be a {x, y, z} list"},
        {"model = boat, position = {0, 0/0, 1}, buoyancy = 1", "settings.position has to be a {x, y, z} list"},
        {"model = boat, position = {0, 10, 0}, buoyancy = 1, forward = {1, 0, 1}",
         "settings.forward has to point along x or z, like {0, 0, -1}"},
        {"model = boat, position = {0, 10, 0}, buoyancy = 1, forward = {0, 1, 0}",
         "settings.forward has to point along x or z, like {0, 0, -1}"},
        {"model = boat, position = {0, 10, 0}, buoyancy = 1, forward = {0, 0, 0}",
         "settings.forward has to point along x or z, like {0, 0, -1}"},
    };
    for (Refusal const& refusal : refusals) {
        SCOPED_TRACE(refusal.settings);
        // Vehicles of earlier spawns are still registered, so the count is compared with the one
        // just before the call. A refusal must not leave a half-made vehicle behind.
        size_t before = registry.objects.size();
        log.clear();
        EXPECT_EQ(spawn(refusal.settings), nullptr);
        EXPECT_EQ(lastError(), refusal.message);
        EXPECT_EQ(registry.objects.size(), before);
    }
    // table.pack counts the results in n, which tells a call that returns nothing (0) from one
    // that returns a nil (1). A wrong argument gives no result at all.
    run("refused = table.pack(spawnModelVehicle(5))");
    EXPECT_EQ(lastError(), "Expected 1 argument spawnModelVehicle(settings), a table, see LuaAPI.md");
    EXPECT_EQ(results("refused.n"), "0");

    // Ends in a comma so that further settings can be joined on, and floats so that they need not
    // include wheels. A trailing comma is valid in a Lua table.
    std::string const floating = "model = boat, position = {0, 10, 0}, buoyancy = 1, ";
    log.clear();
    // One table full of values out of range or of the wrong kind, which must be corrected or
    // passed over and not refused. The masses 0 and 1e9 are brought to 1 and 100000, and the
    // colour {2, -1, 0.5} to {1, 0, 0.5} with alpha 1.
    auto v = spawn(floating + "forward = {0.9, 0, 0.1}, wheelModel = nil, mass = 0, impulseMass = 1e9, "
                              "color = {2, -1, 0.5}, seats = {{1, 2, 3}, {position = {4, 5, 6}}, {1, 2}, 7}, "
                              "wheels = {{radius = 0}, 5, {position = {1, 2, 3}, suspensionLength = 2}, 'x', {}}");
    ASSERT_NE(v, nullptr) << log.dump();
    // A forward that leans clearly to one axis is snapped onto it: {0.9, 0, 0.1} becomes exactly
    // {1, 0, 0}.
    EXPECT_EQ(v->forwardAxis, glm::vec3(1, 0, 0));
    // A key set to nil in a Lua table is the same as a key left out, so this is the value of a
    // vehicle without a wheel model, not a refusal.
    EXPECT_EQ(v->wheelModelTypeId, -1);
    EXPECT_EQ(v->mass, 1.0f);
    EXPECT_EQ(v->impulseMass, 100000.0f);
    EXPECT_TRUE(v->hasPaint);
    EXPECT_EQ(v->paintColor, glm::vec4(1, 0, 0.5f, 1));
    // A seat may be a bare {x, y, z} or a table with a position. The two-number list and the 7 are
    // passed over, which leaves two of the four entries.
    ASSERT_EQ(v->seats.size(), 2u);
    EXPECT_EQ(v->seats[0].position, glm::vec3(1, 2, 3));
    EXPECT_EQ(v->seats[1].position, glm::vec3(4, 5, 6));
    // The entries that are not tables, 5 and 'x', are passed over, and an empty table is a wheel
    // with defaults. Five entries thus give three wheels, and wheels[1] is the third entry of the
    // Lua list.
    ASSERT_EQ(v->wheels.size(), 3u);
    EXPECT_TRUE(log.contains("with 3 wheels"));
    EXPECT_EQ(v->wheels[0].radius, 0.05f);
    EXPECT_EQ(v->wheels[0].connectionPoint, glm::vec3(0, 0.7f, 0));
    // A script gives the wheel's position, and the connection point lies the suspension's length
    // above it: y 2 with a length of 2 gives 4. The first wheel names neither and gets 0.7 above
    // the origin.
    EXPECT_EQ(v->wheels[1].connectionPoint, glm::vec3(1, 4, 3));
    EXPECT_EQ(v->wheels[1].suspensionNow, 2.0f);
    EXPECT_TRUE(lastError().empty()) << log.dump();

    // Thirty wheels are asked for and the first 24 are kept. Each wheel's x is its own index, so x
    // 23 on the last one shows that the surplus was cut from the end and the order kept. A colour
    // of only two numbers counts as no paint.
    auto heavy = spawn(floating + "mass = 1e9, color = {1, 1}, wheels = {" + [] {
        std::string many;
        for (int wheel = 0; wheel < 30; wheel++)
            many += "{position = {" + std::to_string(wheel) + ", 0, 0}},";
        return many;
    }() + "}");
    ASSERT_NE(heavy, nullptr);
    EXPECT_EQ(heavy->mass, 100000.0f);
    EXPECT_FALSE(heavy->hasPaint);
    ASSERT_EQ(heavy->wheels.size(), 24u);
    EXPECT_EQ(heavy->wheels[23].connectionPoint.x, 23.0f);

    // Refused extras keep the vehicle, with their own message.
    log.clear();
    auto spin = spawn(floating + "steeringAnimation = 'spin', horn = 'x'");
    ASSERT_NE(spin, nullptr);
    // 255 is what a vehicle holds when no steering animation was found, so a model's animation
    // must not be given that id. The unknown horn leaves the default in place.
    EXPECT_EQ(spin->steeringAnimationId, 255);
    EXPECT_EQ(spin->horn, "Honk");
    auto errors = log.errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "That vehicle's model has no animation named spin for settings.steeringAnimation");
    EXPECT_EQ(errors[1], "There's no sound type named x for settings.horn");
    // A script's names reach the log escaped, each line whole.
    log.clear();
    // The doubled backslashes reach Lua as its own escapes, so the names hold a real newline and a
    // real escape byte (27). The log must show them as the visible text \n and \x1b: a raw newline
    // would split the line, and the escape byte could command a terminal.
    ASSERT_NE(spawn(floating + "steeringAnimation = 'sp\\nin', horn = '\\27[2J'"), nullptr);
    errors = log.errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "That vehicle's model has no animation named sp\\nin for settings.steeringAnimation");
    EXPECT_EQ(errors[1], "There's no sound type named \\x1b[2J for settings.horn");
    auto steered = spawn(floating + "steeringAnimation = 'READY', horn = 'Beep', wheels = {{steerAngle = -0.8}, {}}");
    ASSERT_NE(steered, nullptr);
    // The name matches without regard to case. The angle for the animation is the size of the
    // steering angle without its sign, -0.8 giving 0.8, and the second wheel, which names none,
    // does not change it.
    EXPECT_EQ(steered->steeringAnimationId, model.getAnimationID("ready"));
    EXPECT_FLOAT_EQ(steered->steeringAnimationAngle, 0.8f);
    EXPECT_EQ(steered->horn, "Beep");

    // A listener that removes the new vehicle: nil and an empty message.
    run("registerEventListener('VehicleCreated', 'dropIt') function dropIt(v) v:destroy() end");
    // The two results are nil and an empty string, joined by a comma, unlike a refused argument,
    // which gives no results. The listener stays registered and would destroy any later spawn of
    // this test too, so this check comes last.
    EXPECT_EQ(results("spawnModelVehicle({" + floating + "})"), "nil,");
}

// A player given as the builder is named at the start of the log line and owns the vehicle.
TEST_F(ModelVehicles, ABuilderIsNamedInTheLogLine) {
    if (!start())
        GTEST_SKIP() << "no shared test data";
    // The player has to join before the spawn, because getClientIdx(0) in the settings table needs
    // a client to find.
    joinBot("Ann");
    ASSERT_EQ(loop->data().clients.size(), 1u);
    log.clear();
    auto boat = spawn("model = boat, position = {0, 10, 0}, buoyancy = 1, builder = getClientIdx(0)");
    ASSERT_NE(boat, nullptr) << log.dump();
    auto infos = log.texts('i');
    EXPECT_TRUE(std::any_of(infos.begin(), infos.end(), [](std::string const& line) {
        return line.rfind("Ann made model vehicle ", 0) == 0;
    })) << log.dump();
    // The vehicle keeps the builder's net id, not a pointer to the client, and getBuilder finds
    // the player from it. rawequal then shows that the script gets the very same table for that
    // player, not a second one.
    EXPECT_EQ(boat->builderId, static_cast<int32_t>(loop->data().clients[0]->client->netId));
    EXPECT_EQ(results("rawequal(last:getBuilder(), getClientIdx(0))"), "true");
}

// The script methods of animations: names looked up without regard to case, refusals on
// vehicles of bricks and on wrong arguments.
TEST_F(ModelVehicles, AnimationMethods) {
    if (!start())
        GTEST_SKIP() << "no shared test data";
    auto boat = spawn("model = boat, position = {0, 10, 0}, buoyancy = 1");
    ASSERT_NE(boat, nullptr);
    run("v = last");
    graphics::Model const& model = *loop->data().dynamicTypes[0]->model;
    int fire = model.getAnimationID("fire"), ready = model.getAnimationID("ready");
    run("v:playAnimation('FIRE')");
    EXPECT_EQ(boat->oneShotId, fire);
    EXPECT_EQ(boat->oneShotCounter, 1);
    // Asking twice for the same loop keeps a single entry, so a script may repeat the call without
    // the list growing.
    run("v:playAnimation('ready', true) v:playAnimation('ready', true)");
    EXPECT_EQ(boat->loopList, std::vector<uint8_t>{static_cast<uint8_t>(ready)});
    // fire was played once and is not in the loop list, so stopping it changes nothing and must
    // not start a resend. Setting the count to 0 first makes such a resend visible.
    boat->loopResendCount = 0;
    run("v:stopAnimation('fire')");
    EXPECT_EQ(boat->loopResendCount, 0);
    // Without a name the call empties the whole loop list, here the one entry ready.
    run("v:stopAnimation()");
    EXPECT_TRUE(boat->loopList.empty());
    EXPECT_TRUE(log.errors().empty()) << log.dump();

    // A vehicle of bricks has no model.
    auto bricks = loop->data().vehicles->create();
    // A vehicle created straight in the registry has no Lua global yet, so it is pushed and named
    // b for the rows below.
    lua::pushObject(L(), *loop->data().vehicles, bricks);
    lua_setglobal(L(), "b");
    // getNumWheels is read only to show that the object still answers after the refusal; the error
    // column is the point. On b, stopping a named animation is an error, while stopping without a
    // name is not, since there is simply nothing to stop.
    std::vector<Snippet> const snippets = {
        {"b:playAnimation('fire')", "b:getNumWheels()", "0",
         "Only a vehicle made from a model has animations to play, see spawnModelVehicle"},
        {"b:stopAnimation('fire')", "b:getNumWheels()", "0", "That vehicle's model has no animation named fire"},
        {"b:stopAnimation()", "b:getNumWheels()", "0"},
        {"v:playAnimation(3)", "v:getNumWheels()", "0", "Expected vehicle:playAnimation(name[,loop])"},
        {"v:playAnimation('walk')", "v:getNumWheels()", "0", "That vehicle's model has no animation named walk"},
        // A script's name reaches the log escaped, on one line.
        {"v:playAnimation('w\\nalk')", "v:getNumWheels()", "0", "That vehicle's model has no animation named w\\nalk"},
        {"v:stopAnimation('\\27[2J')", "v:getNumWheels()", "0", "That vehicle's model has no animation named \\x1b[2J"},
        {"v:stopAnimation(3)", "v:getNumWheels()", "0", "Expected vehicle:stopAnimation([name])"},
        {"v:playAnimation('fire', true, 1)", "v:getNumWheels()", "0", "Expected vehicle:playAnimation(name[,loop])"},
    };
    // No set-up text is given: the rows work on the same v and b throughout, which is fine because
    // none of them destroys or replaces either.
    runSnippets(snippets, "");
}

// registerVehicleSpawn keeps one spawn a name, in registration order.
TEST_F(ModelVehicles, RegisteringVehicleSpawns) {
    if (!start())
        GTEST_SKIP() << "no shared test data";
    auto& spawns = loop->data().vehicleSpawns;
    // Writes the list as "name=function;" in its stored order, so one string comparison checks the
    // names, the functions and the order together.
    auto listed = [&] {
        std::string text;
        for (auto const& spawn : spawns)
            text += spawn.name + "=" + spawn.functionName + ";";
        return text;
    };
    std::string const usage = "registerVehicleSpawn(name, functionName) or registerVehicleSpawn(name, nil)";
    std::string const name255(255, 'n');
    // Registering a known name again replaces its function and keeps its place: a, b, then a with
    // g gives "a=g;b=f;". Nil or an empty function name removes the entry, and removing an unknown
    // name is silent. Leaving the second argument out is not the same as giving nil: it is
    // refused. The length limit is tried on both sides, 255 characters accepted and 256 refused.
    struct Case {
        std::string code, list, error;
    } const cases[] = {
        {"registerVehicleSpawn('a', 'f') registerVehicleSpawn('a', 'f')", "a=f;", ""},
        {"registerVehicleSpawn('a', 'f') registerVehicleSpawn('b', 'f') registerVehicleSpawn('a', 'g')", "a=g;b=f;",
         ""},
        {"registerVehicleSpawn('a', 'f') registerVehicleSpawn('b', 'f') registerVehicleSpawn('a', nil)", "b=f;", ""},
        {"registerVehicleSpawn('a', 'f') registerVehicleSpawn('a', '')", "", ""},
        {"registerVehicleSpawn('a', 'f') registerVehicleSpawn('zz', nil)", "a=f;", ""},
        {"registerVehicleSpawn('a')", "", "Expected " + usage},
        {"registerVehicleSpawn(5, 'f')", "", "Expected " + usage},
        {"registerVehicleSpawn('a', 5)", "", "Expected " + usage},
        {"registerVehicleSpawn('" + name255 + "', 'f')", name255 + "=f;", ""},
        {"registerVehicleSpawn('" + name255 + "n', 'f')", "",
         "A vehicle spawn's name has to be 1 to 255 characters: " + usage},
        {"registerVehicleSpawn('', 'f')", "", "A vehicle spawn's name has to be 1 to 255 characters: " + usage},
    };
    for (Case const& c : cases) {
        // The rows with 255-character names would flood the trace, so it is cut short.
        SCOPED_TRACE(c.code.substr(0, 80));
        spawns.clear();
        log.clear();
        run(c.code);
        EXPECT_EQ(listed(), c.list);
        EXPECT_EQ(lastError(), c.error);
    }
    spawns.clear();
    run("registerVehicleSpawn('Buggy', 'f')");
    // Spawn names are matched with regard to case, unlike the names of animations.
    EXPECT_TRUE(server::vehicleSpawnExists(&loop->data(), "Buggy"));
    EXPECT_FALSE(server::vehicleSpawnExists(&loop->data(), "buggy"));
}

// Running a spawn: each way it can fail has its line and leaves the script stack as it was.
TEST_F(ModelVehicles, RunningAVehicleSpawn) {
    // Registering does not look for the function: x names an f that is never defined, and the
    // error comes only when the spawn is run.
    if (!start("function nothing() end function number() return 5 end "
               "function aClient() return {} end function boom() assert(false, 'boom') end "
               "function made(x, y, z, brick) spawnedWith = {x, y, z, type(brick)} "
               "return spawnModelVehicle({model = boat, position = {x, y, z}, buoyancy = 1}) end "
               "for _, n in ipairs({'nothing', 'number', 'aClient', 'boom', 'made'}) do registerVehicleSpawn(n, n) end "
               "registerVehicleSpawn('x', 'f')"))
        GTEST_SKIP() << "no shared test data";
    bricks::Brick* brick = brickAt("b", 7, {0, 0, 0}, 2, 3, 4, 0);
    ASSERT_NE(brick, nullptr);
    struct Case {
        char const* name;
        std::string error; // the whole line, or its start when `ending` is given
        char const* ending = "";
    } const cases[] = {
        {"y", "No vehicle spawn named y is registered, see registerVehicleSpawn"},
        {"x", "Vehicle spawn x names a function f that doesn't exist"},
        {"nothing", "Vehicle spawn nothing's function nothing didn't return a vehicle"},
        {"number", "Vehicle spawn number's function number didn't return a vehicle"},
        {"aClient", "Vehicle spawn aClient's function aClient didn't return a vehicle"},
        {"boom", "Error in vehicle spawn boom's function boom: ", "boom"},
    };
    lua_pushinteger(L(), 1234); // something of the caller's own on the stack
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_EQ(server::spawnRegisteredVehicle(&loop->data(), c.name, {1, 2, 3}, brick), nullptr);
        std::string line = lastError();
        // Lua puts the place of the error between the known start and the assert's own text, so
        // only the two ends are compared. The 4 is the length of "boom", the one ending in the
        // table.
        if (*c.ending) {
            EXPECT_EQ(line.substr(0, c.error.size()), c.error);
            EXPECT_TRUE(line.size() >= 4 && line.substr(line.size() - 4) == c.ending) << line;
        } else {
            EXPECT_EQ(line, c.error);
        }
        EXPECT_EQ(lua_gettop(L()), 1);
    }
    auto vehicle = server::spawnRegisteredVehicle(&loop->data(), "made", {1, 2, 3}, brick);
    EXPECT_EQ(lua_gettop(L()), 1);
    // The caller's value has done its work and is dropped, so the checks that follow start from an
    // empty stack.
    lua_settop(L(), 0);
    ASSERT_NE(vehicle, nullptr) << log.dump();
    // The coordinates arrive as Lua floats, which print as 1.0 and not 1, and the brick arrives as
    // its object table.
    EXPECT_EQ(results("table.concat(spawnedWith, ',')"), "1.0,2.0,3.0,table");
    EXPECT_EQ(vehicle->spawnBrickId, 7);
    // The function would manage without a brick, as it only reads its type, so the null result
    // comes from the server call, which needs a brick to tie the vehicle to.
    EXPECT_EQ(server::spawnRegisteredVehicle(&loop->data(), "made", {1, 2, 3}, nullptr), nullptr);
}

// A Vehicle Spawn brick's vehicle stands above it facing the way the brick faces, in the brick's
// colour, and comes back after it is destroyed.
TEST_F(ModelVehicles, SpawnBricksMakeTheirVehicles) {
    if (!start("function buggy(x, y, z, brick) return spawnModelVehicle({model = boat, position = {x, y, z}, "
               "forward = {0, 0, -1}, wheels = {{}}}) end registerVehicleSpawn('Buggy', 'buggy')"))
        GTEST_SKIP() << "no shared test data";
    // The clock reads this variable by reference, so adding to it moves simulation time. It is
    // declared before the clock so that it outlives it.
    double now = 5000;
    simulation::ScopedSimulationClock clock([&] { return now; });
    bricks::Brick* brick = spawnBrick("Buggy", {4, 0, 8}, 8, {255, 0, 128, 255});
    ASSERT_NE(brick, nullptr);
    auto first = server::getBrickSpawnedVehicle(&loop->data(), brick);
    ASSERT_NE(first, nullptr) << log.dump();
    btTransform const& placed = first->getBody()->getWorldTransform();
    // The brick's x and z are its corner: 4 + 8 / 2 = 8 and 8 + 8 / 2 = 12 are its middle. In
    // height the vehicle stands 3 above the top of the one-plate brick, which is at 0.4.
    EXPECT_NEAR(placed.getOrigin().x(), 8.0f, 1e-4f);
    EXPECT_NEAR(placed.getOrigin().y(), 0.4f + 3.0f, 1e-4f);
    EXPECT_NEAR(placed.getOrigin().z(), 12.0f, 1e-4f);
    // The script's forward is -z while an unturned brick faces +x, so the vehicle must have been
    // turned a quarter. Rotating its own forward by the body's basis shows where it points in the
    // world.
    btVector3 front = placed.getBasis() * btVector3(0, 0, -1);
    EXPECT_NEAR(front.x(), 1.0f, 1e-5f);
    EXPECT_NEAR(front.z(), 0.0f, 1e-5f);
    EXPECT_EQ(first->paintColor, glm::vec4(1, 0, 128 / 255.0f, 1));
    EXPECT_TRUE(first->paintFollowsSpawnBrick);
    lua::pushObject(L(), *loop->data().vehicles, first);
    lua_setglobal(L(), "v");
    lua::pushObject(L(), *loop->data().bricks, brick);
    lua_setglobal(L(), "b");
    EXPECT_EQ(results("rawequal(v:getSpawnBrick(), b)"), "true");

    // The colour is set in the store and the repaint called by hand, which tests that step without
    // the script method or the network.
    loop->data().bricks->setColor(brick, {0, 255, 0, 255});
    server::repaintBrickVehicle(&loop->data(), brick);
    EXPECT_EQ(first->paintColor, glm::vec4(0, 1, 0, 1));
    // A script's own paint ends the following: the brick turns white afterwards and the vehicle
    // stays blue.
    run("v:setColor(0, 0, 1)");
    loop->data().bricks->setColor(brick, {255, 255, 255, 255});
    server::repaintBrickVehicle(&loop->data(), brick);
    EXPECT_EQ(first->paintColor, glm::vec4(0, 0, 1, 1));

    // The id is saved because the vehicle is about to go, and the test's own pointer is let go so
    // that it does not keep the destroyed vehicle alive while its successor is made.
    uint32_t firstId = first->getID();
    run("v:destroy()");
    first.reset();
    std::shared_ptr<Vehicle> next;
    // Up to 41 ticks of 25 ms, 1025 ms in all, so a return after one second is still seen. The
    // clock must move along with the ticks, and the loop ends as soon as the new vehicle is there.
    for (int tick = 0; tick < 41 && !next; tick++) {
        now += 25;
        this->tick(25.0f);
        next = server::getBrickSpawnedVehicle(&loop->data(), brick);
    }
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next->getID(), firstId);
}

// A joined player sees a spawn brick's repaint through brick:setColor as exactly one packet 12,
// the vehicle's new paint; once a script painted the vehicle itself a repaint sends none. Each
// step ends with a vehicle:setColor whose packet, on the same ordered channel, shows that
// everything before it has arrived.
TEST_F(ModelVehicles, RepaintingTheSpawnBrickSendsOnePaintPacket) {
    // The plain cube serves here in place of the shared models, so this test starts the server
    // itself and runs without the test data.
    startWith("cube = newDynamicType('cube', 'Assets/cube/cube.txt', 1, 1, 1) "
              "function car(x, y, z, brick) return spawnModelVehicle({model = cube, position = {x, y, z}, "
              "wheels = {{}}}) end registerVehicleSpawn('Car', 'car')");
    bot::Bot& ann = joinBot("Ann");
    bricks::Brick* brick = spawnBrick("Car", {0, 0, 0}, 4, {255, 0, 0, 255});
    ASSERT_NE(brick, nullptr);
    auto vehicle = server::getBrickSpawnedVehicle(&loop->data(), brick);
    ASSERT_NE(vehicle, nullptr) << log.dump();
    uint32_t id = vehicle->getID();
    lua::pushObject(L(), *loop->data().vehicles, vehicle);
    lua_setglobal(L(), "v");
    lua::pushObject(L(), *loop->data().bricks, brick);
    lua_setglobal(L(), "b");
    auto paintOf = [&](glm::vec3 colour) {
        // The returned check copies the colour and the id, since it is used after this call has
        // ended. The packet's size of 23 is the last float's offset, 19, plus its 4 bytes. Exact
        // float comparison is sound because the colours used are only 0 and 1.
        return [=](bot::BotEvent const& event) {
            return event.size() == 23 && event.u8(1) == 7 && event.u32(2) == id && event.f32(7) == colour.r &&
                   event.f32(11) == colour.g && event.f32(15) == colour.b && event.f32(19) == 1.0f;
        };
    };
    // The count below is taken only once the player has been sent the vehicle, so the packets of
    // the steps are measured from a known start.
    ASSERT_TRUE(ann.waitForAnywhere(wireId(ServerPacketId::addSimObjects), [&](bot::BotEvent const& event) {
        return event.u8(1) == 7;
    })) << ann.dump();
    size_t before = ann.received(wireId(ServerPacketId::meshAppearance)).size();

    run("b:setColor(0, 1, 0, 1) v:setColor(0, 0, 1)");
    ASSERT_TRUE(ann.waitForAnywhere(wireId(ServerPacketId::meshAppearance), paintOf({0, 0, 1}))) << ann.dump();
    auto paints = ann.received(wireId(ServerPacketId::meshAppearance));
    // Two more packets: the repaint that followed the brick, at index before, and the script's own
    // blue after it. A duplicate repaint would make it three.
    ASSERT_EQ(paints.size(), before + 2) << ann.dump();
    EXPECT_TRUE(paintOf({0, 1, 0})(paints[before])) << ann.dump();

    run("b:setColor(1, 1, 1, 1) v:setColor(1, 0, 0)");
    ASSERT_TRUE(ann.waitForAnywhere(wireId(ServerPacketId::meshAppearance), paintOf({1, 0, 0}))) << ann.dump();
    // Only the script's red is added. The brick's white sent nothing, because the script's paint
    // in the step above had already ended the following.
    EXPECT_EQ(ann.received(wireId(ServerPacketId::meshAppearance)).size(), before + 3) << ann.dump();
    EXPECT_EQ(vehicle->paintColor, glm::vec4(1, 0, 0, 1));
}

// A wheeled model vehicle that flies climbs off the ground plane under thrust; a wheel-less one
// with buoyancy 2 rests on flat water with half its box under; with the water off nothing floats.
TEST_F(ModelVehicles, TheyFlyAndFloatInTheServersTick) {
    if (!start())
        GTEST_SKIP() << "no shared test data";
    auto plane = spawn("model = boat, position = {0, 3, 0}, box = {2, 0.5, 3}, flight = {thrust = 50}, "
                       "wheels = {{position = {-2, -1, -2}}, {position = {2, -1, -2}}, {position = {-2, -1, 2}}, "
                       "{position = {2, -1, 2}}}");
    ASSERT_NE(plane, nullptr) << log.dump();
    // The thrust set in the flight table needs a driver's command, and this gives it without a
    // player in the seat.
    run("last:drive(true)");
    float highest = 0;
    // At most 400 ticks, 10 seconds, ending early once the height is reached. The highest point is
    // kept, so a plane that climbs and then dips still counts.
    for (int tick = 0; tick < 400 && highest <= 20; tick++) {
        this->tick(25.0f);
        highest = std::max(highest, plane->getBody()->getWorldTransform().getOrigin().y());
    }
    EXPECT_GT(highest, 20.0f);
    loop->data().vehicles->clear();

    run("setWaterLevel(5)");
    ASSERT_TRUE(loop->data().hasWater);
    // Without wind the surface stays level, so the resting height can be held to a tenth.
    loop->data().windStrength = 0;
    auto boat = spawn("model = boat, position = {0, 8, 0}, box = {1, 1, 2}, buoyancy = 2");
    ASSERT_NE(boat, nullptr);
    stepWorld(10);
    btVector3 low, high;
    boat->getBody()->getAabb(low, high);
    // The box is given as half extents, so it is 2 high. Buoyancy 2 carries the weight with half
    // of that under water, which puts the bottom 1 below the level of 5, at 4.
    EXPECT_NEAR(low.y(), 4.0f, 0.1f);

    // The boat floated with its middle near 5. Three seconds without water must bring it below 2,
    // so no lift may remain from the earlier ticks.
    loop->data().hasWater = false;
    stepWorld(3);
    EXPECT_LT(boat->getBody()->getWorldTransform().getOrigin().y(), 2.0f);
}

} // namespace
} // namespace qvl::lua::test
