// The shipped start script on a real LoopServer: what it registers while it loads, and how it
// keeps a player's body in the world.
#include <algorithm>
#include <functional>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <lua.hpp>

#include "../audio/AudioTestSupport.h"
#include "BotRequests.h"
#include "bricks/Brick.h"
#include "bricks/BrickHolder.h"
#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "graphics/Model.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "saves/BackgroundSaves.h"
#include "saves/BrickSaveList.h"
#include "server/BrickAttachmentObjects.h"
#include "server/BrickVehicleSpawns.h"
#include "server/ClientData.h"
#include "server/LoopServerTestSupport.h"
#include "server/VehicleSeats.h"
#include "server/VehicleSpawns.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsWorld.h"
#include "vehicles/Vehicle.h"

namespace qvl::server::test {
namespace {

std::string shippedStartScript() { return qvl::test::readFile(qvl::test::sourceDir() / "game/serverstart.lua"); }

class DefaultGame : public LoopServerFixture {
protected:
    void startDefaultGame() {
        start(shippedStartScript());
        ASSERT_TRUE(loop && loop->started()) << log.dump();
    }
    // Lines of error.txt, but for the test's own missing settings file.
    std::vector<std::string> scriptErrors() const {
        std::vector<std::string> errors;
        for (std::string const& line : log.errors())
            if (line.find("Could not open preferences file") == std::string::npos)
                errors.push_back(line);
        return errors;
    }
    // The one player body among the dynamics (the players' hammers are dynamics too).
    std::shared_ptr<simulation::Dynamic> onlyBody() {
        std::shared_ptr<simulation::Dynamic> found;
        for (auto const& object : loop->data().dynamics->objects) {
            if (object->type && object->type->isItem)
                continue;
            if (found)
                return nullptr;
            found = object;
        }
        return found;
    }
};

TEST_F(DefaultGame, RegistersThePlayerTypeItsAnimationsTheEmittersAndTheSuggestionWithoutAnError) {
    startDefaultGame();
    EXPECT_TRUE(scriptErrors().empty()) << log.dump();
    EXPECT_FALSE(log.contains("No NetTypes registered")) << log.dump();

    auto const& data = loop->data();
    ASSERT_EQ(data.dynamicTypes.size(), 3u); // the player, the buggy and the hammer
    simulation::DynamicType const& player = *data.dynamicTypes[0];
    EXPECT_EQ(player.scriptName, "player");
    ASSERT_TRUE(player.model && player.model->loaded);
    EXPECT_EQ(player.model->path, "Assets/vazovevuv/vazovevuv.txt") << "not the cube put in place of a failed load";
    EXPECT_EQ(player.model->scale, glm::vec3(0.02f));
    // Movement plays animation 0 as the walk; the grab gesture is found by name.
    ASSERT_GE(player.model->animations.size(), 2u);
    EXPECT_EQ(player.model->animations[0].name, "walk");
    int grab = player.model->getAnimationID("grab");
    ASSERT_GE(grab, 0);

    // Both slices lie on the model's one track (assimp's glTF times are milliseconds).
    Assimp::Importer importer;
    aiScene const* scene =
        importer.ReadFile((qvl::test::sourceDir() / "game/Assets/vazovevuv/vazovevuv.gltf").string(), 0);
    ASSERT_TRUE(scene) << importer.GetErrorString();
    ASSERT_EQ(scene->mNumAnimations, 1u) << "named animations are slices of a single track";
    double const trackEnd = scene->mAnimations[0]->mDuration;
    for (auto const& slice : player.model->animations) {
        EXPECT_LT(slice.start, slice.end) << slice.name;
        EXPECT_LE(slice.end, trackEnd + 0.5) << slice.name;
    }
    EXPECT_LE(player.model->animations[0].end, player.model->animations[size_t(grab)].start);

    for (char const* name : {"playerJetEmitter", "playerBubbleEmitter", "vehicleDirtEmitter"})
        EXPECT_TRUE(std::any_of(data.emitterTypes.begin(), data.emitterTypes.end(), [&](auto const& type) {
            return type.name == name;
        })) << name;
    for (char const* path :
         {"Assets/particles/jetFlame.png", "Assets/particles/bubble.png", "Assets/particles/dirt.png"})
        EXPECT_TRUE(std::any_of(data.offeredFiles.begin(), data.offeredFiles.end(), [&](auto const& file) {
            return file.path == path;
        })) << path;
    EXPECT_TRUE(std::any_of(data.chatSuggestions.begin(), data.chatSuggestions.end(),
                            [](auto const& suggestion) { return suggestion.commandName == "respawn"; }));
}

// A body must never fall forever: past the quantized range players can no longer be told where
// it is. The ground plane and a terrain both keep bodies up, so this world has neither, as a
// world whose ground was taken away would: the body falls from the spawn point again and again,
// and the script's check brings it back each time. "/respawn" brings it back too; leaving takes
// the body away.
// A Vehicle Spawn brick (a special type carrying the spawn flag) set to "Buggy" gets the default
// game's buggy: four wheels, the driver's and one passenger seat, the horn, a headlight and its
// steering track; it settles on its wheels.
TEST_F(DefaultGame, AVehicleSpawnBrickSetToBuggyGetsTheBuggy) {
    startDefaultGame();
    auto& data = loop->data();
    int spawnType = data.brickTypes.findSpecial("Vehicle Spawn");
    ASSERT_GE(spawnType, 0);
    EXPECT_TRUE(data.brickTypes.getSpecial(spawnType)->vehicleSpawn);
    EXPECT_TRUE(server::vehicleSpawnExists(&loop->data(), "Buggy"));
    bricks::Brick given;
    given.type = static_cast<uint16_t>(spawnType + 1);
    given.width = 8;
    given.length = 8;
    given.height = 1;
    given.attachments() = std::make_shared<bricks::BrickAttachments>();
    given.attachments()->vehicleSpawn = "Buggy";
    bricks::Brick* brick = data.bricks->add(given);
    ASSERT_NE(brick, nullptr);
    EXPECT_TRUE(server::brickIsVehicleSpawn(&loop->data(), brick));
    server::updateBrickSpawnedVehicle(&loop->data(), brick);
    auto buggy = server::getBrickSpawnedVehicle(&loop->data(), brick);
    ASSERT_NE(buggy, nullptr) << log.dump();
    EXPECT_EQ(buggy->wheels.size(), 4u);
    EXPECT_EQ(buggy->seats.size(), 1u);
    EXPECT_EQ(buggy->horn, "Honk");
    EXPECT_TRUE(buggy->headlight.hasLight);
    EXPECT_NE(buggy->steeringAnimationId, 255);
    EXPECT_NE(buggy->dirtEmitterType, vehicles::Vehicle::noDirt);
    EXPECT_FLOAT_EQ(buggy->steeringAnimationAngle, 0.5f);
    for (int tick = 0; tick < 120; tick++)
        loop->run(25.0f, arguments, settings);
    ASSERT_TRUE(buggy->getBody());
    float y = buggy->getBody()->getWorldTransform().getOrigin().y();
    EXPECT_GT(y, 0.4f);
    EXPECT_LT(y, 3.4f);
    for (auto const& wheel : buggy->wheels)
        EXPECT_TRUE(wheel.inContact);
    EXPECT_TRUE(scriptErrors().empty()) << log.dump();
}

TEST_F(DefaultGame, AFallingBodyReturnsToTheSpawnPointAndSoDoesOneAskingForRespawn) {
    startDefaultGame();
    auto& world = *loop->data().world;
    world.dynamicsWorld->removeRigidBody(world.groundBody.get());
    Player& ann = connect();
    ASSERT_TRUE(join(ann, "Ann"));
    ASSERT_TRUE(tickUntil([&] { return onlyBody() != nullptr; }));
    auto body = onlyBody();

    float lowest = 0;
    int returns = 0;
    tickUntil(
        [&] {
            lowest = std::min(lowest, float(body->getPosition().y()));
            returns = log.count("Ann fell below the world and went back to the spawn point");
            return returns >= 2;
        },
        30s);
    EXPECT_GE(returns, 2) << "lowest " << lowest;
    // The test ticks faster than the clock the checks run on, and still the body is back long
    // before it leaves the range of positions that players can be told.
    EXPECT_GT(lowest, -16384.0f);

    size_t const before = ann.received.size();
    body->setPosition(btVector3(30, -100, 30));
    body->activate();
    ann.send(bot::chatRequest("/respawn"), network::PacketChannel::events);
    EXPECT_TRUE(tickUntil([&] {
        btVector3 at = body->getPosition();
        return std::abs(at.x()) < 0.5f && at.y() > -20.0f;
    })) << "still at x "
        << body->getPosition().x();
    EXPECT_EQ(ann.find(wireId(ServerPacketId::chatMessage), before), nullptr) << "the command is not relayed as chat";

    leave(ann);
    EXPECT_TRUE(tickUntil([&] { return loop->data().dynamics->objects.empty(); }));
}

// The shipped script lets a player wrench only their own bricks (an admin any): without that any
// player could rename, relight or un-collide anyone's bricks.
TEST_F(DefaultGame, APlayerWrenchesOnlyTheirOwnBricks) {
    startDefaultGame();
    Player& ann = connect();
    ASSERT_TRUE(join(ann, "Ann"));
    Player& bob = connect();
    ASSERT_TRUE(join(bob, "Bob"));
    auto const& clients = loop->data().clients;
    ASSERT_EQ(clients.size(), 2u);
    auto netIdOf = [&](std::string const& name) {
        for (auto const& player : clients)
            if (player->client && player->client->name == name)
                return static_cast<int32_t>(player->client->netId);
        return -1;
    };
    // Far from the spawn point, where no body stands in the way of the ray from above.
    auto plant = [&](int x, std::string const& owner) {
        bricks::Brick brick;
        brick.x = x;
        brick.z = 200;
        brick.width = brick.length = 2;
        brick.height = 3;
        brick.owner = netIdOf(owner);
        bricks::Brick* planted = loop->data().bricks->add(brick);
        EXPECT_TRUE(planted);
        return planted ? planted->id : 0u;
    };
    uint32_t bobs = plant(200, "Bob");
    uint32_t anns = plant(210, "Ann");
    auto wrenchDown = [](float x) {
        ByteWriter out;
        out.writeU8(wireId(RequestId::wrenchRequest));
        for (float value : {x, 20.0f, 201.0f, 0.0f, -1.0f, 0.0f})
            out.writeF32(value);
        return out.take();
    };
    size_t from = ann.received.size();
    ann.send(wrenchDown(201), network::PacketChannel::events);
    auto refusal = [](std::string const& bytes) {
        ByteReader print(bytes);
        print.skip(1 + 4 + 3 * 4); // type, duration and colour
        return print.readShortString() == "That brick is someone else's, only they or an admin can change it.";
    };
    EXPECT_TRUE(waitFor(ann, wireId(ServerPacketId::centerPrint), from, refusal)) << "Bob's brick: Ann is told why";
    EXPECT_EQ(ann.find(wireId(ServerPacketId::openWrenchDialog), from), nullptr) << "Bob's brick";
    ann.send(wrenchDown(211), network::PacketChannel::events);
    ASSERT_TRUE(waitFor(ann, wireId(ServerPacketId::openWrenchDialog), from)) << "Ann's own brick";
    ByteReader in(ann.find(wireId(ServerPacketId::openWrenchDialog), from)->bytes);
    in.skip(1);
    EXPECT_EQ(in.readU32(), anns);
    EXPECT_NE(anns, bobs);
}

// The hammer and the paint can on a brick the player may not change say why, as the wrench does:
// someone else's brick names its owner's right, a brick loaded from a save (nobody's) the admins'.
TEST_F(DefaultGame, ARefusedHammerOrPaintSaysWhy) {
    startDefaultGame();
    Player& ann = connect();
    ASSERT_TRUE(join(ann, "Ann"));
    Player& bob = connect();
    ASSERT_TRUE(join(bob, "Bob"));
    int32_t bobId = -1;
    int32_t annId = -1;
    for (auto const& player : loop->data().clients) {
        if (player->client)
            (player->client->name == "Bob" ? bobId : annId) = static_cast<int32_t>(player->client->netId);
    }
    ASSERT_GE(bobId, 0);
    lua_State* L = loop->data().lua;
    auto lua = [&](std::string const& code) {
        ASSERT_EQ(luaL_dostring(L, code.c_str()), LUA_OK) << lua_tostring(L, -1);
        lua_settop(L, 0);
    };
    // Ann stands beside the bricks, far from the spawn point where nothing stands over them.
    lua("bodies[" + std::to_string(annId) + "]:setPosition(190, 5, 200)");
    struct Case {
        int x;
        int32_t owner;
        char const* tool;
        char const* said;
    } const cases[] = {
        {200, bobId, "paint", "That brick is someone else's, only they or an admin can change it."},
        {210, -1, "paint", "That brick was loaded from a save, only an admin can change it."},
        {200, bobId, "hammer", "That brick is someone else's, only they or an admin can change it."},
        {210, -1, "hammer", "That brick was loaded from a save, only an admin can change it."},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " at " + std::to_string(c.x));
        bricks::Brick brick;
        brick.x = c.x;
        brick.z = 200;
        brick.width = brick.length = 2;
        brick.height = 3;
        brick.owner = c.owner;
        if (!loop->data().bricks->getAt(c.x, 0, 200)) {
            ASSERT_TRUE(loop->data().bricks->add(brick));
        }
        std::string const id = std::to_string(annId);
        if (std::string(c.tool) == "paint") {
            lua("painting[" + id + "] = true");
        } else {
            lua("painting[" + id + "] = nil");
            ann.send(bot::inventorySelectRequest(0, true), network::PacketChannel::events);
        }
        size_t const from = ann.received.size();
        ann.send(bot::clickRequest({c.x + 1.0f, 20, 201}, {0, -1, 0}, 1), network::PacketChannel::events);
        auto said = [&](std::string const& bytes) {
            ByteReader print(bytes);
            print.skip(1 + 4 + 3 * 4); // type, duration and colour
            return print.readShortString() == c.said;
        };
        EXPECT_TRUE(waitFor(ann, wireId(ServerPacketId::centerPrint), from, said)) << log.dump();
        EXPECT_TRUE(loop->data().bricks->getAt(c.x, 0, 200)) << "the brick stays";
    }
}

// The default game's horn, engine and jump as its script registers them, rendered on OpenAL
// Soft's loopback device: the driver's camera follows up to 20 units behind the vehicle, and from
// there the horn is heard at least at -20 dB, as the own jump is from the camera 4 units away,
// and the horn and the engine as loud as from beside the vehicle.
TEST_F(DefaultGame, TheHornAndTheEngineAreLoudFromTheDriversCamera) {
    startDefaultGame();
    setenv("ALSOFT_DRIVERS", "null", 0);
    audio::AudioSystem audio(audio::test::openLoopback);
    ASSERT_TRUE(audio.ready);
    auto const& registered = loop->data().registeredSounds;
    // The loudest sample of 0.4 s from a sound `distance` units ahead: once or as a loop.
    auto peakAt = [&](std::string const& name, float distance, bool loop) {
        audio.clear();
        for (size_t i = 0; i < registered.size(); i++)
            audio.addSoundType(static_cast<int>(i), registered[i].name, registered[i].filePath, registered[i].isMusic,
                               registered[i].fullVolumeDistance);
        audio.finishLoadingSounds();
        audio.update({0, 0, 0}, {0, 0, -1}, {}, 16);
        auto location = audio::SoundLocation::at({0, 0, -distance});
        if (loop)
            EXPECT_TRUE(audio.startLoop(1, audio.findSound(name), location, 1, 1));
        else
            audio.playSound(name, location, 1, 1);
        audio.update({0, 0, 0}, {0, 0, -1}, {}, 16);
        float peak = 0;
        for (float sample : audio::test::render(audio, audio::test::loopbackRate * 2 / 5))
            peak = std::max(peak, std::fabs(sample));
        return peak;
    };
    float jump = peakAt("Jump", 4, false);
    EXPECT_GT(jump, 0.1f) << "the jump, the yardstick";
    // The engine is a loop, so the player's music volume (0.5 by default) scales it.
    struct Case {
        char const* name;
        bool loop;
        float least;
    };
    for (Case const c : {Case{"Honk", false, 0.1f}, Case{"Engine", true, 0.05f}}) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(audio.findSound(c.name), 0);
        float behind = peakAt(c.name, 20, c.loop);
        float beside = peakAt(c.name, 3, c.loop);
        EXPECT_GT(behind, c.least) << "beside " << beside << ", the jump " << jump;
        EXPECT_GT(behind, 0.9f * beside) << "the jump " << jump;
    }
}

