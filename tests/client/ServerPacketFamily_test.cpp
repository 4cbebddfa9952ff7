// The shared checks of the client loop's server packet handlers, over every type of the family.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "../simulation/DynamicTestSupport.h"
#include "audio/VoiceChat.h"
#include "bricks/BrickHolder.h"
#include "client/Client.h"
#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "client/packets/AddSimObjectsPacket.h"
#include "client/packets/ServerPacketFamily.h"
#include "client/packets/ServerPacketTable.h"
#include "core/ExecutableArguments.h"
#include "core/ProtocolIds.h"
#include "render/WorldDecals.h"
#include "support/LogCapture.h"
#include "support/Messages.h"
#include "tools/CustomDecalStore.h"

namespace qvl::client {
namespace {

using simulation::SimObjectType;

// Every store of the join made, one dynamic (id 3) in the registries, in game.
class ServerPacketFamily : public simulation::test::DynamicFixture {
protected:
    ServerPacketFamily() {
        arguments.connectionStage = ConnectionStage::inGame;
        data.physicsWorld = world;
        sim.netTypes = clientTypes;
        sim.buildRegistries();
        sim.dynamics->createWithID(existingId, world, clientType, btVector3(0, 5, 0), btQuaternion(0, 0, 0, 1));
        sim.bricks = std::make_unique<bricks::BrickHolder>(nullptr, nullptr, nullptr);
        sim.worldDecals = std::make_unique<render::WorldDecals>();
        data.voiceChat = std::make_shared<audio::VoiceChat>(data.audio);
        data.customDecalStore = std::make_shared<tools::CustomDecalStore>();
    }
    ~ServerPacketFamily() override { sim.leave(); }

    // Applies the packet through the class that the table makes of its type.
    bool apply(std::string const& bytes) {
        auto held = client::makeHeldServerPacket(10000, enet_packet_create(bytes.data(), bytes.size(), 0));
        EXPECT_NE(held, nullptr);
        return held->applyPacket(data, sim, arguments);
    }

    // The shortest packet of the row that passes its checks: zeros (empty strings, a sound at no
    // place), the row's object kind 1 and the id of the dynamic that exists.
    static std::string passing(FamilyRule const& rule, uint32_t id = existingId) {
        size_t length = std::max<size_t>(
            {rule.shortest, size_t(rule.stringsAt) + rule.stringCount + rule.afterStrings, rule.locationAt + 1u});
        std::string bytes(length, '\0');
        bytes[0] = char(rule.type);
        if (rule.idAt > 0) {
            std::memcpy(&bytes[rule.idAt], &id, 4);
            if (rule.kindByte)
                bytes[rule.idAt - 1u] = 1;
        }
        return bytes;
    }

