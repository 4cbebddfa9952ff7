// The requests that clicks, building keys and tools send, as the bytes a plain ENet host
// receives from the client in the test's own process. Needs a display: run under xvfb-run with
// LIBGL_ALWAYS_SOFTWARE=1.
#include <cstring>

#include <AL/al.h>

#include "InputStepFixture.h"
#include "audio/AudioSystem.h"
#include "bricks/BrickRecord.h"
#include "client/ToolRequests.h"
#include "core/ByteReader.h"
#include "core/GlobalStartup.h"
#include "core/ProtocolIds.h"
#include "core/SettingManager.h"
#include "simulation/Item.h"
#include "support/Messages.h"
#include "tools/BrickHotbar.h"
#include "tools/BrickSelector.h"
#include "tools/ClickAction.h"
#include "tools/ClickActionPlayer.h"
#include "tools/GhostBrick.h"
#include "tools/ItemHotbar.h"
#include "tools/PaintMenu.h"
#include "ui/UserInterface.h"
#include "vehicles/Vehicle.h"

namespace qvl::client::test {
namespace {

using ui::InputCommand;

using BuildingInput = InputStep;

// Copies the bytes because packet fields sit at unaligned offsets, such as the upload id at offset
// 1. It reads in the host's byte order and checks no bounds, so assert the packet's size first: at
// + 4 must not pass the end.
uint32_t u32At(std::string const& bytes, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}
// The same unaligned read for a float. In a 27 byte click, offset 21 covers bytes 21 to 24, just
// before the release bits in byte 25 and the flags in byte 26.
float f32At(std::string const& bytes, size_t at) {
    float value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// The first byte of a packet is its request number. It is compared as unsigned, since a plain char
// can be negative from 128 upwards, and empty packets are skipped before that byte is read.
bool anyOfType(std::vector<Caught> const& packets, int type) {
    for (Caught const& packet : packets)
        if (!packet.bytes.empty() && static_cast<unsigned char>(packet.bytes[0]) == type)
            return true;
    return false;
}

// Each row is one button event in a frame of its own, which must give exactly one reliable packet.
// A press carries 4 for left, 2 for right and 0 for the other buttons in byte 26. A release
// carries 1 there, whatever the button, and names the button in byte 25: 1 left, 2 middle, 4
// right.
TEST_F(BuildingInput, ClicksAndReleasesAreRequest8) {
    struct Case {
        int button;
        bool down;
        int flags;       // byte 26
        // For a press this is -1, which skips the check of byte 25.
        int releaseBits; // byte 25 of a release
    };
    Case const cases[] = {
        {SDL_BUTTON_LEFT, true, 4, -1},   {SDL_BUTTON_RIGHT, true, 2, -1}, {SDL_BUTTON_MIDDLE, true, 0, -1},
        {SDL_BUTTON_X1, true, 0, -1},     {SDL_BUTTON_LEFT, false, 1, 1},  {SDL_BUTTON_RIGHT, false, 1, 4},
        {SDL_BUTTON_MIDDLE, false, 1, 2},
    };
    // Looking along z makes the last float of the direction 1, the value that is read back at
    // offset 21.
    camera().setDirection(glm::vec3(0, 0, 1));
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "button " << c.button << (c.down ? " down" : " up"));
        mouseButton(c.button, c.down);
        frame();
        std::vector<Caught> got = take(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].bytes.size(), 27u);
        EXPECT_EQ(got[0].bytes[0], wireId(RequestId::clickDetails));
        EXPECT_EQ(got[0].bytes[26], c.flags);
        if (c.releaseBits >= 0) {
            EXPECT_EQ(got[0].bytes[25], c.releaseBits);
        }
        EXPECT_NEAR(f32At(got[0].bytes, 21), 1.0f, 1e-4f) << "the direction is the camera's";
        EXPECT_EQ(got[0].channel, 2u);
        EXPECT_TRUE(got[0].flags & ENET_PACKET_FLAG_RELIABLE);
    }
    EXPECT_FALSE(data().clickActionPlayer->held) << "the left release reaches the click actions";