// A buggy with a driver runs its engine, the loop's pitch rising with its speed, and falls silent
// when the driver gets out.
TEST_F(DefaultGame, ADrivenBuggyRunsItsEngine) {
    startDefaultGame();
    Player& ann = connect();
    ASSERT_TRUE(join(ann, "Ann")) << log.dump();
    ASSERT_TRUE(
        tickUntil([&] { return !loop->data().clients.empty() && !loop->data().clients[0]->controllers.empty(); }));
    lua_State* state = loop->data().lua;
    ASSERT_EQ(luaL_dostring(state, "buggy = spawnBuggy(0, 2, 0)"), 0) << lua_tostring(state, -1);
    lua_settop(state, 0);
    auto const& vehicles = loop->data().vehicles->objects;
    ASSERT_EQ(vehicles.size(), 1u) << log.dump();
    auto buggy = vehicles.front();
    settle(500ms);
    auto engineLoops = [&] {
        size_t count = 0;
        for (auto const& sound : loop->data().activeSoundLoops)
            count +=
                sound.vehicle.lock() == buggy && loop->data().registeredSounds.at(sound.soundType).name == "Engine";
        return count;
    };
    EXPECT_EQ(engineLoops(), 0u) << "a parked buggy is silent";

    auto& player = *loop->data().clients[0];
    ASSERT_TRUE(server::enterVehicle(&loop->data(), player, buggy, -1, true)) << log.dump();
    ASSERT_TRUE(tickUntil([&] { return engineLoops() == 1; })) << log.dump();
    float idle = loop->data().activeSoundLoops.back().pitch;
    buggy->body->setLinearVelocity(btVector3(0, 0, -25));
    ASSERT_TRUE(tickUntil([&] { return loop->data().activeSoundLoops.back().pitch > idle + 0.3f; })) << log.dump();
    EXPECT_EQ(engineLoops(), 1u) << "the pitch changes without a restart";

    server::exitVehicle(&loop->data(), player, true);
    EXPECT_TRUE(tickUntil([&] { return engineLoops() == 0; })) << log.dump();
    EXPECT_TRUE(scriptErrors().empty()) << log.dump();
}