    static constexpr uint32_t existingId = 3;
    static constexpr uint32_t missingId = 77;
    ClientProgramData data;
    Simulation sim;
    ExecutableArguments arguments{0, nullptr};
};

// The family is 36 types in 35 classes, each the class that the packet table makes of its type.
TEST_F(ServerPacketFamily, RowsMatchThePacketTable) {
    auto rules = familyRules();
    ASSERT_EQ(rules.size(), 36u);
    std::vector<std::string> classes;
    for (auto const& rule : rules) {
        EXPECT_STREQ(rule.className, client::serverPacketTable()[rule.type - 1u].className) << int(rule.type);
        classes.push_back(rule.className);
    }
    std::sort(classes.begin(), classes.end());
    EXPECT_EQ(std::unique(classes.begin(), classes.end()) - classes.begin(), 35);
    // The bottom print is the centre print's class.
    for (int type : {wireId(ServerPacketId::centerPrint), wireId(ServerPacketId::bottomPrint)})
        EXPECT_STREQ(client::serverPacketTable()[type - 1].className, "CenterPrintPacket") << type;
    for (ServerPacketId outside :
         {ServerPacketId::acceptConnection,  ServerPacketId::addSimObjectType, ServerPacketId::addSimObjects,
          ServerPacketId::updateSimObjects,  ServerPacketId::deleteSimObjects, ServerPacketId::openWrenchDialog,
          ServerPacketId::skyboxPaths,       ServerPacketId::vehicleBricks,    ServerPacketId::vehicleDriver,
          ServerPacketId::openVehicleWrench, ServerPacketId::vehicleSaveData,  ServerPacketId::vehicleBricksBroken,
          ServerPacketId::setClickAction,    ServerPacketId::openPrintMenu,    ServerPacketId::brickSaveData,
          ServerPacketId::playerList,        ServerPacketId::serverFileList,   ServerPacketId::serverFileData,
          ServerPacketId::joinChallenge,     ServerPacketId::serverFileTicket, ServerPacketId::terrainPath})
        EXPECT_EQ(familyRule(wireId(outside)), nullptr) << int(wireId(outside));
}

// Each type's layout as the server writes it, kept here by hand apart from the handlers' own
// rows, so that a wrong length or offset in those rows shows: the whole packet with every string
// empty (and a sound at no place), the offsets of its strings' length bytes, of the floats that
// must be finite and of the addressed object's id (0 for none; 1 dynamic is the kind byte
// before it where there is one).
struct Layout {
    uint8_t type;
    unsigned whole;
    std::vector<unsigned> strings;
    std::vector<unsigned> floats;
    unsigned idAt = 0;
    bool kindByte = false;
};
std::vector<Layout> const layouts = {
    {6, 2, {1}, {}},
    {7, 2, {}, {}},
    {8, 3, {2}, {}},
    {9, 6, {}, {}, 2},
    {10, 2, {}, {}},
    {11, 5, {}, {}, 1},
    {12, 23, {}, {7, 11, 15, 19}, 2, true},
    {13, 9, {}, {1, 5}},
    {14, 18, {17}, {5, 9, 13}},
    {15, 26, {}, {6, 10, 14, 18, 22}, 2, true},
    {16, 238, {}, {}},
    {17, 3, {}, {}},
    {18, 4, {}, {}},
    {19, 6, {4, 5}, {}},
    {20, 12, {}, {3, 7}},
    {21, 6, {}, {}},
    {22, 2, {1}, {}},
    {23, 9, {}, {}},
    {24, 2, {}, {}},
    {25, 9, {}, {5}, 1},
    {26, 4, {}, {}},
    {27, 2, {}, {}},
    {28, 7, {6}, {}, 1},
    {29, 3, {}, {}},
    {32, 26, {}, {}, 1},
    {33, 21, {}, {}},
    {39, 18, {17}, {5, 9, 13}, 1},
    {40, 3, {}, {}},
    {43, 3, {1, 2}, {}},
    {44, 25, {}, {1, 5, 9, 13, 17}},
    {45, 27, {5, 6}, {}, 1},
    {48, 2, {}, {}},
    {53, 3, {}, {}},
    {55, 18, {17}, {5, 9, 13}},
    {56, 7, {}, {}, 1},
    {57, 17, {}, {5, 9, 13}, 1},
};

std::string wholePacket(Layout const& layout) {
    std::string bytes(layout.whole, '\0');
    bytes[0] = char(layout.type);
    if (layout.idAt > 0) {
        uint32_t id = 3; // the fixture's dynamic
        std::memcpy(&bytes[layout.idAt], &id, 4);
        if (layout.kindByte)
            bytes[layout.idAt - 1] = 1;
    }
    return bytes;
}

// The whole packet passes; one byte shorter it is finished with, except type 9's, held like an
// unready one; a string that runs one byte past the end is dropped.
TEST_F(ServerPacketFamily, ShortestLengthsAndStrings) {
    ASSERT_EQ(layouts.size(), familyRules().size());
    for (Layout const& layout : layouts) {
        SCOPED_TRACE(int(layout.type));
        FamilyRule const* rule = familyRule(layout.type);
        ASSERT_NE(rule, nullptr);
        std::string good = wholePacket(layout);
        EXPECT_TRUE(checkFamilyPacket(*rule, simulation::test::bytesOf(good), data, sim, arguments).passed);
        EXPECT_TRUE(apply(good));
        std::string shorter = good.substr(0, good.size() - 1);
        EXPECT_FALSE(checkFamilyPacket(*rule, simulation::test::bytesOf(shorter), data, sim, arguments).passed);
        EXPECT_EQ(apply(shorter), layout.type != 9);
        for (unsigned at : layout.strings) {
            std::string overrun = good;
            overrun[at] = 1;
            EXPECT_FALSE(checkFamilyPacket(*rule, simulation::test::bytesOf(overrun), data, sim, arguments).passed)
                << "string at " << at;
            EXPECT_TRUE(apply(overrun)) << "string at " << at;
        }
    }
    // The camera's binding (bit 0): whole at 10 bytes, held below that and for every vector
    // its bits announce that is missing.
    std::string bind = qvl::test::message(ServerPacketId::cameraSettings, std::string("\x01\x03\0\0\0\0\0\0\0", 9));
    EXPECT_TRUE(apply(bind));
    EXPECT_FALSE(apply(bind.substr(0, 9)));
    EXPECT_FALSE(apply(qvl::test::message(ServerPacketId::cameraSettings, std::string("\x05\x03\0\0\0\0\0\0\0", 9)) +
                       std::string(11, '\0')));
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::cameraSettings, std::string("\x05\x03\0\0\0\0\0\0\0", 9)) +
                      std::string(12, '\0')));
    EXPECT_FALSE(apply(qvl::test::message(ServerPacketId::cameraSettings, "\x04"))); // a position announced, not there
}