    // Nothing reaches the server from the menu, the menu demo or an open appearance editor.
    game.arguments().connectionStage = ConnectionStage::loading;
    mouseButton(SDL_BUTTON_LEFT, true);
    frame();
    // Back in the game, so that in the next frame the menu demo flag alone is what holds the click
    // back. The frame before has already dealt with the click made while loading.
    game.arguments().connectionStage = ConnectionStage::inGame;
    data().inMenuDemo = true;
    mouseButton(SDL_BUTTON_LEFT, true);
    mouseButton(SDL_BUTTON_LEFT, false);
    frame();
    EXPECT_TRUE(take().empty());
}

// With the wrench key held, a left click sends the wrench request in place of the click details. A
// body whose model has a grab sends that first, on channel 4 and unsequenced, so the first pass
// expects two packets and the second one. The held item's click action must start in both.
TEST_F(BuildingInput, WrenchClickSendsRequest14AfterTheGrab) {
    for (bool grab : {true, false}) {
        SCOPED_TRACE(grab ? "model with a grab" : "model without one");
        // The second pass makes a new body, so the controllers and controlled objects of the first
        // must be gone before it.
        world().playerControllers.clear();
        world().controlledObjects.clear();
        auto body = makeOwnBody(grab);
        // The held item's click action plays as well.
        world().dynamics->createDerivedWithID<simulation::Item>(30, data().physicsWorld, body->type, btVector3(0, 0, 0),
                                                                btQuaternion(0, 0, 0, 1));
        // Slot 0 holds item 30, the bar is open and slot 0 is selected: together these make item
        // 30 the one in hand, whose action the click starts.
        world().inventory = {30, -1, -1, -1, -1};
        data().itemHotbar->isOpen = true;
        data().itemHotbar->selected = 0;
        tools::ClickAction action;
        action.itemId = 30;
        // The serial differs between the passes, and startsMade below is expected to read 1 in
        // each of them, not to add up to 2.
        action.serial = grab ? 1 : 2;
        action.steps.resize(1);
        action.steps[0].kind = tools::ClickActionStep::light;
        action.steps[0].durationMs = 1000;
        tools::ClickActionPlayer& player = *data().clickActionPlayer;
        player.setAction(action);
        // Emptied here so that the one effect counted after the frame can only come from this
        // click, not from the pass before.
        player.effects.clear();
        // Three different coordinates, so that a mixed up order shows: x is read back at offset 1
        // and z at offset 9.
        camera().setPosition(glm::vec3(1, 2, 3));
        hold(InputCommand::wrench, true);
        mouseButton(SDL_BUTTON_LEFT, true);
        frame();
        hold(InputCommand::wrench, false);
        EXPECT_EQ(player.startsMade, 1) << "the click started item 30's action";
        EXPECT_EQ(player.effects.size(), 1u) << "its light step, due at once, ran in the click";
        std::vector<Caught> got = take(grab ? 2 : 1);
        ASSERT_EQ(got.size(), grab ? 2u : 1u);
        if (grab) {
            EXPECT_EQ(got[0].bytes, qvl::test::message(RequestId::playerGrab));
            EXPECT_EQ(got[0].channel, 4u);
            EXPECT_TRUE(got[0].flags & ENET_PACKET_FLAG_UNSEQUENCED);
        }
        // The wrench request comes last in both passes, so the same checks serve for one packet
        // and for two, and with a grab they also prove the order.
        Caught const& wrench = got.back();
        ASSERT_EQ(wrench.bytes.size(), 25u);
        EXPECT_EQ(wrench.bytes[0], wireId(RequestId::wrenchRequest));
        EXPECT_FLOAT_EQ(f32At(wrench.bytes, 1), 1.0f);
        EXPECT_FLOAT_EQ(f32At(wrench.bytes, 9), 3.0f);
        EXPECT_EQ(wrench.channel, 2u);
        EXPECT_FALSE(anyOfType(got, 8));
        // Removes item 30, since the next pass creates an item with the same id.
        world().dynamics->clear();
    }
}

