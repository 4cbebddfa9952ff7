// The window-request step: what the windows and menus ask for becomes requests to the server
// (recorded byte for byte by a plain ENet host), centre prints, windows and settings. Needs a
// display: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "FakeMasterServer.h"
#include "bricks/BrickAttachments.h"
#include "client/Client.h"
#include "client/LoopClient.h"
#include "core/ByteReader.h"
#include "core/ExecutableArguments.h"
#include "core/GlobalStartup.h"
#include "core/SettingManager.h"
#include "graphics/RenderContext.h"
#include "network/EnetHost.h"
#include "saves/BrickSaves.h"
#include "support/InProcessClient.h"
#include "support/LogCapture.h"
#include "support/Messages.h"
#include "support/PlainHost.h"
#include "support/TestSupport.h"
#include "tools/AppearanceEditor.h"
#include "tools/BrickHotbar.h"
#include "tools/ItemHotbar.h"
#include "tools/PlayerListWindow.h"
#include "tools/PrintMenu.h"
#include "tools/WrenchDialog.h"
#include "ui/AddOnBrowser.h"
#include "ui/BrickSaveMenu.h"
#include "ui/DebugMenu.h"
#include "ui/EscapeMenu.h"
#include "ui/ForumWindow.h"
#include "ui/HostGameWindow.h"
#include "ui/LoginWindow.h"
#include "ui/MainMenu.h"
#include "ui/ServerBrowser.h"
#include "ui/SettingsMenu.h"
#include "ui/SkyWindow.h"
#include "ui/UserInterface.h"
#include "ui/VehicleLoader.h"
#include "vehicles/VehicleGhost.h"

namespace qvl::client {
namespace {

namespace fs = std::filesystem;

// Drives the client's window-request step one call at a time: a test sets the fields that a button
// would set, calls step(), and checks the packets, centre prints or window state that follow. An
// ENet host in the same process takes the client's connection; drain() copies each packet it
// receives into `caught`, and settle() keeps both ends moving until the packets are across. A
// request raised by step() is only queued at first, so packets are counted after settle(). The
// stage of the connection is set by hand, since the plain host never answers as a game server
// would.
struct Caught {
    std::string bytes;
    unsigned channel = 0;
    // ENet marks a packet that was sent reliably with the reliable bit on the receiving side too,
    // so the sender's choice can be checked here.
    uint32_t flags = 0;
};

// Takes ints so that characters and numbers mix in one list, and keeps only the low byte of each.
// Wider numbers have to be split by the caller, lowest byte first: 300 is written as 44, 1, 0, 0.
std::string bytesOf(std::initializer_list<int> values) {
    std::string text;
    for (int value : values)
        text += static_cast<char>(value);
    return text;
}

class WindowRequests : public ::testing::Test {
protected:
    void SetUp() override {
        game = std::make_unique<test::InProcessClient>();
        // A fatal failure here keeps the test body from running, so the tests can use the client
        // without checking it again. TearDown() still runs.
        ASSERT_TRUE(game->started()) << log.dump();
    }
    void TearDown() override {
        // The client has to go while the fixture is whole. Its goodbye pump calls drain(), which
        // uses `host` and `caught`, and both of those are destroyed before `game` because they are
        // declared after it.
        if (game)
            own().client.reset();
    }