// A buggy drives off forward from wherever it was made: on its Vehicle Spawn brick, set as the
// wrench sets it or made again as a save loads, or dropped by the script's spawn function onto a
// planted brick. Its wheels stand on the bricks under it: a brick's chunk is a plain collision
// object, not a rigid body, and a wheel ray that took it for nothing left the buggy lying on its
// box, going nowhere whatever the driver held. It settles and
// sleeps first; Ann walks up beside it, gets in with a use click and holds the forward key, her
// inputs coming as her client sends them (request 7, repeated every 100 ms).
TEST_F(DefaultGame, ASpawnedBuggyDrivesForwardWhereverItWasMade) {
    startDefaultGame();
    Player& ann = connect();
    ASSERT_TRUE(join(ann, "Ann")) << log.dump();
    ASSERT_TRUE(tickUntil([&] { return onlyBody() != nullptr; }));
    auto& data = loop->data();
    auto& player = *data.clients[0];
    auto body = onlyBody();
    int spawnType = data.brickTypes.findSpecial("Vehicle Spawn");
    ASSERT_GE(spawnType, 0);
    auto plant = [&](int x, int z, int height, int type) {
        bricks::Brick brick;
        brick.x = x;
        brick.z = z;
        brick.width = brick.length = 8;
        brick.height = static_cast<uint8_t>(height);
        brick.type = static_cast<uint16_t>(type);
        brick.owner = static_cast<int32_t>(player.client->netId);
        return data.bricks->add(brick);
    };
    struct Case {
        char const* name;
        std::function<std::shared_ptr<vehicles::Vehicle>()> make;
    };
    std::vector<Case> const cases = {
        {"on its spawn brick",
         [&] {
             bricks::Brick* spawn = plant(20, -4, 1, spawnType + 1);
             if (!spawn)
                 return std::shared_ptr<vehicles::Vehicle>();
             bricks::BrickAttachments wrenched;
             wrenched.vehicleSpawn = "Buggy";
             server::setBrickAttachments(&loop->data(), spawn, wrenched);
             return server::getBrickSpawnedVehicle(&loop->data(), spawn);
         }},
        {"on its spawn brick, made as a save loads",
         [&] {
             lua_State* state = data.lua;
             EXPECT_EQ(luaL_dostring(state, "clearAllBricks()"), 0) << lua_tostring(state, -1);
             bricks::Brick* spawn = plant(60, -4, 1, spawnType + 1);
             if (!spawn)
                 return std::shared_ptr<vehicles::Vehicle>();
             bricks::BrickAttachments wrenched;
             wrenched.vehicleSpawn = "Buggy";
             server::setBrickAttachments(&loop->data(), spawn, wrenched);
             EXPECT_EQ(luaL_dostring(state, "saveBuild('spawn.qvl', true) clearAllBricks() loadQvlSave('spawn.qvl')"),
                       0)
                 << lua_tostring(state, -1);
             lua_settop(state, 0);
             EXPECT_EQ(data.bricks->size(), 1u);
             for (auto const& vehicle : data.vehicles->objects)
                 if (vehicle->spawnBrickId >= 0)
                     if (auto const* loaded = data.bricks->find(static_cast<uint32_t>(vehicle->spawnBrickId)))
                         return server::getBrickSpawnedVehicle(&loop->data(), loaded);
             return std::shared_ptr<vehicles::Vehicle>();
         }},
        {"dropped onto a planted brick",
         [&] {
             if (!plant(-28, -4, 3, 0))
                 return std::shared_ptr<vehicles::Vehicle>();
             lua_State* state = data.lua;
             EXPECT_EQ(luaL_dostring(state, "spawnBuggy(-24, 1.2 + 2, 0)"), 0) << lua_tostring(state, -1);
             lua_settop(state, 0);
             return data.vehicles->objects.back();
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto buggy = c.make();
        ASSERT_TRUE(buggy && buggy->getBody()) << log.dump();
        btRigidBody* chassis = buggy->getBody();
        ASSERT_TRUE(tickUntil([&] { return chassis->getActivationState() == ISLAND_SLEEPING; }));
        for (auto const& wheel : buggy->wheels)
            EXPECT_TRUE(wheel.inContact);

        btVector3 const start = chassis->getWorldTransform().getOrigin();
        btVector3 const forward =
            chassis->getWorldTransform().getBasis() * btVector3(buggy->forwardAxis.x, 0, buggy->forwardAxis.z);
        btVector3 const side = forward.cross(btVector3(0, 1, 0));
        body->setPosition(start + side * 6 + btVector3(0, 1, 0));
        body->getBody()->activate(true);
        settle(500ms);
        btVector3 const eye = body->getPosition() + btVector3(0, 2, 0);
        btVector3 const toBuggy = start - eye;
        ann.send(bot::clickRequest(glm::vec3(eye.x(), eye.y(), eye.z()),
                                   glm::vec3(toBuggy.x(), toBuggy.y(), toBuggy.z()), 1, 2),
                 network::PacketChannel::events);
        ASSERT_TRUE(tickUntil([&] { return buggy->driverId == static_cast<int32_t>(body->getID()); })) << log.dump();

        int ticks = 0;
        glm::vec3 const look(forward.x(), -0.3f, forward.z());
        auto along = [&] { return (chassis->getWorldTransform().getOrigin() - start).dot(forward); };
        bool drove = tickUntil([&] {
            if (ticks++ % 4 == 0)
                ann.send(bot::movementRequest(body->getID(), 2, look, glm::vec3(eye.x(), eye.y(), eye.z())),
                         network::PacketChannel::controls);
            return along() >= 10;
        });
        EXPECT_TRUE(drove) << "moved " << along() << " along its front in " << ticks << " ticks";
        ann.send(bot::movementRequest(body->getID(), 0, look, glm::vec3(eye.x(), eye.y(), eye.z())),
                 network::PacketChannel::controls);
        server::exitVehicle(&loop->data(), player, false);
        settle(100ms);
    }
    EXPECT_TRUE(scriptErrors().empty()) << log.dump();
}

} // namespace
} // namespace qvl::server::test