// A save goes out in pieces of up to 1100 bytes, each behind a header of 26 bytes: request number,
// upload id, as-vehicle flag, size of the whole save, offset of this piece and the three placement
// coordinates. 1100 bytes fit one packet of 1126. One byte more adds a second packet of 27, whose
// offset is 1100.
TEST_F(BuildingInput, ClickWithTheVehicleGhostUploadsTheSaveInPieces) {
    struct Case {
        size_t saveBytes;
        std::vector<size_t> pieces;
    };
    Case const cases[] = {{1100, {1126}}, {1101, {1126, 27}}};
    // Each save takes the next id, starting at 1, and its pieces share it.
    uint32_t id = 1;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.saveBytes);
        auto& ghost = data().vehicleGhost;
        std::string save(c.saveBytes, 'v');
        // A last byte unlike the rest shows in the joined text if the end is lost or put in the
        // wrong place. For 1101 bytes it is all that the second piece carries.
        save.back() = 'e';
        // Set again for each save, because the click that uploads the ghost also turns it off.
        ghost.active = ghost.placed = true;
        ghost.asVehicle = false;
        ghost.saveBytes = save;
        ghost.placement = glm::ivec3(5, -6, 7);
        mouseButton(SDL_BUTTON_LEFT, true);
        frame();
        std::vector<Caught> got = take(c.pieces.size());
        ASSERT_EQ(got.size(), c.pieces.size());
        std::string joined;
        for (size_t i = 0; i < got.size(); i++) {
            std::string const& piece = got[i].bytes;
            ASSERT_EQ(piece.size(), c.pieces[i]);
            EXPECT_EQ(piece[0], 23);
            EXPECT_EQ(u32At(piece, 1), id) << "one id for every piece";
            EXPECT_EQ(piece[5], 0) << "as-vehicle flag";
            EXPECT_EQ(u32At(piece, 6), c.saveBytes);
            EXPECT_EQ(u32At(piece, 10), i * 1100);
            EXPECT_EQ(u32At(piece, 14), 5u);
            // The coordinates are signed, so the raw bits are cast back before they are compared
            // with -6.
            EXPECT_EQ(static_cast<int32_t>(u32At(piece, 18)), -6);
            EXPECT_EQ(u32At(piece, 22), 7u);
            EXPECT_EQ(got[i].channel, 2u);
            joined += piece.substr(26);
        }
        EXPECT_EQ(joined, save);
        EXPECT_FALSE(ghost.active);
        id++;
    }
    // Ids 1 and 2 were used by the two saves, one each and not one per packet, so 3 is next.
    EXPECT_EQ(own().nextUploadID, 3u);

    // A ghost that cannot stand where the player aims is dropped without a word.
    data().vehicleGhost.active = true;
    // Active but not placed: the click must turn the ghost off and send nothing, although there
    // are save bytes to send.
    data().vehicleGhost.placed = false;
    data().vehicleGhost.saveBytes = "abc";
    mouseButton(SDL_BUTTON_LEFT, true);
    frame();
    EXPECT_TRUE(take().empty());
    EXPECT_FALSE(data().vehicleGhost.active);
}

