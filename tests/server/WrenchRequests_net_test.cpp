// The wrench and print requests on a server in process with connected players: what the wrench
// ray reaches, the scripts' say over it, and the checks a submitted dialog goes through.
#include <cstring>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "bricks/BrickAttachments.h"
#include "bricks/BrickHolder.h"
#include "bricks/BrickTestTypes.h"
#include "bricks/SpecialBrickType.h"
#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "lua/BrickHolderLua.h"
#include "lua/ClientLua.h"
#include "server/BrickDialogs.h"
#include "server/ClientData.h"
#include "server/HandlerTestSupport.h"
#include "server/SoundPlayback.h"
#include "simulation/Dynamic.h"
#include "simulation/DynamicType.h"
#include "simulation/ObjHolder.h"
#include "simulation/PhysicsWorld.h"
#include "tools/WrenchRecord.h"

namespace qvl::server::test {
namespace {

using namespace std::chrono_literals;

// Puts two joined players on a server whose brick holder has a physics world. Tests plant bricks,
// open dialogs by a ray request or a direct call, send hand-built requests as Ann, and then read
// the brick, Ann's ClientData and the packets received.
class WrenchRequests : public HandlerFixture {
protected:
    void SetUp() override {
        HandlerFixture::SetUp();
        // Bricks with bodies, in a world the wrench ray can hit.
        pd.world = std::make_shared<simulation::PhysicsWorld>();
        // The shared pointer to the holder is cleared first, because the next assignment destroys
        // any holder the fixture already had.
        pd.bricks = nullptr;
        bricks = std::make_unique<bricks::BrickHolder>(pd.world, &pd.brickTypes, server.get());
        // The metatable is made again for the new holder, before plant() pushes any of its bricks
        // to Lua.
        lua::makeBrickMetatable(L(), *bricks, "metatable_brick", nullptr);
        pd.bricks = bricks.get();
        ann = join("Ann");
        bob = join("Bob");
        // Ann's chat lines mark requests handled, many in a
        // row: the chat allowance is not tested here.
        ClientData::of(record(ann)->clientData)->chatAllowance = RateAllowance(1000, 1000);
        lua::pushClientLua(L(), record(ann));
        lua_setglobal(L(), "ann");
        // Packets and log lines from joining are thrown away, so a test sees only what it causes.
        drain();
        log.clear();
    }
    void TearDown() override {
        // The base teardown runs while the world is still set; the world is let go afterwards.
        HandlerFixture::TearDown();
        pd.world.reset();
    }
    // Adds the brick to the holder and gives it a Lua global, so a listener can name it. The
    // returned pointer is the holder's own brick, where tests look for changes.
    bricks::Brick* plant(char const* global, bricks::Brick const& made) {
        bricks::Brick* brick = bricks->add(made);
        EXPECT_TRUE(brick);
        lua::pushObject(L(), *bricks, brick);
        lua_setglobal(L(), global);
        return brick;
    }
    ClientData& annData() { return *ClientData::of(record(ann)->clientData); }
    // One id byte and six floats make 25 bytes, which is why cutting the string to 24 leaves it
    // one byte short.
    static std::string wrenchRay(glm::vec3 origin, glm::vec3 direction) {
        ByteWriter out;
        out.writeU8(wireId(RequestId::wrenchRequest));
        for (int axis = 0; axis < 3; axis++)
            out.writeF32(origin[axis]);
        for (int axis = 0; axis < 3; axis++)
            out.writeF32(direction[axis]);
        return out.take();
    }
    // Fills a WrenchRecord and lets it write itself after the request byte, so these tests don't
    // spell out its layout.
    static std::string submit(uint32_t id, bool colliding, std::string const& name,
                              bricks::BrickAttachments const& attachments) {
        ByteWriter out;
        out.writeU8(wireId(RequestId::wrenchSubmit));
        tools::WrenchRecord record;
        record.brickId = id;
        record.colliding = colliding;
        record.name = name;
        record.attachments = attachments;
        record.write(out);
        return out.take();
    }
    // The id packet 30 names, or -1 when none comes.
    int64_t dialogFor(size_t player, std::chrono::milliseconds wait = 2s) {
        auto packet = receive(player, wireId(ServerPacketId::openWrenchDialog), wait);
        if (!packet)
            return -1;
        // The id is unsigned on the wire and widened to 64 bits, so even 0xFFFFFFFF can't be
        // mistaken for the -1 that means no packet.
        ByteReader in(packet->bytes);
        in.skip(1);
        return in.readU32();
    }
    // Sends request 15 and waits until the server has handled it: requests on one channel are
    // handled in order, so a chat line relayed back marks it, answered or ignored.
    void sendAndSettle(std::string const& bytes) {
        send(ann, bytes);
        send(ann, chatRequest("handled"));
        EXPECT_TRUE(receive(ann, wireId(ServerPacketId::chatMessage))) << "the server did not get to the request";
    }

