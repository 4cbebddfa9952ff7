// Packets that change how single objects look (mesh colours, highlights, decals, hidden meshes,
// name tags, parts, scale, buoyancy), as tables of hand-made packets on real client dynamics.
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "ClientPacketFixture.h"
#include "core/ProtocolIds.h"
#include "graphics/Mesh.h"
#include "graphics/Model.h"
#include "graphics/ModelInstance.h"
#include "simulation/StaticObject.h"
#include "support/LogCapture.h"
#include "support/Messages.h"
#include "vehicles/Vehicle.h"

namespace qvl::client {
namespace {

namespace fs = std::filesystem;
using simulation::SimObjectType;

// Values no packet may pass on. NaN never equals itself, so the tests compare with the values that
// should have been kept.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

using test::floats;
using test::text;
using test::u32;

// Packet id, kind, object id, mesh, then the colour: 1 + 1 + 4 + 1 + 16 = 23 bytes for four
// floats. Kind 1 colours a mesh of a dynamic, kind 7 paints a vehicle.
std::string meshColour(int kind, uint32_t id, int mesh, std::vector<float> const& colour) {
    return std::string{char(wireId(ServerPacketId::meshAppearance)), char(kind)} + u32(id) + char(mesh) +
           floats(colour);
}
// Like a mesh colour but without the mesh byte, with the outline's thickness as a fifth float
// after the colour.
std::string highlight(int kind, uint32_t id, std::vector<float> const& colourAndThickness) {
    return std::string{char(wireId(ServerPacketId::highlightAppearance)), char(kind)} + u32(id) +
           floats(colourAndThickness);
}
// The scale comes last, behind two texts of varying length, so cutting one byte off the end leaves
// the scale incomplete.
std::string part(uint32_t id, std::string const& slot, std::string const& name, std::vector<float> const& colour,
                 float scale) {
    return qvl::test::message(ServerPacketId::dynamicPart) + u32(id) + text(slot) + text(name) + floats(colour) +
           floats({scale});
}

// apply() hands one packet to the client. True means the packet is finished, even if it was
// dropped as invalid; false means it has to wait and be tried again. The tests check this result
// as well as the object's state.
class AppearancePackets : public test::ClientPacketFixture {
protected:
    glm::vec4 colourOfMesh(int mesh) const {
        // Starts at -1, which no test sends, so a mesh without a colour can't pass for one that
        // was coloured.
        glm::vec4 colour{-1.0f};
        dynamic->modelInstance->getMeshColor(mesh, colour);
        return colour;
    }
    // The record is written by the dynamic's own packet code into a buffer of the size it reports,
    // so the client reads what a server would send. The 1 in front is the number of objects.
    std::string creation(simulation::Dynamic const& server) const {
        std::string record(server.getCreationPacketBytes(), '\0');
        server.addToCreationPacket(reinterpret_cast<unsigned char*>(record.data()));
        return std::string{char(wireId(ServerPacketId::addSimObjects)), char(SimObjectType::dynamic), char(1)} + record;
    }
};

// A change sent right after a creation waits for it; one
// for an object that exists is applied at once.
TEST_F(AppearancePackets, AColourWaitsForItsDynamicAndIsAppliedTheFrameAfterItsCreation) {
    ASSERT_NE(dynamic->modelInstance, nullptr);
    auto client = unconnectedClient();
    // The base's function has to be named in full, because inside this initialiser `hold` alone
    // would mean the lambda itself.
    auto hold = [&](std::string const& bytes) { ClientPacketFixture::hold(*client, bytes); };
    auto server = makeServerDynamic();
    uint32_t newId = server->getID();
    // The test only means something if the client doesn't know this id yet.
    ASSERT_EQ(sim.dynamics->find(newId), nullptr);
    hold(meshColour(1, newId, 0, {1, 0, 0, 1}));
    client->tryApplyHeldPackets(data, sim, arguments); // frame 1: nothing to colour yet
    EXPECT_EQ(client->heldPackets.size(), 1u);

    // The held packets are now the new object's colour, its creation and the existing object's
    // colour, tried in that order. The first fails, the other two are applied, and so one is left.
    hold(creation(*server));
    hold(meshColour(1, existingId, 0, {0, 0, 1, 1}));
    client->tryApplyHeldPackets(data, sim, arguments); // frame 2: the creation is applied after the colour's try
    auto created = sim.dynamics->find(newId);
    ASSERT_NE(created, nullptr);
    // Either answer will do here, no colour at all or a different one, as long as the red hasn't
    // been applied yet.
    glm::vec4 colour{-1.0f};
    EXPECT_FALSE(created->modelInstance->getMeshColor(0, colour) && colour == glm::vec4(1, 0, 0, 1));
    EXPECT_EQ(colourOfMesh(0), glm::vec4(0, 0, 1, 1)); // the existing one at once
    EXPECT_EQ(client->heldPackets.size(), 1u);

    client->tryApplyHeldPackets(data, sim, arguments); // frame 3
    ASSERT_TRUE(created->modelInstance->getMeshColor(0, colour));
    EXPECT_EQ(colour, glm::vec4(1, 0, 0, 1));
    EXPECT_TRUE(client->heldPackets.empty());
    created.reset();
    client.reset();
}

TEST_F(AppearancePackets, KindsOfMeshColourAndHighlight) {
    auto vehicle = sim.vehicles->createWithID(9);
    qvl::test::LogCapture log;
    // Mesh 200 is far beyond any mesh this needs, and the whole vehicle still takes the colour as
    // its paint.
    EXPECT_TRUE(apply(meshColour(7, 9, 200, {0.25f, 0.5f, 0.75f, 1}))); // the mesh byte is not used
    EXPECT_EQ(vehicle->paintColor, glm::vec4(0.25f, 0.5f, 0.75f, 1));

    // The id exists but the kind isn't handled. The packet is logged as an error and finished, as
    // waiting wouldn't make it valid.
    EXPECT_TRUE(apply(meshColour(3, existingId, 0, {1, 1, 1, 1})));
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Invalid simobject type for mesh appearance packet"});
    // Kind 7 is accepted for mesh colours but not for highlights.
    EXPECT_TRUE(apply(highlight(7, 9, {1, 1, 1, 1, 2})));
    EXPECT_EQ(log.errors().back(), "Invalid simobject type for highlight appearance packet");
    EXPECT_FALSE(apply(meshColour(1, 77, 0, {1, 1, 1, 1}))); // waits for its dynamic

    // The fifth float, 3, comes back as the highlight's amount.
    EXPECT_TRUE(apply(highlight(1, existingId, {0, 1, 0, 1, 3})));
    glm::vec4 colour;
    float amount = 0;
    ASSERT_TRUE(dynamic->modelInstance->getHighlight(colour, amount));
    EXPECT_EQ(colour, glm::vec4(0, 1, 0, 1));
    EXPECT_EQ(amount, 3.0f);
    vehicle.reset();
}

// A value that is not finite finishes the packet without effect; it never reaches the shaders.
TEST_F(AppearancePackets, ValuesThatAreNotNumbersChangeNothing) {
    auto vehicle = sim.vehicles->createWithID(9);
    // These starting values differ from what the packets below carry, so a packet applied only in
    // part would show.
    dynamic->setMeshColor(0, glm::vec4(0.5f));
    dynamic->setHighlight(glm::vec4(0.5f), 1.0f);
    dynamic->setNameTag("kept", glm::vec3(0.5f));
    dynamic->buoyancy = 1.3f;
    struct Case {
        char const* name;
        std::string packet;
    };
    // Each packet is complete and has one bad value, at varying positions. The name tag also
    // carries a good text, which shows that a bad colour holds back the name too.
    std::vector<Case> cases{
        {"12 colour", meshColour(1, existingId, 0, {nan, 0, 0, 1})},
        {"12 paint", meshColour(7, 9, 0, {0, inf, 0, 1})},
        {"15 colour", highlight(1, existingId, {0, 0, nan, 1, 1})},
        {"15 thickness", highlight(1, existingId, {0, 0, 0, 1, inf})},
        {"25 buoyancy", qvl::test::message(ServerPacketId::dynamicBuoyancy) + u32(existingId) + floats({nan})},
        {"25 infinite", qvl::test::message(ServerPacketId::dynamicBuoyancy) + u32(existingId) + floats({-inf})},
        {"39 colour",
         qvl::test::message(ServerPacketId::nameTag) + u32(existingId) + floats({1, nan, 1}) + text("changed")},
        {"57 scale", qvl::test::message(ServerPacketId::dynamicScale) + u32(existingId) + floats({nan, 1, 1})},
    };
    for (auto const& c : cases) {
        // True is needed here: a packet that can never become valid must not be kept and tried
        // again each frame.
        EXPECT_TRUE(apply(c.packet)) << c.name;
        // Every property is checked after every packet, so one that changes a property other than
        // its own is caught as well.
        EXPECT_EQ(colourOfMesh(0), glm::vec4(0.5f)) << c.name;
        glm::vec4 colour;
        float amount = 0;
        dynamic->modelInstance->getHighlight(colour, amount);
        EXPECT_EQ(colour, glm::vec4(0.5f)) << c.name;
        EXPECT_EQ(amount, 1.0f) << c.name;
        EXPECT_EQ(dynamic->nameTag, "kept") << c.name;
        EXPECT_EQ(dynamic->buoyancy, 1.3f) << c.name;
        EXPECT_EQ(dynamic->scale, glm::vec3(1.0f)) << c.name;
        EXPECT_EQ(vehicle->paintColor, glm::vec4(0.0f)) << c.name;
    }
    vehicle.reset();
}

TEST_F(AppearancePackets, DecalsHiddenMeshesNameTagsScaleAndBuoyancy) {
    // A decal's index is its position in this list, so "frown" is 1 and "smile" is 0.
    data.faceDecalNames = {"smile", "frown"};
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::meshDecal) + u32(existingId) + char(0) + text("frown")));
    EXPECT_EQ(dynamic->meshDecals.at(0), "frown");
    // The index shares one flag word with other bits, so it is masked and shifted out. Without the
    // decal bit the answer is -1, because 0 is itself a valid index.
    auto decalOf = [&](int mesh) {
        uint32_t flags = dynamic->modelInstance->meshFlags.at(size_t(mesh));
        return flags & graphics::hasDecalBit ? int((flags & graphics::decalIndexMask) >> graphics::decalIndexShift)
                                             : -1;
    };
    EXPECT_EQ(decalOf(0), 1);
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::meshDecal) + u32(existingId) + char(0) +
                      text(""))); // forgets the name
    EXPECT_EQ(dynamic->meshDecals.count(0), 0u);
    EXPECT_EQ(decalOf(0), -1);
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::meshDecal) + u32(existingId) + char(0) + char(9) +
                      "abc")); // the name runs past the end
    EXPECT_EQ(dynamic->meshDecals.count(0), 0u);

    // The byte 2 hides the mesh just as 1 would be expected to, and 0 shows it again.
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::meshHidden) + u32(existingId) + char(0) + char(2)));
    EXPECT_TRUE(dynamic->modelInstance->meshHidden.at(0));
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::meshHidden) + u32(existingId) + char(0) + char(0)));
    EXPECT_FALSE(dynamic->modelInstance->meshHidden.at(0));

    // The name is cut to 64 characters. The "x" sits at index 63, the last one kept, so a cut one
    // character too early would lose it.
    std::string hundred(100, 'n');
    hundred[63] = 'x';
    EXPECT_TRUE(
        apply(qvl::test::message(ServerPacketId::nameTag) + u32(existingId) + floats({1, 0.5f, 0}) + text(hundred)));
    EXPECT_EQ(dynamic->nameTag, hundred.substr(0, 64));
    EXPECT_EQ(dynamic->nameTagColor, glm::vec3(1, 0.5f, 0));

    // Each axis is limited on its own to 0.2 up to 5: 0.1 becomes 0.2, 10 becomes 5 and 1 stays.
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::dynamicScale) + u32(existingId) + floats({0.1f, 10, 1})));
    EXPECT_EQ(dynamic->scale, glm::vec3(0.2f, 5, 1));
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::dynamicScale) + u32(existingId) +
                      floats({1, 1}))); // 13 bytes: too short
    EXPECT_EQ(dynamic->scale, glm::vec3(0.2f, 5, 1));

    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::dynamicBuoyancy) + u32(existingId) + floats({0.25f})));
    EXPECT_EQ(dynamic->buoyancy, 0.25f);
    EXPECT_FALSE(apply(qvl::test::message(ServerPacketId::dynamicBuoyancy) + u32(77) + floats({1}))); // waits
    // The dynamic exists this time, but while the client is loading the packet still has to wait,
    // and the 2 isn't applied.
    arguments.connectionStage = ConnectionStage::loading;
    EXPECT_FALSE(apply(qvl::test::message(ServerPacketId::dynamicBuoyancy) + u32(existingId) +
                       floats({2}))); // waits for the game
    EXPECT_EQ(dynamic->buoyancy, 0.25f);
}