// Type 0 is a basic brick and is sent as it is. Any other type is an index into
// specialTypeToServer, whose entry is the number to send: type 2 with the map {0, 0, 300} goes out
// as 300. An entry of 0 or an index past the end means that the server lacks the brick, and the
// player gets a message instead of a packet.
TEST_F(BuildingInput, PlantingSendsTheServersTypeNumber) {
    struct Case {
        char const* name;
        uint16_t type;
        // Indexed by the client's type number, with the server's number as the value.
        std::vector<uint16_t> map;
        int sentType; // -1: nothing sent
    };
    Case const cases[] = {
        // The map would change a basic brick if it were consulted.
        {"basic", 0, {77, 77}, 0},
        {"special the server has", 2, {0, 0, 300}, 300},
        {"special the server lacks", 2, {0, 0, 0}, -1},
        {"special beyond the map", 5, {0, 9}, -1},
    };
    auto& ghost = data().ghostBrick;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ghost.shown = true;
        ghost.brick = bricks::Brick();
        ghost.brick.x = -3;
        ghost.brick.y = 12;
        ghost.brick.width = 2;
        ghost.brick.type = c.type;
        world().specialTypeToServer = c.map;
        log.clear();
        press(InputCommand::plantBrick);
        frame();
        std::vector<Caught> got = take(c.sentType < 0 ? 0 : 1);
        // Read after the frame that handled the key, so the times asked for below count from about
        // when the message was put up.
        uint32_t now = data().userInterface->now();
        bool refused = false;
        for (std::string const& print : data().userInterface->shownPrints(now))
            refused = refused || print.find("This server doesn't have that brick") != std::string::npos;
        if (c.sentType < 0) {
            EXPECT_TRUE(got.empty());
            EXPECT_TRUE(refused);
            // Two seconds in the refusal colour.
            std::string const refusal = "This server doesn't have that brick";
            auto shownAt = [&](uint32_t ms) {
                std::vector<std::string> shown = data().userInterface->shownPrints(now + ms);
                return std::find(shown.begin(), shown.end(), refusal) != shown.end();
            };
            // The two probes lie 100 ms either side of the 2000 ms the message lasts.
            EXPECT_TRUE(shownAt(1900));
            EXPECT_FALSE(shownAt(2100));
            float red = 0, green = 0, blue = 0;
            ASSERT_TRUE(data().userInterface->centerPrintColor(refusal, red, green, blue));
            EXPECT_EQ(glm::vec3(red, green, blue), glm::vec3(1.0f, 0.4f, 0.4f));
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].bytes.size(), 24u);
        EXPECT_EQ(got[0].bytes[0], wireId(RequestId::plantBrick));
        // Only the type may differ from the ghost's brick. The number 300 does not fit in one
        // byte, so a type cut to 8 bits would arrive as 44 and fail the comparison.
        bricks::Brick expected = ghost.brick;
        expected.type = static_cast<uint16_t>(c.sentType);
        ByteWriter record;
        bricks::BrickRecord::write(expected, record);
        EXPECT_EQ(got[0].bytes.substr(1), record.data());
        EXPECT_EQ(got[0].channel, 2u);
    }
}

// A filled special slot whose name matches no loaded brick leaves the ghost hidden and prints the
// name that is missing. A basic brick in the next slot must still work after that refusal.
TEST_F(BuildingInput, AHotBarBrickOfAnUnknownTypeIsRefused) {
    tools::HotbarBrick unknown;
    unknown.name = "Brick_NobodyHasThis";
    unknown.special = unknown.filled = true;
    data().brickHotbar->slots[3] = unknown;
    // The hot bar commands are consecutive values, so slot index 3 is hotbarSlot1 plus 3.
    press(static_cast<InputCommand>(static_cast<int>(InputCommand::hotbarSlot1) + 3));
    frame();
    EXPECT_FALSE(data().ghostBrick.shown);
    std::vector<std::string> prints = data().userInterface->shownPrints(data().userInterface->now());
    ASSERT_EQ(prints.size(), 1u);
    EXPECT_NE(prints[0].find("Missing special brick Brick_NobodyHasThis"), std::string::npos) << prints[0];

    tools::HotbarBrick basic;
    basic.width = 2;
    basic.height = 3;
    basic.length = 4;
    basic.filled = true;
    data().brickHotbar->slots[4] = basic;
    press(static_cast<InputCommand>(static_cast<int>(InputCommand::hotbarSlot1) + 4));
    frame();
    // The length comes from the slot and the type is 0, so nothing of the refused special brick
    // stays in the ghost.
    EXPECT_EQ(data().ghostBrick.brick.length, 4);
    EXPECT_EQ(data().ghostBrick.brick.type, 0);
}