    size_t ann = 0, bob = 0;
};

// Each case sends one ray, with or without a script listener, and checks both the dialog packet
// and the brick id kept for the player.
TEST_F(WrenchRequests, TheRayOpensTheDialogOnWhatItReachesAndTheScriptsAllow) {
    // A ray along +x from x = -0.5: a brick at x = 99 shows its face 99.5 studs away, one at
    // x = 100 lies 100.5 away, past the ray's 100 studs.
    bricks::Brick* near = plant("near", qvl::test::makeBrick(99, 0, 0, 1, 3, 1));
    // This brick is two studs aside in z, so the ray at z = 2.5 passes the near brick, which
    // covers z from 0 to 1.
    plant("far", qvl::test::makeBrick(100, 0, 2, 1, 3, 1));
    // Neither ray comes near z = 20, so this brick's dialog can open only if the listener names
    // it.
    bricks::Brick* other = plant("other", qvl::test::makeBrick(0, 0, 20, 2, 3, 2));
    glm::vec3 const toNear(-0.5f, 0.6f, 0.5f), toFar(-0.5f, 0.6f, 2.5f), along(1, 0, 0);
    float const nan = std::numeric_limits<float>::quiet_NaN();

    struct Case {
        char const* what;
        char const* listener; // the body of the "ClientWrenchBrick" listener, or null for none
        std::string request;
        int64_t opened; // the brick id in packet 30, -1 for none
    } const cases[] = {
        {"face 99.5 studs along the ray", nullptr, wrenchRay(toNear, along), near->id},
        {"a direction not normalised", nullptr, wrenchRay(toNear, along * 7.0f), near->id},
        {"face 100.5 studs along the ray", nullptr, wrenchRay(toFar, along), -1},
        {"a NaN component", nullptr, wrenchRay(glm::vec3(nan, 0.6f, 0.5f), along), -1},
        {"a direction of nothing", nullptr, wrenchRay(toNear, glm::vec3(0.0f)), -1},
        {"one byte short", nullptr, wrenchRay(toNear, along).substr(0, 24), -1},
        {"a listener that names another brick", "return client, other", wrenchRay(toNear, along), other->id},
        {"a listener that answers nil", "return client, nil", wrenchRay(toNear, along), -1},
        // The game's error() only logs; indexing nil really raises and cuts the event short.
        {"a listener that raises", "local broken = nil; return broken.permissions", wrenchRay(toNear, along), -1},
        // A listener's results replace the values, padded with nil: returning nothing refuses.
        {"a listener that returns nothing", "", wrenchRay(toNear, along), -1},
        {"a listener that returns the brick", "return client, brick", wrenchRay(toNear, along), near->id},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // The listener of the previous case is removed first; otherwise it would still decide the
        // cases that have none.
        run("unregisterEventListener('ClientWrenchBrick', 'onWrench')");
        if (c.listener) {
            // The body is pasted into a global function, so "return client, nil" becomes function
            // onWrench(client, brick) return client, nil end.
            run(std::string("function onWrench(client, brick) ") + c.listener + " end");
            run("registerEventListener('ClientWrenchBrick', 'onWrench')");
        }
        // Cleared each time, because an id left by an earlier case could pass for this one's
        // result.
        annData().wrenchedBrickId = -1;
        send(ann, c.request);
        // Absence can only be shown by waiting the time out, so those cases wait 300 ms, while an
        // expected packet gets up to 2 s.
        EXPECT_EQ(dialogFor(ann, c.opened == -1 ? 300ms : 2s), c.opened);
        // The kept id must agree with the packet: a refused ray leaves it at -1, so there is no
        // dialog to answer.
        EXPECT_EQ(annData().wrenchedBrickId, c.opened == -1 ? -1 : c.opened);
        EXPECT_FALSE(receive(bob, wireId(ServerPacketId::openWrenchDialog), 1ms))
            << "only the wrenching player gets the dialog";
    }
}

// The player's own figure never hides what the wrench points at: not when the camera sits
// inside it, nor when a camera behind it looks through it. Another body in the way does.
TEST_F(WrenchRequests, ThePlayersOwnBodyDoesNotStopTheRay) {
    auto type = std::make_shared<simulation::DynamicType>();
    {
        // The model path is relative, so the current directory is the game folder while the model
        // loads. The block ends that before the rest of the test runs.
        qvl::test::ScopedCurrentPath inGame(qvl::test::sourceDir() / "game");
        type->serverSideLoad(simulation::DynamicType::cubeModelPath, 0, glm::vec3(4.0f));
    }
    simulation::ObjHolder<simulation::Dynamic> dynamics(simulation::SimObjectType::dynamic, nullptr);
    // The figure stands at x = 0.5 and the brick starts at x = 6. A ray from x = -6 therefore
    // meets the figure first, and one from x = 0.5 starts inside it.
    glm::vec3 const inside(0.5f, 0.6f, 0.5f), behind(-6.0f, 0.6f, 0.5f), along(1, 0, 0);
    auto figure = dynamics.create(pd.world, type, btVector3(inside.x, inside.y, inside.z), btQuaternion(0, 0, 0, 1));
    bricks::Brick* ahead = plant("ahead", qvl::test::makeBrick(6, 0, 0, 1, 3, 1));

    struct Case {
        char const* what;
        bool own; // the figure is the player's first controlled body
        glm::vec3 origin;
        int64_t opened;
    } const cases[] = {
        {"from inside the own figure", true, inside, ahead->id},
        {"through the own figure", true, behind, ahead->id},
        {"through a body of someone else", false, behind, -1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // The figure counts as Ann's own only while it is in this list, so the list is emptied
        // before each case.
        annData().controlledDynamics.clear();
        if (c.own)
            annData().controlledDynamics.push_back(figure);
        annData().wrenchedBrickId = -1;
        send(ann, wrenchRay(c.origin, along));
        EXPECT_EQ(dialogFor(ann, c.opened == -1 ? 300ms : 2s), c.opened);
    }
    // Ann's data outlives this test's locals, so its entry and the local handle both go while the
    // holder and the type still exist.
    annData().controlledDynamics.clear();
    figure.reset();
}

// Answers are matched against one remembered brick id. Accepting an answer clears it, and opening
// another dialog replaces it.
TEST_F(WrenchRequests, ADialogIsAnsweredOnceAndOnlyForTheLatestBrick) {
    bricks::Brick* first = plant("first", qvl::test::makeBrick(0, 0, 0, 1, 3, 1));
    bricks::Brick* second = plant("second", qvl::test::makeBrick(4, 0, 0, 1, 3, 1));
    bricks::BrickAttachments none;
    openWrenchDialog(&pd, annData(), *first);
    // This uses up the dialog, so the same request sent again below finds nothing open and the
    // name stays "door".
    sendAndSettle(submit(first->id, true, "door", none));
    EXPECT_EQ(first->name().str(), "door");
    sendAndSettle(submit(first->id, true, "again", none));
    EXPECT_EQ(first->name().str(), "door") << "the second answer to one dialog";

    openWrenchDialog(&pd, annData(), *first);
    // Opening the second dialog overwrites the remembered id, which makes an answer for the first
    // brick stale.
    openWrenchDialog(&pd, annData(), *second);
    sendAndSettle(submit(first->id, true, "stale", none));
    EXPECT_EQ(first->name().str(), "door") << "the player wrenched another brick since";
    // A stale answer is ignored without closing the dialog that is open.
    EXPECT_EQ(annData().wrenchedBrickId, static_cast<int32_t>(second->id));
    // Read as a signed 32-bit number, 0xffffffff is -1, the value the field holds when no dialog
    // is open.
    sendAndSettle(submit(0xffffffffu, true, "nothing", none));
    EXPECT_EQ(annData().wrenchedBrickId, static_cast<int32_t>(second->id)) << "id -1 never matches";
}

// What a submitted record keeps of names the server does not know, and of parts the brick's
// type does not take.
TEST_F(WrenchRequests, SubmittedNamesAndPartsAreCheckedAgainstTheServerAndTheBrick) {
    // The last field tells music from other sounds: "Song" may be attached as music and "Honk" may
    // not, though both are registered.
    addSoundType(&pd, {"Song", "song.ogg", true});
    addSoundType(&pd, {"Honk", "honk.wav", false});
    // The order of these two calls matters: the steering type becomes index 1 and the spawn type
    // index 2, the numbers set on the bricks below.
    qvl::test::addSpecialType(pd.brickTypes, "steer", 1, 1, 1).vehiclePart = 2;
    qvl::test::addSpecialType(pd.brickTypes, "spawner", 1, 1, 1).vehicleSpawn = true;
    pd.vehicleSpawns.push_back({"Jeep", "makeJeep"});
    auto sword = std::make_shared<simulation::DynamicType>();
    sword->isItem = true;
    sword->scriptName = "swordItem";
    sword->uiName = "Sword";
    // This item has a script name but no uiName, which is enough for a submission naming it to be
    // dropped.
    auto hidden = std::make_shared<simulation::DynamicType>();
    hidden->isItem = true;
    hidden->scriptName = "hiddenItem";
    pd.dynamicTypes = {sword, hidden};

    bricks::Brick basicMade = qvl::test::makeBrick(0, 0, 0);
    bricks::Brick steerMade = qvl::test::makeBrick(4, 0, 0);
    steerMade.type = 1;
    bricks::Brick spawnMade = qvl::test::makeBrick(8, 0, 0);
    spawnMade.type = 2;

    struct Case {
        char const* what;
        bricks::Brick const* made;
        std::function<void(bricks::BrickAttachments&)> current; // null: the brick has none
        std::function<void(bricks::BrickAttachments&)> sent;
        std::function<void(bricks::BrickAttachments const&)> check;
    };
    // An unknown name empties its own field, except that a value the brick already has survives:
    // the music "Gone" stays, and an unknown "Tank" leaves "Jeep" in place. Parts that don't fit
    // the brick's type are dropped.
    Case const cases[] = {
        {"a sound that is not music as music", &basicMade, nullptr, [](auto& a) { a.musicSound = "Honk"; },
         [](auto const& a) { EXPECT_EQ(a.musicSound, ""); }},
        {"music the brick already plays", &basicMade, [](auto& a) { a.musicSound = "Gone"; },
         [](auto& a) { a.musicSound = "Gone"; }, [](auto const& a) { EXPECT_EQ(a.musicSound, "Gone"); }},
        {"registered music", &basicMade, nullptr, [](auto& a) { a.musicSound = "Song"; },
         [](auto const& a) { EXPECT_EQ(a.musicSound, "Song"); }},
        {"an unregistered emitter", &basicMade, nullptr, [](auto& a) { a.emitterType = "Smoke"; },
         [](auto const& a) { EXPECT_EQ(a.emitterType, ""); }},
        {"a wheel on a basic brick", &basicMade, nullptr, [](auto& a) { a.hasWheel = true; },
         [](auto const& a) { EXPECT_FALSE(a.hasWheel); }},
        {"an unregistered horn on a steering brick", &steerMade, nullptr,
         [](auto& a) {
             a.hasSteering = a.hasHorn = true;
             a.hornSound = "Toot";
         },
         [](auto const& a) {
             // The steering part must survive, which shows that an unknown horn name doesn't throw
             // away the rest of the record.
             EXPECT_TRUE(a.hasSteering);
             EXPECT_EQ(a.hornSound, "");
         }},
        {"a registered horn on a steering brick", &steerMade, nullptr,
         [](auto& a) {
             a.hasHorn = true;
             a.hornSound = "Honk";
         },
         [](auto const& a) { EXPECT_EQ(a.hornSound, "Honk"); }},
        {"an unregistered spawn on a spawn brick", &spawnMade, [](auto& a) { a.vehicleSpawn = "Jeep"; },
         [](auto& a) { a.vehicleSpawn = "Tank"; }, [](auto const& a) { EXPECT_EQ(a.vehicleSpawn, "Jeep"); }},
        {"a spawn on another brick", &basicMade, nullptr, [](auto& a) { a.vehicleSpawn = "Jeep"; },
         [](auto const& a) { EXPECT_EQ(a.vehicleSpawn, ""); }},
        {"an item with a shown name", &basicMade, nullptr, [](auto& a) { a.itemSpawn = "swordItem"; },
         [](auto const& a) { EXPECT_EQ(a.itemSpawn, "swordItem"); }},
        {"an item without one", &basicMade, nullptr, [](auto& a) { a.itemSpawn = "hiddenItem"; },
         [](auto const& a) { EXPECT_EQ(a.itemSpawn, ""); }},
    };
    int index = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        bricks::Brick made = *c.made;
        // Each case moves four studs on in z (0, 4, 8 and so on), so the bricks kept from earlier
        // cases don't block the new one.
        made.z = 4 * index++;
        if (c.current) {
            // The current attachments are set before the brick is added, so the server already has
            // them when the submission arrives.
            made.attachments() = std::make_shared<bricks::BrickAttachments>();
            c.current(*made.attachments());
        }
        bricks::Brick* brick = bricks->add(made);
        ASSERT_TRUE(brick);
        bricks::BrickAttachments sent;
        c.sent(sent);
        openWrenchDialog(&pd, annData(), *brick);
        sendAndSettle(submit(brick->id, true, "", sent));
        // The dialog is used up even when parts of the record were dropped.
        EXPECT_EQ(annData().wrenchedBrickId, -1);
        // A brick left with nothing attached holds no record.
        bricks::BrickAttachments const got = brick->attachments() ? *brick->attachments() : bricks::BrickAttachments();
        c.check(got);
    }
}

// One submission asks for a name, a light and a collision change together. The lock must hold back
// the collision change alone.
TEST_F(WrenchRequests, CollisionStaysWhileBuildingIsLockedAndThePlayerIsTold) {
    bricks::Brick* brick = plant("b", qvl::test::makeBrick(0, 0, 0));
    bricks::BrickAttachments lit;
    lit.hasLight = true;
    lit.brightness = 30;
    drain();
    openWrenchDialog(&pd, annData(), *brick);
    // The dialog packet is taken off first, leaving the centre print as the reply to wait for.
    receive(ann, wireId(ServerPacketId::openWrenchDialog));
    // The lock is set after the dialog has opened, so it is the submission that meets it.
    bricks->locked = true;
    send(ann, submit(brick->id, false, "door", lit));
    // The print shows that the server got to the request, so the lock is lifted only after this
    // wait.
    auto print = receive(ann, wireId(ServerPacketId::centerPrint));
    bricks->locked = false;
    ASSERT_TRUE(print);
    ByteReader in(print->bytes);
    in.skip(1);
    // The reads follow the packet's order, each moving the reader on: a 32-bit number, three
    // floats, then the text.
    EXPECT_EQ(in.readU32(), 2000u);
    EXPECT_FLOAT_EQ(in.readF32(), 1.0f);
    EXPECT_FLOAT_EQ(in.readF32(), 0.4f);
    EXPECT_FLOAT_EQ(in.readF32(), 0.4f);
    EXPECT_EQ(in.readShortString(), "Building is locked right now, so collision can't change");
    // The request asked for collision off, so true here means that part was refused, while the
    // name and the light below went through.
    EXPECT_TRUE(brick->colliding);
    EXPECT_EQ(brick->name().str(), "door");
    ASSERT_TRUE(brick->attachments());
    EXPECT_TRUE(brick->attachments()->hasLight);

    // Unlocked, the same submission turns collision off and says nothing.
    openWrenchDialog(&pd, annData(), *brick);
    sendAndSettle(submit(brick->id, false, "door", lit));
    EXPECT_FALSE(brick->colliding);
    // The submission has been settled by now, so a short wait is enough to show that no message
    // came.
    EXPECT_FALSE(receive(ann, wireId(ServerPacketId::centerPrint), 1ms));
}

// The cases share one print brick and run in order, so each expected value builds on the one
// before: 1 through the refusals, then 2, then 0.
TEST_F(WrenchRequests, PrintSubmissionsChangeOnlyAPrintBrickTheMenuWasOpenedOn) {
    pd.printTypes.prints.push_back({"Letters/a", "", "", false, -1});
    pd.printTypes.prints.push_back({"Letters/b", "", "", false, -1});
    // The index keys are lower case while the print names aren't, which lets "LETTERS/B" find
    // "Letters/b".
    pd.printTypes.printIndex["letters/a"] = 0;
    pd.printTypes.printIndex["letters/b"] = 1;
    // A 1x2 flat print brick: one vertex in its print face group is what makes it take prints.
    qvl::test::addSpecialType(pd.brickTypes, "1x2F Print", 1, 1, 2).faceVertexCount[bricks::facePrint] = 4;
    bricks::Brick printMade = qvl::test::makeBrick(0, 0, 0);
    printMade.type = 1;
    // A brick stores the print's index plus one, with 0 for no print. 1 is therefore "Letters/a",
    // and "letters/b" at index 1 is stored as 2.
    printMade.print = 1;
    bricks::Brick* printBrick = plant("p", printMade);
    bricks::Brick* basic = plant("b", qvl::test::makeBrick(4, 0, 0));
    // Without this, the refusals below could pass simply because the brick takes no prints at all.
    ASSERT_TRUE(server::brickCanPrint(&pd, printBrick));
    // The request byte, four id bytes and the name's length byte make 6 bytes for an empty name.
    // Cutting that to 5 removes the length.
    auto request = [](uint32_t id, std::string const& name) {
        ByteWriter out;
        out.writeU8(wireId(RequestId::printSubmit));
        out.writeU32(id);
        out.writeShortString(name);
        return out.take();
    };
    struct Case {
        char const* what;
        bricks::Brick* opened;
        std::string bytes;
        unsigned print; // afterwards
    } const cases[] = {
        {"shorter than 6 bytes", printBrick, request(printBrick->id, "").substr(0, 5), 1},
        {"for another brick", printBrick, request(basic->id, "letters/b"), 1},
        {"on a basic brick", basic, request(basic->id, "letters/b"), 1},
        {"a print the server lacks", printBrick, request(printBrick->id, "Letters/z"), 1},
        {"found without regard to case", printBrick, request(printBrick->id, "LETTERS/B"), 2},
        {"an empty name", printBrick, request(printBrick->id, ""), 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // The menu is opened anew for each case, on the brick the case names, so a refusal comes
        // from the request and not from a menu already answered.
        openPrintMenu(&pd, annData(), *c.opened);
        sendAndSettle(c.bytes);
        EXPECT_EQ(printBrick->print, c.print);
        // The basic brick must stay at 0 in every case, including the two whose requests carry its
        // id.
        EXPECT_EQ(basic->print, 0);
    }
    // The brick's own print: nothing changes and nothing is sent.
    openPrintMenu(&pd, annData(), *printBrick);
    // The last case left the print at 0, so an empty name now changes nothing. Draining removes
    // the packets of the earlier real changes, which would otherwise be taken for a new one.
    drain();
    sendAndSettle(request(printBrick->id, ""));
    // Bob is the one watched, since a changed brick would be sent to the other players too.
    EXPECT_FALSE(receive(bob, wireId(ServerPacketId::addBricks), 100ms));
}

} // namespace
} // namespace qvl::server::test