    // A plain ENet host that records what the client sends; the client joins it at once. A test
    // may connect again: the host of the last connection goes with it.
    void connect() {
        // The new host is made before reset() lets go of the old one, so the two exist together
        // for a moment.
        host.reset(qvl::test::loopbackHost(port));
        ASSERT_NE(host, nullptr);
        // Host and client share one thread, so the host can answer the handshake only when
        // something services it. The client is given drain() for that, and the connection is
        // expected to stand once the constructor returns.
        own().client = std::make_unique<client::Client>("127.0.0.1", port, 10000, [this] { drain(); });
        own().client->goodbyePump = [this] { drain(); };
        ASSERT_TRUE(own().client->connected);
    }
    void drain() {
        ENetEvent event;
        // A timeout of 0 takes what is there and never waits. Zero (nothing left) and a negative
        // result (an error) both end the loop.
        while (host && enet_host_service(host.get(), &event, 0) > 0) {
            // Connect and disconnect events carry no packet, so there is nothing to record or
            // destroy.
            if (event.type != ENET_EVENT_TYPE_RECEIVE)
                continue;
            // The length is passed explicitly because the messages contain zero bytes, which would
            // end a C string early.
            caught.push_back({std::string(reinterpret_cast<char const*>(event.packet->data), event.packet->dataLength),
                              event.channelID, event.packet->flags});
            // A received packet belongs to whoever took the event. Its bytes, channel and flags
            // are already copied, so it can go.
            enet_packet_destroy(event.packet);
        }
    }
    // Lets ENet carry what was queued until `expected` packets arrived, then a little longer.
    void settle(size_t expected = 0) {
        // Tests drop the client on purpose, and then there is nothing left to carry.
        if (!own().client)
            return;
        ENetHost* clientHost = own().client->host.get();
        // Gives up after 5000 passes of at least a millisecond each without reporting a failure,
        // so callers check the size of `caught` before they index it.
        for (int pass = 0; pass < 5000 && caught.size() < expected; pass++) {
            // With a null event ENet sends and receives but hands out no event, so whatever
            // arrives for the client stays queued in its host.
            enet_host_service(clientHost, nullptr, 0);
            enet_host_flush(clientHost);
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // These passes give a packet too many the time to turn up; without them "exactly one" or
        // "none" could pass too early. With `expected` at 0 they are the whole wait.
        for (int pass = 0; pass < 30; pass++) {
            enet_host_service(clientHost, nullptr, 0);
            enet_host_flush(clientHost);
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Runs the request step alone, not a whole frame, so what changes between two calls comes from
    // the test or from that step.
    void step() { game->client().windowRequests().run(game->arguments(), game->settings()); }
    // The centre prints still up `afterMs` from now.
    std::vector<std::string> prints(double afterMs = 0) {
        // The moment is passed in, so a test can look past the end of a print without sleeping.
        return data().userInterface->shownPrints(data().userInterface->now() + static_cast<uint32_t>(afterMs));
    }
    // Compares the whole text, so a print that merely contains `text` does not count.
    bool printed(std::string const& text, double afterMs = 0) {
        for (std::string const& shown : prints(afterMs))
            if (shown == text)
                return true;
        return false;
    }
    ClientProgramData& data() { return game->programData(); }
    LoopClient::Own& own() { return game->members(); }
    // Returns a reference, so that a test can put the client into a stage by assignment.
    ConnectionStage& stage() { return game->arguments().connectionStage; }

    // Declared first, so it captures from before the client starts until after the client is
    // destroyed.
    test::LogCapture log;
    std::unique_ptr<test::InProcessClient> game;
    network::EnetHost host;
    int port = 0;
    // Grows until a test clears it; neither connect() nor settle() empties it.
    std::vector<Caught> caught;
};

TEST_F(WindowRequests, RequestsAsBytes) {
    connect();
    stage() = ConnectionStage::inGame;
    struct Case {
        char const* what;
        std::function<void()> raise;
        std::string bytes;
    };
    // The order matters: the second case types no password, yet its message ends with the "pw"
    // that the first case entered.
    std::vector<Case> cases = {
        {"admin login",
         [&] {
             data().debugMenu->password = "pw";
             data().debugMenu->authenticateRequested = true;
         },
         qvl::test::message(RequestId::attemptEvalLogin, bytesOf({2, 'p', 'w'}))},
        {"statement with the remembered password",
         [&] {
             // The statement's length takes two bytes (1, 0) and the password's only one (2).
             data().debugMenu->statement = "x";
             data().debugMenu->statementRequested = true;
         },
         qvl::test::message(RequestId::parseEvalCommand, bytesOf({1, 0, 'x', 2, 'p', 'w'}))},
        {"print",
         [&] {
             // Every byte of the id differs, so a wrong byte order would show: 0x01020304 goes out
             // as 4, 3, 2, 1. The print's name follows behind its length, 5.
             data().printMenu->brickId = 0x01020304;
             data().printMenu->chosenPrint = "smile";
             data().printMenu->submitted = true;
         },
         qvl::test::message(RequestId::printSubmit, bytesOf({4, 3, 2, 1, 5, 's', 'm', 'i', 'l', 'e'}))},
        {"vehicle remove",
         [&] {
             // 300 is 1 * 256 + 44, so the id needs more than its lowest byte.
             data().wrenchDialog->settings.vehicleId = 300;
             data().wrenchDialog->removeRequested = true;
         },
         qvl::test::message(RequestId::vehicleRemoveRequest, bytesOf({44, 1, 0, 0}))},
    };
    for (Case const& check : cases) {
        SCOPED_TRACE(check.what);
        caught.clear();
        check.raise();
        step();
        settle(1);
        // Stops the test here when nothing arrived, because the next lines read caught[0].
        ASSERT_EQ(caught.size(), 1u);
        EXPECT_EQ(caught[0].bytes, check.bytes);
        EXPECT_EQ(caught[0].channel, 2u);
        EXPECT_TRUE(caught[0].flags & ENET_PACKET_FLAG_RELIABLE);
    }

    // Outside a game the login goes nowhere and the menu says why.
    caught.clear();
    // Only the stage changes; the same flag that sent a login above must now send nothing.
    stage() = ConnectionStage::menu;
    data().debugMenu->authenticateRequested = true;
    step();
    settle();
    EXPECT_TRUE(caught.empty());
    EXPECT_EQ(data().debugMenu->passwordStatus, "Not in a server!");
}

// The dialog and the print menu through to the bytes they make the client send, written by hand.
TEST_F(WindowRequests, WrenchDialogAndPrintMenuChoicesAsRequestBytes) {
    connect();
    stage() = ConnectionStage::inGame;
    tools::WrenchSubmission door;
    door.brickId = 7;
    door.colliding = false;
    door.name = "door";
    data().wrenchDialog->openFor(door, "Brick", {}, {}, {}, {}, {});
    // The flag is set before close(), as when the button closes the dialog: the request has to
    // outlive the window and be found by the next step.
    data().wrenchDialog->submitted = true; // "Apply"
    data().wrenchDialog->close();
    step();
    // 23 characters long, which is the 0x17 in front of the name in the expected bytes.
    std::string const letter = "Print_Letters_Default/a";
    data().printMenu->openFor(9, "", {"Print_Letters_Default/b", letter});
    data().printMenu->apply(letter);
    step();
    settle(2);
    ASSERT_EQ(caught.size(), 2u);
    // Behind the request number come the brick's id in four bytes, the colliding byte, the name's
    // length and "door". The two closing zeros are the attachment flags of a brick that has none.
    EXPECT_EQ(caught[0].bytes, qvl::test::message(RequestId::wrenchSubmit, bytesOf({0x07, 0, 0, 0, 0x00, 0x04, 0x64,
                                                                                    0x6f, 0x6f, 0x72, 0x00, 0x00})));
    EXPECT_EQ(caught[1].bytes, qvl::test::message(RequestId::printSubmit, bytesOf({0x09, 0, 0, 0, 0x17})) + letter);
}

TEST_F(WindowRequests, WrenchSubmissionsForABrickAndForAVehicle) {
    connect();
    stage() = ConnectionStage::inGame;
    // Nearly everything a brick can carry is set, so that whatever the vehicle message leaves out
    // is noticed below.
    bricks::BrickAttachments full;
    full.musicSound = "song";
    full.hasLight = true;
    full.brightness = 20;
    full.emitterType = "smoke";
    full.hasWheel = true;
    full.hasSteering = true;
    full.hasHorn = true;
    full.hornSound = "honk";
    full.vehicleHeadlight = true;
    full.vehicleSpawn = "car";
    full.itemSpawn = "sword";

    tools::WrenchSubmission brick;
    brick.brickId = 0x0a0b0c0d;
    brick.colliding = false;
    brick.name = "door";
    brick.attachments = full;
    data().wrenchDialog->settings = brick;
    data().wrenchDialog->submitted = true;
    step();
    // The same brick again with one value turned over, so a difference at that place in the
    // message comes from it.
    brick.colliding = true;
    data().wrenchDialog->settings = brick;
    data().wrenchDialog->submitted = true;
    step();
    tools::WrenchSubmission vehicle;
    vehicle.vehicleId = 5;
    // The vehicle gets the brick's full attachments, including the kinds its message is expected
    // to drop.
    vehicle.attachments = full;
    data().wrenchDialog->settings = vehicle;
    data().wrenchDialog->submitted = true;
    step();
    settle(3);
    ASSERT_EQ(caught.size(), 3u);

    // The brick's message should end with exactly what write() makes of the attachments, so that
    // output serves as the expected tail.
    std::vector<unsigned char> record;
    full.write(record);
    EXPECT_EQ(caught[0].bytes,
              qvl::test::message(RequestId::wrenchSubmit, bytesOf({0x0d, 0x0c, 0x0b, 0x0a, 0, 4, 'd', 'o', 'o', 'r'})) +
                  std::string(record.begin(), record.end()));
    // Six bytes reach just past the colliding byte: one for the request, four for the id, one for
    // the bit.
    EXPECT_EQ(caught[1].bytes.substr(0, 6),
              qvl::test::message(RequestId::wrenchSubmit, bytesOf({0x0d, 0x0c, 0x0b, 0x0a, 1})))
        << "the colliding bit";

    std::string const& sent = caught[2].bytes;
    // The fixed part is 1 + 4 + 2 bytes: the request, the vehicle's id and the two flag bytes read
    // next.
    ASSERT_GE(sent.size(), 7u);
    EXPECT_EQ(sent.substr(0, 5), qvl::test::message(RequestId::vehicleWrenchSubmit, bytesOf({5, 0, 0, 0})));
    auto flags = static_cast<unsigned char>(sent[5]);
    auto extra = static_cast<unsigned char>(sent[6]);
    // An exact comparison: music, light and horn stay, while the emitter, wheel, steering,
    // headlight and spawns set above must not appear.
    EXPECT_EQ(flags, bricks::BrickAttachments::flagMusic | bricks::BrickAttachments::flagLight |
                         bricks::BrickAttachments::flagHorn);
    EXPECT_EQ(extra, 0);
    bricks::BrickAttachments back;
    // The parts begin behind the seven fixed bytes.
    size_t at = 7;
    ASSERT_TRUE(back.readParts(
        flags, extra,
        [&](void* out, size_t count) {
            // Refuses to read past the packet, so a message that is too short fails readParts()
            // instead of running off the end of the string.
            if (at + count > sent.size())
                return false;
            std::memcpy(out, sent.data() + at, count);
            at += count;
            return true;
        },
        bricks::BrickAttachments::lightFloatCount));
    // Every byte was used, so nothing follows the parts that the flags announce.
    EXPECT_EQ(at, sent.size());
    EXPECT_EQ(back.musicSound, "song");
    EXPECT_FLOAT_EQ(back.brightness, 20);
    EXPECT_EQ(back.hornSound, "honk");
    EXPECT_TRUE(back.hasHorn);
    EXPECT_FALSE(back.vehicleHeadlight);
    for (Caught const& packet : caught)
        EXPECT_EQ(packet.channel, 2u);
}

TEST_F(WindowRequests, TwoSavesOfOneVehicleKeepTheSecondName) {
    connect();
    stage() = ConnectionStage::inGame;
    for (char const* name : {"first", "second"}) {
        data().wrenchDialog->settings.vehicleId = 7;
        data().wrenchDialog->saveName = name;
        data().wrenchDialog->saveRequested = true;
        // Both steps run before anything settles and the host never replies, so the first save is
        // still waiting when the second is asked for.
        step();
    }
    settle(2);
    // Waiting saves are kept by vehicle id, so the second request replaces the name of the first
    // instead of standing beside it.
    ASSERT_EQ(game->world().pendingVehicleSaves.size(), 1u);
    EXPECT_EQ(game->world().pendingVehicleSaves.at(7).path, "Saves/Vehicles/second.qvl");
    ASSERT_EQ(caught.size(), 2u);
    // The server is asked twice all the same. The request holds only the id; the chosen name stays
    // with the client.
    for (Caught const& packet : caught)
        EXPECT_EQ(packet.bytes, qvl::test::message(RequestId::vehicleSaveRequest, bytesOf({7, 0, 0, 0})));
}

TEST_F(WindowRequests, SavedVehiclesAreMeasuredBeforeTheGhostTakesThem) {
    connect();
    stage() = ConnectionStage::inGame;
    fs::path folder = game->folder() / "Saves" / "Vehicles";
    fs::create_directories(folder);
    auto load = [&](fs::path const& path, bool asVehicle) {
        // Puts away the ghost of an earlier load, so an active ghost afterwards can only come from
        // this one.
        data().vehicleGhost.cancel();
        // The two lists run side by side, and `selectedIndex` picks the same entry in both: the
        // stem to show and the file to read.
        data().vehicleLoader->names = {path.stem().string()};
        data().vehicleLoader->fileNames = {path.filename().string()};
        data().vehicleLoader->selectedIndex = 0;
        data().vehicleLoader->loadAsVehicle = asVehicle;
        data().vehicleLoader->requestPending = true;
        step();
    };
    auto sized = [&](std::string const& name, uint64_t size) {
        fs::path path = folder / name;
        { std::ofstream(path).close(); }
        // Extending a file this way fills it with zeros. Where the file system supports holes they
        // take hardly any space, which is what makes the 64 GiB file below practical.
        fs::resize_file(path, size);
        return path;
    };

    // Exactly 8 MiB (a save of one brick, then zeros) is placed under its stem, and the other
    // tools are put away.
    fs::path largest = folder / "jeep.qvl";
    {
        // The file has to begin with a readable save, so a real brick is written before the
        // padding.
        bricks::Brick one;
        one.width = one.length = 2;
        one.height = 3;
        ByteWriter save;
        saves::writeQvlBricks(save, {&one}, nullptr, nullptr, false, nullptr);
        test::writeFile(largest, save.data());
        // 8388608 is 8 * 1024 * 1024, the largest size accepted; the refused list below has the
        // same number plus one.
        fs::resize_file(largest, 8388608);
    }
    // Each of the other tools is put in use first; otherwise the checks that they were put away
    // would prove nothing.
    data().brickHotbar->selected = 2;
    data().itemHotbar->isOpen = true;
    data().selectionBox.state = 2;
    load(largest, false);
    vehicles::VehicleGhost const& ghost = data().vehicleGhost;
    EXPECT_TRUE(ghost.active);
    EXPECT_EQ(ghost.name, "jeep");
    EXPECT_EQ(ghost.saveBytes.size(), 8388608u);
    EXPECT_FALSE(ghost.asVehicle);
    EXPECT_EQ(data().brickHotbar->selected, -1);
    EXPECT_FALSE(data().itemHotbar->isOpen);
    EXPECT_EQ(data().selectionBox.state, 0);
    EXPECT_TRUE(prints().empty()) << testing::PrintToString(prints());

    struct Refused {
        char const* name;
        uint64_t size; // none: the file does not exist
    };
    for (Refused const& refused : std::vector<Refused>{
             {"empty.qvl", 0},
             {"over.qvl", 8388609},
             // Far more than memory holds: it is turned away by its size alone.
             {"huge.qvl", 64ull << 30},
             {"missing.qvl", ~0ull},
         }) {
        SCOPED_TRACE(refused.name);
        fs::path path = refused.size == ~0ull ? folder / refused.name : sized(refused.name, refused.size);
        // Asks for a vehicle this time, so the refusals cover the other way of loading as well.
        load(path, true);
        EXPECT_FALSE(data().vehicleGhost.active);
        // The print names the path relative to the game's folder, not the full path of the test's
        // folder.
        std::string print = "Couldn't read Saves/Vehicles/" + path.filename().string();
        // Up at 2900 ms and gone at 3100 ms brackets a life of about three seconds and leaves room
        // for the time the step itself took.
        EXPECT_TRUE(printed(print, 2900)) << testing::PrintToString(prints());
        EXPECT_FALSE(printed(print, 3100));
        float red = 0, green = 0, blue = 0;
        ASSERT_TRUE(data().userInterface->centerPrintColor(print, red, green, blue));
        EXPECT_EQ(glm::vec3(red, green, blue), glm::vec3(1.0f, 0.4f, 0.4f));
        // For the missing file this does nothing: remove() returns false when there is no such
        // file.
        fs::remove(path);
    }

    // Outside a game the request is dropped.
    stage() = ConnectionStage::loading;
    load(largest, true);
    EXPECT_FALSE(data().vehicleGhost.active);
    stage() = ConnectionStage::inGame;
    // The stage is right again but no new request is made, so a ghost here would come from the one
    // dropped above.
    step();
    EXPECT_FALSE(data().vehicleGhost.active) << "a dropped request is not kept for later";
    settle();
    // `caught` was not cleared in this test, so this also covers the load that succeeded: placing
    // a ghost sends nothing yet.
    EXPECT_TRUE(caught.empty());
}

TEST_F(WindowRequests, BrickUploadsAreMeasuredAndCutIntoPieces) {
    connect();
    stage() = ConnectionStage::inGame;
    fs::path saves = game->folder() / "Saves";
    fs::create_directories(saves);
    auto upload = [&](std::string const& name, glm::ivec3 offset = glm::ivec3(0), bool replace = false) {
        // Cleared before each upload, so the counts and indexes below belong to that upload alone.
        caught.clear();
        data().brickSaveMenu->loadName = name;
        data().brickSaveMenu->loadReplace = replace;
        data().brickSaveMenu->loadOffset = offset;
        data().brickSaveMenu->loadRequested = true;
        step();
    };

    // One byte more than a piece of 1100 holds, so two pieces are needed and the second carries a
    // single byte. That byte is a 'z' among 'q's, so its place can be checked.
    std::string save(1101, 'q');
    save[1100] = 'z';
    test::writeFile(saves / "castle.BLS", save);
    upload("castle.BLS", {1, -2, 3}, true);
    settle(2);
    ASSERT_EQ(caught.size(), 2u);
    // The first id is taken from the message rather than assumed; what counts is that both pieces
    // share it and that the next upload has the one after it.
    uint32_t firstId = 0;
    for (size_t piece = 0; piece < 2; piece++) {
        ByteReader reader(caught[piece].bytes.data(), caught[piece].bytes.size());
        EXPECT_EQ(reader.readU8(), 30);
        uint32_t id = reader.readU32();
        if (piece == 0)
            firstId = id;
        EXPECT_EQ(id, firstId);
        EXPECT_EQ(reader.readU32(), 1101u);
        // Where the piece starts in the file: 0, then 1100.
        EXPECT_EQ(reader.readU32(), piece * 1100u);
        EXPECT_EQ(reader.readU8(), 1); // replace
        EXPECT_EQ(reader.readU8(), 1); // Blockland
        EXPECT_EQ(reader.readI32(), 1);
        EXPECT_EQ(reader.readI32(), -2);
        EXPECT_EQ(reader.readI32(), 3);
        EXPECT_EQ(reader.readShortString(), "castle.BLS");
        // The fields before the name take 1 + 4 + 4 + 4 + 1 + 1 + 12 = 27 bytes and the name's
        // length one more, which makes 28. "castle.BLS" adds 10, and the file's bytes follow.
        EXPECT_EQ(caught[piece].bytes.size(), 28u + 10u + (piece == 0 ? 1100u : 1u));
    }
    EXPECT_EQ(caught[1].bytes.back(), 'z');
    EXPECT_TRUE(printed("Uploading castle.BLS...", 1500));
    EXPECT_FALSE(printed("Uploading castle.BLS...", 2500));
    float red = 0, green = 0, blue = 0;
    ASSERT_TRUE(data().userInterface->centerPrintColor("Uploading castle.BLS...", red, green, blue));
    EXPECT_EQ(glm::vec3(red, green, blue), glm::vec3(1.0f));

    // The next upload has the next id; a plain name has no Blockland flag.
    test::writeFile(saves / "plain", "abc");
    upload("plain");
    settle(1);
    ASSERT_EQ(caught.size(), 1u);
    ByteReader next(caught[0].bytes.data(), caught[0].bytes.size());
    next.readU8();
    EXPECT_EQ(next.readU32(), firstId + 1);
    // Index 14 comes after the request byte, three four-byte numbers (up to index 12) and the
    // replace flag at 13.
    EXPECT_EQ(caught[0].bytes[14], 0);

    // The extension alone names no save (a hidden file): nothing goes up as a Blockland save.
    test::writeFile(saves / ".BLS", "abc");
    upload(".BLS");
    settle();
    EXPECT_TRUE(caught.empty());
    // The print ends after "read " because no path was made from the name.
    EXPECT_TRUE(printed("Couldn't read ", 2500)) << testing::PrintToString(prints());

    // Exactly 16 MiB goes; a byte more, an empty file or a name without a path does not.
    fs::path largest = saves / "largest";
    { std::ofstream(largest).close(); }
    // 16777216 is 16 * 1024 * 1024. At 1100 bytes a piece that makes 15253 pieces, so only the
    // first is waited for.
    fs::resize_file(largest, 16777216);
    upload("largest");
    settle(1);
    ASSERT_FALSE(caught.empty());
    ByteReader first(caught[0].bytes.data(), caught[0].bytes.size());
    first.readU8();
    first.readU32();
    EXPECT_EQ(first.readU32(), 16777216u);
    EXPECT_TRUE(printed("Uploading largest..."));
    own().client.reset(); // drops the rest of the pieces
    // A new connection, so that left-over pieces of the large upload can't arrive among the
    // refusals, where nothing at all may be caught.
    connect();

    struct Refused {
        std::string name;
        uint64_t size;
        std::string print;
    };
    for (Refused const& refused : std::vector<Refused>{
             {"over", 16777217, "Saves/over is too big to upload"},
             // Far more than memory holds: it is turned away by its size alone.
             {"huge", 64ull << 30, "Saves/huge is too big to upload"},
             {"empty", 0, "Couldn't read Saves/empty"},
             {"missing", 1, "Couldn't read Saves/missing"},
         }) {
        SCOPED_TRACE(refused.name);
        // The missing file is never created, so its size in the table is not used.
        if (refused.name != "missing") {
            { std::ofstream(saves / refused.name).close(); }
            fs::resize_file(saves / refused.name, refused.size);
        }
        upload(refused.name);
        settle();
        EXPECT_TRUE(caught.empty());
        EXPECT_TRUE(printed(refused.print, 2500)) << testing::PrintToString(prints());
    }
    // This name would lead out of the Saves folder. It is refused before a path is made, so the
    // print names none.
    upload("../x");
    settle();
    EXPECT_TRUE(caught.empty());
    EXPECT_TRUE(printed("Couldn't read ", 2500));
}

TEST_F(WindowRequests, BrickSavesAskTheServerOnlyForAnAdmin) {
    connect();
    stage() = ConnectionStage::inGame;
    auto save = [&](std::string const& name) {
        data().brickSaveMenu->saveName = name;
        data().brickSaveMenu->saveRequested = true;
        step();
    };
    save("../x");
    EXPECT_TRUE(printed("That name can't be used for a file.", 2500));

    // Set directly, without a login; the step goes by this flag when it chooses between asking the
    // server and saving here.
    data().debugMenu->adminLoggedIn = true;
    save("keep");
    save("keep2");
    settle(2);
    ASSERT_EQ(caught.size(), 2u);
    // The numbering starts at 1, so the refused name above used up no id.
    EXPECT_EQ(caught[0].bytes, qvl::test::message(RequestId::brickSaveRequest, bytesOf({1, 0, 0, 0})));
    EXPECT_EQ(caught[1].bytes, qvl::test::message(RequestId::brickSaveRequest, bytesOf({2, 0, 0, 0})));
    ASSERT_EQ(game->world().pendingBrickSaves.count(1), 1u);
    EXPECT_EQ(game->world().pendingBrickSaves.at(1).path, "Saves/keep");
    // The test never sets this; the step passed it on from the debug menu's login.
    EXPECT_TRUE(data().brickSaveMenu->isAdmin);

    // Not an admin there: the bricks are saved here, nothing is asked of the server.
    caught.clear();
    data().debugMenu->adminLoggedIn = false;
    save("local");
    settle();
    EXPECT_TRUE(caught.empty());
    // Still the two from before: a local save waits for no answer and leaves no entry.
    EXPECT_EQ(game->world().pendingBrickSaves.size(), 2u);
    EXPECT_TRUE(printed("There are no bricks to save.")) << "the local save ran";
}

// --- Menus ---

class Menus : public WindowRequests {};

TEST_F(Menus, MainMenuOpensExactlyWhileNoMenuWindowIs) {
    std::vector<ui::Window*> menuWindows = {data().serverBrowser.get(),  data().appearanceEditor.get(),
                                            data().settingsMenu.get(),   data().loginWindow.get(),
                                            data().hostGameWindow.get(), data().skyWindow.get(),
                                            data().addOnBrowser.get(),   data().forumWindow.get()};
    // Starts with all of them closed, whatever the client opened when it started.
    for (ui::Window* window : menuWindows)
        window->close();
    step();
    EXPECT_TRUE(data().mainMenu->isOpen);
    for (ui::Window* window : menuWindows) {
        SCOPED_TRACE(window->getName());
        window->open();
        step();
        EXPECT_FALSE(data().mainMenu->isOpen);
        window->close();
        step();
        EXPECT_TRUE(data().mainMenu->isOpen);
    }
    // Any other window leaves it alone.
    data().debugMenu->open();
    step();
    EXPECT_TRUE(data().mainMenu->isOpen);
    data().debugMenu->close();

    // In a game it is closed; in the menu demo it still shows.
    stage() = ConnectionStage::inGame;
    step();
    EXPECT_FALSE(data().mainMenu->isOpen);
    data().inMenuDemo = true;
    step();
    EXPECT_TRUE(data().mainMenu->isOpen);
    data().inMenuDemo = false;
    stage() = ConnectionStage::menu;
}

TEST_F(Menus, ClosingAGameWindowLocksTheMouseOnlyWhenNothingIsLeftInAGame) {
    struct Case {
        ConnectionStage stage;
        bool otherOpen;
        bool locked;
    };
    using enum ConnectionStage;
    for (Case const& check : std::vector<Case>{
             {inGame, false, true}, {inGame, true, false}, {menu, false, false}, {loading, false, false}}) {
        SCOPED_TRACE(testing::Message() << "stage " << static_cast<int>(check.stage) << " other " << check.otherOpen);
        // Every case starts from the same state; windows that are always on stay as they are.
        for (auto const& window : data().userInterface->windows)
            if (!window->alwaysOn())
                window->close();
        stage() = check.stage;
        data().wrenchDialog->open();
        // This step has to see the dialog open, since a close is noticed as a change from one step
        // to the next.
        step();
        // Unlocked by hand after that step, so a lock found below was made by the step that saw
        // the close.
        data().renderContext->setMouseLock(false);
        if (check.otherOpen)
            data().printMenu->open();
        data().wrenchDialog->close();
        step();
        EXPECT_EQ(data().renderContext->mouseLocked, check.locked);
        data().printMenu->close();
        // Lets the closing of the print menu pass here, so it isn't taken for a close in the next
        // case.
        step();
    }
    stage() = ConnectionStage::menu;
}

TEST_F(Menus, MainMenuButtons) {
    // Join Game without a master server, then with one.
    data().masterServer.reset();
    // Put there so that the check below can see the button clear it.
    data().mainMenu->setConnectionNote("Could not connect");
    data().mainMenu->lastButton = 3;
    step();
    EXPECT_TRUE(data().serverBrowser->isOpen);
    EXPECT_EQ(data().serverBrowser->statusText, "No master server is set, see the Networking settings.");
    EXPECT_EQ(data().mainMenu->getConnectionNote(), "");
    data().serverBrowser->close();

    ::qvl::test::FakeMasterServer* fake = ::qvl::test::FakeMasterServer::installIn(data().masterServer);
    data().mainMenu->lastButton = 3;
    step();
    EXPECT_EQ(data().serverBrowser->statusText, "Asking http://127.0.0.1:9 what's out there...");
    EXPECT_TRUE(fake->called("fetchServers 66"));
    data().serverBrowser->close();

    // Mute flips and is written to the settings file.
    bool muted = game->settings()->getBool("audio/mutemenu");
    data().mainMenu->lastButton = 9;
    step();
    EXPECT_EQ(data().mainMenu->menuMuted, !muted);
    EXPECT_EQ(game->settings()->getBool("audio/mutemenu"), !muted);
    // Reads the file into a second manager, so the value must have reached the disk and not just
    // the settings in memory.
    SettingManager written((game->folder() / "Config/settings.txt").string());
    EXPECT_EQ(written.getBool("audio/mutemenu"), !muted);

    // Appearance from the menu: closing it does not lock the mouse.
    data().mainMenu->lastButton = 7;
    step();
    EXPECT_TRUE(data().appearanceEditor->isOpen);
    // Remembered while the window is open, and forgotten by the step that sees it closed.
    EXPECT_TRUE(game->client().windowRequests().appearanceFromMenu());
    data().appearanceEditor->close();
    step();
    EXPECT_FALSE(game->client().windowRequests().appearanceFromMenu());
    EXPECT_FALSE(data().renderContext->mouseLocked);

    // Exit leaves a game first and stops the loop.
    connect();
    stage() = ConnectionStage::inGame;
    data().mainMenu->lastButton = 8;
    step();
    EXPECT_EQ(own().client, nullptr);
    EXPECT_EQ(stage(), ConnectionStage::menu);
    EXPECT_FALSE(game->arguments().running);
}

TEST_F(Menus, EscapeMenuButtons) {
    struct Case {
        int button;
        ConnectionStage stage;
        ui::Window* opened;
        bool opens;
    };
    using enum ConnectionStage;
    // Buttons 7, 9 and 10 are tried in both stages because they open their windows only in a game;
    // the others must already work at the main menu.
    std::vector<Case> cases = {
        {7, menu, data().vehicleLoader.get(), false},     {7, inGame, data().vehicleLoader.get(), true},
        {9, menu, data().brickSaveMenu.get(), false},     {9, inGame, data().brickSaveMenu.get(), true},
        {10, menu, data().playerListWindow.get(), false}, {10, inGame, data().playerListWindow.get(), true},
        {4, menu, data().debugMenu.get(), true},          {5, menu, data().settingsMenu.get(), true},
        {6, menu, data().serverBrowser.get(), true},      {11, menu, data().forumWindow.get(), true},
    };
    for (Case const& check : cases) {
        SCOPED_TRACE(testing::Message() << "button " << check.button << " stage " << static_cast<int>(check.stage));
        for (auto const& window : data().userInterface->windows)
            if (!window->alwaysOn())
                window->close();
        stage() = check.stage;
        data().renderContext->setMouseLock(false);
        data().escapeMenu->lastButton = check.button;
        step();
        EXPECT_EQ(check.opened->isOpen, check.opens);
        // The mouse was unlocked before the step, so the step itself must have locked it, even
        // though the player list opened in that same step.
        if (check.button == 10 && check.stage == inGame) {
            EXPECT_TRUE(data().renderContext->mouseLocked) << "the player list takes no window's place";
        }
    }
    stage() = ConnectionStage::menu;
}

} // namespace
} // namespace qvl::client