// The ghost comes to where the player looks: a brick chosen while looking at the sky has none
// yet (the hints say how to place it), a left click quicker than a frame on the ground places
// it there, and a brick chosen afresh later shows again where it was while that place is in view,
// else comes to the new place, never back to an old one out of sight, where a plant would land
// unseen.
TEST_F(BuildingInput, TheGhostComesWhereThePlayerLooksUnlessItsPlaceIsInView) {
    makeOwnBody(); // the client physics world, with its ground plane at y = 0
    tools::GhostBrick& ghost = data().ghostBrick;
    tools::HotbarBrick basic;
    basic.height = 3;
    basic.filled = true;
    data().brickHotbar->slots[0] = basic;
    // Puts the bricks away before taking slot 1 again, each in a frame of its own, so that every
    // call is a fresh choice and not a second press on a brick already in hand.
    auto choose = [&] {
        press(InputCommand::putBricksAway);
        frame();
        press(InputCommand::hotbarSlot1);
        frame();
    };
    glm::vec3 const sky(0, 1, 0), ground(0, -1, 0);

    camera().setPosition(glm::vec3(2.3f, 10.0f, -0.5f));
    camera().setDirection(sky);
    choose();
    EXPECT_FALSE(ghost.shown);
    EXPECT_TRUE(own().ghostAwaitsAim) << "the hints tell how to place it";
    camera().setDirection(ground);
    mouseButton(SDL_BUTTON_LEFT, true);
    mouseButton(SDL_BUTTON_LEFT, false);
    frame();
    ASSERT_TRUE(ghost.shown);
    EXPECT_FALSE(own().ghostAwaitsAim);
    // The ray straight down from (2.3, 10, -0.5) meets the ground at (2.3, 0, -0.5). Coordinates
    // are rounded down, not towards zero, so z becomes -1 and not 0.
    EXPECT_EQ(glm::ivec3(ghost.brick.x, ghost.brick.y, ghost.brick.z), glm::ivec3(2, 0, -1));

    camera().setPosition(glm::vec3(10.5f, 10.0f, 20.5f));
    choose();
    ASSERT_TRUE(ghost.shown);
    // The brick's old place at (2, 0, -1) is more than 20 units to the side while the camera looks
    // straight down from a height of 10. That is out of sight, so the ghost comes to the cell
    // under the new aim.
    EXPECT_EQ(glm::ivec3(ghost.brick.x, ghost.brick.y, ghost.brick.z), glm::ivec3(10, 0, 20));

    // Its old place still in view, it shows again where it was.
    camera().setPosition(glm::vec3(13.5f, 10.0f, 20.5f));
    choose();
    ASSERT_TRUE(ghost.shown);
    // The aim is now at x 13, so an x of 10 can only be the old place, which lies 3 units to the
    // side of a camera 10 units up.
    EXPECT_EQ(glm::ivec3(ghost.brick.x, ghost.brick.y, ghost.brick.z), glm::ivec3(10, 0, 20));

    camera().setDirection(sky);
    choose();
    EXPECT_FALSE(ghost.shown);
    // Discards what the earlier clicks and choices sent, so that the check below sees only what
    // the plant key causes.
    take();
    press(InputCommand::plantBrick);
    frame();
    EXPECT_FALSE(anyOfType(take(), 9)) << "no plant at the old place";
}

// One frame that moves and turns the ghost clicks once, with the turn's sound.
TEST_F(BuildingInput, AMoveAndATurnInOneFrameClickOnceAsATurn) {
    // Counts the OpenAL sources that are playing at this moment. Both sounds use the same file, so
    // the test tells them apart by which one is registered, not by what is heard.
    auto playing = [this] {
        int count = 0;
        for (auto const& source : data().audio->generalSources) {
            ALint state = 0;
            alGetSourcei(source.get(), AL_SOURCE_STATE, &state);
            count += state == AL_PLAYING;
        }
        return count;
    };
    tools::GhostBrick& ghost = data().ghostBrick;
    ghost.spawnAt(glm::vec3(0.5f, 4.0f, 0.5f), glm::vec3(0, 1, 0));
    // Only the move sound exists for the first frame. Had the move clicked, a source would be
    // playing, and the turn has no sound yet that could be mistaken for it.
    data().audio->addSoundType(0, "ClickMove", "Assets/sound/menunote.wav", false, 10);
    data().audio->finishLoadingSounds();
    press(InputCommand::rotateBrick);
    hold(InputCommand::moveBrickForward, true);
    frame();
    hold(InputCommand::moveBrickForward, false);
    // Both must have happened in this one frame, or the silence checked next would prove nothing
    // about which of them wins.
    ASSERT_TRUE(ghost.rotatedThisFrame && ghost.movedThisFrame);
    EXPECT_EQ(playing(), 0) << "no move click in a frame that turned";
    data().audio->addSoundType(1, "ClickRotate", "Assets/sound/menunote.wav", false, 10);
    data().audio->finishLoadingSounds();
    press(InputCommand::rotateBrick);
    hold(InputCommand::moveBrickForward, true);
    frame();
    hold(InputCommand::moveBrickForward, false);
    // With both sounds registered, two playing sources would mean that the move clicked as well,
    // and none that the turn was silent.
    EXPECT_EQ(playing(), 1);
}