TEST_F(ServerPacketFamily, ReadinessByStageAndStore) {
    arguments.connectionStage = ConnectionStage::loading;
    for (auto const& rule : familyRules()) {
        SCOPED_TRACE(rule.type);
        bool expected = true; // at once: passes and is finished with
        if (rule.stage == FamilyRule::Stage::inGame)
            expected = false;
        EXPECT_EQ(apply(passing(rule)), expected);
        auto check = checkFamilyPacket(rule, simulation::test::bytesOf(passing(rule)), data, sim, arguments);
        EXPECT_EQ(check.passed, rule.stage == FamilyRule::Stage::atOnce);
    }
    for (int type : {wireId(ServerPacketId::evalLoginResponse), wireId(ServerPacketId::oneShotSound),
                     wireId(ServerPacketId::voiceFrameFromServer)})
        EXPECT_EQ(familyRule(uint8_t(type))->stage, FamilyRule::Stage::inGameOrDropped) << type;

    // Without their stores: the brick and decal packets wait, the voice and image packets go.
    arguments.connectionStage = ConnectionStage::inGame;
    sim.bricks.reset();
    sim.worldDecals.reset();
    data.voiceChat.reset();
    data.customDecalStore.reset();
    for (auto [type, finished] : {std::pair{17, false}, {18, false}, {48, false}, {23, true}, {24, true}, {53, true}}) {
        auto const& rule = *familyRule(uint8_t(type));
        EXPECT_EQ(apply(passing(rule)), finished) << type;
        EXPECT_FALSE(checkFamilyPacket(rule, simulation::test::bytesOf(passing(rule)), data, sim, arguments).passed);
    }
}

// A dynamic that does not exist yet: these wait, the item state and the voice frame go.
TEST_F(ServerPacketFamily, MissingObjects) {
    std::vector<int> waiting, finished;
    for (auto const& rule : familyRules()) {
        if (rule.idAt == 0)
            continue;
        (apply(passing(rule, missingId)) ? finished : waiting).push_back(rule.type);
    }
    EXPECT_EQ(waiting, (std::vector<int>{9, 11, 12, 15, 25, 28, 39, 45, 56, 57}));
    EXPECT_EQ(finished, std::vector<int>{32});
    EXPECT_FALSE(apply(qvl::test::message(ServerPacketId::cameraSettings,
                                          std::string("\x01\x4d\0\0\0\0\0\0\0", 9)))); // the camera's binding

    // Sounds on a dynamic: a one-shot and a loop's start wait, a voice frame is dropped.
    std::string onMissing("\x02\x4d\0\0\0", 5);
    EXPECT_FALSE(apply(qvl::test::message(ServerPacketId::oneShotSound, std::string(10, '\0')) + onMissing));
    EXPECT_FALSE(apply(qvl::test::message(ServerPacketId::soundLoop, std::string(15, '\0')) + onMissing));
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::soundLoop, "\x01" + std::string(14, '\0')) +
                      onMissing)); // a stop names no place
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::voiceFrameFromServer, std::string(7, '\0')) + onMissing));
    std::string onExisting("\x02\x03\0\0\0", 5);
    EXPECT_TRUE(
        checkFamilyPacket(*familyRule(wireId(ServerPacketId::oneShotSound)),
                          simulation::test::bytesOf(
                              qvl::test::message(ServerPacketId::oneShotSound, std::string(10, '\x14')) + onExisting),
                          data, sim, arguments)
            .passed);

    // Appearance packets pick their registry by the kind byte; any other kind is reported.
    qvl::test::LogCapture log;
    std::string mesh = passing(*familyRule(wireId(ServerPacketId::meshAppearance)));
    mesh[1] = 2; // a static object that does not exist: waits
    EXPECT_FALSE(apply(mesh));
    mesh[1] = 5;
    EXPECT_TRUE(apply(mesh));
    std::string highlight = passing(*familyRule(wireId(ServerPacketId::highlightAppearance)));
    highlight[1] = 7; // vehicles have no highlight
    EXPECT_TRUE(apply(highlight));
    EXPECT_EQ(log.errors(), (std::vector<std::string>{"Invalid simobject type for mesh appearance packet",
                                                      "Invalid simobject type for highlight appearance packet"}));
}