namespace qvl::server::test {
namespace {

// The default game's timed save, cut short by a file-size limit partway through the new file:
// the last save stays as it was and loads, and the build is saved in full at the next turn.
TEST_F(DefaultGame, ASaveCutShortKeepsTheLastSaveAndIsMadeAgainLater) {
    startDefaultGame();
    lua_State* L = loop->data().lua;
    auto lua = [&](std::string const& code) {
        ASSERT_EQ(luaL_dostring(L, code.c_str()), LUA_OK) << lua_tostring(L, -1);
        lua_settop(L, 0);
    };
    auto const save = game.path() / "Saves/autosave.qvl";
    lua("addBrick(0, 0, 0, 2, 3, 2, 1, 0, 0, 1) addBrick(4, 0, 0, 2, 3, 2, 0, 1, 0, 1) defaultGameAutoSave()");
    ASSERT_TRUE(tickUntil([&] { return log.contains("Saved 2 bricks to Saves/autosave.qvl"); })) << log.dump();
    std::string const first = qvl::test::readFile(save);
    lua("for i = 1, 300 do addBrick(i * 3, 0, 10, 2, 3, 2, 0, 0, 1, 1) end");
    {
        // Held until the save thread's write has failed.
        qvl::test::FileSizeLimit limit(first.size() + 64);
        lua("defaultGameAutoSave()");
        EXPECT_TRUE(tickUntil([&] { return log.contains("Error while writing Saves/autosave.qvl"); })) << log.dump();
    }
    EXPECT_EQ(qvl::test::readFile(save), first) << "the cut write replaced the last save";

    // Nothing changed since, but the build was never saved: the next turn saves it.
    lua("defaultGameAutoSave()");
    EXPECT_TRUE(tickUntil([&] { return log.contains("Saved 302 bricks to Saves/autosave.qvl"); })) << log.dump();

    // The save that the cut write kept loads whole.
    qvl::test::writeFile(game.path() / "Saves/kept.qvl", first);
    lua("clearAllBricks() loaded = loadQvlSave('kept.qvl')");
    lua_getglobal(L, "loaded");
    EXPECT_EQ(lua_tointeger(L, -1), 2);
    lua_settop(L, 0);
}

// The timed save writes the build only when its bricks changed: a player's click that changes
// no brick, painting a brick the colour it has and the turn after a save write nothing; a new
// colour does.
TEST_F(DefaultGame, AnUnchangedBuildIsNotSavedAgain) {
    startDefaultGame();
    Player& ann = connect();
    ASSERT_TRUE(join(ann, "Ann")) << log.dump();
    lua_State* L = loop->data().lua;
    auto lua = [&](std::string const& code) {
        ASSERT_EQ(luaL_dostring(L, code.c_str()), LUA_OK) << lua_tostring(L, -1);
        lua_settop(L, 0);
    };
    auto saves = [&] { return log.count("Saved 1 bricks to Saves/autosave.qvl"); };
    lua("brick = addBrick(0, 0, 0, 2, 3, 2, 1, 0, 0, 1) defaultGameAutoSave()");
    ASSERT_TRUE(tickUntil([&] { return saves() == 1; })) << log.dump();

    lua("clicks = 0 function countClick(...) clicks = clicks + 1 return ... end "
        "registerEventListener('ClientClick', 'countClick')");
    ann.send(bot::clickRequest({50, 20, 50}, {0, -1, 0}, 1), network::PacketChannel::events);
    ASSERT_TRUE(tickUntil([&] {
        lua_getglobal(L, "clicks");
        bool clicked = lua_tointeger(L, -1) == 1;
        lua_settop(L, 0);
        return clicked;
    })) << log.dump();
    struct Turn {
        char const* before;
        bool saves;
    } const turns[] = {
        {"", false}, {"brick:setColor(1, 0, 0, 1)", false}, {"brick:setColor(0, 0, 1, 1)", true}, {"", false}};
    int expected = 1;
    for (Turn const& turn : turns) {
        lua(std::string(turn.before) + " defaultGameAutoSave()");
        EXPECT_EQ(loop->data().backgroundSaves->undelivered(), turn.saves ? 1u : 0u) << turn.before;
        expected += turn.saves;
        EXPECT_TRUE(tickUntil([&] { return saves() == expected && loop->data().backgroundSaves->undelivered() == 0; }))
            << turn.before << log.dump();
    }
}

// A stop saves what changed since the last save, after the save still being written: the file
// holds the brick planted last, and the two saves come in the order they were made.
TEST_F(DefaultGame, AStopWaitsForTheSaveBeingWrittenAndSavesWhatChangedSince) {
    startDefaultGame();
    lua_State* L = loop->data().lua;
    ASSERT_EQ(luaL_dostring(L, "for i = 1, 50 do addBrick(i * 3, 0, 0, 2, 3, 2, 1, 0, 0, 1) end "
                               "defaultGameAutoSave() addBrick(0, 0, 20, 2, 3, 2, 0, 1, 0, 1)"),
              LUA_OK)
        << lua_tostring(L, -1);
    loop.reset();
    std::vector<std::string> saved;
    for (std::string const& line : log.texts('i'))
        if (line.rfind("Saved ", 0) == 0)
            saved.push_back(line);
    EXPECT_EQ(saved, (std::vector<std::string>{"Saved 50 bricks to Saves/autosave.qvl",
                                               "Saved 51 bricks to Saves/autosave.qvl"}))
        << log.dump();
    saves::QvlSaveInfo info;
    ASSERT_TRUE(saves::readQvlSaveInfo((game.path() / "Saves/autosave.qvl").string(), info));
    EXPECT_EQ(info.brickCount, 51u);
}

} // namespace
} // namespace qvl::server::test