// The plant key acts on a finished selection box before it acts on the ghost brick. The box goes
// out as six little-endian 32 bit integers, the lower corner and then the upper, so -2 becomes FE
// FF FF FF. Sending it also resets the tool.
TEST_F(BuildingInput, AFinishedSelectionBoxIsSlicedOff) {
    auto& box = data().selectionBox;
    box.state = 2;
    int32_t const lower[3] = {-2, 0, 3};
    int32_t const upper[3] = {4, 5, 7};
    std::copy(lower, lower + 3, box.lower);
    std::copy(upper, upper + 3, box.upper);
    // Some face other than -1, so that the reset after sending can be seen.
    box.hoveredFace = 2;
    // A ghost is on show too, so the key has two things it could do, and the single packet proves
    // that it does just one.
    data().ghostBrick.shown = true;
    press(InputCommand::plantBrick);
    frame();
    std::vector<Caught> got = take(1);
    ASSERT_EQ(got.size(), 1u) << "no brick is planted as well";
    EXPECT_EQ(got[0].bytes,
              qvl::test::message(RequestId::sliceRequest, bytes({0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 3, 0, 0, 0,
                                                                 4,    0,    0,    0,    5, 0, 0, 0, 7, 0, 0, 0})));
    EXPECT_EQ(box.state, 0);
    EXPECT_EQ(box.hoveredFace, -1);
}

// The whole way through the keys: G, a click on the ground below and Return.
TEST_F(BuildingInput, TheSelectionKeyAClickOnTheGroundAndReturnSendTheBox) {
    makeOwnBody(); // the client physics world, with its ground plane at y = 0
    camera().setPosition(glm::vec3(2.3f, 10.0f, -0.5f));
    camera().setDirection(glm::vec3(0, -1, 0));
    auto& box = data().selectionBox;
    press(InputCommand::selectVehicleBricks);
    frame();
    // The state goes from 0, off, through 1 to 2, a finished box. The plant key sends the box from
    // state 2 and takes it back to 0.
    ASSERT_EQ(box.state, 1) << "waiting for its first click";
    mouseButton(SDL_BUTTON_LEFT, true);
    mouseButton(SDL_BUTTON_LEFT, false);
    frame();
    ASSERT_EQ(box.state, 2);
    // Drops anything the selection click itself sent, so that the slice request is the one packet
    // left to find.
    take();
    press(InputCommand::plantBrick);
    frame();
    std::vector<Caught> got = take(1);
    ASSERT_EQ(got.size(), 1u);
    // The cell just below the ground that was hit: x 2, plate -1, z -1, one cell each way.
    EXPECT_EQ(got[0].bytes, qvl::test::message(RequestId::sliceRequest,
                                               bytes({2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                      3, 0, 0, 0, 0,    0,    0,    0,    0,    0,    0,    0})));
    EXPECT_EQ(box.state, 0) << "the tool is off once the box went out";
}

// Holding the keys gives one undo in the first frame, a pause of half a second, and then about ten
// a second. Packets are taken after every frame, so each undo can be dated by the step that sent
// it.
TEST_F(BuildingInput, HeldCtrlZUndoesOnceThenRepeatsAfterHalfASecond) {
    SDL_SetModState(KMOD_LCTRL);
    hold(InputCommand::undoBrick, true);
    key(bound(InputCommand::undoBrick), true);
    std::vector<int> undoMs;
    // The last step starts at 93 * 16 = 1488 ms, which leaves a little under one second of repeats
    // after the pause.
    for (int step = 0; step < 94; step++) { // 1.5 s of 16 ms frames
        frame(16);
        for (Caught const& packet : take())
            if (packet.bytes == qvl::test::message(RequestId::undoBrick))
                undoMs.push_back(step * 16);
    }
    hold(InputCommand::undoBrick, false);
    ASSERT_FALSE(undoMs.empty());
    EXPECT_EQ(undoMs[0], 0) << "one at once";
    ASSERT_GE(undoMs.size(), 2u);
    EXPECT_GT(undoMs[1], 500) << "none in the first 500 ms";
    // Counts the repeats from 500 ms to 1488 ms. The range of 8 to 11 leaves room for repeats that
    // can only fall on 16 ms frame borders.
    size_t lastSecond = std::count_if(undoMs.begin(), undoMs.end(), [](int ms) { return ms >= 500; });
    EXPECT_GE(lastSecond, 8u);
    EXPECT_LE(lastSecond, 11u);

    // Without Ctrl the key undoes nothing.
    SDL_SetModState(KMOD_NONE);
    press(InputCommand::undoBrick);
    frame();
    EXPECT_TRUE(take().empty());
}