// A float that is not a number, or infinite, leaves the packet finished with before anything
// reads it; so does a sound placed at such a point. A camera vector is read as it comes.
TEST_F(ServerPacketFamily, NonFiniteFloatsAreDropped) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        for (Layout const& layout : layouts) {
            for (unsigned at : layout.floats) {
                std::string bytes = wholePacket(layout);
                std::memcpy(&bytes[at], &bad, 4);
                auto check =
                    checkFamilyPacket(*familyRule(layout.type), simulation::test::bytesOf(bytes), data, sim, arguments);
                EXPECT_FALSE(check.passed) << int(layout.type) << " float at " << at;
                EXPECT_TRUE(check.finished) << int(layout.type) << " float at " << at;
            }
        }
        std::string sound(11, '\0');
        sound[0] = 20;
        sound += '\x01';
        for (float value : {1.0f, bad, 2.0f})
            sound.append(reinterpret_cast<char const*>(&value), 4);
        EXPECT_FALSE(checkFamilyPacket(*familyRule(wireId(ServerPacketId::oneShotSound)),
                                       simulation::test::bytesOf(sound), data, sim, arguments)
                         .passed);
        std::string camera = qvl::test::message(ServerPacketId::cameraSettings, "\x04");
        for (float value : {1.0f, bad, 2.0f})
            camera.append(reinterpret_cast<char const*>(&value), 4);
        EXPECT_TRUE(apply(camera));
    }
}

// Through the held list, on a clock the test moves: a packet for a dynamic that is created later
// applies in the frame after the creation's, without holding back the packets behind it; one
// whose dynamic never comes is given up after its hold time.
TEST_F(ServerPacketFamily, HeldUntilTheObjectComes) {
    uint32_t heldNow = 1000;
    auto savedClock = client::HeldServerPacket::clock;
    client::HeldServerPacket::clock = [&] { return heldNow; };
    std::unique_ptr<client::Client> client;
    {
        qvl::test::LogCapture quiet;
        client = std::make_unique<client::Client>("127.0.0.1", 70000, 10000, nullptr);
    }
    auto hold = [&](std::string const& bytes) {
        client->heldPackets.push_back(
            client::makeHeldServerPacket(10000, enet_packet_create(bytes.data(), bytes.size(), 0)));
    };
    auto server = makeServerDynamic(); // id 0, which the client does not have yet
    std::string creation(server->getCreationPacketBytes(), '\0');
    server->addToCreationPacket(reinterpret_cast<unsigned char*>(creation.data()));

    hold(passing(*familyRule(wireId(ServerPacketId::dynamicScale)), server->getID()));
    hold(std::string{char(wireId(ServerPacketId::addSimObjects)), char(SimObjectType::dynamic), char(1)} + creation);
    hold(passing(*familyRule(wireId(ServerPacketId::inventoryContents))));
    hold(passing(*familyRule(wireId(ServerPacketId::meshHidden)), missingId));
    client->tryApplyHeldPackets(data, sim, arguments);
    ASSERT_EQ(client->heldPackets.size(), 2u); // the creation and the inventory applied
    EXPECT_NE(sim.dynamics->find(server->getID()), nullptr);
    EXPECT_EQ(client->heldPackets[0]->bytes()[0], 57);
    client->tryApplyHeldPackets(data, sim, arguments);
    ASSERT_EQ(client->heldPackets.size(), 1u);
    EXPECT_EQ(client->heldPackets[0]->bytes()[0], 56);

    qvl::test::LogCapture log;
    heldNow += 10000;
    client->tryApplyHeldPackets(data, sim, arguments);
    EXPECT_EQ(client->heldPackets.size(), 1u);
    heldNow += 1;
    client->tryApplyHeldPackets(data, sim, arguments);
    EXPECT_TRUE(client->heldPackets.empty());
    EXPECT_EQ(log.count("Discarding held packet that expired without being applied"), 1);
    client.reset();
    client::HeldServerPacket::clock = savedClock;
}

} // namespace
} // namespace qvl::client