// A real model from another tool as the part catalogue's one entry.
TEST_F(AppearancePackets, PartsByCatalogueNameAndScale) {
    QVL_REQUIRE_TESTDATA();
    fs::path shape = qvl::test::testdataDir() / "dts/megadump/Gamemode_Disease/hats/Bandit.dts";
    qvl::test::TempDir folder;
    // The model is loaded by a relative path, so it is copied to where that path will lead.
    fs::copy_file(shape, folder / "Bandit.dts");
    {
        qvl::test::ScopedCurrentPath inside(folder.path()); // models load only from inside the game folder
        qvl::test::LogCapture log;
        data.hatModels.push_back(std::make_unique<graphics::Model>("Bandit.dts", true, glm::vec3(1.0f), true));
        ASSERT_FALSE(data.hatModels[0]->meshes.empty()) << log.dump();
    }
    // Names and models belong together by position. Packets use the name given here, "Bandit.txt",
    // not the file the model was loaded from.
    data.hatNames = {"Bandit.txt"};

    // A scale that is zero, negative or not finite becomes 1 and the part is still mounted,
    // whereas a bad colour stops the whole packet. Only 2.5 is taken as it is.
    for (float scale : {0.0f, -1.0f, inf, nan, 2.5f}) {
        EXPECT_TRUE(apply(part(existingId, "hat", "Bandit.txt", {1, 0, 0, 1}, scale))) << scale;
        ASSERT_EQ(dynamic->mountedParts.count("hat"), 1u) << scale;
        EXPECT_EQ(dynamic->mountedParts.at("hat").scale, scale == 2.5f ? 2.5f : 1.0f) << scale;
    }
    graphics::ModelInstance* instance = dynamic->mountedParts.at("hat").instance.get();
    EXPECT_TRUE(apply(part(existingId, "hat", "Bandit.txt", {0, 1, 0, 1}, 1.5f)));
    EXPECT_EQ(dynamic->mountedParts.at("hat").instance.get(), instance); // the same model: no new instance
    EXPECT_EQ(dynamic->mountedParts.at("hat").scale, 1.5f);

    // An empty name would normally take the part off, but the bad colour is enough to stop that as
    // well.
    EXPECT_TRUE(apply(part(existingId, "hat", "", {nan, 1, 1, 1}, 1))); // a colour that is not a number: no effect
    EXPECT_EQ(dynamic->mountedParts.count("hat"), 1u);
    // A name that isn't in the catalogue empties the slot, just as an empty name does.
    EXPECT_TRUE(apply(part(existingId, "hat", "bandit.txt", {1, 1, 1, 1}, 1))); // names compare with their case
    EXPECT_EQ(dynamic->mountedParts.count("hat"), 0u);
    // Mounted again so that the empty name in the next packet has something to remove.
    EXPECT_TRUE(apply(part(existingId, "hat", "Bandit.txt", {1, 1, 1, 1}, 1)));
    EXPECT_TRUE(apply(part(existingId, "hat", "", {1, 1, 1, 1}, 1)));
    EXPECT_EQ(dynamic->mountedParts.count("hat"), 0u);

    // The length is checked before the dynamic is looked up. Cut by one byte the packet is
    // dropped, while the whole one waits for object 77.
    std::string cut = part(77, "hat", "Bandit.txt", {1, 1, 1, 1}, 1);
    EXPECT_TRUE(apply(cut.substr(0, cut.size() - 1))); // too short: dropped although its dynamic is missing
    EXPECT_FALSE(apply(cut));
}

} // namespace
} // namespace qvl::client