// Ctrl+Z and Ctrl+drop tapped whole between two frames: by the frame, Ctrl is up again, yet each
// chord counts by the modifiers of its own key press. A key pressed without Ctrl while Ctrl is
// down by the frame is no chord.
TEST_F(BuildingInput, ChordsTappedBetweenTwoFramesCount) {
    // The slot to be dropped, which comes back as the single byte of the drop request.
    data().itemHotbar->selected = 1;
    for (InputCommand command : {InputCommand::undoBrick, InputCommand::dropItem}) {
        SCOPED_TRACE(ui::GetInputCommandString(command));
        // By the time of the frame no modifier is down. Only the LCTRL given with the key events
        // can make the chord count.
        SDL_SetModState(KMOD_NONE);
        key(bound(command), true, KMOD_LCTRL);
        key(bound(command), false, KMOD_LCTRL);
        frame();
        std::string const expected = command == InputCommand::undoBrick
                                         ? qvl::test::message(RequestId::undoBrick)
                                         : qvl::test::message(RequestId::dropItemRequest, bytes({1}));
        EXPECT_EQ(texts(take(1)), std::vector<std::string>{expected});

        key(bound(command), true, KMOD_NONE);
        key(bound(command), false, KMOD_NONE);
        // The reverse case: Ctrl goes down after the key was pressed and released without it, and
        // is down when the frame runs.
        SDL_SetModState(KMOD_LCTRL);
        frame();
        SDL_SetModState(KMOD_NONE);
        EXPECT_TRUE(take().empty());
    }
}

// Walks through the hot bar, the paint can, the action keys and the seats in one session, so each
// step starts from the state the last one left. The frames with nothing to send matter as much as
// the others: they show that requests follow changes and are not repeated each frame.
TEST_F(BuildingInput, ItemPaintSeatAndKeyRequests) {
    auto& items = *data().itemHotbar;
    auto& paint = *data().paintMenu;
    items.selected = 2;

    press(InputCommand::showHideItems);
    frame();
    // The first byte tells whether the items are out and the second is the selected slot.
    EXPECT_EQ(texts(take(1)), std::vector<std::string>{qvl::test::message(RequestId::inventorySelect, bytes({1, 2}))});

    press(InputCommand::dropItem); // without Ctrl
    frame();
    EXPECT_TRUE(take().empty());
    SDL_SetModState(KMOD_RCTRL);
    press(InputCommand::dropItem);
    frame();
    SDL_SetModState(KMOD_NONE);
    EXPECT_EQ(texts(take(1)), std::vector<std::string>{qvl::test::message(RequestId::dropItemRequest, bytes({2}))});

    // Taking the paint can out puts the items away and tells the server once.
    paint.color = glm::vec4(1.0f, 0.0f, 0.2f, 1.0f);
    paint.material = 3;
    press(InputCommand::paintPalette);
    frame();
    EXPECT_EQ(texts(take(2)), (std::vector<std::string>{qvl::test::message(RequestId::inventorySelect, bytes({0, 2})),
                                                        qvl::test::message(RequestId::paintCanRequest, bytes({1}))}))
        << "the first press shows the palette and changes no paint";
    EXPECT_TRUE(own().painting);
    frame();
    EXPECT_TRUE(take().empty()) << "no change, nothing sent";
    // A wheel step down on the shown palette takes the next row's entry (0.9, 0, 0, 1).
    paint.material = 4;
    paint.row = 0;
    paint.column = 0;
    // From row 0 this moves to row 1. The colour is sent as four bytes and then the material: 0.9
    // * 255 = 229.5 is rounded up to 230, or 0xE6, and an alpha of 1 is 0xFF.
    ASSERT_TRUE(paint.scroll(-1));
    frame();
    EXPECT_EQ(texts(take(1)),
              std::vector<std::string>{qvl::test::message(RequestId::paintChoice, bytes({0xE6, 0, 0, 0xFF, 4}))});
    press(InputCommand::showHideItems);
    frame();
    // Taking the items out puts the paint can away, the opposite of the step before, and again the
    // inventory request goes first.
    EXPECT_EQ(texts(take(2)), (std::vector<std::string>{qvl::test::message(RequestId::inventorySelect, bytes({1, 2})),
                                                        qvl::test::message(RequestId::paintCanRequest, bytes({0}))}));
    frame();
    EXPECT_TRUE(take().empty()) << "putting the palette away changes no paint";

    press(InputCommand::reload);
    press(InputCommand::switchFireMode);
    press(InputCommand::nextVehicleSeat); // not riding
    frame();
    // Three keys give two packets: 1 for reload and 2 for the fire mode. The seat key is silent
    // for a player who sits in no vehicle.
    EXPECT_EQ(texts(take(2)), (std::vector<std::string>{qvl::test::message(RequestId::keyCommand, bytes({1})),
                                                        qvl::test::message(RequestId::keyCommand, bytes({2}))}));

    auto body = makeOwnBody();
    auto vehicle = world().vehicles->createWithID(7);
    vehicle->seats.resize(2);
    // A seat counts as the player's when its occupant is the id of the player's own body. This is
    // what lets the same key send a request now.
    vehicle->seats[1].occupantId = static_cast<int32_t>(body->getID());
    press(InputCommand::nextVehicleSeat);
    frame();
    EXPECT_EQ(texts(take(1)), std::vector<std::string>{qvl::test::message(RequestId::seatCycleRequest)});
}

