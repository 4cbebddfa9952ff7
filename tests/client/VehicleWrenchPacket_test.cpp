// Packet 36 as the client applies it: the vehicle wrench dialog it opens, from hand-made packets.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "audio/AudioSystem.h"
#include "bricks/BrickAttachments.h"
#include "client/ClientProgramData.h"
#include "client/Simulation.h"
#include "client/packets/OpenVehicleWrenchPacket.h"
#include "core/ByteReader.h"
#include "core/ExecutableArguments.h"
#include "core/ProtocolIds.h"
#include "core/SettingManager.h"
#include "graphics/RenderContext.h"
#include "support/LogCapture.h"
#include "tools/WrenchDialog.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {
namespace {

class VehicleWrenchPacket : public ::testing::Test {
protected:
    // Only the dialog is made here. Audio and the render context stay unset unless a test makes
    // them, so most of these tests also show that the packet applies without either.
    VehicleWrenchPacket() {
        programData.wrenchDialog = std::make_shared<tools::WrenchDialog>();
        arguments.connectionStage = ConnectionStage::inGame;
    }
    // Builds the packet in wire order: one byte of id, then vehicle id 2, the brick count and the
    // light id at four bytes each, then the attachments. The fixed part is 1 + 4 + 4 + 4 = 13
    // bytes, the number the cut packets further down depend on.
    static std::string packet(uint32_t bricks, bricks::BrickAttachments const& record, int32_t lightId = -1) {
        ByteWriter out;
        out.writeU8(wireId(ServerPacketId::openVehicleWrench));
        out.writeU32(2);
        out.writeU32(bricks);
        out.writeI32(lightId);
        std::vector<unsigned char> parts;
        record.write(parts);
        out.writeBytes(parts.data(), parts.size());
        return out.data();
    }
    // Returns what applyPacket returns: true when the packet is done with, even if it was dropped
    // as too short, and false when it has to be held for later. A true result therefore does not
    // prove that a dialog opened, and tests check isOpen as well.
    bool apply(std::string const& bytes) {
        // ENet copies the bytes with these flags, so the packet does not depend on the string
        // staying alive.
        OpenVehicleWrenchPacket held(10000, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
        return held.applyPacket(programData, simulation, arguments);
    }
    tools::WrenchDialog const& dialog() const { return *programData.wrenchDialog; }

    // Members go in reverse order, so the simulation and its vehicles are destroyed before the
    // program data holding the audio and the dialog.
    ClientProgramData programData;
    Simulation simulation;
    ExecutableArguments arguments{0, nullptr};
    qvl::test::LogCapture log;
};

TEST_F(VehicleWrenchPacket, OpensTheDialogOnTheVehicle) {
    bricks::BrickAttachments record;
    record.hasHorn = true;
    record.hornSound = "Honk";
    record.musicSound = "Song";
    struct Case {
        uint32_t bricks;
        char const* title;
    };
    // A brick count of 0 marks a model vehicle, and 1 checks the singular in the title.
    for (Case c : {Case{0, "Vehicle, a model"}, Case{1, "Vehicle, 1 brick"}, Case{12, "Vehicle, 12 bricks"}}) {
        SCOPED_TRACE(c.title);
        // Closed before each case, so that isOpen can only come from the packet just applied.
        programData.wrenchDialog->close();
        ASSERT_TRUE(apply(packet(c.bricks, record, 7)));
        EXPECT_TRUE(dialog().isOpen);
        EXPECT_EQ(dialog().title, c.title);
        EXPECT_EQ(dialog().settings.brickVehicle, c.bricks != 0);
        EXPECT_EQ(dialog().settings.vehicleId, 2);
        EXPECT_EQ(dialog().settings.lightId, 7);
        // The dialog is on a vehicle, so its submission must carry the marker for no brick beside
        // the vehicle id.
        EXPECT_EQ(dialog().settings.brickId, tools::WrenchSubmission::noBrick);
        EXPECT_EQ(dialog().settings.attachments.hornSound, "Honk");
        EXPECT_EQ(dialog().settings.attachments.musicSound, "Song");
        EXPECT_TRUE(dialog().emitterNames.empty());
    }
    // Without a light block the dialog starts from the default headlight (still off), along
    // (0, 0, 1) for a vehicle the client does not have.
    bricks::BrickAttachments headlight;
    // The expected beam comes from the same reset function rather than fixed numbers, so this
    // checks which axis was used and survives a change of the default angle or brightness.
    headlight.resetHeadlight(glm::vec3(0, 0, 1));
    EXPECT_FALSE(dialog().settings.attachments.hasLight);
    EXPECT_EQ(dialog().settings.attachments.direction, headlight.direction);
    EXPECT_EQ(dialog().settings.attachments.coneAngle, headlight.coneAngle);
    EXPECT_EQ(dialog().settings.attachments.brightness, headlight.brightness);
    EXPECT_EQ(dialog().settings.vehicleForward, glm::vec3(0, 0, 1));
    // Vehicle 2 is unknown to this client, and that must not be logged as an error.
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

TEST_F(VehicleWrenchPacket, TheHeadlightFollowsTheVehicleAndTheListsTheSoundTypes) {
    // Vehicle 2 of the client's world drives along +x: the default headlight shines that way.
    simulation.buildRegistries();
    // The id has to be the 2 that packet() writes, otherwise the dialog falls back to (0, 0, 1) as
    // in the test above.
    simulation.vehicles->createWithID(2)->forwardAxis = glm::vec3(1, 0, 0);
    programData.audio = std::make_shared<audio::AudioSystem>();
    // The first pair fixes the element type for the braces after it. Music and other sounds are
    // interleaved and out of alphabetical order, so sorting the names would give "Beat", "Song"
    // and fail.
    for (auto [name, music] :
         {std::pair{"Song", true}, {"Honk", false}, {"", false}, {"Beat", true}, {"Bell", false}}) {
        audio::AudioSystem::SoundType type;
        type.name = name;
        type.music = music;
        programData.audio->soundTypes.push_back(std::move(type));
    }
    ASSERT_TRUE(apply(packet(12, bricks::BrickAttachments())));
    ASSERT_TRUE(dialog().isOpen);
    bricks::BrickAttachments along;
    along.resetHeadlight(glm::vec3(1, 0, 0));
    EXPECT_EQ(dialog().settings.vehicleForward, glm::vec3(1, 0, 0));
    EXPECT_EQ(dialog().settings.attachments.direction, along.direction);
    // Guards the comparison above: if resetHeadlight ignored its argument, both directions would
    // be equal and that check would pass for any axis.
    EXPECT_NE(along.direction, [] {
        bricks::BrickAttachments ahead;
        ahead.resetHeadlight(glm::vec3(0, 0, 1));
        return ahead.direction;
    }());
    // The sound list's order, empty names left out, music apart; no emitters.
    EXPECT_EQ(dialog().musicNames, (std::vector<std::string>{"Song", "Beat"}));
    EXPECT_EQ(dialog().soundNames, (std::vector<std::string>{"Honk", "Bell"}));
    EXPECT_TRUE(dialog().emitterNames.empty());
    simulation.leave();
}

TEST_F(VehicleWrenchPacket, ShortOrUnreadablePacketsOpenNothing) {
    bricks::BrickAttachments record;
    std::string whole = packet(12, record);
    arguments.connectionStage = ConnectionStage::loading;
    // The same bytes are held while loading, so it is the stage alone that decides here.
    EXPECT_FALSE(apply(whole)) << "held until the world is loaded";
    arguments.connectionStage = ConnectionStage::inGame;
    // Exactly the 13 fixed bytes with no attachments: dropped without a log line.
    EXPECT_TRUE(apply(whole.substr(0, 13)));
    EXPECT_FALSE(dialog().isOpen);
    EXPECT_TRUE(log.lines.empty()) << log.dump();
    // One byte of the attachments is present, so the record is begun but cannot be read to its
    // end. This cut is the one that logs an error.
    EXPECT_TRUE(apply(whole.substr(0, 14)));
    EXPECT_FALSE(dialog().isOpen);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Vehicle wrench dialog packet was too short"});
}

TEST_F(VehicleWrenchPacket, OpeningTheDialogReleasesTheMouse) {
    // A context whose window was never made (the start size is refused before SDL is asked):
    // enough to hold the mouse lock that the packet lets go of.
    auto settings = std::make_shared<SettingManager>("/nonexistent/settings.txt");
    settings->addInt("graphics/startresolutionx", 20000, true, "", 0, 20000);
    programData.renderContext = std::make_shared<graphics::RenderContext>(settings, nullptr);
    bricks::BrickAttachments record;
    std::string whole = packet(12, record);
    // Set by hand, as there is no window to lock the mouse in. The cut packet has to go first,
    // because the whole one clears the flag and would leave nothing to tell apart.
    programData.renderContext->mouseLocked = true;
    ASSERT_TRUE(apply(whole.substr(0, 14)));
    EXPECT_TRUE(programData.renderContext->mouseLocked) << "no dialog, so the mouse stays the player's to look with";
    ASSERT_TRUE(apply(whole));
    ASSERT_TRUE(dialog().isOpen);
    EXPECT_FALSE(programData.renderContext->mouseLocked) << "the pointer is free for the dialog";
}

} // namespace
} // namespace qvl::client