// Picked bricks and paint changes outlast the run: the state file is written in the frame they
// happen, connected or not, and not in a frame without one.
TEST_F(BuildingInput, PickedBricksAndPaintChangesAreRemembered) {
    // Ends the connection first, so that the state file is seen to be written without one.
    own().client.reset();
    std::string stateFile = (game.folder() / "Config/state.txt").string();
    data().brickSelector->pick(2, 1, 4, "2x4", nullptr, false);
    frame();
    {
        // A new manager for each look at the file reads what is on disk at that time. This one
        // goes out of scope before the file is overwritten.
        SettingManager state(stateFile);
        EXPECT_TRUE(state.getBool("hotbar/slot1/filled"));
        EXPECT_EQ(state.getString("hotbar/slot1/name"), "2x4");
        EXPECT_EQ(state.getInt("hotbar/slot1/length"), 4);
        EXPECT_NE(state.getPreference("hotbar/material"), nullptr) << "the paint is stored with the hot bar";
    }

    // An emptied file shows any write at all, even one that would store the same values again.
    qvl::test::writeFile(stateFile, "");
    frame();
    EXPECT_EQ(qvl::test::readFile(stateFile), "") << "nothing changed, nothing written";

    data().paintMenu->pickFromBrick(glm::u8vec4(255, 0, 0, 255), 4);
    frame();
    SettingManager state(stateFile);
    // The brick's colour bytes come back as floats from 0 to 1, so 255 is stored as 1.0.
    EXPECT_EQ(state.getColor("hotbar/color"), glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(state.getString("hotbar/material"), "Chrome");
    // The file was empty before this frame and only the paint changed, so finding the brick here
    // proves that the whole hot bar is written each time and not just the part that changed.
    EXPECT_EQ(state.getString("hotbar/slot1/name"), "2x4");
}

// Keys and clicks must work with no client to send through: the items still open on screen,
// nothing is sent, and no step may rely on the connection being there.
TEST_F(BuildingInput, WithoutAConnectionTheToolsStillAct) {
    own().client.reset();
    press(InputCommand::showHideItems);
    press(InputCommand::reload);
    mouseButton(SDL_BUTTON_RIGHT, true);
    frame();
    EXPECT_TRUE(data().itemHotbar->isOpen);
    EXPECT_TRUE(caught.empty());
}

} // namespace
} // namespace qvl::client::test
